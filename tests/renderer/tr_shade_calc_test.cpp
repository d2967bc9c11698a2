// The batch's arithmetic on the batch buffer itself: the tests fill
// positions, normals, coordinates and colours, set a shader, an entity and a
// time, run one routine and compare the arrays. GL calls go to stand-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "renderer/tr_image.h"
#include "renderer/tr_world.h"
#include "renderer_imports.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

// Calls the batch routines one at a time on the shared batch tess and compares the arrays they
// change with numbers worked out from the formulas. BatchCalc starts the renderer and opens a
// batch with a hand-made shader, and Vertex and Quad append to it. The remaining inputs are
// globals such as tess.shaderTime, backEnd.currentEntity and tr.identityLight, which keep their
// values between calls, so a test sets them before it runs a routine. FoggedBatch adds a world
// with a fog. Tests of whole batches go from RB_StartSurface to RB_EndSurface and read the
// counters in backEnd.pc and glspy.
void Set(float *v, float x, float y, float z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// Everything but the axes is zero, so the viewer is at the origin and the model-view matrix is
// empty until a test fills in what it needs.
void Identity(viewOrientation_t &o) {
  o = {};
  for (int k = 0; k < 3; k++) o.axis[k][k] = 1;
}

class BatchCalc : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
    shader_ = HandShader("calc", {});
    // Opens the batch: from here on tess has a shader and counts that start from nothing, which
    // Vertex relies on.
    RB_StartSurface(shader_, 0);
    Identity(backEnd.orientation);
    Identity(backEnd.viewParms.orientation);
    backEnd.viewParms.portalKind = PORTAL_NONE;
    // The world entity is the neutral choice; tests about entities point this at one of their own.
    backEnd.currentEntity = &tr.worldEntity;
  }
  void TearDown() override {
    // The batch is emptied and the pointers cleared before the base shuts down, because tests
    // leave them aimed at locals and fixture members that are about to vanish.
    tess.numVertexes = tess.numIndexes = 0;
    tess.shader = nullptr;
    tr.world = nullptr;
    backEnd.currentEntity = nullptr;
    RendererTest::TearDown();
  }

  // Appends a vertex at p with normal n and coordinates st.
  static int Vertex(vec3_t p, vec3_t n = nullptr, float s = 0, float t = 0) {
    int v = tess.numVertexes++;
    Vector_Copy(p, tess.xyz[v]);
    if (n) Vector_Copy(n, tess.normal[v]);
    tess.texCoords[v][0] = s;
    tess.texCoords[v][1] = t;
    return v;
  }
  // A quad of four corners with the quad routine's indexes.
  static void Quad(const float corners[4][3]) {
    int v = tess.numVertexes;
    // The cast is harmless because Vertex copies the position and does not write through the
    // pointer.
    for (int i = 0; i < 4; i++) Vertex(const_cast<float *>(corners[i]));
    // Two triangles that share the edge from corner 1 to corner 3. The sprite and text deforms
    // expect whole groups of four vertices and six indexes.
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (uint32_t o : order) tess.indexes[tess.numIndexes++] = v + o;
  }

  shaderRecord_t *shader_ = nullptr;
};

TEST_F(BatchCalc, WaveTablesHoldThePartsNumbers) {
  // The 1024 entries are spaced by 360 / 1023 degrees, so entry 256 is slightly past the peak.
  EXPECT_FLOAT_EQ(rendererSinTable[256], (float)sin(256 * 360.0 / 1023 * M_PI / 180));
  EXPECT_LT(rendererSinTable[256], 1.0f);  // 90.09 degrees, not 90
  // The triangle climbs to 1 at 256, falls through 0 at 512 and goes on to -1, so 128 and 384 are
  // both half and 640 is minus half.
  EXPECT_FLOAT_EQ(rendererTriangleTable[128], 0.5f);
  EXPECT_FLOAT_EQ(rendererTriangleTable[384], 0.5f);
  EXPECT_FLOAT_EQ(rendererTriangleTable[640], -0.5f);
  // The square wave changes sign exactly between these two neighbours.
  EXPECT_EQ(rendererSquareTable[511], 1.0f);
  EXPECT_EQ(rendererSquareTable[512], -1.0f);
  // The sawtooth is index / 1024, and the inverse is 1 minus that: 1 - 256 / 1024 = 0.75.
  EXPECT_FLOAT_EQ(rendererSawToothTable[512], 0.5f);
  EXPECT_FLOAT_EQ(rendererInverseSawToothTable[256], 0.75f);
}

TEST_F(BatchCalc, WavesReadTheirTableAtPhasePlusTimeTimesFrequency) {
  // The members are base, amplitude, phase and frequency. Entry 768 of the sawtooth is 0.75, so
  // the result is 0.75 x 2 + 1 = 2.5.
  waveform_t wave = {1, 2, 0.25f, 0.5f, WF_SAWTOOTH};  // base 1, amplitude 2
  tess.shaderTime = 1;                                 // index (0.25 + 0.5) * 1024 = 768
  EXPECT_FLOAT_EQ(RB_EvalWave(wave), rendererSawToothTable[768] * 2 + 1);
  // 0.25 + 3 x 0.5 = 1.75 cycles is 1792, and the low ten bits of that are 768.
  tess.shaderTime = 3;  // 1.75 cycles: the index wraps to 768 again
  EXPECT_FLOAT_EQ(RB_EvalWave(wave), rendererSawToothTable[768] * 2 + 1);
  // Values no integer holds index the table at 0 instead of overflowing.
  for (double t : {1e30, -1e300, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity()}) {
    tess.shaderTime = t;
    EXPECT_FLOAT_EQ(RB_EvalWave(wave), rendererSawToothTable[0] * 2 + 1) << t;
  }
}

