// Decal fragments against the generated room: which surfaces take them,
// how the projection volume cuts them, the buffer limits, and buffers at
// any address.
#include <cmath>

#include "renderer/tr_world_fixture.h"
#include "support/generated_room.h"

namespace xorm_test {
namespace {

// A square of half-size `half` around centre, in the plane of u and v,
// wound so that the projection volume along -(u x v) keeps its inside.
std::vector<Vec3> Square(const Vec3 &centre, const Vec3 &u, const Vec3 &v, float half) {
  std::vector<Vec3> points;
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (const auto &c : corners) {
    Vec3 p;
    for (int k = 0; k < 3; k++) p[k] = centre[k] + half * (c[0] * u[k] + c[1] * v[k]);
    points.push_back(p);
  }
  return points;
}

const Vec3 kX = {1, 0, 0}, kY = {0, 1, 0}, kZ = {0, 0, 1};

struct Fragments {
  int count;
  std::vector<markFragment_t> fragments;
  std::vector<Vec3> points;
};

class Decals : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_EQ(Load(GeneratedRoom({true}, &room_).Build()), "<none>");
  }
  static Fragments Query(const std::vector<Vec3> &polygon, const Vec3 &projection,
                         int maxPoints = 256, int maxFragments = 64) {
    Fragments out;
    std::vector<float> points(3 * 256, -12345);
    std::vector<markFragment_t> fragments(64, {-1, -1});
    out.count = RE_ClipDecalFragments((int)polygon.size(), (const vec3_t *)polygon.data(),
                                      projection.data(), maxPoints, (float *)points.data(),
                                      maxFragments, fragments.data());
    int used = 0;
    for (int i = 0; i < out.count; i++) {
      out.fragments.push_back(fragments[i]);
      used += fragments[i].numPoints;
    }
    for (int i = 0; i < used; i++)
      out.points.push_back({points[3 * i], points[3 * i + 1], points[3 * i + 2]});
    EXPECT_EQ(points[3 * used], -12345) << "a point past the fragments";
    EXPECT_EQ(fragments[out.count].numPoints, -1) << "a fragment past the count";
    return out;
  }
  shaderRecord_t *ShaderOf(int surface) { return worldData.surfaces[surface].shader; }
  RoomSurfaces room_;
};

