// Fuzzes the TGA reader on whole files.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return image_fuzz::ReadAsImage(LoadTGA, "tga", data, size);
}
