/*
 * Runs the real renderer under test and turns its frames into pictures that can be compared. SetUp
 * installs Exchange before the client starts; Exchange then passes the renderer a copy of the
 * import table with its own swap and GL lookup. Every swap through that table first reads the back
 * buffer into lastFrame_, which Differential compares across two settings. A failed comparison
 * writes both pictures and their difference as PNG files. The saved real functions are static,
 * since import slots carry no object.
 */
#include "support/render_harness.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace xorm_test {
namespace {

void PutBigEndian(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += (char)((v >> shift) & 255);
}

// The length counts the data alone, while the checksum covers the type and the data. type must
// have at least four characters.
void PutChunk(std::string &out, const char *type, const std::string &data) {
  PutBigEndian(out, (uint32_t)data.size());
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian(out, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

std::string OutputDir() {
  // A variable that is set but empty counts as unset.
  const char *dir = getenv("XORM_TEST_OUTPUT");
  return dir && *dir ? dir : ::testing::TempDir();
}

}  // namespace

void WritePng(const std::string &path, const Picture &picture) {
  std::string raw;
  for (int y = 0; y < picture.height; y++) {
    raw += '\0';  // no filter
    raw.append((const char *)picture.At(0, y), (size_t)picture.width * 4);
  }
  // compressBound gives the worst case to allocate. compress2 then replaces size with the bytes
  // really used, and the string is cut to that.
  uLongf size = compressBound((uLong)raw.size());
  std::string packed(size, '\0');
  compress2((Bytef *)packed.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size(), 6);
  packed.resize(size);
  std::string header;
  PutBigEndian(header, (uint32_t)picture.width);
  PutBigEndian(header, (uint32_t)picture.height);
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  std::string file = "\x89PNG\r\n\x1a\n";
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", "");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
}

::testing::AssertionResult PixelNear(const Picture &picture, int x, int y, int r, int g, int b,
                                     int tolerance) {
  // Checked first because At does no bounds check of its own. Alpha is not compared below.
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") outside the picture";
  const byte *p = picture.At(x, y);
  const int want[3] = {r, g, b};
  for (int c = 0; c < 3; c++) {
    if (abs(p[c] - want[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is (" << (int)p[0] << ", " << (int)p[1] << ", "
             << (int)p[2] << "), wanted (" << r << ", " << g << ", " << b << ")";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PicturesMatch(const Picture &a, const Picture &b, const char *label,
                                         int tolerance, double maxFraction) {
  if (a.width != b.width || a.height != b.height)
    return ::testing::AssertionFailure() << "sizes differ";
  Picture diff = a;
  int differing = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    bool off = false;
    // A pixel counts once however many channels are off. Red 10 against 13 stores 3 in the
    // difference and, at tolerance 2, marks the pixel.
    for (int c = 0; c < 3; c++) {
      int d = abs(a.rgba[i + c] - b.rgba[i + c]);
      diff.rgba[i + c] = (byte)(d > 255 ? 255 : d);
      off = off || d > tolerance;
    }
    // Opaque, so that the differences are visible in the written file.
    diff.rgba[i + 3] = 255;
    differing += off;
  }
  // At 320 x 240 there are 76800 pixels, so the default limit of 0.001 lets 76 differ and fails at
  // 77.
  double fraction = (double)differing / (a.width * (double)a.height);
  if (fraction <= maxFraction) return ::testing::AssertionSuccess();
  std::string base = OutputDir() + "/" + label;
  WritePng(base + "-a.png", a);
  WritePng(base + "-b.png", b);
  WritePng(base + "-diff.png", diff);
  return ::testing::AssertionFailure() << differing << " pixels differ (" << fraction * 100
                                       << "%), pictures written to " << base << "-*.png";
}

void RenderHarness::SetUp() {
  ClientFixture::SetUp();
  Hunk_Clear();  // each start takes its back-end block from the hunk
  Printed();
  glspy::Reset();
  current_ = this;
  CL_SetRendererExchange(Exchange);
  srand(1);  // the renderer's noise tables, and so frames that use noise, repeat
  Cvar_SetString("r_mode", "-1");
  Cvar_SetString("r_customWidth", std::to_string(kWidth).c_str());
  Cvar_SetString("r_customHeight", std::to_string(kHeight).c_str());
  Cvar_SetString("r_fullscreen", "0");
}

void RenderHarness::TearDown() {
  // The client fixture is torn down first, while current_ and the GL spy's state are still in
  // place for any swap or lookup it causes.
  ClientFixture::TearDown();
  current_ = nullptr;
  glspy::Reset();
}

rendererExport_t *RenderHarness::Exchange(int version, const rendererImport_t *imports) {
  // The hooks go into a copy, so the client's own table keeps its real functions.
  rendererImport_t wrapped = *imports;
  realSwap_ = wrapped.GLimp_SwapFrame;
  realLookup_ = wrapped.GLimp_LookupProc;
  wrapped.GLimp_SwapFrame = SwapWithCapture;
  wrapped.GLimp_LookupProc = [](const char *name) { return glspy::Lookup(name, realLookup_); };
  return R_ExchangeRefAPI(version, &wrapped);
}

// Needs an earlier Exchange, which sets realLookup_. Going through that pointer keeps these reads
// out of the spy's counts and overrides. A window size of 0 falls back to the configured video
// size.
Picture RenderHarness::ReadBackBuffer() {
  Picture p;
  p.width = glFeatures.windowWidth ? glFeatures.windowWidth : glConfig.vidWidth;
  p.height = glFeatures.windowHeight ? glFeatures.windowHeight : glConfig.vidHeight;
  p.rgba.resize((size_t)p.width * p.height * 4);
  auto readPixels =
      reinterpret_cast<decltype(glEntryPoints_t::glReadPixels)>(realLookup_("glReadPixels"));
  std::vector<byte> rows(p.rgba.size());
  // The window's own buffer, whichever framebuffer the renderer reads.
  auto bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(realLookup_("glBindFramebuffer"));
  auto getIntegerv =
      reinterpret_cast<decltype(glEntryPoints_t::glGetIntegerv)>(realLookup_("glGetIntegerv"));
  GLint readBinding = 0;
  if (bind) getIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
  if (bind && readBinding) bind(GL_READ_FRAMEBUFFER, 0);
  readPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // Puts back the framebuffer the renderer was reading from, so that a capture does not change its
  // later reads.
  if (bind && readBinding) bind(GL_READ_FRAMEBUFFER, (GLuint)readBinding);
  for (int y = 0; y < p.height; y++)  // GL's rows start at the bottom
    memcpy(p.rgba.data() + (size_t)y * p.width * 4,
           rows.data() + (size_t)(p.height - 1 - y) * p.width * 4, (size_t)p.width * 4);
  return p;
}

// The read must come before the swap, after which GL no longer defines the back buffer's contents.
void RenderHarness::SwapWithCapture() {
  if (current_) current_->lastFrame_ = ReadBackBuffer();
  realSwap_();
}

void RenderHarness::Frame(const std::function<void()> &draw) {
  re().BeginFrame(0);
  draw();
  re().FinishFrame(nullptr, nullptr);
}

::testing::AssertionResult RenderHarness::Differential(const std::function<void()> &settingA,
                                                       const std::function<void()> &settingB,
                                                       const std::function<void()> &draw,
                                                       const char *label) {
  settingA();
  Frame(draw);
  // A copy, because the second frame overwrites lastFrame_. The state left by settingB stays in
  // force afterwards.
  Picture a = lastFrame_;
  settingB();
  Frame(draw);
  return PicturesMatch(a, lastFrame_, label);
}

}  // namespace xorm_test
