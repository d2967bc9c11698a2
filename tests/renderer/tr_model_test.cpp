// The model registry: slot 0 stands in for every invalid handle, and the
// registry holds 1024 records.
#include "renderer/renderer_imports.h"
#include "renderer/tr_model.h"

namespace xorm_test {
namespace {

using ModelRegistry = RendererTest;

TEST_F(ModelRegistry, InvalidHandlesFindTheBadModelAndTheRegistryStopsAt1024) {
  Start();
  ASSERT_EQ(tr.numModels, 1);
  modelRecord_t *bad = R_ModelForHandle(0);
  EXPECT_EQ(bad->kind, MOD_BAD);
  modelRecord_t *first = R_AllocModel();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->index, 1);
  EXPECT_EQ(R_ModelForHandle(1), first);
  for (int handle : {-1, 2, 1024}) EXPECT_EQ(R_ModelForHandle(handle), bad) << handle;
  while (tr.numModels < MAX_MOD_KNOWN) ASSERT_NE(R_AllocModel(), nullptr);
  EXPECT_EQ(R_AllocModel(), nullptr);
  EXPECT_EQ(R_ModelForHandle(1023)->index, 1023);
}

}  // namespace
}  // namespace xorm_test
