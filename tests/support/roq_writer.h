// Builds RoQ cinematic files for tests and benchmarks: the file header with
// any rate and signature, information chunks, codebooks of chosen entries
// and counts, video frames from a list of codes and bytes, mono and stereo
// sound, containers, and chunks of any identifier, argument and stated size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xorm_test {

// A frame's VQ stream, written in the order the decoder reads it: each
// Code takes the next two bits of the current 16-bit code word (a new word
// starts in the stream when eight are used), each Byte an argument byte.
class VqStream {
 public:
  VqStream &Code(int code);
  VqStream &Byte(int value);
  // The same code with the same bytes, count times.
  VqStream &Repeat(int count, int code, const std::vector<int> &bytes = {});
  const std::string &Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t wordAt_ = 0;
  int codesUsed_ = 8;
};

struct Roq2x2 {
  uint8_t y[4];  // top-left, top-right, bottom-left, bottom-right
  uint8_t u, v;
};
struct Roq4x4 {
  uint8_t quarter[4];  // 2 x 2 entry numbers: top-left, top-right, bottom-left, bottom-right
};

class RoqWriter {
 public:
  explicit RoqWriter(int framesPerSecond = 30, uint16_t signature = 0x1084);
  // Chunks only, for the inside of a container.
  static RoqWriter Inner();

  RoqWriter &Info(int width, int height);
  // The argument that states these counts (0 for 256 and 256).
  RoqWriter &Codebook(const std::vector<Roq2x2> &entries2, const std::vector<Roq4x4> &entries4);
  RoqWriter &Codebook(const std::vector<Roq2x2> &entries2, const std::vector<Roq4x4> &entries4,
                      uint16_t argument);
  RoqWriter &Video(const VqStream &stream, int meanX = 0, int meanY = 0);
  RoqWriter &Mono(const std::vector<uint8_t> &codes, uint16_t start);
  RoqWriter &Stereo(const std::vector<uint8_t> &codes, uint16_t argument);
  // A 0x1030 chunk holding inner's chunks, with count as its argument.
  RoqWriter &Container(const RoqWriter &inner, int count);
  // Any chunk; statedSize (24 bits) defaults to the data's length.
  RoqWriter &Chunk(uint16_t id, const std::string &data, uint16_t argument = 0,
                   int64_t statedSize = -1);
  // Bytes as they are (a truncated header, trailing garbage).
  RoqWriter &Raw(const std::string &bytes);

  const std::string &Bytes() const { return bytes_; }

 private:
  RoqWriter(bool withHeader);
  std::string bytes_;
};

// A chunk header: identifier, 24-bit size, a spare byte and the argument.
std::string RoqChunkHeader(uint16_t id, uint32_t size, uint16_t argument);

}  // namespace xorm_test
