// Point contents, leaf and brush queries, and area portals.
#include "collision/cm_fixture.h"

using namespace cm_test;

namespace {

class QueryTest : public CmTest {};

int LeafAreaAt(const Vec3 &p) { return CM_LeafArea(CM_PointLeaf(p.data())); }

}  // namespace

TEST_F(QueryTest, PointContentsOfTheWorldAndOfPlacedModels) {
  Load(SlopeRoom().Build());
  struct Case {
    Vec3 point;
    int contents;
  };
  // The slope's surface is at z = x / 2, so at x 64 the heights 31 and 33 lie on either side of
  // it.
  const Case cases[] = {
      {{0, 0, 128}, 0},
      {{0, 0, -8}, CONTENTS_SOLID},
      {{0, 0, 0}, CONTENTS_SOLID},  // on the floor's top plane: inside
      {{0, 0, 0.01f}, 0},
      {{64, 0, 31}, CONTENTS_SOLID},  // under the slope
      {{64, 0, 33}, 0},
      {{-300, 0, 0}, 0},  // outside every brush
  };
  for (const Case &c : cases) EXPECT_EQ(CM_ContentsAt(c.point.data(), 0), c.contents) << c.point[2];

  Load(ThreeAreas().Build());
  const Vec3 p = {100, 0, 64}, origin = {356, 0, 0}, noAngles = {0, 0, 0}, yaw = {0, 90, 0};
  // Taking the origin away from the point gives the model point (-256, 0, 64), which is inside the
  // door.
  EXPECT_EQ(CM_ContentsAtPlaced(p.data(), 1, origin.data(), noAngles.data()), kDoorContents);
  // Turned by 90 degrees about z, the model point (-256, 0, 64) lies at (0, -256, 64).
  const Vec3 doorAt = {0, 0, 0}, turnedPoint = {0, -256, 64}, unturned = {-256, 0, 64};
  EXPECT_EQ(CM_ContentsAtPlaced(turnedPoint.data(), 1, doorAt.data(), yaw.data()), kDoorContents);
  // The unturned point has to miss now, which shows that the angles are really applied.
  EXPECT_EQ(CM_ContentsAtPlaced(unturned.data(), 1, doorAt.data(), yaw.data()), 0);
  // The temporary box never turns.
  const Vec3 mins = {-4, -4, -4}, maxs = {40, 4, 4}, boxPoint = {30, 0, 0};
  CM_MakeTempBox(mins.data(), maxs.data(), 0);
  // Were the yaw applied, (30, 0, 0) would become (0, -30, 0) in the box's space, outside its y
  // range of -4 to 4.
  EXPECT_EQ(CM_ContentsAtPlaced(boxPoint.data(), CLIP_TEMP_BOX, doorAt.data(), yaw.data()),
            CONTENTS_BODY);
}

TEST_F(QueryTest, TemporaryCapsuleContentsComeFromTheCapsule) {
  Load(HollowRoom().Build());
  const Vec3 boxMins = {-100, -100, -100}, boxMaxs = {100, 100, 100};
  CM_MakeTempBox(boxMins.data(), boxMaxs.data(), 0);  // leaves large box planes behind
  const Vec3 capMins = {-16, -16, -32}, capMaxs = {16, 16, 32};
  CM_MakeTempBox(capMins.data(), capMaxs.data(), 1);
  struct Case {
    Vec3 point;
    int contents;
  };
  // The capsule has radius 16 and its sphere centres at z -16 and 16. (15, 15, 0) is 21.2 from the
  // axis; (14, 0, 30) is 14 across and 14 up from the upper centre, 19.8 away. Both are beyond 16.
  const Case cases[] = {
      {{0, 0, 0}, CONTENTS_BODY},
      {{15, 0, 0}, CONTENTS_BODY},
      {{0, 0, 31}, CONTENTS_BODY},
      {{15, 15, 0}, 0},  // inside the bounds, outside the cylinder
      {{14, 0, 30}, 0},  // a corner of the bounds beyond the upper sphere
      {{50, 0, 0}, 0},   // inside the stale box
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CM_ContentsAt(c.point.data(), CLIP_TEMP_CAPSULE), c.contents)
        << c.point[0] << " " << c.point[1] << " " << c.point[2];
  }
}

