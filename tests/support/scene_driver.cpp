/*
 * Makes the files the test scene needs in memory, carries the scene's calls to the client's
 * renderer, and judges drawn pictures against stored ones. The generators feed SceneFiles, where
 * images, models and the shader script meet only through matching path strings. The call table
 * works through the global clg.re, which has to be filled before any of its functions runs.
 * Pictures are read back by the renderer's own readers, with the global import table ri pointed at
 * host functions for the length of one read. MatchesGolden then compares, while RecordGolden
 * replaces the stored picture when the environment asks for it.
 */
#include "support/scene_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/cl_local.h"
#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"
#include "support/generated_room.h"
#include "support/model_writer.h"

namespace xorm_test {

// The wrappers below copy these records byte for byte into the renderer's types, so a size or
// field order that drifts apart would put values in the wrong fields without any other sign.
static_assert(sizeof(sceneDriverEntity_t) == sizeof(refEntity_t));
static_assert(offsetof(sceneDriverEntity_t, origin) == offsetof(refEntity_t, origin));
static_assert(offsetof(sceneDriverEntity_t, shaderTime) == offsetof(refEntity_t, shaderTime));
static_assert(sizeof(sceneDriverView_t) == sizeof(sceneView_t));
static_assert(offsetof(sceneDriverView_t, areaMask) == offsetof(sceneView_t, areaMask));

namespace {

using Rgb = std::array<uint8_t, 3>;

// An uncompressed 24-bit TGA of the picture paint(x, y) gives, rows stored
// from the bottom as the format's default origin has them.
template <typename Paint>
std::string Tga(int width, int height, Paint paint) {
  // The zeroed header leaves the id and colour map absent; type 2 is uncompressed true colour.
  // Width and height are low byte first, so 320 would be stored as 64, 1.
  std::string file(18, '\0');
  file[2] = 2;
  file[12] = (char)(width & 255), file[13] = (char)(width >> 8);
  file[14] = (char)(height & 255), file[15] = (char)(height >> 8);
  file[16] = 24;
  // Counting down makes y = 0 the top row for paint, though that row is written last.
  for (int y = height - 1; y >= 0; y--)
    for (int x = 0; x < width; x++) {
      Rgb c = paint(x, y);
      // TGA keeps a pixel as blue, green, red.
      file += {(char)c[2], (char)c[1], (char)c[0]};
    }
  return file;
}

std::string FloorImage() {
  return Tga(64, 64, [](int x, int y) {
    return ((x / 16) + (y / 16)) % 2 ? Rgb{150, 140, 120} : Rgb{90, 85, 80};
  });
}

// Courses of bricks with a mortar line below each.
std::string WallImage() {
  return Tga(64, 64, [](int x, int y) {
    // Odd courses shift by half a brick: upright joints fall at x = 31 and 63 in even courses and
    // at 15 and 47 in odd ones.
    int course = y / 16, offset = course % 2 ? 16 : 0;
    bool mortar = y % 16 == 15 || (x + offset) % 32 == 31;
    return mortar ? Rgb{200, 200, 190} : Rgb{150, 70, 50};
  });
}

// Soft bands of blue and white.
std::string CloudImage() {
  return Tga(64, 64, [](int x, int y) {
    // The wave repeats every 64 steps of x + y, the image's own size, so the tiled picture has no
    // seam. v stays within 0 to 1, which keeps red at 90 to 210 and green at 120 to 220.
    float v = 0.5f + 0.5f * sinf((float)(x + y) * (float)M_PI / 32);
    return Rgb{(uint8_t)(90 + 120 * v), (uint8_t)(120 + 100 * v), 230};
  });
}

// Eight vertical bands of distinct colours; each cube side takes one.
std::string CubeImage() {
  static const Rgb bands[8] = {{230, 40, 40},  {40, 200, 60},  {50, 80, 230},   {240, 220, 40},
                               {220, 60, 220}, {40, 210, 220}, {250, 250, 250}, {30, 30, 30}};
  return Tga(64, 8, [](int x, int) { return bands[x / 8]; });
}

// Glyph i of the test font samples the texels round (i, i): colours that
// change along the diagonal tell the glyphs apart.
std::string GlyphAtlas() {
  return Tga(256, 256, [](int x, int y) {
    // i reaches 255, so the products wrap round in the byte casts: i = 60 gives red 300, stored as
    // 44.
    int i = (x + y) / 2;
    return Rgb{(uint8_t)(i * 5), (uint8_t)(255 - i * 3), (uint8_t)(i * 11)};
  });
}

// A cube of half-size 18 round the model's origin; frame f turns it by
// 30 f degrees about z and lifts it 4 f units. Each side is one quad whose
// texture coordinates sit in the middle of its colour band.
std::string CubeModel() {
  Md3Spec spec;
  spec.name = "cube";
  Md3SurfaceSpec side;
  side.name = "cube";
  side.shaders = {"models/scene/cube"};
  // Outward normal, then two edge directions whose cross product is it.
  const float sides[6][3][3] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::vector<Vec3> base;
  for (int s = 0; s < 6; s++) {
    // Each side has four corners of its own, 24 in all, because neighbouring sides need different
    // texture coordinates at the same point.
    const int first = (int)base.size();
    for (const auto &c : corners) {
      Vec3 p;
      for (int k = 0; k < 3; k++)
        p[k] = 18 * (sides[s][0][k] + c[0] * sides[s][1][k] + c[1] * sides[s][2][k]);
      base.push_back(p);
      // Side 2 gets 2.5 / 8 = 0.3125, which is texel 20 of 64, in the middle of band 2.
      side.st.push_back({(s + 0.5f) / 8, 0.5f});
    }
    // The corners turn counter-clockwise seen from outside; drawn
    // triangles are wound the other way.
    side.triangles.push_back({first, first + 2, first + 1});
    side.triangles.push_back({first, first + 3, first + 2});
  }
  spec.frames.clear();
  for (int f = 0; f < SCENE_CUBE_FRAMES; f++) {
    // The last frame, 3, is turned by 90 degrees and lifted by 12.
    const float a = (float)(f * 30 * M_PI / 180), lift = 4.0f * f;
    std::vector<Vec3> turned;
    for (const Vec3 &p : base)
      turned.push_back(
          {p[0] * cosf(a) - p[1] * sinf(a), p[0] * sinf(a) + p[1] * cosf(a), p[2] + lift});
    side.positions.push_back(turned);
    Md3FrameSpec frame;
    // A turning corner reaches 18 * sqrt(2), about 25.5, from the axis, so 26 holds every angle;
    // from the centre it is 18 * sqrt(3), about 31.2, within the radius of 32.
    frame.mins = {-26, -26, -18 + lift};
    frame.maxs = {26, 26, 18 + lift};
    frame.origin = {0, 0, lift};
    frame.radius = 32;
    spec.frames.push_back(frame);
  }
  // The surface is copied here, so its positions for every frame must already be in place.
  spec.surfaces = {side};
  return WriteMd3(spec).bytes;
}

// The bending arm with a body: a strip 6 wide along its bones, each pair of
// corners hanging wholly from the root, the elbow or the tip; frame f bends
// the elbow by 30 f degrees.
std::string ArmModel() {
  IqmSpec spec = IqmArm();
  spec.arrays.clear();
  IqmAddGeometry(spec, {{0, -3, 0}, {0, 3, 0}, {10, -3, 0}, {10, 3, 0}, {20, -3, 0}, {20, 3, 0}});
  std::vector<uint8_t> joints, weights;
  for (uint8_t v = 0; v < 6; v++) {
    // Vertices 0 and 1 take joint 0, 2 and 3 joint 1, 4 and 5 joint 2; the full weight of 255 goes
    // to that first joint and the other three slots add nothing.
    joints.insert(joints.end(), {(uint8_t)(v / 2), 0, 0, 0});
    weights.insert(weights.end(), {255, 0, 0, 0});
  }
  spec.arrays.push_back(IqmBytes(4, 1, 4, joints));
  spec.arrays.push_back(IqmBytes(5, 1, 4, weights));
  spec.triangles = {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}, {3, 4, 5}};
  // The counts 6 and 4 cover all the vertices and triangles above and must change with them.
  spec.meshes = {{"arm", "models/scene/arm", 0, 6, 0, 4}};
  // One box serves every frame, so it has to hold the arm at every bend.
  spec.bounds.assign(spec.numFrames, {Vec3{-4, -4, -4}, Vec3{24, 24, 4}});
  return WriteIqm(spec).bytes;
}

// Floor and wall multiply their picture by the lightmap, while the models are lit as entities. The
// arm turns culling off because it is a flat strip that would vanish from one side. Every image
// file named here needs an entry in SceneFiles.
const char kShaders[] =
    "textures/room/floor\n{\n {\n  map textures/scene/floor.tga\n }\n {\n  map $lightmap\n"
    "  blendFunc GL_DST_COLOR GL_ZERO\n }\n}\n"
    "textures/room/wall\n{\n {\n  map textures/scene/wall.tga\n }\n {\n  map $lightmap\n"
    "  blendFunc GL_DST_COLOR GL_ZERO\n }\n}\n"
    "textures/room/sky\n{\n surfaceparm sky\n surfaceparm noimpact\n skyparms - 512 -\n"
    " {\n  map textures/scene/clouds.tga\n  tcMod scroll 0.05 0.02\n }\n}\n"
    "textures/room/pillar\n{\n {\n  map $whiteimage\n  rgbGen vertex\n }\n}\n"
    "textures/room/fog\n{\n surfaceparm fog\n surfaceparm trans\n"
    " fogparms ( 0.6 0.7 0.9 ) 160\n}\n"
    "models/scene/cube\n{\n {\n  map textures/scene/cube.tga\n  rgbGen lightingDiffuse\n }\n}\n"
    "models/scene/arm\n{\n cull none\n {\n  map textures/scene/cube.tga\n"
    "  rgbGen lightingDiffuse\n }\n}\n";

// Host files for the image readers, while a picture is read outside the
// virtual filesystem.
int ReadHostFile(const char *path, void **buffer) {
  // A file that cannot be opened gives -1, and a null buffer asks for the length alone. Otherwise
  // the caller owns the copy and releases it with free.
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!buffer) return (int)bytes.size();
  // The extra byte holds a closing zero that the returned length leaves out.
  char *copy = (char *)malloc(bytes.size() + 1);
  memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = 0;
  *buffer = copy;
  return (int)bytes.size();
}
void *HostMalloc(int size) { return malloc((size_t)size); }
// Reader messages are dropped; a failed read shows only as an empty picture.
void HostPrint(int, const char *, ...) {}

