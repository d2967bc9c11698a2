// The same brushes under differently built node trees answer every trace
// and contents query identically: the tree only prunes.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "collision/cm_fixture.h"

using namespace cm_test;

namespace {

class TreeTest : public CmTest {};

float Uniform(std::mt19937 &rng, float low, float high) {
  return low + (high - low) * (float)(rng() % 1000003) / 1000003.0f;
}

// The room with boxes and cut boxes scattered inside it.
MapWriter ScatteredBrushes(std::mt19937 &rng) {
  MapWriter map = HollowRoom();
  for (int i = 0; i < 40; i++) {
    Vec3 mins, maxs;
    for (int a = 0; a < 3; a++) {
      float low = a == 2 ? 0 : -240, high = a == 2 ? 200 : 200;
      mins[a] = Uniform(rng, low, high);
      maxs[a] = mins[a] + Uniform(rng, 2, 48);
    }
    std::vector<BrushSide> cut;
    if (i % 3 == 0) {  // cut off the corner at the brush's maximum x and y
      Vec3 n = {0.6f, 0.8f, 0};
      float d = n[0] * (mins[0] + maxs[0]) * 0.5f + n[1] * (mins[1] + maxs[1]) * 0.5f;
      cut.push_back({n, d + Uniform(rng, 0, 8)});
    }
    map.AddBrush(mins, maxs, 1, cut);
  }
  return map;
}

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
      q.end[a] = i % 10 == 0 ? q.start[a] : Uniform(rng, low, high);
    }
    int kind = (int)(rng() % 4);
    q.sized = kind != 0;
    q.capsule = kind == 3;
    if (kind == 1) {
      for (int a = 0; a < 3; a++) q.maxs[a] = Uniform(rng, 1, 20), q.mins[a] = -q.maxs[a];
    } else if (kind >= 2) {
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
  const MapWriter brushes = ScatteredBrushes(rng);
  const std::vector<Query> queries = RandomQueries(rng, 300);

  MapWriter oneLeaf = brushes;
  oneLeaf.BuildTree({TreeStyle::OneLeaf});
  Load(oneLeaf.Build());
  ASSERT_EQ(cm.numLeafs, 1);
  const std::vector<Answer> expected = Answers(queries);
  int hits = 0, stuck = 0;
  for (const Answer &a : expected) hits += a.trace.fraction < 1, stuck += a.trace.startSolid;
  EXPECT_GT(hits, 100) << "the table exercises hits";
  EXPECT_GT(stuck, 5) << "and starts in solid";

  struct Tree {
    const char *name;
    TreeStyle style;
    int perLeaf;
  };
  const Tree trees[] = {{"axial", TreeStyle::AxialSplits, 1},
                        {"axial, four per leaf", TreeStyle::AxialSplits, 4},
                        {"flipped", TreeStyle::FlippedSplits, 1},
                        {"slanted", TreeStyle::SlantedSplits, 2}};
  for (const Tree &t : trees) {
    MapWriter map = brushes;
    map.BuildTree({t.style, t.perLeaf});
    Load(map.Build());
    EXPECT_GT(cm.numLeafs, 8) << t.name;
    std::vector<Answer> got = Answers(queries);
    for (size_t i = 0; i < got.size(); i++) {
      ExpectSame(expected[i], got[i], t.name, (int)i);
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
      mins[a] = 8.0f * (int)(rng() % (a == 2 ? 24 : 56)) - (a == 2 ? 0 : 224);
      maxs[a] = mins[a] + 16.0f * (1 + rng() % 3);
    }
    std::vector<BrushSide> cut;
    if (i % 3 == 0) {
      Vec3 n = {0.6f, 0, 0.8f};
      cut.push_back({n, n[0] * maxs[0] + n[2] * maxs[2] - 6});
    }
    map.AddBrush(mins, maxs, 1, cut);
    boxes.push_back({mins, maxs});
  }
  TreeOptions options;
  options.maxBrushesPerLeaf = 2;
  options.maxDepth = 24;
  options.straddle = 0;
  map.BuildTree(options);
  return map;
}

}  // namespace

TEST_F(TreeTest, TracesThatStartOutsideNeverEndInSolid) {
  std::mt19937 rng(90);
  std::vector<std::pair<Vec3, Vec3>> boxes;
  Load(GridBrushes(rng, boxes).Build());
  ASSERT_GT(cm.numNodes, 30);
  const Vec3 boxMaxs = {8, 8, 8}, boxMins = {-8, -8, -8};
  int checked = 0, stopped = 0;
  for (int i = 0; i < 20000; i++) {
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
      float reach = box ? boxMaxs[axis] : 0;
      start[axis] = hi[axis] + reach - Uniform(rng, 0.06f, 0.12f);
      end[axis] = hi[axis] + reach - Uniform(rng, 0.005f, 0.05f);
    }
    trace_t tr;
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
