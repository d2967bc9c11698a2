// The renderer's public door: the table exchange of tr_public.h, and the
// JPEG code the client hands the renderer back through the import table.
#pragma once

#include <cstddef>

#include "renderer/tr_public.h"

// The renderer's own configuration record (export slot 35 hands out the
// same). The record stays the renderer's; callers read it and must not keep
// it across a restart.
gfxConfig_t *RE_CopyConfig();

// Encodes width x height RGBA rows (each followed by padding bytes) as a
// JPEG of the quality into out (outSize bytes); the encoded size, 0 when it
// did not fit or failed.
size_t EncodeJPGToBuffer(byte *out, size_t outSize, int quality, int width, int height,
                         byte *pixels, int padding);
// Writes such pixels as a JPEG file through the filesystem.
void WriteJPGFile(const char *name, int quality, int width, int height, byte *pixels, int padding);
// Decodes a JPEG file into zone RGBA pixels (the caller frees them); *pixels
// stays NULL when the file is missing or broken.
void LoadJPG(const char *name, byte **pixels, int *width, int *height);
