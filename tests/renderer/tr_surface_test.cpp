// The tessellators' batch arrays: overflow limits, faces, soups, polygon
// fans, MD3 frames, sprites, rails, beams and the bad kind.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/tr_model.h"
#include "renderer/tr_world.h"
#include "renderer_imports.h"

namespace xorm_test {
namespace {

// A face record of n points with one fan's indexes, laid out as the world
// loader lays them: the points and then the indexes after the record.
struct FaceFixture {
  std::vector<byte> bytes;
  faceSurface_t *face() { return (faceSurface_t *)bytes.data(); }
  explicit FaceFixture(int points, int indexes) {
    // Each point takes FACE_POINT_FLOATS values of four bytes. The indexes start right behind the
    // last point, and indexOffset counts from the start of the record, not from the points.
    int pointBytes = points * FACE_POINT_FLOATS * 4;
    bytes.assign(sizeof(faceSurface_t) + pointBytes + indexes * 4, 0);
    faceSurface_t *f = face();
    f->kind = SF_FACE;
    f->pointCount = points;
    f->indexCount = indexes;
    f->indexOffset = (int)sizeof(faceSurface_t) + pointBytes;
    f->plane.normal[2] = 1;
    f->dlightBits = 5;
    // The tests recognise a point by its x, which is its number. Float 3 comes back as the first
    // texture coordinate, float 6 as the second coordinate of the second set, and the four bytes
    // at float 7 as the colour.
    for (int i = 0; i < points; i++) {
      float *p = FacePoints(f)[i];
      p[0] = (float)i;
      p[3] = 0.5f;
      p[6] = 0.25f;
      memset(p + 7, 200, 4);
    }
    // The indexes wrap around the points: six indexes over four points are 0, 1, 2, 3, 0, 1.
    for (int i = 0; i < indexes; i++) FaceIndexes(f)[i] = i % points;
  }
};

class Tessellation : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
    entity_ = {};
    AxisSetIdentity(entity_.e.axis);
    memset(entity_.e.shaderColor, 255, 4);
    backEnd.currentEntity = &entity_;
    backEnd.viewParms = {};
    AxisSetIdentity(backEnd.viewParms.orientation.axis);
    // The batch is opened last, once the entity and the view are in place for the tessellators to
    // read.
    RB_StartSurface(tr.defaultShader, 0);
  }
  void TearDown() override {
    // The batch and the back end are globals that outlive the test, while entity_ belongs to the
    // fixture. They are emptied and the entity pointer is dropped before the base class shuts
    // down.
    tess.numVertexes = tess.numIndexes = 0;
    tess.shader = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.viewParms = {};
    RendererTest::TearDown();
  }
  // A surface record begins with its kind, so a pointer to that field selects the table entry and
  // also stands for the whole record.
  void Tessellate(surfaceKind_t *surface) { rb_tessFuncs[*surface](surface); }
  void TessEntity(int type) {
    entity_.e.entityType = type;
    // An entity surface is nothing but its kind. The tessellator takes everything else from
    // backEnd.currentEntity, which SetUp points at entity_.
    surfaceKind_t kind = SF_ENTITY;
    Tessellate(&kind);
  }
  sceneEntity_t entity_;
};

TEST_F(Tessellation, SurfacesLargerThanABatchAreDropErrorsNamingTheirSize) {
  FaceFixture fits(999, 3);
  Tessellate(&fits.face()->kind);
  EXPECT_EQ(tess.numVertexes, 999);
  EXPECT_EQ(tess.lastSurfaceKind, SF_FACE);
  // Both limits are exclusive: 999 vertices fit, but exactly 1000 vertices or 6000 indexes are
  // refused. The first case meets a batch that still holds 999 vertices, yet the message gives the
  // surface's own 1000 and not the sum.
  struct Case {
    int points, indexes;
    const char *text;
  } cases[] = {
      {1000, 3, "RB_CheckOverflow: verts > MAX (1000 > 1000)"},
      {3, 6000, "RB_CheckOverflow: indices > MAX (6000 > 6000)"},
  };
  for (const Case &c : cases) {
    FaceFixture big(c.points, c.indexes);
    RendererRaised raised = RaisedBy([&] { Tessellate(&big.face()->kind); });
    EXPECT_EQ(raised.code, ERROR_DROP);
    EXPECT_EQ(raised.text, c.text);
    // The error left the tessellator half way, so the next case gets a new batch.
    RB_StartSurface(tr.defaultShader, 0);
  }
}

TEST_F(Tessellation, FacesOffsetTheirIndexesAndCarryTheirLightBits) {
  FaceFixture face(4, 6);
  Tessellate(&face.face()->kind);
  // Normals are asked for only before the second copy, so the normal is checked on vertex 6, which
  // belongs to that copy. Its vertexes are 4 to 7 and its indexes 6 to 11, each index raised by 4:
  // the last is 5 % 4 + 4 = 5.
  tess.needsNormal = 1;
  Tessellate(&face.face()->kind);
  EXPECT_EQ(tess.numVertexes, 8);
  EXPECT_EQ(tess.numIndexes, 12);
  EXPECT_EQ(tess.indexes[6], 4u);
  EXPECT_EQ(tess.indexes[11], 5u);
  EXPECT_EQ(tess.xyz[7][0], 3);
  EXPECT_EQ(tess.texCoords[5][0], 0.5f);
  EXPECT_EQ(tess.texCoords2[5][1], 0.25f);
  EXPECT_EQ(tess.vertexColors[6][2], 200);
  EXPECT_EQ(tess.vertexDlightBits[6], 5);
  EXPECT_EQ(tess.dlightBits, 5);
  EXPECT_EQ(tess.normal[6][2], 1);  // the plane's, as the face has none of its own
}

