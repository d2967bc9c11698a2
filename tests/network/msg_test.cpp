// The message buffer: bit layout, modes, overflow, typed values and strings.
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "net_test_util.h"
#include "network/msg_bits.h"

using namespace net_test;

namespace {

TEST(MsgBits, ThirteenBitValueStoresRawBitsThenOneCodedByte) {
  for (int bits : {-13, 13}) {
    Message m(16);
    MSG_WriteBits(m.get(), -700, bits);
    const int raw[5] = {0, 0, 1, 0, 0};  // 7492 & 31, least significant first
    for (int i = 0; i < 5; i++) EXPECT_EQ(StreamBit(m.area.get(), i), raw[i]) << i;
    int symbol = -1;
    int length = Huff_ReadStaticSymbol(&symbol, m.area.get(), 16, 5);
    EXPECT_EQ(symbol, 234);
    EXPECT_EQ(m->bitPos, 5 + length);

    MSG_Rewind(m.get());
    EXPECT_EQ(MSG_GetBits(m.get(), -13), -700);
    MSG_Rewind(m.get());
    EXPECT_EQ(MSG_GetBits(m.get(), 13), 8192 - 700);
  }
}

TEST(MsgBits, SizeCountsTheByteOfTheNextFreeBit) {
  Message m(16);
  ASSERT_EQ(Huff_CodeLength(0x04), 8);
  MSG_WriteBits(m.get(), 0x04, 8);
  EXPECT_EQ(m->bitPos, 8);
  EXPECT_EQ(m->size, 2);

  Message zero(4);
  MSG_PutUint8(zero.get(), 0);  // the 2-bit code: wire bits 0 then 1
  EXPECT_EQ(zero.area[0], 0x02);
  EXPECT_EQ(zero->size, 1);
}

// Every count, signed and unsigned, behind every number of raw bits.
TEST(MsgBits, EveryCountRoundTripsAtEveryStartingOffset) {
  std::mt19937 random(9);
  for (int offset = 0; offset < 8; offset++) {
    for (int bits = -31; bits <= 32; bits++) {
      if (bits == 0) continue;
      Message m(64);
      if (offset) MSG_WriteBits(m.get(), 0x55, offset);
      int width = bits < 0 ? -bits : bits;
      int values[3] = {int(random()), -1, 0};
      for (int value : values) MSG_WriteBits(m.get(), value, bits);
      MSG_Rewind(m.get());
      if (offset) {
        EXPECT_EQ(MSG_GetBits(m.get(), offset), 0x55 & ((1 << offset) - 1));
      }
      for (int value : values) {
        uint32_t expected = width == 32 ? uint32_t(value) : uint32_t(value) & ((1u << width) - 1);
        if (bits < 0 && (expected >> (width - 1)) & 1) expected |= ~0u << width;
        EXPECT_EQ(uint32_t(MSG_GetBits(m.get(), bits)), expected)
            << "offset " << offset << " bits " << bits << " value " << value;
      }
    }
  }
}

TEST(MsgBits, TypedValuesRoundTripAtEveryStartingOffset) {
  const float nan = std::nanf("");
  for (int offset = 0; offset < 8; offset++) {
    Message m(256);
    if (offset) MSG_WriteBits(m.get(), 0, offset);
    MSG_PutInt8(m.get(), -100);
    MSG_PutUint8(m.get(), 200);
    MSG_PutInt16(m.get(), -30000);
    MSG_PutInt32(m.get(), -123456789);
    MSG_PutFloat(m.get(), -0.0f);
    MSG_PutFloat(m.get(), nan);
    MSG_PutAngle16(m.get(), 90.0f);
    const byte raw[3] = {0xFF, 0x00, 0x80};
    MSG_PutBytes(m.get(), raw, 3);
    MSG_WriteString(m.get(), "hello");
    MSG_WriteBigString(m.get(), "big");
    MSG_PutInt32(m.get(), 7);  // the strings are not the last values

    MSG_Rewind(m.get());
    if (offset) MSG_GetBits(m.get(), offset);
    EXPECT_EQ(MSG_GetInt8(m.get()), -100);
    EXPECT_EQ(MSG_GetUint8(m.get()), 200);
    EXPECT_EQ(MSG_GetInt16(m.get()), -30000);
    EXPECT_EQ(MSG_GetInt32(m.get()), -123456789);
    EXPECT_EQ(std::bit_cast<uint32_t>(MSG_GetFloat(m.get())), 0x80000000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(MSG_GetFloat(m.get())), std::bit_cast<uint32_t>(nan));
    EXPECT_EQ(MSG_GetAngle16(m.get()), 90.0f);
    byte back[3];
    MSG_GetBytes(m.get(), back, 3);
    EXPECT_EQ(memcmp(back, raw, 3), 0);
    EXPECT_STREQ(MSG_GetString(m.get()), "hello");
    EXPECT_STREQ(MSG_GetBigString(m.get()), "big");
    EXPECT_EQ(MSG_GetInt32(m.get()), 7);
    EXPECT_EQ(MSG_GetInt32(m.get()), -1) << "offset " << offset;
  }
}

TEST(MsgBits, AnglesTruncateInSinglePrecision) {
  struct Case {
    float degrees;
    int angle8, angle16;
  } cases[] = {
      {90.0f, 64, 16384}, {-90.0f, 192, 49152},  {359.9f, 255, 65517}, {1.0f, 0, 182},
      {720.0f, 0, 0},     {std::nanf(""), 0, 0}, {INFINITY, 0, 0},     {1e20f, 0, 0},
  };
  for (const Case &c : cases) {
    Message m(8);
    MSG_WriteAngle8(m.get(), c.degrees);
    MSG_PutAngle16(m.get(), c.degrees);
    MSG_Rewind(m.get());
    EXPECT_EQ(MSG_GetBits(m.get(), 8), c.angle8) << c.degrees;
    EXPECT_EQ(MSG_GetBits(m.get(), 16), c.angle16) << c.degrees;
  }
  Message m(8);
  MSG_PutInt16(m.get(), -16384);
  MSG_Rewind(m.get());
  EXPECT_EQ(MSG_GetAngle16(m.get()), -90.0f);
}

TEST(MsgOverflow, WriteEndingAtTheLastBitIsKeptAndTheNextIsDropped) {
  // Bit stream: 5 raw bits and the 11-bit code of 0xF7 fill two bytes.
  Message m(2);
  MSG_WriteBits(m.get(), 0x1F, 5);
  MSG_WriteBits(m.get(), 0xF7, 8);
  EXPECT_FALSE(m->overflowed);
  EXPECT_EQ(m->bitPos, 16);
  EXPECT_EQ(m->size, 3);  // the byte behind a full area
  const std::vector<byte> full(m.area.get(), m.area.get() + 2);

  MSG_WriteBits(m.get(), 1, 1);
  EXPECT_TRUE(m->overflowed);
  EXPECT_EQ(m->bitPos, 16);
  EXPECT_EQ(m->size, 3);
  MSG_Empty(m.get());  // later writes work again after emptying only
  EXPECT_FALSE(m->overflowed);

  // A coded byte that would cross the end stores nothing at all.
  Message crossing(2);
  MSG_WriteBits(crossing.get(), 0x7F, 7);
  MSG_WriteBits(crossing.get(), 0xF7, 8);  // 7 + 11 > 16
  EXPECT_TRUE(crossing->overflowed);
  EXPECT_EQ(crossing->bitPos, 7);
  EXPECT_EQ(crossing.area[1], 0);
  MSG_WriteBits(crossing.get(), 1, 1);  // ignored although it would fit
  EXPECT_EQ(crossing->bitPos, 7);

  // Out of band the test is on bytes.
  Message oob(4, true);
  MSG_PutInt32(oob.get(), 0x11223344);
  EXPECT_FALSE(oob->overflowed);
  MSG_PutUint8(oob.get(), 0x55);
  EXPECT_TRUE(oob->overflowed);
  EXPECT_EQ(oob->size, 4);
  EXPECT_EQ(oob->bitPos, 32);
}

TEST(MsgErrors, BadCountsRaiseDropErrors) {
  for (int bits : {0, 33, -32}) {
    Message m(8);
    EXPECT_EQ(RaisedText([&] { MSG_WriteBits(m.get(), 1, bits); }),
              "MSG_WriteBits: bad bits " + std::to_string(bits));
  }
  // The delta encoders' batched writer refuses the same counts.
  for (int bits : {0, 33, -32}) {
    Message m(8);
    EXPECT_EQ(RaisedText([&] { MsgBitWriter(m.get()).Put(1, bits); }),
              "MSG_WriteBits: bad bits " + std::to_string(bits));
    EXPECT_EQ(m->bitPos, 0);
  }
  Message oob(8, true);
  EXPECT_EQ(RaisedText([&] { MSG_WriteBits(oob.get(), 1, 12); }), "can't write 12 bits");
  EXPECT_EQ(RaisedText([&] { MSG_GetBits(oob.get(), 12); }), "can't read 12 bits");
}

TEST(MsgOutOfBand, RawLittleEndianAndTheCursorCarriesOn) {
  Message m(32, true);
  MSG_PutInt32(m.get(), 0x11223344);
  MSG_PutInt16(m.get(), 0xFFFF);
  MSG_PutUint8(m.get(), 0xAB);
  const byte expected[7] = {0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0xAB};
  EXPECT_EQ(memcmp(m.area.get(), expected, 7), 0);
  EXPECT_EQ(m->size, 7);
  EXPECT_EQ(m->bitPos, 56);
  MSG_SetBitStreamMode(m.get());
  MSG_WriteBits(m.get(), 0, 8);  // continues at bit 56
  EXPECT_EQ(m.area[7], 0x02);

  MSG_StartOutOfBandRead(m.get());
  EXPECT_EQ(MSG_GetInt32(m.get()), 0x11223344);
  EXPECT_EQ(MSG_GetBits(m.get(), 16), -1);  // sign-extended although 16 was asked
  EXPECT_EQ(MSG_GetBits(m.get(), 8), 0xAB);
  MSG_SetBitStreamMode(m.get());
  EXPECT_EQ(MSG_GetBits(m.get(), 8), 0);
  EXPECT_EQ(m->bitPos, 58);
}

TEST(MsgReaders, PastTheEndValues) {
  Message m(16);
  EXPECT_EQ(MSG_GetInt32(m.get()), -1);
  MSG_Rewind(m.get());
  EXPECT_EQ(MSG_GetInt8(m.get()), -1);
  MSG_Rewind(m.get());
  EXPECT_EQ(MSG_GetUint8(m.get()), -1);
  MSG_Rewind(m.get());
  EXPECT_EQ(MSG_GetInt16(m.get()), -1);
  MSG_Rewind(m.get());
  EXPECT_EQ(MSG_GetFloat(m.get()), -1.0f);
  MSG_Rewind(m.get());
  EXPECT_EQ(MSG_GetAngle16(m.get()), -0.0054931640625f);
  MSG_Rewind(m.get());
  byte out[3] = {1, 2, 3};
  MSG_GetBytes(m.get(), out, 3);
  for (byte b : out) EXPECT_EQ(b, 0xFF);
  MSG_Rewind(m.get());
  EXPECT_STREQ(MSG_GetString(m.get()), "");
}

// The areas are exact heap blocks: a read outside them would stop the test
// under the address sanitizer. Missing bits read as 0.
TEST(MsgReaders, ReadsNearTheEndStayInsideTheArea) {
  Message one = Message::Holding({0xFF});
  EXPECT_EQ(MSG_GetBits(one.get(), 7), 0x7F);
  // 1 raw bit, then three windows of zeros past the end: each is the 9-bit
  // code of 0xD0.
  ASSERT_EQ(huffEncodeTable[0xD0], 0x0009);
  EXPECT_EQ(MSG_GetBits(one.get(), 25), 1 | 0xD0 << 1 | 0xD0 << 9 | 0xD0 << 17);
  EXPECT_EQ(one->bitPos, 7 + 1 + 3 * 9);
  EXPECT_EQ(MSG_GetBits(one.get(), 1), 0);  // at the end: 0, nothing moves
  EXPECT_EQ(one->bitPos, 7 + 1 + 3 * 9);

  Message nearEnd = Message::Holding({0xF0});
  MSG_GetBits(nearEnd.get(), 4);
  MSG_GetBits(nearEnd.get(), 32);  // starts 4 bits before the end
  EXPECT_GT(nearEnd->readPos, nearEnd->size);

  Message three = Message::Holding({0x01, 0x02, 0x03});
  MSG_StartOutOfBandRead(three.get());
  EXPECT_EQ(MSG_GetBits(three.get(), 32), 0x030201);

  // The look-ahead of a code that starts in the last byte.
  Message last = Message::Holding({0x00, 0x02});
  MSG_GetBits(last.get(), 8);
  int symbol = -1;
  EXPECT_EQ(Huff_ReadStaticSymbol(&symbol, last.area.get(), 2, 8), 2);
  EXPECT_EQ(symbol, 0);
}

TEST(MsgStrings, PercentAndHighBytesBecomeFullStops) {
  Message m(64);
  MSG_WriteString(m.get(), "100%");
  MSG_WriteString(m.get(), "caf\xE9");
  MSG_PutBytes(m.get(), "a%\xE9", 4);  // unfiltered on the wire, filtered on reading
  MSG_WriteString(m.get(), nullptr);
  MSG_Rewind(m.get());
  EXPECT_STREQ(MSG_GetString(m.get()), "100.");
  EXPECT_STREQ(MSG_GetString(m.get()), "caf.");
  EXPECT_STREQ(MSG_GetString(m.get()), "a..");
  EXPECT_STREQ(MSG_GetString(m.get()), "");
  EXPECT_EQ(MSG_GetUint8(m.get()), -1);
}

TEST(MsgStrings, LimitsOfTheWriterAndTheReaders) {
  struct Case {
    int length;
    bool big;
    const char *refusal;  // nullptr: written whole
  } cases[] = {
      {1023, false, nullptr},
      {1024, false, "MSG_WriteString: MAX_STRING_CHARS\n"},
      {8191, true, nullptr},
      {8192, true, "MSG_WriteBigString: BIG_INFO_STRING\n"},
  };
  for (const Case &c : cases) {
    std::string text(c.length, 'x');
    Message m(3 * 8192);
    PrintCapture printed;
    if (c.big)
      MSG_WriteBigString(m.get(), text.c_str());
    else
      MSG_WriteString(m.get(), text.c_str());
    EXPECT_EQ(printed.Text(), c.refusal ? c.refusal : "") << c.length;
    MSG_PutUint8(m.get(), 'z');
    MSG_Rewind(m.get());
    const char *back = c.big ? MSG_GetBigString(m.get()) : MSG_GetString(m.get());
    EXPECT_EQ(std::string(back), c.refusal ? "" : text) << c.length;
    EXPECT_EQ(MSG_GetUint8(m.get()), 'z') << "reader left behind the terminator";
  }

  // Longer input than the reader holds: the character after the last one
  // stored is read and lost.
  std::string longer(1030, 'a');
  Message m(4096);
  MSG_PutBytes(m.get(), longer.data(), 1030);
  MSG_PutUint8(m.get(), 0);
  MSG_Rewind(m.get());
  EXPECT_EQ(strlen(MSG_GetString(m.get())), 1023u);
  EXPECT_STREQ(MSG_GetString(m.get()), "aaaaaa");
}

TEST(MsgStrings, LinesEndAtANewlineWhichIsConsumed) {
  Message m(32);
  MSG_PutBytes(m.get(), "xy\nz\n\nw", 8);
  MSG_Rewind(m.get());
  EXPECT_STREQ(MSG_GetLine(m.get()), "xy");
  EXPECT_EQ(MSG_GetUint8(m.get()), 'z');
  EXPECT_STREQ(MSG_GetLine(m.get()), "");
  EXPECT_STREQ(MSG_GetLine(m.get()), "");
  EXPECT_STREQ(MSG_GetLine(m.get()), "w");
}

TEST(MsgCopy, BoundedByTheDestinationArea) {
  Message src(64);
  MSG_WriteString(src.get(), "copy me");
  Message small(src->size - 1);
  msg_t dst;
  EXPECT_EQ(RaisedText([&] { MSG_Copy(&dst, small.area.get(), src->size - 1, src.get()); }),
            "MSG_Copy: can't copy into a smaller msg_t buffer");

  // An area of exactly the source's size: the copy reads back the same, and
  // its own writes stop at its area, not at the source's.
  Message equal(src->size);
  MSG_Copy(&dst, equal.area.get(), src->size, src.get());
  EXPECT_EQ(dst.data, equal.area.get());
  EXPECT_EQ(dst.size, src->size);
  EXPECT_EQ(dst.bitPos, src->bitPos);
  EXPECT_EQ(dst.maxsize, src->size);
  MSG_Rewind(&dst);
  EXPECT_STREQ(MSG_GetString(&dst), "copy me");
  for (int i = 0; i < 64; i++) MSG_PutInt32(&dst, i);
  EXPECT_TRUE(dst.overflowed);

  Message roomy(128);
  MSG_Copy(&dst, roomy.area.get(), 128, src.get());
  EXPECT_EQ(dst.maxsize, 64);  // the source's own limit is kept
}

TEST(MsgCopy, FullSourceCopiesOnlyItsArea) {
  Message src(1);
  MSG_WriteBits(src.get(), 0x7F, 7);
  MSG_WriteBits(src.get(), 1, 1);
  ASSERT_EQ(src->size, 2);  // maxsize + 1
  Message dst(2);
  msg_t copy;
  MSG_Copy(&copy, dst.area.get(), 2, src.get());
  EXPECT_EQ(dst.area[0], src.area[0]);
  EXPECT_EQ(dst.area[1], 0);
}

TEST(MsgCommands, ChangeVectorsPrintsNothing) {
  PrintCapture printed;
  MSG_ChangeVectors_f();
  EXPECT_EQ(printed.Text(), "");
}

}  // namespace

