// Fuzzes the JPEG decoder, through the reader that forwards to it, on whole
// files.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return image_fuzz::ReadAsImage(R_LoadJPG, "jpg", data, size);
}
