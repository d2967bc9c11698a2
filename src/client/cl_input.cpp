// Buttons, mouse and joystick into user commands, and the client packets
// that carry them with the reliable commands to the server.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"

namespace {

constexpr uint32_t kArch = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int BUTTON_WALKING = 0x10;
constexpr int BUTTON_TALK = 2;
constexpr int BUTTON_ANY = 0x800;
constexpr int PITCH = 0, YAW = 1;
// Masking with size minus one wraps a ring index correctly only while PACKET_BACKUP and CMD_BACKUP
// are powers of two.
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int CMD_MASK = CMD_BACKUP - 1;
// Client message ops.
constexpr int kOpMove = 2, kOpMoveNoDelta = 3, kOpClientCommand = 4;

// Row order must match the pointer order in inputVars_t, because registration fills those pointers
// by position.
const clientVariable_t inputVariables[] = {
    {"cl_nodelta", "0", CVAR_DEV_ONLY},
    {"cl_debugMove", "0", 0},
    {"cl_showSend", "0", CVAR_TRANSIENT},
    {"cl_yawspeed", "140", kArch},
    {"cl_pitchspeed", "140", kArch},
    {"cl_anglespeedkey", "1.5", 0},
    {"cl_maxpackets", "125", CVAR_ARCHIVE, CVAL_INTEGER, "15", "125"},
    {"cl_packetdup", "1", kArch, CVAL_INTEGER, "0", "5"},
    {"cl_run", "1", kArch},
    {"sensitivity", "5", CVAR_ARCHIVE},
    {"m_menuSensitivity", "1", kArch},
    {"cl_mouseAccel", "0", kArch},
    {"cl_freelook", "1", kArch},
    {"cl_mouseAccelStyle", "0", kArch},
    {"cl_mouseAccelOffset", "5", kArch, CVAL_FLOAT, "0.001", "50000"},
    {"cl_showmouserate", "0", 0},
    {"m_pitch", "0.022", kArch},
    {"m_yaw", "0.022", kArch},
    {"m_forward", "0.25", kArch},
    {"m_side", "0.25", kArch},
    {"m_filter", "0", kArch},
};

// The variables read every frame, found once at registration.
struct inputVars_t {
  cvar_t *nodelta, *debugMove, *showSend, *yawspeed, *pitchspeed, *anglespeedkey;
  cvar_t *maxpackets, *packetdup, *run, *sensitivity, *menuSensitivity, *mouseAccel;
  cvar_t *freelook, *mouseAccelStyle, *mouseAccelOffset, *showmouserate;
  cvar_t *pitch, *yaw, *forward, *side, *filter;
};
// All null until CL_RegisterInputCommands runs; code reachable earlier has to test a pointer
// before using it.
inputVars_t vars;

struct inputState_t {
  clButton_t speed, strafe, right, left, lookup, lookdown;
  clButton_t moveright, moveleft, moveup, movedown, forward, back;
  clButton_t buttons[16];
  int mlooking;
  // Length of the current command's frame in ms, kept within 1 to 200 by CL_CreateNewUserCmd; it
  // divides held times and mouse rates.
  unsigned frameMsec;
  int oldFrameTime;
  // Fractions of a menu mouse step not yet passed on.
  float menuMouseRemainderX, menuMouseRemainderY;
};
inputState_t in;

// ---- Buttons ----

int ArgOrMinusOne(int index) {
  const char *text = Cmd_ArgAt(index);
  // A command typed without a key number counts as key -1. That is non-zero, so it occupies a
  // holding slot like a real key.
  return text[0] ? atoi(text) : -1;
}

struct buttonCommand_t {
  const char *press, *release;
  clButton_t *button;
};

// One pair of handlers per button, generated so that the registry's plain
// function pointers reach the right record.
template <clButton_t inputState_t::*B>
void Press() {
  IN_ButtonPress(&(in.*B));
}
template <clButton_t inputState_t::*B>
void Release() {
  IN_ButtonRelease(&(in.*B));
}
template <int N>
void PressAction() {
  IN_ButtonPress(&in.buttons[N]);
}
template <int N>
void ReleaseAction() {
  IN_ButtonRelease(&in.buttons[N]);
}

struct commandRow_t {
  const char *name;
  xcommand_t handler;
};

#define XORM_BUTTON(name, field) \
  {"+" name, Press<&inputState_t::field>}, { "-" name, Release<&inputState_t::field> }
#define XORM_ACTION(n) \
  {"+button" #n, PressAction<n>}, { "-button" #n, ReleaseAction<n> }

void MouseLookDown() { in.mlooking = 1; }
void MouseLookUp() {
  in.mlooking = 0;
  // With free look on, the pitch belongs to the mouse all the time, so releasing the key leaves it
  // alone.
  if (!vars.freelook->integer) IN_CenterView_f();
}

// "+attack" and "+button0" drive the same record, buttons[0], so keys bound to either share its
// two holding slots.
const commandRow_t inputCommands[] = {
    {"centerview", IN_CenterView_f},
    XORM_BUTTON("moveup", moveup),
    XORM_BUTTON("movedown", movedown),
    XORM_BUTTON("left", left),
    XORM_BUTTON("right", right),
    XORM_BUTTON("forward", forward),
    XORM_BUTTON("back", back),
    XORM_BUTTON("lookup", lookup),
    XORM_BUTTON("lookdown", lookdown),
    XORM_BUTTON("strafe", strafe),
    XORM_BUTTON("moveleft", moveleft),
    XORM_BUTTON("moveright", moveright),
    XORM_BUTTON("speed", speed),
    {"+attack", PressAction<0>},
    {"-attack", ReleaseAction<0>},
    XORM_ACTION(0),
    XORM_ACTION(1),
    XORM_ACTION(2),
    XORM_ACTION(3),
    XORM_ACTION(4),
    XORM_ACTION(5),
    XORM_ACTION(6),
    XORM_ACTION(7),
    XORM_ACTION(8),
    XORM_ACTION(9),
    XORM_ACTION(10),
    XORM_ACTION(11),
    XORM_ACTION(12),
    XORM_ACTION(13),
    XORM_ACTION(14),
    XORM_ACTION(15),
    {"+mlook", MouseLookDown},
    {"-mlook", MouseLookUp},
};
static_assert(sizeof(inputCommands) / sizeof(inputCommands[0]) == 61);

#undef XORM_BUTTON
#undef XORM_ACTION

// The part of the frame the button was held, 0..1; resets its held time.
float ButtonFraction(clButton_t *b) {
  // Reading consumes the time, so a button may be read only once per command. KeyTurning and
  // KeyMovement both use left and right, but the strafe state lets just one of them do so.
  unsigned msec = b->heldMsec;
  b->heldMsec = 0;
  if (b->active) {
    // A button still down adds the time since its press or since the last command. Pressed at 1005
    // and read at 1020 in a 20 ms frame, it gives 15 / 20 = 0.75. A press without a time has
    // downTime 0 and counts as the whole frame by way of the clamp below.
    msec = b->downTime ? msec + frameEventTime - b->downTime : frameEventTime;
    b->downTime = frameEventTime;
  }
  float fraction = (float)msec / in.frameMsec;
  if (fraction < 0) return 0;
  return fraction > 1 ? 1 : fraction;
}

// One truncating step of key movement.
int Step(int value, float amount) { return (int)(value + amount); }

float AngleSpeed() {
  // Frame time in seconds, so that the speed variables are degrees per second: 20 ms at 140 turns
  // 2.8 degrees, or 4.2 with the speed key at 1.5.
  double speed = 0.001 * cls.frametime;
  if (in.speed.active) speed *= vars.anglespeedkey->value;
  return (float)speed;
}

void KeyTurning() {
  float speed = AngleSpeed();
  if (!in.strafe.active) {
    cl.viewangles[YAW] -= speed * vars.yawspeed->value * ButtonFraction(&in.right);
    cl.viewangles[YAW] += speed * vars.yawspeed->value * ButtonFraction(&in.left);
  }
  cl.viewangles[PITCH] -= speed * vars.pitchspeed->value * ButtonFraction(&in.lookup);
  cl.viewangles[PITCH] += speed * vars.pitchspeed->value * ButtonFraction(&in.lookdown);
}

void KeyMovement(usercmd_t *cmd) {
  // The speed key inverts cl_run: with cl_run 1 holding it walks, with cl_run 0 holding it runs.
  bool walking = in.speed.active == vars.run->integer;
  float movespeed = walking ? 64 : 127;
  if (walking) {
    cmd->buttons |= BUTTON_WALKING;
  } else {
    // This is the bit of buttons[4] too. KeyMovement runs after ActionButtons, so the walking
    // state decides the bit whatever that button set.
    cmd->buttons &= ~BUTTON_WALKING;
  }
  int side = 0, up = 0, forward = 0;
  if (in.strafe.active) {
    // Each step drops its fraction before the next: right for half a frame at 127 gives 63, then
    // left for a quarter gives 63 - 31.75, kept as 31.
    side = Step(side, movespeed * ButtonFraction(&in.right));
    side = Step(side, -movespeed * ButtonFraction(&in.left));
  }
  side = Step(side, movespeed * ButtonFraction(&in.moveright));
  side = Step(side, -movespeed * ButtonFraction(&in.moveleft));
  up = Step(up, movespeed * ButtonFraction(&in.moveup));
  up = Step(up, -movespeed * ButtonFraction(&in.movedown));
  forward = Step(forward, movespeed * ButtonFraction(&in.forward));
  forward = Step(forward, -movespeed * ButtonFraction(&in.back));
  // The sums can exceed a signed byte: strafing with right and moveright both held reaches 254, so
  // they are clamped before the cast.
  cmd->forwardMove = (int8_t)ClampCharSymmetric(forward);
  cmd->rightMove = (int8_t)ClampCharSymmetric(side);
  cmd->upMove = (int8_t)ClampCharSymmetric(up);
}

void ActionButtons(usercmd_t *cmd) {
  for (int i = 0; i < 16; i++) {
    // wasPressed catches a tap pressed and released between two commands, which active alone would
    // miss. Clearing it makes such a tap count once.
    if (in.buttons[i].active || in.buttons[i].wasPressed) cmd->buttons |= 1 << i;
    in.buttons[i].wasPressed = 0;
  }
  if (Key_CatcherMask()) cmd->buttons |= BUTTON_TALK;
  if (Key_AnyDown() && !Key_CatcherMask()) cmd->buttons |= BUTTON_ANY;
}

float Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

void ScaleMouse(float *mx, float *my) {
  float accel = vars.mouseAccel->value;
  float sensitivity = vars.sensitivity->value;
  if (accel == 0) {
    *mx *= sensitivity;
    *my *= sensitivity;
  } else if (vars.mouseAccelStyle->integer == 0) {
    // Style 0 uses one speed for both axes, in counts per ms, which keeps the direction of the
    // movement. Moving 30 by 40 in 10 ms is a rate of 5; with sensitivity 5 and acceleration 0.1
    // the factor is 5.5.
    float rate = (float)(sqrt((double)*mx * *mx + (double)*my * *my) / in.frameMsec);
    float accelSensitivity = sensitivity + rate * accel;
    *mx *= accelSensitivity;
    *my *= accelSensitivity;
    if (vars.showmouserate->integer) {
      Com_Print("rate: %f, accelSensitivity: %f\n", rate, accelSensitivity);
    }
  } else {
    float offset = vars.mouseAccelOffset->value;
    if (offset < 0.001f) offset = 0.001f;
    float rateX = fabsf(*mx) / in.frameMsec, rateY = fabsf(*my) / in.frameMsec;
    // Style 1 treats each axis alone and adds a power curve to the raw count. At rate 10, offset 5
    // and acceleration 2 the power is 4, so 20 counts are added before sensitivity applies.
    float powX = powf(rateX / offset, accel), powY = powf(rateY / offset, accel);
    *mx = sensitivity * (*mx + Sign(*mx) * powX * offset);
    *my = sensitivity * (*my + Sign(*my) * powY * offset);
    if (vars.showmouserate->integer) {
      Com_Print("ratex: %f, ratey: %f, powx: %f, powy: %f\n", rateX, rateY, powX, powY);
    }
  }
}

void MouseMovement(usercmd_t *cmd) {
  float mx, my;
  if (vars.filter->integer) {
    // The slot not being filled still holds the previous command's movement, so the filter
    // averages two commands.
    mx = (cl.mouseDx[0] + cl.mouseDx[1]) * 0.5f;
    my = (cl.mouseDy[0] + cl.mouseDy[1]) * 0.5f;
  } else {
    mx = (float)cl.mouseDx[cl.mouseIndex];
    my = (float)cl.mouseDy[cl.mouseIndex];
  }
  // Swaps the slots and empties the one that new events will add to. It must happen before the
  // return for no movement, or old movement would stay in the filter's average.
  cl.mouseIndex ^= 1;
  cl.mouseDx[cl.mouseIndex] = 0;
  cl.mouseDy[cl.mouseIndex] = 0;
  if (mx == 0 && my == 0) return;

  ScaleMouse(&mx, &my);
  mx *= cl.cgameSensitivity;
  my *= cl.cgameSensitivity;
  if (in.strafe.active) {
    cmd->rightMove = (int8_t)ClampCharSymmetric((int)(cmd->rightMove + vars.side->value * mx));
  } else {
    cl.viewangles[YAW] -= vars.yaw->value * mx;
  }
  // Strafing wins over looking: vertical mouse movement then moves the player forward or back,
  // even with free look on.
  if ((in.mlooking || vars.freelook->integer) && !in.strafe.active) {
    cl.viewangles[PITCH] += vars.pitch->value * my;
  } else {
    cmd->forwardMove =
        (int8_t)ClampCharSymmetric((int)(cmd->forwardMove - vars.forward->value * my));
  }
}

void JoystickMovement(usercmd_t *cmd) {
  float anglespeed = AngleSpeed();
  if (in.strafe.active) {
    // Axis values are held positions, not movements, so they add in full to every command until
    // the next event changes them. Only the turning below is scaled by frame time.
    cmd->rightMove = (int8_t)ClampCharSymmetric(cmd->rightMove + cl.joystickAxes[0]);
  } else {
    cl.viewangles[YAW] += cl.joystickAxes[0] * (vars.yawspeed->value * anglespeed);
  }
  // Unlike the mouse, the stick looks up and down only while +mlook is held; free look does not
  // matter here.
  if (in.mlooking) {
    cl.viewangles[PITCH] += cl.joystickAxes[1] * anglespeed * vars.pitchspeed->value;
  } else {
    cmd->forwardMove = (int8_t)ClampCharSymmetric(cmd->forwardMove + cl.joystickAxes[1]);
  }
  cmd->upMove = (int8_t)ClampCharSymmetric(cmd->upMove + cl.joystickAxes[2]);
}

void LimitPitch(float oldPitch) {
  // Limits the change within one command, not the pitch itself: from 10 degrees, a jump to 120
  // ends at 100.
  if (cl.viewangles[PITCH] - oldPitch > 90) {
    cl.viewangles[PITCH] = oldPitch + 90;
  } else if (oldPitch - cl.viewangles[PITCH] > 90) {
    cl.viewangles[PITCH] = oldPitch - 90;
  }
}

// A full turn is 65536 units and the mask wraps negatives: 90 degrees gives 16384, -90 gives
// 49152.
int AngleToShort(float degrees) { return (int)(degrees * 65536 / 360) & 65535; }

bool ReadyToSend() {
  int sinceLast = cls.realtime - clc.lastPacketSentTime;
  // During an in-band download packets go out at most every 50 ms, and outside play once a second.
  // These limits come first, so they hold on loopback and LAN too.
  if (clc.downloadTempName[0]) {
    if (sinceLast < 50) return false;
  } else if (cls.state != CLS_PRIMED && cls.state != CLS_ACTIVE && sinceLast < 1000) {
    return false;
  }
  if (clc.netchan.remoteAddress.type == ADDR_LOOPBACK) return true;
  if (Cvar_IntegerValue("cl_lanForcePackets") && clc.netchan.onLan) return true;
  int last = cl.outPackets[(clc.netchan.outSequence - 1) & PACKET_MASK].realtime;
  // Whole milliseconds: 125 packets a second means 8 ms apart, 60 means 16. The variable's lower
  // bound of 15 keeps the divisor from being zero.
  return cls.realtime - last >= 1000 / vars.maxpackets->integer;
}

void WriteUserCmds(msg_t *msg, int *lastServerTime) {
  // Counts the commands made since the packet cl_packetdup + 1 sends ago, so each is repeated in
  // later packets in case one is lost. With one command per packet and cl_packetdup 1, commands
  // 499 and 500 go out together, then 500 and 501.
  int count = cl.cmdNumber -
              cl.outPackets[(clc.netchan.outSequence - 1 - vars.packetdup->integer) & PACKET_MASK]
                  .cmdNumber;
  if (count > MAX_PACKET_USERCMDS) {
    Com_Print("MAX_PACKET_USERCMDS\n");
    // The loop below ends at cl.cmdNumber, so the cap drops the oldest commands and keeps the
    // newest.
    count = MAX_PACKET_USERCMDS;
  }
  if (count <= 0) return;
  if (vars.showSend->integer) Com_Print("(%i)", count);

  // The delta form needs a valid snapshot from the very latest server message. Waiting to start a
  // demo also rules it out, since a recording cannot begin on a delta against something it lacks.
  bool noDelta = vars.nodelta->integer || clc.demowaiting || !cl.snap.valid ||
                 clc.serverMessageSequence != cl.snap.messageNum;
  MSG_PutUint8(msg, noDelta ? kOpMoveNoDelta : kOpMove);
  MSG_PutUint8(msg, count);

  // The server has to derive the same key to decode the commands. It must therefore be built from
  // the two sequence numbers that the packet header carries.
  int key = clc.checksumFeed ^ clc.serverMessageSequence ^
            MSG_StringHashKey(
                clc.serverCommands[clc.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)], 32);
  usercmd_t zero = {};
  // The first command is coded against an all-zero one and each later one against its predecessor,
  // so the packet can be read without any earlier packet.
  const usercmd_t *from = &zero;
  for (int i = cl.cmdNumber - count + 1; i <= cl.cmdNumber; i++) {
    const usercmd_t *cmd = &cl.cmds[i & CMD_MASK];
    MSG_WriteKeyedUsercmdDelta(msg, key, from, cmd);
    from = cmd;
  }
  *lastServerTime = from->serverTime;
}

}  // namespace