TEST_F(Decals, SurfacesTakeFragmentsWhereTheyFaceTheProjection) {
  const Vec3 down = {0, 0, -32};
  const std::vector<Vec3> onWestFloor = Square({-300, -150, 8}, kX, kY, 8);
  const std::vector<Vec3> onPillar = Square({kRoomPillarX - 40, kRoomPillarY, 100}, kZ, kY, 8);
  const std::vector<Vec3> onFogTop = Square({400, 150, 104}, kX, kY, 8);
  const std::vector<Vec3> onBump = Square({128, -128, 16}, kX, kY, 16);
  // Wound for a projection towards the wall and away from it.
  const std::vector<Vec3> byEndWall = Square({-500, 0, 100}, kY, kZ, 8);
  const std::vector<Vec3> byEndWallAway = Square({-500, 0, 100}, kZ, kY, 8);
  const struct {
    const char *label;
    std::vector<Vec3> polygon;
    Vec3 projection;
    std::function<void()> prepare;
    bool fragments;
  } cases[] = {
      {"a floor hit straight down", onWestFloor, down, nullptr, true},
      {"nomarks", onWestFloor, down, [this] { ShaderOf(room_.westFloor)->surfaceFlags = 0x20; },
       false},
      {"noimpact", onWestFloor, down, [this] { ShaderOf(room_.westFloor)->surfaceFlags = 0x10; },
       false},
      {"a wall seen along its normal", byEndWallAway, {32, 0, 0}, nullptr, false},
      {"a wall hit head on", byEndWall, {-32, 0, 0}, nullptr, true},
      {"a fog's face", onFogTop, down, [this] { ShaderOf(room_.fogTop)->contentFlags = 0x40; },
       false},
      {"the same face as a plain one", onFogTop, down, nullptr, true},
      {"a soup without r_marksOnTriangleMeshes", onPillar, {32, 0, 0}, nullptr, false},
      {"a soup with it",
       onPillar,
       {32, 0, 0},
       [] { Cvar_SetString("r_marksOnTriangleMeshes", "1"); },
       true},
      {"a grid", onBump, {0, 0, -64}, nullptr, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ShaderOf(room_.westFloor)->surfaceFlags = 0;
    ShaderOf(room_.fogTop)->contentFlags = 0;
    Cvar_SetString("r_marksOnTriangleMeshes", "0");
    if (c.prepare) c.prepare();
    Fragments f = Query(c.polygon, c.projection);
    EXPECT_EQ(f.count > 0, c.fragments) << f.count;
  }
}

TEST_F(Decals, FragmentsLieInsideTheVolumeAndOnTheSurface) {
  // A square across the west floor's diagonal: a pentagon from the first
  // triangle, a triangle from the second.
  const std::vector<Vec3> square = Square({-255, -5, 8}, kX, kY, 8);
  Fragments f = Query(square, {0, 0, -32});
  ASSERT_EQ(f.count, 2);
  EXPECT_EQ(f.fragments[0].firstPoint, 0);
  EXPECT_EQ(f.fragments[0].numPoints, 5);
  EXPECT_EQ(f.fragments[1].firstPoint, 5);
  EXPECT_EQ(f.fragments[1].numPoints, 3);
  for (const Vec3 &p : f.points) {
    EXPECT_NEAR(p[2], 0, 1e-4f);
    EXPECT_GE(p[0], -263.5f);
    EXPECT_LE(p[0], -246.5f);
    EXPECT_GE(p[1], -13.5f);
    EXPECT_LE(p[1], 3.5f);
  }
  // Too few points for the pentagon: it is dropped, the triangle still fits.
  Fragments small = Query(square, {0, 0, -32}, 4);
  ASSERT_EQ(small.count, 1);
  EXPECT_EQ(small.fragments[0].firstPoint, 0);
  EXPECT_EQ(small.fragments[0].numPoints, 3);
  // One fragment wanted: the query ends after the first.
  Fragments one = Query(square, {0, 0, -32}, 256, 1);
  ASSERT_EQ(one.count, 1);
  EXPECT_EQ(one.fragments[0].numPoints, 5);
}

TEST_F(Decals, ATriangleOnASidePlaneIsRemoved) {
  Cvar_SetString("r_marksOnTriangleMeshes", "1");
  // The pillar's first side runs from angle 0 to 45 degrees; a square
  // standing out from it has that side in one of its side planes.
  const float r = kRoomPillarRadius;
  Vec3 a = {kRoomPillarX + r, kRoomPillarY, 200};
  Vec3 b = {kRoomPillarX + r * cosf((float)M_PI / 4), kRoomPillarY + r * sinf((float)M_PI / 4),
            200};
  Vec3 along = {b[0] - a[0], b[1] - a[1], 0};
  float length = sqrtf(along[0] * along[0] + along[1] * along[1]);
  Vec3 out = {along[1] / length, -along[0] / length, 0};  // away from the axis
  auto square = [&](float shift) {
    std::vector<Vec3> points;
    for (const Vec3 &p : {a, b})
      points.push_back({p[0] + shift * out[0], p[1] + shift * out[1], p[2]});
    for (const Vec3 &p : {b, a})
      points.push_back({p[0] + (shift + 16) * out[0], p[1] + (shift + 16) * out[1], p[2]});
    return points;
  };
  EXPECT_EQ(Query(square(0), {0, 0, -64}).count, 0);
  // Moved 2 units into the pillar, the square takes a sliver of that side.
  EXPECT_GT(Query(square(-2), {0, 0, -64}).count, 0);
}

TEST_F(Decals, SeventyPointsWidenTheSearchButOnlySixtyFourCut) {
  // 64 points on a small circle over the west floor, six more over the far
  // east floor.
  std::vector<Vec3> polygon;
  for (int i = 0; i < 64; i++) {
    float angle = -(float)(2 * M_PI * i / 64);  // clockwise from above
    polygon.push_back({-300 + 10 * cosf(angle), -150 + 10 * sinf(angle), 8});
  }
  Query(polygon, {0, 0, -32});
  EXPECT_NE(worldData.surfaces[room_.farFloor].viewStamp, tr.viewCount);
  for (int i = 0; i < 6; i++) polygon.push_back({400.0f + i, -150, 8});
  Fragments f = Query(polygon, {0, 0, -32});
  ASSERT_GT(f.count, 0);
  for (const Vec3 &p : f.points) {
    float dx = p[0] + 300, dy = p[1] + 150;
    EXPECT_LE(sqrtf(dx * dx + dy * dy), 10.5f);
  }
  // The far floor was reached through the box, and stamped by this query.
  EXPECT_EQ(worldData.surfaces[room_.farFloor].viewStamp, tr.viewCount);
  EXPECT_EQ(worldData.surfaces[room_.westFloor].viewStamp, tr.viewCount);
}

TEST_F(Decals, EmptyRequestsWriteNothingAndBuffersMayLieAnywhere) {
  const std::vector<Vec3> square = Square({-255, -5, 8}, kX, kY, 8);
  float points[3 * 16];
  markFragment_t fragments[4] = {{-1, -1}};
  const Vec3 down = {0, 0, -32};
  const vec3_t *polygon = (const vec3_t *)square.data();
  EXPECT_EQ(RE_ClipDecalFragments(4, polygon, down.data(), 16, points, 0, fragments), 0);
  EXPECT_EQ(RE_ClipDecalFragments(4, polygon, down.data(), 0, points, 4, fragments), 0);
  EXPECT_EQ(RE_ClipDecalFragments(0, polygon, down.data(), 16, points, 4, fragments), 0);
  EXPECT_EQ(fragments[0].numPoints, -1);
  // Module memory at odd addresses, read and written in place.
  alignas(8) byte memory[1024];
  byte *in = memory + 1, *pointsAt = memory + 203, *fragmentsAt = memory + 901;
  memcpy(in, square.data(), 4 * sizeof(vec3_t));
  int count = RE_ClipDecalFragments(4, (const vec3_t *)in, down.data(), 16, (float *)pointsAt, 4,
                                    (markFragment_t *)fragmentsAt);
  Fragments aligned = Query(square, down, 16, 4);
  ASSERT_EQ(count, aligned.count);
  markFragment_t second;
  memcpy(&second, fragmentsAt + sizeof(markFragment_t), sizeof(second));
  EXPECT_EQ(second.numPoints, aligned.fragments[1].numPoints);
  float last[3];
  memcpy(last, pointsAt + 7 * sizeof(vec3_t), sizeof(last));
  EXPECT_EQ(last[0], aligned.points[7][0]);
  // Without a world there is nothing to walk.
  tr.world = nullptr;
  EXPECT_EQ(RE_ClipDecalFragments(4, polygon, down.data(), 16, points, 4, fragments), 0);
  tr.world = &worldData;
}

}  // namespace
}  // namespace xorm_test
