// Loading world maps: the header and lump checks, the checks of every index
// the file holds, the conversions, inline models, the temporary box and the
// clip-handle rule.
#include <climits>
#include <functional>

#include "collision/cm_fixture.h"

using namespace cm_test;

namespace {

// One way to damage a good map: the label shown on failure, an edit made in place on a copy, and
// the exact drop message the loader must give.
struct CorruptCase {
  const char *what;
  std::function<void(MapFile &)> damage;
  const char *message;
};

// The last lump of a fixture map ends at the end of the file.
void GrowLastLump(MapFile &f) {
  // One byte more makes offset plus length exceed the file size by one, the smallest overrun
  // possible. This works only while the leaf brushes are the last lump, which the test using it
  // asserts first.
  f.SetLump(LUMP_LEAFBRUSHES, f.LumpOffset(LUMP_LEAFBRUSHES), f.LumpLength(LUMP_LEAFBRUSHES) + 1);
}

// The offset is kept, so the lump still passes the header's range check and the refusal comes from
// the loader of that lump.
void EmptyLump(MapFile &f, int lump) { f.SetLump(lump, f.LumpOffset(lump), 0); }

class LoadTest : public CmTest {};

}  // namespace

TEST_F(LoadTest, DamagedHeadersAndLumpsAreRefusedWithTheirMessages) {
  // The overflowing case adds 0x7fffff00 to itself: in 32 bits that is 0xfffffe00, or -512 when
  // signed, which a plain comparison with the file size would accept. The partial lumps hold 71
  // bytes and 3 bytes, neither a whole number of records. The last two cases keep the lump sizes
  // and change one field: the arguments of SetRecordInt are lump, record, byte offset in the
  // record and new value. The map has shaders 0 to 2, so 99 and -1 lie on either side.
  const CorruptCase cases[] = {
      {"version", [](MapFile &f) { f.SetVersion(47); },
       "CM_LoadMap: maps/test.bsp has wrong version number (47 should be 48)"},
      {"143 bytes", [](MapFile &f) { f.bytes.resize(143); },
       "CM_LoadMap: maps/test.bsp has truncated header"},
      {"end past the file", GrowLastLump,
       "CM_LoadMap: maps/test.bsp has wrong lump[16] size/offset"},
      {"negative offset", [](MapFile &f) { f.SetLump(LUMP_LEAFS, -4, 48); },
       "CM_LoadMap: maps/test.bsp has wrong lump[3] size/offset"},
      {"negative length", [](MapFile &f) { f.SetLump(LUMP_MODELS, 144, -40); },
       "CM_LoadMap: maps/test.bsp has wrong lump[5] size/offset"},
      {"overflowing end", [](MapFile &f) { f.SetLump(LUMP_SHADERS, 0x7fffff00, 0x7fffff00); },
       "CM_LoadMap: maps/test.bsp has wrong lump[7] size/offset"},
      {"partial shader",
       [](MapFile &f) { f.SetLump(LUMP_SHADERS, f.LumpOffset(LUMP_SHADERS), 71); },
       "CMod_LoadShaders: funny lump size"},
      {"partial leaf brush",
       [](MapFile &f) { f.SetLump(LUMP_LEAFBRUSHES, f.LumpOffset(LUMP_LEAFBRUSHES), 3); },
       "CMod_LoadLeafBrushes: funny lump size"},
      {"no shaders", [](MapFile &f) { EmptyLump(f, LUMP_SHADERS); },
       "CMod_LoadShaders: map with no shaders"},
      {"no leafs", [](MapFile &f) { EmptyLump(f, LUMP_LEAFS); },
       "CMod_LoadLeafs: map with no leafs"},
      {"no planes", [](MapFile &f) { EmptyLump(f, LUMP_PLANES); },
       "CMod_LoadPlanes: map with no planes"},
      {"no models", [](MapFile &f) { EmptyLump(f, LUMP_MODELS); },
       "CMod_LoadSubmodels: map with no models"},
      {"no nodes", [](MapFile &f) { EmptyLump(f, LUMP_NODES); },
       "CMod_LoadNodes: map has no nodes"},
      {"side shader", [](MapFile &f) { f.SetRecordInt(LUMP_BRUSHSIDES, 2, 4, 99); },
       "CMod_LoadBrushSides: bad shaderNum: 99"},
      {"brush shader", [](MapFile &f) { f.SetRecordInt(LUMP_BRUSHES, 1, 8, -1); },
       "CMod_LoadBrushes: bad shaderNum: -1"},
  };
  const MapFile good = HollowRoom().Build();
  // GrowLastLump relies on this layout. If the writer placed another lump last, the grown lump
  // would still end inside the file and the case would test nothing.
  ASSERT_EQ(good.LumpOffset(LUMP_LEAFBRUSHES) + good.LumpLength(LUMP_LEAFBRUSHES),
            (int)good.bytes.size());
  for (const CorruptCase &c : cases) {
    // Damage is done to a fresh copy, so the cases do not add up and can be reordered freely.
    MapFile damaged = good;
    c.damage(damaged);
    EXPECT_EQ(LoadError(damaged), c.message) << c.what;
  }
  // The undamaged map is the control: its last lump has offset plus length equal to the file size,
  // so the range check must accept equality.
  EXPECT_EQ(LoadError(good), "<none>") << "a lump ending at the end of the file loads";
}

