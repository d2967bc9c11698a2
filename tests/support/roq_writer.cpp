/*
 * Builds RoQ video files in memory for tests. VqStream packs two-bit codes and their argument
 * bytes into the data of a video chunk, and RoqWriter appends chunks one after another behind a
 * file header. Multi-byte numbers are written low byte first.
 */
#include "support/roq_writer.h"

#include <stdexcept>

namespace xorm_test {

namespace {

void Put16(std::string &out, unsigned value) {
  out += (char)(value & 0xff);
  out += (char)((value >> 8) & 0xff);
}

}  // namespace

VqStream &VqStream::Code(int code) {
  // Eight codes fill a 16-bit word. The next code then opens a new word at the current end, so
  // bytes added in between stay ahead of it.
  if (codesUsed_ == 8) {
    wordAt_ = bytes_.size();
    bytes_.append(2, '\0');
    codesUsed_ = 0;
  }
  // The casts stop a byte of 0x80 or more from being sign-extended over the other half. The first
  // code takes the top two bits: codes 1 and 2 make 0x6000, stored as 00 60.
  unsigned word = (uint8_t)bytes_[wordAt_] | (uint8_t)bytes_[wordAt_ + 1] << 8;
  word |= (unsigned)(code & 3) << (14 - 2 * codesUsed_++);
  bytes_[wordAt_] = (char)(word & 0xff);
  bytes_[wordAt_ + 1] = (char)(word >> 8);
  return *this;
}

VqStream &VqStream::Byte(int value) {
  bytes_ += (char)value;
  return *this;
}

VqStream &VqStream::Repeat(int count, int code, const std::vector<int> &bytes) {
  for (int i = 0; i < count; i++) {
    Code(code);
    for (int b : bytes) Byte(b);
  }
  return *this;
}

std::string RoqChunkHeader(uint16_t id, uint32_t size, uint16_t argument) {
  std::string h;
  Put16(h, id);
  h += (char)(size & 0xff);
  h += (char)((size >> 8) & 0xff);
  h += (char)((size >> 16) & 0xff);
  h += '\0';
  Put16(h, argument);
  return h;
}

RoqWriter::RoqWriter(int framesPerSecond, uint16_t signature) {
  Put16(bytes_, signature);
  bytes_.append(4, '\xff');
  Put16(bytes_, (unsigned)framesPerSecond);
}

// Writes no file header, so that Inner can collect chunks to nest in a Container.
RoqWriter::RoqWriter(bool) {}

RoqWriter RoqWriter::Inner() { return RoqWriter(false); }

RoqWriter &RoqWriter::Chunk(uint16_t id, const std::string &data, uint16_t argument,
                            int64_t statedSize) {
  // A negative statedSize means the real size; any other value goes into the header unchanged,
  // even if it disagrees with the data.
  bytes_ +=
      RoqChunkHeader(id, (uint32_t)(statedSize < 0 ? (int64_t)data.size() : statedSize), argument);
  bytes_ += data;
  return *this;
}

RoqWriter &RoqWriter::Info(int width, int height) {
  std::string data;
  Put16(data, (unsigned)width);
  Put16(data, (unsigned)height);
  Put16(data, 8);
  Put16(data, 4);
  return Chunk(0x1001, data);
}

RoqWriter &RoqWriter::Codebook(const std::vector<Roq2x2> &entries2,
                               const std::vector<Roq4x4> &entries4) {
  size_t n2 = entries2.size(), n4 = entries4.size();
  // The count of 4x4 entries has only the low byte. With 2 and 256 the argument would be 0x300,
  // which reads as 3 and 0.
  if (n2 < 1 || n2 > 256 || n4 > 256 || (n4 == 256 && n2 != 256))
    throw std::invalid_argument("codebook counts that no argument states");
  uint16_t argument = n2 == 256 && n4 == 256 ? 0 : (uint16_t)((n2 & 0xff) << 8 | n4);
  return Codebook(entries2, entries4, argument);
}

RoqWriter &RoqWriter::Codebook(const std::vector<Roq2x2> &entries2,
                               const std::vector<Roq4x4> &entries4, uint16_t argument) {
  std::string data;
  for (const Roq2x2 &e : entries2) {
    for (uint8_t y : e.y) data += (char)y;
    data += (char)e.u;
    data += (char)e.v;
  }
  for (const Roq4x4 &e : entries4)
    for (uint8_t q : e.quarter) data += (char)q;
  return Chunk(0x1002, data, argument);
}

RoqWriter &RoqWriter::Video(const VqStream &stream, int meanX, int meanY) {
  // Each mean keeps its low eight bits: -1 and 2 give 0xff02.
  return Chunk(0x1011, stream.Bytes(), (uint16_t)((meanX & 0xff) << 8 | (meanY & 0xff)));
}

RoqWriter &RoqWriter::Mono(const std::vector<uint8_t> &codes, uint16_t start) {
  return Chunk(0x1020, std::string(codes.begin(), codes.end()), start);
}

RoqWriter &RoqWriter::Stereo(const std::vector<uint8_t> &codes, uint16_t argument) {
  return Chunk(0x1021, std::string(codes.begin(), codes.end()), argument);
}

RoqWriter &RoqWriter::Container(const RoqWriter &inner, int count) {
  return Chunk(0x1030, inner.Bytes(), (uint16_t)count);
}

// Adds the bytes without a chunk header.
RoqWriter &RoqWriter::Raw(const std::string &bytes) {
  bytes_ += bytes;
  return *this;
}

}  // namespace xorm_test