TEST_F(BatchCalc, FunctionsWithoutATableAreDropErrorsNamingTheShader) {
  waveform_t noise = {0, 1, 0, 1, WF_NOISE};
  RendererRaised raised = RaisedBy([&] { RB_EvalWave(noise); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  // The number in the text is the value of the wave function, and the name is that of the batch's
  // shader.
  EXPECT_EQ(raised.text, "TableForFunc called with invalid function '6' in shader 'calc'");
  vec3_t p = {0, 0, 0}, n = {0, 0, 1};
  Vertex(p, n);
  vertexDeform_t move{};
  move.kind = DEFORM_MOVE;
  move.wave = noise;
  EXPECT_EQ(RaisedBy([&] { RB_ApplyDeformMove(move); }).code, ERROR_DROP);
  tcMod_t bad{};
  // A value outside the known kinds, to reach the branch for unknown modifiers.
  bad.kind = (tcModKind_t)9;
  texBundle_t bundle{};
  // Coordinates are generated before the modifiers run, so the generator has to be valid for the
  // error to come from the modifier.
  bundle.tcGen = TCGEN_TEXTURE;
  bundle.numTexMods = 1;
  bundle.texMods = &bad;
  EXPECT_EQ(RaisedBy([&] { RB_ComputeStageTexCoords(0, &bundle); }).text,
            "ERROR: unknown texmod '9' in shader 'calc'");
}

// The noise tables come from rand as the renderer start drew them; a
// lattice point reads one value and a point between two averages them.
TEST_F(BatchCalc, NoiseIsBuiltFromRandAndInterpolatedOnItsLattice) {
  srand(12345);
  R_BuildNoiseTables();
  // The same seed again lets the test draw the numbers the tables were built from. Each round has
  // to draw the value first and the permutation second, or both go out of step.
  srand(12345);
  float values[256];
  int perm[256];
  for (int i = 0; i < 256; i++) {
    float unit = (float)rand() * (1.0f / 2147483648.0f);
    // Moves the random number from 0 to 1 into the range -1 to 1.
    values[i] = (float)(2.0 * unit - 1.0);
    perm[i] = (int)((float)rand() * (1.0f / 2147483648.0f) * 255) & 255;
  }
  auto P = [&](int n) { return perm[n & 255]; };
  // The permutation is applied from the last coordinate outwards, each result being added to the
  // next coordinate, so changing any coordinate picks another value.
  auto at = [&](int a, int b, int c, int d) { return values[P(a + P(b + P(c + P(d))))]; };
  EXPECT_FLOAT_EQ(R_Noise4D(0, 0, 0, 0), at(0, 0, 0, 0));
  EXPECT_FLOAT_EQ(R_Noise4D(3, 7, 2, 5), at(3, 7, 2, 5));
  // Coordinates wrap at 256, so -1 is lattice cell 255.
  EXPECT_FLOAT_EQ(R_Noise4D(-1, 0, 0, 0), at(255, 0, 0, 0));
  EXPECT_NEAR(R_Noise4D(3.5f, 7, 2, 5), (at(3, 7, 2, 5) + at(4, 7, 2, 5)) / 2, 1e-6);
  // A quarter of the way from cell 5 to cell 6 weighs the two values 3 to 1.
  EXPECT_NEAR(R_Noise4D(3, 7, 2, 5.25), at(3, 7, 2, 5) * 0.75f + at(3, 7, 2, 6) * 0.25f, 1e-6);
  // Coordinates past any integer land on lattice cell 0.
  EXPECT_FLOAT_EQ(R_Noise4D(1e30f, 0, 0, 0), at(0, 0, 0, 0));
}

TEST_F(BatchCalc, CoordinateModifiersFollowTheirFormulas) {
  vec3_t p = {0, 0, 0};
  // The cases below all start from s = 1, t = 0.5, as the routines write to out and leave the
  // batch's coordinates alone.
  Vertex(p, nullptr, 1, 0.5f);
  float out[SHADER_MAX_VERTEXES][2];
  struct Case {
    const char *label;
    double time;
    std::function<void()> apply;
    float s, t;
  };
  // A scroll keeps only the fraction of its distance: 0.5 x 3 = 1.5 moves by 0.5, 0.5 x 4 = 2 does
  // not move at all, and -0.25 counts as +0.75 because the fraction is taken from the next lower
  // integer.
  const float half[2] = {0.5f, 0.5f}, backwards[2] = {-0.25f, 0};
  const Case cases[] = {
      {"scroll 0.5/s at 3", 3, [&] { RB_ApplyTcScroll(half, tess.texCoords, out); }, 1.5f, 1},
      {"scroll 0.5/s at 4", 4, [&] { RB_ApplyTcScroll(half, tess.texCoords, out); }, 1, 0.5f},
      {"scroll -0.25/s at 1", 1, [&] { RB_ApplyTcScroll(backwards, tess.texCoords, out); }, 1.75f,
       0.5f},
      {"rotate 90/s at 1", 1, [&] { RB_ApplyTcRotate(90, tess.texCoords, out); }, 0.5f, 0},
      {"scale", 0, [&] { RB_ApplyTcScale(backwards, tess.texCoords, out); }, -0.25f, 0},
      {"transform", 0,
       [&] {
         tcMod_t m{};
         // s becomes 2 x 1 + 1 x 0.5 + 0.1 = 2.6 and t becomes 0 x 1 + 3 x 0.5 + 0.2 = 1.7; the
         // first matrix index is the input, the second the output.
         m.matrix[0][0] = 2, m.matrix[1][0] = 1, m.matrix[0][1] = 0, m.matrix[1][1] = 3;
         m.translate[0] = 0.1f, m.translate[1] = 0.2f;
         RB_ApplyTcTransform(m, tess.texCoords, out);
       },
       2.6f, 1.7f},
      {"stretch by a square wave of 2", 0,
       [&] {
         // With amplitude 0 the wave is its base, 2. The coordinates are divided by it around the
         // centre: 0.5 + (1 - 0.5) / 2 = 0.75, while t is on the centre and stays.
         RB_ApplyTcStretch({2, 0, 0, 0, WF_SQUARE}, tess.texCoords, out);
       },
       0.75f, 0.5f},
  };
  for (const Case &c : cases) {
    tess.shaderTime = c.time;
    c.apply();
    EXPECT_NEAR(out[0][0], c.s, 2e-3) << c.label;
    EXPECT_NEAR(out[0][1], c.t, 2e-3) << c.label;
  }
}

TEST_F(BatchCalc, RotationIndexesTheSineTableFromATruncatedAngle) {
  // 90 degrees a second at time 1 is i = -256: sine[768] and sine[0].
  vec3_t p = {0, 0, 0};
  Vertex(p, nullptr, 1, 0.5f);
  float out[SHADER_MAX_VERTEXES][2];
  tess.shaderTime = 1;
  RB_ApplyTcRotate(90, tess.texCoords, out);
  float sn = rendererSinTable[768], cs = rendererSinTable[0];
  // The part in brackets is the shift that keeps the turn centred on 0.5, 0.5; without it the
  // texture would turn around its corner.
  EXPECT_FLOAT_EQ(out[0][0], 1 * cs - 0.5f * sn + (0.5f - 0.5f * cs + 0.5f * sn));
  EXPECT_FLOAT_EQ(out[0][1], 1 * sn + 0.5f * cs + (0.5f - 0.5f * sn - 0.5f * cs));
  // A run time too long for any integer turns by index 0.
  tess.shaderTime = 1e300;
  RB_ApplyTcRotate(90, tess.texCoords, out);
  // At index 0 the sine is 0 and the cosine is entry 256, just under 1, so the coordinates stay
  // almost where they were.
  EXPECT_FLOAT_EQ(out[0][0],
                  1 * rendererSinTable[256] - 0.5f * 0 + 0.5f - 0.5f * rendererSinTable[256]);
}

TEST_F(BatchCalc, TurbulenceAndEntityShiftsMoveEachVertex) {
  // Positions chosen as simple fractions of 1024, the distance over which the turbulence repeats.
  vec3_t p = {256, 512, 0};
  Vertex(p, nullptr, 0, 0);
  float out[SHADER_MAX_VERTEXES][2];
  tess.shaderTime = 0;
  RB_ApplyTcTurbulent({0, 0.5f, 0.25f, 1, WF_SIN}, tess.texCoords, out);
  // s reads (256 / 1024 + 0.25) x 1024 = 512, t (512 / 1024 + 0.25) x 1024 = 768.
  EXPECT_FLOAT_EQ(out[0][0], rendererSinTable[512] * 0.5f);
  // The two coordinates read different entries because s follows x and t follows y. The amplitude
  // of 0.5 scales both.
  EXPECT_FLOAT_EQ(out[0][1], rendererSinTable[768] * 0.5f);
  sceneEntity_t ent{};
  ent.e.shaderTexCoord[0] = 0.25f;
  ent.e.shaderTexCoord[1] = -0.5f;
  backEnd.currentEntity = &ent;
  tess.shaderTime = 1;
  RB_ApplyTcEntityTranslate(tess.texCoords, out);
  EXPECT_FLOAT_EQ(out[0][0], 0.25f);
  // After one second the shift is -0.5, and its fraction counted upwards is +0.5.
  EXPECT_FLOAT_EQ(out[0][1], 0.5f);
}

TEST_F(BatchCalc, StageCoordinatesChainModifiersAndScaleMergedLightmaps) {
  vec3_t p = {1, 2, 3};
  Vertex(p, nullptr, 0.5f, 0.5f);
  // The second set of coordinates, which the lightmap generator uses; its values differ from the
  // first set so that a mix-up would show.
  tess.texCoords2[0][0] = 0.25f;
  tess.texCoords2[0][1] = 0.75f;
  tcMod_t mods[3] = {};
  // The order matters: 0.5 x 2 + 0.25 = 1.25. Scrolling first and scaling second would give 1.5.
  mods[0].kind = TCMOD_SCALE;
  mods[0].scale[0] = mods[0].scale[1] = 2;
  mods[1].kind = TCMOD_SCROLL;
  mods[1].scroll[0] = 0.25f;
  mods[2].kind = TCMOD_NONE;  // ends the list
  texBundle_t bundle{};
  bundle.tcGen = TCGEN_TEXTURE;
  bundle.texMods = mods;
  bundle.numTexMods = 3;
  tess.shaderTime = 1;
  RB_ComputeStageTexCoords(0, &bundle);
  // Modified coordinates go to the stage's own array, and the pointer says where the draw has to
  // read them.
  EXPECT_EQ(tess.texCoordPointers[0], tess.stageTexCoords[0]);
  EXPECT_FLOAT_EQ(tess.stageTexCoords[0][0][0], 1.25f);
  EXPECT_FLOAT_EQ(tess.stageTexCoords[0][0][1], 1);
  // Without modifiers the generator's own array is handed on.
  bundle.numTexMods = 0;
  bundle.tcGen = TCGEN_LIGHTMAP;
  bundle.isLightmap = 1;
  RB_ComputeStageTexCoords(1, &bundle);
  // The pointers are equal, so the array was passed on without a copy.
  EXPECT_EQ(tess.texCoordPointers[1], tess.texCoords2);
  // A lightmap bundle of another generator goes into the atlas cell.
  r_mergeLightmaps->integer = 1;  // latched: as a restart would set it
  tr.lightmapScale[0] = tr.lightmapScale[1] = 0.5f;
  shader_->lightmapOffset[0] = 0.5f;
  bundle.tcGen = TCGEN_VECTOR;
  // With the position 1, 2, 3 these vectors give s = 1 and t = 0.1 x 3 = 0.3. The cell is half the
  // atlas wide and starts at 0.5 in s, so the results are 1 and 0.15.
  Set(bundle.tcGenVectors[0], 1, 0, 0);
  Set(bundle.tcGenVectors[1], 0, 0, 0.1f);
  RB_ComputeStageTexCoords(1, &bundle);
  EXPECT_FLOAT_EQ(tess.stageTexCoords[1][0][0], 1 * 0.5f + 0.5f);
  EXPECT_FLOAT_EQ(tess.stageTexCoords[1][0][1], 0.3f * 0.5f);
}

TEST_F(BatchCalc, WaveDeformsPushAlongTheNormal) {
  vec3_t a = {10, 20, 30}, b = {0, 0, 100}, up = {0, 0, 1};
  Vertex(a, up);
  Vertex(b, up);
  vertexDeform_t wave{};
  wave.kind = DEFORM_WAVE;
  wave.wave = {0, 4, 0.25f, 0, WF_SIN};  // frequency 0: sine[256] everywhere, every frame
  // Has no effect while the frequency is 0: both vertices must move by the same amount at both
  // times.
  wave.spread = 0.01f;
  for (double t : {0.0, 7.3}) {
    tess.shaderTime = t;
    // The deform changes positions in place, so the heights are restored before each run.
    tess.xyz[0][2] = 30, tess.xyz[1][2] = 100;
    RB_ApplyDeformWave(wave);
    EXPECT_FLOAT_EQ(tess.xyz[0][2], 30 + 4 * rendererSinTable[256]);
    EXPECT_FLOAT_EQ(tess.xyz[1][2], 100 + 4 * rendererSinTable[256]);
  }
  // With a frequency each vertex reads its own phase: (x + y + z) x spread.
  tess.xyz[0][2] = 30, tess.xyz[1][2] = 100;
  // The phases are 0.6 for the first vertex and 1.0 for the second. At time 0.5 the second reads
  // 1.5 x 1024 = 1536, which wraps to 512, and moves up by 2 x 0.5 + 1 = 2.
  wave.wave = {1, 2, 0, 1, WF_SAWTOOTH};
  tess.shaderTime = 0.5;
  RB_ApplyDeformWave(wave);
  EXPECT_FLOAT_EQ(tess.xyz[0][2],
                  30 + 2 * rendererSawToothTable[(int)((0.6 + 0.5) * 1024) & 1023] + 1);
  EXPECT_FLOAT_EQ(tess.xyz[1][2],
                  100 + 2 * rendererSawToothTable[(int)((1.0 + 0.5) * 1024) & 1023] + 1);
}

TEST_F(BatchCalc, MoveBulgeAndNormalDeforms) {
  vec3_t p = {0, 0, 0}, up = {0, 0, 1};
  Vertex(p, up, 0.25f, 0);
  vertexDeform_t move{};
  move.kind = DEFORM_MOVE;
  // The vector times the wave's value is the displacement: 2 x 0.5 = 1 along x.
  Set(move.moveVector, 2, 0, 0);
  move.wave = {0.5f, 0, 0, 0, WF_SIN};  // the value is its base
  RB_ApplyDeformMove(move);
  EXPECT_FLOAT_EQ(tess.xyz[0][0], 1);
  vertexDeform_t bulge{};
  bulge.kind = DEFORM_BULGE;
  bulge.bulgeWidth = 2 * (float)M_PI;  // s 0.25 gives a quarter turn
  bulge.bulgeHeight = 3;
  bulge.bulgeSpeed = 0;
  RB_ApplyDeformBulge(bulge);
  // The long factor is 1024 / (2 x pi) and turns radians into a table index, so a quarter turn
  // lands near 256. The height of 3 scales the entry, and z was still 0 before.
  EXPECT_FLOAT_EQ(tess.xyz[0][2], 3 * rendererSinTable[(int)(0.25 * 2 * M_PI * 162.9746551513672)]);
  vertexDeform_t normals{};
  normals.kind = DEFORM_NORMAL;
  normals.wave = {0, 0.5f, 0, 1, WF_SIN};
  tess.shaderTime = 2.5;
  RB_ApplyDeformNormals(normals);
  const float *n = tess.normal[0];
  // The tilt comes from noise, so no exact direction is expected: the normal must keep about unit
  // length and lean away from straight up.
  EXPECT_NEAR(sqrtf(Vector_Dot(n, n)), 1, 0.01);
  EXPECT_NE(n[0], 0);
}

TEST_F(BatchCalc, TextDeformBuildsOneQuadPerCharacterFromTheSheet) {
  const float corners[4][3] = {{0, 0, 8}, {0, 0, 0}, {0, 4, 0}, {0, 4, 8}};
  Quad(corners);
  // The text is laid out across the quad's normal, here along y for a surface that faces +x.
  for (int i = 0; i < 4; i++) Set(tess.normal[i], 1, 0, 0);
  RB_ApplyDeformText("A B");
  ASSERT_EQ(tess.numVertexes, 8);  // the space takes a place but no quad
  ASSERT_EQ(tess.numIndexes, 12);
  // 'A' (65) is column 1, row 4 of the 16 x 16 sheet.
  EXPECT_FLOAT_EQ(tess.texCoords[0][0], 0.0625f);
  // A cell is 1/16 = 0.0625 wide and high, so row 4 begins at 0.25 and ends at 0.3125, the value
  // checked on the opposite corner below.
  EXPECT_FLOAT_EQ(tess.texCoords[0][1], 0.25f);
  EXPECT_FLOAT_EQ(tess.texCoords[2][0], 0.125f);
  EXPECT_FLOAT_EQ(tess.texCoords[2][1], 0.3125f);
  EXPECT_FLOAT_EQ(tess.texCoords[4][0], 2 * 0.0625f);  // 'B'
  // Half height 4; width (0, 1, 0) x -3; the first character sits two widths
  // from the middle, the third (B) two widths the other way.
  EXPECT_NEAR(tess.xyz[0][1], 2 - 2 * 3 - 3, 1e-5);
  EXPECT_NEAR(tess.xyz[0][2], 4 + 4, 1e-5);
  EXPECT_NEAR(tess.xyz[4][1], 2 + 2 * 3 - 3, 1e-5);
  EXPECT_EQ(tess.vertexColors[5][3], 255);
}

TEST_F(BatchCalc, AutospriteFacesTheViewerAndDropsAnIncompleteGroup) {
  const float corners[4][3] = {{0, 1, 1}, {0, -1, 1}, {0, -1, -1}, {0, 1, -1}};
  Quad(corners);
  // Only the first corner gets a mark, since the rebuilt sprite takes its colour from there.
  tess.vertexColors[0][0] = 77;
  vec3_t extra = {5, 5, 5};
  // Three more of each make 7 vertices and 9 indexes, neither a whole number of sprites. The
  // remainder keeps the stray indexes inside the vertices present.
  for (int i = 0; i < 3; i++) tess.indexes[tess.numIndexes++] = Vertex(extra) % 5;
  // The view looks along y: left is -x, up is z.
  Set(backEnd.viewParms.orientation.axis[0], 0, 1, 0);
  Set(backEnd.viewParms.orientation.axis[1], -1, 0, 0);
  Set(backEnd.viewParms.orientation.axis[2], 0, 0, 1);
  RB_ApplyAutosprite();
  std::string printed = log->Take();
  EXPECT_NE(printed.find("Autosprite shader calc had odd vertex count\n"), std::string::npos);
  EXPECT_NE(printed.find("Autosprite shader calc had odd index count\n"), std::string::npos);
  // The complete quad survives, and the leftovers are gone from both counts.
  ASSERT_EQ(tess.numVertexes, 4);
  ASSERT_EQ(tess.numIndexes, 6);
  // The corners are the square root of 2 from the middle, so r is just under 1 and the new square
  // has nearly the old size.
  float r = sqrtf(2) * 0.707f;  // |corner - middle| x 0.707
  // The first corner is the middle plus left plus up: with left along -x that is -r, 0, r.
  EXPECT_NEAR(tess.xyz[0][0], -r, 1e-5);
  EXPECT_NEAR(tess.xyz[0][1], 0, 1e-5);
  EXPECT_NEAR(tess.xyz[0][2], r, 1e-5);
  // The last corner has the mark of the first one.
  EXPECT_EQ(tess.vertexColors[3][0], 77);
  EXPECT_FLOAT_EQ(tess.texCoords[2][0], 1);
  // In a mirror the left axis turns round.
  tess.numVertexes = tess.numIndexes = 0;
  Quad(corners);
  backEnd.viewParms.portalKind = PORTAL_MIRROR;
  RB_ApplyAutosprite();
  // The same corner now lies on the +x side.
  EXPECT_NEAR(tess.xyz[0][0], r, 1e-5);
}

// A 2 by 10 quad seen from above: its two short edges are equally long, so
// the first in the edge order is the shortest and the corners stay put;
// taking the other first would swap each short edge's ends.
TEST_F(BatchCalc, Autosprite2KeepsTheEarlierOfTwoEqualEdges) {
  // Corners 0 and 1 form one short edge and corners 2 and 3 the other, both 2 long; the long sides
  // run along x.
  const float corners[4][3] = {{0, 0, 0}, {0, 2, 0}, {10, 2, 0}, {10, 0, 0}};
  Quad(corners);
  Set(backEnd.viewParms.orientation.axis[0], 0, 0, -1);
  RB_ApplyAutosprite2();
  // A whole number of quads gives no warning.
  EXPECT_EQ(log->Take(), "");
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++) EXPECT_NEAR(tess.xyz[i][k], corners[i][k], 1e-5) << i << k;
  // Seen from below the long axis turns and each short edge flips.
  Set(backEnd.viewParms.orientation.axis[0], 0, 0, 1);
  // Works on the result of the first call, which left the corners in place, so the input is the
  // same and only the view differs.
  RB_ApplyAutosprite2();
  // Corners 0 and 1 have traded their y values of 0 and 2.
  EXPECT_NEAR(tess.xyz[0][1], 2, 1e-5);
  EXPECT_NEAR(tess.xyz[1][1], 0, 1e-5);
}

TEST_F(BatchCalc, DynamicLightModulationClipBitsAndBackFaces) {
  dlight_t light{};
  light.radius = 100;
  Set(light.color, 1, 0.5f, 0);
  // The light is at the origin of the entity's space, so a vertex's z alone gives its distance in
  // depth.
  Set(light.transformed, 0, 0, 0);
  vec3_t up = {0, 0, 1}, down = {0, 0, -1};
  struct Case {
    float z;
    float *normal;
    int clip;
    // Full strength within half the radius, then falling to 0 at the radius: at 75 of 100 it is 2
    // x (100 - 75) / 100 = 0.5. At 50 it is still 1, and at 101 on either side the vertex is
    // clipped by its own bit and stays dark.
    float modulation;
  };
  // Vertex below the light at depth d.z = -z.
  const Case cases[] = {{-75, up, 0, 0.5f}, {-25, up, 0, 1}, {-101, up, 16, 0},
                        {101, up, 32, 0},   {-50, up, 0, 1}, {-75, down, 0, 0.5f}};
  for (const Case &c : cases) {
    vec3_t p = {0, 0, c.z};
    Vertex(p, c.normal);
  }
  // Back faces are lit here, so the last vertex, whose normal points away from the light, gets the
  // same 0.5 as the first.
  RB_ProjectDynamicLight(light);
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(rb_lightArrays.clipBits[i], cases[i].clip) << i;
    EXPECT_FLOAT_EQ(rb_lightArrays.colors[i][0], cases[i].modulation) << i;
    EXPECT_FLOAT_EQ(rb_lightArrays.colors[i][1], cases[i].modulation * 0.5f) << i;
    EXPECT_EQ(rb_lightArrays.colors[i][3], 1);
    // The vertices are straight above or below the light, which is the middle of its texture.
    EXPECT_FLOAT_EQ(rb_lightArrays.texCoords[i][0], 0.5f);
  }
  // Without back faces the vertex whose normal turns from the light is out.
  Cvar_SetString("r_dlightBacks", "0");
  RB_ProjectDynamicLight(light);
  // All six clip bits are set, so the vertex counts as outside on each side and adds no light.
  EXPECT_EQ(rb_lightArrays.clipBits[5], 63);
  EXPECT_EQ(rb_lightArrays.colors[5][0], 0);
  EXPECT_EQ(rb_lightArrays.clipBits[0], 0);
}

