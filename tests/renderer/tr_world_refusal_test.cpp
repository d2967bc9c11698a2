// Broken world maps are refused with a drop error that names what is
// wrong, before anything outside the file or the world's arrays is read;
// where the collision model reads the same record it refuses the same
// copy, so that no map loads on one side and not on the other.
#include "collision/cm_local.h"
#include "renderer/tr_world_fixture.h"
#include "support/generated_room.h"

namespace xorm_test {
namespace {

// These are byte offsets of 32-bit fields within a record of the map file, for use with
// SetRecordInt, which takes the lump, the record's number, the offset and the value. A surface
// record is 104 bytes long.
constexpr int kSurfaceShader = 0, kSurfaceFog = 4, kSurfaceKind = 8, kSurfaceFirstVert = 12,
              kSurfaceNumVerts = 16, kSurfaceFirstIndex = 20, kSurfaceNumIndexes = 24;
// The fog's brush number follows a shader name of 64 bytes. A brush record is 12 bytes long and
// starts with the number of its first side.
constexpr int kFogBrush = 64, kBrushFirstSide = 0, kNodePlane = 0, kNodeChild0 = 4;
constexpr int kLeafCluster = 0, kLeafArea = 4, kLeafFirstSurface = 32, kLeafNumSurfaces = 36;
// The two fields follow the model's bounds, which are six floats and so take 24 bytes.
constexpr int kModelFirstSurface = 24, kModelNumSurfaces = 28;

class WorldRefusal : public WorldTest {
 protected:
  // The collision model's drop error for the same bytes, or "<none>".
  static std::string CollisionError(const std::string &bytes) {
    PrintCapture quiet;
    // The collision model keeps its map in global state. It is reset before the load, so that an
    // earlier map has no effect, and again afterwards, whether or not the load threw.
    CM_ResetForTests();
    std::string message = "<none>";
    try {
      int checksum;
      CM_LoadMapBuffer("maps/m.bsp", (const byte *)bytes.data(), (int)bytes.size(), &checksum);
    } catch (const ComAbort &abort) {
      message = abort.code == ERROR_DROP ? Cvar_StringValue("com_errorMessage") : "<other>";
    }
    CM_ResetForTests();
    return message;
  }
  void SetUp() override {
    WorldTest::SetUp();
    // The tables below raise dozens of drop errors one straight after another, so the error code
    // is given a clock that spaces them out.
    Com_SetErrorClock(SpacedErrorClock);
  }
  void TearDown() override {
    // The clock is taken away before the base teardown, so that it does not stay in force for
    // other tests.
    Com_SetErrorClock(nullptr);
    WorldTest::TearDown();
  }
};

// Shortens a lump by one byte.
void Shorten(MapFile &f, int lump) { f.SetLump(lump, f.LumpOffset(lump), f.LumpLength(lump) - 1); }

// The division rounds down to whole records. The count is also the first number past the last
// record, which is how the cases below use it.
int Records(const MapFile &f, int lump, int size) { return f.LumpLength(lump) / size; }

TEST_F(WorldRefusal, BrokenRecordsAreRefusedWithTheirMessages) {
  RoomSurfaces room;
  const MapFile good = GeneratedRoom({}, &room).Build();
  // The undamaged map must load on both sides, or a refusal further down would prove nothing about
  // the damage.
  ASSERT_EQ(Load(good), "<none>");
  ASSERT_EQ(CollisionError(good.bytes), "<none>");
  const int numShaders = Records(good, LUMP_SHADERS, 72);
  const int numSides = Records(good, LUMP_BRUSHSIDES, 8);
  const int numSurfaces = Records(good, LUMP_SURFACES, 104);
  const int numLeafSurfaces = Records(good, LUMP_LEAFSURFACES, 4);
  const int numPlanes = Records(good, LUMP_PLANES, 16);
  // The lambda is called on the spot, so this is a number and not a function. memcpy is used
  // because a field in a byte string need not be aligned for an int.
  auto fogBrushNumber = [&] {
    int32_t v;
    memcpy(&v, good.bytes.data() + good.LumpOffset(LUMP_FOGS) + kFogBrush, 4);
    return v;
  }();
  // The second argument is one of the byte offsets above and not a field's index.
  auto surfaceField = [&](int surface, int field) {
    int32_t v;
    memcpy(&v, good.bytes.data() + good.LumpOffset(LUMP_SURFACES) + surface * 104 + field, 4);
    return v;
  };
  const int pillarVerts = surfaceField(room.pillar, kSurfaceNumVerts);
  // Despite the name this is the count of vertices, one more than the last valid number. lastIndex
  // below is a count in the same way.
  const int lastVert = Records(good, LUMP_DRAWVERTS, 44);
  const int lastIndex = Records(good, LUMP_DRAWINDEXES, 4);
  // The pillar's first index record, by which its triangles name vertices.
  const int pillarIndex = surfaceField(room.pillar, kSurfaceFirstIndex);
  // The value is a vertex number relative to the surface's own first vertex, which is why the
  // limit tried below is pillarVerts and not the size of the whole lump.
  auto setIndex = [&](MapFile &f, int index, int32_t value) {
    f.SetInt((size_t)f.LumpOffset(LUMP_DRAWINDEXES) + 4 * (size_t)index, value);
  };
  // A fog brush needs six sides in a row from its first. With 60 sides in the lump, a first side
  // of 54 uses 54 to 59 and loads, while 55 would need side 60 and is refused.
  auto fogBrushField = [&](MapFile &f, int field, int32_t value) {
    f.SetRecordInt(LUMP_BRUSHES, fogBrushNumber, field, value);
  };

  // Each loading step puts its own name before this text, so the expected message also shows which
  // step noticed the bad size.
  const std::string funny = "(): funny lump size in maps/m.bsp";
  const struct {
    const char *label;
    std::function<void(MapFile &)> damage;
    std::string message;
    bool collisionToo;  // the collision model reads this record and refuses it
  } cases[] = {
      // The lump sizes, step by step.
      {"planes", [](MapFile &f) { Shorten(f, LUMP_PLANES); }, "R_LoadPlanes" + funny, true},
      {"fogs", [](MapFile &f) { Shorten(f, LUMP_FOGS); }, "R_LoadFogs" + funny, false},
      {"fog brushes", [](MapFile &f) { Shorten(f, LUMP_BRUSHES); }, "R_LoadFogs" + funny, true},
      {"fog sides", [](MapFile &f) { Shorten(f, LUMP_BRUSHSIDES); }, "R_LoadFogs" + funny, true},
      {"surfaces", [](MapFile &f) { Shorten(f, LUMP_SURFACES); }, "R_LoadSurfaces" + funny, true},
      {"vertices", [](MapFile &f) { Shorten(f, LUMP_DRAWVERTS); }, "R_LoadSurfaces" + funny, false},
      {"indexes", [](MapFile &f) { Shorten(f, LUMP_DRAWINDEXES); }, "R_LoadSurfaces" + funny,
       false},
      {"leaf surfaces", [](MapFile &f) { Shorten(f, LUMP_LEAFSURFACES); },
       "R_LoadMarksurfaces" + funny, true},
      {"nodes", [](MapFile &f) { Shorten(f, LUMP_NODES); }, "R_LoadNodesAndLeafs" + funny, true},
      {"leafs", [](MapFile &f) { Shorten(f, LUMP_LEAFS); }, "R_LoadNodesAndLeafs" + funny, true},
      {"models", [](MapFile &f) { Shorten(f, LUMP_MODELS); }, "R_LoadSubmodels" + funny, true},
      {"visibility of 4 bytes",
       [](MapFile &f) { f.SetLump(LUMP_VISIBILITY, f.LumpOffset(LUMP_VISIBILITY), 4); },
       "R_LoadClusterVisibility" + funny, true},
      // Surface records.
      {"surface kind 0",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.westFloor, kSurfaceKind, 0); },
       "Bad surfaceType 0", false},
      {"surface kind 5",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.pillar, kSurfaceKind, 5); },
       "Bad surfaceType 5", false},
      {"shader past the last",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.flare, kSurfaceShader, numShaders); },
       "ShaderForShaderNum: bad num " + std::to_string(numShaders), false},
      {"shader -1",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.westFloor, kSurfaceShader, -1); },
       "ShaderForShaderNum: bad num -1", false},
      {"soup index = vertexCount", [&](MapFile &f) { setIndex(f, pillarIndex, pillarVerts); },
       "Bad index in triangle surface", false},
      {"soup index = vertexCount - 1",
       [&](MapFile &f) { setIndex(f, pillarIndex, pillarVerts - 1); }, "<none>", false},
      {"soup index -1", [&](MapFile &f) { setIndex(f, pillarIndex, -1); },
       "Bad index in triangle surface", false},
      {"face index past its points",
       [&](MapFile &f) { setIndex(f, surfaceField(room.westFloor, kSurfaceFirstIndex), 4); },
       "Bad index in face surface", false},
      {"vertices past the lump",
       [&](MapFile &f) {
         // Only three vertices remain from this start to the end of the lump, fewer than the
         // pillar lists.
         f.SetRecordInt(LUMP_SURFACES, room.pillar, kSurfaceFirstVert, lastVert - 3);
       },
       "R_LoadSurfaces: surface " + std::to_string(room.pillar) +
           " lists vertices outside the lump",
       false},
      {"vertex count negative",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.westFloor, kSurfaceNumVerts, -1); },
       "R_LoadSurfaces: surface " + std::to_string(room.westFloor) +
           " lists vertices outside the lump",
       false},
      {"indexes past the lump",
       [&](MapFile &f) {
         // Five index records remain from here, one too few for the two triangles of the
         // four-cornered floor.
         f.SetRecordInt(LUMP_SURFACES, room.westFloor, kSurfaceFirstIndex, lastIndex - 5);
       },
       "R_LoadSurfaces: surface " + std::to_string(room.westFloor) +
           " lists indexes outside the lump",
       false},
      {"index count past 32 bits",
       [&](MapFile &f) {
         // Added in 32 bits to a first index above zero, this count would wrap to a negative
         // number and seem to lie within the lump. The case holds the range check to a form that
         // does not depend on such a sum.
         f.SetRecordInt(LUMP_SURFACES, room.pillar, kSurfaceNumIndexes, 0x7fffffff);
       },
       "R_LoadSurfaces: surface " + std::to_string(room.pillar) + " lists indexes outside the lump",
       false},
      {"fog number past the fogs",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.fogTop, kSurfaceFog, 1); },
       "R_LoadSurfaces: surface " + std::to_string(room.fogTop) + " has bad fog number 1", false},
      {"fog number -2",
       [&](MapFile &f) { f.SetRecordInt(LUMP_SURFACES, room.fogTop, kSurfaceFog, -2); },
       "R_LoadSurfaces: surface " + std::to_string(room.fogTop) + " has bad fog number -2", false},
      // Fog records.
      {"fog brush past the last",
       [&](MapFile &f) { f.SetRecordInt(LUMP_FOGS, 0, kFogBrush, Records(f, LUMP_BRUSHES, 12)); },
       "fog brushNumber out of range", false},
      {"fog brush -1", [&](MapFile &f) { f.SetRecordInt(LUMP_FOGS, 0, kFogBrush, -1); },
       "fog brushNumber out of range", false},
      {"fog brush at the last-but-five side",
       [&](MapFile &f) { fogBrushField(f, kBrushFirstSide, numSides - 6); }, "<none>", false},
      {"fog brush one side later",
       [&](MapFile &f) { fogBrushField(f, kBrushFirstSide, numSides - 5); },
       "fog brush sideNumber out of range", false},
      // Planes named by nodes and brush sides.
      {"node plane past the last",
       [&](MapFile &f) { f.SetRecordInt(LUMP_NODES, 1, kNodePlane, numPlanes); },
       "R_LoadNodesAndLeafs: bad planeNum: " + std::to_string(numPlanes), true},
      {"fog side plane past the last",
       [&](MapFile &f) {
         // The fog names a brush and the brush names its first side, so that number is read from
         // the file before the side can be damaged. The third of the brush's sides then gets plane
         // -7.
         int32_t first;
         memcpy(&first, f.bytes.data() + f.LumpOffset(LUMP_BRUSHES) + 12 * fogBrushNumber, 4);
         f.SetRecordInt(LUMP_BRUSHSIDES, first + 2, 0, -7);
       },
       "R_LoadFogs: bad planeNum: -7", true},
      // The tree.
      {"node child past the nodes",
       [&](MapFile &f) { f.SetRecordInt(LUMP_NODES, 0, kNodeChild0, 2); },
       "R_LoadNodesAndLeafs: node 0 has bad child 2", true},
      {"node child past the leafs",
       [&](MapFile &f) { f.SetRecordInt(LUMP_NODES, 1, kNodeChild0, -4); },
       "R_LoadNodesAndLeafs: node 1 has bad child -4", true},
      {"node tree loop", [&](MapFile &f) { f.SetRecordInt(LUMP_NODES, 1, kNodeChild0, 0); },
       "R_LoadNodesAndLeafs: node 0 is reached twice", true},
      {"node reached twice", [&](MapFile &f) { f.SetRecordInt(LUMP_NODES, 1, kNodeChild0, 1); },
       "R_LoadNodesAndLeafs: node 1 is reached twice", true},
      {"leaf surface number past the surfaces",
       [&](MapFile &f) { f.SetInt(f.LumpOffset(LUMP_LEAFSURFACES), numSurfaces); },
       "R_LoadMarksurfaces: bad surface number " + std::to_string(numSurfaces), true},
      {"leaf surfaces past the list",
       [&](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 2, kLeafFirstSurface, numLeafSurfaces - 1); },
       "R_LoadNodesAndLeafs: leaf 2 lists surfaces outside the lump", true},
      {"leaf surface count negative",
       [&](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 0, kLeafNumSurfaces, -1); },
       "R_LoadNodesAndLeafs: leaf 0 lists surfaces outside the lump", true},
      {"leaf area 256", [&](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 1, kLeafArea, 256); },
       "R_LoadNodesAndLeafs: bad area: 256", true},
      {"leaf area 255", [&](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 1, kLeafArea, 255); },
       "<none>", false},
      {"leaf area -1", [&](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 1, kLeafArea, -1); }, "<none>",
       false},
      {"model surfaces past the surfaces",
       [&](MapFile &f) { f.SetRecordInt(LUMP_MODELS, 1, kModelFirstSurface, numSurfaces + 1); },
       "R_LoadSubmodels: model 1 lists surfaces outside the lump", true},
      {"model surface count past the surfaces",
       [&](MapFile &f) { f.SetRecordInt(LUMP_MODELS, 0, kModelNumSurfaces, numSurfaces + 1); },
       "R_LoadSubmodels: model 0 lists surfaces outside the lump", true},
      // Visibility rows.
      {"leaf cluster past the rows",
       [&](MapFile &f) { f.SetRecordInt(LUMP_LEAFS, 2, kLeafCluster, 3); },
       "R_LoadClusterVisibility: bad cluster: 3", true},
      {"negative cluster count", [](MapFile &f) { f.SetInt(f.LumpOffset(LUMP_VISIBILITY), -1); },
       "R_LoadClusterVisibility: bad cluster count: -1", true},
      {"rows past the lump", [](MapFile &f) { f.SetInt(f.LumpOffset(LUMP_VISIBILITY) + 4, 2); },
       "R_LoadClusterVisibility: bad row size: 2", true},
      {"rows too short for the clusters",
       [](MapFile &f) {
         // The lump opens with the cluster count and then the bytes in a row. Nine clusters need
         // nine bits, so two bytes a row. With a row size of 0 the rows together take no space and
         // fit any lump, so the row size has to be checked against the cluster count as well.
         f.SetInt(f.LumpOffset(LUMP_VISIBILITY), 9);
         f.SetInt(f.LumpOffset(LUMP_VISIBILITY) + 4, 0);
       },
       "R_LoadClusterVisibility: bad row size: 0", true},
      {"negative row size", [](MapFile &f) { f.SetInt(f.LumpOffset(LUMP_VISIBILITY) + 4, -1); },
       "R_LoadClusterVisibility: bad row size: -1", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh copy, so the damage of one does not carry over into the next.
    MapFile damaged = good;
    c.damage(damaged);
    EXPECT_EQ(Load(damaged), c.message);
    // A false flag means that the collision model is not asked, and not that it accepts the map.
    // Where it is asked, only the refusal counts, as its wording is its own.
    if (c.collisionToo) {
      EXPECT_NE(CollisionError(damaged.bytes), "<none>");
    }
  }
}

