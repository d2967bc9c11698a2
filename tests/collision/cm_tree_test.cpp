// The same brushes under differently built node trees answer every trace
// and contents query identically: the tree only prunes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "collision/cm_fixture.h"
#include "collision/cm_patch.h"

using namespace cm_test;

namespace {

// Loads randomly placed brushes into the collision model and compares what traces report about
// them. The helpers draw maps, queries and moves from one seeded generator, so a run repeats
// exactly. Two tests collect answers, then load another tree or drop the leaf scans, and collect
// again; the first answers must be stored by then, because the queries read whatever map is loaded
// at the time. The remaining test has no reference run and checks each trace against standing
// traces on the same map. Minimum counts of hits keep a test from passing on moves that touched
// nothing.
class TreeTest : public CmTest {};

// The divisor is larger than any remainder, so the fraction stays below 1 and the result starts at
// low and stays under high. The raw output of mt19937 is fixed by the standard, unlike that of the
// standard distributions, so a seed gives the same inputs with every library.
float Uniform(std::mt19937 &rng, float low, float high) {
  return low + (high - low) * (float)(rng() % 1000003) / 1000003.0f;
}

// The room with boxes and cut boxes scattered inside it.
MapWriter ScatteredBrushes(std::mt19937 &rng) {
  MapWriter map = HollowRoom();
  for (int i = 0; i < 40; i++) {
    Vec3 mins, maxs;
    for (int a = 0; a < 3; a++) {
      // Heights start at 0 and the other axes at -240. With sizes up to 48, a box reaches at most
      // 248 on each axis.
      float low = a == 2 ? 0 : -240, high = a == 2 ? 200 : 200;
      mins[a] = Uniform(rng, low, high);
      maxs[a] = mins[a] + Uniform(rng, 2, 48);
    }
    std::vector<BrushSide> cut;
    if (i % 3 == 0) {  // cut off the corner at the brush's maximum x and y
      Vec3 n = {0.6f, 0.8f, 0};
      // The distance of the box's centre along n, pushed 0 to 8 units outwards below. A box 20 by
      // 20 wide has its corner 0.6 * 10 + 0.8 * 10 = 14 from the centre, so it always loses a
      // piece; for one 10 by 10 the corner is only 7 away, and a push beyond that cuts nothing.
      float d = n[0] * (mins[0] + maxs[0]) * 0.5f + n[1] * (mins[1] + maxs[1]) * 0.5f;
      cut.push_back({n, d + Uniform(rng, 0, 8)});
    }
    map.AddBrush(mins, maxs, 1, cut);
  }
  return map;
}

// One trace to ask of each tree. Without sized the bounds are passed as null, which is a different
// input from bounds of zero size.
struct Query {
  Vec3 start, end, mins, maxs;
  bool sized;
  int capsule;
};

std::vector<Query> RandomQueries(std::mt19937 &rng, int count) {
  std::vector<Query> queries;
  for (int i = 0; i < count; i++) {
    Query q = {};
    for (int a = 0; a < 3; a++) {
      float low = a == 2 ? -20 : -270, high = a == 2 ? 270 : 270;
      q.start[a] = Uniform(rng, low, high);
      // Every tenth query stands still, so position tests are compared as well as sweeps.
      q.end[a] = i % 10 == 0 ? q.start[a] : Uniform(rng, low, high);
    }
    // 0 is a point, 1 a random box centred on its origin, 2 a fixed box and 3 the same bounds as a
    // capsule.
    int kind = (int)(rng() % 4);
    q.sized = kind != 0;
    q.capsule = kind == 3;
    if (kind == 1) {
      for (int a = 0; a < 3; a++) q.maxs[a] = Uniform(rng, 1, 20), q.mins[a] = -q.maxs[a];
    } else if (kind >= 2) {
      // These bounds are not symmetric in height: their middle lies 4 units above the origin, so
      // the offset between origin and centre is exercised too.
      q.mins = {-15, -15, -24};
      q.maxs = {15, 15, 32};
    }
    queries.push_back(q);
  }
  return queries;
}

struct Answer {
  trace_t trace;
  int contents;
};

// Asks the map loaded at the moment, so the caller must call Load first. Answers keep the order of
// the queries, which lets two runs be compared by index.
std::vector<Answer> Answers(const std::vector<Query> &queries) {
  std::vector<Answer> answers;
  for (const Query &q : queries) {
    Answer a;
    CM_TraceBox(&a.trace, q.start.data(), q.end.data(), q.sized ? q.mins.data() : nullptr,
                q.sized ? q.maxs.data() : nullptr, 0, kMaskAll, q.capsule);
    a.contents = CM_ContentsAt(q.start.data(), 0);
    answers.push_back(a);
  }
  return answers;
}

// Compares exactly, without a tolerance: a tree may change which brushes are tested and when, but
// not the arithmetic for a brush that decides the result. The checks do not return on failure, so
// the caller has to look for one.
void ExpectSame(const Answer &a, const Answer &b, const char *tree, int i) {
  const trace_t &x = a.trace, &y = b.trace;
  // Brushes tested in another order may tie at fraction 0, and an all-solid
  // result keeps whatever plane an earlier brush left: the plane only means
  // something for a hit along the move.
  bool planeMeans = x.fraction > 0 && !x.allSolid;
  EXPECT_EQ(x.fraction, y.fraction) << tree << " query " << i;
  EXPECT_EQ(x.startSolid, y.startSolid) << tree << " query " << i;
  EXPECT_EQ(x.allSolid, y.allSolid) << tree << " query " << i;
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(x.endPos[k], y.endPos[k]) << tree << " query " << i;
    if (planeMeans) EXPECT_EQ(x.plane.normal[k], y.plane.normal[k]) << tree << " query " << i;
  }
  if (planeMeans) {
    EXPECT_EQ(x.plane.dist, y.plane.dist) << tree << " query " << i;
    EXPECT_EQ(x.plane.type, y.plane.type) << tree << " query " << i;
    EXPECT_EQ(x.plane.signbits, y.plane.signbits) << tree << " query " << i;
    EXPECT_EQ(x.surfaceFlags, y.surfaceFlags) << tree << " query " << i;
  }
  EXPECT_EQ(x.contents, y.contents) << tree << " query " << i;
  EXPECT_EQ(a.contents, b.contents) << tree << " query " << i;
}

}  // namespace