TEST_F(BatchCalc, EntityWaveAndVertexColors) {
  vec3_t p = {0, 0, 0};
  Vertex(p);
  sceneEntity_t ent{};
  const byte color[4] = {255, 128, 0, 64};
  memcpy(ent.e.shaderColor, color, 4);
  backEnd.currentEntity = &ent;
  // Returns the first vertex's colour as integers, so a failure prints numbers rather than
  // characters.
  auto stageColor = [](const shaderStage_t &stage) {
    RB_ComputeStageColors(&stage);
    const byte *c = tess.stageColors[0];
    return std::vector<int>{c[0], c[1], c[2], c[3]};
  };
  shaderStage_t stage{};
  stage.rgbGen = RGBGEN_ONE_MINUS_ENTITY;
  // Alpha has no generator of its own here, so it comes along with the colour: 255 - 64 = 191.
  stage.alphaGen = ALPHAGEN_SKIP;
  EXPECT_EQ(stageColor(stage), (std::vector<int>{0, 127, 255, 191}));
  stage.rgbGen = RGBGEN_ENTITY;
  stage.alphaGen = ALPHAGEN_ONE_MINUS_ENTITY;
  EXPECT_EQ(stageColor(stage), (std::vector<int>{255, 128, 0, 191}));
  tr.identityLight = 1;
  stage.rgbGen = RGBGEN_WAVE;
  stage.alphaGen = ALPHAGEN_WAVE;
  // The waves have no amplitude, so the base is the value. 1.2 is held at 255, and 0.5 x 255 =
  // 127.5 is cut to 127.
  stage.rgbWave = {1.2f, 0, 0, 0, WF_SIN};
  stage.alphaWave = {0.5f, 0, 0, 0, WF_SIN};
  EXPECT_EQ(stageColor(stage), (std::vector<int>{255, 255, 255, 127}));
  stage.rgbWave.base = -0.1f;
  // Negative values end at 0, and one too large for an integer ends at 255, so the limit must
  // apply before the conversion.
  stage.alphaWave.base = 1e30f;
  EXPECT_EQ(stageColor(stage), (std::vector<int>{0, 0, 0, 255}));
  // Vertex colours at half the identity light: the channels truncated,
  // the alpha copied and then left by the vertex alpha.
  const byte vertex[4] = {255, 100, 3, 40};
  memcpy(tess.vertexColors[0], vertex, 4);
  tr.identityLight = 0.5f;
  stage.rgbGen = RGBGEN_VERTEX;
  stage.alphaGen = ALPHAGEN_VERTEX;
  EXPECT_EQ(stageColor(stage), (std::vector<int>{127, 50, 1, 40}));
  stage.rgbGen = RGBGEN_ONE_MINUS_VERTEX;
  stage.alphaGen = ALPHAGEN_ONE_MINUS_VERTEX;
  // The complement is taken first and scaled second: (255 - 100) x 0.5 = 77.5 gives 77. Alpha is
  // not scaled: 255 - 40 = 215.
  EXPECT_EQ(stageColor(stage), (std::vector<int>{0, 77, 126, 215}));
  // At identity light 1 an identity alpha leaves the vertex alpha alone.
  tr.identityLight = 1;
  stage.rgbGen = RGBGEN_VERTEX;
  stage.alphaGen = ALPHAGEN_IDENTITY;
  EXPECT_EQ(stageColor(stage), (std::vector<int>{255, 100, 3, 40}));
  stage.rgbGen = RGBGEN_EXACT_VERTEX;
  // The exact colours do not keep the vertex alpha under an identity alpha: it becomes 255.
  EXPECT_EQ(stageColor(stage), (std::vector<int>{255, 100, 3, 255}));
}

