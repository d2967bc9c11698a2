// The two function tables between the client and the renderer, exchanged
// once per renderer start. The slot order and REF_API_VERSION are the
// interface: the client fills every import slot from 0 to 51 (52 to 55 stay
// null) and the renderer fills all 39 export slots when the versions match.
#pragma once

#include <cstdint>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "core/module_abi.h"
#include "renderer/tr_types.h"

// Defines what each side of the boundary can call on the other, as two structs made up of function
// pointers. The client passes a version and its import table to R_ExchangeRefAPI, gets the export
// table back and from then on drives the renderer through it, while the renderer reaches files,
// memory, cvars and the window through its copy of the imports. The version must change together
// with a slot's position or signature, because neither side can detect such a mismatch from the
// pointers themselves. Scene calls follow an order: add entities, polygons and lights, then
// RenderScene, which draws and consumes them.
inline constexpr int REF_API_VERSION = 8;
inline constexpr int REF_IMPORT_SLOTS = 56;
inline constexpr int REF_EXPORT_SLOTS = 39;

// Print levels of import slot 0.
enum : int { PRINT_ALL = 0, PRINT_DEVELOPER = 1, PRINT_WARNING = 2, PRINT_ERROR = 3 };

// Shutdown codes of export slot 0.
enum : int {
  // The codes rise with the amount torn down, so a higher code also gives up what the lower ones
  // release.
  REF_KEEP_CONTEXT = 0,  // GL objects, entry points and the window stay
  REF_KEEP_WINDOW = 1,   // GL objects and entry points go, the window stays
  REF_DESTROY_WINDOW = 2,
  REF_UNLOAD_VIDEO = 3,  // also ends the video subsystem
};

