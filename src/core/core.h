// What the other subsystems may call of the engine core.
#pragma once

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/events.h"
#include "core/field.h"
#include "core/hash.h"
#include "core/keys.h"
#include "core/mathlib.h"
#include "core/memory.h"
#include "core/parse.h"
#include "core/print.h"
#include "core/strings.h"
#include "core/types.h"
