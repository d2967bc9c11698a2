// The world buffers on Mesa's software driver: which shaders are buffered,
// the build with its messages, the items and their index ranges, the upload
// failure and its fall-back, the programs, and the drawing of queued items
// with its counted draw calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "renderer/tr_shade.h"
#include "renderer/tr_vbo.h"
#include "renderer/tr_world.h"
#include "support/generated_room.h"
#include "support/image_writer.h"
#include "support/print_capture.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

// The room's shaders: the floor one pass (lightmap and texture merged), the
// walls two passes (the merged pair, then an environment-mapped stage added
// on top), the pillar one pass of vertex colours; the fog volume's colour.
constexpr const char *kRoomScript =
    "textures/room/wall\n"
    "{\n"
    "  { map $lightmap rgbGen identity }\n"
    "  { map textures/room/wall blendFunc GL_DST_COLOR GL_ZERO rgbGen identity }\n"
    "  { map textures/room/curve tcGen environment blendFunc GL_ONE GL_ONE rgbGen identity }\n"
    "}\n"
    "textures/room/fog\n"
    "{\n"
    "  surfaceparm fog\n"
    "  fogparms ( 0.7 0.4 0.1 ) 96\n"
    "}\n";

// The room with its far floor (one pass) and its east end wall (two
// passes) inside the fog.
MapFile FoggedRoom(RoomSurfaces *room, const RoomOptions &options = {}) {
  // Builds the room first, because the surface numbers in room are filled in by the generator and
  // are needed for the two patches below.
  MapFile file = GeneratedRoom(options, room).Build();
  // Writes fog number 0 at byte 4 of the surface's record. Once loaded, the surface has fogIndex
  // 1, since the renderer keeps index 0 for "no fog".
  file.SetRecordInt(LUMP_SURFACES, room->farFloor, 4, 0);
  // Only the wall after westEndWall is fogged. westEndWall itself has the same shader and stays
  // clear, so a test can compare the two.
  file.SetRecordInt(LUMP_SURFACES, room->westEndWall + 1, 4, 0);
  return file;
}

// Fixture for tests that load a map with buffers on. Load writes the files and starts the
// renderer, the Render overloads draw one frame, and Item and Number find what the build stored
// for a surface. Renderer state is global, so a second Load in one test works on the same renderer
// start.
class WorldBuffers : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    // Set before Load, which starts the renderer. A test that wants the unbuffered picture sets it
    // to 0 and loads, then sets it back and loads again.
    Cvar_SetString("r_vbo", "1");
  }
  void TearDown() override {
    // Cleared by hand because Load catches drop errors, and a load cut short may leave the flag
    // set.
    tr.mapLoading = 0;
    RenderHarness::TearDown();
  }
  // Writes the map and images for the room's shaders, starts the renderer
  // and loads the map; what the load printed, or the drop error's text.
  std::string Load(const MapFile &map) {
    for (const char *name : {"textures/room/floor", "textures/room/wall", "textures/room/pillar",
                             "textures/room/curve"}) {
      TgaSpec spec;
      spec.width = spec.height = 16;
      // The seed depends only on the path, so a second Load writes the same pixels. The tests that
      // compare frames from two loads rely on this.
      spec.seed = (uint32_t)strlen(name);
      WriteGameFile(std::string(name) + ".tga", WriteTga(spec).bytes);
    }
    WriteGameFile("scripts/room.shader", kRoomScript);
    WriteGameFile("maps/m.bsp", map.bytes);
    // Started after the script and images are written, and only once, so that a test can load
    // again in the same start under another r_vbo value.
    if (!tr.registered) Start();
    tr.worldMapLoaded = 0;
    // Discards what was printed up to here, so that the text returned covers the load alone.
    Printed();
    std::string dropped = DropMessage([] { re().LoadWorldMap("maps/m.bsp"); });
    tr.viewCluster = -1;  // a new map in the same renderer start: mark leaves afresh
    std::string printed = Printed();
    return dropped == "<none>" ? printed : dropped;
  }
  // Renders the view of the world as the world walk finds it.
  void Render(const sceneView_t &view) { RenderScene(view, nullptr); }
  // Renders the view with the given world surfaces as its draw surfaces,
  // in sort-key order, as the world walk would add them without culling.
  void Render(const sceneView_t &view, const std::vector<int> &surfaces) {
    // Static because the draw command keeps only a pointer into this list, which must stay valid
    // until the back end has run the frame. Each call overwrites the previous list.
    static std::vector<drawSurface_t> list;
    list.clear();
    for (int i : surfaces) {
      const worldSurface_t &s = worldData.surfaces[i];
      // Shader, entity and fog together make the key, so surfaces that share all three end up next
      // to each other and can go into one batch. The same shader with another fogIndex gets
      // another key.
      uint32_t key = ((uint32_t)s.shader->sortedIndex << QSORT_SHADERNUM_SHIFT) |
                     ((uint32_t)REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT) |
                     ((uint32_t)s.fogIndex << QSORT_FOGNUM_SHIFT);
      list.push_back({key, s.surface});
    }
    // Stable, so that surfaces with equal keys keep the order the caller gave. Ascending item
    // numbers therefore stay ascending, which the tests of index runs depend on.
    std::stable_sort(list.begin(), list.end(), [](const drawSurface_t &a, const drawSurface_t &b) {
      return a.sort < b.sort;
    });
    RenderScene(view, &list);
  }
  // Draws one frame. With a list, the scene is still set up by the front end, but its finished
  // draw command is then pointed at the list, which bypasses culling and the world walk.
  void RenderScene(const sceneView_t &view, std::vector<drawSurface_t> *list) {
    Frame([&] {
      // Scenes clear only depth: the previous frame must not show through.
      qgl.glClearColor(0, 0, 0, 1);
      qgl.glClear(GL_COLOR_BUFFER_BIT);
      re().ResetScene();
      re().RenderScene(&view);
      // Without a list the command keeps the surfaces that the world walk found.
      if (!list) return;
      // Must come after RenderScene has queued its command and before Frame executes the queue,
      // hence inside the lambda.
      drawSurfsCommand_t *draw = LastDrawCommand();
      ASSERT_NE(draw, nullptr);
      draw->drawSurfs = list->data();
      draw->numDrawSurfs = (int)list->size();
    });
  }
  // Finds the newest draw command in the queue, or null if there is none. The commands are packed
  // one after another with differing sizes, so the queue can only be read from the front.
  static drawSurfsCommand_t *LastDrawCommand() {
    drawSurfsCommand_t *last = nullptr;
    renderCommandList_t &commands = backEndData->commands;
    for (int at = 0; at < commands.used;) {
      int id;
      // Copied rather than read through a cast pointer, which makes no demand on the alignment of
      // the bytes.
      memcpy(&id, commands.cmds + at, sizeof(id));
      if (id == RC_DRAW_SURFS) last = (drawSurfsCommand_t *)(commands.cmds + at);
      int size = R_CommandSize(id);
      // A size of zero would leave the position unchanged and loop for ever, so the walk ends
      // there with the last command found so far.
      if (!size) break;
      at += size;
    }
    return last;
  }
  static sceneView_t View(float x, float y, float z, float yaw, float pitch) {
    sceneView_t view{};
    view.width = kWidth;
    view.height = kHeight;
    view.fovX = 90;
    // The vertical angle that goes with 90 degrees across at 4:3: 2 * atan(0.75 * tan(45)) =
    // 73.74.
    view.fovY = 73.74f;
    view.viewOrigin[0] = x;
    view.viewOrigin[1] = y;
    view.viewOrigin[2] = z;
    // The angle vector takes pitch before yaw, the reverse of this function's parameters. Positive
    // pitch looks down, so -89 looks almost straight up.
    const vec3_t angles = {pitch, yaw, 0};
    Angles_ToAxisMatrix(angles, view.viewAxis);
    return view;
  }
  // A copy of the item. The surface must be of a kind that Number knows, because -1 would index
  // before the table.
  static bufferItem_t Item(const worldSurface_t &surface) {
    return worldBuffer.items[Number(surface)];
  }
  // The item number stored in the surface: above 0 when it is buffered, 0 when it is not, and -1
  // for kinds that have no such field, such as flares.
  static int Number(const worldSurface_t &surface) {
    // Every surface structure starts with its type, so the type can be read before the pointer is
    // cast to the right structure.
    switch (*surface.surface) {
      case SF_FACE:
        return ((faceSurface_t *)surface.surface)->vboItem;
      case SF_GRID:
        return ((gridSurface_t *)surface.surface)->vboItem;
      case SF_TRIANGLES:
        return ((triangleSurface_t *)surface.surface)->vboItem;
      default:
        return -1;
    }
  }
};

