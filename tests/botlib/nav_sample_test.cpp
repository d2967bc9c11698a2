// Navigation sampling over box-room worlds: areas of points, box traces,
// areas along lines, reachability area numbers, entity links and the
// entity table.
#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::NavBoxSpec;

// Worlds are built as boxes, written as a navigation file and loaded through the exports, so
// sampling runs on data that has passed the loader's checks.
class NavSampleTest : public xorm_test::BotLibHost {
 protected:
  // Writes the world as maps/w.aas and loads it through the exports.
  void LoadWorld(const BoxWorld &world, bool ready = true) {
    dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
                xorm_test::BuildNavFile(world.spec));
    // Starts the library only once, so a test can call this repeatedly to replace the map. A
    // failed assertion returns from this helper only; the calling test goes on.
    if (!botlib.setup) ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("w")}), 0);
    // The first frame makes navigation ready. Tests that need the state before it, or want to run
    // the first step themselves, pass false.
    if (ready) Call(130, {Word(0.1f)});
    // Drops the loading messages so that later checks of the printed text see only what the test
    // itself caused.
    TakePrints();
  }
  int Area(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return int(Call(4, {Word(p)}));
  }
  // Returns the first plane with this normal and distance, or -1. Exact float comparison works
  // because the boxes have whole number coordinates. The plane facing the other way is stored at
  // the next index.
  static int PlanePair(float axisNormalX, float dist) {
    for (int i = 0; i < aasworld.numplanes; ++i) {
      if (aasworld.planes[i].normal[0] == axisNormalX && aasworld.planes[i].dist == dist) return i;
    }
    return -1;
  }
};

// Lays rooms of 256 by 256 by 64 along x. Area 0 is reserved, so box i becomes area i + 1 and
// spans x from i * 256 to (i + 1) * 256. Only the second box takes the given presence; the others
// allow both normal and crouched.
std::vector<NavBoxSpec> Row(int count, int middlePresence = 6) {
  std::vector<NavBoxSpec> boxes;
  for (int i = 0; i < count; ++i)
    boxes.push_back({{i * 256.f, 0, 0}, {(i + 1) * 256.f, 256, 64}, i == 1 ? middlePresence : 6});
  return boxes;
}

TEST_F(NavSampleTest, PointsLieInTheirAreas) {
  NavBoxSpec crouch{{0, 0, 0}, {256, 64, 16}, 4};
  NavBoxSpec pool{{0, 0, -128}, {256, 256, 0}, 6, 1};
  const struct {
    const char *name;
    std::vector<NavBoxSpec> boxes;
  } layouts[] = {
      {"room", {{{0, 0, 0}, {256, 256, 64}}}},
      {"row", Row(3)},
      {"step", {{{0, 0, 0}, {128, 128, 64}}, {{128, 0, 16}, {256, 128, 80}}}},
      {"tunnel", {{{-256, 0, 0}, {0, 64, 64}}, crouch}},
      {"pool", {{{0, 0, 0}, {256, 256, 64}}, pool}},
      {"grid", xorm_test::GridLayout(25, 20, 64)},
  };
  for (const auto &layout : layouts) {
    // Loaded without a frame: finding the area of a point needs only the map, not the ready state.
    LoadWorld(xorm_test::BuildBoxWorld(layout.boxes), false);
    ASSERT_EQ(aasworld.numareas, int(layout.boxes.size()) + 1) << layout.name;
    int misses = 0;
    for (int a = 1; a < aasworld.numareas; ++a) {
      const navArea_t &area = aasworld.areas[a];
      // Misses are added up and checked once per layout, which keeps a broken tree from printing a
      // failure for every point.
      misses += Area(area.center[0], area.center[1], area.center[2]) != a;
      for (int corner = 0; corner < 8; ++corner) {
        float p[3];
        // Bit k of the corner picks the high or low side of axis k, so corner 5 takes high x, low
        // y and high z. Moving one unit inwards keeps the point off planes shared with a
        // neighbour; in the first room that corner is (255, 1, 63).
        for (int k = 0; k < 3; ++k) p[k] = corner & (1 << k) ? area.maxs[k] - 1 : area.mins[k] + 1;
        misses += Area(p[0], p[1], p[2]) != a;
      }
    }
    EXPECT_EQ(misses, 0) << layout.name;
    // Points outside every room give 0, the reserved area.
    EXPECT_EQ(Area(-5000, 0, 0), 0) << layout.name;
    EXPECT_EQ(Area(10, 10, 5000), 0) << layout.name;
  }
  // A point on a node plane goes to the back child: the western room.
  LoadWorld(xorm_test::BuildBoxWorld(Row(3)), false);
  EXPECT_EQ(Area(256, 100, 32), 1);
  EXPECT_EQ(Area(512, 100, 32), 2);
  EXPECT_EQ(TakePrintText(), "");

  // After a stop the same query must give 0 and a message instead of reading the freed tree.
  Call(BOTLIB_SLOT_STOP);
  TakePrints();
  EXPECT_EQ(Area(0, 0, 0), 0);
  EXPECT_EQ(TakePrintText(), "3:AAS_PointAreaNum: aas not loaded\n");
}

