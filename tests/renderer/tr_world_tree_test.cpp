// The world's planes, fog volumes, node tree, submodels, cluster
// visibility and light grid.
#include "renderer/tr_world_fixture.h"
#include "support/generated_room.h"

namespace xorm_test {
namespace {

using WorldTree = WorldTest;

// A plane gets type 0, 1 or 2 when its normal is exactly +1 along x, y or z, and 3 otherwise, so
// even {0, 0, -1} is type 3. Sign bit i is set when component i is below zero: {-0.6, 0, -0.8}
// gives 1 + 4 = 5. Negative zero is not below zero, so {-0.0, 0, 1} keeps 0 and stays axial.
TEST_F(WorldTree, PlanesGetTheirTypeAndSignBits) {
  const struct {
    Vec3 normal;
    int type, signbits;
  } cases[] = {
      {{1, 0, 0}, 0, 0},  {{0, 1, 0}, 1, 0},         {{0, 0, 1}, 2, 0},
      {{0, 0, -1}, 3, 4}, {{-0.0f, 0, 1}, 2, 0},     {{0.6f, -0.8f, 0}, 3, 2},
      {{-1, 0, 0}, 3, 1}, {{-0.6f, 0, -0.8f}, 3, 5},
  };
  MapWriter w;
  std::vector<int> planes;
  // Each plane's distance is its case number, so a plane loaded into the wrong slot fails the dist
  // check even where type and sign bits agree.
  for (size_t i = 0; i < std::size(cases); i++) planes.push_back(w.AddPlane(cases[i].normal, i));
  ASSERT_EQ(Load(w.Build()), "<none>");
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    const plane_t &plane = worldData.planes[planes[i]];
    EXPECT_EQ(plane.type, cases[i].type);
    EXPECT_EQ(plane.signbits, cases[i].signbits);
    EXPECT_FLOAT_EQ(plane.dist, i);
  }
}

TEST_F(WorldTree, FogsTakeTheirBrushBoundsColourAndVisibleSide) {
  // The fog shader's parameters, as its script would give them.
  shaderRecord_t *shader = R_LookupOrCreateShader("textures/room/fog", LIGHTMAP_NONE, 1);
  // The colour and opaque depth must be on the shader before Load, which copies them into the fog.
  shader->fogParms = {{0.5f, 0.25f, 1.0f}, 256};
  Cvar_SetString("r_mapOverBrightBits", "0");
  // The casts truncate: were tr.identityLight 1, 0.5 * 255 = 127.5 would be stored as 127. The
  // float colour below is taken back from these bytes, so it is 127 / 255 and not 0.5.
  const byte expect[4] = {(byte)(0.5f * tr.identityLight * 255),
                          (byte)(0.25f * tr.identityLight * 255), (byte)(tr.identityLight * 255),
                          255};
  RoomSurfaces room;
  MapFile file = GeneratedRoom({}, &room).Build();
  const struct {
    const char *label, *grey;
    int visibleSide;  // -1 none, 99 past the last side
  } cases[] = {{"the top", "-1", 5}, {"no side", "0", -1}, {"past the sides", "0", 99}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_mapGreyScale", c.grey);
    // Patches the fog record in place, so the last case's side, 99, is still in the file when it
    // is loaded again after the loop. A fog record holds its brush number at byte 64 and the
    // visible side at 68.
    file.SetRecordInt(LUMP_FOGS, 0, 68, c.visibleSide);
    ASSERT_EQ(Load(file), "<none>");
    // Record 0 of the lump becomes fogs[1]; the array has one entry more than the lump.
    ASSERT_EQ(worldData.numFogs, 2);
    const worldFog_t &fog = worldData.fogs[1];
    for (int a = 0; a < 3; a++) {
      EXPECT_FLOAT_EQ(fog.bounds[0][a], kRoomFogMins[a]);
      EXPECT_FLOAT_EQ(fog.bounds[1][a], kRoomFogMaxs[a]);
    }
    // A negative grey scale leaves fog colours alone.
    EXPECT_EQ(std::vector<byte>(fog.colour, fog.colour + 4), std::vector<byte>(expect, expect + 4));
    EXPECT_FLOAT_EQ(fog.colourFloat[0], expect[0] / 255.0f);
    EXPECT_FLOAT_EQ(fog.colourFloat[3], 1);
    EXPECT_FLOAT_EQ(fog.depthScale, 1.0f / (256 * 8));
    EXPECT_FLOAT_EQ(fog.parms.depthForOpaque, 256);
    // A side of -1 and a side past the end both leave the fog without a side plane, but the second
    // also warns.
    EXPECT_EQ(fog.hasSidePlane, c.visibleSide == 5);
    if (c.visibleSide == 5) {
      // The side plane is stored negated: the top's outward plane {0, 0, 1} at maxs z becomes {0,
      // 0, -1} at -maxs z.
      EXPECT_EQ(std::vector<float>(fog.sidePlane, fog.sidePlane + 4),
                (std::vector<float>{0, 0, -1, -kRoomFogMaxs[2]}));
    }
    // The warning names an offset into the whole side lump, the brush's first side plus the
    // visible side, so the first side is read back from the brush's 12-byte record.
    int32_t brush, firstSide;
    memcpy(&brush, file.bytes.data() + file.LumpOffset(LUMP_FOGS) + 64, 4);
    memcpy(&firstSide, file.bytes.data() + file.LumpOffset(LUMP_BRUSHES) + 12 * brush, 4);
    std::string warning = "bad fog side offset " + std::to_string(firstSide + 99) + "\n";
    EXPECT_EQ(printed_.find(warning) != std::string::npos, c.visibleSide == 99) << printed_;
  }
  // ... while the lightmaps and vertex colours do turn grey.
  Cvar_SetString("r_mapGreyScale", "-1");
  byte colour[4] = {100, 200, 50, 7};
  R_ShiftMapColour(colour, colour);
  EXPECT_EQ(colour[0], colour[1]);
  // A positive grey scale greys the fog too.
  Cvar_SetString("r_mapGreyScale", "1");
  ASSERT_EQ(Load(file), "<none>");
  const worldFog_t &fog = worldData.fogs[1];
  EXPECT_EQ(fog.colour[0], fog.colour[1]);
  EXPECT_EQ(fog.colour[1], fog.colour[2]);
  // The grey is weighted from the float colour and truncated once. With an identityLight of 1,
  // 0.3573 * 255 gives 91, whereas weighting the truncated bytes 127, 63 and 255 would give 90.
  EXPECT_EQ(fog.colour[0],
            (byte)((0.2126f * 0.5f + 0.7152f * 0.25f + 0.0722f) * tr.identityLight * 255));
}

TEST_F(WorldTree, NodesLeafsAndSubmodelsLinkUp) {
  RoomSurfaces room;
  ASSERT_EQ(Load(GeneratedRoom({}, &room).Build()), "<none>");
  // Two nodes, then the west, near and far leaves.
  ASSERT_EQ(worldData.numInnerNodes, 2);
  // Inner nodes and leaves share one array with the inner nodes first, so leaf i is
  // nodes[numInnerNodes + i].
  ASSERT_EQ(worldData.numNodes, 5);
  worldNode_t *nodes = worldData.nodes;
  // Contents of -1 tell an inner node from a leaf, which has 0 here.
  EXPECT_EQ(nodes[0].contents, -1);
  EXPECT_EQ(nodes[0].parent, nullptr);
  EXPECT_EQ(nodes[0].children[0], &nodes[1]);
  EXPECT_EQ(nodes[0].children[1], &nodes[2]);  // the west leaf
  EXPECT_EQ(nodes[1].children[0], &nodes[4]);  // far
  EXPECT_EQ(nodes[1].children[1], &nodes[3]);  // near
  EXPECT_EQ(nodes[1].parent, &nodes[0]);
  EXPECT_FLOAT_EQ(nodes[1].plane->dist, 256);
  const int clusters[3] = {kArenaClusterA, kArenaClusterB, kArenaClusterC};
  const int areas[3] = {kArenaWestArea, kArenaEastArea, kArenaEastArea};
  for (int i = 0; i < 3; i++) {
    const worldNode_t &leaf = nodes[2 + i];
    EXPECT_EQ(leaf.contents, 0);
    EXPECT_EQ(leaf.cluster, clusters[i]);
    EXPECT_EQ(leaf.area, areas[i]);
    EXPECT_EQ(leaf.parent, i ? &nodes[1] : &nodes[0]);
  }
  // The west leaf lists the west floor; the pillar stands there too.
  const worldNode_t &west = nodes[2];
  // A leaf's firstSurface points into a list of surface pointers, so the entries are compared by
  // address with the world's surface array.
  std::vector<worldSurface_t *> listed(west.firstSurface, west.firstSurface + west.numSurfaces);
  EXPECT_NE(std::find(listed.begin(), listed.end(), &worldData.surfaces[room.westFloor]),
            listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), &worldData.surfaces[room.pillar]),
            listed.end());

  // Submodel 0 is the world, 1 the door; both are registered brush models.
  const modelRecord_t *world = R_ModelForHandle(1), *door = R_ModelForHandle(2);
  // Submodel n is named "*n" and has handle n + 1 here, which presumes that no other model was
  // registered before the map's own.
  EXPECT_STREQ(world->name, "*0");
  EXPECT_STREQ(door->name, "*1");
  EXPECT_EQ(door->kind, MOD_BRUSH);
  EXPECT_EQ(world->brushModel, &worldData.submodels[0]);
  EXPECT_EQ(world->brushModel->firstSurface, worldData.surfaces);
  EXPECT_EQ(world->brushModel->numSurfaces, worldData.numSurfaces);
  EXPECT_FLOAT_EQ(world->brushModel->bounds[0][0], -528);
  EXPECT_FLOAT_EQ(door->brushModel->bounds[1][2], 128);
  // A submodel without surfaces is still registered and keeps its bounds.
  EXPECT_EQ(door->brushModel->numSurfaces, 0);
}

