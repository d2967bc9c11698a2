// Screenshots as TGA, JPEG and BMP files (or a BMP on the clipboard), level
// shots and captured video frames. The commands only queue a request; the
// back end reads the finished frame at the next swap. Level shots are read
// and written at once.
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

// Reads pixels back from GL, converts them and passes them to the client's file, JPEG, clipboard
// or video services. R_ScreenShot_f sets a bit in backEnd.screenshotMask and a name for the chosen
// type, and RB_TakeScreenshots serves those bits later and clears both. The still formats go
// through ReadBack, which leaves its temporary block to the caller to free, while video frames use
// buffers that the capture request brings along. Gamma is applied to the bytes once, either on the
// pixels read or on the finished image.
cvar_t *r_screenshotJpegQuality, *r_aviMotionJpegQuality;

namespace {

constexpr int kTgaHeader = 18;
constexpr int kBmpFileHeader = 14, kBmpInfoHeader = 40;
constexpr int kBmpHeader = kBmpFileHeader + kBmpInfoHeader;
constexpr int kLevelShotSize = 128;
constexpr int kMaxShotNumber = 999;

// A type's index in kTypes is also what TypeOf returns and the slot of its name and silent flag in
// backEnd.shots, so all of them must keep one order.
struct shotType_t {
  int bit;
  const char *extension;
};
constexpr shotType_t kTypes[3] = {
    {SCREENSHOT_TGA, "tga"}, {SCREENSHOT_JPEG, "jpg"}, {SCREENSHOT_BMP, "bmp"}};

// Pixels read back as GL_RGB rows, bottom-up, each padded to the pack
// alignment; block is the temporary memory that holds them.
struct readBack_t {
  byte *block;
  byte *pixels;
  int width, height;
  int padding;  // bytes after each row
  int stride() const { return width * 3 + padding; }
};

int PackAlignment() {
  GLint align = 1;
  qgl.glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  return align > 0 ? align : 1;
}

// Rounds up to a multiple of align, which must be a power of two for the mask to work: address 13
// with align 4 gives 16.
byte *Aligned(byte *at, int align) {
  return (byte *)(((uintptr_t)at + (uintptr_t)align - 1) & ~(uintptr_t)(align - 1));
}

// Reads the rectangle into memory at an address aligned for the rows.
void ReadInto(byte *pixels, int x, int y, int width, int height, int align, readBack_t *out) {
  out->pixels = pixels;
  out->width = width;
  out->height = height;
  // Computes the row length GL will write: 101 pixels are 303 bytes, which align 4 rounds to 304,
  // leaving a padding of 1.
  int line = (width * 3 + align - 1) / align * align;
  out->padding = line - width * 3;
  qgl.glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
}

// A temporary block sized from 64-bit arithmetic; a size past the hunk's
// reach is refused as a drop error.
void *TempBlock(int64_t bytes) {
  if (bytes <= 0 || bytes > INT_MAX)
    ri.Raise(ERROR_DROP, "screenshot of %lld bytes", (long long)bytes);
  return ri.Hunk_AllocateTempMemory((int)bytes);
}

readBack_t ReadBack(int x, int y, int width, int height) {
  int align = PackAlignment();
  // Repeats ReadInto's row length in 64 bits, so that a large size reaches TempBlock's check
  // without wrapping.
  int64_t line = ((int64_t)width * 3 + align - 1) / align * align;
  readBack_t r;
  // The extra align - 1 bytes are the most that Aligned can skip. The caller frees r.block, since
  // r.pixels may lie past the start.
  r.block = (byte *)TempBlock(line * height + align - 1);
  ReadInto(Aligned(r.block, align), x, y, width, height, align, &r);
  return r;
}

// Files should look like the screen: with the hardware ramp doing the gamma
// (and no gamma pass) the bytes read take the same table.
bool NeedsGammaMapping() { return glConfig.deviceSupportsGamma && !tr.framebuffersInUse; }

void MapGamma(byte *bytes, int64_t count) {
  if (!NeedsGammaMapping()) return;
  // Changes the bytes in place, so a second pass over the same pixels would apply the table twice.
  for (int64_t i = 0; i < count; i++) bytes[i] = tr.gammaTable[bytes[i]];
}

void MapGammaRows(const readBack_t &r) {
  // Goes row by row to leave out the padding, whose bytes hold no pixels.
  for (int y = 0; y < r.height; y++) MapGamma(r.pixels + (int64_t)y * r.stride(), r.width * 3);
}

// Rows of blue, green, red, each padded with zeros to rowBytes.
void CopyAsBGR(const readBack_t &r, byte *out, int rowBytes) {
  for (int y = 0; y < r.height; y++) {
    const byte *src = r.pixels + (int64_t)y * r.stride();
    byte *dst = out + (int64_t)y * rowBytes;
    for (int x = 0; x < r.width; x++, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
    memset(dst, 0, (size_t)(rowBytes - r.width * 3));
  }
}

// Lowest byte first, whatever the machine's own order, as both formats require: 300 is stored as
// 44, 1.
void Put16(byte *at, int value) {
  at[0] = (byte)(value & 255);
  at[1] = (byte)((value >> 8) & 255);
}

void Put32(byte *at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = (byte)((value >> (8 * i)) & 255);
}

void TgaHeader(byte *header, int width, int height) {
  // The zeroed descriptor in byte 17 places the origin at the bottom left, which matches the
  // bottom-up rows from GL, so no flip is needed.
  memset(header, 0, kTgaHeader);
  header[2] = 2;  // uncompressed true colour
  Put16(header + 12, width);
  Put16(header + 14, height);
  header[16] = 24;
}

void BmpHeader(byte *header, int width, int height, uint32_t imageBytes) {
  // Fields not set below stay zero, among them the compression field, where zero means plain
  // pixels.
  memset(header, 0, kBmpHeader);
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, kBmpHeader + imageBytes);
  Put32(header + 10, kBmpHeader);
  byte *info = header + kBmpFileHeader;
  Put32(info, kBmpInfoHeader);
  Put32(info + 4, (uint32_t)width);
  Put32(info + 8, (uint32_t)height);  // positive: rows bottom-up
  Put16(info + 12, 1);
  Put16(info + 14, 24);
  Put32(info + 20, imageBytes);
  Put32(info + 24, 3780);  // pixels per metre
  Put32(info + 28, 3780);
}

// The file went through the filesystem's write guard; only a file that is
// there is reported as written.
void ReportWritten(const char *name, int silent) {
  if (!silent && ri.FS_HomeFileExists(name)) ri.RendererPrint(PRINT_ALL, "Wrote %s\n", name);
}

void TakeLevelShot() {
  if (!tr.world) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: no world map loaded for a level shot\n");
    return;
  }
  char name[128];
  Com_sprintf(name, sizeof(name), "levelshots/%s.tga", tr.world->baseName);
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  // The scene target, resolved when the frame was presented; a multisampled
  // record cannot be read.
  GLuint read = fbo.boundRead;
  // ReadBack works on whichever framebuffer is bound for reading, so the earlier binding is saved
  // and put back.
  if (tr.framebuffersInUse) FBO_Bind(GL_READ_FRAMEBUFFER, fbo.records[0].fbo);
  readBack_t r = ReadBack(0, 0, w, h);
  if (tr.framebuffersInUse) FBO_Bind(GL_READ_FRAMEBUFFER, read);
  const int bytes = kTgaHeader + kLevelShotSize * kLevelShotSize * 3;
  byte *file = (byte *)TempBlock(bytes);
  TgaHeader(file, kLevelShotSize, kLevelShotSize);
  // Each output pixel averages a grid of 4 by 3 samples, 128 * 4 being 512 and 128 * 3 being 384.
  // In a 1024 by 768 picture both scales are 2, so the last column reads up to 511 * 2 = 1022,
  // still inside the row.
  float xScale = w / 512.0f, yScale = h / 384.0f;
  byte *out = file + kTgaHeader;
  for (int y = 0; y < kLevelShotSize; y++) {
    for (int x = 0; x < kLevelShotSize; x++, out += 3) {
      int sum[3] = {0, 0, 0};
      for (int k = 0; k < 3; k++) {
        const byte *row = r.pixels + (int64_t)(int)((3 * y + k) * yScale) * r.stride();
        for (int m = 0; m < 4; m++) {
          const byte *p = row + (int64_t)(int)((4 * x + m) * xScale) * 3;
          for (int c = 0; c < 3; c++) sum[c] += p[c];
        }
      }
      out[0] = (byte)(sum[2] / 12);
      out[1] = (byte)(sum[1] / 12);
      out[2] = (byte)(sum[0] / 12);
    }
  }
  MapGamma(file + kTgaHeader, bytes - kTgaHeader);
  ri.FS_WriteFile(name, file, bytes);
  ri.Hunk_FreeTempMemory(file);
  ri.Hunk_FreeTempMemory(r.block);
  ReportWritten(name, 0);
}

