// The WAV reader and the codec lookup: good files loaded whole and
// streamed, broken files refused with their messages, and the extension
// fallback.
#include <gtest/gtest.h>

#include <random>

#include "sound/snd_fixture.h"
#include "support/byte_mutation.h"

namespace snd_test {
namespace {

using xorm_test::BuildWav;
using xorm_test::NoisePcm16;
using xorm_test::Pcm8;
using xorm_test::WavChunk;
using xorm_test::WavSpec;

// Asks for (bytes + 1) / 2 noise values and trims the result to the exact byte count, so odd sizes
// work: 7 mono 8-bit frames need 7 bytes, cut from 4 values. Bits must be a multiple of 8 here, so
// cases that want 4, 24 or 32 bits overwrite spec.bits afterwards and keep the samples.
WavSpec Spec(int channels, int rate, int bits, int frames, uint32_t seed = 1) {
  WavSpec spec;
  spec.channels = channels;
  spec.rate = rate;
  spec.bits = bits;
  int bytes = frames * channels * (bits / 8);
  spec.samples = NoisePcm16((bytes + 1) / 2, seed).substr(0, (size_t)bytes);
  return spec;
}

struct GoodCase {
  const char *what;
  WavSpec spec;
};

// Sixteen plain files cover each mix of four rates, two widths and two channel counts; the rest
// vary the chunk layout. Each plain file has its own seed, so samples read from the wrong file
// would not match.
std::vector<GoodCase> GoodCases() {
  std::vector<GoodCase> cases;
  int seed = 1;
  for (int rate : {11025, 22050, 44100, 48000})
    for (int bits : {8, 16})
      for (int channels : {1, 2})
        cases.push_back({"plain", Spec(channels, rate, bits, 777, seed++)});
  WavSpec list = Spec(1, 22050, 16, 100);
  list.before = {{"LIST", "INFOISFT\x05\0\0\0tool\0", {}, true}};
  cases.push_back({"LIST between fmt and data", list});
  WavSpec fmt18 = Spec(2, 44100, 16, 50);
  fmt18.fmtSize = 18;
  cases.push_back({"18-byte fmt", fmt18});
  // An odd fmt size puts a pad byte before the next chunk header. A reader that skips 17 bytes
  // instead of 18 would look for "data" one byte early.
  WavSpec fmt17 = Spec(1, 22050, 8, 50);
  fmt17.fmtSize = 17;
  cases.push_back({"17-byte fmt with its pad byte", fmt17});
  // Chunks of 3 and 5 bytes take 4 and 6 in the file, so the search for "data" must round each
  // skip up to even.
  WavSpec odd = Spec(1, 22050, 16, 60);
  odd.before = {{"fact", "abc", {}, true}, {"zzzz", "12345", {}, true}};
  cases.push_back({"odd chunks before data", odd});
  // Seven data bytes are followed by a pad byte and more chunks, so a reader that runs past the
  // stated data size would return bytes that are not samples.
  WavSpec oddData = Spec(1, 22050, 8, 7);
  oddData.after = {{"LIST", "after", {}, true}, {"fact", "1234", {}, true}};
  cases.push_back({"odd data size, chunks after data", oddData});
  // The file ends right after the ninth sample byte, so the reader must not demand the pad.
  WavSpec unpadded = Spec(1, 11025, 8, 9);
  unpadded.dataPad = false;
  cases.push_back({"odd data size without its pad at the end", unpadded});
  return cases;
}

class WavFiles : public SoundFsTest, public ::testing::WithParamInterface<Placement> {};

// Each file is read whole once and then streamed in several piece sizes. Every route must give the
// same samples and the same info, and print nothing.
TEST_P(WavFiles, GoodFilesLoadAndStreamExactly) {
  std::vector<GoodCase> cases = GoodCases();
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < cases.size(); i++)
    files["sound/good" + std::to_string(i) + ".wav"] = BuildWav(cases[i].spec);
  Place(files, GetParam());
  for (size_t i = 0; i < cases.size(); i++) {
    const WavSpec &spec = cases[i].spec;
    SCOPED_TRACE(std::string(cases[i].what) + " " + std::to_string(spec.rate) + " Hz " +
                 std::to_string(spec.bits) + " bit " + std::to_string(spec.channels) + " ch");
    std::string name = "sound/good" + std::to_string(i) + ".wav";
    PrintCapture capture;
    soundFileInfo_t info{};
    EXPECT_EQ(LoadAll(name.c_str(), &info), spec.samples);
    EXPECT_EQ(info.rate, spec.rate);
    EXPECT_EQ(info.width, spec.bits / 8);
    EXPECT_EQ(info.channels, spec.channels);
    EXPECT_EQ(info.size, (int)spec.samples.size());
    // The size counts bytes while frames count one sample per channel: 777 frames of 16-bit stereo
    // are 3108 bytes, and 3108 / 2 / 2 is 777 again.
    EXPECT_EQ(info.frames, (int)spec.samples.size() / (spec.bits / 8) / spec.channels);
    EXPECT_EQ(info.dataOffset, 0);
    // One byte at a time splits every 16-bit sample, 7 never lines up with 4-byte frames for long,
    // and 30000 is more than the largest file holds (3108 bytes), so one request meets the end of
    // the data.
    for (int piece : {1, 7, 30000}) {
      soundFileInfo_t streamed{};
      EXPECT_EQ(StreamAll(name.c_str(), piece, &streamed), spec.samples) << "piece " << piece;
      // Compares the whole struct, so a field that only one of the two routes fills in shows up as
      // well.
      EXPECT_EQ(memcmp(&streamed, &info, sizeof(info)), 0);
    }
    EXPECT_EQ(capture.Stop(), "");
  }
}

// The message is what the reader itself prints; the format error naming the file comes on top of
// it when the sound is loaded whole, but not when it is streamed.
struct BrokenCase {
  const char *what;
  WavSpec spec;
  const char *message;  // "" when only the format error prints
};

// Each case starts from a valid spec and then spoils one property, so the refusal can be pinned to
// that property.
std::vector<BrokenCase> BrokenCases() {
  std::vector<BrokenCase> cases;
  WavSpec noFmt = Spec(1, 22050, 16, 10);
  noFmt.writeFmt = false;
  cases.push_back({"no fmt", noFmt, "^1ERROR: Couldn't find \"fmt\" chunk\n"});
  WavSpec noData = Spec(1, 22050, 16, 10);
  noData.writeData = false;
  // Leaves one chunk after fmt, so the search has something to step over before it runs out of
  // file.
  noData.after = {{"LIST", "xx", {}, true}};
  cases.push_back({"no data", noData, "^1ERROR: Couldn't find \"data\" chunk\n"});
  WavSpec fourBit = Spec(1, 22050, 8, 10);
  fourBit.bits = 4;
  cases.push_back({"4 bits", fourBit, "^1ERROR: Less than 8 bit sound is not supported\n"});
  // The bad length ends the search, so the file fails with a warning and then the missing "data"
  // error. The fmt chunk comes first and is found, which is why it is not the one reported.
  WavSpec negative = Spec(1, 22050, 16, 10);
  negative.before = {{"LIST", "abcd", -5, true}};
  cases.push_back({"negative chunk length", negative,
                   "^3WARNING: Negative chunk length\n^1ERROR: Couldn't find \"data\" chunk\n"});
  // Read as a signed length, 0x7FFFFFFF must not wrap into a backward skip.
  WavSpec huge = Spec(1, 22050, 16, 10);
  huge.before = {{"LIST", "abcd", 0x7FFFFFFF, true}};
  cases.push_back({"chunk length 0x7FFFFFFF", huge, "^1ERROR: Couldn't find \"data\" chunk\n"});
  WavSpec cutHeader = Spec(1, 22050, 16, 10);
  cutHeader.cutAt = 7;
  cases.push_back({"cut inside RIFF", cutHeader, "^1ERROR: Couldn't find \"fmt\" chunk\n"});
  WavSpec cutFmt = Spec(1, 22050, 16, 10);
  // 12 bytes of RIFF header, 8 of chunk header and 9 of the chunk's body. The fmt chunk is
  // therefore found but incomplete, and no "Couldn't find" message is due.
  cutFmt.cutAt = 12 + 8 + 9;
  cases.push_back({"cut inside fmt", cutFmt, ""});
  WavSpec fmt14 = Spec(1, 22050, 16, 10);
  // Sample bits are the last two bytes of a 16-byte fmt body, so a 14-byte one ends just before
  // them.
  fmt14.fmtSize = 14;
  cases.push_back({"14-byte fmt", fmt14, ""});
  for (int bits : {24, 32}) {
    // The 12 data bytes hold four whole samples at 24 bits and three at 32, so only the width can
    // be the reason for refusal.
    WavSpec wide = Spec(1, 22050, 8, 12);
    wide.bits = bits;
    cases.push_back({"wide samples", wide, ""});
  }
  for (int channels : {0, 3}) {
    // 24 bytes of 16-bit samples are four whole frames at three channels. With zero channels a
    // frame count could not be worked out at all, as it divides by the channels.
    WavSpec odd = Spec(1, 22050, 16, 12);
    odd.channels = channels;
    cases.push_back({"channel count", odd, ""});
  }
  WavSpec rate0 = Spec(1, 22050, 16, 10);
  rate0.rate = 0;
  cases.push_back({"rate 0", rate0, ""});
  return cases;
}

TEST_P(WavFiles, BrokenFilesFailWithTheirMessages) {
  std::vector<BrokenCase> cases = BrokenCases();
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < cases.size(); i++)
    files["sound/bad" + std::to_string(i) + ".wav"] = BuildWav(cases[i].spec);
  Place(files, GetParam());
  // Keeps developer messages out of the capture, so the comparisons below see only the errors
  // printed to everyone.
  Cvar_SetString("developer", "0");
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    std::string name = "sound/bad" + std::to_string(i) + ".wav";
    PrintCapture capture;
    soundFileInfo_t info{};
    EXPECT_EQ(LoadAll(name.c_str(), &info), "<none>");
    // Take also empties the capture, so the check after streaming sees only what streaming
    // printed.
    EXPECT_EQ(capture.Take(), std::string(cases[i].message) +
                                  "^1ERROR: Incorrect/unsupported format in \"" + name + "\"\n");
    EXPECT_EQ(StreamAll(name.c_str(), 100), "<none>");
    EXPECT_EQ(capture.Take(), cases[i].message);
  }
}

