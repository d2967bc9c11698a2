// The command registry and running one line.
#include "client/client.h"
#include "core/cmd.h"
#include "core/cmd_local.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/strings.h"
#include "server/server.h"

namespace {

// Keeps the commands in one singly linked list and runs console lines against it. Cmd_ExecuteLine
// tokenizes the line, looks up token 0 and, when no handler takes it, offers the line to the
// variables, the modules and at last the client's forwarding. Lookups work on the link that points
// at a node, so removing it or moving it to the front needs no second walk. The list order can
// change with an addition, a removal or an executed line.
struct command_t {
  command_t *next;
  char *name;
  xcommand_t handler;  // NULL: served by a game module
  completionFunc_t completion;
};

command_t *cmdList;

// The link that points at the named command, or NULL.
command_t **FindLink(const char *name) {
  for (command_t **link = &cmdList; *link; link = &(*link)->next) {
    if (!Orv_stricmp((*link)->name, name)) return link;
  }
  return nullptr;
}

command_t *Find(const char *name) {
  command_t **link = FindLink(name);
  return link ? *link : nullptr;
}

void RemoveAt(command_t **link) {
  command_t *cmd = *link;
  *link = cmd->next;
  Z_Free(cmd->name);
  Z_Free(cmd);
}

// A command that runs moves to the front, so frequent ones are found first.
command_t *FindAndRaise(const char *name) {
  command_t **link = FindLink(name);
  if (!link) return nullptr;
  command_t *cmd = *link;
  *link = cmd->next;
  cmd->next = cmdList;
  cmdList = cmd;
  return cmd;
}

bool ClientRunning() { return Cvar_IntegerValue("cl_running") != 0; }
bool ServerRunning() { return Cvar_IntegerValue("sv_running") != 0; }

}  // namespace

void Cmd_AddCommand(const char *name, xcommand_t handler) {
  if (Find(name)) {
    if (handler) Com_Print("Cmd_AddCommand: %s already defined\n", name);
    return;
  }
  command_t *cmd = (command_t *)Z_SmallMalloc(sizeof(command_t));
  cmd->name = Z_CopyString(name);
  cmd->handler = handler;
  // All four fields are set here, so nothing depends on the allocator clearing the memory.
  cmd->completion = nullptr;
  cmd->next = cmdList;
  cmdList = cmd;
}

void Cmd_SetCommandCompletion(const char *name, completionFunc_t completion) {
  if (command_t *cmd = Find(name)) cmd->completion = completion;
}

void Cmd_Unregister(const char *name) {
  if (command_t **link = FindLink(name)) RemoveAt(link);
}

void Cmd_UnregisterRestricted(const char *name) {
  command_t **link = FindLink(name);
  if (!link) return;
  // Com_Raise does not return, so RemoveAt below sees only commands without a handler.
  if ((*link)->handler) {
    Com_Raise(ERROR_DROP, "Restricted source tried to remove system command \"%s\"", name);
  }
  RemoveAt(link);
}

void Cmd_RemoveModuleCommands() {
  for (;;) {
    command_t **link = &cmdList;
    while (*link && (*link)->handler) link = &(*link)->next;
    if (!*link) return;
    RemoveAt(link);
  }
}

void Cmd_RemoveAllCommands() {
  while (cmdList) RemoveAt(&cmdList);
}

void Cmd_EnumerateCommands(void (*callback)(const char *name)) {
  // The next link is read after the callback, so the callback must not remove the command it is
  // given.
  for (command_t *cmd = cmdList; cmd; cmd = cmd->next) callback(cmd->name);
}

int Cmd_RunCompletion(const char *name, const char *partial, int argNum) {
  // Uses the plain lookup, so completing a name does not reorder the list.
  command_t *cmd = Find(name);
  if (!cmd) return 0;
  if (cmd->completion) cmd->completion(partial, argNum);
  return 1;
}

void Cmd_ExecuteLine(const char *text) {
  Cmd_SplitLine(text);
  if (!Cmd_ArgCount()) return;
  command_t *cmd = FindAndRaise(Cmd_ArgAt(0));
  if (cmd && cmd->handler) {
    // The record is not touched after this call, so a handler may remove its own command.
    cmd->handler();
    return;
  }
  if (Cvar_HandleConsoleName()) return;
  if (ClientRunning() && CL_CGameConsoleCommand()) return;
  if (ServerRunning() && SV_GameConsoleCommand()) return;
  if (ClientRunning() && CL_UIConsoleCommand()) return;
  CL_ForwardUnknownCommand(text);
}

void Cmd_Reset() {
  Cbuf_Setup();
  cmdWaitCount = 0;
  Cmd_ClearTokens();
  Cmd_RemoveAllCommands();
}
