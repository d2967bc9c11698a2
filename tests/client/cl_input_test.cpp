// Buttons, mouse and joystick into user commands, and the packets that
// carry them, decoded as a server decodes them.
#include <cmath>
#include <string>
#include <vector>

#include "support/client_fixture.h"

using namespace xorm_test;

namespace {

// Builds user commands from client input and checks the movement, button bits and view angles that
// come out. A typical test sends button commands through Exec, or mouse, key and joystick events
// through the CL_ handlers, and then calls Frame, which builds one command covering the time since
// the previous one. An earlier Frame call therefore fixes where the measured interval starts. Held
// buttons, cvars and view angles carry over between frames, so table tests release or reset what
// they used.
class ClientInput : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    Connect(CLS_ACTIVE);
    cl.cgameSensitivity = 1;
    Frame(1000);  // the first command takes up the gap since time 0
    Printed();
  }
  void TearDown() override {
    frameEventTime = 0;
    Cbuf_Setup();
    ClientFixture::TearDown();
  }

  static void Exec(const std::string &line) { Cmd_ExecuteLine(line.c_str()); }
  // Builds the command of a frame at time and returns it.
  static usercmd_t Frame(int time) {
    frameEventTime = time;
    CL_CreateNewUserCmd();
    // The commands live in a ring, and the mask finds the slot only while CMD_BACKUP is a power of
    // two. The returned copy stays intact when later frames are built.
    return cl.cmds[cl.cmdNumber & (CMD_BACKUP - 1)];
  }
};

// forwardMove is 127 times the held share of the frame, truncated: 100 of 200 ms gives 63.5, so
// 63. Frame(c.start) sets the previous time from which the duration is taken.
TEST_F(ClientInput, FrameDurationIsOneTo200Milliseconds) {
  // A 1 ms hold fills a 1 ms frame; 100 ms fill half of a 200 ms one.
  struct {
    int start, time, held, forward;
  } cases[] = {
      {2000, 2000, 1, 127},   // equal times: 1 ms
      {2000, 7000, 100, 63},  // a 5 second gap: 200 ms
      {9000, 8000, 100, 63},  // a backwards step: 200 ms
      {2000, 2016, 8, 63},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.time - c.start);
    Frame(c.start);
    Exec("+forward 119 " + std::to_string(c.time - c.held));
    Exec("-forward 119 " + std::to_string(c.time));
    EXPECT_EQ(Frame(c.time).forwardMove, c.forward);
  }
}

// Attack goes down and up again before a command is built, yet the next command must show it. The
// press is kept until one command has taken it, so a fast click isn't lost.
TEST_F(ClientInput, APressBetweenCommandsStillCounts) {
  Frame(2000);
  Exec("+attack 178 2010");
  Exec("-attack 178 2020");
  Exec("+forward 119 2020");
  Exec("-forward 119 2070");
  usercmd_t cmd = Frame(2100);
  EXPECT_EQ(cmd.buttons & 1, 1);
  EXPECT_EQ(cmd.forwardMove, 63);  // 50 of 100 ms, truncated
  cmd = Frame(2200);
  EXPECT_EQ(cmd.buttons & 1, 0);
  EXPECT_EQ(cmd.forwardMove, 0);
}

// +speed inverts cl_run: the player runs when exactly one of the two is on. A key held for the
// whole 50 ms frame gives 127 running and 64 walking.
TEST_F(ClientInput, RunningAndWalking) {
  struct {
    const char *run;
    bool speed;
    int forward, walkBit;
  } cases[] = {
      {"1", false, 127, 0}, {"1", true, 64, 0x10}, {"0", false, 64, 0x10}, {"0", true, 127, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "cl_run " << c.run << " speed " << c.speed);
    Cvar_SetString("cl_run", c.run);
    Frame(2000);
    Exec("+forward 119 2000");
    Exec("+button4 5 2000");  // bit 0x10 follows walking alone
    if (c.speed) Exec("+speed 138 2000");
    usercmd_t cmd = Frame(2050);
    EXPECT_EQ(cmd.forwardMove, c.forward);
    EXPECT_EQ(cmd.buttons & 0x10, c.walkBit);
    Exec("-forward 119 2050");
    Exec("-button4 5 2050");
    Exec("-speed 138 2050");
  }
}

// Keys for one axis add before the limit: right and moveright under +strafe make 254, cut to 127,
// while forward and back cancel to 0.
TEST_F(ClientInput, KeyMovementSumsThenClamps) {
  struct {
    std::vector<const char *> buttons;
    int forward, side, up;
  } cases[] = {
      {{"forward", "back"}, 0, 0, 0},         {{"strafe", "right", "moveright"}, 0, 127, 0},
      {{"strafe", "left"}, 0, -127, 0},       {{"right"}, 0, 0, 0},  // turns instead
      {{"moveup", "moveleft"}, 0, -127, 127}, {{"movedown"}, 0, 0, -127},
  };
  for (const auto &c : cases) {
    Frame(2000);
    for (const char *b : c.buttons) Exec(std::string("+") + b + " 1 2000");
    usercmd_t cmd = Frame(2050);
    EXPECT_EQ(cmd.forwardMove, c.forward);
    EXPECT_EQ(cmd.rightMove, c.side);
    EXPECT_EQ(cmd.upMove, c.up);
    for (const char *b : c.buttons) Exec(std::string("-") + b + " 1 2050");
  }
}