TEST_P(WavFiles, DataPastTheEndIsCutToTheFile) {
  WavSpec lying = Spec(2, 22050, 16, 40);
  lying.dataLength = 0x7FFFFFFF;
  WavSpec cut = Spec(2, 22050, 16, 40);
  // A stereo 16-bit frame is 4 bytes, so 37 bytes are nine whole frames and one byte more.
  cut.cutAt = xorm_test::WavDataOffset(cut) + 37;  // inside the tenth frame
  Place({{"sound/lying.wav", BuildWav(lying)}, {"sound/cut.wav", BuildWav(cut)}}, GetParam());
  for (auto [name, bytes] : {std::pair{"sound/lying.wav", lying.samples},
                             std::pair{"sound/cut.wav", cut.samples.substr(0, 37)}}) {
    SCOPED_TRACE(name);
    soundFileInfo_t info{};
    EXPECT_EQ(LoadAll(name, &info), bytes);
    EXPECT_EQ(info.size, (int)bytes.size());
    // Whole frames only: 37 / 4 gives 9, while info.size and the returned samples still keep the
    // odd last byte.
    EXPECT_EQ(info.frames, (int)bytes.size() / 4);
    EXPECT_EQ(StreamAll(name, 7), bytes);
  }
}

// Runs each WavFiles test twice, once with loose files and once with the same files in a pak.
INSTANTIATE_TEST_SUITE_P(Both, WavFiles, ::testing::Values(Placement::Plain, Placement::Pak),
                         PlacementName);

