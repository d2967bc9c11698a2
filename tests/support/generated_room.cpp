/*
 * Generates a small map of two rooms joined by a doorway, with sky, a pillar, fog, flares and an
 * optional curved patch. GeneratedRoom hands Dress to ArenaMap as a callback, then adds the light
 * grid. Dress registers shaders and lightmaps first, then adds surfaces through the helpers and
 * notes the indexes and counts that tests look up. Those depend on the order of the calls, so
 * moving one changes what is reported.
 */
#include "support/generated_room.h"

#include <cmath>
#include <string>
#include <vector>

namespace xorm_test {

namespace {

// The values follow the order of the AddShader calls in Dress, counted from 3; change both
// together.
enum RoomShader { kFloor = 3, kWall, kSky, kPillar, kFog, kFlare, kCurve };

// A rectangle of the plane axis = at, spanning lo..hi on the other two
// axes, as a four-point face with lightmap and texture coordinates, wound
// clockwise seen from the side its normal faces, as drawn faces are.
int AddRect(MapWriter &map, int axis, float at, const Vec3 &lo, const Vec3 &hi, const Vec3 &normal,
            const SurfaceLook &look) {
  // Taking the other axes in cyclic order keeps the turning direction the same for each axis: axis
  // 2 gives u = 0, v = 1, and axis 1 gives u = 2, v = 0. The components of lo and hi along the
  // axis itself are ignored, so callers pass 0 there.
  int u = (axis + 1) % 3, v = (axis + 2) % 3;
  const float corners[4][2] = {{lo[u], lo[v]}, {hi[u], lo[v]}, {hi[u], hi[v]}, {lo[u], hi[v]}};
  std::vector<DrawVert> points;
  for (int c = 0; c < 4; c++) {
    DrawVert p;
    p.xyz[axis] = at;
    p.xyz[u] = corners[c][0];
    p.xyz[v] = corners[c][1];
    p.st = {corners[c][0] / 64, corners[c][1] / 64};
    // The lightmap stretches once over the whole rectangle, from (0, 0) at the first corner to (1,
    // 1) at the third, whatever its size. The texture above repeats every 64 units instead.
    p.lightmap = {c == 1 || c == 2 ? 1.0f : 0.0f, c >= 2 ? 1.0f : 0.0f};
    p.normal = normal;
    points.push_back(p);
  }
  // The corners turn counter-clockwise about +axis.
  std::vector<int> indexes = MapWriter::FanIndexes(4);
  if (normal[axis] > 0) indexes = {0, 2, 1, 0, 3, 2};
  return map.AddFace(points, indexes, normal, look);
}

SurfaceLook Lit(int shader, int lightmap) {
  SurfaceLook look;
  look.shader = shader;
  // Callers just count upwards; the remainder keeps the index within the lightmaps that Dress
  // added.
  look.lightmap = lightmap % kRoomLightmaps;
  return look;
}

int AddPillar(MapWriter &map) {
  std::vector<DrawVert> verts;
  std::vector<int> indexes;
  for (int k = 0; k < 8; k++) {
    float angle = (float)(k * M_PI / 4);
    Vec3 out = {cosf(angle), sinf(angle), 0};
    for (float z : {0.0f, 256.0f}) {
      DrawVert v;
      v.xyz = {kRoomPillarX + kRoomPillarRadius * out[0], kRoomPillarY + kRoomPillarRadius * out[1],
               z};
      v.st = {k / 8.0f, z / 256};
      v.normal = out;
      v.colour = {200, 180, 160, 255};
      verts.push_back(v);
    }
    // Each step pushed a bottom and a top vertex, so bottoms are even and tops odd. The last side
    // wraps round: k = 7 joins 14 and 15 to 0 and 1.
    int b0 = 2 * k, t0 = b0 + 1, b1 = 2 * ((k + 1) % 8), t1 = b1 + 1;
    // Clockwise seen from outside.
    indexes.insert(indexes.end(), {b0, t1, b1, t1, b0, t0});
  }
  SurfaceLook look;
  look.shader = kPillar;
  return map.AddTriangleSoup(verts, indexes, look);
}

// A 3 x 3 bump: the middle control point raised 32 units.
int AddBump(MapWriter &map) {
  std::vector<DrawVert> points;
  for (int row = 0; row < 3; row++) {
    for (int column = 0; column < 3; column++) {
      DrawVert p;
      // The patch spans x 64 to 192 and y -192 to -64, with its raised point at (128, -128). The
      // outer points stay at floor height.
      p.xyz = {64 + 64.0f * column, -192 + 64.0f * row, row == 1 && column == 1 ? 32.0f : 0.0f};
      p.st = {column / 2.0f, row / 2.0f};
      p.lightmap = p.st;
      points.push_back(p);
    }
  }
  return map.AddPatch(3, 3, points, Lit(kCurve, 3));
}

void Dress(MapWriter &map, const RoomOptions &options, RoomSurfaces &s) {
  map.AddShader("textures/room/floor", 0, 0x1);
  map.AddShader("textures/room/wall", 0, 0x1);
  map.AddShader("textures/room/sky", 0x4 | 0x10, 0);
  map.AddShader("textures/room/pillar", 0, 0x1);
  map.AddShader("textures/room/fog", 0, 0x40);
  map.AddShader("flareShader", 0, 0);
  map.AddShader("textures/room/curve", 0, 0x1);
  for (int i = 0; i < kRoomLightmaps; i++) map.AddLightmap(MapWriter::GeneratedLightmap(i * 40));

  const Vec3 up = {0, 0, 1}, down = {0, 0, -1};
  // West room x -512..-8, the east room split at x 256.
  const float rooms[3][2] = {{-512, -8}, {8, 256}, {256, 512}};
  int lightmap = 0;
  int floors[3];
  for (int r = 0; r < 3; r++) {
    float x0 = rooms[r][0], x1 = rooms[r][1];
    floors[r] = AddRect(map, 2, 0, {x0, -256, 0}, {x1, 256, 0}, up, Lit(kFloor, lightmap++));
    AddRect(map, 1, -256, {x0, 0, 0}, {x1, 0, 256}, {0, 1, 0}, Lit(kWall, lightmap++));
    AddRect(map, 1, 256, {x0, 0, 0}, {x1, 0, 256}, {0, -1, 0}, Lit(kWall, lightmap++));
  }
  s.westFloor = floors[0], s.nearFloor = floors[1], s.farFloor = floors[2];
  s.westEndWall =
      AddRect(map, 0, -512, {0, -256, 0}, {0, 256, 256}, {1, 0, 0}, Lit(kWall, lightmap++));
  AddRect(map, 0, 512, {0, -256, 0}, {0, 256, 256}, {-1, 0, 0}, Lit(kWall, lightmap++));
  // The dividing wall's two faces around the doorway.
  for (float x : {-8.0f, 8.0f}) {
    const Vec3 facing = {x < 0 ? -1.0f : 1.0f, 0, 0};
    AddRect(map, 0, x, {0, -256, 0}, {0, -32, 256}, facing, Lit(kWall, lightmap++));
    AddRect(map, 0, x, {0, 32, 0}, {0, 256, 256}, facing, Lit(kWall, lightmap++));
    AddRect(map, 0, x, {0, -32, 128}, {0, 32, 256}, facing, Lit(kWall, lightmap++));
  }
  SurfaceLook sky;
  sky.shader = kSky;
  // Read before adding, this is the index of the first sky. The three skies must be added in a row
  // for firstSky and skyCount to describe them.
  s.firstSky = map.SurfaceCount();
  for (int r = 0; r < 3; r++)
    AddRect(map, 2, 256, {rooms[r][0], -256, 0}, {rooms[r][1], 256, 0}, down, sky);
  s.skyCount = 3;
  s.pillar = AddPillar(map);

  // The brush comes first because the fog refers to it by index.
  int fogBrush = map.AddBrush({kRoomFogMins[0], kRoomFogMins[1], kRoomFogMins[2]},
                              {kRoomFogMaxs[0], kRoomFogMaxs[1], kRoomFogMaxs[2]}, kFog);
  map.AddFog(kFog, fogBrush, 5);
  SurfaceLook fogged;
  fogged.shader = kFog;
  fogged.fog = 0;
  s.fogTop = AddRect(map, 2, kRoomFogMaxs[2], {kRoomFogMins[0], kRoomFogMins[1], 0},
                     {kRoomFogMaxs[0], kRoomFogMaxs[1], 0}, up, fogged);
  SurfaceLook flare;
  flare.shader = kFlare;
  s.flare = map.AddFlare({-256, -128, 200}, {1, 0.5f, 0.25f}, down, flare);
  // The optional surfaces come last, so the indexes noted above are the same with and without
  // them; -1 marks one that was left out.
  s.patch = options.patch ? AddBump(map) : -1;
  s.fogFlare = -1;
  if (options.fogFlare) {
    SurfaceLook inFog = flare;
    inFog.fog = 0;
    s.fogFlare = map.AddFlare({kRoomFogFlare[0], kRoomFogFlare[1], kRoomFogFlare[2]}, {1, 1, 1},
                              {-1, 0, 0}, inFog);
  }
  // Dress adds 21 flat faces: 17 lit floors and walls, three skies and the fog top. Surfaces
  // present before it ran would be counted as faces too.
  s.flares = options.fogFlare ? 2 : 1;
  // Less the soup, the flares and the patch.
  s.faces = map.SurfaceCount() - 1 - s.flares - (options.patch ? 1 : 0);
  s.soups = 1, s.patches = options.patch ? 1 : 0;
}

std::string GridSamples() {
  std::string samples;
  int points = kRoomGridCounts[0] * kRoomGridCounts[1] * kRoomGridCounts[2];
  for (int i = 0; i < points; i++)
    samples += {(char)(40 + i % 50), 40, 40, (char)(100 + i % 100), 100, 100, 32, 64};
  return samples;
}

}  // namespace

MapWriter GeneratedRoom(const RoomOptions &options, RoomSurfaces *surfaces) {
  RoomSurfaces s = {};
  // The callback fills s through its reference, so s can be copied out only after ArenaMap has
  // returned.
  MapWriter map = ArenaMap(1, [&](MapWriter &m) { Dress(m, options, s); });
  map.SetLightGrid(GridSamples());
  if (surfaces) *surfaces = s;
  return map;
}

}  // namespace xorm_test