// A release without a key number clears the button whatever key holds it, and gives no time to
// measure to, so the 100 ms since the press are not counted.
TEST_F(ClientInput, TypedReleaseAddsNoHeldTime) {
  Frame(2000);
  Exec("+forward 119 2000");
  Exec("-forward");
  EXPECT_EQ(Frame(2100).forwardMove, 0);
  Exec("+forward");  // typed press: no key, no time
  EXPECT_EQ(Frame(2200).forwardMove, 127);
  Exec("-forward 99 2250");  // a key that never pressed it
  EXPECT_EQ(Frame(2300).forwardMove, 127);
  Exec("-forward");
}

// A button remembers two keys at once. Releasing key 1 leaves it down through key 2, and releasing
// the refused key 3 changes nothing.
TEST_F(ClientInput, ThirdKeyOnAButtonIsRefused) {
  Frame(2000);
  Exec("+forward 1 2000");
  Exec("+forward 2 2000");
  Exec("+forward 3 2000");
  EXPECT_EQ(Printed(), "Three keys down for a button!\n");
  Exec("-forward 1 2000");
  Exec("-forward 3 2000");
  EXPECT_EQ(Frame(2050).forwardMove, 127);  // key 2 still holds it
  Exec("-forward 2 2050");
  EXPECT_EQ(Frame(2100).forwardMove, 0);
}

// At a frame time of 100 ms, 140 degrees per second is 14 a frame; +speed makes the second frame
// 21, for 35 in all.
TEST_F(ClientInput, KeysTurnTheView) {
  cls.frametime = 100;
  Frame(2000);
  Exec("+left 1 2000");
  Exec("+lookdown 2 2000");
  Frame(2100);
  EXPECT_NEAR(cl.viewangles[1], 14.0f, 1e-4);  // 140 degrees per second
  EXPECT_NEAR(cl.viewangles[0], 14.0f, 1e-4);
  Exec("+speed 3 2100");
  Frame(2200);
  EXPECT_NEAR(cl.viewangles[1], 35.0f, 1e-4);  // and 1.5 times that with +speed
}

TEST_F(ClientInput, MouseCurves) {
  struct {
    const char *name;
    const char *accel, *style, *offset;
    float cgameSensitivity;
    int dx, dy;
    float yaw, pitch;
  } cases[] = {
      {"linear", "0", "0", "5", 1, 10, 0, -1.1f, 0},
      {"linear in the module's scale", "0", "0", "5", 2, 10, 0, -2.2f, 0},
      {"accelerated", "1", "0", "5", 1, 3, 4, -0.022f * 15.15f, 0.022f * 20.2f},
      {"power curve", "2", "1", "5", 1, 50, 0, -0.022f * 5 * (50 + 0.05f), 0},
      {"power curve with a tiny offset", "2", "1", "0.0001", 1, 1, 0, -0.022f * 5.5f, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_SetString("cl_mouseAccel", c.accel);
    Cvar_SetString("cl_mouseAccelStyle", c.style);
    Cvar_SetString("cl_mouseAccelOffset", c.offset);
    Cvar_SetModified("cl_mouseAccelOffset", 0);
    cl.cgameSensitivity = c.cgameSensitivity;
    Frame(2000);
    cl.viewangles[0] = cl.viewangles[1] = 0;
    CL_HandleMouse(c.dx, c.dy, 2050);
    Frame(2100);  // 100 ms
    EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-4);
    EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-4);
  }
}

TEST_F(ClientInput, MouseRouting) {
  InstallTestUI();
  CL_StopInterface();
  CL_StartInterface();
  LoadTestCGameEntries();
  // At 0.5 the first move of (1, -1) is half a unit and arrives as 0 0. The fraction is kept, so
  // the second arrives as 1 -1 and slow motion isn't lost.
  Cvar_SetString("m_menuSensitivity", "0.5");
  Key_SetCatcherMask(CATCH_UI | CATCH_CGAME);
  CL_HandleMouse(1, -1, 0);
  CL_HandleMouse(1, -1, 0);
  Key_SetCatcherMask(CATCH_CGAME);
  CL_HandleMouse(3, 4, 0);
  std::string printed = Printed();
  EXPECT_NE(printed.find("uit mouse 0 0\nuit mouse 1 -1\n"), std::string::npos) << printed;
  EXPECT_EQ(TakeCGameEntries(), "cgame mouse 3 4\n");
  Key_SetCatcherMask(0);
  CL_HandleMouse(3, 4, 0);
  CL_HandleMouse(1, 1, 0);
  EXPECT_EQ(cl.mouseDx[cl.mouseIndex], 4);
  EXPECT_EQ(cl.mouseDy[cl.mouseIndex], 5);
}

