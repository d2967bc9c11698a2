// The client's idea of the server time: the time at which the client-game
// module draws each frame, kept just behind the newest snapshot.
#include <algorithm>
#include <cmath>

#include "client/cl_local.h"
#include "platform/platform.h"

namespace {

// The median of the stored snapshots' pings in 1..998; 0 when none.
float MedianPing() {
  // The pings are sorted in a local copy, so the snapshots keep their order. An even count takes
  // the mean of the middle two: 20, 40, 50, 90 gives (40 + 50) / 2 = 45.
  int pings[PACKET_BACKUP];
  int count = 0;
  for (const clSnapshot_t &snap : cl.snapshots) {
    if (snap.ping >= 1 && snap.ping <= 998) pings[count++] = snap.ping;
  }
  if (!count) return 0;
  std::sort(pings, pings + count);
  if (count & 1) return float(pings[count / 2]);
  return (pings[count / 2 - 1] + pings[count / 2]) / 2.0f;
}

int Nudge() {
  float autoNudge = Cvar_FloatValue("cl_autoNudge");
  // A nonzero cl_autoNudge replaces cl_timeNudge altogether. With 0.5 and a median ping of 45 the
  // result is -int(22.5 + 0.5) = -23; as CL_SetCGameTime subtracts the nudge, a negative one moves
  // the drawn time forward.
  if (autoNudge != 0) return -int(autoNudge * MedianPing() + 0.5f);
  return Cvar_IntegerValue("cl_timeNudge");
}

// Becomes active at the first snapshot the server no longer marks.
void BecomeActive() {
  if (!cl.newSnapshots) return;
  // Cleared before the flag test, so a marked snapshot is used up and the next attempt waits for
  // another one. It also keeps AdjustTimeDelta from running in the frame that sets the delta here.
  cl.newSnapshots = 0;
  if (cl.snap.snapFlags & 2) return;
  cls.state = CLS_ACTIVE;
  CL_ClearSavedGameDir();
  // From here on cls.realtime + cl.serverTimeDelta gives the server time; at this moment it equals
  // the snapshot's time exactly.
  cl.serverTimeDelta = cl.snap.serverTime - cls.realtime;
  cl.oldServerTime = cl.snap.serverTime;
  clc.timeDemoBaseTime = cl.snap.serverTime;
  const char *action = Cvar_StringValue("activeAction");
  if (action[0]) {
    Cbuf_AddText(action);
    Cbuf_AddText("\n");
    // Emptied once queued, so the action runs for one activation only.
    Cvar_SetString("activeAction", "");
  }
  Sys_FirstSnapshotHook();
}

// Corrects the clock offset once for a new snapshot, by how far it is off: over 500 ms it jumps,
// over 100 ms it goes halfway, otherwise it drifts by a millisecond or two.
void AdjustTimeDelta() {
  int delta = cl.snap.serverTime - cls.realtime;
  int difference = std::abs(delta - cl.serverTimeDelta);
  int show = Cvar_IntegerValue("cl_showTimeDelta");
  if (difference > 500) {
    cl.serverTimeDelta = delta;
    // oldServerTime must be reset as well: CL_SetCGameTime never lets the time fall below it, so a
    // jump backwards would otherwise leave the clock standing.
    cl.oldServerTime = cl.serverTime = cl.snap.serverTime;
    if (show) Com_Print("<RESET> ");
  } else if (difference > 100) {
    if (show) Com_Print("<FAST> ");
    // With a delta of 1000 and a measured 1200, the new delta is 1100.
    cl.serverTimeDelta = (cl.serverTimeDelta + delta) >> 1;
  } else {
    float timescale = Cvar_FloatValue("timescale");
    if (timescale == 0 || timescale == 1) {
      // Drawing that came too close to the newest snapshot pulls the clock back 2 ms; otherwise it
      // creeps forward 1 ms. The time thus hovers just behind the snapshots.
      if (cl.extrapolatedSnapshot) {
        cl.extrapolatedSnapshot = 0;
        cl.serverTimeDelta -= 2;
      } else {
        cl.serverTimeDelta++;
      }
    }
  }
  if (show) Com_Print("%i ", cl.serverTimeDelta);
}

}  // namespace

void CL_SetCGameTime() {
  if (cls.state != CLS_PRIMED && cls.state != CLS_ACTIVE) return;
  if (cls.state == CLS_PRIMED) {
    if (clc.demoplaying) {
      if (!clc.firstDemoFrameSkipped) {
        clc.firstDemoFrameSkipped = 1;
        return;
      }
      CL_ReadDemoMessage();
    }
    BecomeActive();
    if (cls.state != CLS_ACTIVE) return;
  }
  if (!cl.snap.valid) Com_Raise(ERROR_DROP, "CL_SetCGameTime: !cl.snap.valid");
  if (Cvar_IntegerValue("sv_paused") && CL_IsPaused() && Cvar_IntegerValue("sv_running")) return;
  if (cl.snap.serverTime < cl.oldFrameServerTime)
    Com_Raise(ERROR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
  cl.oldFrameServerTime = cl.snap.serverTime;
  if (clc.demoplaying && Cvar_FloatValue("timescale") == 0) {
    cl.serverTimeDelta -= cls.frametime;  // the demo stays frozen on screen
  } else {
    int t = cls.realtime + cl.serverTimeDelta;
    // The time never runs backwards, whatever the nudge or the delta does. With t = 15000, a nudge
    // of -20 and an old time of 15030, the result is 15030, not 15020.
    cl.serverTime = std::max(t - Nudge(), cl.oldServerTime);
    cl.oldServerTime = cl.serverTime;
    // Tested on t without the nudge, so that the nudge does not feed into the drift of the delta.
    if (t >= cl.snap.serverTime - 5) cl.extrapolatedSnapshot = 1;
  }
  if (cl.newSnapshots) {
    cl.newSnapshots = 0;
    if (!clc.demoplaying) AdjustTimeDelta();
  }
  if (!clc.demoplaying) return;
  if (Cvar_IntegerValue("timedemo")) {
    if (!clc.timeDemoStart) clc.timeDemoStart = Sys_ClockMilliseconds();
    clc.timeDemoFrames++;
    // A timed demo ignores the real clock: each drawn frame advances 50 ms, so the third one shows
    // the base time plus 150.
    cl.serverTime = clc.timeDemoBaseTime + 50 * clc.timeDemoFrames;
  }
  // Reads on until the newest snapshot lies ahead of the drawn time. Reading may also take the
  // client out of the active state, and the loop must stop then.
  while (cl.serverTime >= cl.snap.serverTime) {
    CL_ReadDemoMessage();
    if (cls.state != CLS_ACTIVE) return;
  }
}