TEST_F(LoadTest, IndicesOutsideTheirLumpsAreRefused) {
  // A child of 0 or more is a node index and a negative child c is leaf -1 - c, so -1000 asks for
  // leaf 999. INT_MIN is tried because negating it overflows. INT_MAX as a side count does the
  // same to a check that adds it to a first side above 0. For clusters and areas -1 is a legal
  // value, as another test here loads it, so the negative cases use -2 and -7. Area 256 is the
  // first that does not fit a 32 byte mask, whose bits are 0 to 255.
  const CorruptCase cases[] = {
      {"side plane", [](MapFile &f) { f.SetRecordInt(LUMP_BRUSHSIDES, 0, 0, 9999); },
       "CMod_LoadBrushSides: bad planeNum: 9999"},
      {"node plane", [](MapFile &f) { f.SetRecordInt(LUMP_NODES, 0, 0, -1); },
       "CMod_LoadNodes: bad planeNum: -1"},
      {"node child", [](MapFile &f) { f.SetRecordInt(LUMP_NODES, 0, 4, 500); },
       "CMod_LoadNodes: node 0 has bad child 500"},
      {"leaf child", [](MapFile &f) { f.SetRecordInt(LUMP_NODES, 0, 8, -1000); },
       "CMod_LoadNodes: node 0 has bad child -1000"},
      {"leaf child INT_MIN", [](MapFile &f) { f.SetRecordInt(LUMP_NODES, 0, 8, INT_MIN); },
       "CMod_LoadNodes: node 0 has bad child -2147483648"},
      {"node loop", [](MapFile &f) { f.SetRecordInt(LUMP_NODES, 1, 4, 0); },
       "CMod_LoadNodes: node 0 is reached twice"},
      {"shared node",
       [](MapFile &f) {
         // Both children of node 0 become node 1. There is no loop, but a node with two parents is
         // refused just as a loop is.
         f.SetRecordInt(LUMP_NODES, 0, 4, 1);
         f.SetRecordInt(LUMP_NODES, 0, 8, 1);
       },
       "CMod_LoadNodes: node 1 is reached twice"},
      {"brush sides", [](MapFile &f) { f.SetRecordInt(LUMP_BRUSHES, 3, 0, 1000); },
       "CMod_LoadBrushes: brush 3 lists sides outside the lump"},
      {"brush side count", [](MapFile &f) { f.SetRecordInt(LUMP_BRUSHES, 3, 4, INT_MAX); },
       "CMod_LoadBrushes: brush 3 lists sides outside the lump"},
      {"three sides", [](MapFile &f) { f.SetRecordInt(LUMP_BRUSHES, 2, 4, 3); },
       "CMod_LoadBrushes: brush 2 has 3 sides"},
      {"leaf brushes", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 40, 1 << 20); },
       "CMod_LoadLeafBrushes: leaf 0 lists brushes outside the lump"},
      {"leaf brush count", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 44, -1); },
       "CMod_LoadLeafBrushes: leaf 0 lists brushes outside the lump"},
      {"leaf surfaces", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 36, 1); },
       "CMod_LoadLeafSurfaces: leaf 0 lists surfaces outside the lump"},
      {"model brushes", [](MapFile &f) { f.SetRecordInt(LUMP_MODELS, 0, 36, 999); },
       "CMod_LoadSubmodels: model 0 lists brushes outside the lump"},
      {"model surfaces", [](MapFile &f) { f.SetRecordInt(LUMP_MODELS, 0, 24, -3); },
       "CMod_LoadSubmodels: model 0 lists surfaces outside the lump"},
      {"cluster", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 0, 70000); },
       "CMod_LoadLeafs: bad cluster: 70000"},
      {"negative cluster", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 0, -2); },
       "CMod_LoadLeafs: bad cluster: -2"},
      {"area past the mask", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 4, 256); },
       "CMod_LoadLeafs: bad area: 256"},
      {"negative area", [](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, 4, -7); },
       "CMod_LoadLeafs: bad area: -7"},
  };
  const MapFile good = HollowRoom().Build();
  for (const CorruptCase &c : cases) {
    MapFile damaged = good;
    c.damage(damaged);
    EXPECT_EQ(LoadError(damaged), c.message) << c.what;
  }
}

