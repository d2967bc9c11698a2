// Builds RIFF WAVE files byte by byte for the sound tests: good files of
// 8-bit and 16-bit samples with any extra chunks, and broken ones (missing
// chunks, odd or lying lengths, cut files, refused formats).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xorm_test {

// One chunk as it is laid out: name, declared length (the body's size
// unless overridden), body, and the pad byte after an odd body.
struct WavChunk {
  std::string name;
  std::string body;
  std::optional<int32_t> length;
  bool pad = true;
};

struct WavSpec {
  int channels = 1;
  int rate = 22050;
  int bits = 16;
  int fmtSize = 16;              // 14, 16, 17 (padded) or 18; the fields past 16 are zero
  std::string samples;           // the sample bytes of the "data" chunk
  std::vector<WavChunk> before;  // between "fmt " and "data"
  std::vector<WavChunk> after;   // after "data"
  bool writeFmt = true;
  bool writeData = true;
  std::optional<int32_t> fmtLength;   // declared length of "fmt "
  std::optional<int32_t> dataLength;  // declared length of "data"
  bool dataPad = true;
  std::optional<size_t> cutAt;  // the file ends after this many bytes
};

// Sample bytes: 16-bit little-endian signed, or 8-bit unsigned as given.
std::string Pcm16(const std::vector<int16_t> &samples);
std::string Pcm8(const std::vector<uint8_t> &samples);
// Deterministic 16-bit noise of frames x channels samples.
std::string NoisePcm16(int samples, uint32_t seed);

std::string BuildWav(const WavSpec &spec);
// A plain good file of those samples.
std::string SimpleWav(const std::string &samples, int rate = 22050, int bits = 16,
                      int channels = 1);
// Where "data"'s body starts in a file BuildWav made (no cut applied).
size_t WavDataOffset(const WavSpec &spec);

}  // namespace xorm_test
