// Traces through the world and the linked entities, point contents and the
// contact tests, on the arena, through the system calls.
#include "world_fixture.h"

namespace sv_test {
namespace {

using xorm_test::ArenaMap;

class WorldTraceTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    LoadWorld(ArenaMap());
  }

  static trace_t Trace(const Vec3 &start, const Vec3 &end, int pass = ENTITYNUM_NONE,
                       const Vec3 *half = nullptr, int call = G_TRACE, int mask = -1) {
    trace_t tr;
    memset(&tr, 0xCC, sizeof(tr));
    Vec3 mins{}, maxs{};
    if (half) {
      for (size_t i = 0; i < 3; ++i) mins[i] = -(*half)[i], maxs[i] = (*half)[i];
    }
    Call({call, intptr_t(&tr), intptr_t(start.data()), half ? intptr_t(mins.data()) : 0,
          half ? intptr_t(maxs.data()) : 0, intptr_t(end.data()), pass, mask});
    return tr;
  }
  static int Contents(const Vec3 &point, int pass = ENTITYNUM_NONE) {
    return int(Call({G_POINT_CONTENTS, intptr_t(point.data()), pass}));
  }
  static int Contact(gameEntity_t &e, const Vec3 &mins, const Vec3 &maxs, int call) {
    return int(Call({call, intptr_t(mins.data()), intptr_t(maxs.data()), intptr_t(&e)}));
  }
};

TEST_F(WorldTraceTest, WorldHitsAndClearMoves) {
  trace_t inside = Trace({-256, 0, -8}, {-200, 0, -8});  // inside the floor
  EXPECT_EQ(inside.fraction, 0);
  EXPECT_EQ(inside.allSolid, 1);
  EXPECT_EQ(inside.entityNum, ENTITYNUM_WORLD);

  trace_t clear = Trace({-256, 0, 64}, {-200, 0, 64});
  EXPECT_EQ(clear.fraction, 1);
  EXPECT_EQ(clear.entityNum, ENTITYNUM_NONE);

  trace_t wall = Trace({-256, 0, 64}, {-600, 0, 64});
  EXPECT_LT(wall.fraction, 1);
  EXPECT_EQ(wall.entityNum, ENTITYNUM_WORLD);
  EXPECT_EQ(wall.plane.normal[0], 1);

  // A box entity standing inside the world's hit is never reached.
  Box(5, {-540, 0, 64}, {4, 4, 4});
  EXPECT_EQ(Trace({-256, 0, 64}, {-600, 0, 64}).entityNum, ENTITYNUM_WORLD);
}

TEST_F(WorldTraceTest, EntityBoxesStopTraces) {
  Box(5, {-200, 0, 64}, {16, 16, 16});
  trace_t tr = Trace({-300, 0, 64}, {-100, 0, 64});
  EXPECT_EQ(tr.entityNum, 5);
  EXPECT_EQ(tr.plane.normal[0], -1);
  EXPECT_NEAR(tr.endPos[0], -216, 0.2);
  EXPECT_EQ(tr.startSolid, 0);
  // A mask that misses the entity's contents passes through it.
  EXPECT_EQ(Trace({-300, 0, 64}, {-100, 0, 64}, ENTITYNUM_NONE, nullptr, G_TRACE, 0x8000).entityNum,
            ENTITYNUM_NONE);
  // The nearer of two entities wins, whatever their order in the lists.
  Box(6, {-250, 0, 64}, {8, 8, 8});
  EXPECT_EQ(Trace({-300, 0, 64}, {-100, 0, 64}).entityNum, 6);
  EXPECT_EQ(Trace({-100, 0, 64}, {-300, 0, 64}).entityNum, 5);
}

