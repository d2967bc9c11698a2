// The image manager on a real GL context: lookups and extension fallbacks,
// upload sizes, levels, formats, filters and wrap modes read back from the
// textures, the built-in images, gamma and intensity, and raw frames.
#include "renderer/tr_texture_fixture.h"
#include "support/image_writer.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

// Repeats one pixel count times. The result has count x 4 bytes when four channels are given, the
// layout that Texels is compared with.
Pixels Uniform(int count, std::initializer_list<byte> rgba) {
  Pixels p;
  for (int i = 0; i < count; i++) p.insert(p.end(), rgba);
  return p;
}

class ImageManager : public TextureTest {
 protected:
  void Put(const std::string &name, const std::string &bytes) { WriteGameFile(name, bytes); }
  // Passes no file name, as the pixels come from memory. They must hold at least w x h x 4 bytes,
  // since only the pointer is handed on.
  static image_t *Create(const char *name, const Pixels &pixels, int w, int h, int flags) {
    return R_CreateImage(name, nullptr, pixels.data(), w, h, flags);
  }
  // Runs the console command and returns what it printed, so the tests can search the list as
  // text.
  static std::string ImageList() {
    PrintCapture capture;
    Cmd_ExecuteLine("imagelist");
    return capture.Stop();
  }
};

TEST_F(ImageManager, LookupsFallBackThroughTheReaderOrder) {
  Put("textures/a.tga", WriteTga(TgaSpec{2, 32, 4, 4, 7}).bytes);
  Put("textures/b.jpeg", WritePng(PngSpec{}).bytes);  // PNG data under a JPEG name
  WrittenImage png = WritePng(PngSpec{4, 4, 6, 8, false, 9});
  Put("textures/b.png", png.bytes);
  StartRenderer();

  // No a.jpg exists, so the lookup goes on to the TGA. The record keeps the name that was asked
  // for and notes the file it found, without its directory.
  image_t *a = R_FindImageFile("textures/a.jpg", IMGFLAG_MIPMAP);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->imgName, "textures/a.jpg");
  EXPECT_STREQ(a->loadedName, "a.tga");
  EXPECT_NE(ImageList().find("textures/a.jpg => ^3a.tga"), std::string::npos);
  // Asked again, with or without its extension: the same record.
  EXPECT_EQ(R_FindImageFile("textures/a.jpg", IMGFLAG_MIPMAP), a);

  PrintCapture capture;
  // Here the named file does exist but its reader rejects it, which must not end the search. The
  // JPEG complaint is printed and b.png is loaded instead.
  image_t *b = R_FindImageFile("textures/b.jpeg", 0);
  std::string printed = capture.Stop();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->loadedName, "b.png");
  EXPECT_NE(printed.find("Not a JPEG file"), std::string::npos) << printed;
  // The picture is 4 x 4, already a power of two, so it is uploaded without resizing and can be
  // compared byte for byte. A match proves that the pixels came from b.png.
  EXPECT_EQ(gl.Texels(b, 0), png.rgba);
  EXPECT_EQ(R_FindImageFile("textures/none", 0), nullptr);
  EXPECT_EQ(R_FindImageFile(nullptr, 0), nullptr);
}