Picture ReadHostImage(const std::string &path, imageReaderFunc_t reader) {
  // Every allocating hook uses malloc and every releasing one free, so the pixels can be freed
  // here after the table is put back. As ri is global, nothing else may use the renderer's imports
  // during the read.
  const rendererImport_t saved = ri;
  ri.FS_ReadFile = ReadHostFile;
  ri.FS_FreeFile = free;
  ri.RendererMalloc = HostMalloc;
  ri.Z_Free = free;
  ri.RendererPrint = HostPrint;
  byte *pixels = nullptr;
  uint32_t width = 0, height = 0;
  reader(path.c_str(), &pixels, &width, &height);
  // Restored before the null check, so a failed read leaves the engine's table in place too.
  ri = saved;
  Picture p;
  if (!pixels) return p;
  p.width = (int)width, p.height = (int)height;
  p.rgba.assign(pixels, pixels + (size_t)width * height * 4);
  free(pixels);
  return p;
}

std::string GoldenPath(const std::string &name) {
  return std::string(XORM_SOURCE_DIR) + "/tests/renderer/golden/" + name + ".png";
}

std::string OutputDir() {
  const char *dir = getenv("XORM_TEST_OUTPUT");
  // An empty variable counts as unset.
  return dir && *dir ? dir : ::testing::TempDir();
}

