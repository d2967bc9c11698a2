// The texture filter mode, the image list, the count of texels used in a
// frame and the deletion of every texture.
#include <cstdio>
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_image.h"
#include "renderer/tr_local.h"

namespace {

// Works across all registered images through tr.images and tr.numImages: switching their filters,
// listing their sizes, summing the texels of the current frame and deleting their textures.
// R_SetTextureMode looks a name up in the mode table and records the pair in tr, where SetFilters
// picks it up for images created later. R_ImageList_f gets its estimates from TextureBytes and
// shortens them with SizeText. R_DeleteTextures empties the registry and the binding record
// together, after which R_InitImages can fill it again.
struct textureMode_t {
  const char *name;
  GLint minimize, maximize;
};

// Magnification has no mip variants in GL, so the third value keeps only the filter used within a
// level.
const textureMode_t kTextureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// The bytes a texture takes by its internal format, and the list's name
// for the format.
uint64_t TextureBytes(const image_t *image, const char **type) {
  // Based on the uploaded size, after rounding and picmip, not on the size of the source picture.
  uint64_t texels = (uint64_t)image->uploadWidth * image->uploadHeight;
  uint64_t bytes;
  switch (image->internalFormat) {
    case GL_RGB:
    case GL_RGB5:
    case GL_RGB8:
      *type = "RGB  ";
      bytes = texels * 3;
      break;
    case GL_RGBA:
    case GL_RGBA4:
    case GL_RGBA8:
      *type = "RGBA ";
      bytes = texels * 4;
      break;
    case GL_RGB4_S3TC:
      *type = "S3TC ";
      // S3TC stores 4 bits a texel here, so 256 x 256 takes 32768 bytes.
      bytes = texels / 2;
      break;
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
      *type = "DXT1 ";
      bytes = texels / 2;
      break;
    default:
      *type = "???? ";
      bytes = texels;
      break;
  }
  // The mip levels are estimated as half of level 0: 196608 bytes for 256 x 256 RGB become 294912.
  if (image->flags & IMGFLAG_MIPMAP) bytes += bytes / 2;
  return bytes;
}

// The size column: bytes, kilobytes, megabytes or the 2 Gb ceiling.
void SizeText(uint64_t bytes, int *amount, const char **unit) {
  // The limits keep each amount at 2047 or less so it fits the four-character column. 2096128
  // bytes still round up to 2047 kb, while one byte more would be 2048 kb and is shown as 2 Mb;
  // 2146435072 is exactly 2047 Mb.
  if (bytes < 2048) {
    *amount = (int)bytes;
    *unit = "b ";
  } else if (bytes < 2096129) {
    *amount = (int)((bytes + 1023) / 1024);
    *unit = "kb";
  } else if (bytes <= 2146435072) {
    *amount = (int)(((bytes + 1023) / 1024 + 1023) / 1024);
    *unit = "Mb";
  } else {
    *amount = 2;
    *unit = "Gb";
  }
}

}  // namespace

void R_SetTextureMode(const char *name) {
  const textureMode_t *mode = nullptr;
  for (const textureMode_t &m : kTextureModes)
    if (!Orv_stricmp(m.name, name)) mode = &m;
  // Checked before anything is stored, so a bad name leaves the current mode in place.
  if (!mode) {
    ri.RendererPrint(PRINT_ALL, "bad texture filter name '%s'\n", name);
    return;
  }
  tr.textureMinFilter = mode->minimize;
  tr.textureMagFilter = mode->maximize;
  for (int i = 0; i < tr.numImages; i++) {
    image_t *image = tr.images[i];
    // Images without mip levels keep the GL_LINEAR that SetFilters gave them; a mip filter would
    // make such a texture incomplete in GL.
    if (!(image->flags & IMGFLAG_MIPMAP)) continue;
    GL_Bind(image);
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode->minimize);
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode->maximize);
  }
}

int R_SumOfUsedImages() {
  int total = 0;
  for (int i = 0; i < tr.numImages; i++) {
    // An image counts once however often the frame drew it, and only with its level 0 texels.
    if (tr.images[i]->frameUsed == tr.frameCount)
      total += tr.images[i]->uploadWidth * tr.images[i]->uploadHeight;
  }
  return total;
}

void R_ImageList_f() {
  ri.RendererPrint(PRINT_ALL, "\n -n- --w-- --h-- type  -size- --name-------\n");
  uint64_t total = 0;
  for (int i = 0; i < tr.numImages; i++) {
    const image_t *image = tr.images[i];
    const char *type, *unit;
    uint64_t bytes = TextureBytes(image, &type);
    total += bytes;
    int amount;
    SizeText(bytes, &amount, &unit);
    char name[133];
    // R_CreateImage keeps only the last path part of a differing file name, so "gfx/a.tga" read
    // from "gfx/a.jpg" is listed as going to "a.jpg".
    if (Orv_stricmp(image->imgName, image->loadedName)) {
      snprintf(name, sizeof(name), "%s => ^3%s", image->imgName, image->loadedName);
    } else {
      snprintf(name, sizeof(name), "%s", image->imgName);
    }
    ri.RendererPrint(PRINT_ALL, " %3i %5i %5i %s %4i%s %s\n", i, image->uploadWidth,
                     image->uploadHeight, type, amount, unit, name);
  }
  ri.RendererPrint(PRINT_ALL, " -----------------------\n");
  ri.RendererPrint(PRINT_ALL, " approx %i kbytes\n", (int)((total + 1023) / 1024));
  ri.RendererPrint(PRINT_ALL, " %i total images\n\n", tr.numImages);
}

void R_DeleteTextures() {
  // The texture names live in the image records, so this must come before tr.images is cleared.
  // The records themselves are hunk memory and are not released here.
  for (int i = 0; i < tr.numImages; i++) qgl.glDeleteTextures(1, &tr.images[i]->texnum);
  if (qglext.glActiveTextureARB) {
    // Counting down leaves unit 0 selected at the end.
    for (int unit = glConfig.numTextureUnits - 1; unit >= 0; unit--) {
      GL_SelectTexture(unit);
      qgl.glBindTexture(GL_TEXTURE_2D, 0);
    }
  } else {
    qgl.glBindTexture(GL_TEXTURE_2D, 0);
  }
  memset(tr.scratchImage, 0, sizeof(tr.scratchImage));
  memset(tr.images, 0, sizeof(tr.images));
  memset(tr.imageHash, 0, sizeof(tr.imageHash));
  tr.numImages = 0;
  // GL now has texture 0 bound, and this record has to agree because R_CreateImage reads it to
  // restore the previous binding.
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));
}