TEST_F(TreeTest, DifferentTreesOfTheSameBrushesAnswerAlike) {
  std::mt19937 rng(4711);
  // Brushes and queries are drawn once, before any tree is built, so all trees get the same ones.
  const MapWriter brushes = ScatteredBrushes(rng);
  const std::vector<Query> queries = RandomQueries(rng, 300);

  MapWriter oneLeaf = brushes;
  // The reference: with a single leaf there is no node that could prune a brush, so its answers
  // depend on the brushes alone.
  oneLeaf.BuildTree({TreeStyle::OneLeaf});
  Load(oneLeaf.Build());
  ASSERT_EQ(cm.numLeafs, 1);
  const std::vector<Answer> expected = Answers(queries);
  int hits = 0, stuck = 0;
  // Both counts come from the reference run only; the other trees are held to the same answers
  // afterwards.
  for (const Answer &a : expected) hits += a.trace.fraction < 1, stuck += a.trace.startSolid;
  EXPECT_GT(hits, 100) << "the table exercises hits";
  EXPECT_GT(stuck, 5) << "and starts in solid";

  struct Tree {
    const char *name;
    TreeStyle style;
    // Upper limit of brushes per leaf handed to BuildTree; smaller values ask for more splits.
    int perLeaf;
  };
  const Tree trees[] = {{"axial", TreeStyle::AxialSplits, 1},
                        {"axial, four per leaf", TreeStyle::AxialSplits, 4},
                        {"flipped", TreeStyle::FlippedSplits, 1},
                        {"slanted", TreeStyle::SlantedSplits, 2}};
  for (const Tree &t : trees) {
    // Each tree is built on a fresh copy, so no splits of the previous style carry over.
    MapWriter map = brushes;
    map.BuildTree({t.style, t.perLeaf});
    Load(map.Build());
    // Guards against a builder that silently leaves a style nearly unsplit, which would compare
    // the reference with itself.
    EXPECT_GT(cm.numLeafs, 8) << t.name;
    std::vector<Answer> got = Answers(queries);
    for (size_t i = 0; i < got.size(); i++) {
      ExpectSame(expected[i], got[i], t.name, (int)i);
      // Stops at the first differing query and prints its geometry, instead of flooding the log
      // with up to 300 queries. HasFailure covers the whole test so far, so an earlier failed
      // expectation also ends the loop here.
      if (HasFailure()) {
        const Query &q = queries[i];
        ADD_FAILURE() << q.start[0] << " " << q.start[1] << " " << q.start[2] << " -> " << q.end[0]
                      << " " << q.end[1] << " " << q.end[2] << " sized " << q.sized << " capsule "
                      << q.capsule << " fraction " << expected[i].trace.fraction;
        return;
      }
    }
  }
}

