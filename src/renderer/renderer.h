// The renderer's public door: the table exchange of tr_public.h, and the
// JPEG code the client hands the renderer back through the import table.
#pragma once

#include <cstddef>

#include "renderer/tr_public.h"

// The renderer's own configuration record (export slot 35 hands out the
// same). The record stays the renderer's; callers read it and must not keep
// it across a restart.
gfxConfig_t *RE_CopyConfig();

// Encodes width x height RGB pixels as a JPEG of the quality (1 to 100)
// into out (outSize bytes, of which the first 2^31 - 1 are used). The rows
// are stored bottom row first, each width x 3 bytes followed by padding
// bytes. The encoded size; 0 after a library error or when the picture did
// not fit, with a message printed.
size_t EncodeJPGToBuffer(byte *out, size_t outSize, int quality, int width, int height,
                         byte *pixels, int padding);
// Encodes such pixels into temporary hunk memory and writes them as the file
// name below the home game directory; a failed encode writes an empty file.
void WriteJPGFile(const char *name, int quality, int width, int height, byte *pixels, int padding);
// Decodes a JPEG file into RGBA pixels (alpha 255), top row first, from
// Z_Malloc; the caller frees them with Z_Free. On failure all three outputs
// are left as they were: a missing file says nothing, a library error prints
// its message and the file name, and a picture above 8192 pixels a side or
// not of three colour components is a content error of the renderer.
void LoadJPG(const char *name, byte **pixels, int *width, int *height);