TEST_F(BatchCalc, WaveColorOfNoiseAndPortalAlpha) {
  vec3_t p = {30, 40, 0};
  Vertex(p);
  shaderStage_t stage{};
  stage.rgbGen = RGBGEN_WAVE;
  // Noise is allowed here although it has no wave table: the colour code reads the noise function
  // itself, where RB_EvalWave would raise an error.
  stage.rgbWave = {0.5f, 0.25f, 0, 1, WF_NOISE};
  stage.alphaGen = ALPHAGEN_PORTAL;
  shader_->portalRange = 100;  // the vertex is 50 from the viewer
  tess.shaderTime = 3;
  RB_ComputeStageColors(&stage);
  int expected = (int)((0.5f + 0.25f * R_Noise4D(0, 0, 0, 3)) * 255);
  EXPECT_EQ(tess.stageColors[0][0], expected);
  // 50 of a range of 100 is half of 255, cut to 127.
  EXPECT_EQ(tess.stageColors[0][3], 127);
  shader_->portalRange = 0;  // a distance over no range is the full byte
  RB_ComputeStageColors(&stage);
  EXPECT_EQ(tess.stageColors[0][3], 255);
}

TEST_F(BatchCalc, DiffuseAndSpecularLighting) {
  vec3_t p = {0, 0, 0}, away = {0, 0, -1}, toward = {0, 0, 1};
  Vertex(p, away);
  Vertex(p, toward);
  sceneEntity_t ent{};
  Set(ent.lightDir, 0, 0, 1);
  Set(ent.ambientLight, 10, 20, 30);
  Set(ent.directedLight, 100, 300, 0);
  // Differs slightly from the ambient floats above, so the check can tell which of the two was
  // written.
  const byte packed[4] = {11, 22, 33, 44};
  memcpy(ent.ambientLightInt, packed, 4);
  backEnd.currentEntity = &ent;
  colorArray_t out = tess.stageColors;
  RB_ComputeDiffuseLighting(out);
  EXPECT_EQ(memcmp(out[0], packed, 4), 0);  // facing away: the packed ambient, alpha too
  // 10 + 100 for a normal straight at the light. Green would be 20 + 300 = 320 and stops at 255;
  // blue has no directed light and keeps its 30.
  EXPECT_EQ(out[1][0], 110);
  EXPECT_EQ(out[1][1], 255);
  EXPECT_EQ(out[1][2], 30);
  EXPECT_EQ(out[1][3], 255);
  // Specular: the viewer at the fixed light, the normal toward it.
  vec3_t toLight;
  Vector_Copy(SPECULAR_LIGHT_ORIGIN, toLight);
  Vector_Normalize(toLight);
  Vector_Copy(toLight, tess.normal[1]);
  // The vertex is at the origin, so viewer and light lie in the same direction and the reflection
  // goes straight back to the viewer, the brightest case.
  Vector_Copy(SPECULAR_LIGHT_ORIGIN, backEnd.orientation.viewerOrigin);
  // This normal is at right angles to the light, since y x x - x x y = 0. The reflection then
  // points directly away from the viewer and gives no highlight.
  Set(tess.normal[0], toLight[1], -toLight[0], 0);  // across the light: reflected away
  RB_ComputeSpecularAlpha(out);
  EXPECT_GE(out[1][3], 248);
  EXPECT_EQ(out[0][3], 0);
}