namespace {

// Brushes on an 8-unit grid, every third cut by a slanted side, under a tree
// of axial splits that places each brush exactly: faces lie on split planes
// with nothing listed across them.
MapWriter GridBrushes(std::mt19937 &rng, std::vector<std::pair<Vec3, Vec3>> &boxes) {
  MapWriter map = HollowRoom();
  for (int i = 0; i < 60; i++) {
    Vec3 mins, maxs;
    for (int a = 0; a < 3; a++) {
      // Multiples of 8: x and y run from -224 to 216, z from 0 to 184. Sizes are 16, 32 or 48, so
      // the opposite faces fall on the grid too and many brushes share face planes.
      mins[a] = 8.0f * (int)(rng() % (a == 2 ? 24 : 56)) - (a == 2 ? 0 : 224);
      maxs[a] = mins[a] + 16.0f * (1 + rng() % 3);
    }
    std::vector<BrushSide> cut;
    if (i % 3 == 0) {
      Vec3 n = {0.6f, 0, 0.8f};
      // The plane passes 6 units inside the edge at maximum x and z. With maxs of 16 on both axes,
      // d is 9.6 + 12.8 - 6 = 16.4: the slope leaves the top face at x = 6 and meets the side face
      // at z = 8.5.
      cut.push_back({n, n[0] * maxs[0] + n[2] * maxs[2] - 6});
    }
    map.AddBrush(mins, maxs, 1, cut);
    // Records the uncut box, so a point picked inside it may lie in the part that was cut away.
    boxes.push_back({mins, maxs});
  }
  TreeOptions options;
  options.maxBrushesPerLeaf = 2;
  options.maxDepth = 24;
  // With no straddle margin, a brush that only touches a split plane is listed on its own side
  // alone. A trace that stops close to such a plane must still visit the side that holds the
  // brush.
  options.straddle = 0;
  map.BuildTree(options);
  return map;
}

}  // namespace

TEST_F(TreeTest, TracesThatStartOutsideNeverEndInSolid) {
  std::mt19937 rng(90);
  std::vector<std::pair<Vec3, Vec3>> boxes;
  Load(GridBrushes(rng, boxes).Build());
  // The checks below are about crossing split planes, so a tree with few nodes would prove little.
  ASSERT_GT(cm.numNodes, 30);
  const Vec3 boxMaxs = {8, 8, 8}, boxMins = {-8, -8, -8};
  int checked = 0, stopped = 0;
  for (int i = 0; i < 20000; i++) {
    // Together with the i % 4 test below this gives four equal groups: point and box, each with
    // free moves and with grazing ones.
    bool box = i % 2;
    const float *mins = box ? boxMins.data() : nullptr, *maxs = box ? boxMaxs.data() : nullptr;
    Vec3 start, end;
    for (int a = 0; a < 3; a++) {
      float low = a == 2 ? 0 : -256, high = 256;
      start[a] = Uniform(rng, low, high);
      end[a] = Uniform(rng, low, high);
    }
    if (i % 4 >= 2) {
      // Into a brush while grazing the top of one of its faces: the move
      // rises towards the face's plane from less than the clip distance
      // inside it, and ends inside the brush.
      const auto &[lo, hi] = boxes[rng() % boxes.size()];
      int axis = (int)(rng() % 3);
      for (int a = 0; a < 3; a++) end[a] = Uniform(rng, lo[a], hi[a]);
      // A box touches a face when its centre is still its half size away, so the plane is moved
      // out by 8 for boxes and not at all for points.
      float reach = box ? boxMaxs[axis] : 0;
      // For a face at 16 and a box, the plane for the centre is at 24: the start might lie at 23.9
      // and the end at 23.97. The start counts as outside only if another side of the brush
      // separates it.
      start[axis] = hi[axis] + reach - Uniform(rng, 0.06f, 0.12f);
      end[axis] = hi[axis] + reach - Uniform(rng, 0.005f, 0.05f);
    }
    trace_t tr;
    // A trace without length tests the position alone. Starts in solid are skipped, since the rule
    // holds only for moves that begin clear.
    CM_TraceBox(&tr, start.data(), start.data(), mins, maxs, 0, kMaskAll, 0);
    if (tr.startSolid) continue;
    CM_TraceBox(&tr, start.data(), end.data(), mins, maxs, 0, kMaskAll, 0);
    ASSERT_FALSE(tr.startSolid);
    checked++;
    stopped += tr.fraction < 1;
    // The point of the move just before its end is clear.
    double length = 0;
    for (int a = 0; a < 3; a++) length += (double)(end[a] - start[a]) * (end[a] - start[a]);
    length = std::sqrt(length);
    // A share of the whole move, worth 0.125 units or the distance travelled if that is shorter.
    // For a move of 100 stopped at fraction 0.5 it is 0.00125; stopped at 0.0005 it is 0.05 / 100,
    // which leads back to the start and not behind it. A move without length would divide by zero
    // and steps back by nothing.
    double back = length > 0 ? std::min(0.125, (double)tr.fraction * length) / length : 0;
    Vec3 last;
    for (int a = 0; a < 3; a++) last[a] = tr.endPos[a] - (float)((end[a] - start[a]) * back);
    trace_t at;
    CM_TraceBox(&at, last.data(), last.data(), mins, maxs, 0, kMaskAll, 0);
    ASSERT_FALSE(at.startSolid) << (box ? "box " : "point ") << start[0] << " " << start[1] << " "
                                << start[2] << " -> " << end[0] << " " << end[1] << " " << end[2]
                                << " fraction " << tr.fraction;
  }
  EXPECT_GT(checked, 10000);
  EXPECT_GT(stopped, 3000) << "the moves exercise hits";
}