// Leaves of clusters 0 .. clusters - 1 and a visibility lump of rows.
MapFile ClusterMap(int clusters, int visClusters, int rowBytes) {
  MapWriter w;
  w.AddShader("textures/v/wall", 0, 1);
  w.AddBrush({0, 0, 0}, {64, 64, 64}, 0);
  for (int c = 0; c < clusters; c++) w.AddLeaf(c, 0, {0});
  // The root joins just the first and last leaf. The leaves between hang from no node, but their
  // cluster numbers still count when there is no visibility lump.
  w.AddNode(w.AddPlane({1, 0, 0}, 32), MapWriter::Leaf(0), MapWriter::Leaf(clusters - 1));
  if (visClusters) w.SetVisibility(visClusters, rowBytes, {{0, 1}, {1}});
  return w.Build();
}

TEST_F(WorldTree, VisibilityRowsAndTheAllVisibleRow) {
  const struct {
    const char *label;
    int clusters, visClusters, rowBytes;
    // The lump's cluster count wins over the leaves'; without a lump the count comes from the
    // leaves' clusters 0 to 9. The all-visible row is checked for the count rounded up to a
    // multiple of 64 bytes: 12 gives 64, 70 gives 128.
    int clusterCount, allVisibleBytes;
    bool externalRows;
  } cases[] = {
      {"12 clusters over leafs of 10", 10, 12, 2, 12, 64, false},
      {"no lump", 10, 0, 0, 10, 64, false},
      {"70 clusters", 70, 70, 9, 70, 128, false},
      {"rows handed over", 10, 12, 2, 12, 64, true},
  };
  // The world keeps this very pointer instead of a copy, as the address comparison below shows, so
  // the rows must outlive the load. Count and row size still come from the lump.
  static const byte external[64] = {0x5a};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    tr.externalVis = c.externalRows ? external : nullptr;
    MapFile file = ClusterMap(c.clusters, c.visClusters, c.rowBytes);
    ASSERT_EQ(Load(file), "<none>");
    EXPECT_EQ(worldData.clusterCount, c.clusterCount);
    EXPECT_EQ(worldData.rowBytes, c.rowBytes);
    for (int i = 0; i < c.allVisibleBytes; i++) ASSERT_EQ(worldData.allVisibleRow[i], 0xff) << i;
    if (!c.visClusters) {
      EXPECT_EQ(worldData.vis, nullptr);
    } else if (c.externalRows) {
      EXPECT_EQ(worldData.vis, external);
    } else {
      ASSERT_NE(worldData.vis, nullptr);
      EXPECT_EQ(worldData.vis[0], 0x03);  // cluster 0 sees 0 and 1
      // Row 1 starts rowBytes after row 0 and has just bit 1 set.
      EXPECT_EQ(worldData.vis[c.rowBytes], 0x02);
    }
  }
}

