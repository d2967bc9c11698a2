// The fixed code's tables and bit layout, and the adaptive coder.
#include <cstring>
#include <map>
#include <random>

#include "net_test_util.h"

using namespace net_test;

namespace {

TEST(HuffFixed, TableIsACompletePrefixCodeButForOneWindow) {
  std::map<int, int> lengths;
  long kraft = 0;  // sum of 2^(11 - L)
  std::vector<int> covered(2048, 0);
  for (int b = 0; b < 256; b++) {
    int length = huffEncodeTable[b] & 15, code = huffEncodeTable[b] >> 4;
    ASSERT_GE(length, 2);
    ASSERT_LE(length, 11);
    ASSERT_LT(code, 1 << length) << b;
    lengths[length]++;
    kraft += 1 << (11 - length);
    for (int w = 0; w < 2048; w++)
      if ((w & ((1 << length) - 1)) == code) {
        covered[w]++;
        EXPECT_EQ(huffDecodeTable[w], (length << 8) | b) << w;
      }
  }
  const std::map<int, int> expected = {{2, 1},  {5, 2},  {6, 7},    {7, 24},
                                       {8, 43}, {9, 49}, {10, 129}, {11, 1}};
  EXPECT_EQ(lengths, expected);
  EXPECT_EQ(kraft, 2047);
  for (int w = 0; w < 2048; w++) EXPECT_EQ(covered[w], w == 256 ? 0 : 1) << w;  // prefix-free
  EXPECT_EQ(huffDecodeTable[256], 0x0B00);
}

// The table is wire data. Swapping two codes of one length keeps every
// property above and every round trip, yet breaks the wire: the digest
// (FNV-1a over the entries, low byte first) pins the agreed table.
TEST(HuffFixed, TableIsTheAgreedOne) {
  uint32_t digest = 0x811C9DC5u;
  for (uint16_t entry : huffEncodeTable) {
    for (int b : {entry & 255, entry >> 8}) digest = (digest ^ uint32_t(b)) * 0x01000193u;
  }
  EXPECT_EQ(digest, 0x9B993F6Eu);
  EXPECT_EQ(huffEncodeTable[0x01], 0x01B5);
  EXPECT_EQ(huffEncodeTable[0x7F], 0x0657);
  EXPECT_EQ(huffEncodeTable[0xFF], 0x0246);
}

std::vector<int> WireBits(int symbol, int at = 0) {
  byte area[4] = {};
  int length = Huff_WriteStaticSymbol(area, at, symbol);
  std::vector<int> bits;
  for (int i = 0; i < length; i++) bits.push_back(StreamBit(area, at + i));
  return bits;
}

TEST(HuffFixed, ExamplesOfWireBits) {
  EXPECT_EQ(WireBits(0x00), (std::vector<int>{0, 1}));
  EXPECT_EQ(WireBits(0x20), (std::vector<int>{1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(WireBits(0xF7), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));

  byte area[2] = {};
  EXPECT_EQ(Huff_WriteStaticSymbol(area, 5, 0), 2);
  EXPECT_EQ(area[0], 1 << 6);

  byte window[2] = {0x00, 0x01};  // bits 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0
  int symbol = -1;
  EXPECT_EQ(Huff_ReadStaticSymbol(&symbol, window, 2, 0), 11);
  EXPECT_EQ(symbol, 0);
}

TEST(HuffFixed, FirstBitOfAByteClearsItAndLaterBitsAreOred) {
  byte area[3] = {0xFF, 0xFF, 0xFF};
  Huff_WriteBit(area, 0, 0);
  EXPECT_EQ(area[0], 0x00);
  Huff_WriteBit(area, 3, 1);
  EXPECT_EQ(area[0], 0x08);
  Huff_WriteStaticSymbol(area, 7, 0xF7);  // 11 bits: the rest of byte 0, byte 1, 2 bits of byte 2
  EXPECT_EQ(area[0], 0x08);
  EXPECT_EQ(area[1], 0x80);
  EXPECT_EQ(area[2], 0x02);
}

TEST(HuffFixed, EveryByteRoundTripsAtEveryBitPosition) {
  for (int at = 0; at < 8; at++) {
    for (int b = 0; b < 256; b++) {
      byte area[4];
      memset(area, 0xA5, sizeof(area));  // stale bytes: the writes clear them
      Huff_StoreBits(area, 0, 0x55, at);
      int written = Huff_WriteStaticSymbol(area, at, b);
      int symbol = -1;
      EXPECT_EQ(Huff_ReadStaticSymbol(&symbol, area, 4, at), written);
      EXPECT_EQ(symbol, b) << "at " << at;
    }
  }
}

std::vector<byte> Compress(const std::vector<byte> &input, int offset, int areaSize) {
  Message m(areaSize);
  for (int i = 0; i < offset; i++) m.area[i] = byte(0xC0 + i);
  memcpy(m.area.get() + offset, input.data(), input.size());
  m->size = offset + int(input.size());
  EXPECT_EQ(Huff_CompressMessage(m.get(), offset), 1);
  for (int i = 0; i < offset; i++) EXPECT_EQ(m.area[i], 0xC0 + i) << "header kept";
  return m.Bytes();
}

byte Reversed(byte b) {
  byte r = 0;
  for (int i = 0; i < 8; i++) r |= ((b >> i) & 1) << (7 - i);
  return r;
}

TEST(HuffAdaptive, FirstSymbolsAreRawBytesMostSignificantBitFirst) {
  std::vector<byte> one = Compress({0x61}, 12, 64);
  ASSERT_EQ(one.size(), 16u);
  EXPECT_EQ((std::vector<byte>(one.begin() + 12, one.end())),
            (std::vector<byte>{0, 1, Reversed(0x61), 0}));

  // The repeat is one bit: the leaf is the right child of the root.
  std::vector<byte> two = Compress({0x61, 0x61}, 0, 64);
  EXPECT_EQ(two, (std::vector<byte>{0, 2, Reversed(0x61), 1}));
}

TEST(HuffAdaptive, RandomInputsRoundTrip) {
  std::mt19937 random(9);
  for (int round = 0; round < 60; round++) {
    int length = 1 + int(random() % 1400);
    int alphabet = round % 3 == 0 ? 256 : round % 3 == 1 ? 40 : 3;
    std::vector<byte> input(length);
    for (byte &b : input) b = byte(random() % alphabet);
    const int offset = 12;
    std::vector<byte> packed = Compress(input, offset, 4096);

    Message m = Message::Holding(std::vector<byte>(packed));
    Message big(4096);  // room for the decompressed bytes
    memcpy(big.area.get(), packed.data(), packed.size());
    big->size = int(packed.size());
    Huff_DecompressMessage(big.get(), offset);
    ASSERT_EQ(big->size, offset + length) << round;
    EXPECT_EQ(memcmp(big.area.get() + offset, input.data(), length), 0) << round;
  }
}

TEST(HuffAdaptive, DecompressionOfShortOrEmptyInput) {
  // Declared length 0: nothing is produced.
  Message empty(32);
  empty.area[4] = 0;
  empty.area[5] = 0;
  empty->size = 6;
  Huff_DecompressMessage(empty.get(), 4);
  EXPECT_EQ(empty->size, 4);

  // Declared 200, but only the bits of 2 symbols present: the padding bits
  // decode as a few more symbols, then the input is used up and zeros
  // follow; the size still counts the declared length.
  std::vector<byte> packed = Compress({'o', 'k'}, 0, 64);
  ASSERT_EQ(packed.size(), 5u);  // 16 + 8 + (1 + 8) bits
  packed[1] = 200;
  Message m(256);
  memset(m.area.get(), 0xEE, 256);
  memcpy(m.area.get(), packed.data(), packed.size());
  m->size = int(packed.size());
  Huff_DecompressMessage(m.get(), 0);
  EXPECT_EQ(m->size, 200);
  EXPECT_EQ(m.area[0], 'o');
  EXPECT_EQ(m.area[1], 'k');
  for (int i = 2 + 15; i < 200; i++) EXPECT_EQ(m.area[i], 0) << i;  // 15 bits remain

  // A declared length beyond the area is cut to the area; the input is an
  // exact heap block, so a read past it would stop the test.
  Message exact = Message::Holding({0xFF, 0xFF, 0x12, 0x34});
  Huff_DecompressMessage(exact.get(), 0);
  EXPECT_EQ(exact->size, 4);

  // One byte after the offset: no decoding, the output is zeros.
  Message single = Message::Holding({0x00, 0x05});
  single->size = 1;
  Huff_DecompressMessage(single.get(), 0);
  EXPECT_EQ(single->size, 0);
}

TEST(HuffAdaptive, CompressionThatDoesNotFitIsRefused) {
  std::mt19937 random(3);
  std::vector<byte> input(200);
  for (byte &b : input) b = byte(random());
  Message m = Message::Holding(input);  // random bytes grow: no room
  EXPECT_EQ(Huff_CompressMessage(m.get(), 0), 0);
  EXPECT_TRUE(m->overflowed);
  EXPECT_EQ(m->size, 200);
  EXPECT_EQ(m.Bytes(), input);
}

}  // namespace
