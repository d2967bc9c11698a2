// The client-game calls for sound (through the client's sound entries,
// which do nothing while no back end runs) and for cinematics.
#include "client/cl_cgame_calls_local.h"
#include "sound/sound.h"

namespace cg_media_calls {

namespace {

using addLoop_t = void (*)(int entity, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);

// The shared body of both looping-sound calls, which differ only in the sound entry passed as add.
// The module's arguments are the entity, origin, velocity and sound handle in slots 1 to 4; the
// two vectors are filled into locals that live until add returns.
intptr_t AddLoop(const CGameArgs &a, addLoop_t add) {
  vec3_t origin, velocity;
  add(a.Int(1), a.Vector(2, origin), a.Vector(3, velocity), a.Int(4));
  return 0;
}

}  // namespace

// The origin may be 0: the sound follows its entity.
intptr_t StartSound(const CGameArgs &a) {
  vec3_t origin;
  S_Main_StartSound(a.OptionalVector(1, origin), a.Int(2), a.Int(3), a.Int(4));
  return 0;
}

intptr_t StartLocalSound(const CGameArgs &a) {
  S_Main_StartLocalSound(a.Int(1), a.Int(2));
  return 0;
}

intptr_t ClearLoopingSounds(const CGameArgs &a) {
  S_Main_ClearLoopingSounds(a.Int(1));
  return 0;
}

intptr_t AddLoopingSound(const CGameArgs &a) { return AddLoop(a, S_Main_AddLoopingSound); }
intptr_t AddRealLoopingSound(const CGameArgs &a) { return AddLoop(a, S_Main_AddRealLoopingSound); }

intptr_t StopLoopingSound(const CGameArgs &a) {
  S_Main_StopLoopingSound(a.Int(1));
  return 0;
}

intptr_t UpdateEntityPosition(const CGameArgs &a) {
  vec3_t origin;
  S_Main_UpdateEntityPosition(a.Int(1), a.Vector(2, origin));
  return 0;
}

// The listener's head and its axis of three vectors.
intptr_t Respatialize(const CGameArgs &a) {
  // Argument 3 is one block of three vectors, 3 x 3 floats or 36 bytes, so it is copied whole. The
  // copy also spares the sound code a pointer into module memory, which need not be aligned.
  vec3_t head, axis[3];
  a.Vector(2, head);
  memcpy(axis, a.Required(3), sizeof(axis));
  S_Main_Respatialize(a.Int(1), head, axis, a.Int(4));
  return 0;
}

intptr_t RegisterSound(const CGameArgs &a) {
  // TextOrNull lets a null name through to the sound code, so the registration there decides the
  // answer for it.
  return S_Main_RegisterSound(a.TextOrNull(1), a.Int(2));
}

intptr_t StartBackgroundTrack(const CGameArgs &a) {
  S_Main_StartBackgroundTrack(a.Text(1), a.Text(2));
  return 0;
}

intptr_t StopBackgroundTrack(const CGameArgs &) {
  S_Main_StopBackgroundTrack();
  return 0;
}

intptr_t PlayCinematic(const CGameArgs &a) {
  // The result is the handle the module hands back as argument 1 of the calls below. Stop and run
  // return the player's own result, while draw and extents answer 0.
  return CIN_PlayCinematic(a.Text(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6));
}

intptr_t StopCinematic(const CGameArgs &a) { return CIN_StopCinematic(a.Int(1)); }
intptr_t RunCinematic(const CGameArgs &a) { return CIN_RunCinematic(a.Int(1)); }

intptr_t DrawCinematic(const CGameArgs &a) {
  CIN_DrawCinematic(a.Int(1));
  return 0;
}

intptr_t SetCinematicExtents(const CGameArgs &a) {
  CIN_SetExtents(a.Int(1), a.Int(2), a.Int(3), a.Int(4), a.Int(5));
  return 0;
}

}  // namespace cg_media_calls