TEST_F(WorldTree, TheLightGridCoversTheWorldModel) {
  Cvar_SetString("r_mapOverBrightBits", "1");
  // One map overbright bit less zero display bits makes the loader double the colours.
  tr.overbrightBits = 0;
  const std::string samples72 = [] {
    std::string s;
    for (int i = 0; i < 9; i++) s += {10, 20, 30, 100, (char)200, 50, 7, 9};
    return s;
  }();
  const struct {
    const char *label, *gridSize;
    // Grid points are the multiples of the cell size inside the bounds. With the default 64 x 64 x
    // 128 cells, -100 to 100 holds -64, 0 and 64, and z from 0 to 100 holds 0: 3 * 3 * 1 points of
    // 8 bytes, 72 in all. From 10 to 20 the first multiple is 64 and the last 0, which leaves no
    // points.
    Vec3 mins, maxs;
    std::string lump;
    bool hasGrid, warns;
  } cases[] = {
      {"3 x 3 x 1", "", {-100, -100, 0}, {100, 100, 100}, samples72, true, false},
      {"a byte short", "", {-100, -100, 0}, {100, 100, 100}, samples72.substr(1), false, true},
      {"no lump", "", {-100, -100, 0}, {100, 100, 100}, "", false, true},
      {"a zero cell size", "0 64 128", {-100, -100, 0}, {100, 100, 100}, samples72, false, true},
      {"a negative cell size",
       "64 -64 128",
       {-100, -100, 0},
       {100, 100, 100},
       samples72,
       false,
       true},
      {"no point on an axis", "", {10, -100, 0}, {20, 100, 100}, samples72, false, true},
      {"cells of 1e-30",
       "1e-30 1e-30 1e-30",
       {-100, -100, 0},
       {100, 100, 100},
       samples72,
       false,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    MapWriter w;
    w.AddShader("textures/g/wall", 0, 1);
    w.AddBrush(c.mins, c.maxs, 0);
    w.SetLightGrid(c.lump);
    if (c.gridSize[0]) w.AddEntity({{"classname", "worldspawn"}, {"gridsize", c.gridSize}});
    // A grid that does not fit is dropped with a warning, and the map still loads.
    ASSERT_EQ(Load(w.Build()), "<none>");
    EXPECT_EQ(worldData.gridSamples != nullptr, c.hasGrid);
    EXPECT_EQ(printed_.find("WARNING: light grid mismatch\n") != std::string::npos, c.warns)
        << printed_;
    if (!c.hasGrid) continue;
    EXPECT_EQ(std::vector<float>(worldData.gridOrigin, worldData.gridOrigin + 3),
              (std::vector<float>{-64, -64, 0}));
    EXPECT_EQ(std::vector<int>(worldData.gridCounts, worldData.gridCounts + 3),
              (std::vector<int>{3, 3, 1}));
    EXPECT_FLOAT_EQ(worldData.gridInverseCellSize[2], 1 / 128.0f);
    // Both colours shifted, the direction bytes kept.
    const byte *last = worldData.gridSamples + 8 * 8;
    EXPECT_EQ(std::vector<byte>(last, last + 8),
              (std::vector<byte>{20, 40, 60, 127, 255, 63, 7, 9}));
  }
  // Without any model there is no grid and nothing to warn of.
  MapWriter none;
  none.SetRawLump(LUMP_MODELS, "");
  ASSERT_EQ(Load(none.Build()), "<none>");
  EXPECT_EQ(worldData.gridSamples, nullptr);
  // The last case above did warn, so this relies on printed_ not keeping the text of earlier
  // loads.
  EXPECT_EQ(printed_.find("light grid"), std::string::npos);
  // The room's grid fits its world.
  ASSERT_EQ(Load(GeneratedRoom().Build()), "<none>");
  EXPECT_NE(worldData.gridSamples, nullptr);
  EXPECT_EQ(std::vector<int>(worldData.gridCounts, worldData.gridCounts + 3),
            std::vector<int>(kRoomGridCounts, kRoomGridCounts + 3));
}

}  // namespace
}  // namespace xorm_test
