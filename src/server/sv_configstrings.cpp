// Configstrings and the clients' user info.
#include <cstring>

#include "core/info.h"
#include "server/sv_local.h"

namespace {

// Keeps the server's indexed strings and passes each change on to the clients. SV_SetConfigstring
// stores a copy, sends it at once to active clients and marks it for primed ones, whose marks
// SV_SendPendingConfigstrings works off later. The table owns its strings, and StoredText lets
// readers treat an empty slot as "". The user info routines keep a client's text and the name
// taken from it in step.
const char *StoredText(int index) {
  const char *text = sv.configstrings[index];
  return text ? text : "";
}

// The callers use the index right after this, relying on Com_Raise not to return.
void CheckIndex(const char *routine, int index) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS)
    Com_Raise(ERROR_DROP, "%s: bad index %i", routine, index);
}

// Index 0 is kept from clients whose entity asks for that.
bool SkipsServerInfo(const serverClient_t *client, int index) {
  return index == CS_SERVERINFO && client->gameEntity &&
         (client->gameEntity->svFlags & SVF_SKIP_SERVERINFO);
}

// One "cs" command, or a series of pieces when the text is too long for one.
void SendConfigstring(serverClient_t *client, int index) {
  const char *text = StoredText(index);
  int length = int(strlen(text));
  if (length <= CS_PIECE_CHARS) {
    SV_SendCommandText(client, "cs %i \"%s\"", index, text);
    return;
  }
  for (int start = 0; start < length; start += CS_PIECE_CHARS) {
    int left = length - start;
    // The word tells the receiver where a piece belongs. A text of two and a half pieces goes out
    // as bcs0, bcs1, bcs2, and one of exactly two as bcs0, bcs2. The first piece cannot also be
    // the last, since short texts have left above.
    const char *word = start == 0 ? "bcs0" : left <= CS_PIECE_CHARS ? "bcs2" : "bcs1";
    int piece = left < CS_PIECE_CHARS ? left : CS_PIECE_CHARS;
    SV_SendCommandText(client, "%s %i \"%.*s\"", word, index, piece, text + start);
  }
}

serverClient_t *ClientForIndex(const char *routine, int clientNum) {
  if (clientNum < 0 || clientNum >= SV_ClientCount()) {
    Com_Raise(ERROR_DROP, "%s: bad index %i", routine, clientNum);
  }
  return &svs.clients[clientNum];
}

}  // namespace

// Leaves an allocated "" in each slot, while SV_FreeConfigstrings leaves null. Both release the
// old text first and read back as "".
void SV_ClearConfigstrings() {
  for (char *&text : sv.configstrings) {
    if (text) Z_Free(text);
    text = Z_CopyString("");
  }
}

void SV_FreeConfigstrings() {
  for (char *&text : sv.configstrings) {
    if (text) Z_Free(text);
    text = nullptr;
  }
}

void SV_SetConfigstring(int index, const char *text) {
  CheckIndex("SV_SetConfigstring", index);
  if (!text) text = "";
  // Besides saving traffic, this covers a caller that passes the stored pointer itself: the texts
  // are equal, so it is not freed before being copied.
  if (!strcmp(text, StoredText(index))) return;
  if (sv.configstrings[index]) Z_Free(sv.configstrings[index]);
  sv.configstrings[index] = Z_CopyString(text);
  // Outside a running game or a restart the text is just stored, with no client told.
  if (sv.state != SERVER_GAME && !sv.restarting) return;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state == CS_ACTIVE) {
      if (!SkipsServerInfo(client, index)) SendConfigstring(client, index);
    } else if (client->state == CS_PRIMED) {
      // Only a mark is set, so several changes while the client is primed end in one send of the
      // latest text.
      client->csUpdated[index] = 1;
    }
  }
}

void SV_GetConfigstring(int index, char *buffer, int size) {
  // A size below 1 leaves no room even for the terminator.
  if (size < 1) Com_Raise(ERROR_DROP, "SV_GetConfigstring: bufferSize == %i", size);
  CheckIndex("SV_GetConfigstring", index);
  Orv_strncpyz(buffer, StoredText(index), size);
}

void SV_SendPendingConfigstrings(serverClient_t *client) {
  for (int index = 0; index < MAX_CONFIGSTRINGS; ++index) {
    // A skipped server info keeps its mark, so a later call sends it if the entity flag is gone by
    // then.
    if (!client->csUpdated[index] || SkipsServerInfo(client, index)) continue;
    SendConfigstring(client, index);
    client->csUpdated[index] = 0;
  }
}

void SV_SetUserinfo(int clientNum, const char *text) {
  serverClient_t *client = ClientForIndex("SV_SetUserinfo", clientNum);
  Orv_strncpyz(client->userinfo, text ? text : "", sizeof(client->userinfo));
  // The name is read from the stored copy, so it matches userinfo even where the text was cut to
  // fit.
  Orv_strncpyz(client->name, Info_ValueForKey(client->userinfo, "name"), sizeof(client->name));
}

void SV_GetUserinfo(int clientNum, char *buffer, int size) {
  if (size < 1) Com_Raise(ERROR_DROP, "SV_GetUserinfo: bufferSize == %i", size);
  const serverClient_t *client = ClientForIndex("SV_GetUserinfo", clientNum);
  Orv_strncpyz(buffer, client->userinfo, size);
}
