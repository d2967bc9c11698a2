// The reliable-command ring of each client and the formatted send.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/sv_local.h"

namespace {

// Longest text the formatted send keeps.
constexpr int COMMAND_TEXT_SIZE = 1152;
// Texts of this length or more need a client that takes long commands.
constexpr int LONG_COMMAND_CHARS = MAX_STRING_CHARS - 1;
// Characters of a broadcast echo.
constexpr int ECHO_SIZE = 2048;

char *Slot(serverClient_t *client, int sequence) {
  return client->reliableCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)];
}

void PrintPendingCommands(serverClient_t *client, const char *refused) {
  Com_Print("===== pending server commands =====\n");
  int first = client->reliableAcknowledge + 1;
  if (client->reliableSequence - first > MAX_RELIABLE_COMMANDS) {
    first = client->reliableSequence - MAX_RELIABLE_COMMANDS;
  }
  for (int i = first; i < client->reliableSequence; ++i) {
    Com_Print("cmd %5d: %s\n", i, Slot(client, i));
  }
  Com_Print("cmd %5d: %s\n", client->reliableSequence, refused);
}

// The console echo of a broadcast print: line breaks shown as "\n".
void EchoBroadcast(const char *text) {
  char echo[ECHO_SIZE];
  int out = 0;
  for (const char *c = text; *c && out < ECHO_SIZE - 3; ++c) {
    if (*c == '\n') {
      echo[out++] = '\\';
      echo[out++] = 'n';
    } else {
      echo[out++] = *c;
    }
  }
  echo[out] = '\0';
  Com_Print("broadcast: %s\n", echo);
}

void QueueIfTaken(serverClient_t *client, const char *text, int length) {
  if (length >= LONG_COMMAND_CHARS && !client->longCommands) return;
  SV_QueueReliableCommand(client, text);
}

}  // namespace

void SV_QueueReliableCommand(serverClient_t *client, const char *text) {
  if (client->state < CS_PRIMED) return;
  client->reliableSequence++;
  if (client->reliableSequence - client->reliableAcknowledge > MAX_RELIABLE_COMMANDS) {
    // The ring keeps the unacknowledged commands; the drop's own commands
    // to this client find it full too and are refused without a second drop.
    if (!client->dropping) PrintPendingCommands(client, text);
    client->reliableSequence--;
    if (!client->dropping) SV_DisconnectClient(client, "Server command overflow");
    return;
  }
  Orv_strncpyz(Slot(client, client->reliableSequence), text, MAX_STRING_CHARS);
}

void SV_SendCommandText(serverClient_t *client, const char *fmt, ...) {
  char text[COMMAND_TEXT_SIZE];
  va_list args;
  va_start(args, fmt);
  int length = vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (length < 0) return;
  if (client) {
    QueueIfTaken(client, text, length);
    return;
  }
  if (Cvar_IntegerValue("dedicated") && !strncmp(text, "print", 5)) EchoBroadcast(text);
  for (int i = 0; i < SV_ClientCount(); ++i) QueueIfTaken(&svs.clients[i], text, length);
}
