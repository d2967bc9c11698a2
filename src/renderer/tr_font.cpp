// Pre-rendered fonts: a data file of 256 glyph records per point size, its
// glyph shaders registered, up to six fonts kept.
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"

namespace {

// Turns a raw font file into glyph metrics and keeps the result, so that a later request for the
// same size is only a copy. RE_RegisterFont looks in the cache, checks the file's length, has
// DecodeFont read it field by field, then replaces the stored glyph numbers with shader handles.
// On each failure the caller's record is left untouched.
constexpr int kMaxFonts = 6;
constexpr int kFontFileSize = 20548;
static_assert(sizeof(fontMetrics_t) == kFontFileSize);

fontMetrics_t fontCache[kMaxFonts];
int numFonts;

// Copies bytes because data may have any alignment, and moves the shared offset on.
int32_t ReadInt(const byte *data, int &at) {
  int32_t v;
  memcpy(&v, data + at, 4);
  at += 4;
  return v;
}

float ReadFloat(const byte *data, int &at) {
  float v;
  memcpy(&v, data + at, 4);
  at += 4;
  return v;
}

// A fixed name field, terminated inside it.
void ReadName(const byte *data, int &at, char *out, int size) {
  memcpy(out, data + at, size);
  out[size - 1] = '\0';
  at += size;
}

// The order of the reads is the file's layout, and nothing here checks the length: the caller must
// have done so.
void DecodeFont(const byte *data, fontMetrics_t *font) {
  int at = 0;
  for (glyphMetrics_t &g : font->glyphs) {
    g.height = ReadInt(data, at);
    g.top = ReadInt(data, at);
    g.bottom = ReadInt(data, at);
    g.pitch = ReadInt(data, at);
    g.xSkip = ReadInt(data, at);
    g.imageWidth = ReadInt(data, at);
    g.imageHeight = ReadInt(data, at);
    g.s = ReadFloat(data, at);
    g.t = ReadFloat(data, at);
    g.s2 = ReadFloat(data, at);
    g.t2 = ReadFloat(data, at);
    g.glyph = ReadInt(data, at);
    ReadName(data, at, g.shaderName, sizeof(g.shaderName));
  }
  font->glyphScale = ReadFloat(data, at);
  ReadName(data, at, font->name, sizeof(font->name));
}

}  // namespace

// The caller's record is module memory of any alignment: it is only ever
// written by a byte copy of a whole record.
void RE_RegisterFont(const char *name, int pointSize, fontMetrics_t *font) {
  if (!name) {
    ri.RendererPrint(PRINT_ALL, "RE_RegisterFont: called with empty name\n");
    return;
  }
  if (numFonts >= kMaxFonts) {
    ri.RendererPrint(PRINT_WARNING, "RE_RegisterFont: Too many fonts registered already.\n");
    return;
  }
  char fileName[MAX_QPATH];
  // A size of 0 or less falls back to 12, giving "fonts/fontImage_12.dat".
  Com_sprintf(fileName, sizeof(fileName), "fonts/fontImage_%i.dat", pointSize > 0 ? pointSize : 12);
  for (int i = 0; i < numFonts; i++) {
    if (!Orv_stricmp(fileName, fontCache[i].name)) {
      memcpy((void *)font, &fontCache[i], sizeof(fontMetrics_t));
      return;
    }
  }
  if (ri.FS_ReadFile(fileName, nullptr) != kFontFileSize) {
    ri.RendererPrint(PRINT_WARNING, "RE_RegisterFont: FreeType code not available\n");
    return;
  }
  void *data = nullptr;
  if (ri.FS_ReadFile(fileName, &data) != kFontFileSize) {
    if (data) ri.FS_FreeFile(data);
    return;
  }
  fontMetrics_t &loaded = fontCache[numFonts];
  DecodeFont((const byte *)data, &loaded);
  ri.FS_FreeFile(data);
  // Replaces the name read from the file, since the cache lookup compares file names.
  Orv_strncpyz(loaded.name, fileName, sizeof(loaded.name));
  for (glyphMetrics_t &g : loaded.glyphs) g.glyph = RE_Register2DShader(g.shaderName);
  // Counted only once complete, so a failed load leaves the slot free for the next request.
  numFonts++;
  memcpy((void *)font, &loaded, sizeof(fontMetrics_t));
}

void R_EmptyFontCache() { numFonts = 0; }