namespace {

// The delta encoders' batched writer must leave exactly what the same series
// of MSG_WriteBits calls leaves, also when the area runs out midway.
TEST(MsgBits, BatchedWriterMatchesSingleWrites) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; round++) {
    int size = 1 + int(random() % 40);
    Message single(size), batched(size);
    std::vector<std::pair<int, int>> writes;
    int count = 1 + int(random() % 60);  // some fit, some overflow
    for (int i = 0; i < count; i++) {
      int bits = 1 + int(random() % 32);
      if (random() % 4 == 0) bits = -std::min(bits, 31);
      writes.push_back({int(random()), bits});
    }
    for (auto [value, bits] : writes) MSG_WriteBits(single.get(), value, bits);
    {
      MsgBitWriter out(batched.get());
      for (auto [value, bits] : writes) out.Put(value, bits);
    }
    EXPECT_EQ(batched->overflowed, single->overflowed) << round;
    EXPECT_EQ(batched->bitPos, single->bitPos) << round;
    EXPECT_EQ(batched->size, single->size) << round;
    EXPECT_EQ(memcmp(batched.area.get(), single.area.get(), size), 0) << round;
  }
}

// Random writes that fit, after every number of bits already written: the
// unchecked writer, the appending of another message's bits and the series
// of single writes leave the same area and cursor.
TEST(MsgBits, FastWriterAndAppendedBitsMatchSingleWrites) {
  std::mt19937 random(6);
  for (int round = 0; round < 200; round++) {
    std::vector<std::pair<int, int>> writes;
    int count = 1 + int(random() % 40);
    for (int i = 0; i < count; i++) writes.push_back({int(random()), 1 + int(random() % 32)});
    int offset = round % 8 + 8 * int(random() % 3);
    Message single(256), fast(256), appended(256), coded(256);
    int lead = int(random());
    for (Message *m : {&single, &fast, &appended})
      if (offset) MSG_WriteBits(m->get(), lead, offset > 24 ? 24 : offset);
    ASSERT_EQ(single->bitPos, fast->bitPos);
    for (auto [value, bits] : writes) MSG_WriteBits(single.get(), value, bits);
    {
      MsgFastBitWriter out(fast.get());
      for (auto [value, bits] : writes) out.Put(value, bits);
    }
    for (auto [value, bits] : writes) MSG_WriteBits(coded.get(), value, bits);
    ASSERT_TRUE(MSG_AppendCodedBits(appended.get(), coded.area.get(), coded->bitPos));
    for (Message *m : {&fast, &appended}) {
      EXPECT_EQ(m->msg.bitPos, single->bitPos) << round;
      EXPECT_EQ(m->msg.size, single->size) << round;
      EXPECT_EQ(memcmp(m->area.get(), single.area.get(), 256), 0) << round;
    }
  }
}