// ---- Buttons ----

void IN_ButtonPress(clButton_t *b) {
  int k = ArgOrMinusOne(1);
  // Key repeat sends the same press again; it must not take the second slot.
  if (k == b->holdingKeys[0] || k == b->holdingKeys[1]) return;
  if (!b->holdingKeys[0]) {
    b->holdingKeys[0] = k;
  } else if (!b->holdingKeys[1]) {
    b->holdingKeys[1] = k;
  } else {
    Com_Print("Three keys down for a button!\n");
    return;
  }
  // A second key on a button already held is only remembered; the first press keeps its start
  // time.
  if (b->active) return;
  b->downTime = atoi(Cmd_ArgAt(2));
  b->active = 1;
  b->wasPressed = 1;
}

void IN_ButtonRelease(clButton_t *b) {
  const char *arg = Cmd_ArgAt(1);
  // Typed without a key number, a release lets go of both keys at once and adds no held time.
  if (!arg[0]) {
    b->holdingKeys[0] = b->holdingKeys[1] = 0;
    b->active = 0;
    return;
  }
  int k = atoi(arg);
  if (b->holdingKeys[0] == k) {
    b->holdingKeys[0] = 0;
    if (b->holdingKeys[1]) return;
  } else if (b->holdingKeys[1] == k) {
    b->holdingKeys[1] = 0;
    if (b->holdingKeys[0]) return;
  } else {
    // A release whose press was never recorded here, or was refused as a third key, changes
    // nothing.
    return;
  }
  b->active = 0;
  int t = atoi(Cmd_ArgAt(2));
  if (t) {
    // ButtonFraction moves downTime forward at every command, so this adds just the part since the
    // last one: down at 1005, up at 1012 adds 7 ms.
    b->heldMsec += t - b->downTime;
  } else {
    // No release time is known, so half a frame is assumed.
    b->heldMsec += in.frameMsec / 2;
  }
}

