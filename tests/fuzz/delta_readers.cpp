// Fuzz target: the delta readers (user commands, entity and player states)
// over bit-stream packet bytes.
#include <cstring>
#include <vector>

#include "core/print.h"
#include "network/msg.h"
#include "support/print_capture.h"

namespace {
void Discard(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MAX_MSGLEN) return 0;
  // A heap copy of exactly the input's size lets the sanitizer see reads past its end.
  std::vector<byte> area(data, data + size);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(area.size());
  Com_SetErrorClock(xorm_test::SpacedErrorClock);
  char printed[256];
  Com_StartCapture(printed, sizeof(printed), Discard);
  try {
    usercmd_t base{}, cmd;
    MSG_ReadKeyedUsercmdDelta(&msg, 0x1234, &base, &cmd);
    entityState_t from{}, to;
    for (int i = 0; i < MAX_GENTITIES && msg.readPos <= msg.size && msg.bitPos < msg.maxBits; i++) {
      int number = MSG_GetBits(&msg, GENTITYNUM_BITS);
      if (number == ENTITYNUM_NONE) break;
      MSG_ReadEntityDelta(&msg, &from, &to, number);
      // The entity just read becomes the base of the next delta, so changes build up along the
      // list.
      from = to;
    }
    playerState_t ps{};
    // One state serves as both base and result, so the delta is applied in place.
    MSG_GetPlayerStateDelta(&msg, &ps, &ps);
  } catch (const ComAbort &) {
  }
  // Reached after a drop error as well, so no capture outlives printed, its stack buffer.
  Com_StopCapture();
  return 0;
}