TEST_F(ImageManager, WorldTexturesTurnGreyWhileTheMapLoads) {
  TgaSpec spec{2, 24, 1, 1};
  WrittenImage one = WriteTga(spec);
  // Without an identification text the single pixel starts right after the 18-byte header, in the
  // order blue, green, red.
  one.bytes.replace(18, 3, "\x20\x80\xf0");  // blue 32, green 128, red 240
  // A picture is turned grey when it is loaded, and a second lookup of a name returns the existing
  // record. Each case therefore needs a name of its own, though the contents are equal.
  for (const char *name : {"textures/g0.tga", "textures/g1.tga", "textures/g2.tga"})
    Put(name, one.bytes);
  StartRenderer();
  // This is 51.02 + 91.55 + 2.31 = 144.88, cut to 144 when stored. At a setting of 0.5 red becomes
  // 72.44 + 120 = 192, green 136 and blue 88.
  float luminance = 0.2126f * 240 + 0.7152f * 128 + 0.0722f * 32;
  const struct {
    const char *name, *setting;
    int loading;
    Pixels rgba;
  } cases[] = {
      {"textures/g0.tga", "1", 0, {240, 128, 32, 255}},
      {"textures/g1.tga", "1", 1, {(byte)luminance, (byte)luminance, (byte)luminance, 255}},
      {"textures/g2.tga",
       "0.5",
       1,
       {(byte)(0.5f * luminance + 0.5f * 240), (byte)(0.5f * luminance + 0.5f * 128),
        (byte)(0.5f * luminance + 0.5f * 32), 255}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_SetString("r_mapGreyScale", c.setting);
    tr.mapLoading = c.loading;
    // The flag keeps light scaling out of the texels, so only the grey blend can change them.
    image_t *image = R_FindImageFile(c.name, IMGFLAG_NOLIGHTSCALE);
    // Reset before the assertion, because a failed one returns at once and would leave the map
    // marked as loading.
    tr.mapLoading = 0;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gl.Texels(image, 0), c.rgba);
  }
}

TEST_F(ImageManager, TexturesCarryTheGammaTableOnlyWithoutHardwareGamma) {
  StartRenderer();
  Cvar_SetString("r_gamma", "2");
  Pixels grey = Uniform(16, {100, 100, 100, 255});
  for (int hardware : {0, 1}) {
    SCOPED_TRACE(hardware);
    // The hardware flag has to be set before the tables are rebuilt and the image is created. With
    // hardware gamma the display applies the curve, and a texture that carried it too would be
    // brightened twice.
    glConfig.deviceSupportsGamma = hardware;
    R_RebuildGammaTables();
    std::string name = "gamma/" + std::to_string(hardware);
    image_t *image = Create(name.c_str(), grey, 4, 4, IMGFLAG_MIPMAP);
    // 255 x (100 / 255) ^ (1 / 2) + 0.5 = 160
    EXPECT_EQ(gl.Texels(image, 0)[0], hardware ? 100 : 160);
  }
}

TEST_F(ImageManager, ABrokenFileWarnsDuringTheStartAndIsADropErrorAfterIt) {
  ZipLayout pak;
  std::string broken = WriteTga(TgaSpec{}).bytes;
  broken[2] = 1;  // image type 1
  pak.entries.push_back({"gfx/2d/bigchars.tga", broken});
  WriteBinaryFile(base() + "/" + kGameDir + "/pak0.pk3", BuildZip(pak));
  // The pack is written after the file system was set up, so the search paths are built again to
  // include it.
  FS_Reinitialize(0);
  Start();  // inside the start-up window: the client's own registrations
  // The first start is over by now, so the window is opened again for a lookup of the test's own.
  // Inside it the broken file gives a null image and a printed warning.
  R_OpenStartupWindow();
  PrintCapture capture;
  EXPECT_EQ(R_FindImageFile("gfx/2d/bigchars", 0), nullptr);
  EXPECT_NE(capture.Stop().find(
                "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported"),
            std::string::npos);
  // The frame ends the start-up window. The lookup that only warned before now raises the same
  // text as a drop error, which also shows that the earlier failure left no record to be returned.
  Frame();
  EXPECT_EQ(DropMessage([] { R_FindImageFile("gfx/2d/bigchars", 0); }),
            "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported");
}