// Engine services handed to the renderer.
struct rendererImport_t {
  void (*RendererPrint)(int level, const char *fmt, ...) XORM_PRINTF(2, 3);  // 0
  // Callers put no return after it: RE_AddRefEntityToScene would store an entity of a bad type,
  // and TempBlock would ask for a size that does not fit an int, if control came back.
  void (*Raise)(errorCode_t code, const char *fmt, ...) XORM_PRINTF(2, 3);   // 1, never returns
  int (*TimescaledMilliseconds)();                                           // 2
  int64_t (*Microseconds)();                                                 // 3
  void *(*Hunk_Alloc)(int size, hunkPref_t pref);                            // 4
  void *(*Hunk_AllocateTempMemory)(int size);                                // 5
  // Takes the address that slot 5 returned, not one moved up for alignment; readBack_t keeps both
  // for that reason. The screenshot code frees its blocks in the reverse order of allocation.
  void (*Hunk_FreeTempMemory)(void *block);                                  // 6
  void *(*RendererMalloc)(int size);                                         // 7
  void (*Z_Free)(void *block);                                               // 8
  void (*RendererFreeAll)();                                                 // 9
  cvar_t *(*Cvar_Get)(const char *name, const char *value, uint32_t flags);  // 10
  cvar_t *(*Cvar_SetString)(const char *name, const char *value);            // 11
  void (*Cvar_SetFloat)(const char *name, float value);                      // 12
  void (*Cvar_SetValidation)(cvar_t *var, const char *mins, const char *maxs,
                             cvarValidate_t type);                                            // 13
  void (*Cvar_AttachDescription)(cvar_t *var, const char *text);                              // 14
  void (*Cvar_AssignGroup)(cvar_t *var, int group);                                           // 15
  int (*Cvar_GroupModified)(int group);                                                       // 16
  void (*Cvar_ClearGroupModified)(int group, int clearVariables);                             // 17
  void (*Cvar_StringValueBuffer)(const char *name, char *buffer, int size);                   // 18
  const char *(*Cvar_StringValue)(const char *name);                                          // 19
  int (*Cvar_IntegerValue)(const char *name);                                                 // 20
  void (*Cmd_AddCommand)(const char *name, xcommand_t handler);                               // 21
  void (*Cmd_Unregister)(const char *name);                                                   // 22
  int (*Cmd_ArgCount)();                                                                      // 23
  const char *(*Cmd_ArgAt)(int index);                                                        // 24
  void (*Cbuf_ExecuteText)(execWhen_t when, const char *text);                                // 25
  const byte *(*CM_ClusterVisRow)(int cluster);                                               // 26
  void (*CM_DrawLastPatch)(void (*drawPoly)(int color, int numPoints, const float *points));  // 27
  int (*FS_ReadFile)(const char *name, void **buffer);                                        // 28
  void (*FS_FreeFile)(void *buffer);                                                          // 29
  char **(*FS_ListFilesByExtension)(const char *dir, const char *extension, int *count);      // 30
  void (*FS_ReleaseFileList)(char **list);                                                    // 31
  // Returns nothing, so a failed write is not visible here; the screenshot code asks slot 33
  // afterwards and reports the file only if it exists.
  void (*FS_WriteFile)(const char *name, const void *data, int length);                       // 32
  // Serves two purposes in the screenshot code: finding a name that is still free before a shot,
  // and confirming that the file arrived after it.
  int (*FS_HomeFileExists)(const char *name);                                                 // 33
  void (*CIN_UploadCinematic)(int handle);                                                    // 34
  int (*CIN_PlayCinematic)(const char *name, int x, int y, int width, int height,
                           int flags);                          // 35
  int (*CIN_RunCinematic)(int handle);                          // 36
  void (*CL_AviWriteVideoFrame)(const byte *data, int length);  // 37
  // Returns the number of bytes placed in out, with outSize as its room. padding is the gap after
  // each row of pixels, needed because rows read from GL may be longer than width * 3.
  size_t (*EncodeJPGToBuffer)(byte *out, size_t outSize, int quality, int width, int height,
                              byte *pixels, int padding);  // 38
  void (*WriteJPGFile)(const char *name, int quality, int width, int height, byte *pixels,
                       int padding);                                          // 39
  void (*LoadJPG)(const char *name, byte **pixels, int *width, int *height);  // 40
  int (*IsWindowMinimized)();                                                 // 41
  void (*SetConsoleCharSize)(int width, int height, float scale);             // 42
  // bitmap begins at the 40-byte BMP info header, without the 14-byte file header in front of it,
  // and length counts from there.
  void (*GLimp_SetClipboardImage)(const byte *bitmap, int length);            // 43
  int (*Sys_IsLowOnMemory)();                                                 // 44
  // Screenshot names rely on month counting from 0 and the year from 1900: yearsSince1900 of 125
  // and month of 0 give a stamp starting 202501.
  int64_t (*Com_LocalTime)(localTime_t *out);                                 // 45
  void (*GLimp_Init)(gfxConfig_t *config);                                    // 46
  void (*GLimp_CloseWindow)(int unloadVideo);                                 // 47
  void (*GLimp_SwapFrame)();                                                  // 48
  void (*GLimp_SetupGamma)(gfxConfig_t *config);                              // 49
  // The 256 in the parameters is not enforced, as C++ passes arrays as plain pointers; the caller
  // must supply three full tables, one entry for each byte value.
  void (*GLimp_SetGammaRamp)(const byte red[256], const byte green[256],
                             const byte blue[256]);  // 50
  void *(*GLimp_LookupProc)(const char *name);       // 51
  // Room for further services: a new import can take one of these without shifting a slot or
  // changing the table's size.
  void *spare[4];                                    // 52-55
};
// Stops the build when a slot is added or lost, for example 57 pointers against 56. It cannot
// notice two slots that changed places, so the order still needs care.
static_assert(sizeof(rendererImport_t) == REF_IMPORT_SLOTS * sizeof(void *));

