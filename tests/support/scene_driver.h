/* The test scene: the generated room seen from the near east room, with the
 * sky above, the fog volume ahead, an animated MD3 cube in the room and
 * another in the fog, and a dynamic light near the north wall, drawn at a fixed view and scene
 * time. The scene is described once here, in plain C, and made through a table of calls: the
 * renderer tests fill it with the renderer's export table, the native test
 * client-game module with its system calls, so both roads draw the same
 * frame.
 *
 * The records below have the layouts of the renderer's refEntity_t (140
 * bytes) and sceneView_t (368 bytes), which the client copies into the
 * renderer's own types. */
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/game_abi.h"

#define SCENE_MAP "maps/room.bsp"
#define SCENE_MAP_NAME "room"
#define SCENE_CUBE_MODEL "models/scene/cube.md3"
#define SCENE_ARM_MODEL "models/scene/arm.iqm"
#define SCENE_CUBE_FRAMES 4 /* the arm has as many */
#define SCENE_CUBE_FRAME_MSEC 100
#define SCENE_WIDTH 320
#define SCENE_HEIGHT 240
#define SCENE_TIME 1130 /* between cube frames 3 and 0, back-lerp 0.7 */

typedef struct sceneDriverEntity_s {
  int32_t entityType, renderFlags, model;
  float lightOrigin[3];
  float shadowHeight;
  float axis[3][3];
  int32_t scaledAxes;
  float origin[3];
  int32_t frame;
  float previousOrigin[3];
  int32_t previousFrame;
  float backLerp;
  int32_t skinNumber, customSkin, customShader;
  uint8_t shaderColor[4];
  float shaderTexCoord[2];
  float shaderTime, radius, rotation;
} sceneDriverEntity_t;
GAME_ABI_ASSERT(sizeof(sceneDriverEntity_t) == 140);
GAME_ABI_ASSERT(offsetof(sceneDriverEntity_t, backLerp) == 100);

typedef struct sceneDriverView_s {
  int32_t x, y, width, height;
  float fovX, fovY;
  float viewOrigin[3];
  float viewAxis[3][3];
  int32_t time, sceneFlags;
  uint8_t areaMask[32];
  char text[8][32];
} sceneDriverView_t;
GAME_ABI_ASSERT(sizeof(sceneDriverView_t) == 368);
GAME_ABI_ASSERT(offsetof(sceneDriverView_t, time) == 72);

/* What the scene asks of whoever draws it. */
typedef struct sceneDriverCalls_s {
  int32_t (*registerModel)(const char *name);
  void (*clearScene)(void);
  void (*addEntity)(const sceneDriverEntity_t *entity);
  void (*addLight)(const float origin[3], float intensity, float r, float g, float b);
  void (*renderScene)(const sceneDriverView_t *view);
} sceneDriverCalls_t;

/* The handles of the scene's models. */
typedef struct sceneDriverModels_s {
  int32_t cube, arm;
} sceneDriverModels_t;

static inline sceneDriverModels_t SceneDriver_Register(const sceneDriverCalls_t *calls) {
  sceneDriverModels_t models;
  models.cube = calls->registerModel(SCENE_CUBE_MODEL);
  models.arm = calls->registerModel(SCENE_ARM_MODEL);
  return models;
}

/* What varies between frames of the scene; SceneDriver_Settings gives the
 * milestone's, and tests move one thing at a time. */
typedef struct sceneDriverSettings_s {
  int32_t time;
  int32_t frame, previousFrame;
  float backLerp;
  float lightOrigin[3];
} sceneDriverSettings_t;

/* The models' frame, previous frame and back-lerp at a scene time, and the
 * light's place. */
static inline sceneDriverSettings_t SceneDriver_Settings(int32_t time) {
  sceneDriverSettings_t s;
  int32_t step = time / SCENE_CUBE_FRAME_MSEC;
  s.time = time;
  s.previousFrame = step % SCENE_CUBE_FRAMES;
  s.frame = (step + 1) % SCENE_CUBE_FRAMES;
  s.backLerp = 1.0f - (float)(time % SCENE_CUBE_FRAME_MSEC) / SCENE_CUBE_FRAME_MSEC;
  s.lightOrigin[0] = 176;
  s.lightOrigin[1] = 232;
  s.lightOrigin[2] = 64;
  return s;
}