TEST_F(NavSampleTest, BoxTraces) {
  LoadWorld(xorm_test::BuildBoxWorld(Row(2, 4)));
  // Into the room's far wall: stopped short, the plane facing the mover.
  const float start[3] = {64, 128, 32}, wall[3] = {64, 128, -100};
  // The trace moves a point through the areas; the size of the presence box is not subtracted, so
  // it gets down to the floor at 0.
  navTrace_t trace = AAS_TraceBoundingBox(start, wall, PRESENCE_NORMAL, -1);
  EXPECT_EQ(trace.startsolid, 0);
  EXPECT_FLOAT_EQ(trace.endpos[2], 0.25f);
  // The fraction stops an eighth of a unit short of the plane: (32 - 0.125) / 132. The end point
  // is pulled back another eighth, which gives 0.25, so the two do not agree exactly.
  EXPECT_NEAR(trace.fraction, 31.875f / 132, 1e-6);
  // Solid space counts as area 0, while lastarea keeps the last area the trace passed through.
  EXPECT_EQ(trace.area, 0);
  EXPECT_EQ(trace.lastarea, 1);
  int floor = -1;
  for (int i = 0; i < aasworld.numplanes; ++i)
    if (aasworld.planes[i].normal[2] == 1 && aasworld.planes[i].dist == 0) floor = i;
  EXPECT_EQ(trace.planenum, floor);  // the normal already faces the mover

  // Into the crouch-only room: stopped before the crossing, plane flipped.
  const float east[3] = {400, 128, 32};
  trace = AAS_TraceBoundingBox(start, east, PRESENCE_NORMAL, -1);
  // The same quarter unit before the plane at x = 256 as at the floor.
  EXPECT_FLOAT_EQ(trace.endpos[0], 255.75f);
  // Here the blocking side is a real area that does not allow the presence type, so its number is
  // reported instead of 0.
  EXPECT_EQ(trace.area, 2);
  // The plane at 256 with normal +x points along the movement, so the trace reports its opposite,
  // stored one index further on.
  EXPECT_EQ(trace.planenum, PlanePair(1, 256) + 1);
  // A crouched trace may enter the second room, so the same line now runs its full length.
  trace = AAS_TraceBoundingBox(start, east, PRESENCE_CROUCH, -1);
  EXPECT_FLOAT_EQ(trace.fraction, 1);
  EXPECT_EQ(trace.lastarea, 2);
  EXPECT_FLOAT_EQ(trace.endpos[0], 400);

  // From solid.
  const float inside[3] = {-50, 128, 32};
  // A start in solid returns at once, with fraction 0 and the end left at the start, whatever lies
  // along the line.
  trace = AAS_TraceBoundingBox(inside, east, PRESENCE_NORMAL, -1);
  EXPECT_EQ(trace.startsolid, 1);
  EXPECT_FLOAT_EQ(trace.fraction, 0);
  EXPECT_FLOAT_EQ(trace.endpos[0], -50);
}

