// The model registry: records by handle, slot 0 the bad model that every
// invalid handle finds. Renderer-private.
#pragma once

#include <cstdint>

#include "core/types.h"

struct worldSubmodel_t;

inline constexpr int MAX_MOD_KNOWN = 1024;

enum modelKind_t : int32_t { MOD_BAD = 0, MOD_BRUSH, MOD_MESH, MOD_MDR, MOD_IQM };

struct modelRecord_t {
  char name[64];
  int32_t kind;                 // modelKind_t
  int32_t index;                // its handle
  int32_t dataSize;             // bytes of model data kept
  worldSubmodel_t *brushModel;  // kind 1
  void *levels[3];              // MD3 data, level 0 the most detailed
  void *modelData;              // MDR or IQM data
  int32_t levelCount;
};
static_assert(sizeof(modelRecord_t) == 128);

// A new record from the hunk with the next handle, kind 0; NULL when the
// registry holds 1024.
modelRecord_t *R_AllocModel();
// The record of the handle when 0 < handle < count, else slot 0.
modelRecord_t *R_ModelForHandle(int handle);
