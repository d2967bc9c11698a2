// The arguments of one client-game system call as the handlers see them,
// and the handlers that live outside the call table's own file.
#pragma once

#include <cstdint>

#include "bytecode/vm.h"
#include "bytecode/vm_args.h"
#include "bytecode/vm_common_calls.h"
#include "client/cl_local.h"
#include "client/cl_module_calls.h"
#include "core/cgame_abi.h"

// A client-game call's arguments, translated with the module's handle. The
// same view as every module's, so that the interface shares the handlers
// whose calls are the same.
using CGameArgs = ModuleArgs;

using callHandler_t = intptr_t (*)(const CGameArgs &args);

// A call every module host shares, as an entry of this table.
template <intptr_t (*Call)(const ModuleArgs &)>
inline constexpr callHandler_t Common = CommonCall<CGameArgs, Call>;

// Collision calls (cl_cgame_world_calls.cpp).
namespace cg_world_calls {
intptr_t LoadMap(const CGameArgs &a);
intptr_t InlineModelCount(const CGameArgs &a);
intptr_t InlineModel(const CGameArgs &a);
intptr_t TempBox(const CGameArgs &a);
intptr_t TempCapsule(const CGameArgs &a);
intptr_t PointContents(const CGameArgs &a);
intptr_t PlacedPointContents(const CGameArgs &a);
intptr_t BoxTrace(const CGameArgs &a);
intptr_t PlacedBoxTrace(const CGameArgs &a);
intptr_t CapsuleTrace(const CGameArgs &a);
intptr_t PlacedCapsuleTrace(const CGameArgs &a);
}  // namespace cg_world_calls

// Renderer calls (cl_cgame_render_calls.cpp).
namespace cg_render_calls {
intptr_t LoadWorldMap(const CGameArgs &a);
intptr_t RegisterModel(const CGameArgs &a);
intptr_t RegisterSkin(const CGameArgs &a);
intptr_t RegisterShader(const CGameArgs &a);
intptr_t RegisterShaderNoMip(const CGameArgs &a);
intptr_t ClearScene(const CGameArgs &a);
intptr_t AddRefEntity(const CGameArgs &a);
intptr_t AddRefEntityIntTime(const CGameArgs &a);
intptr_t AddPoly(const CGameArgs &a);
intptr_t AddPolys(const CGameArgs &a);
intptr_t AddLight(const CGameArgs &a);
intptr_t AddAdditiveLight(const CGameArgs &a);
intptr_t AddLinearLight(const CGameArgs &a);
intptr_t RenderScene(const CGameArgs &a);  // the scene alone
intptr_t RenderSceneWithBrushVisuals(const CGameArgs &a);
intptr_t SetColor(const CGameArgs &a);
intptr_t DrawStretchPic(const CGameArgs &a);
intptr_t ModelBounds(const CGameArgs &a);
intptr_t LerpTag(const CGameArgs &a);
intptr_t MarkFragments(const CGameArgs &a);
intptr_t RegisterFont(const CGameArgs &a);
intptr_t SampleLightGrid(const CGameArgs &a);
intptr_t RemapShader(const CGameArgs &a);
intptr_t GetEntityToken(const CGameArgs &a);
intptr_t InPvs(const CGameArgs &a);
intptr_t ForceFixedDLights(const CGameArgs &a);
}  // namespace cg_render_calls

// Sound and cinematic calls (cl_cgame_media_calls.cpp).
namespace cg_media_calls {
intptr_t StartSound(const CGameArgs &a);
intptr_t StartLocalSound(const CGameArgs &a);
intptr_t ClearLoopingSounds(const CGameArgs &a);
intptr_t AddLoopingSound(const CGameArgs &a);
intptr_t AddRealLoopingSound(const CGameArgs &a);
intptr_t StopLoopingSound(const CGameArgs &a);
intptr_t UpdateEntityPosition(const CGameArgs &a);
intptr_t Respatialize(const CGameArgs &a);
intptr_t RegisterSound(const CGameArgs &a);
intptr_t StartBackgroundTrack(const CGameArgs &a);
intptr_t StopBackgroundTrack(const CGameArgs &a);
intptr_t PlayCinematic(const CGameArgs &a);
intptr_t StopCinematic(const CGameArgs &a);
intptr_t RunCinematic(const CGameArgs &a);
intptr_t DrawCinematic(const CGameArgs &a);
intptr_t SetCinematicExtents(const CGameArgs &a);
}  // namespace cg_media_calls

// Script-reader calls (cl_cgame_script_calls.cpp).
namespace cg_script_calls {
intptr_t AddGlobalDefine(const CGameArgs &a);
intptr_t LoadSource(const CGameArgs &a);
intptr_t FreeSource(const CGameArgs &a);
intptr_t ReadToken(const CGameArgs &a);
intptr_t SourceFileAndLine(const CGameArgs &a);
}  // namespace cg_script_calls
