// World surfaces: planar faces, triangle soups and flares with their
// shaders, lightmap places, fogs, colours, planes and vertex normals.
#include <cmath>

#include "renderer/tr_world_fixture.h"
#include "support/generated_room.h"

namespace xorm_test {
namespace {

constexpr int kLightmapBytes = 128 * 128 * 3;

class WorldSurfaces : public WorldTest {
 protected:
  void TearDown() override {
    glConfig.maxTextureSize = 2048;
    WorldTest::TearDown();
  }
};

DrawVert Point(float x, float y, float z) {
  DrawVert v;
  v.xyz = {x, y, z};
  return v;
}

// A square face of four points at height z, its lightmap coordinates
// running 0..1.
std::vector<DrawVert> Square(float z, float size = 64) {
  std::vector<DrawVert> points = {Point(0, 0, z), Point(size, 0, z), Point(size, size, z),
                                  Point(0, size, z)};
  for (DrawVert &p : points) p.lightmap = {p.xyz[0] / size, p.xyz[1] / size};
  return points;
}

TEST_F(WorldSurfaces, TheRoomLoadsEveryKindOfSurface) {
  // Colours shifted up a bit, the hue kept.
  Cvar_SetString("r_mapOverBrightBits", "1");
  tr.overbrightBits = 0;
  RoomSurfaces room;
  WriteImages({"textures/room/floor", "textures/room/wall", "textures/room/pillar"});
  ASSERT_EQ(Load(GeneratedRoom({}, &room).Build()), "<none>");
  EXPECT_NE(printed_.find("...loaded " + std::to_string(room.faces) +
                          " faces, 0 meshes, 1 trisurfs, 1 flares\n"),
            std::string::npos)
      << printed_;
  ASSERT_EQ(worldData.numSurfaces, room.faces + 2);

  // The west floor: four points at z 0, its plane up, axial.
  faceSurface_t *floor = Face(room.westFloor);
  EXPECT_EQ(floor->pointCount, 4);
  EXPECT_EQ(floor->indexCount, 6);
  EXPECT_EQ(std::vector<int32_t>(FaceIndexes(floor), FaceIndexes(floor) + 6),
            (std::vector<int32_t>{0, 2, 1, 0, 3, 2}));  // clockwise seen from above
  EXPECT_EQ(floor->plane.type, 2);
  EXPECT_EQ(floor->plane.signbits, 0);
  EXPECT_FLOAT_EQ(floor->plane.dist, 0);
  EXPECT_EQ(floor->normals, nullptr);
  EXPECT_FLOAT_EQ(FacePoints(floor)[2][0], -8);
  EXPECT_FLOAT_EQ(FacePoints(floor)[2][4], 256 / 64.0f);  // texture t
  // A wall facing -y: distance along its own normal.
  faceSurface_t *east = Face(room.westEndWall + 1);
  EXPECT_EQ(east->plane.type, 3);
  EXPECT_EQ(east->plane.signbits, 1);
  EXPECT_FLOAT_EQ(east->plane.dist, -512);
  EXPECT_EQ(worldData.surfaces[room.fogTop].fogIndex, 1);
  EXPECT_EQ(worldData.surfaces[room.westFloor].fogIndex, 0);

  // The pillar keeps its sixteen vertices and 48 indexes, with its bounds.
  ASSERT_EQ(*worldData.surfaces[room.pillar].surface, SF_TRIANGLES);
  auto *soup = (triangleSurface_t *)worldData.surfaces[room.pillar].surface;
  EXPECT_EQ(soup->vertexCount, 16);
  EXPECT_EQ(soup->indexCount, 48);
  EXPECT_FLOAT_EQ(soup->bounds[0][0], kRoomPillarX - kRoomPillarRadius);
  EXPECT_FLOAT_EQ(soup->bounds[1][1], kRoomPillarY + kRoomPillarRadius);
  EXPECT_FLOAT_EQ(soup->bounds[1][2], 256);
  EXPECT_EQ(std::vector<byte>(soup->verts[0].color, soup->verts[0].color + 4),
            (std::vector<byte>{255, 229, 204, 255}));  // from (200, 180, 160)
  EXPECT_EQ(soup->indexes[47], 15);
  EXPECT_EQ(worldData.surfaces[room.pillar].shader->lightmapSearchIndex, LIGHTMAP_BY_VERTEX);

  ASSERT_EQ(*worldData.surfaces[room.flare].surface, SF_FLARE);
  auto *flare = (flareSurface_t *)worldData.surfaces[room.flare].surface;
  EXPECT_FLOAT_EQ(flare->origin[2], 200);
  EXPECT_FLOAT_EQ(flare->colour[1], 0.5f);
  EXPECT_FLOAT_EQ(flare->normal[2], -1);
  EXPECT_EQ(worldData.surfaces[room.flare].viewStamp, 0);
}

// Culling keeps only triangles wound clockwise seen from their front: a
// room face wound the other way vanishes from every view inside the room.
TEST_F(WorldSurfaces, EveryRoomFaceAndThePillarAreWoundClockwiseFromTheirFront) {
  RoomSurfaces room;
  ASSERT_EQ(Load(GeneratedRoom({}, &room).Build()), "<none>");
  // Negative when a, b, c turn clockwise seen from where normal points.
  auto turn = [](const float *a, const float *b, const float *c, const float *normal) {
    vec3_t ab, ac;
    Vector_Subtract(b, a, ab);
    Vector_Subtract(c, a, ac);
    const vec3_t cross = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                          ab[0] * ac[1] - ab[1] * ac[0]};
    return Vector_Dot(cross, normal);
  };
  for (int i = 0; i < worldData.numSurfaces; i++) {
    if (*worldData.surfaces[i].surface != SF_FACE) continue;
    faceSurface_t *face = Face(i);
    const int32_t *index = FaceIndexes(face);
    for (int k = 0; k < face->indexCount; k += 3)
      EXPECT_LT(turn(FacePoints(face)[index[k]], FacePoints(face)[index[k + 1]],
                     FacePoints(face)[index[k + 2]], face->plane.normal),
                0)
          << "surface " << i << ", triangle " << k / 3;
  }
  auto *soup = (triangleSurface_t *)worldData.surfaces[room.pillar].surface;
  for (int k = 0; k < soup->indexCount; k += 3) {
    const mapDrawVert_t *v = soup->verts;
    const int32_t *index = soup->indexes + k;
    EXPECT_LT(turn(v[index[0]].xyz, v[index[1]].xyz, v[index[2]].xyz, v[index[0]].normal), 0)
        << "pillar triangle " << k / 3;
  }
}

TEST_F(WorldSurfaces, LightmapsAreFoundInTheirAtlasTiles) {
  // 24 lightmaps with 512-texel atlases of 3 x 3 tiles: lightmap 23 is in
  // atlas 2, column 2, row 1.
  MapWriter w;
  w.AddShader("textures/l/face", 0, 1);
  w.AddShader("textures/l/soup", 0, 1);
  w.AddShader("textures/l/flare", 0, 0);
  WriteImages({"textures/l/face", "textures/l/soup", "textures/l/flare"});
  for (int i = 0; i < 24; i++) w.AddLightmap(MapWriter::GeneratedLightmap(i));
  SurfaceLook face, soup, flare;
  face.lightmap = soup.lightmap = 23;
  soup.shader = 1;
  flare.shader = 2;
  w.AddFace(Square(0), {}, {0, 0, 1}, face);
  w.AddTriangleSoup(Square(8), {0, 1, 2}, soup);
  w.AddFlare({0, 0, 0}, {1, 1, 1}, {0, 0, 1}, flare);
  const MapFile file = w.Build();
  const float offX = (2 * 132 + 2) / 512.0f, offY = (1 * 132 + 2) / 512.0f;
  const struct {
    const char *label, *merge, *fullbright;
    int faceIndex, soupIndex, flareIndex;
    float offset[2];
    float scale;  // of the lightmap coordinates in the tile
  } cases[] = {
      {"merged", "1", "0", 2, LIGHTMAP_BY_VERTEX, LIGHTMAP_BY_VERTEX, {offX, offY}, 0.25f},
      {"single images", "0", "0", 23, LIGHTMAP_BY_VERTEX, LIGHTMAP_BY_VERTEX, {0, 0}, 1},
      {"fullbright", "1", "1", LIGHTMAP_WHITE, LIGHTMAP_WHITE, LIGHTMAP_WHITE, {offX, offY}, 0.25f},
  };
  glConfig.maxTextureSize = 512;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_mergeLightmaps", c.merge);
    Cvar_SetString("r_fullbright", c.fullbright);
    ASSERT_EQ(Load(file), "<none>");
    const worldSurface_t *s = worldData.surfaces;
    EXPECT_EQ(s[0].shader->lightmapSearchIndex, c.faceIndex);
    EXPECT_EQ(s[1].shader->lightmapSearchIndex, c.soupIndex);
    EXPECT_EQ(s[2].shader->lightmapSearchIndex, c.flareIndex);
    EXPECT_FLOAT_EQ(s[0].shader->lightmapOffset[0], c.offset[0]);
    EXPECT_FLOAT_EQ(s[0].shader->lightmapOffset[1], c.offset[1]);
    EXPECT_FLOAT_EQ(s[1].shader->lightmapOffset[1], c.offset[1]);
    // Point 2 has lightmap coordinates (1, 1).
    float *point = FacePoints(Face(0))[2];
    EXPECT_FLOAT_EQ(point[5], c.scale + c.offset[0]);
    EXPECT_FLOAT_EQ(point[6], c.scale + c.offset[1]);
    auto *triangles = (triangleSurface_t *)s[1].surface;
    EXPECT_FLOAT_EQ(triangles->verts[2].lightmap[0], c.scale + c.offset[0]);
  }
}