TEST_F(LoadTest, VisibilityLumpsMustHoldTheirRowsAndEveryLeafCluster) {
  // The lump is given as raw bytes because the cases need headers that disagree with the data
  // behind them.
  struct VisCase {
    const char *what;
    std::string lump;
    const char *message;
  };
  // Builds a lump of two 32 bit integers, the cluster count and the bytes per row, followed by
  // rowsBytes bytes of 0xff. The last argument is independent of the first two, so a case can
  // promise more rows than it supplies.
  auto header = [](int32_t clusters, int32_t rowBytes, size_t rowsBytes) {
    std::string lump((const char *)&clusters, 4);
    lump.append((const char *)&rowBytes, 4);
    return lump + std::string(rowsBytes, '\xff');
  };
  // A row needs one bit per cluster: 10 clusters need 2 bytes, so a row size of 1 is too short.
  // Four rows of 1 byte need 4 bytes but get 3. In the overflow case 65536 * 0x7fffffff comes to
  // -65536 in signed 32 bits, which would pass a size check made in int. The last lump is sound in
  // itself, with 2 rows of 1 byte, and fails only against the leaf's cluster.
  const VisCase cases[] = {
      {"short", std::string(4, '\0'), "CMod_LoadVisRows: funny lump size"},
      {"negative count", header(-1, 1, 8), "CMod_LoadVisRows: bad cluster count: -1"},
      {"huge count", header(1 << 30, 1, 8), "CMod_LoadVisRows: bad cluster count: 1073741824"},
      {"row too short", header(10, 1, 10), "CMod_LoadVisRows: bad row size: 1"},
      {"rows missing", header(4, 1, 3), "CMod_LoadVisRows: bad row size: 1"},
      {"rows overflow", header(65536, 0x7fffffff, 8), "CMod_LoadVisRows: bad row size: 2147483647"},
      {"leaf cluster beyond", header(2, 1, 2), "CMod_LoadVisRows: bad cluster: 5"},
  };
  for (const VisCase &c : cases) {
    MapWriter map = HollowRoom();
    // The single leaf gets cluster 5, which only the last case gets far enough to compare with the
    // lump's cluster count.
    map.BuildTree({TreeStyle::OneLeaf, 1, 16, [](const Vec3 &) { return 5; }, nullptr});
    map.SetRawLump(LUMP_VISIBILITY, c.lump);
    EXPECT_EQ(LoadError(map.Build()), c.message) << c.what;
  }
}

