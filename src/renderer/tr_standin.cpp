// Stand-ins for the parts of the renderer not built yet, with their final
// signatures: images are bare textures; the surface producers still to
// come do nothing. Nothing is printed but the registration messages.
#include <cstring>
#include <string>
#include <vector>

#include "core/mathlib.h"
#include "core/strings.h"
#include "renderer/renderer.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

// Flares are not registered yet.
void RB_NoteFlare(surfaceKind_t *, int, const vec3_t, const vec3_t, const vec3_t) {}
