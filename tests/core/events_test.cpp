// The system and pushed event queues without an engine around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "support/print_capture.h"

namespace {

// The queues belong to the process, not to a test, so they are emptied before and after each one.
// The tests put events in with Sys_QueEvent or Com_PushEvent, take them out in order and compare
// the captured output exactly.
class EventQueues : public ::testing::Test {
 protected:
  void SetUp() override { Com_ResetEvents(); }
  void TearDown() override {
    capture_.Stop();
    Com_ResetEvents();
  }
  std::string Printed() { return capture_.Take(); }

 private:
  xorm_test::PrintCapture capture_;
};

// Compares the plain fields of an event. The attached text and its length are left to the tests
// that use them.
void ExpectEvent(const platformEvent_t &ev, sysEventType_t type, int value, int value2, int time) {
  EXPECT_EQ(ev.type, type);
  EXPECT_EQ(ev.value, value);
  EXPECT_EQ(ev.value2, value2);
  EXPECT_EQ(ev.time, time);
}

// The motions add up, 1 + 3 - 1 = 3 and 2 + 4 + 0 = 6, and the merged event takes the newest time,
// 30. The second take shows that a single event was queued.
TEST_F(EventQueues, ConsecutiveMouseMotionMergesWithTheLastTime) {
  Sys_QueEvent(10, SE_MOUSE, 1, 2, 0, nullptr);
  Sys_QueEvent(20, SE_MOUSE, 3, 4, 0, nullptr);
  Sys_QueEvent(30, SE_MOUSE, -1, 0, 0, nullptr);
  ExpectEvent(Com_TakeSystemEvent(), SE_MOUSE, 3, 6, 30);
  EXPECT_EQ(Com_TakeSystemEvent().type, SE_NONE);
}

// Motion merges just with the newest queued event, so the key keeps its place between the
// movements. The last two add up to 2 and 4 at time 30, while the first stays as it was.
TEST_F(EventQueues, KeyBetweenMouseMotionsSplitsTheSeries) {
  Sys_QueEvent(10, SE_MOUSE, 1, 2, 0, nullptr);
  Sys_QueEvent(15, SE_KEY, 65, 1, 0, nullptr);
  Sys_QueEvent(20, SE_MOUSE, 3, 4, 0, nullptr);
  Sys_QueEvent(30, SE_MOUSE, -1, 0, 0, nullptr);
  ExpectEvent(Com_TakeSystemEvent(), SE_MOUSE, 1, 2, 10);
  ExpectEvent(Com_TakeSystemEvent(), SE_KEY, 65, 1, 15);
  ExpectEvent(Com_TakeSystemEvent(), SE_MOUSE, 2, 4, 30);
}

TEST_F(EventQueues, MotionAfterTheQueueWasReadIsNotMergedIntoTheReadEvent) {
  Sys_QueEvent(10, SE_MOUSE, 1, 1, 0, nullptr);
  platformEvent_t first = Com_TakeSystemEvent();
  // The event just read may still be the last one written. Merging into it would lose this motion,
  // so it must come out as an event of its own.
  Sys_QueEvent(20, SE_MOUSE, 2, 2, 0, nullptr);
  ExpectEvent(first, SE_MOUSE, 1, 1, 10);
  ExpectEvent(Com_TakeSystemEvent(), SE_MOUSE, 2, 2, 20);
}

TEST_F(EventQueues, EmptyQueueGivesNoneWithTheClock) {
  // Read before the call, so the event's time can be checked as a lower bound without knowing the
  // exact clock.
  int before = Sys_ClockMilliseconds();
  platformEvent_t ev = Com_TakeSystemEvent();
  EXPECT_EQ(ev.type, SE_NONE);
  EXPECT_GE(ev.time, before);
  EXPECT_EQ(ev.ptr, nullptr);
  EXPECT_EQ(ev.ptrLength, 0);
}

TEST_F(EventQueues, The129thEventReportsItselfAndDropsTheOldest) {
  // Filling the queue to its limit prints nothing. Each event has its own key and time, so the
  // checks below can tell which one was lost.
  for (int i = 0; i < MAX_SYSTEM_EVENTS; i++) Sys_QueEvent(1000 + i, SE_KEY, i, 1, 0, nullptr);
  EXPECT_EQ(Printed(), "");
  // A different type from the queued keys shows that the message describes the event coming in,
  // not the one dropped.
  Sys_QueEvent(5000, SE_CHAR, 97, 7, 0, nullptr);
  EXPECT_EQ(Printed(), "Sys_QueEvent(type=SE_CHAR,keys=(97,7),time=5000): overflow\n");
  // Starts at 1 because event 0 made room for the new one.
  for (int i = 1; i < MAX_SYSTEM_EVENTS; i++) {
    ExpectEvent(Com_TakeSystemEvent(), SE_KEY, i, 1, 1000 + i);
  }
  ExpectEvent(Com_TakeSystemEvent(), SE_CHAR, 97, 7, 5000);
  EXPECT_EQ(Com_TakeSystemEvent().type, SE_NONE);
}

TEST_F(EventQueues, TimeZeroMeansNow) {
  int before = Sys_ClockMilliseconds();
  Sys_QueEvent(0, SE_KEY, 1, 1, 0, nullptr);
  EXPECT_GE(Com_TakeSystemEvent().time, before);
}

// The event clock reads everything pending into the pushed queue; the
// loop's next event then comes from there, oldest first.
TEST_F(EventQueues, EventClockPushesPendingEventsInOrder) {
  Sys_QueEvent(5, SE_KEY, 1, 1, 0, nullptr);
  Sys_QueEvent(6, SE_CHAR, 2, 0, 0, nullptr);
  int before = Sys_ClockMilliseconds();
  // Returns a time from the clock, not the 5 or 6 of the events it moved.
  EXPECT_GE(Com_EventClock(), before);
  ExpectEvent(Com_NextEvent(), SE_KEY, 1, 1, 5);
  ExpectEvent(Com_NextEvent(), SE_CHAR, 2, 0, 6);
  EXPECT_EQ(Com_NextEvent().type, SE_NONE);
}

TEST_F(EventQueues, PushedOverflowWarnsOncePerEpisodeAndDropsTheOldest) {
  // Ten pushes too many give one warning, not ten. Each drops the oldest event, so the first one
  // left has value 10.
  for (int i = 0; i < MAX_PUSHED_EVENTS + 10; i++) {
    platformEvent_t ev = {i, SE_KEY, i, 0, 0, nullptr};
    Com_PushEvent(&ev);
  }
  EXPECT_EQ(Printed(), "WARNING: Com_PushEvent overflow\n");
  // Taking this event frees one slot. The next push fits and ends the episode, and the one after
  // it overflows the full queue again.
  EXPECT_EQ(Com_NextEvent().value, 10);
  // A push that fits ends the episode; the next overflow warns again.
  platformEvent_t ev = {0, SE_KEY, 1000, 0, 0, nullptr};
  Com_PushEvent(&ev);
  EXPECT_EQ(Printed(), "");
  Com_PushEvent(&ev);
  EXPECT_EQ(Printed(), "WARNING: Com_PushEvent overflow\n");
}

TEST_F(EventQueues, EventLoopDispatchesAndReturnsTheFinalNoneTime) {
  Sys_QueEvent(5, SE_KEY, 13, 1, 0, nullptr);
  Sys_QueEvent(6, SE_MOUSE, 4, 4, 0, nullptr);
  int before = Sys_ClockMilliseconds();
  // The events carry times 5 and 6, so a result at or above the clock reading must come from the
  // empty event that ends the loop.
  EXPECT_GE(Com_EventLoop(), before);
  EXPECT_EQ(Com_NextEvent().type, SE_NONE);
}

// A command handler gets no context argument, so the lines it records are kept in a static list,
// which each test using it must clear first.
std::vector<std::string> &LinesRun() {
  static std::vector<std::string> lines;
  return lines;
}

// Joining from argument 1 leaves out the command name, so "evline one" is recorded as "one".
void RecordLine_f() { LinesRun().push_back(Cmd_JoinArgsFrom(1)); }

// A console event's text goes to the command buffer as a line of its own,
// and the loop frees the text once dispatched.
TEST_F(EventQueues, ConsoleLinesReachTheCommandBufferEachWithALineFeed) {
  Cmd_Reset();
  LinesRun().clear();
  Cmd_AddCommand("evline", RecordLine_f);
  for (const char *line : {"evline one", "evline two"}) {
    int length = (int)strlen(line);
    // The loop frees the text, so each event needs an allocation of its own. A string literal
    // could not be handed over.
    char *copy = (char *)Z_Malloc(length + 1);
    memcpy(copy, line, (size_t)length);
    Sys_QueEvent(5, SE_CONSOLE, 0, 0, length + 1, copy);
  }
  Com_EventLoop();
  // The loop only fills the command buffer, and the commands run here. Without a line feed after
  // each text, both would join into one line and record one entry instead of two.
  Cbuf_RunLines();
  EXPECT_EQ(LinesRun(), (std::vector<std::string>{"one", "two"}));
  Cmd_Reset();
}

TEST_F(EventQueues, BadEventTypeInTheLoopIsFatal) {
  auto run = [] {
    // Pushed directly, so the bad type reaches the dispatch in Com_EventLoop.
    platformEvent_t ev = {5, (sysEventType_t)9, 0, 0, 0, nullptr};
    Com_PushEvent(&ev);
    Com_EventLoop();
    // Reached only if the loop accepts the event, and then code 0 fails the expected 1.
    exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Com_EventLoop: bad event type 9");
}

TEST_F(EventQueues, ServerPacketsAreTimedOnlyWithSpeedsThree) {
  Cvar_Get("com_speeds", "0", 0);
  for (const char *speeds : {"0", "1", "3"}) {
    Cvar_SetString("com_speeds", speeds);
    Com_RunServerPacket(nullptr, nullptr);
    std::string printed = Printed();
    if (!strcmp(speeds, "3")) {
      // Just the start is compared, because the measured time differs from run to run.
      EXPECT_EQ(printed.rfind("SV_PacketEvent time: ", 0), 0u) << printed;
    } else {
      EXPECT_EQ(printed, "") << speeds;
    }
  }
  // This fixture resets the event queues but not the variables, so the setting is put back for
  // later tests.
  Cvar_SetString("com_speeds", "0");
}

TEST(EventTypeNames, KnownAndUnknown) {
  // 6 and -1 lie outside the named types on either side, so a lookup without both bounds checks
  // would fail here.
  const struct {
    int type;
    const char *name;
  } cases[] = {{SE_NONE, "SE_NONE"},
               {SE_KEY, "SE_KEY"},
               {SE_CHAR, "SE_CHAR"},
               {SE_MOUSE, "SE_MOUSE"},
               {SE_JOYSTICK_AXIS, "SE_JOYSTICK_AXIS"},
               {SE_CONSOLE, "SE_CONSOLE"},
               {6, "SE_UNKNOWN"},
               {-1, "SE_UNKNOWN"}};
  for (const auto &c : cases) EXPECT_STREQ(Com_EventTypeName(c.type), c.name) << c.type;
}

}  // namespace
