// Fonts: the data file decoded field by field, its glyph shaders, the
// point-size default, the cache of six and the refusals.
#include <cstring>
#include <memory>
#include <random>

#include "renderer/tr_model_fixture.h"
#include "support/byte_mutation.h"

namespace xorm_test {
namespace {

// Writes font data files into a test game, has RE_RegisterFont load them by point size and checks
// the record it fills. ModuleRecord hands out a misaligned destination prefilled with 0x5a; Copy
// gives an aligned copy to read fields from, and Untouched tells whether a refused call wrote
// anything. The font cache outlives a single call, so a test that needs a file read again, or a
// slot freed, calls R_EmptyFontCache first.
class Fonts : public AssetTest {
 protected:
  // A record in module memory off any 4-byte boundary, filled with a
  // marker.
  struct ModuleRecord {
    // The three extra bytes make room for the offset in record(); lying in front of the record,
    // they also reveal a write just before it.
    std::unique_ptr<byte[]> memory{new byte[sizeof(fontMetrics_t) + 3]};
    fontMetrics_t *record() { return (fontMetrics_t *)(memory.get() + 3); }
    ModuleRecord() { memset(memory.get(), 0x5a, sizeof(fontMetrics_t) + 3); }
    // Fields are read from an aligned copy, since using them through the misaligned pointer would
    // be undefined behaviour.
    fontMetrics_t Copy() {
      fontMetrics_t out;
      memcpy(&out, record(), sizeof(out));
      return out;
    }
    bool Untouched() const {
      for (size_t i = 0; i < sizeof(fontMetrics_t) + 3; i++)
        if (memory[i] != 0x5a) return false;
      return true;
    }
  };
};

TEST_F(Fonts, TheFileIsDecodedAndItsGlyphShadersRegistered) {
  // The name fields are full to their ends: the copies stop inside them.
  Write("fonts/fontImage_16.dat", WriteFontFile(std::string(64, 'F'), 0.25f, std::string(32, 'g')));
  Write("fonts/fontImage_12.dat", WriteFontFile());
  for (std::string glyph :
       {std::string(31, 'g'), std::string("fonts/glyph_7"), std::string("fonts/glyph_8")})
    WriteImage(glyph);
  ModuleRecord module;
  RE_RegisterFont("any", 16, module.record());
  fontMetrics_t font = module.Copy();
  // The record is named after the path it was loaded from, not after the 64 F's stored in the
  // file.
  EXPECT_STREQ(font.name, "fonts/fontImage_16.dat");
  EXPECT_FLOAT_EQ(font.glyphScale, 0.25f);
  const glyphMetrics_t &g = font.glyphs[65];
  EXPECT_EQ(
      (std::vector<int>{g.height, g.top, g.bottom, g.pitch, g.xSkip, g.imageWidth, g.imageHeight}),
      (std::vector<int>{65, 66, 67, 68, 69, 70, 71}));
  EXPECT_FLOAT_EQ(g.s, 65 / 256.0f);
  EXPECT_FLOAT_EQ(g.t2, 68 / 256.0f);
  // Of the 32 stored characters 31 survive, the last byte going to the terminator, and the shader
  // is registered under that cut name.
  EXPECT_EQ(std::string(g.shaderName), std::string(31, 'g'));
  EXPECT_STREQ(R_GetShaderByHandle(g.glyph)->name, std::string(31, 'g').c_str());

  ModuleRecord twelve;
  RE_RegisterFont("any", 12, twelve.record());
  font = twelve.Copy();
  EXPECT_STREQ(font.glyphs[7].shaderName, "fonts/glyph_7");
  EXPECT_STREQ(R_GetShaderByHandle(font.glyphs[7].glyph)->name, "fonts/glyph_7");
  EXPECT_NE(font.glyphs[7].glyph, font.glyphs[8].glyph);
}

TEST_F(Fonts, PointSizesBelowOneLoadTwelveAndRepeatsComeFromTheCache) {
  Write("fonts/fontImage_12.dat", WriteFontFile());
  ModuleRecord first, second, third;
  RE_RegisterFont("a", 0, first.record());
  EXPECT_EQ(ReadsBesidesImages(), (std::vector<std::string>{"fonts/fontImage_12.dat"}));
  RE_RegisterFont("b", -5, second.record());
  RE_RegisterFont("c", 12, third.record());
  EXPECT_TRUE(Reads().empty()) << "the cached copy, not the file";
  fontMetrics_t a = first.Copy(), b = second.Copy(), c = third.Copy();
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_EQ(memcmp(&a, &c, sizeof(a)), 0);
  EXPECT_NE(a.glyphs[0].glyph, -1);
}

TEST_F(Fonts, RefusalsLeaveTheCallersRecordUntouched) {
  // A whole file is 256 glyphs of 80 bytes, a 4-byte scale and a 64-byte name: 20480 + 4 + 64 =
  // 20548. This one is a byte short, the next a byte long, and size 13 has no file; all three end
  // in the same warning.
  Write("fonts/fontImage_10.dat", WriteFontFile().substr(0, 20547));
  Write("fonts/fontImage_11.dat", WriteFontFile() + "x");
  for (int size : {10, 11, 13}) {
    ModuleRecord module;
    RE_RegisterFont("f", size, module.record());
    EXPECT_TRUE(module.Untouched()) << size;
    EXPECT_EQ(Printed(), (std::vector<std::pair<int, std::string>>{
                             {PRINT_WARNING, "RE_RegisterFont: FreeType code not available\n"}}))
        << size;
  }
  ModuleRecord module;
  RE_RegisterFont(nullptr, 12, module.record());
  EXPECT_TRUE(module.Untouched());
  EXPECT_EQ(Printed(), (std::vector<std::pair<int, std::string>>{
                           {PRINT_ALL, "RE_RegisterFont: called with empty name\n"}}));

  // Six fonts fill the cache; the seventh is refused though its file exists.
  for (int size = 20; size < 27; size++)
    Write("fonts/fontImage_" + std::to_string(size) + ".dat", WriteFontFile());
  for (int size = 20; size < 26; size++) {
    ModuleRecord loaded;
    RE_RegisterFont("f", size, loaded.record());
    ASSERT_FALSE(loaded.Untouched()) << size;
  }
  Printed();
  ModuleRecord seventh;
  RE_RegisterFont("f", 26, seventh.record());
  EXPECT_TRUE(seventh.Untouched());
  EXPECT_EQ(Printed(),
            (std::vector<std::pair<int, std::string>>{
                {PRINT_WARNING, "RE_RegisterFont: Too many fonts registered already.\n"}}));
  // A renderer start empties the cache.
  R_EmptyFontCache();
  // The record still holds the marker after the refused call, so a change proves that this call
  // loaded the font.
  RE_RegisterFont("f", 26, seventh.record());
  EXPECT_FALSE(seventh.Untouched());
}

TEST_F(Fonts, SeededDamageDecodesWithTerminatedNames) {
  std::string good = WriteFontFile();
  // Each glyph takes 80 bytes with its name in the last 32; every third name is filled to its end,
  // leaving no terminator in the file.
  for (int glyph = 0; glyph < 256; glyph += 3) memset(&good[glyph * 80 + 48], 'a', 32);
  std::mt19937 rng(12);
  const std::vector<uint32_t> values = {0, 0xffffffff, 0x7fffffff, 0x61616161, 0x7fc00000};
  for (int round = 0; round < 40; round++) {
    // Without this, rounds after the first would get size 12 from the cache and never decode their
    // damaged file.
    R_EmptyFontCache();
    std::string damaged = MutateBytes(good, rng, values, 4);
    damaged.resize(good.size(), 'z');  // a file of the right size is always decoded
    Write("fonts/fontImage_12.dat", damaged);
    ModuleRecord module;
    RE_RegisterFont("f", 12, module.record());
    fontMetrics_t font = module.Copy();
    for (const glyphMetrics_t &g : font.glyphs) ASSERT_LT(strnlen(g.shaderName, 32), 32u);
    ASSERT_STREQ(font.name, "fonts/fontImage_12.dat");
  }
}

}  // namespace
}  // namespace xorm_test
