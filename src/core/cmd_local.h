// Private to the command buffer, the tokenizer, the registry and the
// built-in commands.
#pragma once

// How many more Cbuf_RunLines calls stop before running anything (`wait`).
extern int cmdWaitCount;

// Removes every registered command (the test reset).
void Cmd_RemoveAllCommands();
