// The command buffer, the tokenizer and the command registry.
//
// All console text runs through one 64 KB command buffer, is cut into lines
// (line feeds, carriage returns and ';' outside quotes and comments), and
// each line is split into tokens. The first token names a registered
// command, a console variable, a game module's command, or else the line
// goes to the server. Main thread only.
#pragma once

#include "core/types.h"

enum execWhen_t : int {
  EXEC_NOW = 0,        // run at once, as one line
  EXEC_INSERT = 1,     // put in front of the buffer
  EXECUTE_APPEND = 2,  // add to the end of the buffer
  EXEC_APPEND = EXECUTE_APPEND,
};

inline constexpr int CBUF_SIZE = 65536;      // bytes of console text the buffer holds
inline constexpr int CMD_LINE_LIMIT = 1023;  // characters of one buffered line

using xcommand_t = void (*)();
// Called with the partial text of the argument being completed and its number.
using completionFunc_t = void (*)(const char *args, int argNum);

// Empties the buffer.
void Cbuf_Setup();
// Appends text (copied). Text that does not fit is dropped whole with
// "Cbuf_AddText: overflow".
void Cbuf_AddText(const char *text);
// Puts text and a line feed in front of the buffer (copied). Text that does
// not fit is dropped whole with "Cbuf_InsertText overflowed".
void Cbuf_InsertText(const char *text);
// EXEC_NOW runs a non-empty text at once as one line (';' and line feeds do
// not separate) or, with NULL or "", runs the buffer; EXEC_INSERT and
// EXECUTE_APPEND as the two calls above. Any other value is a fatal error.
void Cbuf_ExecuteText(execWhen_t when, const char *text);
// Runs the buffer's lines until it is empty or a `wait` holds it. A line
// longer than CMD_LINE_LIMIT is dropped whole with a warning.
void Cbuf_RunLines();
// Tests: copies the text waiting to run into out, terminated and cut to size.
void Cbuf_CopyPending(char *out, int size);

// Tokenize a line into the current command (one per process, replaced by
// every tokenization): with '"' grouping words, or with '"' as an ordinary
// character. At most 1024 tokens of a line's first 8191 characters.
void Cmd_SplitLine(const char *text);
void Cmd_SplitLineNoQuotes(const char *text);
int Cmd_ArgCount();
// Token at the index, "" when there is none. Valid until the next tokenization.
const char *Cmd_ArgAt(int index);
void Cmd_CopyArg(int index, char *buffer, int size);
// Tokens from `first` on joined by single spaces, in a static buffer that
// the next join overwrites; "" when none.
const char *Cmd_JoinArgsFrom(int first);
// Tokens 1 and on, joined by single spaces, copied bounded into buffer.
void Cmd_CopyAllArgs(char *buffer, int size);
// The tokenized line as given.
const char *Cmd_CommandText();
void Cmd_ClearTokens();
// Turns every character of `chars` in tokens 1 and on into a space.
void Cmd_BlankArgChars(const char *chars);

// Registers a command (a NULL handler: a game module's command). A name that
// exists already (case-insensitive) is left unchanged; with a handler given
// that prints "Cmd_AddCommand: %s already defined".
void Cmd_AddCommand(const char *name, xcommand_t handler);
void Cmd_SetCommandCompletion(const char *name, completionFunc_t completion);
// Removes the command; nothing when missing.
void Cmd_Unregister(const char *name);
// For game modules: removing a command that has a handler is a drop error.
void Cmd_UnregisterRestricted(const char *name);
// Removes every command without a handler.
void Cmd_RemoveModuleCommands();
// Calls `callback` with every command name in list order.
void Cmd_EnumerateCommands(void (*callback)(const char *name));
// 1 when the command exists (its completion, if any, was called), else 0.
int Cmd_RunCompletion(const char *name, const char *partial, int argNum);
// Runs one line: a command, a variable, a module command or the server.
void Cmd_ExecuteLine(const char *text);
// Registers cmdlist, exec, execq, vstr, echo and wait.
void Cmd_RegisterBuiltins();
// Test reset: empties the buffer, the wait count and the current command,
// and removes every command.
void Cmd_Reset();

// Name filters of the listings, case-insensitive for ASCII letters.
// Com_MatchPattern: the pattern ('*', '?', '[set]') matches the beginning of
// the name. Com_MatchWildcard: '*' and '?' match the whole name.
// Com_MatchPathPattern: Com_MatchPattern with ':' and '\\' read as '/'.
// Com_HasPatterns: 1 when the text holds '*' or '?'.
int Com_MatchPattern(const char *pattern, const char *name);
int Com_MatchWildcard(const char *pattern, const char *name);
int Com_MatchPathPattern(const char *pattern, const char *name);
int Com_HasPatterns(const char *text);