TEST_F(LoadTest, HandBuiltTreesTooDeepOrListingMissingSurfacesAreRefused) {
  MapWriter deep = HollowRoom();
  int leaf = deep.AddLeaf(0, 0, {0, 1, 2, 3, 4, 5});
  int plane = deep.AddPlane({0, 0, 1}, -1000);
  // Node i has node i + 1 as its first child, and the node added after the loop ends the chain.
  // That makes MAX_TREE_DEPTH + 1 nodes in one line, one more than allowed. The shared leaf is no
  // error, since the rule against reaching something twice concerns nodes.
  for (int i = 0; i < MAX_TREE_DEPTH; i++) deep.AddNode(plane, i + 1, MapWriter::Leaf(leaf));
  deep.AddNode(plane, MapWriter::Leaf(leaf), MapWriter::Leaf(leaf));
  EXPECT_EQ(LoadError(deep.Build()), "CMod_LoadNodes: node tree deeper than 1024");

  MapWriter ghost = HollowRoom();
  // The leaf's list of one surface lies within its lump, so the list check passes. The entry
  // itself names surface 7 in a map without surfaces, and that is found only when the patches are
  // loaded.
  int listing = ghost.AddLeaf(0, 0, {0}, {7});
  ghost.AddNode(ghost.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(listing), MapWriter::Leaf(listing));
  EXPECT_EQ(LoadError(ghost.Build()), "CMod_LoadPatches: bad leaf surface: 7");
}

// A caller gets the checksum of the bytes even if the load then drops, so the checksum must be
// written before the first refusal.
TEST_F(LoadTest, ChecksumIsStoredBeforeTheVersionCheck) {
  MapFile file = HollowRoom().Build();
  file.SetVersion(47);
  int checksum = 0;
  xorm_test::PrintCapture quiet;
  DropOf([&] {
    CM_LoadMapBuffer("maps/test.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                     &checksum);
  });
  // Comparing with the checksum of the damaged bytes shows that the version change is included.
  // The test for nonzero rules out the initial value.
  EXPECT_EQ(checksum, Com_BufferChecksum(file.bytes.data(), (int)file.bytes.size()));
  EXPECT_NE(checksum, 0);
}

TEST_F(LoadTest, PlanesGetTheirTypesAndSignBits) {
  Load(HollowRoom().Build());
  // Sides come in pairs per axis, minimum side first: 0 and 1 for x, 4 and 5 for z. The type is
  // the axis for a normal along a positive axis and 3 otherwise, and signbits has bit n set if
  // component n is negative. So the downward side, with normal (0, 0, -1), has type 3 and signbits
  // 1 << 2 = 4.
  const clipBrush_t &floor = cm.brushes[0];
  const plane_t *down = floor.sides[4].plane, *up = floor.sides[5].plane;
  EXPECT_EQ(down->type, 3);
  EXPECT_EQ(down->signbits, 4);
  EXPECT_EQ(up->type, 2);
  EXPECT_EQ(up->signbits, 0);
  EXPECT_EQ(floor.sides[1].plane->type, 0);
  EXPECT_EQ(floor.sides[0].plane->signbits, 1);
  EXPECT_EQ(floor.contents, CONTENTS_SOLID);
  EXPECT_EQ(up->dist, 0);
  EXPECT_EQ(floor.sides[5].surfaceFlags, kFloorFlags);
  // The floor starts at x0 - 16 = -256 - 16 = -272, and its top is at z 0.
  EXPECT_FLOAT_EQ(floor.bounds[0][0], -272);
  EXPECT_FLOAT_EQ(floor.bounds[1][2], 0);
}

TEST_F(LoadTest, ClustersAndAreasCountFromTheLeaves) {
  MapWriter map = HollowRoom();
  map.AddLeaf(-1, 0, {0, 1, 2});
  // Counts are the highest number used plus one, not the number of different values: cluster 39
  // gives 40 and area 5 gives 6, though there are only two leaves.
  map.AddLeaf(39, 5, {3, 4, 5});
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(1), MapWriter::Leaf(0));
  Load(map.Build());
  EXPECT_EQ(CM_ClusterCount(), 40);
  EXPECT_EQ(cm.numAreas, 6);
  // Without visibility data one all-visible row of 64 bytes serves every cluster.
  EXPECT_EQ(cm.clusterBytes, 64);
  EXPECT_EQ(cm.vised, 0);
  // The pointers are compared, not the bytes, so clusters in range and the out of range -1 and 40
  // must share the very same row.
  for (int c : {-1, 0, 39, 40}) EXPECT_EQ(CM_ClusterVisRow(c), cm.visibility) << c;
  for (int i = 0; i < 64; i++) ASSERT_EQ(cm.visibility[i], 0xff) << i;
}