TEST_F(WorldBuffers, TheRoomsStaticSurfacesAreCountedAtLoad) {
  RoomSurfaces room;
  std::string printed = Load(GeneratedRoom({}, &room).Build());
  // Every face but the sky's and the fog's top, whose shaders have neither
  // script nor image (the default shader has no colour generator), and the
  // pillar's soup of 16 vertices and 48 indexes; the flare is not a static
  // surface.
  int faces = room.faces - room.skyCount - 1;
  // Each face is a square of 4 vertexes and 6 indexes. With 10 faces, for instance, the line would
  // report 11 surfaces, 56 vertexes and 108 indexes once the pillar is added.
  std::string expected = "...found " + std::to_string(faces + 1) + " VBO surfaces (" +
                         std::to_string(4 * faces + 16) + " vertexes, " +
                         std::to_string(6 * faces + 48) + " indexes)\n";
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  ASSERT_NE(worldBuffer.vertexBuffer, 0u);
  ASSERT_NE(worldBuffer.indexBuffer, 0u);
  EXPECT_EQ(worldBuffer.vertexData, nullptr);  // the staging copy is gone
  // The load must leave no buffer bound, since with one bound the driver would take client array
  // pointers as offsets into it.
  EXPECT_EQ(R_BoundVertexBuffer(), 0);
  EXPECT_EQ(Number(worldData.surfaces[room.firstSky]), 0);
  // The three floors share a shader: consecutive numbers, adjacent ranges.
  const worldSurface_t *s = worldData.surfaces;
  std::vector<int> floors = {room.westFloor, room.nearFloor, room.farFloor};
  int first = Number(s[floors[0]]);
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Number(s[floors[k]]), first + k);
    bufferItem_t item = Item(s[floors[k]]);
    EXPECT_EQ(item.indexCount, 6);
    EXPECT_EQ(item.vertexCount, 4);
    // firstIndex counts indexes within the shader's own block, here 0, 6 and 12. indexOffset
    // counts bytes in the whole index buffer: six 4-byte indexes make 24 bytes, so the floors lie
    // 0, 24 and 48 past the shader's start.
    EXPECT_EQ(item.firstIndex, 6 * k);
    EXPECT_EQ(item.indexOffset, s[floors[0]].shader->vboIndexOffset + 24 * k);
  }
  // The second floor's indexes count from its shader's first vertex.
  const uint32_t *indexes =
      (const uint32_t *)(worldBuffer.indexData + Item(s[floors[1]]).indexOffset);
  auto *face = (faceSurface_t *)s[floors[1]].surface;
  // The first floor took vertexes 0 to 3, so the second floor's local index 0 is stored as 4 and
  // its local index 3 as 7.
  for (int i = 0; i < 6; i++) EXPECT_EQ(indexes[i], (uint32_t)FaceIndexes(face)[i] + 4) << i;
}