TEST_F(WorldTraceTest, PassEntityAndMissilesNeverBlockItsTraces) {
  const Vec3 start = {-400, 0, 64}, end = {-100, 0, 64};
  gameEntity_t &shooter = Box(10, {-400, 0, 64}, {16, 16, 16});  // the trace starts inside it
  shooter.ownerNum = 20;
  Box(11, {-330, 0, 64}, {4, 4, 4}).ownerNum = 10;  // the shooter's missile
  Box(12, {-300, 0, 64}, {4, 4, 4}).ownerNum = 20;  // another missile of the shooter's owner
  gameEntity_t &owner = Box(20, {-250, 0, 64}, {4, 4, 4});  // the owner itself blocks
  EXPECT_EQ(Trace(start, end, 10).entityNum, 20);
  EXPECT_EQ(Trace(start, end, 10).startSolid, 0);
  // Without a pass entity the shooter's own box holds the start.
  trace_t blind = Trace(start, end);
  EXPECT_EQ(blind.startSolid, 1);
  EXPECT_EQ(blind.entityNum, 11);  // started in 10, stopped by the first missile
  // A pass entity without an owner does not skip entities without one.
  shooter.ownerNum = ENTITYNUM_NONE;
  EXPECT_EQ(Trace(start, end, 10).entityNum, 12);
  owner.ownerNum = ENTITYNUM_NONE;
  EXPECT_EQ(Trace(start, end, 12).entityNum, 11);
  // A pass number outside the module's array has no owner to read.
  EXPECT_EQ(Trace(start, end, 5000).entityNum, 11);
  EXPECT_EQ(Trace(start, end, -2).entityNum, 11);
}

TEST_F(WorldTraceTest, StartInsideAnEntityTakesItsNumber) {
  Box(5, {-200, 0, 64}, {16, 16, 16});
  trace_t out = Trace({-200, 0, 64}, {-100, 0, 64});  // leaves the box
  EXPECT_EQ(out.startSolid, 1);
  EXPECT_EQ(out.allSolid, 0);
  EXPECT_EQ(out.entityNum, 5);
  trace_t stuck = Trace({-200, 0, 64}, {-201, 0, 64});
  EXPECT_EQ(stuck.allSolid, 1);
  EXPECT_EQ(stuck.entityNum, 5);
  EXPECT_EQ(stuck.fraction, 0);
}

// A trace that starts inside one entity and is stopped by another reports
// both, whichever of the two the area lists hold first.
TEST_F(WorldTraceTest, StartSolidSurvivesTheHitOfALaterEntity) {
  const Vec3 start = {-200, 0, 64}, end = {-100, 0, 64};
  for (bool startBoxLinkedFirst : {true, false}) {
    if (Ent(5).linked) Unlink(Ent(5));
    if (Ent(6).linked) Unlink(Ent(6));
    if (startBoxLinkedFirst) Box(5, start, {16, 16, 16});
    Box(6, {-150, 0, 64}, {4, 4, 4});
    if (!startBoxLinkedFirst) Box(5, start, {16, 16, 16});
    trace_t tr = Trace(start, end);
    EXPECT_EQ(tr.startSolid, 1) << startBoxLinkedFirst;
    EXPECT_EQ(tr.allSolid, 0) << startBoxLinkedFirst;
    EXPECT_EQ(tr.entityNum, 6) << startBoxLinkedFirst;
    EXPECT_LT(tr.fraction, 1) << startBoxLinkedFirst;
  }
}

TEST_F(WorldTraceTest, CapsulesAndBoxesDifferAtACorner) {
  // A cube moving past the corner edge of a cube entity: the boxes overlap
  // there, the spheres the two capsules of cubes become do not.
  gameEntity_t &target = Box(5, {-200, 0, 64}, {16, 16, 16});
  const Vec3 half = {8, 8, 8};
  const Vec3 from = {-300, 22, 86}, to = {-100, 22, 86};
  struct Case {
    int svFlags, call, entityNum;
  };
  const Case cases[] = {
      {0, G_TRACE, 5},
      {0, G_TRACE_CAPSULE, 5},
      {SVF_CAPSULE_BOX, G_TRACE, 5},
      {SVF_CAPSULE_BOX, G_TRACE_CAPSULE, ENTITYNUM_NONE},
  };
  for (const Case &c : cases) {
    target.svFlags = c.svFlags;
    Link(target);
    EXPECT_EQ(Trace(from, to, ENTITYNUM_NONE, &half, c.call).entityNum, c.entityNum)
        << c.svFlags << " " << c.call;
  }
  // Head-on the capsules meet as well.
  EXPECT_EQ(Trace({-300, 0, 64}, {-100, 0, 64}, ENTITYNUM_NONE, &half, G_TRACE_CAPSULE).entityNum,
            5);
}

