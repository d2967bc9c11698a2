// Fuzz target: the adaptive decompressor of connection requests.
#include <vector>

#include "network/huffman.h"
#include "network/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > MAX_MSGLEN) return 0;
  // The first byte gives the spare room behind the input; the area is exact.
  std::vector<byte> area(data + 1, data + size);
  area.resize(area.size() + data[0]);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(size - 1);
  int offset = msg.size < 12 ? 0 : 12;
  Huff_DecompressMessage(&msg, offset);
  if (msg.size > msg.maxsize) __builtin_trap();
  // What was decompressed compresses again within the same kind of area.
  Huff_CompressMessage(&msg, offset);
  return 0;
}