// Renderer operations handed back.
struct rendererExport_t {
  void (*Shutdown)(int code);                                                 // 0
  void (*StartLevelAssets)(gfxConfig_t *config);                              // 1
  assetHandle_t (*RegisterModel)(const char *name);                           // 2
  assetHandle_t (*RegisterSkin)(const char *name);                            // 3
  assetHandle_t (*RegisterShaderName)(const char *name);                      // 4
  assetHandle_t (*Register2DShader)(const char *name);                        // 5
  void (*LoadWorldMap)(const char *name);                                     // 6
  void (*SetExternalVis)(const byte *vis);                                    // 7
  void (*FinishLevelAssets)();                                                // 8
  // Moves the start of the next scene past what has been added since the last one; the dropped
  // items still count toward the frame's limits.
  void (*ResetScene)();                                                       // 9
  void (*AddRefEntityToScene)(const refEntity_t *entity, int intShaderTime);  // 10
  // verts holds numPolys polygons end to end, numVerts points each: 3 polygons of 4 points need 12
  // vertices.
  void (*AddPolyToScene)(assetHandle_t shader, int numVerts, const polyVert_t *verts,
                         int numPolys);  // 11
  int (*SampleLightGrid)(const vec3_t point, vec3_t ambient, vec3_t directed,
                         vec3_t direction);                                                // 12
  void (*AddPointLight)(const vec3_t origin, float intensity, float r, float g, float b);  // 13
  void (*AddAdditivePointLight)(const vec3_t origin, float intensity, float r, float g,
                                float b);  // 14
  void (*AddLinearLightToScene)(const vec3_t start, const vec3_t end, float intensity, float r,
                                float g, float b);  // 15
  // Draws what was added since the last reset or render; the next scene starts empty.
  void (*RenderScene)(const sceneView_t *view);     // 16
  void (*SetDrawColor)(const float *rgba);          // 17
  void (*DrawStretchedImage)(float x, float y, float w, float h, float s1, float t1, float s2,
                             float t2, assetHandle_t shader);  // 18
  void (*DrawStretchRaw)(int x, int y, int w, int h, int cols, int rows, const byte *data,
                         int client, int dirty);  // 19
  void (*UploadCinematicFrame)(int w, int h, int cols, int rows, const byte *data, int client,
                               int dirty);                   // 20
  void (*BeginFrame)(int stereoFrame);                       // 21
  void (*FinishFrame)(int *frontEndMsec, int *backEndMsec);  // 22
  int (*ClipDecalFragments)(int numPoints, const vec3_t *points, const vec3_t projection,
                            int maxPoints, vec3_t pointBuffer, int maxFragments,
                            markFragment_t *fragmentBuffer);  // 23
  int (*InterpolateTag)(orientation_t *tag, assetHandle_t model, int startFrame, int endFrame,
                        float frac, const char *tagName);                                 // 24
  void (*ModelExtents)(assetHandle_t model, vec3_t mins, vec3_t maxs);                    // 25
  void (*RegisterFont)(const char *name, int pointSize, fontMetrics_t *font);             // 26
  void (*RemapShader)(const char *oldShader, const char *newShader, const char *offset);  // 27
  int (*NextEntityToken)(char *buffer, int size);                                         // 28
  int (*PointsMutuallyVisible)(const vec3_t p1, const vec3_t p2);                         // 29
  void (*CaptureVideoFrame)(int width, int height, byte *captureBuffer, byte *encodeBuffer,
                            int motionJpeg);   // 30
  void (*LimitBackEndRate)();                  // 31
  void (*ApplyBloomNow)();                     // 32
  void (*RebuildGammaTables)();                // 33
  int (*FramebuffersOn)();                     // 34
  // The pointer is to const data: the client may read the configuration through it but not change
  // it.
  const gfxConfig_t *(*CopyConfig)();          // 35
  void (*SetVertexLightAllowed)(int allowed);  // 36
  void (*WaitForGL)();                         // 37
  const plane_t *(*ViewFrustumPlanes)();       // 38, four planes
};
// This table has no spare slots, so a new operation needs REF_EXPORT_SLOTS raised, and the version
// with it.
static_assert(sizeof(rendererExport_t) == REF_EXPORT_SLOTS * sizeof(void *));

// The renderer's door: copies the 56 import slots (the table may be a
// temporary), clears the 39 export slots and, when version is
// REF_API_VERSION, fills them and returns the renderer's own table, valid
// until the next exchange. Another version prints the mismatch through the
// copied import slot 0 and returns NULL.
using rendererExchange_t = rendererExport_t *(*)(int version, const rendererImport_t *imports);
// The result has to be tested for null before use, and a pointer kept from an earlier exchange
// must be replaced by the new one.
rendererExport_t *R_ExchangeRefAPI(int version, const rendererImport_t *imports);