TEST_F(WorldRefusal, MoreFogsThanTheSortKeyHoldsAreRefused) {
  // The two counts stand on either side of the limit: 31 is the last accepted and 32 the first
  // refused.
  for (int fogs : {31, 32}) {
    SCOPED_TRACE(fogs);
    MapWriter w;
    w.AddShader("textures/f/fog", 0, 0x40);
    int brush = w.AddBrush({0, 0, 0}, {64, 64, 64}, 0);
    // All the fogs share one brush, since only their number matters here.
    for (int i = 0; i < fogs; i++) w.AddFog(0, brush, -1);
    EXPECT_EQ(Load(w.Build()),
              fogs == 31 ? "<none>" : "R_LoadFogs: 32 fogs exceed the limit of 31");
  }
}

TEST_F(WorldRefusal, NodeTreesDeeperThan1024AreRefused) {
  // 1024 levels are the most that may load and 1025 the fewest that must not.
  for (int depth : {1024, 1025}) {
    SCOPED_TRACE(depth);
    MapWriter w;
    w.AddShader("textures/t/wall", 0, 1);
    w.AddBrush({0, 0, 0}, {64, 64, 64}, 0);
    w.AddLeaf(0, 0, {0});
    int plane = w.AddPlane({1, 0, 0}, 32);
    // The nodes form a chain: the first child of node i is node i + 1, the last node ends in leaf
    // 0, and each second child is leaf 0 too. The depth is therefore the number of nodes. A leaf
    // may be shared like this, although a node reached twice is refused.
    for (int i = 0; i < depth; i++)
      w.AddNode(plane, i + 1 < depth ? i + 1 : MapWriter::Leaf(0), MapWriter::Leaf(0));
    MapFile file = w.Build();
    bool deep = depth > 1024;
    EXPECT_EQ(Load(file), deep ? "R_LoadNodesAndLeafs: node tree deeper than 1024" : "<none>");
    // Comparing the two truth values checks both directions: the collision model must accept the
    // tree of 1024 levels and refuse the one of 1025, just as the renderer does.
    EXPECT_EQ(CollisionError(file.bytes) != "<none>", deep);
  }
}

