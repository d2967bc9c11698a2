// What the client calls of the renderer.
#pragma once

#include "renderer/tr_types.h"

// The renderer's own configuration record (export slot 35). The record stays
// the renderer's; callers read it and must not keep it across a restart.
gfxConfig_t *RE_CopyConfig();