TEST_F(LoadTest, MapWithoutClustersOrAreasHasOneVisibleRowAndAOneByteMask) {
  MapWriter map = HollowRoom();
  // With -1 for both cluster and area, the highest number plus one is 0 for each. Both children of
  // the one node lead to this leaf, as a tree needs a node even if it splits nothing.
  int leaf = map.AddLeaf(-1, -1, {0, 1, 2, 3, 4, 5});
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(leaf), MapWriter::Leaf(leaf));
  Load(map.Build());
  EXPECT_EQ(CM_ClusterCount(), 0);
  EXPECT_EQ(CM_ClusterVisRow(0)[0], 0xff);
  byte mask[32] = {};
  // Zero areas would need zero mask bytes, yet one byte of set bits is returned. The second byte
  // checks that nothing is written past the reported length.
  EXPECT_EQ(CM_AreaMaskFor(mask, -1), 1);
  EXPECT_EQ(mask[0], 0xff);
  EXPECT_EQ(mask[1], 0);

  // A visibility lump of no clusters also leaves one visible row.
  map.SetVisibility(0, 0, {});
  Load(map.Build());
  EXPECT_EQ(CM_ClusterVisRow(3)[0], 0xff);
}

TEST_F(LoadTest, VisibilityRowsAreCopiedPerCluster) {
  MapWriter map = HollowRoom();
  map.AddLeaf(0, 0, {0, 1, 2});
  map.AddLeaf(2, 0, {3, 4, 5});
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(1), MapWriter::Leaf(0));
  // Ten clusters take 2 bytes per row. Cluster c is bit c & 7 of byte c >> 3: cluster 9 in row 0
  // sets bit 1 of byte 1, which is 0x02, and clusters 2 and 8 in row 2 give 0x04 and 0x01.
  map.SetVisibility(10, 2, {{0, 9}, {1}, {2, 8}});
  Load(map.Build());
  EXPECT_EQ(cm.vised, 1);
  // The count comes from the lump here. The leaves alone, with 2 as their highest cluster, would
  // give 3.
  EXPECT_EQ(CM_ClusterCount(), 10);
  EXPECT_EQ(CM_ClusterVisRow(0)[1], 0x02);
  EXPECT_EQ(CM_ClusterVisRow(2)[0], 0x04);
  EXPECT_EQ(CM_ClusterVisRow(2)[1], 0x01);
  // Cluster 10 is one past the last and -1 one before the first; both fall back to the row of
  // cluster 0.
  EXPECT_EQ(CM_ClusterVisRow(10), CM_ClusterVisRow(0));
  EXPECT_EQ(CM_ClusterVisRow(-1), CM_ClusterVisRow(0));
}

