// The model registry.
#include "renderer/tr_model.h"

#include "renderer/tr_local.h"

modelRecord_t *R_AllocModel() {
  if (tr.numModels == MAX_MOD_KNOWN) return nullptr;
  auto *model = (modelRecord_t *)ri.Hunk_Alloc(sizeof(modelRecord_t), HUNK_LOW);
  model->index = tr.numModels;
  tr.models[tr.numModels++] = model;
  return model;
}

modelRecord_t *R_ModelForHandle(int handle) {
  return handle > 0 && handle < tr.numModels ? tr.models[handle] : tr.models[0];
}

void R_InitModels() {
  tr.numModels = 0;
  R_AllocModel()->kind = MOD_BAD;
}
