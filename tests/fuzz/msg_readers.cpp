// Fuzz target: the typed message readers, in both modes, over packet bytes.
#include <cstring>
#include <vector>

#include "core/print.h"
#include "network/msg.h"
#include "support/print_capture.h"

namespace {
void Discard(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > MAX_MSGLEN) return 0;
  // The first byte chooses the mode and the reading order; the rest is the
  // message, in an area of exactly its size.
  std::vector<byte> area(data + 1, data + size);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(area.size());
  if (data[0] & 1) MSG_StartOutOfBandRead(&msg);
  Com_SetErrorClock(xorm_test::SpacedErrorClock);
  char printed[256];
  Com_StartCapture(printed, sizeof(printed), Discard);
  try {
    for (int step = 0; step < 64 && msg.readPos <= msg.size; step++) {
      switch ((data[0] >> 1) + step & 7) {
        case 0:
          MSG_GetInt8(&msg);
          break;
        case 1:
          MSG_GetInt16(&msg);
          break;
        case 2:
          MSG_GetInt32(&msg);
          break;
        case 3:
          MSG_GetFloat(&msg);
          break;
        case 4:
          MSG_GetAngle16(&msg);
          break;
        case 5:
          MSG_GetString(&msg);
          break;
        case 6:
          MSG_GetBigString(&msg);
          break;
        default:
          MSG_GetLine(&msg);
          break;
      }
    }
    byte rest[32];
    MSG_GetBytes(&msg, rest, sizeof(rest));
  } catch (const ComAbort &) {
  }
  Com_StopCapture();
  return 0;
}
