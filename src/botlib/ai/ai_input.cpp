// Elementary actions: the action bits, movement, view and weapon that a bot
// collects during a frame in its client's input record, and the text
// commands it sends at once as that client.
#include <cstring>

#include "botlib/ai/ai_local.h"
#include "core/strings.h"

namespace {

// Collects what each bot wants to do in a frame as bits and values in one record per client, while
// text commands go straight to the game. BotInputSetUp must have made the records first; without
// them, or for a client outside the range, the input calls quietly do nothing. The setters write
// into the record during the frame, BotTakeInput copies it out with the think time, and
// BotResetInput then clears it for the next frame. The reset also carries over whether a jump was
// pressed, which the jump calls of the next frame read.
constexpr uint32_t ACTION_ATTACK = 0x1;
constexpr uint32_t ACTION_FLAG2 = 0x2;
constexpr uint32_t ACTION_FLAG8 = 0x8;
constexpr uint32_t ACTION_JUMP = 0x10;
constexpr uint32_t ACTION_MOVEUP = 0x20;
constexpr uint32_t ACTION_CROUCH = 0x80;
constexpr uint32_t ACTION_FLAG100 = 0x100;
constexpr uint32_t ACTION_MOVEFORWARD = 0x200;
constexpr uint32_t ACTION_FLAG800 = 0x800;
constexpr uint32_t ACTION_FLAG1000 = 0x1000;
constexpr uint32_t ACTION_FLAG2000 = 0x2000;
constexpr uint32_t ACTION_DELAYEDJUMP = 0x8000;
constexpr uint32_t ACTION_FLAG10000 = 0x10000;
constexpr uint32_t ACTION_FLAG20000 = 0x20000;
constexpr uint32_t ACTION_WALK = 0x80000;
// Not an action but a memory of the last frame: BotResetInput sets it and Jump reads it.
constexpr uint32_t ACTION_JUMPEDLASTFRAME = 0x10000000;

constexpr float MAX_SPEED = 400;

// One block indexed by client number. The pointer and the count are set and cleared together, and
// BotInputRecord tests both.
actioninput_t *inputs;
int numInputs;

void AddFlags(int client, uint32_t flags) {
  if (actioninput_t *input = BotInputRecord(client)) input->actionflags |= flags;
}

// A jump held from the frame before is released first, so the game sees a
// fresh press in the frame after.
void Jump(int client, uint32_t bit) {
  actioninput_t *input = BotInputRecord(client);
  if (!input) return;
  // With a jump called in every frame, frame 1 sets 0x10 and the reset turns that into 0x10000000.
  // Frame 2 then sets no jump bit and its reset leaves 0, so frame 3 presses again.
  if (input->actionflags & ACTION_JUMPEDLASTFRAME)
    input->actionflags &= ~bit;
  else
    input->actionflags |= bit;
}

}  // namespace

actioninput_t *BotInputRecord(int client) {
  // The unsigned comparison also turns away negative clients: -1 becomes 4294967295, which is
  // above any count.
  if (!inputs || uint32_t(client) >= uint32_t(numInputs)) return nullptr;
  return &inputs[client];
}

// A count whose records would not fit one block leaves the bots without
// input rather than a short array.
int BotInputSetUp() {
  // Multiplied in 64 bits, so a large client count cannot wrap around before the size is tested.
  int64_t bytes = int64_t(botlib.maxClients) * int64_t(sizeof(actioninput_t));
  inputs = nullptr;
  numInputs = 0;
  if (botlib.maxClients <= 0 || bytes > INT32_MAX / 2) return 0;
  inputs = static_cast<actioninput_t *>(BotMem_HunkAllocZeroed(int(bytes)));
  // The count stays 0 when the allocation fails, and the set-up still returns 0 in that case.
  if (inputs) numInputs = botlib.maxClients;
  return 0;
}

void BotInputShutDown() {
  BotMem_Free(inputs);
  inputs = nullptr;
  numInputs = 0;
}