TEST_F(NavSampleTest, AreasAlongALine) {
  LoadWorld(xorm_test::BuildBoxWorld(Row(3)));
  const float start[3] = {100, 128, 32}, end[3] = {700, 128, 32};
  int areas[8];
  float points[8][3];
  // Each point is where the line enters its area: the start itself for the first, then the
  // crossings at 256 and 512.
  ASSERT_EQ(Call(6, {Word(start), Word(end), Word(areas), Word(points), 8}), 3);
  EXPECT_EQ(areas[0], 1);
  EXPECT_EQ(areas[1], 2);
  EXPECT_EQ(areas[2], 3);
  EXPECT_FLOAT_EQ(points[0][0], 100);
  EXPECT_FLOAT_EQ(points[1][0], 256);
  EXPECT_FLOAT_EQ(points[2][0], 512);
  // The points array may be null, and the count is cut to the room in the caller's array.
  EXPECT_EQ(Call(6, {Word(start), Word(end), Word(areas), 0, 1}), 1);
  EXPECT_EQ(areas[0], 1);
  // The marker 77 shows that a limit of 0 leaves the array unwritten.
  areas[0] = 77;
  EXPECT_EQ(Call(6, {Word(start), Word(end), Word(areas), 0, 0}), 0);
  EXPECT_EQ(areas[0], 77);

  navAreaInfo_t info;
  EXPECT_EQ(Call(8, {2, Word(&info)}), 52);
  EXPECT_FLOAT_EQ(info.mins[0], 256);
  EXPECT_FLOAT_EQ(info.center[0], 384);
  EXPECT_EQ(info.presencetype, 6);
  // Areas 0 to 3 exist in this world, so 4 is the first number out of range; the answer is then 0.
  EXPECT_EQ(Call(8, {4, Word(&info)}), 0);
  EXPECT_EQ(TakePrintText(), "3:AAS_AreaInfo: areanum 4 out of range\n");

  float mins[3], maxs[3];
  Call(2, {PRESENCE_NORMAL, Word(mins), Word(maxs)});
  EXPECT_FLOAT_EQ(maxs[2], 32);
  // 7 is not a known presence type. The call prints an error but still fills in a box, here with
  // its top at 8 instead of the 32 of the normal one.
  Call(2, {7, Word(mins), Word(maxs)});
  EXPECT_FLOAT_EQ(maxs[2], 8);
  EXPECT_EQ(TakePrintText(), "4:AAS_PresenceTypeBoundingBox: unknown presence type\n");

  // The shared face between rooms 1 and 2 holds points of its rectangle.
  const float onFace[3] = {256, 100, 30}, offFace[3] = {256, 300, 30};
  int face = -1;
  // Face 0 is reserved, so the search starts at 1 and the assertion below also rejects a face that
  // was not found. Room 2 is in front because the plane's normal points to +x.
  for (int f = 1; f < aasworld.numfaces; ++f)
    if (aasworld.faces[f].frontarea == 2 && aasworld.faces[f].backarea == 1) face = f;
  ASSERT_GT(face, 0);
  EXPECT_EQ(AAS_PointWithinFace(face, onFace, 0.1f), 1);
  EXPECT_EQ(AAS_PointWithinFace(face, offFace, 0.1f), 0);
}

TEST_F(NavSampleTest, ReachabilityAreaNumbers) {
  BoxWorld world = xorm_test::BuildBoxWorld(Row(3));
  auto &s = world.spec;
  // Record 0 is reserved, and the loop below gives area a the single reachability a: 1 leads to 2,
  // 2 to 3, and 3 back to 2.
  s.reaches = {{}, {2}, {3}, {2}};
  s.settings[1].cluster = 1;
  s.settings[1].clusterArea = 0;
  // A negative cluster is a negated portal number: area 2 is portal 1, which joins clusters 1 and
  // 2.
  s.settings[2].cluster = -1;
  s.settings[3].cluster = 2;
  s.settings[3].clusterArea = 0;
  for (int a = 1; a <= 3; ++a) {
    s.settings[size_t(a)].numReach = 1;
    s.settings[size_t(a)].firstReach = a;
  }
  s.portals = {{}, {2, 1, 2, {1, 1}}};
  // Both clusters have one slot in the portal index, and both slots name the same portal.
  s.portalIndex = {1, 1};
  s.clusters = {{}, {2, 2, 1, 0}, {2, 2, 1, 1}};
  LoadWorld(world, false);
  const float p1[3] = {100, 128, 32}, p2[3] = {300, 128, 32}, p3[3] = {600, 128, 32},
              solid[3] = {-100, 0, 0};
  // Gives 0 before the first frame, though the same point answers 2 once navigation is ready.
  EXPECT_EQ(Call(5, {Word(p3)}), 0);  // not ready
  Call(130, {Word(0.1f)});
  // A null point asks for the total: two reachable areas in each cluster, the portal being counted
  // in both, make 4.
  EXPECT_EQ(Call(5, {0}), 4);
  EXPECT_EQ(Call(5, {Word(p1)}), 0);
  EXPECT_EQ(Call(5, {Word(p2)}), 1);  // the portal, numbered in its front cluster
  // The number is the area's place in its cluster plus the reachable areas of the clusters before
  // it: 2 from cluster 1 plus 0.
  EXPECT_EQ(Call(5, {Word(p3)}), 2);
  // Solid also gives 0, so the result alone cannot tell it from the first numbered area.
  EXPECT_EQ(Call(5, {Word(solid)}), 0);
  TakePrints();
}