TEST_F(WorldTraceTest, PointContentsJoinsWorldAndEntities) {
  gameEntity_t &door = Ent(30);
  Call({G_SET_BRUSH_MODEL, intptr_t(&door), intptr_t("*1")});
  Box(31, {0, 0, 64}, {4, 4, 4});    // inside the door
  Box(32, {-256, 0, 2}, {8, 8, 8});  // reaching into the floor
  const int door_ = xorm_test::kArenaDoorContents;
  struct Case {
    Vec3 point;
    int pass, contents;
  };
  const Case cases[] = {
      {{-256, 100, 64}, ENTITYNUM_NONE, 0},
      {{-256, 100, -8}, ENTITYNUM_NONE, CONTENTS_SOLID},
      {{-256, 0, -4}, ENTITYNUM_NONE, CONTENTS_SOLID | CONTENTS_BODY},
      {{-256, 0, -4}, 32, CONTENTS_SOLID},
      {{0, 0, 64}, ENTITYNUM_NONE, door_ | CONTENTS_BODY},
      {{0, 0, 64}, 30, CONTENTS_BODY},
      {{0, 0, 64}, 31, door_},
      {{0, 0, 200}, 30, CONTENTS_SOLID},  // the wall above the doorway
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Contents(c.point, c.pass), c.contents)
        << c.point[0] << " " << c.point[1] << " " << c.point[2] << " pass " << c.pass;
  }
}

TEST_F(WorldTraceTest, ContactCallsAnswerTheStartSolidFlag) {
  gameEntity_t &box = Box(5, {-200, 0, 64}, {16, 16, 16});
  struct Case {
    Vec3 mins, maxs;
    int svFlags, box, capsule;
  };
  const Case cases[] = {
      {{-230, -2, 60}, {-220, 2, 62}, 0, 0, 0},  // beside it
      {{-210, -2, 60}, {-190, 2, 62}, 0, 1, 1},  // through its middle
      {{-210, -2, 60}, {-190, 2, 62}, SVF_CAPSULE_BOX, 1, 1},
      // a cube over the corner edge: the two capsules' spheres miss
      {{-186, 14, 78}, {-170, 30, 94}, 0, 1, 1},
      {{-186, 14, 78}, {-170, 30, 94}, SVF_CAPSULE_BOX, 1, 0},
  };
  for (const Case &c : cases) {
    box.svFlags = c.svFlags;
    EXPECT_EQ(Contact(box, c.mins, c.maxs, G_ENTITY_CONTACT), c.box) << c.mins[0] << c.svFlags;
    EXPECT_EQ(Contact(box, c.mins, c.maxs, G_ENTITY_CONTACT_CAPSULE), c.capsule)
        << c.mins[0] << c.svFlags;
  }
  // The door's contact uses its inline model where it stands.
  gameEntity_t &door = Ent(30);
  Call({G_SET_BRUSH_MODEL, intptr_t(&door), intptr_t("*1")});
  EXPECT_EQ(Contact(door, {-2, -2, 60}, {2, 2, 62}, G_ENTITY_CONTACT), 1);
  door.currentOrigin[2] = 200;
  EXPECT_EQ(Contact(door, {-2, -2, 60}, {2, 2, 62}, G_ENTITY_CONTACT), 0);
}

TEST_F(WorldTraceTest, TraceAgainstOneEntity) {
  Box(5, {-200, 0, 64}, {16, 16, 16});
  const vec3_t start = {-300, 0, 64}, end = {-100, 0, 64};
  trace_t tr;
  SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 5, -1, 0);
  EXPECT_EQ(tr.entityNum, 5);
  EXPECT_LT(tr.fraction, 1);
  SV_TraceAgainstEntity(&tr, start, nullptr, nullptr, end, 5, 0x8000, 0);
  EXPECT_EQ(tr.fraction, 1);
  EXPECT_EQ(tr.entityNum, 0);
  const vec3_t away = {-300, 100, 64}, awayEnd = {-100, 100, 64};
  SV_TraceAgainstEntity(&tr, away, nullptr, nullptr, awayEnd, 5, -1, 0);
  EXPECT_EQ(tr.fraction, 1);
  EXPECT_EQ(tr.entityNum, 0);
}

}  // namespace
}  // namespace sv_test