// A module that hands no text (address 0) sends nothing.
void BotClientCommand(int client, const char *command) {
  if (command) botImport.ClientCommand(client, command);
}
void BotSay(int client, const char *message) {
  if (message) botImport.ClientCommand(client, Com_FormatTemp("say %s", message));
}
void BotSayTeam(int client, const char *message) {
  if (message) botImport.ClientCommand(client, Com_FormatTemp("say_team %s", message));
}

// Takes a whole mask, so several actions can be added in one call; bits set earlier in the frame
// stay set.
void BotInputAddFlags(int client, int flags) { AddFlags(client, uint32_t(flags)); }
void BotInputFlag20000(int client) { AddFlags(client, ACTION_FLAG20000); }
void BotInputFlag10000(int client) { AddFlags(client, ACTION_FLAG10000); }
void BotInputAttack(int client) { AddFlags(client, ACTION_ATTACK); }
void BotInputFlag2(int client) { AddFlags(client, ACTION_FLAG2); }
void BotInputFlag8(int client) { AddFlags(client, ACTION_FLAG8); }
void BotInputMoveUp(int client) { AddFlags(client, ACTION_MOVEUP); }
void BotInputFlag100(int client) { AddFlags(client, ACTION_FLAG100); }
void BotInputMoveForward(int client) { AddFlags(client, ACTION_MOVEFORWARD); }
void BotInputFlag800(int client) { AddFlags(client, ACTION_FLAG800); }
void BotInputFlag1000(int client) { AddFlags(client, ACTION_FLAG1000); }
void BotInputFlag2000(int client) { AddFlags(client, ACTION_FLAG2000); }
void BotInputCrouch(int client) { AddFlags(client, ACTION_CROUCH); }
void BotInputWalk(int client) { AddFlags(client, ACTION_WALK); }
// Both jump calls go through Jump, which holds the bit back in the frame after a jump.
void BotInputJump(int client) { Jump(client, ACTION_JUMP); }
void BotInputDelayedJump(int client) { Jump(client, ACTION_DELAYEDJUMP); }

void BotSelectWeapon(int client, int weapon) {
  // The last call in a frame wins. BotResetInput leaves the weapon alone, so the choice lasts
  // until another one is made.
  if (actioninput_t *input = BotInputRecord(client)) input->weapon = weapon;
}

void BotInputMove(int client, void *dir, float speed) {
  actioninput_t *input = BotInputRecord(client);
  if (!input || !dir) return;
  memcpy(input->dir, dir, sizeof(input->dir));
  // The speed is held to -400..400, so 650 becomes 400; a negative speed keeps its sign. The
  // direction is stored as given, without being normalized.
  if (speed > MAX_SPEED) speed = MAX_SPEED;
  if (speed < -MAX_SPEED) speed = -MAX_SPEED;
  input->speed = speed;
}

void BotInputView(int client, void *angles) {
  actioninput_t *input = BotInputRecord(client);
  if (input && angles) memcpy(input->viewangles, angles, sizeof(input->viewangles));
}

// Does nothing with its arguments; the collected input waits in the record until BotTakeInput.
void BotInputEndFrame(int, float) {}

void BotTakeInput(int client, float thinktime, void *destination) {
  actioninput_t *input = BotInputRecord(client);
  if (!input || !destination) return;
  // The think time goes into the record before the copy, so the destination receives it with the
  // rest. The destination must have room for a whole actioninput_t, and the record itself is not
  // cleared here.
  input->thinktime = thinktime;
  memcpy(destination, input, sizeof(*input));
}

void BotResetInput(int client) {
  actioninput_t *input = BotInputRecord(client);
  if (!input) return;
  input->thinktime = 0;
  memset(input->dir, 0, sizeof(input->dir));
  input->speed = 0;
  // Must run after BotTakeInput, as it drops the frame's actions. Only ACTION_JUMP leaves the
  // mark; a mark from the frame before is dropped, so it lasts a single frame. View angles and
  // weapon are kept.
  input->actionflags = (input->actionflags & ACTION_JUMP) ? ACTION_JUMPEDLASTFRAME : 0;
}
