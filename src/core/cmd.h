// The command buffer, the tokenizer and the command registry.
#pragma once

#include "core/types.h"

enum execWhen_t : int {
  EXEC_NOW = 0,     // run at once, as one line
  EXEC_INSERT = 1,  // put in front of the buffer
  EXEC_APPEND = 2,  // add to the end of the buffer
};

using xcommand_t = void (*)();
using completionFunc_t = void (*)(const char *args, int argNum);

void Cbuf_Setup();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(execWhen_t when, const char *text);
void Cbuf_RunLines();

void Cmd_SplitLine(const char *text);
void Cmd_SplitLineNoQuotes(const char *text);
int Cmd_ArgCount();
const char *Cmd_ArgAt(int index);
void Cmd_CopyArg(int index, char *buffer, int size);
const char *Cmd_JoinArgsFrom(int first);
void Cmd_CopyAllArgs(char *buffer, int size);
const char *Cmd_CommandText();
void Cmd_ClearTokens();

void Cmd_AddCommand(const char *name, xcommand_t handler);
void Cmd_SetCommandCompletion(const char *name, completionFunc_t completion);
void Cmd_Unregister(const char *name);
void Cmd_RemoveModuleCommands();
void Cmd_ExecuteLine(const char *text);
void Cmd_RegisterBuiltins();

int Com_MatchPattern(const char *pattern, const char *name);
int Com_MatchWildcard(const char *pattern, const char *name);
int Com_MatchPathPattern(const char *pattern, const char *name);
int Com_HasPatterns(const char *text);