class SoundLookup : public SoundFsTest {};

// The extension is added to the full name, not put in place of an old one: "sound/y.mp3" finds
// "sound/y.mp3.wav". The 60-character stem becomes 64 with ".wav", and the last name has 65. Both
// must fail although files with matching or shortened names exist, which shows that long names are
// refused rather than cut.
TEST_F(SoundLookup, ExtensionFallbackAndMissingFiles) {
  std::string samples = Pcm8({1, 2, 3, 4});
  std::string longStem = "sound/" + std::string(54, 'l');  // 60 characters
  Place({{"sound/x.wav", xorm_test::SimpleWav(samples, 22050, 8)},
         {"sound/y.mp3.wav", xorm_test::SimpleWav(samples, 22050, 8)},
         // What a name cut to 63 characters would have opened.
         {longStem + ".wa", xorm_test::SimpleWav(samples, 22050, 8)},
         {longStem + "a.wav", xorm_test::SimpleWav(samples, 22050, 8)}});
  struct Case {
    std::string name;
    bool found;
    std::string printed;
  };
  const Case cases[] = {
      {"sound/x", true, ""},
      {"sound/y.mp3", true, ""},
      {"sound/x.wav", true, ""},
      {"sound/z.wav", false, "^5^3WARNING: Failed to load sound sound/z.wav!\n"},
      {longStem, false, "^5^3WARNING: Failed to load sound " + longStem + "!\n"},
      {longStem + "a.wav", false, "^5^3WARNING: Failed to load sound " + longStem + "a.wav!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrintCapture capture;
    soundFileInfo_t info{};
    EXPECT_EQ(LoadAll(c.name.c_str(), &info), c.found ? samples : "<none>");
    EXPECT_EQ(capture.Stop(), c.printed);
  }
}

TEST_F(SoundLookup, MissingStreamSaysWhy) {
  Place({});
  PrintCapture capture;
  EXPECT_EQ(S_CodecsOpen("music/none.wav"), nullptr);
  EXPECT_EQ(capture.Take(),
            "^5Can't read sound file music/none.wav\n"
            "^5^3WARNING: Failed to open sound music/none.wav!\n");
  // Both lines above are developer messages, so with developer off the same failure returns null
  // in silence.
  Cvar_SetString("developer", "0");
  EXPECT_EQ(S_CodecsOpen("music/none.wav"), nullptr);
  EXPECT_EQ(capture.Take(), "");
}

// Seeded damage to good files: whatever is accepted stays within the file.
TEST_F(SoundLookup, MutatedFilesStayInBounds) {
  Place({});
  Cvar_SetString("developer", "0");
  // Odd chunks on both sides of the data and a longer fmt give the damage more lengths and pad
  // bytes to hit than the plain file has.
  WavSpec odd = Spec(2, 44100, 16, 30);
  odd.fmtSize = 18;
  odd.before = {{"LIST", "abc", {}, true}};
  odd.after = {{"fact", "1234", {}, true}};
  const std::string goods[] = {BuildWav(Spec(1, 22050, 8, 33)), BuildWav(odd)};
  // Values around the fmt sizes and at the edges of signed and unsigned 16 and 32-bit numbers,
  // where length arithmetic is most likely to go wrong.
  const std::vector<uint32_t> telling = {
      0, 1, 2, 3, 7, 8, 15, 16, 17, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x8000};
  // A fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(20261228);
  PrintCapture quiet;
  for (int round = 0; round < 400; round++) {
    const std::string &good = goods[round % 2];
    // The file alternates every two rounds and the last argument follows a cycle of three, so both
    // files meet both settings.
    std::string bytes = xorm_test::MutateBytes(good, rng, telling, round % 3 ? 4 : 2);
    WriteBase("rodave3/sound/m.wav", bytes);
    soundFileInfo_t info{};
    std::string whole = LoadAll("sound/m.wav", &info);
    if (whole != "<none>") {
      EXPECT_LE(info.size, (int)bytes.size());
      EXPECT_TRUE(info.width == 1 || info.width == 2);
      EXPECT_TRUE(info.channels == 1 || info.channels == 2);
      EXPECT_GT(info.rate, 0);
      EXPECT_EQ(info.frames, info.size / info.width / info.channels);
    }
    // Outside the if on purpose: a file refused when loaded whole must be refused when streamed
    // too.
    EXPECT_EQ(StreamAll("sound/m.wav", 5), whole);
  }
}

// The same damage carried on through registration: decoding and
// resampling whatever the reader accepts.
TEST_F(SoundDeviceTest, MutatedFilesRegisterSafely) {
  Place({});
  OpenDevice(48);
  Cvar_SetString("developer", "0");
  const std::string good = BuildWav(Spec(2, 11025, 8, 300));
  const std::vector<uint32_t> telling = {0,  1,          2,          3,      8,
                                         16, 0x7FFFFFFF, 0xFFFFFFFF, 0x8000, 1000000};
  std::mt19937 rng(42);
  PrintCapture quiet;
  S_StartRegistration();
  for (int round = 0; round < 200; round++) {
    // A new name each round, so no result can come from a sound registered in an earlier round.
    std::string name = "sound/r" + std::to_string(round) + ".wav";
    WriteBase("rodave3/" + name, xorm_test::MutateBytes(good, rng, telling, round % 2 ? 4 : 2));
    sfxHandle_t handle = S_LoadSoundHandle(name.c_str(), 0);
    const sfx_t &sfx = s_registry.sfx[handle];
    // Handle 0 means the file was refused and is a fine outcome. Otherwise the main test is that
    // registration gets through the damaged data at all.
    if (handle) EXPECT_TRUE(sfx.channels == 1 || sfx.channels == 2);
  }
}

}  // namespace
}  // namespace snd_test
