// Loading the world map on a real GL context: header and directory checks,
// the shader lump and its fix-up, lightmaps and atlases read back from the
// textures, the map colour shift, the first entity's keys and entity
// tokens.
#include "renderer/tr_world.h"

#include <zlib.h>

#include "renderer/tr_texture_fixture.h"
#include "support/map_writer.h"

namespace xorm_test {
namespace {

// One lightmap is 128 x 128 texels of three colour bytes without alpha, 49152 bytes in all; lumps
// are built and cut in this unit.
constexpr int kLightmapBytes = 128 * 128 * 3;

// count lightmaps; lightmap i is uniformly (i, 2i, 3i) with a marker texel
// (255, 0, 0) in its top-left corner.
std::string Lightmaps(int count) {
  std::string lump;
  for (int i = 0; i < count; i++) {
    std::string one;
    // The casts keep the low eight bits, so channels wrap at 256: lightmap 100 is stored with blue
    // 300 - 256 = 44.
    for (int t = 0; t < 128 * 128; t++) one += {(char)i, (char)(2 * i), (char)(3 * i)};
    one[0] = (char)255, one[1] = 0, one[2] = 0;
    lump += one;
  }
  return lump;
}

// Load() doesn't clear tr.worldMapLoaded. A test that loads again after a finished load has to
// zero it first, or it gets the redundant load error instead of the result it is after.
class WorldLoad : public TextureTest {
 protected:
  // Writes the bytes as maps/test.bsp and loads them; the drop error or
  // "<none>".
  std::string Load(const std::string &bytes, const char *name = "maps/test.bsp") {
    WriteGameFile(name, bytes);
    FS_Reinitialize(0);
    return DropMessage([&] { RE_LoadWorldMap(name); });
  }
  static MapFile Map(const std::string &lightmaps = "", const std::string &entities = "") {
    MapWriter w;
    w.AddShader("textures/base/floor", 0, 1);
    // Cuts the lump into one-lightmap pieces. An empty string adds none, and substr would make the
    // last piece shorter if the length were no multiple of kLightmapBytes.
    for (size_t at = 0; at < lightmaps.size(); at += kLightmapBytes)
      w.AddLightmap(lightmaps.substr(at, kLightmapBytes));
    w.SetEntityText(entities);
    return w.Build();
  }
  // The texels of level 0 of a texture of that size.
  Pixels Texels(const image_t *image, int width, int height) {
    Pixels p = gl.Texels(image, 0);
    // Four bytes a texel, unlike the three of the lump. Only the product is compared, so the
    // caller's width must be right for its row arithmetic to hold.
    EXPECT_EQ(p.size(), (size_t)width * height * 4);
    return p;
  }
};

TEST_F(WorldLoad, TheHeaderAndDirectoryAreCheckedInOrder) {
  StartRenderer();
  std::string good = Map().bytes;
  // Each case patches its own copy of the good map, so changes don't add up from row to row.
  auto patched = [&](auto change) {
    MapFile f{good};
    change(f);
    return f.bytes;
  };
  const int end = (int)good.size();
  // The version row breaks the directory too, and expecting the version error fixes the order of
  // the checks. The bounds rows meet at the file's end: end - 3 + 4 is one too many, end - 4 + 4
  // just fits. In the 32-bit row the sum is 0xfffffe00, which as a signed int is -512 and would
  // slip past a plain comparison with the file size. A shader record has 72 bytes, so 73 is no
  // whole number of them.
  const struct {
    const char *label;
    std::string file;
    std::string error;
  } cases[] = {
      {"143 bytes", good.substr(0, 143), "RE_LoadWorldMap: maps/test.bsp has truncated header"},
      {"version 47 before a broken directory", patched([](MapFile &f) {
         f.SetVersion(47);
         f.SetLump(3, -1, 8);
       }),
       "RE_LoadWorldMap: maps/test.bsp has wrong version number (47 should be 48)"},
      {"negative offset", patched([](MapFile &f) { f.SetLump(3, -1, 0); }),
       "RE_LoadWorldMap: maps/test.bsp has wrong lump[3] size/offset"},
      {"negative length", patched([](MapFile &f) { f.SetLump(16, 144, -4); }),
       "RE_LoadWorldMap: maps/test.bsp has wrong lump[16] size/offset"},
      {"one byte past the end", patched([&](MapFile &f) { f.SetLump(16, end - 3, 4); }),
       "RE_LoadWorldMap: maps/test.bsp has wrong lump[16] size/offset"},
      {"a sum past 32 bits", patched([](MapFile &f) { f.SetLump(12, 0x7fffff00, 0x7fffff00); }),
       "RE_LoadWorldMap: maps/test.bsp has wrong lump[12] size/offset"},
      {"ending at the end", patched([&](MapFile &f) { f.SetLump(16, end - 4, 4); }), "<none>"},
      {"shader lump of 73 bytes",
       patched([&](MapFile &f) { f.SetLump(LUMP_SHADERS, f.LumpOffset(LUMP_SHADERS), 73); }),
       "R_LoadShaders(): funny lump size in maps/test.bsp"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The row that loads without error leaves the flag set, and the row after it would then be
    // refused as a redundant load.
    tr.worldMapLoaded = 0;
    EXPECT_EQ(Load(c.file), c.error);
    // Holds for refused loads as well: every way out of the loader has to give the file back.
    EXPECT_EQ(FS_OpenLoadCount(), 0);
  }
  // A refused load restarts the renderer, which forgets the world; a
  // finished one stays until then.
  ASSERT_EQ(Load(good), "<none>");
  // Called directly, with the flag left as the finished load set it; the file itself is still
  // there and valid.
  EXPECT_EQ(DropMessage([] { RE_LoadWorldMap("maps/test.bsp"); }),
            "ERROR: attempted to redundantly load world map");
  // Cleared by hand so that the call gets as far as looking for the missing file.
  tr.worldMapLoaded = 0;
  EXPECT_EQ(DropMessage([] { RE_LoadWorldMap("maps/missing.bsp"); }),
            "RE_LoadWorldMap: couldn't load maps/missing.bsp");
}

TEST_F(WorldLoad, AnEmptyMapPassesEveryCheck) {
  StartRenderer();
  // 144 bytes are the whole header: magic, version and 17 directory entries of eight bytes. The
  // zeros give every lump offset 0 and length 0.
  std::string file(144, '\0');
  memcpy(&file[0], "IBSP", 4);
  file[4] = 48;
  ASSERT_EQ(Load(file, "maps/empty.bsp"), "<none>");
  ASSERT_EQ(tr.world, &worldData);
  EXPECT_EQ(worldData.numShaders, 0);
  EXPECT_EQ(worldData.numSurfaces, 0);
  // Fog 0 stands for no fog on a surface, so the count is one even when the map has none.
  EXPECT_EQ(worldData.numFogs, 1);
  EXPECT_EQ(tr.numLightmaps, 0);
  EXPECT_EQ(tr.mapLoading, 0);
  EXPECT_STREQ(worldData.baseName, "empty");
  // With no entity text there is no gridsize key, and the default cell of 64 x 64 x 128 stays.
  EXPECT_FLOAT_EQ(worldData.gridCellSize[2], 128);
  // The sun direction is the unit vector of (0.45, 0.3, 0.9).
  EXPECT_NEAR(tr.sunDirection[0], 0.45f / sqrtf(0.45f * 0.45f + 0.09f + 0.81f), 1e-6f);
}

// The four bytes that, written over the lump's last four, give the CRC.
void ForceCrc(std::string &bytes, uint32_t target) {
  // The lump must have at least four bytes, or this unsigned subtraction wraps. The old last four
  // bytes are lost.
  size_t at = bytes.size() - 4;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // crc32() returns the register inverted, so inverting again gives the raw state after all bytes
  // but the last four. The target is inverted below for the same reason.
  uint32_t state = ~(uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)at);
  uint32_t x = ~target;
  for (int i = 0; i < 4; i++) {
    // Runs the CRC backwards by one byte. The top byte of the state comes from the table entry
    // alone, and the 256 entries have different top bytes, so the search ends at exactly one k.
    // After four steps x is the state from which four zero bytes would lead to the target.
    uint32_t k = 0;
    while ((table[k] >> 24) != (x >> 24)) k++;
    x = ((x ^ table[k]) << 8) | k;
  }
  // Feeding four bytes equals xoring them into the state and then feeding zeros, so the difference
  // of the two states is the bytes wanted, lowest byte first.
  x ^= state;
  for (int i = 0; i < 4; i++) bytes[at + i] = (char)(x >> (8 * i));
}

TEST_F(WorldLoad, OneKnownMapGetsItsCrateShaderRenamed) {
  StartRenderer();
  auto map = [](int count, const char *record72, bool crc) {
    MapWriter w;
    for (int i = 0; i < count; i++)
      w.AddShader(i == 72 ? record72 : "textures/mapel4/s" + std::to_string(i), 0, 1);
    MapFile f = w.Build();
    std::string lump = f.bytes.substr(f.LumpOffset(LUMP_SHADERS), f.LumpLength(LUMP_SHADERS));
    // The four bytes changed lie in the last record, 85 or 86, so the name in record 72 stays as
    // given.
    if (crc) ForceCrc(lump, 0x1593623c);
    f.bytes.replace(f.LumpOffset(LUMP_SHADERS), lump.size(), lump);
    return f.bytes;
  };
  // Only the first row meets all the conditions for the renaming. Each later row departs from it
  // in the map name, the record count or the checksum, and must keep the name from the file.
  const struct {
    const char *label, *name;
    int count;
    const char *record72;
    bool crc;
    const char *expect;
  } cases[] = {
      {"the map", "maps/mapel4b.bsp", 86, "textures/mapel4/crate1_top3", true,
       "textures/mapel4/crate1_top2"},
      {"another map", "maps/mapel4.bsp", 86, "textures/mapel4/crate1_top3", true,
       "textures/mapel4/crate1_top3"},
      {"another count", "maps/MAPEL4B.bsp", 87, "textures/mapel4/crate1_top3", true,
       "textures/mapel4/crate1_top3"},
      {"another checksum", "maps/mapel4b.bsp", 86, "textures/mapel4/crate1_top3", false,
       "textures/mapel4/crate1_top3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    tr.worldMapLoaded = 0;
    ASSERT_EQ(Load(map(c.count, c.record72, c.crc), c.name), "<none>");
    EXPECT_STREQ(worldData.shaders[72].name, c.expect);
  }
}

TEST_F(WorldLoad, LightmapsBecomeAtlasesOrSingleImages) {
  StartRenderer();
  // A tile takes 132 texels, 128 and a border of two on each side. 1024 / 132 gives 7 tiles a row
  // and 512 / 132 gives 3, with scales 128 / 1024 and 128 / 512. At 2048 an atlas holds 15 x 15 =
  // 225 tiles, so lightmap 226 needs a second one. 100,000 bytes are two whole lightmaps and 1696
  // bytes over.
  const struct {
    const char *label;
    int lumpBytes, merge, maxTextureSize;
    int images, width, height, perRow, perColumn;
    float scaleS, scaleT;
  } cases[] = {
      {"ten", 10 * kLightmapBytes, 1, 2048, 1, 1024, 512, 7, 3, 0.125f, 0.25f},
      {"one", kLightmapBytes, 1, 2048, 1, 256, 256, 1, 1, 0.5f, 0.5f},
      {"limit 256", 3 * kLightmapBytes, 1, 256, 3, 256, 256, 1, 1, 0.5f, 0.5f},
      {"226", 226 * kLightmapBytes, 1, 2048, 2, 2048, 2048, 15, 15, 0.0625f, 0.0625f},
      {"100,000 bytes", 100000, 1, 2048, 1, 512, 256, 3, 1, 0.25f, 0.5f},
      {"one without merging", kLightmapBytes, 0, 2048, 2, 128, 128, 1, 1, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_mergeLightmaps", c.merge ? "1" : "0");
    glConfig.maxTextureSize = c.maxTextureSize;
    // Builds one lightmap more than fits and cuts it back, which also serves sizes that end inside
    // a lightmap.
    std::string lump = Lightmaps(c.lumpBytes / kLightmapBytes + 1).substr(0, c.lumpBytes);
    R_LoadLightmapImages((const byte *)lump.data(), (int)lump.size());
    EXPECT_EQ(tr.numLightmaps, c.images);
    if (c.merge) {
      EXPECT_EQ(lightmapLayout.atlasWidth, c.width);
      EXPECT_EQ(lightmapLayout.atlasHeight, c.height);
      EXPECT_EQ(lightmapLayout.tilesPerRow, c.perRow);
      EXPECT_EQ(lightmapLayout.tilesPerColumn, c.perColumn);
    }
    EXPECT_FLOAT_EQ(tr.lightmapScale[0], c.scaleS);
    EXPECT_FLOAT_EQ(tr.lightmapScale[1], c.scaleT);
    // Looks at the last image, so the second atlas of the 226 row must have full size although it
    // holds one tile.
    EXPECT_EQ(tr.lightmaps[c.images - 1]->uploadWidth, c.merge ? c.width : 128);
  }
  glConfig.maxTextureSize = 2048;

  // Without merging the second image of a lone lightmap repeats it.
  EXPECT_EQ(Texels(tr.lightmaps[1], 128, 128), Texels(tr.lightmaps[0], 128, 128));
}

TEST_F(WorldLoad, AtlasTilesSitAtTheirPlacesWithTwoBorderRings) {
  StartRenderer();
  Cvar_SetString("r_mergeLightmaps", "1");
  // No colour shift, so the texels read back can be compared with the lump's values directly.
  Cvar_SetString("r_mapOverBrightBits", "0");
  ASSERT_EQ(Load(Map(Lightmaps(5)).bytes), "<none>");
  ASSERT_EQ(lightmapLayout.atlasWidth, 512);
  Pixels atlas = Texels(tr.lightmaps[0], 512, 256 * 2);
  auto texel = [&](int x, int y) {
    const byte *p = &atlas[(y * 512 + x) * 4];
    return Pixels(p, p + 3);
  };
  for (int l = 0; l < 5; l++) {
    SCOPED_TRACE(l);
    // Tiles fill rows from the left, three to a row: lightmap 4 has column 1 and row 1, so its
    // tile starts at (132, 132), and its own first texel is at (134, 134).
    int x0 = 132 * (l % 3), y0 = 132 * (l / 3);
    Pixels colour = {(byte)l, (byte)(2 * l), (byte)(3 * l)};
    EXPECT_EQ(texel(x0 + 2, y0 + 2), (Pixels{255, 0, 0}));  // the marker
    EXPECT_EQ(texel(x0 + 60, y0 + 70), colour);
    EXPECT_EQ(texel(x0 + 1, y0 + 60), colour);              // inner ring, from column 2
    EXPECT_EQ(texel(x0 + 0, y0 + 60), colour);              // outer ring
    EXPECT_EQ(texel(x0 + 2, y0 + 0), (Pixels{255, 0, 0}));  // rows 1 and 0 copy the marker
    // The corners take the lightmap's corner texels.
    EXPECT_EQ(texel(x0 + 0, y0 + 0), (Pixels{255, 0, 0}));
    // 131 is the far outer ring: 2 + 128 + 1. The marker is in one corner only, so the other
    // corners have the plain colour.
    EXPECT_EQ(texel(x0 + 131, y0 + 131), colour);
    EXPECT_EQ(texel(x0 + 131, y0 + 0), colour);
  }
  // Texels outside every tile are black.
  EXPECT_EQ(texel(500, 300), (Pixels{0, 0, 0}));
  EXPECT_EQ(texel(300, 200), (Pixels{0, 0, 0}));  // the sixth tile's place
}

TEST_F(WorldLoad, TheMapColourShiftKeepsHueAndAlpha) {
  StartRenderer();
  // The shift is the map bits less the overbright bits. In the first row (200, 100, 50) doubles to
  // (400, 200, 100); 400 is over 255, so all three are scaled by 255 / 400 to 255, 127.5 and 63.75
  // and then truncated. Clamping each channel alone would change the hue.
  const struct {
    const char *mapBits, *grey;
    int overbright;
    byte in[4];
    byte out[4];
  } cases[] = {
      {"1", "0", 0, {200, 100, 50, 9}, {255, 127, 63, 9}},
      {"2", "0", 0, {10, 20, 30, 7}, {40, 80, 120, 7}},
      {"1", "0", 2, {10, 20, 30, 7}, {10, 20, 30, 7}},       // a negative shift is none
      {"0", "1", 0, {100, 200, 50, 1}, {167, 167, 167, 1}},  // 167.91 truncated
      {"0", "-1", 0, {100, 200, 50, 1}, {167, 167, 167, 1}},
  };
  for (const auto &c : cases) {
    Cvar_SetString("r_mapOverBrightBits", c.mapBits);
    Cvar_SetString("r_mapGreyScale", c.grey);
    tr.overbrightBits = c.overbright;
    byte out[4];
    R_ShiftMapColour(c.in, out);
    EXPECT_EQ(Pixels(out, out + 4), Pixels(c.out, c.out + 4)) << c.mapBits << " " << c.grey;
  }
}

TEST_F(WorldLoad, TheFirstEntitysKeysRemapShadersAndSizeTheGrid) {
  StartRenderer();
  // Where the keys end early, or the key is in a later entity, the grid keeps its default of 64,
  // 64, 128. The gridsize key is matched in either case, the remap key only in lower case. A
  // gridsize with one number sets the other two to 0 and not to the default.
  const struct {
    const char *label, *entities;
    float grid[3];
    const char *warning;
  } cases[] = {
      {"grid", "{ \"GridSize\" \"32 48 96\" }", {32, 48, 96}, ""},
      {"a remap without ';' ends the keys",
       "{ \"remapshader\" \"a\" \"gridsize\" \"1 2 3\" }",
       {64, 64, 128},
       "^3WARNING: no semi colon in shaderremap 'a'\n"},
      {"longer remap keys are remap keys",
       "{ \"remapshader2\" \"b\" \"gridsize\" \"1 2 3\" }",
       {64, 64, 128},
       "^3WARNING: no semi colon in shaderremap 'b'\n"},
      {"upper case is not a remap key",
       "{ \"RemapShader\" \"c\" \"gridsize\" \"1 2 3\" }",
       {1, 2, 3},
       ""},
      {"only the first entity", "{ \"x\" \"y\" } { \"gridsize\" \"1 2 3\" }", {64, 64, 128}, ""},
      {"missing fields are 0", "{ \"gridsize\" \"16\" }", {16, 0, 0}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    tr.worldMapLoaded = 0;
    WriteGameFile("maps/test.bsp", Map("", c.entities).bytes);
    FS_Reinitialize(0);
    Printed();
    // The steps of Load() are written out here so that the capture covers the map load alone.
    PrintCapture capture;
    RE_LoadWorldMap("maps/test.bsp");
    std::string printed = capture.Stop();
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(worldData.gridCellSize[i], c.grid[i]) << i;
    EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
  }
}

TEST_F(WorldLoad, EntityTokensRunOutOnceAndStartOver) {
  StartRenderer();
  tr.worldMapLoaded = 0;
  ASSERT_EQ(Load(Map("", "{ \"classname\" \"worldspawn\" }").bytes), "<none>");
  std::vector<std::string> tokens;
  char buffer[64];
  while (RE_NextEntityToken(buffer, sizeof(buffer))) tokens.push_back(buffer);
  // Quotes are stripped and braces are tokens of their own.
  EXPECT_EQ(tokens, (std::vector<std::string>{"{", "classname", "worldspawn", "}"}));
  EXPECT_STREQ(buffer, "");
  // The call that returned false also put the reading position back to the start, so the next one
  // gives the first token again.
  ASSERT_TRUE(RE_NextEntityToken(buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "{");
  // A buffer of 4 bytes keeps 3 characters; no room at all copies nothing.
  ASSERT_TRUE(RE_NextEntityToken(buffer, 4));
  EXPECT_STREQ(buffer, "cla");
  // The mark shows that not even a terminating zero is written. Tokens are still left at this
  // point, so the false comes from the lack of room and not from the end of the text.
  buffer[0] = 'z';
  EXPECT_FALSE(RE_NextEntityToken(buffer, 0));
  EXPECT_EQ(buffer[0], 'z');
}

}  // namespace
}  // namespace xorm_test