int32_t RegisterModelOnRenderer(const char *name) { return clg.re.RegisterModel(name); }
void ClearOnRenderer() { clg.re.ResetScene(); }
void AddEntityOnRenderer(const sceneDriverEntity_t *entity) {
  refEntity_t e;
  // Copying into a real refEntity_t avoids reading the record through a pointer of another type.
  memcpy(&e, entity, sizeof(e));
  clg.re.AddRefEntityToScene(&e, 0);
}
void AddLightOnRenderer(const float origin[3], float intensity, float r, float g, float b) {
  clg.re.AddPointLight(origin, intensity, r, g, b);
}
void RenderOnRenderer(const sceneDriverView_t *view) {
  sceneView_t v;
  memcpy(&v, view, sizeof(v));
  clg.re.RenderScene(&v);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SceneFiles() {
  return {{SCENE_MAP, GeneratedRoom().Build().bytes},
          {SCENE_CUBE_MODEL, CubeModel()},
          {SCENE_ARM_MODEL, ArmModel()},
          {"scripts/scene.shader", kShaders},
          {"textures/scene/floor.tga", FloorImage()},
          {"textures/scene/wall.tga", WallImage()},
          {"textures/scene/clouds.tga", CloudImage()},
          {"textures/scene/cube.tga", CubeImage()},
          {"fonts/fontImage_12.dat", WriteFontFile("testfont", 0.5f, "fonts/atlas")},
          {"fonts/atlas.tga", GlyphAtlas()}};
}

const sceneDriverCalls_t &SceneCallsOnRenderer() {
  // The entries are positional and must follow the field order of sceneDriverCalls_t.
  static const sceneDriverCalls_t calls = {RegisterModelOnRenderer, ClearOnRenderer,
                                           AddEntityOnRenderer, AddLightOnRenderer,
                                           RenderOnRenderer};
  return calls;
}

Picture ReadImageFile(const std::string &path) {
  // The length test keeps the subtraction from wrapping on short paths. The match is
  // case-sensitive, and any other ending goes to the TGA reader.
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  return ReadHostImage(path, png ? LoadPNG : LoadTGA);
}

Picture ReadGolden(const std::string &name) { return ReadImageFile(GoldenPath(name)); }

::testing::AssertionResult MatchesGolden(const Picture &picture, const std::string &name) {
  Picture golden = ReadGolden(name);
  if (golden.rgba.empty())
    return ::testing::AssertionFailure()
           << "no golden " << GoldenPath(name) << " (scripts/record_goldens.sh writes it)";
  // The loop below indexes both pictures with one offset, so their sizes must agree first.
  if (golden.width != picture.width || golden.height != picture.height)
    return ::testing::AssertionFailure()
           << "the picture is " << picture.width << " x " << picture.height << ", the golden "
           << golden.width << " x " << golden.height;
  // For a 320 x 240 picture the share allows 384 of its 76800 pixels beyond kLevels.
  constexpr int kLevels = 4, kWorst = 32;
  constexpr double kShare = 0.005;
  Picture diff = picture;
  int beyond = 0, worst = 0;
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; c++) {
      int channel = abs(picture.rgba[i + c] - golden.rgba[i + c]);
      // Enlarged eight times to be visible: a difference of 4 shows as 32, and one of 32 or more
      // as full brightness.
      diff.rgba[i + c] = (byte)std::min(255, channel * 8);
      // The largest channel stands for the pixel, so a pixel counts once however many channels are
      // off; alpha is not compared.
      d = std::max(d, channel);
    }
    diff.rgba[i + 3] = 255;
    beyond += d > kLevels;
    worst = std::max(worst, d);
  }
  const double share = (double)beyond / ((double)picture.width * picture.height);
  // Both limits must hold: a single pixel off by 33 fails even when the share is tiny.
  if (share <= kShare && worst <= kWorst) return ::testing::AssertionSuccess();
  const std::string base = OutputDir() + "/" + name;
  WritePng(base + "-frame.png", picture);
  WritePng(base + "-golden.png", golden);
  WritePng(base + "-diff.png", diff);
  return ::testing::AssertionFailure()
         << beyond << " pixels (" << share * 100 << "%) differ by more than " << kLevels
         << ", the worst by " << worst << "; pictures written to " << base << "-*.png";
}

bool RecordGolden(const Picture &picture, const std::string &name) {
  const char *record = getenv("XORM_RECORD_GOLDEN");
  if (!record || !*record) return false;
  Picture opaque = picture;
  // Alpha plays no part in the comparison, so the stored picture is made fully opaque.
  for (size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  std::filesystem::create_directories(std::filesystem::path(GoldenPath(name)).parent_path());
  WritePng(GoldenPath(name), opaque);
  EXPECT_TRUE(std::filesystem::exists(GoldenPath(name))) << "could not write " << GoldenPath(name);
  // Also returned after a failed expectation, which has already marked the test as failed.
  return true;
}

}  // namespace xorm_test
