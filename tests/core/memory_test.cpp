// The zone's block arithmetic, guards and growth, and the hunk's two ends.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/memory_local.h"
#include "support/print_capture.h"

using xorm_test::ExitOnDrop;
using xorm_test::PrintCapture;

namespace {

// The zone's own record lies inside the memory given to it, so a test that needs a free block of
// an exact size has to add these bytes.
constexpr int kZoneRecord = (int)sizeof(zoneHeap_t);
constexpr int kMeg = 1024 * 1024;

// The header lies directly in front of the memory handed out, so this works for pointers returned
// by the zone and for nothing else.
zoneBlock_t *Header(void *p) { return (zoneBlock_t *)((byte *)p - sizeof(zoneBlock_t)); }

struct ZoneCounts {
  int used = 0, free = 0, largestFree = 0;
};

// Walks the circular block list, which ends when it is back at the list head inside the zone
// record. Segment markers are skipped, as they are neither allocations nor free space.
ZoneCounts Count(zoneHeap_t *zone) {
  ZoneCounts c;
  for (zoneBlock_t *b = zone->blocklist.next; b != &zone->blocklist; b = b->next) {
    if (Z_IsMarker(b)) continue;
    if (b->tag == TAG_FREE) {
      c.free++;
      if (b->size > c.largestFree) c.largestFree = b->size;
    } else {
      c.used++;
    }
  }
  return c;
}

class Zone : public ::testing::Test {
 protected:
  // Every test starts with a new 4 MB main zone and no hunk, so counts and sizes do not depend on
  // earlier tests.
  void SetUp() override { Com_ResetMemory(4 * kMeg, 0); }
};

TEST_F(Zone, BlockSizesCountHeaderTrailerAndRounding) {
  struct {
    int request, block;
  } cases[] = {{0, 56}, {1, 56}, {16, 56}, {17, 56}, {20, 56}, {21, 64}, {28, 64}, {29, 72}};
  // Header and trailer take 36 bytes, and the sum is rounded up to 8: 20 + 36 = 56, but 21 + 36 =
  // 57 becomes 64. Requests of 0 and 1 would come to 40 and still take 56, the smallest block
  // handed out.
  for (const auto &c : cases) {
    int usedBefore = mainZone->used;
    void *p = Z_Malloc(c.request);
    EXPECT_EQ(Header(p)->size, c.block) << c.request;
    EXPECT_EQ(mainZone->used - usedBefore, c.block) << c.request;
    Z_Free(p);
    EXPECT_EQ(mainZone->used, usedBefore) << c.request;
  }
}

TEST_F(Zone, MallocClearsAndFreeFillsWithAA) {
  void *p = Z_Malloc(40);
  memset(p, 0x55, 40);
  Z_Free(p);
  EXPECT_EQ(((byte *)p)[20], 0xaa);  // stale use shows the pattern
  // The memory now holds the fill pattern from the free, so the zeros below can only come from the
  // new allocation.
  byte *q = (byte *)Z_Malloc(40);
  EXPECT_EQ(q, p);  // the most recently freed block is found first
  for (int i = 0; i < 40; i++) ASSERT_EQ(q[i], 0) << i;
  Z_Free(q);
}

// A zone whose only free block has the given size, asked for 20 bytes (a
// 56-byte block): a remainder of at least 64 bytes becomes a free block.
// Block sizes are multiples of 8, so 56 is the largest remainder kept.
TEST(ZoneSplit, RemainderBelowTheMinimumFragmentStaysWithTheBlock) {
  struct Case {
    int freeBlock, taken, freeLeft;
  };
  const Case cases[] = {
      {100, 100, 0},  // remainder 44
      {112, 112, 0},  // remainder 56
      {120, 56, 64},  // remainder exactly 64
      {200, 56, 144},
  };
  for (const Case &c : cases) {
    // Record plus freeBlock bytes leaves exactly one free block of the wanted size. With 112 the
    // remainder of 56 goes to the caller's block, which then reports all 112 bytes.
    Com_ResetMemory(kZoneRecord + c.freeBlock, 0);
    void *p = Z_Malloc(20);
    EXPECT_EQ(Header(p)->size, c.taken) << c.freeBlock;
    ZoneCounts counts = Count(mainZone);
    EXPECT_EQ(counts.free, c.freeLeft ? 1 : 0) << c.freeBlock;
    EXPECT_EQ(counts.largestFree, c.freeLeft) << c.freeBlock;
  }
}

TEST_F(Zone, FreeingBetweenTwoFreeBlocksLeavesOneSpanningAllThree) {
  // The guard separates c from the big free block behind it. Without it, freeing c would merge
  // with that block and the counts below would be off.
  void *a = Z_Malloc(100), *b = Z_Malloc(100), *c = Z_Malloc(100), *guard = Z_Malloc(100);
  int sizeA = Header(a)->size, sizeB = Header(b)->size, sizeC = Header(c)->size;
  int freeBefore = Count(mainZone).free;
  Z_Free(a);
  Z_Free(c);
  EXPECT_EQ(Count(mainZone).free, freeBefore + 2);
  Z_Free(b);
  // Two free blocks and b become one, so the count drops by one although a block was freed. The
  // merged block starts at a, the lowest of the three.
  EXPECT_EQ(Count(mainZone).free, freeBefore + 1);
  EXPECT_EQ(Header(a)->tag, TAG_FREE);
  EXPECT_EQ(Header(a)->size, sizeA + sizeB + sizeC);
  {
    PrintCapture capture;
    Com_TouchMemory();  // checks the heap first
    EXPECT_EQ(capture.Take().rfind("Com_TouchMemory: ", 0), 0u);
  }
  Z_Free(guard);
  EXPECT_EQ(Count(mainZone).free, 1);  // everything merged back into one block
  EXPECT_EQ(mainZone->used, 0);
}

TEST_F(Zone, StaticCopiesOfEmptyAndDigitsAreSharedAndNeverFreed) {
  // The small zone may not exist yet, so its use counts as 0 until then.
  int smallUsed = smallZone ? smallZone->used : 0;
  char *empty = Z_CopyString("");
  char *seven = Z_CopyString("7");
  EXPECT_EQ(Z_CopyString(""), empty);
  EXPECT_EQ(Z_CopyString("7"), seven);
  EXPECT_STREQ(seven, "7");
  EXPECT_EQ(Header(seven)->tag, TAG_STATIC);
  // A digit and its terminator take 2 bytes, and with the 36 bytes of overhead that rounds up to
  // 40. These blocks do not get the 56-byte minimum.
  EXPECT_EQ(Header(seven)->size, 40);
  Z_Free(empty);
  Z_Free(seven);
  // The earlier pointers have been freed by now; the text must still be intact, because other
  // holders share it.
  EXPECT_STREQ(Z_CopyString("7"), "7");
  EXPECT_EQ(smallZone ? smallZone->used : 0, smallUsed);

  // Two characters are past the shared strings, so this copy is a real allocation in the small
  // zone and has to be given back.
  char *copy = Z_CopyString("77");
  EXPECT_EQ(Header(copy)->tag, TAG_SMALL);
  EXPECT_STREQ(copy, "77");
  EXPECT_EQ(smallZone->used, smallUsed + 56);
  Z_Free(copy);
  EXPECT_EQ(smallZone->used, smallUsed);
}

TEST_F(Zone, RequestLargerThanAnyFreeBlockGrowsBySegment) {
  int sizeBefore = mainZone->size;
  void *big = Z_Malloc(5 * kMeg);  // needs 5 MB + 40: three 2 MB units
  // Besides the 6 MB the zone grows by 32 bytes, which count as used for as long as the segment
  // exists; the report below still shows them with 0 blocks.
  EXPECT_EQ(mainZone->size, sizeBefore + 6 * kMeg + 32);
  EXPECT_EQ(mainZone->used, Header(big)->size + 32);
  void *small = Z_Malloc(10);
  Z_Free(big);
  Z_Free(small);
  Z_CheckHeap();  // blocks of different segments never merge
  EXPECT_EQ(Count(mainZone).free, 2);

  PrintCapture capture;
  // The report function has no parameters and takes its words from the command line split here, so
  // this has to come first.
  Cmd_SplitLine("meminfo");
  Com_MemoryReport_f();
  std::string text = capture.Take();
  EXPECT_NE(text.find("      32 bytes in 0 main zone blocks and 2 segments\n"), std::string::npos)
      << text;
}

// Renderer blocks lie among general ones, and two are requested back to back, so freeing by tag
// has to go on correctly while neighbours merge. The texts show that the kept blocks were not
// touched.
TEST_F(Zone, FreeTagsFreesOnlyThatTag) {
  void *keep1 = Z_Malloc(30);
  void *r1 = Z_TagMalloc(30, TAG_RENDERER);
  void *r2 = Z_TagMalloc(300, TAG_RENDERER);
  void *keep2 = Z_Malloc(30);
  void *r3 = Z_TagMalloc(30, TAG_RENDERER);
  strcpy((char *)keep1, "one");
  strcpy((char *)keep2, "two");
  (void)r1, (void)r2, (void)r3;
  EXPECT_EQ(Z_FreeTags(TAG_RENDERER), 3);
  EXPECT_EQ(Z_FreeTags(TAG_RENDERER), 0);
  Z_CheckHeap();
  EXPECT_EQ(Count(mainZone).used, 2);
  EXPECT_STREQ((char *)keep1, "one");
  EXPECT_STREQ((char *)keep2, "two");
}

TEST_F(Zone, NullFreeIsADropError) {
  // The statement runs in a child process. ExitOnDrop turns a drop error into exit status 0, while
  // fatal errors end with status 1, so the status tells the two kinds apart.
  EXPECT_EXIT(ExitOnDrop([] { Z_Free(nullptr); }), ::testing::ExitedWithCode(0),
              "ERROR: Z_Free: NULL pointer");
}

using ZoneDeath = Zone;

TEST_F(ZoneDeath, CorruptionAndMisuseAreFatal) {
  // Each action runs in its own child process, so the damage it does to the zone does not reach
  // the next case.
  struct {
    void (*act)();
    const char *message;
  } cases[] = {
      {[] {
         // A request of 20 fills its 56-byte block without slack, so the trailer starts right at p
         // + 20 and the last four bytes land on it.
         char *p = (char *)Z_Malloc(20);
         memset(p, 'x', 24);  // over the trailer
         Z_Free(p);
       },
       "Z_Free: memory block wrote past end"},
      {[] {
         void *p = Z_Malloc(20);
         Z_Free(p);
         Z_Free(p);
       },
       "Z_Free: freed a freed pointer"},
      {[] {
         static char notZone[64];
         // The offset of 40 keeps the header that Z_Free reads in front of the pointer inside the
         // array. The static array is all zero, so it holds no valid id.
         Z_Free(notZone + 40);
       },
       "Z_Free: freed a pointer without ZONEID"},
      {[] { Z_TagMalloc(10, TAG_FREE); }, "Z_TagMalloc: tried to use with TAG_FREE"},
      {[] { Z_FreeTags(TAG_STATIC); }, "Z_FreeTags\\( TAG_STATIC \\)"},
      {[] { Z_Malloc(-1); }, "Z_Malloc: failed on allocation of -1 bytes from the main zone"},
      {[] { Z_SmallMalloc(-8); }, "Z_Malloc: failed on allocation of -8 bytes from the small zone"},
      {[] { Z_Malloc(INT_MAX); }, "Z_Malloc: failed on allocation of 2147483647 bytes"},
      {[] {
         void *a = Z_Malloc(20);
         Z_Malloc(20);
         Header(a)->next->prev = nullptr;
         Com_TouchMemory();
       },
       "Z_CheckHeap: next block doesn't have proper back link"},
      {[] {
         void *a = Z_Malloc(20);
         Z_Malloc(20);
         // The header now claims 8 bytes more than the distance to the next block, while the links
         // stay correct.
         Header(a)->size += 8;
         Com_TouchMemory();
       },
       "Z_CheckHeap: block size does not touch the next block"},
      {[] {
         // a is freed properly, then b is only relabelled, so the merge that Z_Free would do does
         // not happen. The third block keeps b from bordering on more free space.
         void *a = Z_Malloc(20);
         void *b = Z_Malloc(20);
         Z_Malloc(20);
         Z_Free(a);
         Header(b)->tag = TAG_FREE;
         Com_TouchMemory();
       },
       "Z_CheckHeap: two consecutive free blocks"},
  };
  for (const auto &c : cases) EXPECT_EXIT(c.act(), ::testing::ExitedWithCode(1), c.message);
}

TEST_F(Zone, ReportNamesDamageAndGoesOn) {
  void *a = Z_Malloc(20);
  void *b = Z_Malloc(20);
  // The link is kept because the damage has to be undone: the report only names it, and the frees
  // at the end need an intact list.
  zoneBlock_t *next = Header(a)->next;
  Header(a)->next->prev = nullptr;
  PrintCapture capture;
  Cmd_SplitLine("meminfo main");
  Com_MemoryReport_f();
  std::string text = capture.Take();
  next->prev = Header(a);
  EXPECT_NE(text.find("ERROR: next block doesn't have proper back link\n"), std::string::npos);
  EXPECT_NE(text.find("---------- main zone segment #1 ----------\n"), std::string::npos);
  EXPECT_NE(text.find("tag: GENERAL\n"), std::string::npos);
  EXPECT_NE(text.find("bytes total small zone"), std::string::npos);
  Z_Free(a);
  Z_Free(b);
}

class Hunk : public ::testing::Test {
 protected:
  void SetUp() override {
    Com_ResetMemory(kMeg, kMeg);
    // Hunk_Clear prints a message, which is swallowed here so that it does not mix with the output
    // the tests capture.
    PrintCapture quiet;
    Hunk_Clear();
  }
};

TEST_F(Hunk, PermanentBlocksAre64ByteGranularAndCleared) {
  int before = Hunk_FreeSpace();
  byte *p = (byte *)Hunk_Alloc(1, HUNK_DONTCARE);
  EXPECT_EQ(p, hunkData);
  EXPECT_EQ(before - Hunk_FreeSpace(), 64);
  // 65 bytes round up to 128. HUNK_DONTCARE above used the low end too, so this block follows the
  // first one.
  byte *q = (byte *)Hunk_Alloc(65, HUNK_LOW);
  EXPECT_EQ(q, hunkData + 64);
  EXPECT_EQ(hunkLow.permanent, 64 + 128);
  EXPECT_EQ((uintptr_t)hunkData % 64, 0u);
  // The loop goes past the 65 requested bytes: the padding is cleared as well.
  for (int i = 0; i < 128; i++) ASSERT_EQ(q[i], 0);
}

TEST_F(Hunk, TempBlocksFreedOutOfOrderKeepTheirSpace) {
  // Each block has an 8-byte header, and the sum is rounded up: 108 becomes 112, while 208 stays.
  // The second block begins 320 bytes below the top, so its memory plus 208 ends where the memory
  // of the first begins.
  void *first = Hunk_AllocateTempMemory(100);   // 112 with its header
  void *second = Hunk_AllocateTempMemory(200);  // 208
  EXPECT_EQ(hunkHigh.temp, 112 + 208);
  EXPECT_EQ((byte *)second + 200 + 8, (byte *)first);  // the high end grows downwards

  PrintCapture capture;
  // The first block lies above the second, so its space cannot be returned yet. It stays lost
  // until Hunk_DropTemp empties the end; freeing the second does not recover it.
  Hunk_FreeTempMemory(first);
  EXPECT_EQ(capture.Take(), "Hunk_FreeTempMemory: not the final block\n");
  EXPECT_EQ(hunkHigh.temp, 112 + 208);
  Hunk_FreeTempMemory(second);
  EXPECT_EQ(capture.Take(), "");
  EXPECT_EQ(hunkHigh.temp, 112);  // only its own space comes back
  EXPECT_EQ(hunkHigh.tempHighwater, 112 + 208);
  Hunk_DropTemp();
  EXPECT_EQ(hunkHigh.temp, 0);
}

TEST_F(Hunk, EndsSwapWhenTheTemporaryEndIsRoomier) {
  // Freed out of order, this block leaves its space and the high water of the upper end behind,
  // while the small block stays live.
  void *a = Hunk_AllocateTempMemory(1000);
  Hunk_AllocateTempMemory(10);
  {
    PrintCapture quiet;
    Hunk_FreeTempMemory(a);
  }
  // The high end has the larger high water, but holds a live block: no swap.
  EXPECT_EQ((byte *)Hunk_Alloc(64, HUNK_DONTCARE), hunkData);
  EXPECT_EQ(hunkPermanent, &hunkLow);

  // With no temporary block left, the ends may trade roles. The next HUNK_DONTCARE request then
  // comes from the top 64 bytes, where the high water has already been reached.
  Hunk_DropTemp();
  byte *p = (byte *)Hunk_Alloc(64, HUNK_DONTCARE);
  EXPECT_EQ(hunkPermanent, &hunkHigh);
  EXPECT_EQ(p, hunkData + hunkTotal - 64);
  // Temporary memory now comes from the low end, after its permanent block.
  EXPECT_EQ((byte *)Hunk_AllocateTempMemory(8), hunkData + 64 + 8);
}

TEST_F(Hunk, MarkAndReset) {
  EXPECT_EQ(Hunk_HasMark(), 0);
  Hunk_Alloc(100, HUNK_DONTCARE);
  Hunk_Mark();
  EXPECT_EQ(Hunk_HasMark(), 1);
  Hunk_Alloc(1000, HUNK_DONTCARE);
  Hunk_ResetToMark();
  // 100 bytes took 128, and the 1024 taken after the mark are given back. temp equals permanent,
  // which means that no temporary memory is in use.
  EXPECT_EQ(hunkLow.permanent, 128);
  EXPECT_EQ(hunkLow.temp, 128);

  PrintCapture capture;
  Hunk_Clear();
  EXPECT_EQ(capture.Take(), "Hunk_Clear: reset the hunk ok\n");
  EXPECT_EQ(Hunk_HasMark(), 0);
  EXPECT_EQ(Hunk_FreeSpace(), kMeg);
}

TEST_F(Hunk, RunningOutOrNegativeSizesAreDropErrors) {
  // The messages show the size after rounding: 1048577 becomes 1048640. INT_MAX plus its header
  // gives 2147483656, which does not fit an int, so the sum has to be made in a wider type. A
  // negative temporary size is reported as it was passed.
  struct {
    void (*act)();
    const char *message;
  } cases[] = {
      {[] { Hunk_Alloc(kMeg + 1, HUNK_LOW); }, "ERROR: Hunk_Alloc failed on 1048640\n"},
      {[] { Hunk_Alloc(-64, HUNK_LOW); }, "ERROR: Hunk_Alloc failed on -64\n"},
      {[] { Hunk_AllocateTempMemory(INT_MAX); },
       "ERROR: Hunk_AllocateTempMemory: failed on 2147483656\n"},
      {[] { Hunk_AllocateTempMemory(-1); }, "ERROR: Hunk_AllocateTempMemory: failed on -1\n"},
      {[] {
         Hunk_Alloc(kMeg / 2, HUNK_LOW);
         Hunk_AllocateTempMemory(kMeg / 2);  // its header no longer fits
       },
       "ERROR: Hunk_AllocateTempMemory: failed on 524296\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(ExitOnDrop(c.act), ::testing::ExitedWithCode(0), c.message);
  }
}

using HunkDeath = Hunk;

TEST_F(HunkDeath, DamagedHeadersAndMissingHunkAreFatal) {
  // The first free is in order and returns the space; the second finds a header that is no longer
  // valid, which is how a double free is noticed.
  EXPECT_EXIT(
      {
        void *p = Hunk_AllocateTempMemory(16);
        Hunk_FreeTempMemory(p);
        Hunk_FreeTempMemory(p);
      },
      ::testing::ExitedWithCode(1), "Hunk_FreeTempMemory: bad magic");
  // With a hunk size of 0 a permanent request is fatal, unlike temporary memory, which falls back
  // to the zone.
  EXPECT_EXIT(
      {
        Com_ResetMemory(kMeg, 0);
        Hunk_Alloc(16, HUNK_LOW);
      },
      ::testing::ExitedWithCode(1), "Hunk_Alloc: Hunk memory system not initialized");
}

TEST(HunkBeforeStartup, TemporaryMemoryComesFromTheZone) {
  Com_ResetMemory(kMeg, 0);
  byte *p = (byte *)Hunk_AllocateTempMemory(30);
  EXPECT_EQ(Header(p)->tag, TAG_GENERAL);
  for (int i = 0; i < 30; i++) ASSERT_EQ(p[i], 0);
  // The free must find its way back to the zone as well, or used would not return to 0.
  Hunk_FreeTempMemory(p);
  EXPECT_EQ(mainZone->used, 0);
}

TEST(MemoryReport, LayoutOfAFreshHunkAndMainZone) {
  Com_ResetMemory(kMeg, kMeg);
  {
    PrintCapture quiet;
    Hunk_Clear();
  }
  // These three give the figures below: 112 bytes of temporary memory at the high end, 128
  // permanent at the low end and 100 + 36 = 136 in the zone.
  void *t = Hunk_AllocateTempMemory(100);
  Hunk_Alloc(100, HUNK_LOW);
  void *z = Z_TagMalloc(100, TAG_BOTLIB);
  PrintCapture capture;
  Cmd_SplitLine("meminfo");
  Com_MemoryReport_f();
  std::string text = capture.Take();
  // "In use" counts permanent memory alone, so the temporary 112 bytes appear as unused high
  // water. The free zone block is 1 MB less the 136 bytes and the zone's own record.
  std::string expected =
      " 1048576 bytes total hunk\n"
      "\n"
      "       0 low mark\n"
      "     128 low permanent\n"
      "       0 low tempHighwater\n"
      "\n"
      "       0 high mark\n"
      "       0 high permanent\n"
      "     112 high temp\n"
      "     112 high tempHighwater\n"
      "\n"
      "     128 total hunk in use\n"
      "     112 unused highwater\n"
      "\n"
      " 1048576 bytes total main zone\n"
      "\n"
      "     136 bytes in 1 main zone blocks\n"
      "             136 bytes in botlib\n"
      "               0 bytes in renderer\n"
      "               0 bytes in other\n"
      "         1048352 bytes in 1 free blocks\n";
  // Only the part up to the small zone is compared exactly; for the small zone it is enough that
  // its line follows.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find(" bytes total small zone\n\n", expected.size()), std::string::npos);
  Hunk_FreeTempMemory(t);
  Z_Free(z);
}

}  // namespace
