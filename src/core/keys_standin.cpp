// Stand-in key bindings: no binding commands yet.
#include "core/keys.h"

void Key_InitCommands() {}