TEST_F(LoadTest, InlineModelsUpToTheTemporaryHandlesLoad) {
  MapWriter map = HollowRoom();
  map.EndWorld();
  // The loop starts at 1 because the world is model 0. With the world the map has 254 models, the
  // last of them numbered 253. The added models list no brushes, as only their number matters.
  for (int i = 1; i < MAX_SUBMODELS; i++) map.AddModel(0, 0);
  Load(map.Build());
  EXPECT_EQ(CM_InlineModelCount(), 254);
  EXPECT_EQ(CM_InlineModel(253), 253);
  map.AddModel(0, 0);  // model 254 would be the temporary capsule's handle
  EXPECT_EQ(LoadError(map.Build()), "CMod_LoadSubmodels: MAX_SUBMODELS exceeded");
}

TEST_F(LoadTest, InlineModelsReachExactlyTheirOwnBrushes) {
  Load(ThreeAreas().Build());
  ASSERT_EQ(CM_InlineModelCount(), 3);
  // Both points lie in the middle of a doorway, so the world has no brush there and a hit can come
  // only from the door model asked for.
  const Vec3 inDoor1 = {-256, 0, 64}, inDoor2 = {256, 0, 64};
  EXPECT_EQ(CM_ContentsAt(inDoor1.data(), 1), kDoorContents);
  EXPECT_EQ(CM_ContentsAt(inDoor2.data(), 1), 0);
  EXPECT_EQ(CM_ContentsAt(inDoor2.data(), 2), kDoorContents);
  EXPECT_EQ(CM_ContentsAt(inDoor1.data(), 0), 0) << "the world does not hold the doors";
  vec3_t mins, maxs;
  CM_ClipModelBounds(1, mins, maxs);
  EXPECT_FLOAT_EQ(mins[0], -261);  // widened by one unit
  EXPECT_FLOAT_EQ(maxs[2], 129);
  const clipLeaf_t &leaf = cm.cmodels[2].leaf;
  ASSERT_EQ(leaf.numLeafBrushes, 1);
  // The world has 6 outer brushes and 3 around each of the 2 doorways, 12 in all, so the doors are
  // brushes 12 and 13. Model 2 must reach 13 through its own leaf brush entry.
  EXPECT_EQ(cm.leafBrushes[leaf.firstLeafBrush], 13);
  EXPECT_NE(std::string(CM_MapEntityText()).find("\"model\" \"*2\""), std::string::npos);
}

TEST_F(LoadTest, BrushesWithoutSidesHaveEmptyBoundsAndHoldNothing) {
  MapFile file = HollowRoom().Build();
  // The field at byte 4 of a brush is its side count. Zero is accepted, while a count of 3 is
  // refused in the index test above.
  file.SetRecordInt(LUMP_BRUSHES, 0, 4, 0);  // the floor loses its sides
  Load(file);
  // A minimum above the maximum marks the bounds as empty, so no point or box can lie within them.
  EXPECT_GT(cm.brushes[0].bounds[0][0], cm.brushes[0].bounds[1][0]);
  const Vec3 inFloor = {0, 0, -8}, origin = {0, 0, 0};
  EXPECT_EQ(CM_ContentsAt(inFloor.data(), 0), 0);
  EXPECT_EQ(CM_ContentsAt(origin.data(), 0), 0);
  // The trace runs down through the place of the former floor and must reach its end. A brush
  // without sides would otherwise count as solid everywhere, since no side puts a point outside
  // it.
  EXPECT_EQ(Trace({0, 0, 64}, {0, 0, -64}).fraction, 1.0f);
}

