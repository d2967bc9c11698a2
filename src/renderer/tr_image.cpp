// The image registry: finding images by name, loading them with extension
// fallbacks, creating records and GL textures, and the upload of pixels.
#include "renderer/tr_image.h"

#include <cstdio>
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"

namespace {

constexpr int MAX_IMAGE_NAME = MAX_QPATH - 1;
// The configuration's textureCompression values.
constexpr int TC_S3TC = 1, TC_S3TC_ARB = 2;

int HashOf(const char *name) { return Com_HashName(name, IMAGE_HASH_SIZE); }

// The registered image of that name (ignoring case), warning at developer
// level when it was made with other flags.
image_t *Lookup(const char *name, int flags) {
  for (image_t *image = tr.imageHash[HashOf(name)]; image; image = image->next) {
    if (Orv_stricmp(name, image->imgName)) continue;
    if (strcmp(name, "*white") && image->flags != flags)
      ri.RendererPrint(PRINT_DEVELOPER, "WARNING: reused image %s with mixed flags (%i vs %i)\n",
                       name, image->flags, flags);
    return image;
  }
  return nullptr;
}

// The extension of a name: behind the last '.' that comes after the first
// character and after the last '/'; NULL when there is none.
const char *ExtensionOf(const char *name) {
  const char *dot = strrchr(name, '.');
  const char *slash = strrchr(name, '/');
  if (!dot || dot == name || (slash && dot < slash)) return nullptr;
  return dot + 1;
}

int ReaderOf(const char *extension) {
  for (int i = 0; extension && i < IMAGE_READER_COUNT; i++)
    if (!Orv_stricmp(extension, imageReaders[i].extension)) return i;
  return -1;
}

struct loadedPixels_t {
  byte *pixels;
  uint32_t width, height;
  char fileName[MAX_QPATH];
};

bool TryReader(int reader, const char *fileName, loadedPixels_t *out) {
  out->pixels = nullptr;
  imageReaders[reader].reader(fileName, &out->pixels, &out->width, &out->height);
  if (!out->pixels) return false;
  Orv_strncpyz(out->fileName, fileName, sizeof(out->fileName));
  return true;
}

// Reads the file of the name or one of its siblings with another
// extension, in the order of the reader table.
bool LoadPixels(const char *requested, loadedPixels_t *out) {
  char name[MAX_QPATH];
  Orv_strncpyz(name, requested, sizeof(name));
  int known = ReaderOf(ExtensionOf(name));
  if (known >= 0) {
    if (TryReader(known, name, out)) return true;
    name[ExtensionOf(name) - name - 1] = '\0';
  }
  for (int i = 0; i < IMAGE_READER_COUNT; i++) {
    if (i == known) continue;
    char fileName[MAX_QPATH + 8];
    snprintf(fileName, sizeof(fileName), "%s.%s", name, imageReaders[i].extension);
    if (TryReader(i, fileName, out)) return true;
  }
  return false;
}

// World textures turn grey by r_mapGreyScale: all the way at 1, blended
// by the value below it.
void GreyScale(byte *pixels, uint64_t count, float amount, int whole) {
  for (uint64_t i = 0; i < count; i++, pixels += 4) {
    float luminance = 0.2126f * pixels[0] + 0.7152f * pixels[1] + 0.0722f * pixels[2];
    for (int c = 0; c < 3; c++)
      pixels[c] = (byte)(whole ? luminance : amount * luminance + (1 - amount) * pixels[c]);
  }
}

// The internal format of a new texture: alpha decides between the RGBA
// and RGB families, then compression and r_texturebits.
GLint InternalFormat(const byte *pixels, uint64_t count, int flags) {
  if (flags & IMGFLAG_LIGHTMAP) return GL_RGB;
  bool alpha = !pixels;
  for (uint64_t i = 0; i < count && !alpha; i++) alpha = pixels[4 * i + 3] != 255;
  int bits = r_texturebits->integer;
  if (alpha) return bits == 16 ? GL_RGBA4 : bits == 32 ? GL_RGBA8 : GL_RGBA;
  if (!(flags & IMGFLAG_NO_COMPRESSION)) {
    if (glConfig.textureCompression == TC_S3TC_ARB) return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    if (glConfig.textureCompression == TC_S3TC) return GL_RGB4_S3TC;
  }
  return bits == 16 ? GL_RGB5 : bits == 32 ? GL_RGB8 : GL_RGB;
}

// Halves the picture once by the filter the settings choose; scratch holds
// at least a quarter of it for the wide filter.
void MipMap(byte *pixels, int width, int height, byte *scratch) {
  // The wide filter has no row or column to pair up with on a side of 1.
  if (r_simpleMipMaps->integer || width == 1 || height == 1) {
    R_MipMapSimple(pixels, width, height);
    return;
  }
  R_MipMapWide(pixels, width, height, scratch);
  memcpy(pixels, scratch, (size_t)(width / 2) * (height / 2) * 4);
}

int Half(int side) { return side > 1 ? side >> 1 : 1; }

void Upload(const image_t *image, int level, int x, int y, int w, int h, const byte *pixels,
            int update) {
  if (update) {
    qgl.glTexSubImage2D(GL_TEXTURE_2D, level, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  } else {
    qgl.glTexImage2D(GL_TEXTURE_2D, level, image->internalFormat, w, h, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels);
  }
}

// Light scaling of a level-0 picture before upload.
void LightScale(const image_t *image, byte *pixels, uint64_t count) {
  if (!pixels || (image->flags & IMGFLAG_NOLIGHTSCALE)) return;
  bool softwareGamma = !glConfig.deviceSupportsGamma && !tr.framebuffersInUse;
  const byte *gamma = softwareGamma ? tr.gammaTable : nullptr;
  if (image->flags & IMGFLAG_MIPMAP) {
    R_LightScalePixels(pixels, (int)count, tr.intensityTable, gamma);
  } else if (gamma) {
    R_LightScalePixels(pixels, (int)count, nullptr, gamma);
  }
}

// Builds and uploads every level below 0 from the level-0 picture.
void UploadMipLevels(const image_t *image, byte *pixels, uploadSize_t s, int update,
                     byte *scratch) {
  for (int level = 1; s.width > 1 || s.height > 1; level++) {
    MipMap(pixels, s.width, s.height, scratch);
    s.width = Half(s.width);
    s.height = Half(s.height);
    s.x >>= 1;
    s.y >>= 1;
    if (r_colorMipLevels->integer) R_TintMipLevel(pixels, s.width * s.height, level - 1);
    Upload(image, level, s.x, s.y, s.width, s.height, pixels, update);
  }
}

void SetFilters(int flags) {
  bool mipmapped = flags & IMGFLAG_MIPMAP;
  if (glFeatures.anisotropyAvailable)
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        mipmapped ? glFeatures.maxAnisotropy : 1);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                      mipmapped ? tr.textureMinFilter : GL_LINEAR);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                      mipmapped ? tr.textureMagFilter : GL_LINEAR);
  GLint wrap = flags & IMGFLAG_CLAMPTOBORDER ? GL_CLAMP_TO_BORDER
               : flags & IMGFLAG_CLAMPTOEDGE ? glFeatures.clampMode
                                             : GL_REPEAT;
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

}  // namespace