TEST_F(QueryTest, PointsOnNodePlanesGoToTheFront) {
  MapWriter map = HollowRoom();
  // Both leaves list the same brushes, so only the leaf number tells which side of the plane was
  // taken.
  int back = map.AddLeaf(0, 0, {0, 1, 2, 3, 4, 5});
  int front = map.AddLeaf(1, 1, {0, 1, 2, 3, 4, 5});
  map.AddNode(map.AddPlane({1, 0, 0}, 10), MapWriter::Leaf(front), MapWriter::Leaf(back));
  Load(map.Build());
  const Vec3 on = {10, 0, 0}, behind = {9.99f, 0, 0};
  cmCounters.points = 0;
  EXPECT_EQ(CM_PointLeaf(on.data()), front);
  EXPECT_EQ(CM_PointLeaf(behind.data()), back);
  EXPECT_EQ(cmCounters.points, 2);
  CM_ResetMap();
  // Without a map the lookups answer leaf 0 and empty contents instead of failing.
  EXPECT_EQ(CM_PointLeaf(on.data()), 0);
  EXPECT_EQ(CM_ContentsAt(on.data(), 0), 0);
  EXPECT_EQ(cmCounters.points, 2) << "no map, no lookup";
}

TEST_F(QueryTest, BoxLeafListsOverflowButKeepTheLastLeaf) {
  MapWriter map = HollowRoom();
  TreeOptions options;
  // Leaves towards +x get cluster -1, so that the search for the last leaf has some to skip.
  options.clusterOf = [](const Vec3 &p) { return p[0] > 200 ? -1 : 3; };
  map.BuildTree(options);
  Load(map.Build());
  const Vec3 mins = {-300, -300, -300}, maxs = {300, 300, 300};
  // -5 is no leaf number, so a call that leaves last unwritten would show up.
  int all[1024], last = -5;
  int count = CM_BoxLeafs(mins.data(), maxs.data(), all, 1024, &last);
  ASSERT_EQ(count, cm.numLeafs);
  int expectedLast = 0;
  for (int i = 0; i < count; i++)
    if (cm.leafs[all[i]].cluster != -1) expectedLast = all[i];
  EXPECT_EQ(last, expectedLast);
  int two[2];
  // The return value is capped at the size of the list, but the walk goes on past it to find the
  // last leaf with a cluster.
  EXPECT_EQ(CM_BoxLeafs(mins.data(), maxs.data(), two, 2, &last), 2);
  EXPECT_EQ(two[0], all[0]);
  EXPECT_EQ(last, expectedLast) << "reported among all leaves reached";

  // Brushes in a box: each once, touching faces not counted.
  clipBrush_t *brushes[16];
  const Vec3 nearFloor = {-10, -10, -5}, above = {10, 10, 10};
  ASSERT_EQ(CM_BrushesInBox(nearFloor.data(), above.data(), brushes, 16), 1);
  EXPECT_EQ(brushes[0], &cm.brushes[0]);
  // With its bottom exactly on the floor's top plane the box finds nothing, unlike a point there,
  // which counts as inside the brush.
  const Vec3 touching = {-10, -10, 0};
  EXPECT_EQ(CM_BrushesInBox(touching.data(), above.data(), brushes, 16), 0);
  // The six brushes of the room come back once each, however many leaves list them.
  EXPECT_EQ(CM_BrushesInBox(mins.data(), maxs.data(), brushes, 16), 6);
  EXPECT_EQ(CM_BrushesInBox(mins.data(), maxs.data(), brushes, 4), 4);
}

