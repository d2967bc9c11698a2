// The loaded world's moves computed afresh, whatever its file holds, with
// the physics settings as they stand: for the fuzz target and the damaged
// world tests.
#pragma once

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace xorm_test {

inline void ComputeReachabilities() {
  if (!aasworld.loaded) return;
  BotSetting_Store("forcereachability", "1");
  AAS_ReadPhysicsSettings();
  AAS_ReachabilityBegin();
  while (AAS_ReachabilityStep()) {
  }
  BotSetting_Store("forcereachability", "0");
}

}  // namespace xorm_test