// Each link sits in two lists: next_ent runs through the entities in one area, next_area through
// the areas of one entity.
int LinksInArea(int area) {
  int count = 0;
  for (const navAreaLink_t *l = aasworld.arealinkedentities[area]; l; l = l->next_ent) ++count;
  return count;
}

TEST_F(NavSampleTest, EntityLinks) {
  const float minsA[3] = {10, 10, 10}, maxsA[3] = {20, 20, 20};
  EXPECT_EQ(AAS_LinkEntity(minsA, maxsA, 5), nullptr);
  EXPECT_EQ(TakePrintText(), "3:AAS_LinkEntity: aas not loaded\n");

  LoadWorld(xorm_test::BuildBoxWorld(Row(2)));
  const int free = aasworld.numfreelinks;
  navAreaLink_t *first = AAS_LinkEntity(minsA, maxsA, 5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->areanum, 1);
  // A null result can also mean that the entity is already linked wherever the box reaches; the
  // area then keeps its single link.
  EXPECT_EQ(AAS_LinkEntity(minsA, maxsA, 5), nullptr);  // already there
  EXPECT_EQ(LinksInArea(1), 1);

  const float wide0[3] = {200, 10, 10}, wide1[3] = {300, 20, 20};
  int areas[4] = {9, 9, 9, 9};
  EXPECT_EQ(Call(7, {Word(wide0), Word(wide1), Word(areas), 4}), 2);
  // The box from 200 to 300 crosses the wall at 256. The sum accepts areas 1 and 2 in either
  // order.
  EXPECT_EQ(areas[0] + areas[1], 3);
  EXPECT_EQ(Call(7, {Word(wide0), Word(wide1), Word(areas), 0}), 0);
  // The box queries must leave no links behind: only the one held by entity 5 is still missing
  // from the free count.
  EXPECT_EQ(aasworld.numfreelinks, free - 1);
  AAS_ReleaseEntityLinks(first);
  EXPECT_EQ(LinksInArea(1), 0);
  EXPECT_EQ(aasworld.numfreelinks, free);

  // A new map load gives every link back.
  AAS_LinkEntity(wide0, wide1, 6);
  ASSERT_EQ(Call(131, {Word("w")}), 0);
  // The links of entity 6 were never released, so only the load itself can have refilled the heap.
  EXPECT_EQ(aasworld.numfreelinks, aasworld.linkheapsize);
  EXPECT_EQ(LinksInArea(2), 0);
  TakePrints();
}

TEST_F(NavSampleTest, ExhaustedLinkHeap) {
  for (const char *developer : {"0", "1"}) {
    // Each pass begins from a reset library, and both settings are stored before LoadWorld starts
    // it.
    BotLib_ResetForTests();
    Call(BOTLIB_SLOT_STORE_SETTING, {Word("max_aaslinks"), Word("1")});
    Call(BOTLIB_SLOT_STORE_SETTING, {Word("bot_developer"), Word(developer)});
    LoadWorld(xorm_test::BuildBoxWorld(Row(2)));
    const float wide0[3] = {200, 10, 10}, wide1[3] = {300, 20, 20};
    // The box needs two links but the heap holds one. The caller gets a shortened chain, not null,
    // and must still release it.
    navAreaLink_t *links = AAS_LinkEntity(wide0, wide1, 3);
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->next_area, nullptr);
    // The shortage is reported only when bot_developer is on; otherwise the chain is cut silently.
    EXPECT_EQ(TakePrintText(), developer[0] == '1' ? "4:empty aas link heap\n" : "");
    AAS_ReleaseEntityLinks(links);
  }
}

class NavEntityTest : public NavSampleTest {
 protected:
  // Sends a solid box, a cube reaching half units from the origin on each side. All other fields
  // stay zero, so repeated calls differ only in what the test passes.
  intptr_t Update(int entnum, const float *origin, float half = 8) {
    botEntityUpdate_t state{};
    state.solid = 2;
    for (int i = 0; i < 3; ++i) {
      state.origin[i] = origin[i];
      state.mins[i] = -half;
      state.maxs[i] = half;
    }
    return Call(132, {entnum, Word(&state)});
  }
  void Frame(float time) { Call(130, {Word(time)}); }
};