class FoggedBatch : public BatchCalc {
 protected:
  void SetUp() override {
    BatchCalc::SetUp();
    // Entry 1 is the fog under test and tess.fogNum selects it; entry 0 stays zeroed.
    fogs_[1].depthScale = 0.01f;
    fogs_[1].hasSidePlane = 1;
    fogs_[1].sidePlane[2] = 1;  // the plane z = 0, depth growing upwards
    const byte colour[4] = {10, 20, 30, 255};
    memcpy(fogs_[1].colour, colour, 4);
    world_.numFogs = 2;
    world_.fogs = fogs_;
    // The world and its fogs are members of the fixture; the base's TearDown removes this pointer
    // before they are destroyed.
    tr.world = &world_;
    tess.fogNum = 1;
    // The only filled entry of the matrix, so the distance used for s is z and nothing else.
    backEnd.orientation.modelView[10] = -1;  // depth along z
  }
  worldFog_t fogs_[2] = {};
  worldData_t world_ = {};
};

TEST_F(FoggedBatch, FogCoordinatesWithTheEyeOutsideAndInside) {
  // One vertex barely inside the fog, one well inside and one below its surface.
  for (float z : {0.5f, 10.0f, -3.0f}) {
    vec3_t p = {0, 0, z};
    Vertex(p);
  }
  float out[SHADER_MAX_VERTEXES][2];
  Set(backEnd.orientation.viewerOrigin, 0, 0, -10);  // below the plane: outside
  RB_ComputeFogTexCoords(out);
  EXPECT_FLOAT_EQ(out[0][1], 1.0f / 32);
  // Seen from outside, t grows with the part of the line of sight that runs in fog. The vertex is
  // 10 deep and the eye 10 outside, so that part is 10 / 20 and t comes to 0.5.
  EXPECT_FLOAT_EQ(out[1][1], 1.0f / 32 + 30.0f / 32 * 10 / 20);
  // The depth scale times z, plus a small constant offset in the fog texture.
  EXPECT_FLOAT_EQ(out[0][0], 0.5f * 0.01f + 1.0f / 512);
  Set(backEnd.orientation.viewerOrigin, 0, 0, 5);  // inside
  RB_ComputeFogTexCoords(out);
  // With the eye inside there is no gradual part: a vertex in the fog gets 31/32, one outside
  // 1/32.
  EXPECT_FLOAT_EQ(out[0][1], 31.0f / 32);
  EXPECT_FLOAT_EQ(out[2][1], 1.0f / 32);
  RB_ComputeFogParams();
  EXPECT_EQ(rb_fogParams.eyeOutside, 0);
  EXPECT_FLOAT_EQ(rb_fogParams.eyeDepth, 5);
  // The same address, so the parameters point at the fog's own colour rather than at a copy.
  EXPECT_EQ(rb_fogParams.colour, fogs_[1].colourFloat);
}

