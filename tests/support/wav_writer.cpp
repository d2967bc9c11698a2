/*
 * Lays out a WAVE file in memory as a string, with numbers stored low byte first. Layout puts the
 * chunks together in order and then sets the RIFF header in front, since that header needs their
 * total size. BuildWav and WavDataOffset both go through Layout, so the reported offset matches
 * the built bytes. Declared lengths can differ from the bodies really written.
 */
#include "support/wav_writer.h"

#include <random>

namespace xorm_test {
namespace {

void Put16(std::string &out, uint32_t v) {
  out += (char)(v & 0xFF);
  out += (char)((v >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutChunk(std::string &out, const WavChunk &chunk) {
  out += chunk.name.substr(0, 4);
  Put32(out, (uint32_t)chunk.length.value_or((int32_t)chunk.body.size()));
  out += chunk.body;
  // Padding follows the body's real size, not the declared length.
  if (chunk.pad && chunk.body.size() % 2) out += '\0';
}

WavChunk FmtChunk(const WavSpec &spec) {
  std::string body;
  int blockAlign = spec.channels * (spec.bits / 8);
  Put16(body, 1);
  Put16(body, (uint16_t)spec.channels);
  Put32(body, (uint32_t)spec.rate);
  Put32(body, (uint32_t)(spec.rate * blockAlign));
  Put16(body, (uint16_t)blockAlign);
  Put16(body, (uint16_t)spec.bits);
  // Sizes below 16 cut the last fields and larger ones add zeros: 14 drops the bits field.
  body.resize((size_t)spec.fmtSize, '\0');
  return {"fmt ", body, spec.fmtLength, true};
}

std::string Layout(const WavSpec &spec, size_t *dataOffset) {
  std::string chunks;
  if (spec.writeFmt) PutChunk(chunks, FmtChunk(spec));
  for (const WavChunk &c : spec.before) PutChunk(chunks, c);
  // The offset counts 12 bytes of RIFF header and 8 of chunk header; a plain file gives 12 + 24 +
  // 8 = 44. Without a data chunk it keeps the caller's 0.
  if (spec.writeData) {
    *dataOffset = 12 + chunks.size() + 8;
    PutChunk(chunks, {"data", spec.samples, spec.dataLength, spec.dataPad});
  }
  for (const WavChunk &c : spec.after) PutChunk(chunks, c);
  std::string file = "RIFF";
  // The extra 4 counts "WAVE". A later cut does not change this size.
  Put32(file, (uint32_t)(chunks.size() + 4));
  file += "WAVE";
  return file + chunks;
}

}  // namespace

std::string Pcm16(const std::vector<int16_t> &samples) {
  std::string out;
  for (int16_t s : samples) Put16(out, (uint16_t)s);
  return out;
}

std::string Pcm8(const std::vector<uint8_t> &samples) {
  return std::string(samples.begin(), samples.end());
}

std::string NoisePcm16(int samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> values((size_t)samples);
  for (int16_t &v : values) v = (int16_t)(rng() & 0xFFFF);
  return Pcm16(values);
}

std::string BuildWav(const WavSpec &spec) {
  size_t dataOffset = 0;
  std::string file = Layout(spec, &dataOffset);
  if (spec.cutAt && *spec.cutAt < file.size()) file.resize(*spec.cutAt);
  return file;
}

std::string SimpleWav(const std::string &samples, int rate, int bits, int channels) {
  WavSpec spec;
  spec.samples = samples;
  spec.rate = rate;
  spec.bits = bits;
  spec.channels = channels;
  return BuildWav(spec);
}

size_t WavDataOffset(const WavSpec &spec) {
  size_t dataOffset = 0;
  Layout(spec, &dataOffset);
  return dataOffset;
}

}  // namespace xorm_test