TEST_F(NavEntityTest, TheEntityTable) {
  // Loaded without a frame, so that the step at 0.1 below is the first one.
  LoadWorld(xorm_test::BuildBoxWorld(Row(2)), false);
  const float inWest[3] = {100, 128, 32};
  Frame(0.1f);  // the first step: every update relinks
  TakePrints();
  EXPECT_EQ(Update(3, inWest), 0);
  navAreaLink_t *links = aasworld.entities[3].areas;
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->areanum, 1);
  Frame(0.2f);
  EXPECT_EQ(Update(3, inWest), 0);
  // Comparing the pointer shows that the chain itself was kept, which a check of its area numbers
  // could not tell from a relink.
  EXPECT_EQ(aasworld.entities[3].areas, links);  // unchanged: not relinked
  // A size change relinks without a move: the box now reaches both rooms.
  EXPECT_EQ(Update(3, inWest, 200), 0);
  ASSERT_NE(aasworld.entities[3].areas, nullptr);
  // With half 200 around x = 100 the box reaches 300, past the wall at 256.
  EXPECT_NE(aasworld.entities[3].areas->next_area, nullptr);
  // Not updated: kept for one step, gone at the next.
  Frame(0.3f);
  EXPECT_NE(aasworld.entities[3].areas, nullptr);
  Frame(0.4f);
  EXPECT_EQ(aasworld.entities[3].areas, nullptr);

  EXPECT_EQ(Update(ENTITYNUM_WORLD, inWest), 0);
  // The world's state is stored and valid, but it is not linked into areas, which its box would
  // otherwise fill.
  EXPECT_EQ(aasworld.entities[ENTITYNUM_WORLD].areas, nullptr);
  EXPECT_EQ(aasworld.entities[ENTITYNUM_WORLD].i.valid, 1);
  Update(0, inWest);
  // Numbers below -1 act like -1, which starts the walk at the first valid entity.
  EXPECT_EQ(AAS_EntityAfter(-5), AAS_EntityAfter(-1));
  EXPECT_EQ(AAS_EntityAfter(-1), 0);
  // Entity 3 was dropped when its updates stopped, so the walk goes from 0 straight to the world.
  EXPECT_EQ(AAS_EntityAfter(0), ENTITYNUM_WORLD);

  navEntityInfo_t info;
  Call(0, {ENTITYNUM_WORLD, Word(&info)});
  EXPECT_EQ(info.number, ENTITYNUM_WORLD);
  EXPECT_FLOAT_EQ(info.origin[0], 100);
  EXPECT_FLOAT_EQ(info.updateTime, 0.4f);
  // The filler makes it visible that a bad entity number clears the whole answer instead of
  // leaving it as it was.
  memset(&info, 0x55, sizeof(info));
  Call(0, {2000, Word(&info)});
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(info.number, 0);
  float origin[3] = {7, 7, 7}, mins[3] = {5, 5, 5}, maxs[3] = {5, 5, 5};
  // The helpers treat a bad number differently: the origin is zeroed, the model and type queries
  // return 0, and the size call leaves the caller's vectors alone.
  AAS_EntityOrigin(-1, origin);
  EXPECT_FLOAT_EQ(origin[0], 0);
  EXPECT_EQ(AAS_EntityModelindex(1024), 0);
  EXPECT_EQ(AAS_EntityType(1024), 0);
  EXPECT_EQ(AAS_EntityModelNum(-3), 0);
  AAS_EntitySize(5000, mins, maxs);
  EXPECT_FLOAT_EQ(mins[0], 5);  // untouched
  EXPECT_EQ(TakePrintText(),
            "4:AAS_EntityInfo: entnum 2000 out of range\n"
            "4:AAS_EntityOrigin: entnum -1 out of range\n"
            "4:AAS_EntityModelindex: entnum 1024 out of range\n"
            "4:AAS_EntityType: entnum 1024 out of range\n"
            "4:AAS_EntityModelNum: entnum -3 out of range\n"
            "4:AAS_EntitySize: entnum 5000 out of range\n");
}

}  // namespace

#include "support/arena_map.h"
#include "support/botlib_world_host.h"

namespace {

class NavWorldTest : public xorm_test::BotLibWorldHost {
 protected:
  // Always starts the library, so it can be called once per test. Both tests load the collision
  // world first.
  void LoadNav(const BoxWorld &world) {
    dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
                xorm_test::BuildNavFile(world.spec));
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("w")}), 0);
    Call(130, {Word(0.1f)});
    TakePrints();
  }
};