/* Forward, left and up of a view turned by yaw and pitch (degrees). */
static inline void SceneDriver_Axis(float yaw, float pitch, float axis[3][3]) {
  const float y = yaw * (float)(M_PI / 180), p = pitch * (float)(M_PI / 180);
  const float cy = cosf(y), sy = sinf(y), cp = cosf(p), sp = sinf(p);
  axis[0][0] = cp * cy, axis[0][1] = cp * sy, axis[0][2] = -sp;
  axis[1][0] = -sy, axis[1][1] = cy, axis[1][2] = 0;
  axis[2][0] = sp * cy, axis[2][1] = sp * sy, axis[2][2] = cp;
}

static inline sceneDriverView_t SceneDriver_View(int32_t time) {
  sceneDriverView_t view;
  memset(&view, 0, sizeof(view));
  view.width = SCENE_WIDTH;
  view.height = SCENE_HEIGHT;
  view.fovX = 90;
  view.fovY = 73.74f;
  view.viewOrigin[0] = 40;
  view.viewOrigin[1] = -160;
  view.viewOrigin[2] = 120;
  SceneDriver_Axis(38, 8, view.viewAxis);
  view.time = time;
  return view;
}

/* Puts an entity at a point, lit from there, not moving. */
static inline void SceneDriver_Place(sceneDriverEntity_t *e, float x, float y, float z) {
  e->origin[0] = x, e->origin[1] = y, e->origin[2] = z;
  memcpy(e->lightOrigin, e->origin, sizeof(e->origin));
  memcpy(e->previousOrigin, e->origin, sizeof(e->origin));
}

/* One scene: cleared, the models and the light added, rendered. */
static inline void SceneDriver_Draw(const sceneDriverCalls_t *calls,
                                    const sceneDriverModels_t *models,
                                    const sceneDriverSettings_t *s) {
  sceneDriverEntity_t e;
  memset(&e, 0, sizeof(e));
  SceneDriver_Axis(0, 0, e.axis);
  e.frame = s->frame;
  e.previousFrame = s->previousFrame;
  e.backLerp = s->backLerp;
  memset(e.shaderColor, 255, sizeof(e.shaderColor));
  e.shaderTime = (float)s->time / 1000;

  calls->clearScene();
  e.model = models->cube;
  SceneDriver_Place(&e, 120, -60, 36);
  calls->addEntity(&e);
  /* A second cube stands in the fog volume, which fogs entities inside it. */
  SceneDriver_Place(&e, 400, 120, 20);
  calls->addEntity(&e);
  /* The arm, twice its size, lies flat left of the near cube, bent by the
   * same frames. */
  e.model = models->arm;
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) e.axis[i][k] *= 2;
  e.scaledAxes = 1;
  SceneDriver_Place(&e, 56, -90, 74);
  calls->addEntity(&e);
  calls->addLight(s->lightOrigin, 160, 1.0f, 0.7f, 0.3f);
  sceneDriverView_t view = SceneDriver_View(s->time);
  calls->renderScene(&view);
}

#ifdef __cplusplus

#include <string>
#include <utility>
#include <vector>

#include "support/render_harness.h"

namespace xorm_test {

// The game files the scenes need, by path below the game directory: the
// room, the cube, the shader script, the images the shaders name, and a
// font ("testfont" at 12 points) whose glyphs all cut from "fonts/atlas".
std::vector<std::pair<std::string, std::string>> SceneFiles();

// The scene's calls made on the renderer's export table the client holds.
const sceneDriverCalls_t &SceneCallsOnRenderer();

// ---- Golden frames ----

// A PNG or TGA file of the host read by the renderer's own image reader;
// empty when it cannot be read.
Picture ReadImageFile(const std::string &path);

// The approved picture tests/renderer/golden/<name>.png read by the
// renderer's PNG reader; empty when the file is missing or unreadable.
Picture ReadGolden(const std::string &name);
// Whether a picture matches its golden: at most 0.5% of the pixels have a
// channel off by more than 4 and none by more than 32. On failure the
// pictures and their difference are written for a look.
::testing::AssertionResult MatchesGolden(const Picture &picture, const std::string &name);
// With XORM_RECORD_GOLDEN set (scripts/record_goldens.sh), writes the
// picture as the golden of that name and returns true; the caller then
// compares nothing.
bool RecordGolden(const Picture &picture, const std::string &name);

}  // namespace xorm_test

#endif