TEST_F(QueryTest, AreaPortalsCountOpensAndFlood) {
  Load(ThreeAreas().Build());
  ASSERT_EQ(cm.numAreas, 3);
  EXPECT_EQ(LeafAreaAt({-500, 0, 64}), 0);
  EXPECT_EQ(LeafAreaAt({0, 0, 64}), 1);
  EXPECT_EQ(LeafAreaAt({500, 0, 64}), 2);
  EXPECT_FALSE(CM_AreasLinked(0, 1));
  EXPECT_TRUE(CM_AreasLinked(1, 1));

  CM_AdjustAreaPortalState(0, 1, 1);
  // A portal is a count kept for both directions, so this raises the same pair to 2 and it takes
  // two closes to part the areas.
  CM_AdjustAreaPortalState(1, 0, 1);  // the same portal opened twice
  EXPECT_TRUE(CM_AreasLinked(0, 1));
  EXPECT_FALSE(CM_AreasLinked(0, 2));
  CM_AdjustAreaPortalState(1, 2, 1);
  EXPECT_TRUE(CM_AreasLinked(0, 2)) << "linked through area 1";
  byte mask[32] = {};
  // The result is the number of mask bytes, one for three areas. Bit n stands for area n, so 0x07
  // means that all three are reached from area 2.
  EXPECT_EQ(CM_AreaMaskFor(mask, 2), 1);
  EXPECT_EQ(mask[0], 0x07);

  CM_AdjustAreaPortalState(0, 1, 0);
  EXPECT_TRUE(CM_AreasLinked(0, 1)) << "one open reference left";
  CM_AdjustAreaPortalState(0, 1, 0);
  EXPECT_FALSE(CM_AreasLinked(0, 1));
  EXPECT_TRUE(CM_AreasLinked(1, 2));
  // A third close is refused before the counts change.
  EXPECT_EQ(DropOf([] { CM_AdjustAreaPortalState(0, 1, 0); }),
            "CM_AdjustAreaPortalState: negative reference count");
  // The matrix has one row of three counts per area, and a pair is stored both ways round; both
  // entries must still be 0 and not -1, or the next open would only bring them back to 0.
  EXPECT_EQ(cm.areaPortals[0 * 3 + 1], 0);
  EXPECT_EQ(cm.areaPortals[1 * 3 + 0], 0);
  CM_AdjustAreaPortalState(0, 1, 1);
  EXPECT_TRUE(CM_AreasLinked(0, 1)) << "one open makes them linked again";

  // Cleared before the next call, so that leftover bits cannot pass for its result.
  std::fill(std::begin(mask), std::end(mask), 0);
  CM_AdjustAreaPortalState(1, 2, 0);
  EXPECT_EQ(CM_AreaMaskFor(mask, 2), 1);
  // With both portals closed area 2 sees only itself, bit 2.
  EXPECT_EQ(mask[0], 0x04);
  mask[0] = 0;
  EXPECT_EQ(CM_AreaMaskFor(mask, 0), 1);
  EXPECT_EQ(mask[0], 0x03);

  // Negative areas: no change, never linked; too large: drop errors.
  CM_AdjustAreaPortalState(-1, 2, 1);
  EXPECT_EQ(cm.areaPortals[1 * 3 + 2], 0);
  EXPECT_FALSE(CM_AreasLinked(-1, 0));
  EXPECT_EQ(DropOf([] { CM_AdjustAreaPortalState(0, 3, 1); }),
            "CM_ChangeAreaPortalState: bad area number");
  EXPECT_EQ(DropOf([] { CM_AreasLinked(3, 0); }), "area >= cm.numAreas");
  mask[0] = 0;
  EXPECT_EQ(CM_AreaMaskFor(mask, 7), 1);
  EXPECT_EQ(mask[0], 0) << "an area the map lacks sets no bits";

  Cvar_SetString("cm_noAreas", "1");
  // cm_noAreas links everything, even a negative area, and fills the whole mask byte, including
  // bits for areas the map does not have.
  EXPECT_TRUE(CM_AreasLinked(0, 2));
  EXPECT_TRUE(CM_AreasLinked(-1, 2));
  EXPECT_EQ(CM_AreaMaskFor(mask, 0), 1);
  EXPECT_EQ(mask[0], 0xff);
}

TEST_F(QueryTest, AreaMaskOfNineAreasTouchesTwoBytes) {
  MapWriter map = HollowRoom();
  // Area 8 is the highest number used, which makes nine areas, one more than a single mask byte
  // can hold.
  map.AddLeaf(0, 8, {0, 1, 2});
  map.AddLeaf(0, 0, {3, 4, 5});
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(1), MapWriter::Leaf(0));
  Load(map.Build());
  // The 0x5a bytes are markers behind the two that may be written.
  byte mask[4] = {0, 0, 0x5a, 0x5a};
  // Area -1 asks for everything: both bytes are filled completely, though the second needs only
  // one bit.
  EXPECT_EQ(CM_AreaMaskFor(mask, -1), 2);
  EXPECT_EQ(mask[0], 0xff);
  EXPECT_EQ(mask[1], 0xff);
  EXPECT_EQ(mask[2], 0x5a);
  byte one[4] = {};
  CM_AreaMaskFor(one, 8);
  EXPECT_EQ(one[0], 0);
  // Area 8 is bit 0 of the second byte, and with no portal open no other bit is set.
  EXPECT_EQ(one[1], 0x01);
}