TEST_F(ImageManager, UploadSizesAndLevelsOnTheTexture) {
  StartRenderer();
  struct Case {
    const char *label;
    int w, h, flags;
    int roundDown, picmip, maxTextureSize;
    int expectWidth, expectHeight;
  };
  // 300 x 200 goes up to 512 x 256 or down to 256 x 128, and one picmip step then halves both
  // sides. Above the limit both sides are halved together, so 512 x 128 becomes 256 x 64 and keeps
  // its shape. A limit of 0 means that none is applied.
  const Case cases[] = {
      {"rounded up", 300, 200, 0, 0, 0, 2048, 512, 256},
      {"rounded down", 300, 200, 0, 1, 0, 2048, 256, 128},
      {"picmip", 300, 200, IMGFLAG_PICMIP, 0, 1, 2048, 256, 128},
      {"picmip rounded down", 300, 200, IMGFLAG_PICMIP, 1, 1, 2048, 128, 64},
      {"above the limit", 512, 128, 0, 0, 0, 256, 256, 64},
      {"no limit reported", 512, 128, 0, 0, 0, 0, 512, 128},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Each setting is written in each case, so the cases do not depend on their order.
    Cvar_SetString("r_roundImagesDown", c.roundDown ? "1" : "0");
    Cvar_SetString("r_picmip", std::to_string(c.picmip).c_str());
    Cvar_SetString("r_nomip", "0");
    glConfig.maxTextureSize = c.maxTextureSize;
    std::string name = "sizes/" + std::to_string(n++);
    image_t *image = Create(name.c_str(), Uniform(c.w * c.h, {9, 8, 7, 255}), c.w, c.h, c.flags);
    EXPECT_EQ(gl.Level(image, 0, GL_TEXTURE_WIDTH), c.expectWidth);
    EXPECT_EQ(gl.Level(image, 0, GL_TEXTURE_HEIGHT), c.expectHeight);
    EXPECT_EQ(image->uploadWidth, c.expectWidth);
  }
  // The last case left the limit at 0, and the uploads below need an ordinary one.
  glConfig.maxTextureSize = 2048;

  // An external lightmap keeps its size and is never compressed.
  glConfig.textureCompression = 2;
  // The flags are 0, so it is the name that marks this image as an external lightmap. Any other
  // image of this size would be resized to powers of two, as the table above shows.
  image_t *lm = Create("maps/x/lm_0001", Uniform(300 * 200, {1, 2, 3, 255}), 300, 200, 0);
  EXPECT_EQ(gl.Level(lm, 0, GL_TEXTURE_WIDTH), 300);
  EXPECT_EQ(gl.Level(lm, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
  glConfig.textureCompression = 0;

  // Every level down to 1 x 1, and a uniform picture stays uniform in all.
  Cvar_SetString("r_roundImagesDown", "0");
  // The two settings choose different ways of making the smaller levels, and a uniform picture
  // must survive both.
  for (const char *simple : {"0", "1"}) {
    Cvar_SetString("r_simpleMipMaps", simple);
    std::string name = std::string("levels/") + simple;
    image_t *image = Create(name.c_str(), Uniform(64 * 16, {200, 100, 50, 255}), 64, 16,
                            IMGFLAG_MIPMAP | IMGFLAG_NOLIGHTSCALE);
    int w = 64, h = 16, level = 0;
    // The loop ends through the break at 1 x 1, which skips the last increment. The sizes run 64 x
    // 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1, 1 x 1, so level ends at 6. A side that has reached
    // 1 stays there while the other goes on halving.
    for (; w >= 1 && h >= 1; level++) {
      ASSERT_EQ(gl.Level(image, level, GL_TEXTURE_WIDTH), w) << level;
      ASSERT_EQ(gl.Level(image, level, GL_TEXTURE_HEIGHT), h) << level;
      EXPECT_EQ(gl.Texels(image, level), Uniform(w * h, {200, 100, 50, 255})) << level;
      if (w == 1 && h == 1) break;
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
    EXPECT_EQ(level, 6);
  }
}

TEST_F(ImageManager, InternalFormatsFiltersAndWrapModes) {
  StartRenderer();
  Pixels opaque = Uniform(16, {10, 20, 30, 255}), seeThrough = opaque;
  // Byte 7 is the alpha of the second pixel. One pixel that is not opaque is enough to need a
  // format with alpha.
  seeThrough[7] = 0;
  Cvar_SetString("r_texturebits", "0");
  EXPECT_EQ(gl.Level(Create("f/alpha", seeThrough, 4, 4, 0), 0, GL_TEXTURE_INTERNAL_FORMAT),
            GL_RGBA);
  // Compression stays on for two images, so that the flag alone explains why the second keeps
  // GL_RGB. It is switched off again before the lightmap is created.
  glConfig.textureCompression = 2;
  EXPECT_EQ(gl.Level(Create("f/dxt1", opaque, 4, 4, 0), 0, GL_TEXTURE_INTERNAL_FORMAT),
            GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
  EXPECT_EQ(gl.Level(Create("f/plain", opaque, 4, 4, IMGFLAG_NO_COMPRESSION), 0,
                     GL_TEXTURE_INTERNAL_FORMAT),
            GL_RGB);
  glConfig.textureCompression = 0;

  image_t *lightmap = Create("f/lightmap", opaque, 4, 4, IMGFLAG_LIGHTMAP);
  EXPECT_EQ(lightmap->TMU, 1);
  EXPECT_EQ(gl.Level(lightmap, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
  EXPECT_EQ(glState.currenttmu, 0);  // the previous unit is selected again

  image_t *mipmapped = Create("f/mip", opaque, 4, 4, IMGFLAG_MIPMAP);
  image_t *plain = Create("f/plain2", opaque, 4, 4, IMGFLAG_CLAMPTOEDGE);
  image_t *border = Create("f/border", opaque, 4, 4, IMGFLAG_CLAMPTOBORDER);
  EXPECT_EQ(gl.Parameter(mipmapped, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
  EXPECT_EQ(gl.Parameter(mipmapped, GL_TEXTURE_WRAP_S), GL_REPEAT);
  EXPECT_EQ(gl.Parameter(plain, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  // The clamp mode depends on what the GL context offers, so it is compared with the detected
  // value and not with a constant.
  EXPECT_EQ(gl.Parameter(plain, GL_TEXTURE_WRAP_T), glFeatures.clampMode);
  EXPECT_EQ(gl.Parameter(border, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);

  // A new texture mode reaches the mip-mapped images at the end of the
  // frame, and no other.
  Cvar_SetString("r_textureMode", "GL_NEAREST");
  // Setting the variable changes nothing yet; the filters are rewritten when the frame runs.
  EXPECT_EQ(gl.Parameter(mipmapped, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
  Frame();
  EXPECT_EQ(gl.Parameter(mipmapped, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(gl.Parameter(mipmapped, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(gl.Parameter(plain, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  PrintCapture capture;
  // An unknown name prints a message and leaves the filters as they were.
  R_SetTextureMode("GL_FANCY");
  EXPECT_EQ(capture.Stop(), "bad texture filter name 'GL_FANCY'\n");
  EXPECT_EQ(gl.Parameter(mipmapped, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
}

TEST_F(ImageManager, BuiltInImages) {
  // Set before the start because the default image is made then. Three digits are one for each
  // channel, and f stands for the full 255.
  Cvar_SetString("r_defaultImage", "#f00");
  StartRenderer();
  EXPECT_EQ(gl.Texels(tr.defaultImage, 0), Uniform(16 * 16, {255, 0, 0, 255}));

  // Five digits are a file name; without such a file, the pattern.
  Cvar_SetString("r_defaultImage", "#12345");
  // The default image is already built, so the textures are deleted and made again to pick up the
  // new setting.
  R_DeleteTextures();
  R_InitImages();
  Pixels pattern = gl.Texels(tr.defaultImage, 0);
  ASSERT_EQ(pattern.size(), 16u * 16 * 4);
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      // The pattern is a frame one texel wide at 255 around an inside of 32. The alpha follows the
      // same rule as the colour.
      bool edge = x == 0 || y == 0 || x == 15 || y == 15;
      const byte *p = &pattern[(y * 16 + x) * 4];
      ASSERT_EQ(p[0], edge ? 255 : 32) << x << "," << y;
      ASSERT_EQ(p[3], edge ? 255 : 32) << x << "," << y;
    }
  }
  // *dlight: 4000 / d, 255 above, 0 below 75.
  Pixels dlight = gl.Texels(tr.dlightImage, 0);
  // d is the squared distance from the picture's centre, which lies between the texels at 7.5,
  // 7.5. One row or column beside it adds 0.25.
  EXPECT_EQ(dlight[(7 * 16 + 7) * 4], 255);                                  // d = 0.5
  EXPECT_EQ(dlight[(7 * 16 + 2) * 4], (int)(4000 / (5.5f * 5.5f + 0.25f)));  // d = 30.5: 131
  EXPECT_EQ(dlight[(0 * 16 + 0) * 4], 0);                                    // d = 112.5: 35
  // *fog: alpha 255 x the fog factor at the texel's centre.
  Pixels fog = gl.Texels(tr.fogImage, 0);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{10, 5}, std::pair{200, 31}, std::pair{40, 16}}) {
    EXPECT_EQ(fog[(y * 256 + x) * 4 + 3],
              (int)(255 * R_FogFactor((x + 0.5f) / 256, (y + 0.5f) / 32)))
        << x << "," << y;
  }
  // Both points lie before the centre of the first column or row of the fog picture, where the
  // factor must be exactly 0.
  EXPECT_EQ(R_FogFactor(0.001f, 0.5f), 0);
  EXPECT_EQ(R_FogFactor(0.5f, 0.01f), 0);

  PrintCapture capture;
  Cvar_SetString("developer", "1");
  // *white may be asked for with any flags, while *dlight warns when they differ from those it was
  // made with. The capture must hold the one warning and nothing else, so it covers both lookups.
  EXPECT_EQ(R_FindImageFile("*white", IMGFLAG_MIPMAP), tr.whiteImage);
  R_FindImageFile("*dlight", IMGFLAG_MIPMAP);
  Cvar_SetString("developer", "0");
  EXPECT_EQ(capture.Stop(), "^5WARNING: reused image *dlight with mixed flags (4 vs 1)\n");

  std::string longName(64, 'x');
  EXPECT_EQ(DropMessage([&] { Create(longName.c_str(), Pixels(4), 1, 1, 0); }),
            "R_CreateImage: \"" + longName + "\" is too long");
  // Fills the slots that are left, however many the start has used, so that one more image must
  // fail. The table stays full afterwards, which is why this step comes last.
  for (int i = tr.numImages; i < MAX_DRAWIMAGES; i++)
    Create(("many/" + std::to_string(i)).c_str(), Pixels(4, 255), 1, 1, 0);
  EXPECT_EQ(DropMessage([&] { Create("one/more", Pixels(4), 1, 1, 0); }),
            "R_CreateImage: MAX_DRAWIMAGES hit");
}

TEST_F(ImageManager, GammaAndIntensityTables) {
  StartRenderer();
  std::vector<Pixels> ramps;
  // The hook is a plain function pointer, so its lambda cannot capture ramps and reaches the
  // vector through this static pointer instead.
  static std::vector<Pixels> *recorded;
  recorded = &ramps;
  auto setRamp = ri.GLimp_SetGammaRamp;
  ri.GLimp_SetGammaRamp = [](const byte *r, const byte *, const byte *) {
    recorded->push_back(Pixels(r, r + 256));
  };
  struct Case {
    const char *label;
    const char *overBright;
    int hardwareGamma, fullscreen, colorBits;
    int bits, identityLightByte;
  };
  // Without hardware gamma no bits are used. In a window -1 gives one bit, and the 3 is held to
  // two bits at 32 colour bits and to one at 16. The identity light is 255 shifted right by the
  // bits: 255, 127, 63.
  const Case cases[] = {
      {"window, 1", "1", 0, 0, 32, 0, 255},
      {"window, -1", "-1", 1, 0, 32, 1, 127},
      {"3 at 32 bits", "3", 1, 1, 32, 2, 63},
      {"3 at 16 bits", "3", 1, 1, 16, 1, 127},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_overBrightBits", c.overBright);
    glConfig.deviceSupportsGamma = c.hardwareGamma;
    glConfig.isFullscreen = c.fullscreen;
    glConfig.colorBits = c.colorBits;
    // Emptied before each rebuild, so the count below is that of a single rebuild.
    ramps.clear();
    R_RebuildGammaTables();
    EXPECT_EQ(tr.overbrightBits, c.bits);
    EXPECT_EQ(tr.identityLightByte, c.identityLightByte);
    EXPECT_EQ(ramps.size(), c.hardwareGamma ? 1u : 0u);
    if (!ramps.empty()) EXPECT_EQ(ramps[0], Pixels(tr.gammaTable, tr.gammaTable + 256));
  }
  // r_gamma 1 with one bit: 200 to 255 (400 clamped), 100 to 200.
  Cvar_SetString("r_overBrightBits", "-1");
  glConfig.colorBits = 32;
  glConfig.deviceSupportsGamma = 1;
  R_RebuildGammaTables();
  EXPECT_EQ(tr.gammaTable[200], 255);
  EXPECT_EQ(tr.gammaTable[100], 200);
  Cvar_SetString("r_intensity", "2");
  // The intensity table doubles and clamps in the same way: 200 x 2 = 400 becomes 255, and 100
  // becomes 200.
  R_RebuildGammaTables();
  EXPECT_EQ(tr.intensityTable[200], 255);
  EXPECT_EQ(tr.intensityTable[100], 200);
  // The original hook must come back before ramps goes out of scope, or a later ramp would be
  // stored through a dangling pointer.
  ri.GLimp_SetGammaRamp = setRamp;
}

TEST_F(ImageManager, RawFramesUseOneScratchImage) {
  StartRenderer();
  // 256 is a power of two and 320 is not, so one bad side is enough for the refusal.
  EXPECT_EQ(DropMessage([] {
              Pixels frame(320 * 256 * 4);
              Draw_StretchRaw(0, 0, 320, 256, 320, 256, frame.data(), 0, 1);
            }),
            "Draw_StretchRaw: size not a power of 2: 320 by 256");
  Pixels frame = Uniform(256 * 256, {1, 2, 3, 255});
  int before = tr.numImages;
  Draw_StretchRaw(0, 0, 256, 256, 256, 256, frame.data(), 0, 1);
  ASSERT_EQ(tr.numImages, before + 1);
  EXPECT_STREQ(tr.scratchImage[0]->imgName, "*scratch0");
  // The counters are cleared after the first frame. The second has the same size and a last
  // argument of 0, meaning unchanged pixels, so it must draw from the scratch image without any
  // upload.
  glspy::Reset();
  Draw_StretchRaw(0, 0, 256, 256, 256, 256, frame.data(), 0, 0);
  EXPECT_EQ(tr.numImages, before + 1);
  EXPECT_EQ(glspy::counts[glspy::k_glTexSubImage2D], 0);
  EXPECT_EQ(glspy::counts[glspy::k_glTexImage2D], 0);
}

TEST_F(ImageManager, ImageListNamesAreCutToTheirField) {
  StartRenderer();
  std::string loaded(120, 'q');
  // The name contains format directives, which must come out as plain text. The temporaries live
  // until the call returns, so passing their pointers is enough.
  R_CreateImage("list/%s%n", (loaded + ".tga").c_str(), Pixels(4, 255).data(), 1, 1, 0);
  std::string list = ImageList();
  std::string shown = "list/%s%n => ^3" + loaded;
  // The shown text is 9 + 4 + 2 + 120 = 135 characters, so the cut at 132 keeps 117 of the q's.
  // The newline straight after them proves that the field ends there.
  EXPECT_NE(list.find(" " + shown.substr(0, 132) + "\n"), std::string::npos) << list;
}

}  // namespace
}  // namespace xorm_test
