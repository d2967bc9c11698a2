/*
 * Checks an AVI file in memory against the settings it was recorded with and collects every
 * mismatch as text. ReadAvi first makes sure the fixed-size header is there, then walks the chunks
 * of the movi list, and only then checks the header's counts, because the expected values come
 * from the chunks found. The index is compared with that same chunk list, so the walk must come
 * before it. Most mismatches are noted and checking goes on; damage that hides where the next part
 * starts ends that walk or the whole read.
 */
#include "support/avi_reader.h"

#include <fstream>
#include <iterator>

namespace xorm_test {

namespace {

// Reads fields with bounds checks and appends failures to the result's errors. It keeps a
// reference to the data and a pointer to the result, so both must outlive it.
class Checker {
 public:
  Checker(const std::vector<uint8_t> &data, AviRead *out) : data_(data), out_(out) {}

  bool Has(size_t at, size_t length) const { return at + length <= data_.size(); }
  // A read past the end gives 0, which would match a field expected to be 0. That is why ReadAvi
  // checks the header's length before it compares any field.
  uint32_t U32(size_t at) const { return Has(at, 4) ? Le32(data_, at) : 0; }
  uint16_t U16(size_t at) const { return Has(at, 2) ? Le16(data_, at) : 0; }
  std::string Code(size_t at) const {
    return Has(at, 4) ? std::string(data_.begin() + at, data_.begin() + at + 4) : "";
  }
  void Fail(const std::string &what) { out_->errors.push_back(what); }
  void Compare(size_t at, uint32_t got, uint32_t want, const char *name) {
    if (got != want)
      Fail(std::string(name) + " at " + std::to_string(at) + ": " + std::to_string(got) +
           " != " + std::to_string(want));
  }
  void Field(size_t at, uint32_t want, const char *name) { Compare(at, U32(at), want, name); }
  void Field16(size_t at, uint16_t want, const char *name) { Compare(at, U16(at), want, name); }
  void CodeAt(size_t at, const char *want) {
    if (Code(at) != want) Fail("code at " + std::to_string(at) + ": '" + Code(at) + "' != " + want);
  }