TEST_F(WorldSurfaces, AFaceOfMoreThan64PointsKeepsTheFirst64) {
  MapWriter w;
  w.AddShader("textures/l/face", 0, 1);
  std::vector<DrawVert> ring;
  for (int i = 0; i < 70; i++) {
    float angle = (float)(2 * M_PI * i / 70);
    ring.push_back(Point(100 * cosf(angle), 100 * sinf(angle), 16));
  }
  // The fan names every point; its last six triangles reach the cut ones.
  w.AddFace(ring, {}, {0, 0, 1}, {});
  ASSERT_EQ(Load(w.Build()), "<none>");
  EXPECT_NE(printed_.find("WARNING: MAX_FACE_POINTS exceeded: 70\n"), std::string::npos);
  faceSurface_t *face = Face(0);
  EXPECT_EQ(face->pointCount, 64);
  EXPECT_EQ(face->indexCount, 62 * 3);  // triangles 0 i-1 i for i = 2 .. 63
  for (int k = 0; k < face->indexCount; k++) EXPECT_LT(FaceIndexes(face)[k], 64);
  EXPECT_EQ(worldData.surfaces[0].shader, tr.defaultShader);
  EXPECT_FLOAT_EQ(face->plane.dist, 16);
}

TEST_F(WorldSurfaces, VertexNormalsOnlyForLitShadersWithoutAFileNormal) {
  MapWriter w;
  w.AddShader("textures/l/lit", 0, 1);
  w.AddShader("textures/l/plain", 0, 1);
  WriteImages({"textures/l/lit", "textures/l/plain"});
  SurfaceLook lit, plain;
  plain.shader = 1;
  // A tent: two triangles folded along x = 32, the fold's points shared.
  std::vector<DrawVert> tent = {Point(0, 0, 0),  Point(32, 0, 32), Point(32, 64, 32),
                                Point(0, 64, 0), Point(64, 0, 0),  Point(64, 64, 0)};
  const std::vector<int> triangles = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
  w.AddFace(tent, triangles, {0, 0, 0}, lit);
  w.AddFace(tent, triangles, {0, 0, 1}, lit);
  w.AddFace(tent, triangles, {0, 0, 0}, plain);
  // The lit shader has a light pass; the lookup finds this record.
  shaderRecord_t *shader = R_LookupOrCreateShader("textures/l/lit", LIGHTMAP_NONE, 1);
  shader->numUnfoggedPasses = 1;
  shader->lightingStage = 0;
  ASSERT_EQ(Load(w.Build()), "<none>");
  ASSERT_EQ(worldData.surfaces[0].shader, shader);
  const vec4_t *normals = Face(0)->normals;
  ASSERT_NE(normals, nullptr);
  // Sums of (p2 - p0) x (p1 - p0) over each point's triangles: the fold's
  // points are in three triangles, two on one side.
  const float h = sqrtf(0.5f), t = 1 / sqrtf(10);
  const float expect[6][4] = {{h, 0, -h, 0}, {-t, 0, -3 * t, 0}, {t, 0, -3 * t, 0},
                              {h, 0, -h, 0}, {-h, 0, -h, 0},     {-h, 0, -h, 0}};
  for (int i = 0; i < 6; i++)
    for (int a = 0; a < 4; a++) EXPECT_NEAR(normals[i][a], expect[i][a], 1e-5f) << i << " " << a;
  EXPECT_EQ(Face(1)->normals, nullptr);  // the file's normal is used
  EXPECT_EQ(Face(2)->normals, nullptr);  // no light pass
}

}  // namespace
}  // namespace xorm_test
