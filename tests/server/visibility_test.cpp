// Mutual visibility of two points: the cluster rows first, then the areas.
#include "sv_fixture.h"

namespace sv_test {
namespace {

using xorm_test::HollowRoomMap;
using xorm_test::RoomOptions;
using VisibilityTest = ServerRecordsTest;

constexpr float kWest[3] = {-128, 0, 64};  // cluster 0
constexpr float kEast[3] = {128, 0, 64};   // cluster 1
constexpr float kBelow[3] = {0, 0, -8};    // outside every cluster

TEST_F(VisibilityTest, RowsDecideBeforeAreas) {
  struct Case {
    RoomOptions room;
    const float *a, *b;
    int visible;
  };
  const Case cases[] = {
      {{true, true}, kWest, kEast, 1},  // cluster 0's row holds cluster 1
      {{true, true}, kEast, kWest, 0},  // cluster 1's row lacks cluster 0: one area is not enough
      {{true, true}, kEast, kEast, 1},
      {{true, false}, kWest, kEast, 0},  // visible, but the areas do not connect
      {{false, true}, kEast, kWest, 1},  // no rows: the area alone decides
      {{false, false}, kEast, kWest, 0},
      {{true, true}, kBelow, kWest, 0},  // outside every cluster, with rows
      {{true, true}, kWest, kBelow, 0},
      {{true, true, true}, kBelow, kWest, 0},  // ... even in an area that connects
      {{true, true, true}, kWest, kBelow, 0},
  };
  for (const Case &c : cases) {
    CM_ResetMap();
    LoadMap(HollowRoomMap(c.room));
    EXPECT_EQ(SV_PointsMutuallyVisible(c.a, c.b), c.visible)
        << "rows " << c.room.visibility << " one area " << c.room.oneArea << " a.x " << c.a[0]
        << " b.x " << c.b[0];
  }
}

}  // namespace
}  // namespace sv_test
