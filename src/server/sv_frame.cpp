// The server frame: real milliseconds become fixed game frames; pause, kill
// requests, time wrap, delayed restarts, info changes, pings, time-outs,
// snapshots and heartbeats.
#include "bytecode/vm.h"
#include "platform/platform.h"
#include "server/sv_local.h"

// Real milliseconds are banked in sv.timeResidual and spent in whole game frames of one fixed
// length. SV_RunFrame drives this once per call: a kill request, an idle server, a pause or a due
// restart ends it early, otherwise it publishes changed infos, runs the game, checks time-outs and
// sends snapshots. Restarts are queued as command text and the frame returns at once. The helpers
// share the clocks in sv and svs and the client slots.
int serverGameMsec;

namespace {

// Leaves 134217727 ms, about 37 hours, before a signed 32-bit clock would overflow.
constexpr int TIME_WRAP_LIMIT = 0x78000000;
constexpr int EMPTY_RESTART_TIME = 43200000;  // 12 hours of level time
// About 12.4 days in milliseconds.
constexpr int LONG_LEVEL_TIME = 0x40000000;
constexpr int FIRST_PACKET_WAIT = 4000;
constexpr int TIMEOUT_FRAMES = 5;  // dropped on the frame after these
constexpr int RATE_GROUP = 2;

bool Dedicated() { return Cvar_IntegerValue("dedicated") != 0; }

int ConnectedHumans() {
  int count = 0;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    if (client->state >= CS_CONNECTED && !IsBot(client)) ++count;
  }
  return count;
}

bool AnyHuman() {
  for (int i = 0; i < SV_ClientSlots(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    // Any state but CS_FREE counts, zombies included, which is wider than the test in
    // ConnectedHumans.
    if (client->state != CS_FREE && !IsBot(client)) return true;
  }
  return false;
}

// A pause holds the server only while fewer than two people play.
bool Paused() {
  if (!Cvar_IntegerValue("cl_paused")) return false;
  if (ConnectedHumans() >= 2) {
    // sv_paused mirrors the pause actually in force and is written only when it changes.
    if (Cvar_IntegerValue("sv_paused")) Cvar_SetString("sv_paused", "0");
    return false;
  }
  if (!Cvar_IntegerValue("sv_paused")) Cvar_SetString("sv_paused", "1");
  return true;
}

// The game frame's length; a timescale too small for one millisecond is
// raised to the smallest that gives one.
int FrameLength() {
  int fps = Cvar_IntegerValue("sv_fps");
  if (fps <= 0) fps = 1;
  // The division is in integers: 30 frames a second give 33 ms, and a timescale of 0.5 makes that
  // 16. At 20 a second a timescale of 0.01 gives 0, so it is raised to 0.02.
  int length = int(float(1000 / fps) * Cvar_FloatValue("timescale"));
  if (length > 0) return length;
  float timescale = float(fps) / 1000.0f;
  Cvar_SetString("timescale", Com_FormatTemp("%f", timescale));
  Com_DevPrint("timescale adjusted to %f\n", timescale);
  return 1;
}

// Time wrap and the long-empty restart; true when a restart was queued.
bool RestartForLevelTime() {
  if (sv.time > TIME_WRAP_LIMIT) {
    SV_RestartCurrentMap("Restarting server due to time wrapping");
    return true;
  }
  // With sv_levelTimeReset off an empty server restarts after 12 hours; with it on, only past
  // LONG_LEVEL_TIME. The wrap limit above applies even with players present.
  bool longLevel = sv.time > LONG_LEVEL_TIME || !Cvar_IntegerValue("sv_levelTimeReset");
  if (sv.time > EMPTY_RESTART_TIME && longLevel && !AnyHuman()) {
    SV_RestartCurrentMap("Restarting server");
    return true;
  }
  return false;
}

bool DelayedRestartDue() {
  if (!sv.restartTime || sv.time < sv.restartTime) return false;
  // Zero means no restart is scheduled; clearing it queues the command only once.
  sv.restartTime = 0;
  Cbuf_AddText("map_restart 0\n");
  return true;
}

void PublishChangedInfos() {
  if (cvar_changedFlags & CVAR_SERVERINFO) {
    SV_SetConfigstring(CS_SERVERINFO, Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr));
    // Cleared only once published, so several changes between frames cost one update.
    cvar_changedFlags &= ~uint32_t(CVAR_SERVERINFO);
  }
  if (cvar_changedFlags & CVAR_SYSTEMINFO) {
    SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
    cvar_changedFlags &= ~uint32_t(CVAR_SYSTEMINFO);
  }
}

int AveragePing(const serverClient_t *client) {
  int64_t total = 0;
  int count = 0;
  for (const clientFrame_t &frame : client->frames) {
    // A zero messageAcked marks a frame without an answer. Replies after 40 and 60 ms average to
    // 50; with no answers at all the ping is MAX_PING.
    if (!frame.messageAcked) continue;
    total += int64_t(frame.messageAcked) - frame.messageSent;
    ++count;
  }
  if (!count) return MAX_PING;
  int64_t ping = total / count;
  return ping > MAX_PING ? MAX_PING : int(ping);
}

