// The console on screen: the pulled-down panel, the recent lines over the
// game with the chat line, the slide towards the wanted height.
#include "client/cl_local.h"

void Con_Slide() {
  con.finalFrac = (Key_CatcherMask() & CATCH_CONSOLE) ? con.targetFrac : 0.0f;
  float step = Cvar_FloatValue("con_togglespeed") * float(cls.realFrametime) * 0.001f;
  if (con.finalFrac < con.displayFrac) {
    con.displayFrac -= step;
    if (con.displayFrac < con.finalFrac) con.displayFrac = con.finalFrac;
  } else if (con.finalFrac > con.displayFrac) {
    con.displayFrac += step;
    if (con.displayFrac > con.finalFrac) con.displayFrac = con.finalFrac;
  }
}

void Con_Dismiss() {
  if (!Cvar_IntegerValue("cl_running")) return;
  Field_Reset(&consoleField);
  Con_ClearNotify_f();
  Key_SetCatcherMask(Key_CatcherMask() & ~CATCH_CONSOLE);
  con.displayFrac = con.finalFrac = 0.0f;
}
