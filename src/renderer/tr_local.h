// Private to the renderer.
#pragma once

#include "renderer/tr_public.h"

// The renderer's copy of the engine services, valid from one exchange to
// the next; the renderer reaches the engine only through it.
extern rendererImport_t ri;

// Fills the 39 export slots with the renderer's operations.
void R_FillExports(rendererExport_t *exports);