image_t *R_FindImageFile(const char *name, int flags) {
  if (!name) return nullptr;
  if (image_t *image = Lookup(name, flags)) return image;
  if (ExtensionOf(name)) {
    char stripped[MAX_QPATH];
    R_StripExtension(name, stripped, sizeof(stripped));
    if (image_t *image = Lookup(stripped, flags)) return image;
  }
  loadedPixels_t loaded;
  if (!LoadPixels(name, &loaded)) return nullptr;
  uint64_t count = (uint64_t)loaded.width * loaded.height;
  if (tr.mapLoading && r_mapGreyScale->value > 0)
    GreyScale(loaded.pixels, count, r_mapGreyScale->value, r_mapGreyScale->integer);
  image_t *image = R_CreateImage(name, loaded.fileName, loaded.pixels, (int)loaded.width,
                                 (int)loaded.height, flags);
  ri.Z_Free(loaded.pixels);
  return image;
}

image_t *R_CreateImage(const char *name, const char *loadedName, const byte *pixels, int width,
                       int height, int flags) {
  size_t nameLength = strlen(name);
  if (nameLength > MAX_IMAGE_NAME) ri.Raise(ERROR_DROP, "R_CreateImage: \"%s\" is too long", name);
  if (tr.numImages == MAX_DRAWIMAGES) ri.Raise(ERROR_DROP, "R_CreateImage: MAX_DRAWIMAGES hit");
  if (loadedName && !Orv_stricmp(loadedName, name)) loadedName = nullptr;
  if (loadedName && strrchr(loadedName, '/')) loadedName = strrchr(loadedName, '/') + 1;
  size_t loadedLength = loadedName ? strlen(loadedName) : 0;
  auto *image = (image_t *)ri.Hunk_Alloc(
      (int)(sizeof(image_t) + nameLength + 1 + (loadedName ? loadedLength + 1 : 0)), HUNK_LOW);
  image->imgName = (char *)(image + 1);
  memcpy(image->imgName, name, nameLength + 1);
  image->loadedName = image->imgName;
  if (loadedName) {
    image->loadedName = image->imgName + nameLength + 1;
    memcpy(image->loadedName, loadedName, loadedLength + 1);
  }
  int hash = HashOf(name);
  image->next = tr.imageHash[hash];
  tr.imageHash[hash] = image;
  tr.images[tr.numImages++] = image;

  // External lightmaps keep their size and are never compressed.
  if (nameLength > 5 && !Orv_stricmpn(name, "maps/", 5) && strstr(name + 6, "/lm_"))
    flags |= IMGFLAG_NOSCALE | IMGFLAG_NO_COMPRESSION;
  image->flags = flags;
  image->width = width;
  image->height = height;
  image->internalFormat = flags & IMGFLAG_RGB ? GL_RGB : 0;

  int previousUnit = glState.currenttmu;
  GLuint previousTexture = glState.currenttextures[previousUnit];
  qgl.glGenTextures(1, &image->texnum);
  image->TMU = qglext.glActiveTextureARB && (flags & IMGFLAG_LIGHTMAP) ? 1 : 0;
  GL_SelectTexture(image->TMU);
  GL_Bind(image);
  R_UploadImage(pixels, 0, 0, width, height, image, 0);
  SetFilters(flags);
  GL_BindToUnit(previousUnit, previousTexture);
  GL_SelectTexture(previousUnit);
  return image;
}