// "screenshots/shot-<date>-<time>.<ext>", numbered from 1 to 999 while a
// file of the name exists; after 999 the last name is used.
void GeneratedName(const char *extension, char *name, int size) {
  localTime_t t = {};
  ri.Com_LocalTime(&t);
  char stamp[64];
  Com_sprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d", t.yearsSince1900 + 1900,
              t.month + 1, t.dayOfMonth, t.hours, t.minutes, t.seconds);
  Com_sprintf(name, size, "screenshots/shot-%s.%s", stamp, extension);
  for (int n = 1; n <= kMaxShotNumber && ri.FS_HomeFileExists(name); n++)
    Com_sprintf(name, size, "screenshots/shot-%s-%d.%s", stamp, n, extension);
}

int TypeOf(const char *command) {
  if (!Orv_stricmp(command, "screenshotJPEG")) return 1;
  if (!Orv_stricmp(command, "screenshotBMP")) return 2;
  return 0;
}

}  // namespace

void R_ScreenShot_f() {
  if (ri.IsWindowMinimized() && !tr.framebuffersInUse) {
    ri.RendererPrint(PRINT_WARNING,
                     "WARNING: unable to take screenshot when minimized because FBO is not "
                     "available/enabled.\n");
    return;
  }
  // strcmp reads the argument even when none was typed, so slot 24 must return a string then, not
  // null.
  const char *arg = ri.Cmd_ArgAt(1);
  if (!strcmp(arg, "levelshot")) {
    TakeLevelShot();
    return;
  }
  int type = TypeOf(ri.Cmd_ArgAt(0));
  const shotType_t &shot = kTypes[type];
  // A second request for a type still waiting is dropped, which keeps the first one's name.
  if (backEnd.screenshotMask & shot.bit) return;
  bool clipboard = shot.bit == SCREENSHOT_BMP && !strcmp(arg, "clipboard");
  bool silent = clipboard || !strcmp(arg, "silent");
  char *name = backEnd.shots.names[type];
  const int size = (int)sizeof(backEnd.shots.names[type]);
  // With two words in all, the argument is the file name. Other counts, and silent, get a
  // generated one unless the clipboard is the target.
  if (!silent && ri.Cmd_ArgCount() == 2) {
    Com_sprintf(name, size, "screenshots/%s.%s", arg, shot.extension);
  } else if (clipboard) {
    name[0] = 0;
  } else {
    GeneratedName(shot.extension, name, size);
  }
  backEnd.screenshotMask |= shot.bit | (clipboard ? SCREENSHOT_CLIPBOARD : 0);
  backEnd.shots.silent[type] = silent;
}