TEST_F(ClientInput, MouseStrafesOrMovesWithoutLook) {
  Cvar_SetString("cl_freelook", "0");
  Frame(2000);
  CL_HandleMouse(0, 100, 2010);
  usercmd_t cmd = Frame(2100);
  EXPECT_EQ(cmd.forwardMove, -125);  // 0.25 x 5 x 100 back
  EXPECT_EQ(cl.viewangles[0], 0);
  Exec("+strafe 1 2100");
  CL_HandleMouse(10, 0, 2110);
  cmd = Frame(2200);
  EXPECT_EQ(cmd.rightMove, 12);  // 0.25 x 50, truncated
  EXPECT_EQ(cl.viewangles[1], 0);
  Exec("-strafe 1 2200");
}

// Angles become units of 360 / 65536 degrees, truncated and then wrapped to 16 bits: -90 is
// -16384, sent as 49152, and 0.01 is 1.82, sent as 1.
TEST_F(ClientInput, AnglesAndThePitchLimit) {
  struct {
    float yaw;
    int angle;
  } cases[] = {{90, 16384}, {-90, 49152}, {360, 0}, {0.01f, 1}, {-0.01f, 65535}};
  for (const auto &c : cases) {
    cl.viewangles[1] = c.yaw;
    EXPECT_EQ(Frame(2000).angles[1], c.angle) << c.yaw;
  }
  cl.viewangles[0] = 0;
  Frame(2000);
  CL_HandleMouse(0, 1000, 2050);  // 110 degrees down
  Frame(2100);
  EXPECT_EQ(cl.viewangles[0], 90);
  // The limit is on the change within one command, not on the pitch itself: 220 degrees up from 90
  // is cut to 90 up, which ends at 0.
  CL_HandleMouse(0, -2000, 2150);
  Frame(2200);
  EXPECT_EQ(cl.viewangles[0], 0);
}

// 0x800 marks a held key while nothing catches input, and 0x2 marks a catcher. Masking both bits
// shows that each appears without the other.
TEST_F(ClientInput, ButtonsOfCatchersAndHeldKeys) {
  Frame(2000);
  EXPECT_EQ(Frame(2050).buttons & 0x802, 0);
  Key_Entry('w')->down = 1;
  CL_HandleKey('x', 1, 2050);
  EXPECT_EQ(Frame(2100).buttons & 0x802, 0x800);
  Key_SetCatcherMask(CATCH_UI);
  EXPECT_EQ(Frame(2150).buttons & 0x802, 0x2);
}

TEST_F(ClientInput, JoystickAxes) {
  for (int axis : {-1, -100000, MAX_JOYSTICK_AXES, 1000}) {
    std::string expected = "CL_JoystickEvent: bad axis " + std::to_string(axis);
    EXPECT_EQ(DropMessage([&] { CL_JoystickEvent(axis, 5, 0); }), expected);
  }
  Printed();
  Connect(CLS_ACTIVE);  // whatever the drops left
  CL_JoystickEvent(1, 50, 0);
  CL_JoystickEvent(2, -300, 0);
  usercmd_t cmd = Frame(2000);
  EXPECT_EQ(cmd.forwardMove, 50);
  EXPECT_EQ(cmd.upMove, -127);
}

// Centering makes the pitch the negative of the snapshot's delta angle, so that the two sum to
// zero: 1000 x 360 / 65536 = 5.493.
TEST_F(ClientInput, CenterViewAndMouseLook) {
  cl.snap.ps.delta_angles[0] = 1000;
  cl.viewangles[0] = 30;
  Exec("centerview");
  EXPECT_FLOAT_EQ(cl.viewangles[0], -5.4931640625f);
  cl.viewangles[0] = 30;
  Exec("+mlook");
  Exec("-mlook");  // freelook on: the view stays
  EXPECT_EQ(cl.viewangles[0], 30);
  Cvar_SetString("cl_freelook", "0");
  Exec("+mlook");
  Exec("-mlook");
  EXPECT_FLOAT_EQ(cl.viewangles[0], -5.4931640625f);
}

TEST_F(ClientInput, RegistersAndRemovesItsCommands) {
  auto registered = Commands();
  for (const char *name : {"centerview", "+attack", "-button15", "+mlook", "-moveup"})
    EXPECT_EQ(registered.count(name), 1u) << name;
  CL_RemoveInputCommands();
  auto left = Commands();
  int removed = 0;
  for (const auto &name : registered) removed += left.count(name) == 0;
  // A command that is registered but not removed lowers this count, and adding or dropping an
  // input command changes it.
  EXPECT_EQ(removed, 61);
  CL_RegisterInputCommands();
}

}  // namespace