namespace {

// Brushes of two kinds, every third cut by a slanted side, and curved
// patches, listed by a few leaves of many brushes (and some of few), and an
// inline model of many brushes.
MapWriter CrowdedLeaves(std::mt19937 &rng, TreeStyle style, int depth) {
  MapWriter map = HollowRoom();
  for (int i = 0; i < 30; i++) {
    float x = Uniform(rng, -240, 180), y = Uniform(rng, -240, 180), z = Uniform(rng, 0, 200);
    float size = Uniform(rng, 16, 64);
    std::vector<Vec3> points;
    for (int j = 0; j < 3; j++) {
      for (int k = 0; k < 3; k++) {
        // The middle row is raised by half the size and the outer rows only by 0 to 12, so the
        // patch arches instead of lying flat.
        float lift = j == 1 ? size * 0.5f : Uniform(rng, 0, 12);
        points.push_back({x + k * size * 0.5f, y + j * size * 0.5f, z + lift});
      }
    }
    map.AddPatch(3, 3, points, 0);
  }
  for (int i = 0; i < 400; i++) {
    Vec3 mins, maxs;
    for (int a = 0; a < 3; a++) {
      mins[a] = i % 2 ? 8.0f * (int)(rng() % 60) - 240 : Uniform(rng, -240, 230);
      // The height is drawn again for both kinds, so the odd boxes are aligned to the grid in x
      // and y only.
      if (a == 2) mins[a] = Uniform(rng, 0, 200);
      maxs[a] = mins[a] + (i % 2 ? 8.0f * (1 + rng() % 4) : Uniform(rng, 1, 40));
    }
    std::vector<BrushSide> cut;
    if (i % 3 == 0) {
      Vec3 n = {0.6f, -0.8f, 0};
      // The plane goes through the corner at maximum x and minimum y, or up to 6 units inside it.
      // At 0 it merely touches the corner and removes nothing.
      cut.push_back({n, n[0] * maxs[0] + n[1] * mins[1] - Uniform(rng, 0, 6)});
    }
    map.AddBrush(mins, maxs, i % 5 ? 1 : 2, cut);
  }
  // Ends the world's range of brushes; those added from here on belong to the inline model, whose
  // first index is taken right after.
  map.EndWorld();
  int first = map.BrushCount();
  for (int i = 0; i < 24; i++) {
    float x = 300 + 10.0f * i;
    // Slabs 6 wide and 4 apart, from x = 300 to 536, rising from 20 to 112 in height. AddModel
    // below must name the same count of 24.
    map.AddBrush({x, -50, 0}, {x + 6, 50, 20 + 4.0f * i}, 1);
  }
  map.AddModel(first, 24);
  // The low depth limit keeps the leaves crowded: three levels of splits give at most 8 leaves for
  // 400 brushes, far from the wanted 2 in each.
  map.BuildTree({style, 2, depth});
  return map;
}

struct Move {
  Vec3 start, end;
  int kind;  // 0 point, 1 small box, 2 player box, 3 capsule
  clipHandle_t model;
  int mask;
};

std::vector<Move> RandomMoves(std::mt19937 &rng, int count) {
  std::vector<Move> moves;
  for (int i = 0; i < count; i++) {
    Move m = {};
    for (int a = 0; a < 3; a++) {
      // The x range goes on to 560, so moves also reach the inline model's slabs beyond x = 300.
      float low = a == 2 ? -20 : -270, high = a == 2 ? 270 : a == 0 ? 560 : 270;
      m.start[a] = Uniform(rng, low, high);
      switch (i % 4) {
        case 0:  // long
          m.end[a] = Uniform(rng, low, high);
          break;
        case 1:  // short
          m.end[a] = m.start[a] + Uniform(rng, -32, 32);
          break;
        case 2:  // along a grid line, where faces lie
          // Rounds to the nearest multiple of 8 and then strays by up to 1.5: 21.3 becomes 24,
          // give or take 1.5.
          m.start[a] = 8.0f * std::round(m.start[a] / 8) + Uniform(rng, -1.5f, 1.5f);
          // Drawn for each axis apart, so a move may hardly change on one axis while crossing the
          // map on another, and so runs along a face.
          m.end[a] = rng() % 2 ? m.start[a] + Uniform(rng, -0.3f, 0.3f) : Uniform(rng, low, high);
          break;
        default:  // standing still
          m.end[a] = m.start[a];
      }
    }
    m.kind = (int)(rng() % 4);
    m.model = rng() % 5 == 0 ? 1 : 0;
    // A third of the moves ignore solid brushes, so a scan also has to pass over brushes by their
    // contents.
    m.mask = rng() % 3 == 0 ? kDoorContents & ~CONTENTS_SOLID : kMaskAll;
    moves.push_back(m);
  }
  return moves;
}

std::vector<trace_t> TraceAll(const std::vector<Move> &moves) {
  // Indexed by kind - 1. The player box and the capsule share their bounds and differ only in the
  // last argument of the trace.
  static const Vec3 sizes[3][2] = {
      {{-4, -4, -4}, {4, 4, 4}}, {{-15, -15, -24}, {15, 15, 32}}, {{-15, -15, -24}, {15, 15, 32}}};
  std::vector<trace_t> traces;
  for (const Move &m : moves) {
    trace_t tr;
    const float *mins = m.kind ? sizes[m.kind - 1][0].data() : nullptr;
    const float *maxs = m.kind ? sizes[m.kind - 1][1].data() : nullptr;
    CM_TraceBox(&tr, m.start.data(), m.end.data(), mins, maxs, m.model, m.mask, m.kind == 3);
    traces.push_back(tr);
  }
  return traces;
}

}  // namespace