TEST_F(WorldRefusal, PatchesOfBadSizesAreRefused) {
  RoomSurfaces room;
  const MapFile good = GeneratedRoom({true}, &room).Build();
  ASSERT_EQ(Load(good), "<none>");
  // The sound patch must become a grid first, which shows that room.patch names the surface whose
  // size is changed below.
  EXPECT_EQ(*worldData.surfaces[room.patch].surface, SF_GRID);
  const std::string bad =
      "R_LoadSurfaces: surface " + std::to_string(room.patch) + " has a bad patch size ";
  // A side must be odd, at least 3 and not above the limit, which 67 exceeds. The 5 x 3 case
  // passes these rules, but its 15 vertices are more than the patch has in the file, so it is
  // refused for its vertices and not for its size.
  const struct {
    int width, height;
    std::string message;
    bool collisionToo;
  } cases[] = {
      {67, 3, bad + "67 x 3", false},
      {3, 67, bad + "3 x 67", false},
      {4, 3, bad + "4 x 3", true},
      {3, 2, bad + "3 x 2", true},
      {1, 1, bad + "1 x 1", false},
      {-3, 3, bad + "-3 x 3", true},
      {65, 1, bad + "65 x 1", false},
      {5, 3,
       "R_LoadSurfaces: surface " + std::to_string(room.patch) + " lists vertices outside the lump",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    MapFile damaged = good;
    // Width and height are the last two fields of the 104-byte surface record, at bytes 96 and
    // 100.
    damaged.SetRecordInt(LUMP_SURFACES, room.patch, 96, c.width);
    damaged.SetRecordInt(LUMP_SURFACES, room.patch, 100, c.height);
    // The patch is the last surface, so its vertices end the lump.
    EXPECT_EQ(Load(damaged), c.message);
    if (c.collisionToo) {
      EXPECT_NE(CollisionError(damaged.bytes), "<none>");
    }
  }
  // A patch whose shader draws nothing gets the skip record, counted as a
  // mesh, whatever its size.
  MapFile hidden = good;
  // In a shader record the surface flags follow the 64-byte name. Shader 9 is the one the patch
  // uses, and the flag marks it as not drawn.
  hidden.SetRecordInt(LUMP_SHADERS, 9, 64, 0x80);
  // A width of 4 is refused in the table above. It loads here because the skip is decided before
  // the size is looked at.
  hidden.SetRecordInt(LUMP_SURFACES, room.patch, 96, 4);
  ASSERT_EQ(Load(hidden), "<none>");
  EXPECT_EQ(*worldData.surfaces[room.patch].surface, SF_SKIP);
  EXPECT_NE(printed_.find(" 1 meshes,"), std::string::npos) << printed_;
}

}  // namespace
}  // namespace xorm_test