void IN_CenterView_f() {
  // The server adds delta_angles to the sent angles, so the negated delta makes the resulting
  // pitch zero: a delta of 16384 gives -90 degrees.
  cl.viewangles[PITCH] = -(360.0f / 65536) * cl.snap.ps.delta_angles[PITCH];
}

void CL_RegisterInputCommands() {
  for (const commandRow_t &row : inputCommands) Cmd_AddCommand(row.name, row.handler);
  CL_RegisterVariables(inputVariables, sizeof(inputVariables) / sizeof(inputVariables[0]));
  // Walks the members of inputVars_t as one run of pointers, so that struct may hold nothing but
  // cvar_t pointers, one for each table row. The variables must be registered first for the
  // look-up to find them.
  cvar_t **slot = &vars.nodelta;
  for (const clientVariable_t &row : inputVariables) *slot++ = Cvar_Find(row.name);
}

void CL_RemoveInputCommands() {
  for (const commandRow_t &row : inputCommands) Cmd_Unregister(row.name);
}

// ---- Mouse and joystick ----

void CL_HandleMouse(int dx, int dy, int) {
  int catchers = Key_CatcherMask();
  if (catchers & CATCH_UI) {
    // The pointer is null before registration; menu movement then goes unscaled.
    float scale = vars.menuSensitivity ? vars.menuSensitivity->value : 1;
    in.menuMouseRemainderX += dx * scale;
    in.menuMouseRemainderY += dy * scale;
    // Passes whole steps and keeps the rest: 3 counts at 0.5 make 1.5, so 1 is sent and 0.5 waits.
    // Slow movement would otherwise vanish at low sensitivity.
    int x = (int)in.menuMouseRemainderX, y = (int)in.menuMouseRemainderY;
    in.menuMouseRemainderX -= x;
    in.menuMouseRemainderY -= y;
    CL_UIMouseEvent(x, y);
  } else if (catchers & CATCH_CGAME) {
    CL_CGameMouseEvent(dx, dy);
  } else {
    // Events only accumulate here; MouseMovement takes the sum when the next command is made.
    cl.mouseDx[cl.mouseIndex] += dx;
    cl.mouseDy[cl.mouseIndex] += dy;
  }
}