void RB_TakeScreenshotTGA(int x, int y, int width, int height, const char *name) {
  readBack_t r = ReadBack(x, y, width, height);
  int64_t bytes = kTgaHeader + (int64_t)width * height * 3;
  byte *file = (byte *)TempBlock(bytes);
  TgaHeader(file, width, height);
  // TGA rows have no padding, so the gamma pass can run over the whole image at once afterwards.
  CopyAsBGR(r, file + kTgaHeader, width * 3);
  MapGamma(file + kTgaHeader, bytes - kTgaHeader);
  ri.FS_WriteFile(name, file, (int)bytes);
  ri.Hunk_FreeTempMemory(file);
  ri.Hunk_FreeTempMemory(r.block);
}

void RB_TakeScreenshotJPEG(int x, int y, int width, int height, const char *name) {
  readBack_t r = ReadBack(x, y, width, height);
  MapGammaRows(r);
  ri.WriteJPGFile(name, r_screenshotJpegQuality->integer, width, height, r.pixels, r.padding);
  ri.Hunk_FreeTempMemory(r.block);
}

void RB_TakeScreenshotBMP(int x, int y, int width, int height, const char *name, int clipboard) {
  readBack_t r = ReadBack(x, y, width, height);
  MapGammaRows(r);
  // BMP rows end on a multiple of 4 bytes: 5 pixels are 15 bytes and take 16.
  int rowBytes = (width * 3 + 3) & ~3;
  int64_t imageBytes = (int64_t)rowBytes * height;
  byte *file = (byte *)TempBlock(kBmpHeader + imageBytes);
  BmpHeader(file, width, height, (uint32_t)imageBytes);
  CopyAsBGR(r, file + kBmpHeader, rowBytes);
  if (clipboard) {
    if (ri.GLimp_SetClipboardImage)
      ri.GLimp_SetClipboardImage(file + kBmpFileHeader, (int)(kBmpInfoHeader + imageBytes));
  } else {
    ri.FS_WriteFile(name, file, (int)(kBmpHeader + imageBytes));
  }
  ri.Hunk_FreeTempMemory(file);
  ri.Hunk_FreeTempMemory(r.block);
}

