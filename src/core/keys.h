// Key names and bindings.
#pragma once

void Key_InitCommands();