void CL_JoystickEvent(int axis, int value, int) {
  // Journals replay any number; the axis table has six rows.
  if (axis < 0 || axis >= MAX_JOYSTICK_AXES) {
    Com_Raise(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
  }
  cl.joystickAxes[axis] = value;
}

// ---- Commands and packets ----

void CL_CreateNewUserCmd() {
  if (cls.state < CLS_PRIMED) return;
  in.frameMsec = (unsigned)(frameEventTime - in.oldFrameTime);
  // At least 1, because held times and mouse rates are divided by it; at most 200, so a long stall
  // does not count in full.
  if (in.frameMsec == 0) in.frameMsec = 1;
  if (in.frameMsec >= 200) in.frameMsec = 200;
  in.oldFrameTime = frameEventTime;

  cl.cmdNumber++;
  float oldPitch = cl.viewangles[PITCH], oldYaw = cl.viewangles[YAW];
  usercmd_t cmd = {};
  // KeyMovement assigns the move fields, and mouse and joystick then add to them, so it has to run
  // before both. LimitPitch comes after everything that turns the view and before the angles are
  // packed.
  KeyTurning();
  ActionButtons(&cmd);
  KeyMovement(&cmd);
  MouseMovement(&cmd);
  JoystickMovement(&cmd);
  LimitPitch(oldPitch);
  if (vars.debugMove->integer == 1) SCR_PlotDebugValue(fabsf(cl.viewangles[YAW] - oldYaw));
  if (vars.debugMove->integer == 2) SCR_PlotDebugValue(fabsf(cl.viewangles[PITCH] - oldPitch));

  cmd.serverTime = cl.serverTime;
  for (int i = 0; i < 3; i++) cmd.angles[i] = AngleToShort(cl.viewangles[i]);
  cmd.weapon = (uint8_t)cl.cgameUserCmdValue;
  cl.cmds[cl.cmdNumber & CMD_MASK] = cmd;
}

void CL_SendUserCmds() {
  if (cls.state < CLS_CONNECTED) return;
  if (Cvar_IntegerValue("sv_running") && Cvar_IntegerValue("sv_paused") &&
      Cvar_IntegerValue("cl_paused")) {
    return;
  }
  // Made on every call, even when no packet is due: commands wait in the ring and WriteUserCmds
  // later sends them together.
  CL_CreateNewUserCmd();
  if (clc.demoplaying || cls.state == CLS_CINEMATIC) return;
  if (ReadyToSend()) {
    CL_WriteUserCmdPacket();
  } else if (vars.showSend->integer) {
    Com_Print(". ");
  }
}

void CL_WriteUserCmdPacket() {
  // Tested again because the download code calls this directly, which also bypasses the rate
  // limits of ReadyToSend.
  if (clc.demoplaying || cls.state == CLS_CINEMATIC) return;
  byte area[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, area, sizeof(area));
  MSG_SetBitStreamMode(&msg);
  MSG_PutInt32(&msg, cl.serverId);
  MSG_PutInt32(&msg, clc.serverMessageSequence);
  MSG_PutInt32(&msg, clc.serverCommandSequence);
  // Every command not yet acknowledged goes into each packet again, with its number so that the
  // server can tell repeats.
  for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++) {
    MSG_PutUint8(&msg, kOpClientCommand);
    MSG_PutInt32(&msg, i);
    MSG_WriteString(&msg, clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  int lastServerTime = 0;
  if (vars.nodelta) WriteUserCmds(&msg, &lastServerTime);  // none before registration

  // Stored under the sequence number this packet is about to use. ReadyToSend later reads its time
  // and WriteUserCmds its command number, so it must be filled before the transmit.
  outPacket_t *out = &cl.outPackets[clc.netchan.outSequence & PACKET_MASK];
  *out = {cl.cmdNumber, lastServerTime, cls.realtime};
  clc.lastPacketSentTime = cls.realtime;
  if (vars.showSend && vars.showSend->integer) Com_Print("%i ", msg.size);
  clg.packetsWritten++;
  CL_Netchan_Transmit(&clc.netchan, &msg);
}

void CL_ResetInputForTests() {
  in = {};
  // Null pointers again, as before registration; CL_RegisterInputCommands has to run before
  // commands are made.
  vars = {};
}