TEST(MsgBits, AppendedBitsThatDoNotFitAreRefusedWhole) {
  Message coded(64);
  for (int i = 0; i < 10; i++) MSG_WriteBits(coded.get(), 0x5A5A5A5A, 32);
  int bits = coded->bitPos;
  struct Case {
    const char *what;
    int size;
    bool outOfBand, overflowed;
    int result;
  };
  const Case cases[] = {
      {"exactly the room", (bits + 3 + 7) / 8, false, false, 1},
      {"one byte short", (bits + 3 + 7) / 8 - 1, false, false, 0},
      {"out of band", 64, true, false, 0},
      {"already overflowed", 64, false, true, 0},
  };
  for (const Case &c : cases) {
    Message m(c.size, c.outOfBand);
    MSG_WriteBits(m.get(), 5, c.outOfBand ? 8 : 3);
    m->overflowed = c.overflowed;
    msg_t before = m.msg;
    std::vector<byte> area(m.area.get(), m.area.get() + c.size);
    EXPECT_EQ(MSG_AppendCodedBits(m.get(), coded.area.get(), bits), c.result) << c.what;
    if (c.result) continue;
    EXPECT_EQ(m->bitPos, before.bitPos) << c.what;
    EXPECT_EQ(m->size, before.size) << c.what;
    EXPECT_EQ(m->overflowed, before.overflowed) << c.what;
    EXPECT_EQ(std::vector<byte>(m.area.get(), m.area.get() + c.size), area) << c.what;
  }
  Message empty(4);
  EXPECT_EQ(MSG_AppendCodedBits(empty.get(), coded.area.get(), 0), 1);
  EXPECT_EQ(empty->size, 0);  // nothing written, nothing counted
}