TEST_F(TreeTest, LeafScansAnswerAsThePlainLeafWalk) {
  std::mt19937 rng(45);
  struct Layout {
    const char *name;
    TreeStyle style;
    int depth;
  } layouts[] = {{"axial", TreeStyle::AxialSplits, 3}, {"slanted", TreeStyle::SlantedSplits, 5}};
  for (const Layout &layout : layouts) {
    Load(CrowdedLeaves(rng, layout.style, layout.depth).Build());
    ASSERT_GT(cmNumLeafScans, 2) << layout.name;
    // The inline model keeps its brushes in a leaf of its own, outside the tree, and that leaf
    // must have a scan as well.
    ASSERT_NE(CM_LeafScan(&cm.cmodels[1].leaf), nullptr) << layout.name;
    int boxed = 0;
    for (int i = 0; i < cm.numSurfaces; i++) boxed += cm.surfaces[i] && cm.surfaces[i]->pc->boxed;
    ASSERT_GT(boxed, 20) << layout.name << ": patches the line test may pass over";
    const std::vector<Move> moves = RandomMoves(rng, 4000);
    // Patches are counted alike; brushes the line test passes over are not
    // swept and not counted.
    int patchTraces = cmCounters.patchTraces;
    const std::vector<trace_t> scanned = TraceAll(moves);
    int scannedPatches = cmCounters.patchTraces - patchTraces;
    // From here on the same map is walked without scans. The scanned pass must come first; the
    // next layout's Load is expected to bring the scans back.
    CM_DropLeafScans();
    patchTraces = cmCounters.patchTraces;
    const std::vector<trace_t> plain = TraceAll(moves);
    EXPECT_EQ(scannedPatches, cmCounters.patchTraces - patchTraces) << layout.name;
    int hits = 0;
    for (size_t i = 0; i < moves.size(); i++) {
      hits += plain[i].fraction < 1;
      const Move &m = moves[i];
      // Compares the bytes of the whole result, plane included. This is stricter than ExpectSame
      // and holds because both passes use the same tree, so ties between brushes must also fall
      // the same way.
      ASSERT_EQ(memcmp(&scanned[i], &plain[i], sizeof(trace_t)), 0)
          << layout.name << " move " << i << ": " << m.start[0] << " " << m.start[1] << " "
          << m.start[2] << " -> " << m.end[0] << " " << m.end[1] << " " << m.end[2] << " kind "
          << m.kind << " model " << m.model << " fractions " << scanned[i].fraction << " "
          << plain[i].fraction;
    }
    EXPECT_GT(hits, 1000) << layout.name;
  }
}