  const std::vector<uint8_t> &data_;
  AviRead *out_;
};

// The offsets are fixed, since nothing before this list varies in size. Its 116 bytes are counted
// from 96 and so end at 212, where the audio list or the movi list starts.
void CheckVideoStream(Checker &c, const AviExpect &e, uint32_t frames, uint32_t largest) {
  c.CodeAt(88, "LIST");
  c.Field(92, 116, "video list size");
  c.CodeAt(96, "strl");
  c.CodeAt(100, "strh");
  c.Field(104, 56, "strh size");
  c.CodeAt(108, "vids");
  // For motion JPEG this compares the field with itself and so passes; the next line checks the
  // code instead.
  c.Field(112, e.motionJpeg ? c.U32(112) : 0, "handler");
  if (e.motionJpeg) c.CodeAt(112, "MJPG");
  for (size_t at : {116, 120, 124, 136, 152}) c.Field(at, 0, "zero stream field");
  c.Field(128, 1, "scale");
  c.Field(132, (uint32_t)e.frameRate, "rate");
  c.Field(140, frames, "length");
  c.Field(144, largest, "stream buffer size");
  c.Field(148, 0xFFFFFFFFu, "quality");
  c.Field16(156, 0, "rect left");
  c.Field16(158, 0, "rect top");
  c.Field16(160, (uint16_t)e.width, "rect right");
  c.Field16(162, (uint16_t)e.height, "rect bottom");
  c.CodeAt(164, "strf");
  c.Field(168, 40, "strf size");
  c.Field(172, 40, "bitmap header size");
  c.Field(176, (uint32_t)e.width, "bitmap width");
  c.Field(180, (uint32_t)e.height, "bitmap height");
  c.Field16(184, 1, "planes");
  c.Field16(186, 24, "bits per pixel");
  uint32_t pixels = (uint32_t)(e.width * e.height);
  if (e.motionJpeg)
    c.CodeAt(188, "MJPG");
  else
    c.Field(188, 0, "compression");
  // Raw frames have 3 bytes a pixel: 320 x 240 gives 230400, while motion JPEG states the 76800
  // pixels.
  c.Field(192, e.motionJpeg ? pixels : pixels * 3, "image size");
  for (size_t at = 196; at < 212; at += 4) c.Field(at, 0, "bitmap tail");
}

void CheckAudioStream(Checker &c, const AviExpect &e, uint32_t audioBytes) {
  // Bytes for one sample of all channels: 16-bit stereo gives 4. At 44100 Hz the stream's rate is
  // then 176400 with scale 4, and their quotient is the sample rate again.
  uint32_t sample = (uint32_t)(e.channels * e.sampleBits / 8);
  c.CodeAt(212, "LIST");
  // Counted from 220, the 94 bytes end at 314, which is the movi offset ReadAvi uses for files
  // with sound.
  c.Field(216, 94, "audio list size");
  c.CodeAt(220, "strl");
  c.CodeAt(224, "strh");
  c.Field(228, 56, "strh size");
  c.CodeAt(232, "auds");
  for (size_t at : {236, 240, 244, 248, 260, 268, 280, 284}) c.Field(at, 0, "zero audio field");
  c.Field(252, sample, "audio scale");
  c.Field(256, (uint32_t)e.audioRate * sample, "audio rate");
  // Avoids dividing by zero when the expected format has no channels or bits.
  c.Field(264, sample ? audioBytes / sample : 0, "audio length");
  c.Field(272, 0xFFFFFFFFu, "audio quality");
  c.Field(276, sample, "audio sample size");
  c.CodeAt(288, "strf");
  c.Field(292, 18, "wave format size");
  c.Field16(296, (uint16_t)e.audioFormat, "wave format");
  c.Field16(298, (uint16_t)e.channels, "channels");
  c.Field(300, (uint32_t)e.audioRate, "samples per second");
  c.Field(304, (uint32_t)e.audioRate * sample, "bytes per second");
  c.Field16(308, (uint16_t)sample, "block align");
  c.Field16(310, (uint16_t)e.sampleBits, "sample bits");
  c.Field16(312, 0, "extra size");
}

// The chunks of the movi list from at to end, each padded to even.
void WalkChunks(Checker &c, size_t at, size_t end, AviRead *out) {
  while (at < end) {
    if (!c.Has(at, 8)) return c.Fail("chunk header past the end at " + std::to_string(at));
    std::string code = c.Code(at);
    uint32_t size = c.U32(at + 4);
    if (code != "00dc" && code != "01wb") return c.Fail("unknown chunk '" + code + "'");
    // Widened before adding, so a size of 0xFFFFFFFF cannot wrap to 0. A size of 5 takes 6 bytes.
    size_t padded = ((size_t)size + 1) & ~(size_t)1;
    // Must come before the pad byte is read: end is within the data, so a chunk that passes here
    // has its pad byte there too.
    if (at + 8 + padded > end) return c.Fail("chunk past the movi list at " + std::to_string(at));
    if ((size & 1) && c.data_[at + 8 + size] != 0) c.Fail("pad byte not zero");
    out->chunks.push_back({code, (uint32_t)at, size});
    at += 8 + padded;
  }
}

// Expects one 16-byte entry per chunk, in file order, and nothing after the last. The loop also
// stops at the end of the data, so an index cut short gives a size error and no run of false
// mismatches.
void CheckIndex(Checker &c, size_t at, uint32_t moviOffset, AviRead *out) {
  c.CodeAt(at, "idx1");
  uint32_t size = c.U32(at + 4);
  if (size != out->chunks.size() * 16) c.Fail("index size " + std::to_string(size));
  if (at + 8 + size != c.data_.size()) c.Fail("bytes after the index");
  for (size_t i = 0; i < out->chunks.size() && c.Has(at + 8 + i * 16, 16); i++) {
    size_t entry = at + 8 + i * 16;
    const AviChunk &chunk = out->chunks[i];
    c.CodeAt(entry, chunk.code.c_str());
    c.Field(entry + 4, chunk.code == "00dc" ? 0x10 : 0, "index flags");
    // Offsets count from the "movi" code, 8 bytes into the list. The first chunk, 12 bytes in,
    // therefore has offset 4.
    c.Field(entry + 8, chunk.offset - moviOffset - 8, "index offset");
    c.Field(entry + 12, chunk.size, "index size");
  }
}

}  // namespace

// Does no bounds check, so the caller must know that four bytes are there. The top byte is cast
// before shifting because 0x80 or more would not fit a signed int.
uint32_t Le32(const std::vector<uint8_t> &d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}
uint16_t Le16(const std::vector<uint8_t> &d, size_t at) {
  return (uint16_t)(d[at] | d[at + 1] << 8);
}

// A file that cannot be opened gives an empty vector, which ReadAvi then reports as shorter than
// the header.
std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

AviRead ReadAvi(const std::vector<uint8_t> &data, const AviExpect &e) {
  AviRead out;
  Checker c(data, &out);
  uint32_t moviOffset = e.audio ? 314 : 212;
  // Adds the movi list's own code, size and type, 4 bytes each, so this is also where the first
  // chunk starts.
  out.headerSize = moviOffset + 12;
  if (data.size() < out.headerSize) {
    c.Fail("shorter than the header");
    return out;
  }
  c.CodeAt(0, "RIFF");
  c.CodeAt(8, "AVI ");
  c.CodeAt(12, "LIST");
  // The header list's contents start at 20 and run up to the movi list: 192 bytes without sound,
  // 294 with it.
  c.Field(16, moviOffset - 20, "header list size");
  c.CodeAt(20, "hdrl");
  c.CodeAt(24, "avih");
  c.Field(28, 56, "avih size");
  c.CodeAt(moviOffset, "LIST");
  c.CodeAt(moviOffset + 8, "movi");
  // The sizes of a stream are never rewritten: walk to its end.
  uint32_t moviEnd = e.pipe ? (uint32_t)data.size() : moviOffset + 8 + c.U32(moviOffset + 4);
  if (moviEnd > data.size()) {
    c.Fail("movi list past the end");
    return out;
  }
  WalkChunks(c, out.headerSize, moviEnd, &out);
  uint32_t frames = 0, largest = 0, audioBytes = 0;
  for (const AviChunk &chunk : out.chunks) {
    if (chunk.code == "01wb")
      audioBytes += chunk.size;
    else
      frames++, largest = chunk.size > largest ? chunk.size : largest;
  }
  // A piped file's header keeps the zeros it was first written with, so the totals counted above
  // are dropped before the comparisons.
  if (e.pipe) frames = largest = audioBytes = 0;
  c.Field(4, e.pipe ? 0 : (uint32_t)data.size() - 8, "RIFF size");
  // Microseconds per frame, rounded down: 25 frames a second give 40000. The expected rate must
  // not be 0.
  c.Field(32, 1000000u / (uint32_t)e.frameRate, "frame period");
  c.Field(36, largest * (uint32_t)e.frameRate, "bytes per second");
  c.Field(40, 0, "padding granularity");
  c.Field(44, e.pipe ? 0x100 : 0x110, "flags");
  c.Field(48, frames, "total frames");
  c.Field(52, 0, "initial frames");
  c.Field(56, e.audio ? 2 : 1, "streams");
  c.Field(60, largest, "buffer size");
  c.Field(64, (uint32_t)e.width, "width");
  c.Field(68, (uint32_t)e.height, "height");
  for (size_t at = 72; at < 88; at += 4) c.Field(at, 0, "reserved");
  CheckVideoStream(c, e, frames, largest);
  if (e.audio) CheckAudioStream(c, e, audioBytes);
  // The index starts where the movi list ends. For a pipe the walk has already gone to the end of
  // the data, so no index is expected.
  if (!e.pipe) CheckIndex(c, moviEnd, moviOffset, &out);
  return out;
}

}  // namespace xorm_test
