// The hand-over of the two tables between the client and the renderer.
#include "renderer/tr_local.h"

rendererImport_t ri;

namespace {
rendererExport_t exports;
}

rendererExport_t *R_ExchangeRefAPI(int version, const rendererImport_t *imports) {
  ri = *imports;
  exports = {};
  if (version != REF_API_VERSION) {
    ri.RendererPrint(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n",
                     REF_API_VERSION, version);
    return nullptr;
  }
  R_FillExports(&exports);
  return &exports;
}