TEST_F(FoggedBatch, FogAdjustmentsScaleByOneMinusTheDensity) {
  vec3_t p = {0, 0, 40};
  Vertex(p);
  Set(backEnd.orientation.viewerOrigin, 0, 0, 50);
  float st[SHADER_MAX_VERTEXES][2];
  RB_ComputeFogTexCoords(st);
  // The share of the colour the fog leaves, taken from the same coordinates the stage will compute
  // for this vertex.
  float keep = 1 - R_FogFactor(st[0][0], st[0][1]);
  // The fog must be dense enough to change the bytes, or scaled and unscaled channels would look
  // alike.
  ASSERT_LT(keep, 0.9f);
  shaderStage_t stage{};
  stage.rgbGen = RGBGEN_CONST;
  const byte c[4] = {200, 100, 50, 250};
  memcpy(stage.constantColor, c, 4);
  stage.alphaGen = ALPHAGEN_CONST;
  struct Case {
    fogAdjust_t adjust;
    bool rgb, alpha;
  };
  for (Case k : {Case{FOGADJUST_RGB, true, false}, Case{FOGADJUST_ALPHA, false, true},
                 Case{FOGADJUST_RGBA, true, true}}) {
    stage.adjustColorsForFog = k.adjust;
    RB_ComputeStageColors(&stage);
    for (int ch = 0; ch < 4; ch++) {
      bool scaled = ch < 3 ? k.rgb : k.alpha;
      // Channels outside the chosen adjustment must keep their constant; the scaled ones are cut
      // to whole numbers.
      EXPECT_EQ(tess.stageColors[0][ch], scaled ? (int)(c[ch] * keep) : c[ch]) << k.adjust << ch;
    }
  }
  stage.rgbGen = RGBGEN_FOG;
  stage.adjustColorsForFog = FOGADJUST_NONE;
  RB_ComputeStageColors(&stage);
  // The stage takes the fog's own colour, whose blue byte is 30.
  EXPECT_EQ(tess.stageColors[0][2], 30);
}