TEST_F(Tessellation, ABatchRestartsBeforeAQuadOnlyPast995Vertices) {
  entity_.e.radius = 8;
  // A quad adds four vertices. 995 + 4 = 999 stays below the limit of 1000, but 996 + 4 reaches
  // it, so the batch is issued first and then holds the new quad alone.
  for (int held : {995, 996}) {
    RB_StartSurface(tr.defaultShader, 0);
    tess.numVertexes = held;
    tess.numIndexes = 6;
    TessEntity(2);
    EXPECT_EQ(tess.numVertexes, held == 995 ? 999 : 4) << held;
    EXPECT_EQ(tess.lastSurfaceKind, SF_ENTITY);
  }
}

TEST_F(Tessellation, SpritesFaceTheViewAndMirrorTheirLeftInMirrors) {
  entity_.e.origin[0] = 100;
  entity_.e.radius = 10;
  TessEntity(2);
  EXPECT_EQ(tess.xyz[0][1], 10);  // origin + left + up
  EXPECT_EQ(tess.xyz[0][2], 10);
  EXPECT_EQ(tess.normal[0][0], -1);
  // The batch is not restarted between the sprites, so their corners start at vertices 0, 4 and 8.
  // The mirror flips only the left axis: y changes sign and z stays 10.
  backEnd.viewParms.portalKind = PORTAL_MIRROR;
  TessEntity(2);
  EXPECT_EQ(tess.xyz[4][1], -10);
  EXPECT_EQ(tess.xyz[4][2], 10);
  backEnd.viewParms.portalKind = PORTAL_NONE;
  entity_.e.rotation = 90;  // left becomes -up, up becomes left
  TessEntity(2);
  EXPECT_NEAR(tess.xyz[8][1], 10, 1e-4f);
  EXPECT_NEAR(tess.xyz[8][2], -10, 1e-4f);
  // The second corner is origin - left + up. With left turned to -up, its z is +10.
  EXPECT_NEAR(tess.xyz[9][2], 10, 1e-4f);
}

TEST_F(Tessellation, RailRingsCountSegmentsAndBeamsOfNoLengthDrawNothing) {
  struct Case {
    float length;
    const char *segment;
    // The expected rings are the whole segments in the length less one, but at least one: 96 / 32
    // - 1 = 2, while 20 / 32 gives 0 and still draws one. A segment length of 0 counts as 1, so a
    // length of 5 gives 4. Each ring is a quad of six indexes.
    int rings;
  } cases[] = {{20, "32", 1}, {64, "32", 1}, {96, "32", 2}, {320, "32", 9}, {5, "0", 4}};
  for (const Case &c : cases) {
    RB_StartSurface(tr.defaultShader, 0);
    Cvar_SetString("r_railSegmentLength", c.segment);
    entity_.e.previousOrigin[0] = 0;
    entity_.e.origin[0] = c.length;
    TessEntity(5);
    EXPECT_EQ(tess.numIndexes, 6 * c.rings) << c.length << " " << c.segment;
  }
  RB_StartSurface(tr.defaultShader, 0);
  int draws = glspy::counts[glspy::k_glDrawArrays];
  // Makes both ends equal, so the beam has no direction to build its sides from and must return
  // without a draw call.
  Vector_Copy(entity_.e.origin, entity_.e.previousOrigin);
  TessEntity(3);
  EXPECT_EQ(glspy::counts[glspy::k_glDrawArrays], draws);
  entity_.e.previousOrigin[1] = 50;
  TessEntity(3);
  EXPECT_EQ(glspy::counts[glspy::k_glDrawArrays], draws + 1);
  EXPECT_EQ(tess.numIndexes, 0);  // drawn at once, not through the batch
}

TEST_F(Tessellation, RailCoresAndLightningSpanTheirEnds) {
  backEnd.viewParms.orientation.origin[2] = 100;  // looking down at the rail
  entity_.e.previousOrigin[0] = 0;
  entity_.e.origin[0] = 512;
  entity_.e.shaderColor[0] = 100;
  Cvar_SetString("r_railCoreWidth", "6");
  TessEntity(4);
  ASSERT_EQ(tess.numVertexes, 4);
  EXPECT_EQ(tess.xyz[0][0], 0);
  EXPECT_EQ(tess.xyz[2][0], 512);
  // The core is widened across both the rail and the line of sight, which here is along y. The
  // width of 6 goes to each side, 12 in all.
  EXPECT_NEAR(fabsf(tess.xyz[0][1] - tess.xyz[1][1]), 12, 1e-3f);
  EXPECT_EQ(tess.texCoords[2][0], 2);  // 512 / 256
  // The first vertex carries a quarter of the entity's colour, 100 / 4, and its neighbour the full
  // value.
  EXPECT_EQ(tess.vertexColors[0][0], 25);
  EXPECT_EQ(tess.vertexColors[1][0], 100);
  TessEntity(6);
  EXPECT_EQ(tess.numVertexes, 4 + 16);
  EXPECT_EQ(tess.xyz[4][0], 512);  // lightning starts at the origin
}

