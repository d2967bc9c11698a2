// Reads back an AVI file byte by byte, as a player would, and checks every
// header field at its offset, the chunk order, the pad bytes and the index
// against what the capture was asked to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xorm_test {

struct AviChunk {
  std::string code;  // "00dc", "01wb"
  uint32_t offset;   // of the chunk header, from the start of the file
  uint32_t size;     // payload bytes
};

struct AviExpect {
  int width = 0, height = 0, frameRate = 25;
  bool motionJpeg = false;
  bool pipe = false;  // a stream: zero counts, no sizes, no index
  // With audio: rate, channels, sample bits and format (1 PCM, 3 float).
  bool audio = false;
  int audioRate = 0, channels = 0, sampleBits = 0, audioFormat = 1;
};

struct AviRead {
  std::vector<std::string> errors;  // empty when every check held
  uint32_t headerSize = 0;
  std::vector<AviChunk> chunks;
};

uint32_t Le32(const std::vector<uint8_t> &data, size_t at);
uint16_t Le16(const std::vector<uint8_t> &data, size_t at);
std::vector<uint8_t> ReadWholeFile(const std::string &path);

AviRead ReadAvi(const std::vector<uint8_t> &data, const AviExpect &expect);

}  // namespace xorm_test
