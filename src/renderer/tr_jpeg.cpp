// JPEG decoding and encoding through the JPEG library, handed to the
// renderer through its import table. A library error jumps back to the
// recovery point armed before the library was entered; anything the engine
// raises is raised only after the library's frames are left.
#include <csetjmp>
#include <cstdio>
// The library's header needs size_t and FILE first.
#include <jpeglib.h>

#include <climits>

#include "core/core.h"
#include "filesystem/fs.h"
#include "renderer/renderer.h"
#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"

namespace {

// The library's error manager followed by the recovery point.
struct jpegErrorManager_t {
  jpeg_error_mgr pub;
  jmp_buf recovery;
  int bufferFull;  // the memory destination ran out, rather than a library error
};

// The library's destination manager followed by the caller's buffer.
struct jpegMemoryDest_t {
  jpeg_destination_mgr pub;
  byte *buffer;
  int32_t size;
};

[[noreturn]] void R_JpegOnError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, message);
  Com_Print("Error: %s", message);
  longjmp(((jpegErrorManager_t *)cinfo->err)->recovery, 1);
}

void R_JpegOnMessage(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, message);
  Com_Print("%s\n", message);
}

void SetUpErrors(jpegErrorManager_t *errors) {
  jpeg_std_error(&errors->pub);
  errors->pub.error_exit = R_JpegOnError;
  errors->pub.output_message = R_JpegOnMessage;
  errors->bufferFull = 0;
}

void R_JpegDestStart(j_compress_ptr cinfo) {
  auto *dest = (jpegMemoryDest_t *)cinfo->dest;
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = (size_t)dest->size;
}

// Called only once the whole buffer is used: the encode fails.
boolean R_JpegDestFull(j_compress_ptr cinfo) {
  auto *errors = (jpegErrorManager_t *)cinfo->err;
  errors->bufferFull = 1;
  longjmp(errors->recovery, 1);
}

void R_JpegDestFinish(j_compress_ptr) {}

void SetMemoryDest(j_compress_ptr cinfo, byte *buffer, int32_t size) {
  if (!cinfo->dest)
    cinfo->dest = (jpeg_destination_mgr *)cinfo->mem->alloc_small(
        (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(jpegMemoryDest_t));
  auto *dest = (jpegMemoryDest_t *)cinfo->dest;
  dest->pub.init_destination = R_JpegDestStart;
  dest->pub.empty_output_buffer = R_JpegDestFull;
  dest->pub.term_destination = R_JpegDestFinish;
  dest->buffer = buffer;
  dest->size = size;
}

bool ValidOutput(const jpeg_decompress_struct &cinfo) {
  uint32_t w = cinfo.output_width, h = cinfo.output_height;
  return w && h && w <= IMAGE_MAX_SIDE && h <= IMAGE_MAX_SIDE &&
         (uint64_t)w * h <= IMAGE_MAX_PIXELS && cinfo.output_components == 3;
}

// Packs the scanlines into the first three quarters of the buffer, then
// widens them in place from the last pixel back.
void ReadPixels(jpeg_decompress_struct *cinfo, byte *pixels) {
  uint32_t w = cinfo->output_width;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = pixels + (uint64_t)cinfo->output_scanline * w * 3;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  for (uint64_t i = (uint64_t)w * cinfo->output_height; i-- > 0;) {
    byte *out = pixels + 4 * i;
    const byte *in = pixels + 3 * i;
    out[3] = 255;
    out[2] = in[2];
    out[1] = in[1];
    out[0] = in[0];
  }
}

}  // namespace

void LoadJPG(const char *name, byte **pixels, int *width, int *height) {
  void *file = nullptr;
  int length = FS_ReadFile(name, &file);
  if (length < 0 || !file) return;
  jpeg_decompress_struct cinfo = {};
  jpegErrorManager_t errors;
  SetUpErrors(&errors);
  cinfo.err = &errors.pub;
  // Set before the recovery point and only read after it.
  byte *volatile decoded = nullptr;
  if (setjmp(errors.recovery)) {
    jpeg_destroy_decompress(&cinfo);
    if (decoded) Z_Free(decoded);
    FS_FreeFile(file);
    Com_Print(", loading file %s\n", name);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, (const unsigned char *)file, (unsigned long)length);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  // The output size is known before the library or the engine allocates
  // anything for the picture.
  jpeg_calc_output_dimensions(&cinfo);
  if (!ValidOutput(cinfo)) {
    int w = (int)cinfo.output_width, h = (int)cinfo.output_height;
    int components = cinfo.output_components;
    jpeg_destroy_decompress(&cinfo);
    FS_FreeFile(file);
    R_ContentError("LoadJPG: %s has an invalid image format: %dx%d*4=%d, components: %d", name, w,
                   h, (int)((uint32_t)w * (uint32_t)h * 4), components);
    return;
  }
  jpeg_start_decompress(&cinfo);
  decoded = (byte *)Z_Malloc((int)(cinfo.output_width * cinfo.output_height * 4));
  ReadPixels(&cinfo, decoded);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  FS_FreeFile(file);
  *pixels = decoded;
  *width = (int)cinfo.output_width;
  *height = (int)cinfo.output_height;
}

size_t EncodeJPGToBuffer(byte *out, size_t outSize, int quality, int width, int height,
                         byte *pixels, int padding) {
  jpeg_compress_struct cinfo = {};
  jpegErrorManager_t errors;
  SetUpErrors(&errors);
  cinfo.err = &errors.pub;
  int32_t size = outSize > INT_MAX ? INT_MAX : (int32_t)outSize;
  if (setjmp(errors.recovery)) {
    jpeg_destroy_compress(&cinfo);
    // A full buffer fails the encode instead of ending the program.
    if (errors.bufferFull) {
      Com_Print("^3Output buffer for encoded JPEG image has insufficient size of %d bytes\n", size);
    } else {
      Com_Print("\n");
    }
    return 0;
  }
  jpeg_create_compress(&cinfo);
  SetMemoryDest(&cinfo, out, size);
  cinfo.image_width = (JDIMENSION)width;
  cinfo.image_height = (JDIMENSION)height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Above 84 the colour is not subsampled either.
  if (quality > 84) {
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  uint64_t stride = (uint64_t)width * 3 + padding;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels + (uint64_t)(height - 1 - (int)cinfo.next_scanline) * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  size_t written = (size_t)size - cinfo.dest->free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  return written;
}

void WriteJPGFile(const char *name, int quality, int width, int height, byte *pixels, int padding) {
  int64_t bytes = (int64_t)width * height * 4;
  if (bytes <= 0 || bytes > INT_MAX) {
    FS_WriteFile(name, "", 0);
    return;
  }
  byte *buffer = (byte *)Hunk_AllocateTempMemory((int)bytes);
  size_t encoded =
      EncodeJPGToBuffer(buffer, (size_t)bytes, quality, width, height, pixels, padding);
  FS_WriteFile(name, buffer, (int)encoded);
  Hunk_FreeTempMemory(buffer);
}