void RunGameFrames(int frameLength) {
  // The remainder carries over: 120 ms banked at a length of 50 runs two frames and keeps 20. A
  // short call may run none.
  while (sv.timeResidual >= frameLength) {
    sv.timeResidual -= frameLength;
    svs.time += frameLength;
    sv.time += frameLength;
    VM_Call(svGame.vm, 1, GE_RUN_FRAME, sv.time);
  }
}

// The slot's time-out rules; a freed or dropped slot ends in CS_FREE.
void CheckTimeout(serverClient_t *client, int64_t droppoint, int64_t zombiepoint, int slot) {
  // Keeps the ages computed below from being negative.
  if (client->lastPacketTime > svs.time) client->lastPacketTime = svs.time;
  if (client->state == CS_ZOMBIE && client->lastPacketTime < zombiepoint) {
    Com_DevPrint("Going from CS_ZOMBIE to CS_FREE for client %d\n", slot);
    client->state = CS_FREE;
  } else if (svs.time - client->lastPacketTime > FIRST_PACKET_WAIT && client->awaitingFirstPacket) {
    SV_PenalizeAddress(&client->netchan.remoteAddress, 10, 1000);
    SV_DisconnectClient(client, nullptr);
    // Frees the slot at once, without the zombie wait.
    client->state = CS_FREE;
  } else if (client->state >= CS_CONNECTED && client->lastPacketTime < droppoint) {
    // The old count is compared, so the sixth overdue frame in a row drops the client and one jump
    // of the clock does not.
    if (client->timeoutCount++ >= TIMEOUT_FRAMES) {
      SV_DisconnectClient(client, "timed out");
      client->state = CS_FREE;
    }
  } else {
    client->timeoutCount = 0;
  }
}

}  // namespace

int SV_TimeToNextFrame() {
  const cvar_t *fps = Cvar_Find("sv_fps");
  if (!fps || fps->value <= 0) return 1;
  // At 20 frames a second with 30 ms banked, the wait is 20 ms.
  int wait = int(1000.0f / fps->value) - sv.timeResidual;
  return wait > 0 ? wait : 0;
}

void SV_RestartCurrentMap(const char *reason) {
  sv.restartTime = 0;
  char mapName[256];
  Cvar_StringValueBuffer("mapname", mapName, sizeof(mapName));
  for (int i = 0; i < SV_ClientCount(); ++i) {
    // One connected client is enough to call for the shutdown, which runs at most once; with none,
    // only the map command is queued.
    if (svs.clients[i].state < CS_CONNECTED) continue;
    SV_ShutdownServer(reason);
    break;
  }
  Cbuf_AddText(Com_FormatTemp("map %s\n", mapName));
}

void SV_CalcPings() {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state != CS_ACTIVE || !client->gameEntity) {
      client->ping = MAX_PING;
    } else if (IsBot(client)) {
      client->ping = 0;
    } else {
      client->ping = AveragePing(client);
      SV_GameClientForNumber(i)->localOnly0 = client->ping;  // the ping field
    }
  }
}

void SV_CheckTimeouts() {
  // Widened before multiplying, so a large setting cannot overflow.
  int64_t droppoint = int64_t(svs.time) - int64_t(Cvar_IntegerValue("sv_timeout")) * 1000;
  int64_t zombiepoint = int64_t(svs.time) - int64_t(Cvar_IntegerValue("sv_zombietime")) * 1000;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state != CS_FREE) CheckTimeout(client, droppoint, zombiepoint, i);
  }
}

void SV_RunFrame(int msec) {
  if (Cvar_GroupModified(RATE_GROUP)) SV_ClampRateLimits();
  if (Cvar_IntegerValue("sv_killserver")) {
    SV_ShutdownServer("Server was killed");
    // Reset, or every later frame would shut the server down again.
    Cvar_SetString("sv_killserver", "0");
    return;
  }
  // An idle program waits in the core's frame loop, which keeps reading
  // traffic, running buffered commands and seeing signals meanwhile.
  if (!Cvar_IntegerValue("sv_running")) return;
  // Returns before msec is banked, so paused time is not caught up afterwards.
  if (Paused()) return;

  int frameLength = FrameLength();
  sv.timeResidual += msec;
  // The bots think before the game frames either way; here their clock includes the banked time,
  // on a dedicated server it does not.
  if (!Dedicated()) SV_BotRunAIFrame(sv.time + sv.timeResidual);
  if (RestartForLevelTime() || DelayedRestartDue()) return;
  PublishChangedInfos();

  bool speeds = Cvar_IntegerValue("com_speeds") != 0;
  int start = speeds ? Sys_ClockMilliseconds() : 0;
  SV_CalcPings();
  if (Dedicated()) SV_BotRunAIFrame(sv.time);
  RunGameFrames(frameLength);
  // Covers pings and dedicated bot thinking as well as the game frames.
  if (speeds) serverGameMsec = Sys_ClockMilliseconds() - start;

  // Runs after the game frames have moved svs.time, and before snapshots, so slots timed out now
  // are already free.
  SV_CheckTimeouts();
  SV_BeginSnapshotFrame();
  SV_SendSnapshots();
  SV_HeartbeatMasters();
}