// captureBuffer needs up to align - 1 bytes beyond the padded rows, because the start is moved up
// to an aligned address. encodeBuffer must hold width * height * 3 bytes for JPEG, or rows rounded
// up to 4 bytes for raw frames.
void RB_CaptureVideoFrame(const videoCapture_t *capture) {
  int w = capture->width, h = capture->height, align = PackAlignment();
  readBack_t r;
  ReadInto(Aligned(capture->captureBuffer, align), 0, 0, w, h, align, &r);
  MapGammaRows(r);
  if (capture->motionJpeg) {
    size_t size = ri.EncodeJPGToBuffer(capture->encodeBuffer, (size_t)w * h * 3,
                                       r_aviMotionJpegQuality->integer, w, h, r.pixels, r.padding);
    ri.CL_AviWriteVideoFrame(capture->encodeBuffer, (int)size);
    return;
  }
  int rowBytes = (w * 3 + 3) & ~3;
  CopyAsBGR(r, capture->encodeBuffer, rowBytes);
  ri.CL_AviWriteVideoFrame(capture->encodeBuffer, rowBytes * h);
}

void RB_TakeScreenshots() {
  int mask = backEnd.screenshotMask;
  screenshotRequests_t &shots = backEnd.shots;
  int w = glFeatures.captureWidth, h = glFeatures.captureHeight;
  if ((mask & SCREENSHOT_TGA) && shots.names[0][0]) {
    RB_TakeScreenshotTGA(0, 0, w, h, shots.names[0]);
    ReportWritten(shots.names[0], shots.silent[0]);
  }
  if ((mask & SCREENSHOT_JPEG) && shots.names[1][0]) {
    RB_TakeScreenshotJPEG(0, 0, w, h, shots.names[1]);
    ReportWritten(shots.names[1], shots.silent[1]);
  }
  if (((mask & SCREENSHOT_BMP) && shots.names[2][0]) || (mask & SCREENSHOT_CLIPBOARD)) {
    // One flag decides for the single BMP of a frame: with the clipboard bit set, no file is
    // written or reported.
    bool clipboard = (mask & SCREENSHOT_CLIPBOARD) != 0;
    RB_TakeScreenshotBMP(0, 0, w, h, shots.names[2], clipboard);
    if (!clipboard) ReportWritten(shots.names[2], shots.silent[2]);
  }
  if (mask & SCREENSHOT_VIDEO) RB_CaptureVideoFrame(&backEnd.videoCapture);
  // Names and mask are cleared together so that the same type can be asked for again in the next
  // frame.
  for (char *name : shots.names) name[0] = 0;
  backEnd.screenshotMask = 0;
}
