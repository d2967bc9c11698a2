// Stand-in JPEG code: nothing is encoded or decoded yet.
#include "renderer/renderer.h"

size_t EncodeJPGToBuffer(byte *, size_t, int, int, int, byte *, int) { return 0; }
void WriteJPGFile(const char *, int, int, int, byte *, int) {}
void LoadJPG(const char *, byte **pixels, int *, int *) { *pixels = nullptr; }