TEST_F(BatchCalc, EnvironmentMapping) {
  vec3_t p = {0, 0, 0}, n = {1, 0, 0};
  Vertex(p, n);
  // The viewer is on the normal, so the reflection returns along x and has no y or z part: both
  // coordinates are the centre, 0.5.
  Set(backEnd.orientation.viewerOrigin, 10, 0, 0);
  float out[SHADER_MAX_VERTEXES][2];
  RB_ComputeEnvironment(out);
  EXPECT_NEAR(out[0][0], 0.5f, 1e-6);
  EXPECT_NEAR(out[0][1], 0.5f, 1e-6);
  // Seen from (10, 10, 0): the reflection leans to -y.
  Set(backEnd.orientation.viewerOrigin, 10, 10, 0);
  RB_ComputeEnvironment(out);
  // The direction to the viewer is 0.707, 0.707, 0 and its reflection about the x axis is 0.707,
  // -0.707, 0. Half of the y part is added to 0.5, giving about 0.146.
  EXPECT_NEAR(out[0][0], 0.5f - 0.707f * 0.5f, 2e-3);
  // A first-person entity takes the variant's own formula.
  sceneEntity_t ent{};
  ent.e.renderFlags = 0x4;
  backEnd.currentEntity = &ent;
  float firstPerson[SHADER_MAX_VERTEXES][2];
  RB_ComputeEnvironmentFirstPerson(firstPerson, 0);
  EXPECT_GT(fabsf(firstPerson[0][0] - out[0][0]), 0.01f);
  // Without the flag the variant falls back to the ordinary formula.
  ent.e.renderFlags = 0;
  RB_ComputeEnvironmentFirstPerson(firstPerson, 0);
  EXPECT_FLOAT_EQ(firstPerson[0][0], out[0][0]);
}