TEST_F(LoadTest, EntityTextIsTerminatedAndInvalidLeafBrushesArePointedAtBrushZero) {
  MapWriter map = HollowRoom();
  // The list's range is valid but its second entry is not a brush. Unlike a bad range, which drops
  // the load, a bad entry is reported and replaced by 0, so the leaf then lists brush 0 twice.
  int leaf = map.AddLeaf(0, 0, {0, 9999, 1, 2, 3, 4, 5});
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(leaf), MapWriter::Leaf(leaf));
  map.SetRawLump(LUMP_ENTITIES, "abc");  // no terminator in the file
  // The variable and the capture must be set up before the load, since the warning is printed
  // while the leaf brushes are read.
  Cvar_SetString("developer", "1");
  xorm_test::PrintCapture capture;
  Load(map.Build());
  EXPECT_NE(capture.Text().find("[1] invalid leaf brush 0000270f"), std::string::npos)
      << capture.Text();
  EXPECT_EQ(cm.leafBrushes[1], 0);
  EXPECT_STREQ(CM_MapEntityText(), "abc");
  // The count covers the 3 bytes from the file and leaves out the terminator that the load adds.
  EXPECT_EQ(cm.numEntityChars, 3);
}

TEST_F(LoadTest, PatchSurfacesAreCheckedBeforeTheirPointsAreRead) {
  // Makes width * height control points row by row, 8 units apart, on a flat sheet 8 above the
  // floor.
  auto grid = [](int width, int height) {
    std::vector<Vec3> points;
    for (int j = 0; j < height; j++)
      for (int i = 0; i < width; i++) points.push_back({i * 8.0f, -j * 8.0f, 8});
    return points;
  };
  MapWriter map = HollowRoom();
  // 33 * 31 = 1023 points is accepted, while the first damaged case raises the height to 33 and so
  // asks for 1089.
  map.AddPatch(33, 31, grid(33, 31), 0);
  EXPECT_EQ(LoadError(map.Build()), "<none>") << "1023 control points";
  ASSERT_NE(cm.surfaces[0], nullptr);
  EXPECT_EQ(cm.surfaces[0]->contents, CONTENTS_SOLID);
  EXPECT_EQ(cm.surfaces[0]->surfaceFlags, kFloorFlags);

  // Bytes 96 and 100 of a surface hold the patch's width and height, and byte 12 its first vertex.
  // A first vertex of 2 moves the 1023 points past the end of the vertices. The negative sizes
  // multiply to 9, which passes a limit on the product, so the refusal comes from the facet
  // builder. The cut vertex lump is 43 bytes long, less than one vertex.
  const CorruptCase cases[] = {
      {"1089 points", [](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, 0, 100, 33); },
       "CMod_LoadPatches: MAX_PATCH_VERTS"},
      {"huge width", [](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, 0, 96, INT_MAX); },
       "CMod_LoadPatches: MAX_PATCH_VERTS"},
      {"overflowing product",
       [](MapFile &f) {
         // 65536 * 65536 is 2^32, which becomes 0 in 32 bits and would slip under the limit if the
         // sizes were multiplied first.
         f.SetRecordInt(LUMP_SURFACES, 0, 96, 65536);
         f.SetRecordInt(LUMP_SURFACES, 0, 100, 65536);
       },
       "CMod_LoadPatches: MAX_PATCH_VERTS"},
      {"vertices past the lump", [](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, 0, 12, 2); },
       "CMod_LoadPatches: patch 0 lists vertices outside the lump"},
      {"negative first vertex", [](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, 0, 12, -1); },
       "CMod_LoadPatches: patch 0 lists vertices outside the lump"},
      {"patch shader", [](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, 0, 0, 99); },
       "CMod_LoadPatches: bad shaderNum: 99"},
      {"negative sizes",
       [](MapFile &f) {
         f.SetRecordInt(LUMP_SURFACES, 0, 96, -3);
         f.SetRecordInt(LUMP_SURFACES, 0, 100, -3);
       },
       "CM_GeneratePatchFacets: bad parameters: (-3, -3, (nil))"},
      {"partial vertex", [](MapFile &f) { f.SetLump(LUMP_DRAWVERTS, f.LumpOffset(0), 43); },
       "CMod_LoadPatches: funny lump size"},
  };
  const MapFile good = map.Build();
  for (const CorruptCase &c : cases) {
    MapFile damaged = good;
    c.damage(damaged);
    EXPECT_EQ(LoadError(damaged), c.message) << c.what;
  }
}