TEST_F(Tessellation, PolygonsAreFansAndSoupsCopyTheirVertices) {
  polyVert_t verts[5] = {};
  for (int i = 0; i < 5; i++) {
    verts[i].xyz[0] = (float)i;
    verts[i].modulate[1] = (byte)(10 * i);
  }
  scenePoly_t poly{SF_POLY, 0, 0, 5, verts};
  // Two vertices already held make the offset visible: the fan's centre becomes index 2, and
  // polygon vertex 4, with its colour of 40, lands at vertex 6.
  tess.numVertexes = 2;
  Tessellate(&poly.surfaceType);
  EXPECT_EQ(tess.numIndexes, 9);
  const uint32_t fan[9] = {2, 3, 4, 2, 4, 5, 2, 5, 6};
  for (int i = 0; i < 9; i++) EXPECT_EQ(tess.indexes[i], fan[i]) << i;
  EXPECT_EQ(tess.vertexColors[6][1], 40);

  mapDrawVert_t soupVerts[3] = {};
  soupVerts[2].normal[1] = 1;
  soupVerts[2].lightmap[0] = 0.75f;
  int32_t indexes[3] = {0, 1, 2};
  triangleSurface_t soup{};
  soup.kind = SF_TRIANGLES;
  soup.dlightBits = 2;
  soup.indexCount = 3;
  soup.indexes = indexes;
  soup.vertexCount = 3;
  soup.verts = soupVerts;
  tess.needsNormal = 1;
  Tessellate(&soup.kind);
  // The polygon left 7 vertices and 9 indexes, so the soup's first index is 0 + 7 and its vertex 2
  // is batch vertex 9.
  EXPECT_EQ(tess.indexes[9], 7u);
  EXPECT_EQ(tess.normal[9][1], 1);
  EXPECT_EQ(tess.texCoords2[9][0], 0.75f);
  EXPECT_EQ(tess.vertexDlightBits[9], 2);
  EXPECT_EQ(tess.lastSurfaceKind, SF_TRIANGLES);
}

// An MD3 surface of one vertex over two frames.
struct Md3Fixture {
  // The header comes first, so its ident serves as the surface kind for the dispatch and the
  // offsets can be counted from the start of the struct.
  struct {
    md3Surface_t header;
    md3Triangle_t triangle;
    md3St_t st;
    md3XyzNormal_t frames[2];
  } data{};
  Md3Fixture() {
    md3Surface_t &h = data.header;
    h.ident = SF_MD3;
    h.numFrames = 2;
    h.numVerts = 1;
    h.numTriangles = 1;
    h.ofsTriangles = (int)offsetof(decltype(data), triangle);
    h.ofsSt = (int)offsetof(decltype(data), st);
    h.ofsXyzNormals = (int)offsetof(decltype(data), frames);
    // Positions are stored in 64ths of a unit, so the two frames put the vertex at x = 1 and x =
    // 3.
    data.frames[0] = {{64, 0, 0}, 0};                         // normal straight up
    data.frames[1] = {{192, 0, 0}, (int16_t)(64 << 8 | 64)};  // lat 90, lng 90 degrees: +y
  }
};

TEST_F(Tessellation, Md3FramesLerpOnlyBetweenDistinctFrames) {
  Md3Fixture md3;
  entity_.e.backLerp = 0.5f;
  entity_.e.frame = entity_.e.previousFrame = 1;
  Tessellate((surfaceKind_t *)&md3.data.header);
  EXPECT_EQ(tess.xyz[0][0], 3);  // 192 / 64, the back-lerp ignored
  EXPECT_NEAR(tess.normal[0][1], 1, 1e-5f);
  entity_.e.previousFrame = 0;
  Tessellate((surfaceKind_t *)&md3.data.header);
  EXPECT_EQ(tess.xyz[1][0], 2);  // halfway between 1 and 3
  EXPECT_NEAR(tess.normal[1][1], tess.normal[1][2],
              1e-2f);  // the fast inverse square root is approximate
  EXPECT_NEAR(tess.normal[1][1] * tess.normal[1][1] * 2, 1, 1e-2f);
  EXPECT_EQ(tess.indexes[3], 1u);
  EXPECT_EQ(tess.lastSurfaceKind, SF_MD3);
}

TEST_F(Tessellation, TheBadKindOnlyPrints) {
  surfaceKind_t bad = SF_BAD;
  Tessellate(&bad);
  EXPECT_EQ(log_.Take(), "Bad surface tesselated.\n");
  EXPECT_EQ(tess.numVertexes, 0);
}

}  // namespace
}  // namespace xorm_test