// Each case starts from a plain stage that fits, changes one property and asks
// R_ShaderFitsWorldBuffer. The call does more than answer: it marks the shader, may rewrite the
// first stage's tessFlags, sets the layout and builds the programs, so all of these are checked
// too.
TEST_F(WorldBuffers, ShadersArePassedByTheirStagesGeneratorsAndModifiers) {
  Start();
  // A scroll moves with time and cannot be stored once in a buffer. A scale is constant and can
  // be.
  tcMod_t scroll = {}, scale = {};
  scroll.kind = TCMOD_SCROLL;
  scale.kind = TCMOD_SCALE;
  struct Case {
    const char *label;
    std::function<void(shaderRecord_t &, shaderStage_t &)> change;
    bool fits;
    int tessFlags;   // of the first stage afterwards
    // Bytes per vertex for the stage: 4 for the colour and 8 for each stored pair of texture
    // coordinates. Plain is 4 + 8 = 12, merged is 4 + 8 + 8 = 20. An environment-mapped pair is
    // computed by the vertex program and takes no room, which leaves 4 alone or 12 beside a stored
    // pair.
    int stageBytes;  // when it fits
  } cases[] = {
      {"a plain texture", [](shaderRecord_t &, shaderStage_t &) {}, true, 1, 12},
      {"a merged stage",
       [](shaderRecord_t &, shaderStage_t &st) {
         st.mtEnv = GL_MODULATE;
         st.tessFlags = 3;
         st.bundle[1].tcGen = TCGEN_LIGHTMAP;
       },
       true, 3, 20},
      {"a sky", [](shaderRecord_t &sh, shaderStage_t &) { sh.isSky = 1; }, false, 1, 0},
      {"a deformation", [](shaderRecord_t &sh, shaderStage_t &) { sh.numDeforms = 1; }, false, 1,
       0},
      {"no passes", [](shaderRecord_t &sh, shaderStage_t &) { sh.numUnfoggedPasses = 0; }, false, 1,
       0},
      {"an inactive first stage", [](shaderRecord_t &, shaderStage_t &st) { st.active = 0; }, false,
       1, 0},
      {"a depth fragment", [](shaderRecord_t &, shaderStage_t &st) { st.depthFragment = 1; }, false,
       1, 0},
      {"colours adjusted for fog",
       [](shaderRecord_t &, shaderStage_t &st) { st.adjustColorsForFog = FOGADJUST_RGB; }, false, 1,
       0},
      {"a scroll",
       [&](shaderRecord_t &, shaderStage_t &st) {
         st.bundle[0].numTexMods = 1;
         st.bundle[0].texMods = &scroll;
       },
       false, 1, 0},
      {"a scale",
       [&](shaderRecord_t &, shaderStage_t &st) {
         st.bundle[0].numTexMods = 1;
         st.bundle[0].texMods = &scale;
       },
       true, 1, 12},
      {"wave colours", [](shaderRecord_t &, shaderStage_t &st) { st.rgbGen = RGBGEN_WAVE; }, false,
       1, 0},
      {"fog colours", [](shaderRecord_t &, shaderStage_t &st) { st.rgbGen = RGBGEN_FOG; }, false, 1,
       0},
      {"vertex colours", [](shaderRecord_t &, shaderStage_t &st) { st.rgbGen = RGBGEN_VERTEX; },
       true, 1, 12},
      {"a portal alpha", [](shaderRecord_t &, shaderStage_t &st) { st.alphaGen = ALPHAGEN_PORTAL; },
       false, 1, 0},
      {"a specular alpha",
       [](shaderRecord_t &, shaderStage_t &st) { st.alphaGen = ALPHAGEN_LIGHTING_SPECULAR; }, false,
       1, 0},
      {"fog coordinates",
       [](shaderRecord_t &, shaderStage_t &st) { st.bundle[0].tcGen = TCGEN_FOG; }, false, 1, 0},
      {"first-person environment",
       [](shaderRecord_t &, shaderStage_t &st) {
         st.bundle[0].tcGen = TCGEN_ENVIRONMENT_FIRST_PERSON;
       },
       false, 1, 0},
      {"environment mapping",
       [](shaderRecord_t &, shaderStage_t &st) { st.bundle[0].tcGen = TCGEN_ENVIRONMENT; }, true, 4,
       4},
      {"environment mapping with a scale",
       [&](shaderRecord_t &, shaderStage_t &st) {
         st.bundle[0].tcGen = TCGEN_ENVIRONMENT;
         st.bundle[0].numTexMods = 1;
         st.bundle[0].texMods = &scale;
         st.tessFlags = 4;
       },
       false, 1, 0},
      {"an environment-mapped lightmap while lightmaps merge",
       [](shaderRecord_t &, shaderStage_t &st) {
         // The variable keeps this value after the case, so the next case sets it back to 0
         // itself. No case before this one sets it.
         Cvar_SetString("r_mergeLightmaps", "1");
         st.mtEnv = GL_MODULATE;
         st.tessFlags = 3;
         st.bundle[1].tcGen = TCGEN_ENVIRONMENT;
         st.bundle[1].isLightmap = 1;
       },
       false, 3, 0},
      {"an environment-mapped lightmap unmerged",
       [](shaderRecord_t &, shaderStage_t &st) {
         // With merging off the same stage fits. Its flags go from 3 to 9: bit 1 for the first
         // pair stays, and bit 2 for the second becomes the environment bit 8.
         Cvar_SetString("r_mergeLightmaps", "0");
         st.mtEnv = GL_MODULATE;
         st.tessFlags = 3;
         st.bundle[1].tcGen = TCGEN_ENVIRONMENT;
         st.bundle[1].isLightmap = 1;
       },
       true, 9, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Stage and shader are made anew for every case, because both the change and the call under
    // test write to them.
    shaderStage_t stage = {};
    stage.active = 1;
    stage.rgbGen = RGBGEN_IDENTITY;
    stage.bundle[0].tcGen = TCGEN_TEXTURE;
    stage.tessFlags = 1;
    shaderRecord_t shader = {};
    shader.numUnfoggedPasses = 1;
    shader.stages[0] = &stage;
    c.change(shader, stage);
    EXPECT_EQ(R_ShaderFitsWorldBuffer(&shader), c.fits);
    EXPECT_EQ(shader.isStaticShader, c.fits ? 1 : 0);
    EXPECT_EQ(stage.tessFlags, c.tessFlags);
    if (!c.fits) continue;
    EXPECT_EQ(shader.vboStageBytes, c.stageBytes);
    // -1 means that no place in the index buffer has been given yet. That happens only when a
    // world is built, and this test loads none.
    EXPECT_EQ(shader.vboIndexOffset, -1);
    // One pass: the fog programs are ready; environment bits add the plain ones.
    EXPECT_NE(worldBuffer.vertexPrograms[stage.vboVertexProgram[VBO_VP_FOG_INSIDE]], 0u);
    EXPECT_NE(worldBuffer.vertexPrograms[stage.vboVertexProgram[VBO_VP_FOG_OUTSIDE]], 0u);
    EXPECT_NE(worldBuffer.fragmentPrograms[stage.vboFragmentProgram[VBO_FP_FOG]], 0u);
    // Without environment mapping an unfogged stage is drawn by the fixed pipeline, so its plain
    // slot stays 0.
    bool env = stage.tessFlags & (VBO_TC_ENV_BASE | VBO_TC_ENV_SECOND);
    EXPECT_EQ(worldBuffer.vertexPrograms[stage.vboVertexProgram[VBO_VP_PLAIN]] != 0, env);
    EXPECT_NE(worldBuffer.fragmentPrograms[VBO_FOG_ONLY_FRAGMENT], 0u);
  }
  EXPECT_EQ(Occurrences(Printed(), "Compile Error"), 0);
  // The programs were made without a map load, so the test releases them itself.
  R_FreeWorldBuffers();
}

// Builds the vertex and fragment texts for every combination listed below on the real driver. A
// text with a syntax error shows up as a printed message rather than as a failed call.
TEST_F(WorldBuffers, EveryProgramTextCompiles) {
  Start();
  for (int mode : {0, GL_ADD, GL_MODULATE}) {
    // The two bits of env stand for environment mapping on the first and second texture. Each env
    // value has a block of four slots and fog picks the slot inside it, so env 3 starts 12 slots
    // further on than env 0.
    for (int env = 0; env < 4; env++)
      for (int fog : {VBO_FOG_NONE, VBO_FOG_INSIDE, VBO_FOG_OUTSIDE})
        R_BuildBufferVertexProgram(R_BufferVertexProgramBase(mode) - 1 + fog + 4 * env, mode, fog,
                                   env);
    // An alpha value of 0 is a stage without an alpha test. The other three are the tests a stage
    // can ask for.
    for (uint32_t alpha :
         {0u, (uint32_t)GLS_ATEST_GT_0, (uint32_t)GLS_ATEST_LT_80, (uint32_t)GLS_ATEST_GE_80})
      for (int fog : {(int)VBO_FOG_NONE, (int)VBO_FOG_MERGED, (int)VBO_FOG_ONLY})
        R_BuildBufferFragmentProgram(mode, (int)alpha, fog);
  }
  EXPECT_EQ(Occurrences(Printed(), "Compile Error"), 0);
  EXPECT_TRUE(ARB_ProgramsAvailable());
  R_FreeWorldBuffers();
  // Freeing must also zero the table, as a stale name would be taken for a program that is ready.
  for (GLuint p : worldBuffer.vertexPrograms) EXPECT_EQ(p, 0u);
}

// Each of the three shaders breaks a different rule, and together they are all the map has. The
// build then has to print its message and create no buffer at all, not an empty one.
TEST_F(WorldBuffers, SkiesDeformationsAndWaveColoursLeaveNothingToBuffer) {
  WriteGameFile(
      "scripts/odd.shader",
      "textures/odd/sky { surfaceparm sky skyparms - 512 - { map textures/room/floor } }\n"
      "textures/odd/wave { deformVertexes wave 64 sin 0 4 0 1 { map textures/room/floor } }\n"
      "textures/odd/pulse { { map textures/room/floor rgbGen wave sin 0.5 0.5 0 1 } }\n");
  MapWriter map;
  const char *const names[] = {"textures/odd/sky", "textures/odd/wave", "textures/odd/pulse"};
  for (int i = 0; i < 3; i++) {
    map.AddShader(names[i], 0, 1);
    // Bit 0 of k picks x and bit 1 picks y, giving the corners (0,0), (64,0), (0,64), (64,64). The
    // triangles 0 1 3 and 0 3 2 share the diagonal from 0 to 3.
    std::vector<DrawVert> square(4);
    for (int k = 0; k < 4; k++)
      square[k].xyz = {k & 1 ? 64.0f : 0.0f, k & 2 ? 64.0f : 0.0f, 8.0f * i};
    SurfaceLook look;
    look.shader = i;
    map.AddFace(square, {0, 1, 3, 0, 3, 2}, {0, 0, 1}, look);
  }
  std::string printed = Load(map.Build());
  EXPECT_EQ(Occurrences(printed, "...no static surfaces for VBO\n"), 1) << printed;
  EXPECT_EQ(worldBuffer.vertexBuffer, 0u);
}

TEST_F(WorldBuffers, AGridOfSeveralFlushesIsOneItemOfItsCountedSize) {
  // A 17 x 17 patch of bumps, tessellated to a grid past one batch.
  MapWriter map = ArenaMap(1, [](MapWriter &m) {
    int shader = m.AddShader("textures/room/curve", 0, 1);
    std::vector<DrawVert> points;
    for (int row = 0; row < 17; row++) {
      for (int column = 0; column < 17; column++) {
        DrawVert p;
        // Neighbouring control points alternate between 0 and 48 in height, like a chessboard, so
        // the patch is curved everywhere and gets finely divided.
        p.xyz = {-256 + 24.0f * column, -192 + 24.0f * row, (row + column) % 2 ? 48.0f : 0.0f};
        p.st = {column / 4.0f, row / 4.0f};
        points.push_back(p);
      }
    }
    SurfaceLook look;
    look.shader = shader;
    m.AddPatch(17, 17, points, look);
  });
  std::string printed = Load(map.Build());
  const worldSurface_t *grid = nullptr;
  for (int i = 0; i < worldData.numSurfaces; i++)
    if (*worldData.surfaces[i].surface == SF_GRID) grid = &worldData.surfaces[i];
  ASSERT_NE(grid, nullptr) << printed;
  auto *g = (gridSurface_t *)grid->surface;
  ASSERT_GT(Number(*grid), 0) << printed;
  bufferItem_t item = Item(*grid);
  // Shows that the test reaches its case: the grid has more vertexes than one batch holds, so the
  // build must collect it over several flushes.
  EXPECT_GT(item.vertexCount, SHADER_MAX_VERTEXES);
  int vertexes = 0, indexes = 0;
  // The counts are worked out from the grid alone and must agree with what was really written,
  // since space is reserved by the former and filled by the latter.
  R_GridVboCounts(g, &vertexes, &indexes);
  EXPECT_EQ(item.vertexCount, vertexes);
  EXPECT_EQ(item.indexCount, indexes);
  EXPECT_EQ(g->vboVertexCount, vertexes);
  EXPECT_EQ(item.firstIndex, 0);
  // Every index of the item lies within its shader's block.
  const uint32_t *all = (const uint32_t *)(worldBuffer.indexData + item.indexOffset);
  // The indexes are relative to the shader's first vertex. The grid comes first in its block, as
  // firstIndex 0 showed, so they must stay below its own vertex count.
  EXPECT_LT(*std::max_element(all, all + item.indexCount), (uint32_t)vertexes);
}

// Replaced buffer upload: the driver's, then an out-of-memory error.
void APIENTRY BufferDataOutOfMemory(GLenum target, GLsizeiptrARB size, const void *data,
                                    GLenum usage) {
  // The upload really happens and only the error report is injected, so the renderer has live
  // buffers to give up when it sees the error.
  auto real = (PFNGLBUFFERDATAARBPROC)glspy::RealEntryPoint("glBufferDataARB");
  real(target, size, data, usage);
  glspy::overrides.injectedError = GL_OUT_OF_MEMORY;
}

TEST_F(WorldBuffers, AFailedUploadForgetsEveryItemAndDrawsAsWithoutBuffers) {
  RoomSurfaces room;
  MapFile file = FoggedRoom(&room);
  const sceneView_t view = View(-400, -100, 64, 20, 10);
  // In place before the first load. That load runs with r_vbo 0 and uploads nothing, so the
  // replacement first takes effect in the second one.
  glspy::overrides.replaced["glBufferDataARB"] = (void *)BufferDataOutOfMemory;
  Cvar_SetString("r_vbo", "0");  // nothing uploaded
  Load(file);
  Render(view);
  Picture unbuffered = LastFrame();

  Cvar_SetString("r_vbo", "1");
  std::string printed = Load(file);
  EXPECT_EQ(Occurrences(printed, "R_BuildWorldVBO: out of memory\n"), 1) << printed;
  // 0 for surfaces whose item was forgotten and -1 for kinds that never have one. A number above 0
  // would make the drawing look for data in a buffer that is gone.
  for (int i = 0; i < worldData.numSurfaces; i++) EXPECT_LE(Number(worldData.surfaces[i]), 0) << i;
  EXPECT_EQ(worldBuffer.vertexBuffer, 0u);
  // The shader's mark must go as well as the item numbers, so that its surfaces take the ordinary
  // path through the batch arrays.
  EXPECT_EQ(worldData.surfaces[room.westFloor].shader->isStaticShader, 0);
  Render(view);
  // No tolerance here: both frames are drawn by the same unbuffered path and must agree exactly.
  EXPECT_TRUE(PicturesMatch(unbuffered, LastFrame(), "vbo-upload-failure", 0, 0));
}

TEST_F(WorldBuffers, TwoTextureUnitsAreNotEnough) {
  // All three limits are lowered, whichever of them the renderer asks for, and before Load because
  // the start of the renderer reads them.
  for (GLenum limit : {GL_MAX_TEXTURE_UNITS_ARB, GL_MAX_TEXTURE_IMAGE_UNITS_ARB,
                       GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS})
    glspy::overrides.integers[limit] = 2;
  std::string printed = Load(GeneratedRoom().Build());
  EXPECT_EQ(Occurrences(printed, "... not enough texture units for VBO\n"), 1) << printed;
  EXPECT_EQ(Occurrences(printed, "VBO surfaces"), 0);
  EXPECT_EQ(worldBuffer.vertexBuffer, 0u);
}

// How many different colours a picture has: a frame of the room has many.
int Colours(const Picture &p) {
  // Packs red, green and blue into one number and ignores alpha. Sorting first is required, as
  // std::unique only drops equal neighbours. An empty picture gives 0.
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    seen.push_back(p.rgba[i] | p.rgba[i + 1] << 8 | p.rgba[i + 2] << 16);
  std::sort(seen.begin(), seen.end());
  return (int)(std::unique(seen.begin(), seen.end()) - seen.begin());
}

TEST_F(WorldBuffers, EveryViewOfTheRoomLooksTheSameWithAndWithoutBuffers) {
  RoomSurfaces room;
  RoomOptions withPatch;
  withPatch.patch = true;
  MapFile file = FoggedRoom(&room, withPatch);
  struct Case {
    const char *label;
    sceneView_t view;
    // Where only the fixed pipeline draws (the pillar alone) the frames
    // agree but for a pixel on a triangle edge that the rasteriser may
    // shade one level apart; elsewhere the programs' fog and reflections.
    int tolerance;
  } cases[] = {
      {"vbo-west-room", View(-480, 0, 128, 0, 0), 2},
      {"vbo-pillar-close", View(-256, 96, 128, 90, 0), 1},
      {"vbo-ceiling-from-below", View(-256, 0, -60, 0, -89), 2},
      {"vbo-fogged-floor-from-below", View(400, 0, -50, 0, -60), 2},
      {"vbo-pillar", View(-420, 60, 90, 30, 5), 2},
      {"vbo-west-walls", View(-400, -100, 64, 20, 10), 2},
      {"vbo-fogged-east", View(300, -200, 120, 40, 25), 2},
      {"vbo-patch", View(128, 40, 120, -90, 50), 2},
  };
  std::vector<Picture> unbuffered;
  Cvar_SetString("r_vbo", "0");
  Load(file);
  for (const Case &c : cases) {
    Render(c.view);
    unbuffered.push_back(LastFrame());
    // Guards the comparison below: two blank frames would match perfectly and prove nothing.
    EXPECT_GT(Colours(LastFrame()), 8) << c.label;
  }
  Cvar_SetString("r_vbo", "1");
  Load(file);
  // A surface of each kind, face, grid and triangle soup, must really be buffered. Otherwise the
  // second set of frames would just repeat the first.
  ASSERT_GT(Number(worldData.surfaces[room.farFloor]), 0);
  ASSERT_GT(Number(worldData.surfaces[room.patch]), 0);
  ASSERT_GT(Number(worldData.surfaces[room.pillar]), 0);
  // Same order as the first loop, since picture k belongs to view k.
  for (size_t k = 0; k < std::size(cases); k++) {
    SCOPED_TRACE(cases[k].label);
    int before = glspy::counts[glspy::k_glDrawElements];
    Render(cases[k].view);
    EXPECT_GT(glspy::counts[glspy::k_glDrawElements], before);
    EXPECT_TRUE(PicturesMatch(unbuffered[k], LastFrame(), cases[k].label, cases[k].tolerance, 0));
  }
}

// The vertex programs bound, and the array locks, through replaced entry
// points that reach the driver's.
std::vector<GLuint> boundVertexPrograms;
int locks, unlocks;

void APIENTRY RecordBindProgram(GLenum target, GLuint program) {
  // Fragment programs are bound through the same entry point and are left out here, as their names
  // could be equal to those of vertex programs.
  if (target == GL_VERTEX_PROGRAM_ARB) boundVertexPrograms.push_back(program);
  ((PFNGLBINDPROGRAMARBPROC)glspy::RealEntryPoint("glBindProgramARB"))(target, program);
}
void APIENTRY CountLock(GLint first, GLsizei count) {
  locks++;
  ((PFNGLLOCKARRAYSEXTPROC)glspy::RealEntryPoint("glLockArraysEXT"))(first, count);
}
void APIENTRY CountUnlock() {
  unlocks++;
  ((PFNGLUNLOCKARRAYSEXTPROC)glspy::RealEntryPoint("glUnlockArraysEXT"))();
}

// Adds counting to the fixture. The replacements forward to the driver, so frames are still drawn
// while the bound vertex programs and the lock calls are recorded.
class CountedWorldBuffers : public WorldBuffers {
 protected:
  void SetUp() override {
    WorldBuffers::SetUp();
    boundVertexPrograms.clear();
    locks = unlocks = 0;
    // Set before a test calls Load, so the replacements are in place when the renderer starts.
    glspy::overrides.replaced["glBindProgramARB"] = (void *)RecordBindProgram;
    glspy::overrides.replaced["glLockArraysEXT"] = (void *)CountLock;
    glspy::overrides.replaced["glUnlockArraysEXT"] = (void *)CountUnlock;
  }
  // The draw calls of one frame of the view with these surfaces.
  int Draws(const sceneView_t &view, const std::vector<int> &surfaces) {
    // Cleared for each frame, so that Bound speaks only of the latest call to Draws.
    boundVertexPrograms.clear();
    int before = glspy::counts[glspy::k_glDrawElements];
    Render(view, surfaces);
    return glspy::counts[glspy::k_glDrawElements] - before;
  }
  static bool Bound(GLuint program) {
    // Name 0 means the fixed pipeline or a slot that was never built, so it never counts as bound
    // even though it may be in the list.
    return program && std::find(boundVertexPrograms.begin(), boundVertexPrograms.end(), program) !=
                          boundVertexPrograms.end();
  }
};

TEST_F(CountedWorldBuffers, FogJoinsOnePassShadersAndIsAPassOfItsOwnAfterTwo) {
  RoomSurfaces room;
  Load(FoggedRoom(&room));
  const worldSurface_t &floor = worldData.surfaces[room.farFloor];
  const worldSurface_t &wall = worldData.surfaces[room.westEndWall + 1];
  ASSERT_EQ(floor.fogIndex, 1);
  ASSERT_EQ(wall.shader->numUnfoggedPasses, 2);
  // Below the fog's visible side: the viewer counts as inside the fog.
  const sceneView_t below = View(400, 0, -50, 0, -60);
  // One draw call although the floor is fogged: the fog is worked into the floor's only pass, so
  // no second pass is needed.
  EXPECT_EQ(Draws(below, {room.farFloor}), 1);
  const shaderStage_t *stage = floor.shader->stages[0];
  const GLuint *vp = worldBuffer.vertexPrograms;
  EXPECT_TRUE(Bound(vp[stage->vboVertexProgram[VBO_VP_FOG_INSIDE]]));
  EXPECT_FALSE(Bound(vp[worldBuffer.fogVertexProgramInside]));
  // Above it, the viewer-outside program.
  EXPECT_EQ(Draws(View(400, -200, 200, 90, 60), {room.farFloor}), 1);
  EXPECT_TRUE(Bound(vp[stage->vboVertexProgram[VBO_VP_FOG_OUTSIDE]]));
  // The wall: its two stages, then the fog pass with the fog-only programs.
  const sceneView_t east = View(400, 0, 64, 0, 0);
  // Two stages and one fog pass make three. With more than one pass the fog cannot be merged into
  // a stage, so the stages' own fog programs must stay unbound.
  EXPECT_EQ(Draws(east, {room.westEndWall + 1}), 3);
  EXPECT_TRUE(Bound(vp[worldBuffer.fogVertexProgramInside]));
  EXPECT_FALSE(Bound(vp[wall.shader->stages[0]->vboVertexProgram[VBO_VP_FOG_INSIDE]]));
  // Unfogged, the same wall draws its two stages alone.
  EXPECT_EQ(Draws(east, {room.westEndWall}), 2);
  EXPECT_EQ(locks, unlocks);
}

TEST_F(CountedWorldBuffers, LongRunsComeFromTheIndexBufferAndShortOnesAreMerged) {
  // Sixty squares of one shader, six indexes each: item numbers follow the
  // order of the map's surfaces.
  MapWriter map = ArenaMap(1, [](MapWriter &m) {
    int shader = m.AddShader("textures/room/floor", 0, 1);
    SurfaceLook look;
    look.shader = shader;
    for (int i = 0; i < 60; i++) {
      // Squares 12 wide at steps of 16 leave gaps of 4, so none overlap. The last one begins at
      // -480 + 16 * 59 = 464.
      std::vector<DrawVert> square(4);
      for (int k = 0; k < 4; k++)
        square[k].xyz = {-480 + 16.0f * i + (k & 1 ? 12 : 0), k & 2 ? 12.0f : 0.0f, 4};
      m.AddFace(square, {0, 1, 3, 0, 3, 2}, {0, 0, 1}, look);
    }
  });
  Load(map.Build());
  std::vector<int> surfaces;
  for (int i = 0; i < worldData.numSurfaces; i++)
    if (Number(worldData.surfaces[i]) > 0) surfaces.push_back(i);
  // Position p in this list has the p-th item number of the shader, so neighbouring positions are
  // also neighbours in the index buffer.
  ASSERT_EQ(surfaces.size(), 60u);
  const sceneView_t view = View(-256, 0, 200, 0, 89);
  struct Case {
    const char *label;
    std::vector<int> picked;  // positions in surfaces
    // A run is drawn straight from the index buffer with a call of its own. Shorter pieces are
    // copied together and share one call, so 54 in a row plus two single squares need two calls.
    int draws, runs, merged;
  } cases[] = {
      {"all sixty: one run of 360", {}, 1, 1, 0},
      {"every other one: 180 merged", {}, 1, 0, 180},
      {"54 in a row and two apart", {}, 2, 1, 12},
      {"53 in a row (318) and one apart", {}, 1, 0, 324},
  };
  for (int i = 0; i < 60; i++) cases[0].picked.push_back(i);
  for (int i = 0; i < 60; i += 2) cases[1].picked.push_back(i);
  for (int i = 0; i < 54; i++) cases[2].picked.push_back(i);
  // Positions 55 and 57 are left out, so neither square touches the run or the other: 2 * 6 = 12
  // merged indexes.
  cases[2].picked.insert(cases[2].picked.end(), {56, 58});
  // 53 squares give 318 indexes, and the single one brings the total to 324, as many as 54 in a
  // row. That is still no run, so it is the length of an unbroken stretch that counts and not the
  // total.
  for (int i = 0; i < 53; i++) cases[3].picked.push_back(i);
  cases[3].picked.push_back(55);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<int> list;
    for (int p : c.picked) list.push_back(surfaces[p]);
    EXPECT_EQ(Draws(view, list), c.draws);
    EXPECT_EQ(worldBuffer.numRuns, c.runs);
    EXPECT_EQ(worldBuffer.numMergedIndexes, c.merged);
  }
  EXPECT_EQ(locks, unlocks);
}