TEST_F(LoadTest, TemporaryBoxAndClipHandles) {
  Load(ThreeAreas().Build());
  const Vec3 boxMins = {-8, -8, -8}, boxMaxs = {8, 8, 8};
  EXPECT_EQ(CM_MakeTempBox(boxMins.data(), boxMaxs.data(), 0), CLIP_TEMP_BOX);
  const Vec3 inside = {4, 4, 4};
  EXPECT_EQ(CM_ContentsAt(inside.data(), CLIP_TEMP_BOX), CONTENTS_BODY);
  // The temporary box keeps its planes directly behind the map's own, starting at index numPlanes.
  const plane_t *planes = &cm.planes[cm.numPlanes];
  EXPECT_EQ(planes[1].dist, -8);  // -x side of axis 0: -maxs
  EXPECT_EQ(planes[1].type, 3);
  EXPECT_EQ(planes[1].signbits, 1);
  const Vec3 capMins = {-1, -2, -3}, capMaxs = {4, 5, 6};
  // The sizes differ from the box's, so the checks below can tell what a capsule call changes. The
  // bounds are shared by both temporary handles, but the box planes keep 8 where this size would
  // give 4.
  EXPECT_EQ(CM_MakeTempBox(capMins.data(), capMaxs.data(), 1), CLIP_TEMP_CAPSULE);
  EXPECT_EQ(planes[0].dist, 8) << "a capsule leaves the box planes alone";
  for (clipHandle_t h : {CLIP_TEMP_CAPSULE, CLIP_TEMP_BOX}) {
    vec3_t mins, maxs;
    CM_ClipModelBounds(h, mins, maxs);
    EXPECT_EQ(mins[1], -2);
    EXPECT_EQ(maxs[2], 6);
  }

  // The calls are stored and run later inside DropOf, which catches the drop of each one
  // separately.
  struct HandleCase {
    std::function<void()> call;
    const char *message;
  };
  vec3_t mins, maxs;
  // The map has 3 models, so valid handles are 0 to 2 and the two temporary ones. A handle from 3
  // up to those gets the message with the model count in it, and one outside 0 to 255 gets the
  // short message. Handle 3 is the first one past the models, and numLeafs the first leaf number
  // past the end.
  const HandleCase cases[] = {
      {[&] { CM_ClipModelBounds(200, mins, maxs); },
       "CM_ClipHandleToModel: bad handle 3 < 200 < 256"},
      {[&] { CM_ClipModelBounds(300, mins, maxs); }, "CM_ClipHandleToModel: bad handle 300"},
      {[&] { CM_ClipModelBounds(-1, mins, maxs); }, "CM_ClipHandleToModel: bad handle -1"},
      {[&] {
         Trace({0, 0, 0}, {1, 1, 1}, nullptr, nullptr, 3);
       },
       "CM_ClipHandleToModel: bad handle 3 < 3 < 256"},
      {[] { CM_InlineModel(3); }, "CM_InlineModel: bad number"},
      {[] { CM_InlineModel(-1); }, "CM_InlineModel: bad number"},
      {[] { CM_LeafCluster(cm.numLeafs); }, "CM_LeafCluster: bad number"},
      {[] { CM_LeafArea(-1); }, "CM_LeafArea: bad number"},
  };
  for (const HandleCase &c : cases) EXPECT_EQ(DropOf(c.call), c.message);
  // In this map leaf, cluster and area have the same number, so leaf 2 lies in area 2 and leaf 1
  // in cluster 1.
  EXPECT_EQ(CM_LeafArea(2), 2);
  EXPECT_EQ(CM_LeafCluster(1), 1);
}