void R_UploadImage(const byte *pixels, int x, int y, int width, int height, image_t *image,
                   int update) {
  int flags = image->flags;
  uploadRules_t rules = {r_roundImagesDown->integer, glConfig.maxTextureSize, 0};
  uploadSize_t s = R_UploadSize(width, height, x, y, flags & IMGFLAG_NOSCALE, rules);
  bool resample = pixels && (s.width != width || s.height != height);
  if (resample && s.width > 2048) ri.Raise(ERROR_DROP, "ResampleTexture: max width");
  if ((flags & IMGFLAG_PICMIP) && (tr.mapLoading || !r_nomip->integer))
    rules.picmip = r_picmip->integer;
  uploadSize_t target = s;
  R_PicmipSize(&target, flags & IMGFLAG_PICMIP, rules);
  if (!update && !image->internalFormat)
    image->internalFormat = InternalFormat(pixels, (uint64_t)width * height, flags);
  if (!update) {
    image->uploadWidth = target.width;
    image->uploadHeight = target.height;
  }

  // The pixels are worked on in one temporary buffer (the caller's stay as
  // they are); the wide mip filter's scratch follows it.
  uint64_t bytes = (uint64_t)s.width * s.height * 4;
  bool mipmapped = flags & IMGFLAG_MIPMAP;
  bool reduced = s.width != target.width || s.height != target.height;
  byte *work = nullptr;
  if (pixels && (resample || reduced || mipmapped || (flags & IMGFLAG_COLORSHIFT))) {
    work = (byte *)ri.Hunk_AllocateTempMemory((int)(bytes + bytes / 4 + 16));
    if (resample) {
      R_ResampleTexture(pixels, width, height, work, s.width, s.height);
    } else {
      memcpy(work, pixels, bytes);
    }
  }
  const byte *data = work ? work : pixels;
  byte *scratch = work ? work + bytes : nullptr;
  if (work && (flags & IMGFLAG_COLORSHIFT)) {
    for (uint64_t i = 0; i < bytes; i += 4) R_ShiftMapColour(work + i, work + i);
  }
  while (work && s.height > target.height) {
    MipMap(work, s.width, s.height, scratch);
    s.width = Half(s.width);
    s.height = Half(s.height);
  }
  while (work && s.width > target.width) {
    MipMap(work, s.width, s.height, scratch);
    s.width = Half(s.width);
    s.height = Half(s.height);
  }
  s = target;
  // Pictures neither reduced nor mip-mapped go up as they are.
  if (work && (reduced || mipmapped)) LightScale(image, work, (uint64_t)s.width * s.height);
  Upload(image, 0, s.x, s.y, s.width, s.height, data, update);
  if (mipmapped && work) UploadMipLevels(image, work, s, update, scratch);
  if (work) ri.Hunk_FreeTempMemory(work);
  GL_CheckErrors();
}

void R_ReplaceImagePixels(const byte *pixels, int x, int y, int width, int height, image_t *image) {
  GL_Bind(image);
  R_UploadImage(pixels, x, y, width, height, image, 1);
}