// The engine's entity trace stops a box trace at an entity linked into an
// area; the fraction is measured along the whole trace.
TEST_F(NavWorldTest, TracesStopAtLinkedEntities) {
  LoadCollisionWorld(xorm_test::ArenaMap());
  LoadNav(xorm_test::BuildBoxWorld(Row(2)));
  // The arena's door, moved so that its box is centred on (300, 128, 32).
  vec3_t low, high;
  CM_ClipModelBounds(CM_InlineModel(xorm_test::kArenaDoorModel), low, high);
  xorm_test::Vec3 origin;
  // The model's box need not be centred on its own origin, so the centre is subtracted. With
  // bounds from 0 to 64 along x, the origin would be 300 - 32 = 268.
  for (int k = 0; k < 3; ++k)
    origin[size_t(k)] = (k == 0 ? 300 : k == 1 ? 128 : 32) - (low[k] + high[k]) / 2;
  ModelEntity(5, xorm_test::kArenaDoorModel, xorm_test::kArenaDoorContents, origin);
  float mins[3], maxs[3];
  for (int k = 0; k < 3; ++k) {
    mins[k] = origin[size_t(k)] + low[k];
    maxs[k] = origin[size_t(k)] + high[k];
  }
  // The link makes the entity a candidate: the trace tests only entities found in the areas it
  // passes, so the box must be in world coordinates.
  navAreaLink_t *links = AAS_LinkEntity(mins, maxs, 5);
  ASSERT_NE(links, nullptr);
  const float start[3] = {64, 128, 32}, end[3] = {480, 128, 32};
  // Passing 0 turns the entity test on and skips only entity 0, so the door at 5 still blocks.
  navTrace_t trace = AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, 0);
  EXPECT_EQ(trace.ent, 5);
  EXPECT_EQ(trace.area, 0);
  EXPECT_EQ(trace.planenum, 0);
  // The box of the normal presence reaches 15 units ahead of its origin, so the origin stops that
  // far before the door.
  EXPECT_NEAR(trace.endpos[0], mins[0] - 15, 1.0);  // the engine keeps its own margin
  // 416 is the whole way from 64 to 480, not just the part inside the area where the door was met.
  EXPECT_NEAR(trace.fraction, (trace.endpos[0] - 64) / 416, 1e-5);
  // With -1 no entity is tested at all, and the line runs through the door.
  trace = AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, -1);
  EXPECT_EQ(trace.ent, 0);
  EXPECT_FLOAT_EQ(trace.fraction, 1);
  trace = AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, 5);  // the entity skipped
  EXPECT_EQ(trace.ent, 0);
  AAS_ReleaseEntityLinks(links);
}

// An inline-model entity that turns is relinked; its box becomes the cube
// of the model's radius that the engine gives for any rotation.
TEST_F(NavWorldTest, TurningInlineModelsFollowTheirAngles) {
  LoadCollisionWorld(xorm_test::ArenaMap());
  LoadNav(xorm_test::BuildBoxWorld(Row(2)));
  botEntityUpdate_t state{};
  // Type 3 takes its box from the inline model: the bounds in the update stay zero, yet the stored
  // ones match the model.
  state.solid = 3;
  state.modelindex = xorm_test::kArenaDoorModel;
  state.origin[0] = 100;
  state.origin[1] = 128;
  state.origin[2] = 32;
  ASSERT_EQ(Call(132, {7, Word(&state)}), 0);
  vec3_t low, high;
  CM_ClipModelBounds(CM_InlineModel(xorm_test::kArenaDoorModel), low, high);
  EXPECT_FLOAT_EQ(aasworld.entities[7].i.mins[0], low[0]);
  navAreaLink_t *before = aasworld.entities[7].areas;
  Call(130, {Word(0.2f)});
  ASSERT_EQ(Call(132, {7, Word(&state)}), 0);
  EXPECT_EQ(aasworld.entities[7].areas, before);  // unchanged: kept
  // Only the yaw changes and no frame runs in between, so the turn alone has to trigger the new
  // box.
  state.angles[1] = 45;
  ASSERT_EQ(Call(132, {7, Word(&state)}), 0);
  float radius = Bounds_Radius(low, high);
  EXPECT_FLOAT_EQ(aasworld.entities[7].i.mins[0], -radius);
  EXPECT_FLOAT_EQ(aasworld.entities[7].i.maxs[2], radius);
  EXPECT_FLOAT_EQ(aasworld.entities[7].i.angles[1], 45);
  TakePrints();
}

}  // namespace