// Drives the back end directly, without a frame, so that a single batch can be counted: start, one
// surface, end. The lock and unlock counts must balance on every path through the overlay.
TEST_F(CountedWorldBuffers, TheTriangleOverlayAlwaysUnlocksTheArrays) {
  RoomSurfaces room;
  Load(FoggedRoom(&room));
  const worldSurface_t &floor = worldData.surfaces[room.westFloor];
  Cvar_SetString("r_speeds", "1");
  struct Case {
    const char *label, *showtris;
    // doneBloom tells that post-processing has already run. Mode 1 then skips the overlay and mode
    // 2 still draws it. The surface itself is drawn in every case.
    int doneBloom, extraDraws, surfacesCounted;
  } cases[] = {
      {"no overlay", "0", 0, 0, 1},
      {"overlay", "1", 0, 1, 1},
      {"overlay mode 1 after post-processing", "1", 1, 0, 0},
      {"overlay mode 2 after post-processing", "2", 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_showtris", c.showtris);
    backEnd.doneBloom = c.doneBloom;
    backEnd.currentEntity = &tr.worldEntity;
    // The counters add up over batches, so they start from zero for each case.
    backEnd.pc = {};
    locks = unlocks = 0;
    int before = glspy::counts[glspy::k_glDrawElements];
    RB_StartSurface(floor.shader, 0);
    rb_tessFuncs[SF_FACE](floor.surface);
    // A single world surface is only noted here. Nothing is copied into the batch or drawn until
    // RB_EndSurface.
    ASSERT_EQ(tess.pendingWorldItem, Number(floor));
    RB_EndSurface();
    EXPECT_EQ(glspy::counts[glspy::k_glDrawElements] - before, 1 + c.extraDraws);
    // One pair even when the overlay adds a second draw call, so both calls happen under the same
    // lock.
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(backEnd.pc.c_surfaces, c.surfacesCounted);
    // Both must be empty again, or the next batch would draw this surface once more.
    EXPECT_EQ(tess.pendingWorldItem, 0);
    EXPECT_EQ(worldBuffer.queueCount, 0);
  }
  backEnd.doneBloom = 0;
  // No frame ends here to tidy up, so the buffers are unbound by hand before later code uses
  // client arrays.
  R_UnbindWorldBuffers();
}

TEST_F(WorldBuffers, TheLightPassesFogValuesAreThoseOfTheBatchsFog) {
  RoomSurfaces room;
  Load(FoggedRoom(&room));
  backEnd.viewParms = {};
  AxisSetIdentity(backEnd.viewParms.orientation.axis);
  backEnd.orientation = {};
  AxisSetIdentity(backEnd.orientation.axis);
  const vec3_t eye = {400, 0, -50};
  Vector_Copy(eye, backEnd.orientation.viewerOrigin);
  Vector_Copy(eye, backEnd.viewParms.orientation.origin);
  // The third row of this matrix gives depth along the view, so this entry makes the fog distance
  // depend on z. All other entries are 0.
  backEnd.orientation.modelView[10] = 1;
  // The second argument is the batch's fog, number 1, the volume that the floor lies in.
  RB_StartSurface(worldData.surfaces[room.farFloor].shader, 1);
  const fogProgramParms_t *parms = RB_CalcFogProgramParms();
  RB_ComputeFogParams();
  // Compared for exact equality: the light passes must fade just as the fog pass does, and any
  // difference would show where the two overlap.
  EXPECT_EQ(parms->eyeT, rb_fogParams.eyeDepth);
  EXPECT_EQ(parms->eyeOutside, rb_fogParams.eyeOutside);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(parms->fogDistanceVector[k], rb_fogParams.distanceVector[k]) << k;
    EXPECT_EQ(parms->fogDepthVector[k], rb_fogParams.depthVector[k]) << k;
  }
  // Guards the comparison above, which would also hold if both sides were all zeros.
  EXPECT_NE(parms->fogDistanceVector[2], 0);
  // Without a fog: no fog at all.
  tess.fogNum = 0;
  parms = RB_CalcFogProgramParms();
  EXPECT_EQ(parms->eyeT, 0);
  EXPECT_EQ(parms->fogDistanceVector[2], 0);
  // The batch is dropped without being drawn, so that no later code finds it open and tries to
  // finish it.
  tess.numIndexes = tess.numVertexes = 0;
  tess.shader = nullptr;
}

}  // namespace
}  // namespace xorm_test