// Byte runs against one byte at a time: every starting offset, areas that
// end in the middle of the run (the rest one at a time or overflowing),
// zero-heavy, text-like and random bytes.
TEST(MsgBits, ByteRunsMatchOneByteWritesAndReads) {
  std::mt19937 random(8);
  for (int round = 0; round < 300; round++) {
    int size = 1 + int(random() % 120), count = int(random() % 150), offset = round % 8;
    std::vector<byte> bytes(size_t(count) + 1);
    for (byte &b : bytes) b = round % 3 == 0 ? (random() % 4 ? 0 : byte(random())) : byte(random());
    if (round % 3 == 1)
      for (byte &b : bytes) b = byte('a' + random() % 26);
    Message single(size), run(size);
    for (Message *m : {&single, &run})
      if (offset) MSG_WriteBits(m->get(), 0x55, offset);
    for (int i = 0; i < count; i++) MSG_WriteBits(single.get(), bytes[size_t(i)], 8);
    MSG_PutBytes(run.get(), bytes.data(), count);
    ASSERT_EQ(run->overflowed, single->overflowed) << round;
    ASSERT_EQ(run->bitPos, single->bitPos) << round;
    ASSERT_EQ(run->size, single->size) << round;
    ASSERT_EQ(memcmp(run.area.get(), single.area.get(), size), 0) << round;

    // Reading more than was written, from a message whose size is cut
    // anywhere: past its end the bytes read as 0xFF.
    Message reader =
        Message::Holding(std::vector<byte>(single.area.get(), single.area.get() + size));
    reader->size = int(random() % (size + 2));
    Message other =
        Message::Holding(std::vector<byte>(single.area.get(), single.area.get() + size));
    other->size = reader->size;
    std::vector<byte> one(size_t(count) + 8), many(size_t(count) + 8);
    for (Message *m : {&reader, &other}) {
      MSG_Rewind(m->get());
      if (offset) MSG_GetBits(m->get(), offset);
    }
    for (byte &b : one) b = byte(MSG_GetUint8(reader.get()));
    MSG_GetBytes(other.get(), many.data(), int(many.size()));
    EXPECT_EQ(many, one) << round;
    EXPECT_EQ(other->bitPos, reader->bitPos) << round;
    EXPECT_EQ(other->readPos, reader->readPos) << round;
  }
}

}  // namespace