TEST_F(BatchCalc, FullBatchDrawsAndOneMoreOfEitherIsADropError) {
  shaderRecord_t *sh = HandShader("full", {ImageStage({tr.whiteImage}, GLS_DEFAULT)});
  // Sets the counts directly instead of adding vertices, as only the limits matter. The remainder
  // keeps all indexes within the vertex arrays.
  auto fill = [&](int vertexes, int indexes) {
    RB_StartSurface(sh, 0);
    tess.numVertexes = vertexes;
    tess.numIndexes = indexes;
    for (int i = 0; i < SHADER_MAX_INDEXES; i++) tess.indexes[i] = i % SHADER_MAX_VERTEXES;
  };
  // Exactly at both limits the batch is still drawn.
  fill(1000, 6000);
  // The counters add up over batches, so they are cleared to show this one alone.
  backEnd.pc = {};
  RB_EndSurface();
  EXPECT_EQ(backEnd.pc.c_indexes, 6000);
  EXPECT_EQ(backEnd.pc.c_vertexes, 1000);
  EXPECT_EQ(tess.numIndexes, 0);
  fill(1000, 6001);
  EXPECT_EQ(RaisedBy([] { RB_EndSurface(); }).text, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
  EXPECT_EQ(tess.numIndexes, 0);  // emptied: the next frame starts clean
  // Indexes are at their limit but not over it, so the vertex count alone raises the error.
  fill(1001, 6000);
  EXPECT_EQ(RaisedBy([] { RB_EndSurface(); }).text, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
}

TEST_F(BatchCalc, StartTakesTheRemapTimesAndWorldBufferPermission) {
  shaderRecord_t *target = HandShader("target", {ImageStage({tr.whiteImage}, GLS_DEFAULT)});
  shaderRecord_t *source = HandShader("source", {});
  // Both shaders are static, so the later loss of the permission can only come from the remap.
  source->isStaticShader = target->isStaticShader = 1;
  RB_StartSurface(source, 0);
  EXPECT_EQ(tess.shader, source);
  EXPECT_EQ(tess.worldBuffersAllowed, 1);
  source->remappedShader = target;
  RB_StartSurface(source, 0);
  EXPECT_EQ(tess.shader, target);
  EXPECT_EQ(tess.xstages, target->stages);
  EXPECT_EQ(tess.numPasses, 1);
  EXPECT_EQ(tess.worldBuffersAllowed, 0);
  // The shader time is the scene time less the offset, held at the clamp unless the clamp is 0:
  // 3.5 - 0.5 = 3 passes without one, and 3 - 1 = 2 just reaches a clamp of 2.
  struct Case {
    double clamp, offset, scene, expected;
  };
  for (Case c :
       {Case{2, 0, 3.5, 2}, Case{2, 0, 1.5, 1.5}, Case{0, 0.5, 3.5, 3}, Case{2, 1, 3, 2}}) {
    target->clampTime = c.clamp;
    target->timeOffset = c.offset;
    backEnd.refdef.floatTime = c.scene;
    RB_StartSurface(target, 0);
    EXPECT_DOUBLE_EQ(tess.shaderTime, c.expected) << c.clamp << " " << c.offset << " " << c.scene;
  }
  // Normals are asked for by the shader or by the normal overlay.
  EXPECT_EQ(tess.needsNormal, 0);
  Cvar_SetString("r_shownormals", "1");
  RB_StartSurface(target, 0);
  EXPECT_EQ(tess.needsNormal, 1);
}

TEST_F(BatchCalc, DebugSortHoldsLaterBatchesAndOverlaysDrawOverTheBatch) {
  // An additive sort comes after the limit of 5 that the test sets, so the batch belongs to those
  // held back.
  shaderRecord_t *late =
      HandShader("late", {ImageStage({tr.whiteImage}, GLS_DEFAULT)}, SORT_ADDITIVE);
  auto fill = [&] {
    RB_StartSurface(late, 0);
    vec3_t a = {1, 2, 3}, b = {4, 5, 6}, n = {0, 1, 0};
    Vertex(a, n);
    Vertex(b, n);
    Vertex(a, n);
    for (uint32_t i = 0; i < 3; i++) tess.indexes[tess.numIndexes++] = i;
  };
  Cvar_SetString("r_debugSort", "5");
  backEnd.doneSurfaces = 0;
  backEnd.pc = {};
  fill();
  RB_EndSurface();
  EXPECT_EQ(tess.numIndexes, 3);  // held as it is until the scene's surfaces are done
  EXPECT_EQ(backEnd.pc.c_shaders, 0);
  // The batch was not emptied, so ending it again draws the same three indexes.
  backEnd.doneSurfaces = 1;
  RB_EndSurface();
  EXPECT_EQ(tess.numIndexes, 0);
  EXPECT_EQ(backEnd.pc.c_shaders, 1);
  EXPECT_EQ(backEnd.pc.c_totalIndexes, 3);
  Cvar_SetString("r_debugSort", "0");
  // The normal overlay writes each vertex and its normal's end behind it.
  Cvar_SetString("r_shownormals", "1");
  Cvar_SetString("r_showtris", "1");
  fill();
  // The shader and batch set-up may have called GL too, so the calls are counted from here.
  glspy::Reset();
  RB_EndSurface();
  EXPECT_FLOAT_EQ(tess.xyz[2][1], 5);
  // Lines take the place of the batch's positions in pairs, the vertex and the end of its normal,
  // 2 units long. The second vertex is at y = 5, so its line ends at 7; the third goes from 2 to
  // 4.
  EXPECT_FLOAT_EQ(tess.xyz[3][1], 7);
  EXPECT_FLOAT_EQ(tess.xyz[5][1], 4);
  EXPECT_EQ(glspy::counts[glspy::k_glDrawArrays], 1);
  EXPECT_EQ(glspy::counts[glspy::k_glDrawElements], 2);  // the stage and the outline
  EXPECT_EQ(glspy::counts[glspy::k_glPolygonMode], 2);   // lines and back
}

TEST_F(BatchCalc, AnimationFramesComeFromTheShaderTime) {
  image_t frames[4] = {};
  texBundle_t bundle{};
  for (int i = 0; i < 4; i++) {
    // Texture numbers 11 to 14 let the bound number tell which frame was chosen.
    frames[i].texnum = 11 + i;
    bundle.images[i] = &frames[i];
  }
  bundle.numImages = 4;
  struct Case {
    double time, fps;
    int frame;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The frame is time x speed, cut to an integer and wrapped at four: 1.5 x 2 is frame 3 and 2 x 2
  // is frame 0 again. Negative times and products no integer can hold show frame 0.
  const Case cases[] = {{1.5, 2, 3},  {2, 2, 0},   {0.49, 2, 0}, {-3, 2, 0},
                        {1, 1e30, 0}, {nan, 2, 0}, {1e300, 2, 0}};
  for (const Case &c : cases) {
    tess.shaderTime = c.time;
    bundle.imageAnimationSpeed = c.fps;
    // Cleared so that the binding of an earlier case cannot be mistaken for this one.
    glState.currenttextures[0] = 0;
    RB_BindBundleImage(&bundle);
    EXPECT_EQ(glState.currenttextures[0], 11u + c.frame) << c.time << " at " << c.fps;
  }
}

TEST_F(BatchCalc, FixedFunctionLightsDrawOnlyTheTrianglesTheyReach) {
  shaderRecord_t *lit = HandShader("lit", {ImageStage({tr.whiteImage}, GLS_DEFAULT)});
  dlight_t lights[2] = {};
  for (dlight_t &light : lights) {
    light.radius = 10;
    Set(light.color, 1, 1, 1);
  }
  // Its radius is 10, so at a distance of 1000 it reaches none of the triangle.
  Set(lights[1].transformed, 1000, 0, 0);  // far from every vertex
  backEnd.viewParms.lights = lights;
  backEnd.viewParms.lightCount = 2;
  Cvar_SetString("r_dlightMode", "0");
  struct Case {
    const char *label;
    int bits;
    float sort;
    int surfaceFlags;
    int litIndexes;
  };
  // Bit 0 stands for the first light and bit 1 for the second. With both set the count is 3 rather
  // than 6, because the far light's triangle is culled. The last three cases have a light in
  // reach, but the sort or the surface flags keep it off.
  const Case cases[] = {{"the near light", 1, SORT_OPAQUE, 0, 3},
                        {"the far light: culled", 2, SORT_OPAQUE, 0, 0},
                        {"both", 3, SORT_OPAQUE, 0, 3},
                        {"no bits", 0, SORT_OPAQUE, 0, 0},
                        {"a blended sort", 1, SORT_BLEND, 0, 0},
                        {"a sky surface", 1, SORT_OPAQUE, 0x4, 0},
                        {"a nodlight surface", 1, SORT_OPAQUE, 0x20000, 0}};
  for (const Case &c : cases) {
    lit->sort = c.sort;
    lit->surfaceFlags = c.surfaceFlags;
    RB_StartSurface(lit, 0);
    vec3_t a = {0, 0, 0}, b = {1, 0, 0}, d = {0, 1, 0}, n = {0, 0, 1};
    Vertex(a, n);
    Vertex(b, n);
    Vertex(d, n);
    for (uint32_t i = 0; i < 3; i++) tess.indexes[tess.numIndexes++] = i;
    tess.dlightBits = c.bits;
    backEnd.pc = {};
    glspy::Reset();
    RB_EndSurface();
    EXPECT_EQ(backEnd.pc.c_dlightIndexes, c.litIndexes) << c.label;
    // The stage itself is one draw call, and a light that reaches the triangle adds a second.
    EXPECT_EQ(glspy::counts[glspy::k_glDrawElements], c.litIndexes ? 2 : 1) << c.label;
  }
  // The light list is a local array, so the count goes to 0 before the array ends.
  backEnd.viewParms.lightCount = 0;
}

}  // namespace
}  // namespace xorm_test
