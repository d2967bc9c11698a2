// Downloads to clients: referenced paks sent in blocks of 1024 bytes with a
// window of 48 blocks in flight, resent after a second without
// acknowledgement and paced by sv_dlRate.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/sv_local.h"

namespace {

// Measured on svs.time from the latest block sent or acknowledged, whichever came last.
constexpr int RESEND_MSEC = 1000;
constexpr int ALLOW_DOWNLOAD = 1;          // sv_allowDownload: downloads from the server
constexpr int REFUSE_DOWNLOAD = 4;         // sv_allowDownload: ... refused all the same
// Block counters are plain ints that run past 65535, so acknowledgements are compared on the low
// 16 bits only.
constexpr int BLOCK_NUMBER_MASK = 0xFFFF;  // the wire carries 16 bits

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The word of sv_referencedPakNames that names base (the file name without
// its extension), compared as paths are; false when none does.
bool FindReferencedPak(const char *base, char *word, int size) {
  const char *list = Cvar_StringValue("sv_referencedPakNames");
  while (*list) {
    while (IsBlank(*list)) ++list;
    const char *start = list;
    while (*list && !IsBlank(*list)) ++list;
    int length = int(list - start);
    // Skips the empty word left by trailing blanks, and words that would not fit with their
    // closing zero.
    if (!length || length >= size) continue;
    memcpy(word, start, size_t(length));
    word[length] = '\0';
    if (!FS_PathsDiffer(word, base)) return true;
  }
  return false;
}

// ACCEPTED lets OpenDownload go on to open the file; each other value has its own text for the
// client in RefusalText.
enum refusal_t { ACCEPTED, NOT_REFERENCED, ADDON_PAK, STOCK_PAK, DISABLED, NOT_FOUND };

// Which pak of the server's list the request names; the pak path to open
// (the server's own spelling) goes to path.
refusal_t ClassifyRequest(const char *name, char *path, int size) {
  const char *dot = strrchr(name, '.');
  // A name without a dot or with another extension is refused before the list is searched.
  if (!dot || Orv_stricmp(Com_ExtensionOf(name), "pk3")) return NOT_REFERENCED;
  char base[MAX_OSPATH];
  Com_DropExtension(name, base, sizeof(base));
  char word[MAX_OSPATH];
  if (!FindReferencedPak(base, word, sizeof(word))) return NOT_REFERENCED;
  // From here on the matched word of the list is used, not the client's text, so the path that
  // gets opened is spelled by the server.
  if (FS_IsStockPakName(word, "addonpack", 4)) return ADDON_PAK;
  if (FS_IsStockPakName(word, "rodave3", 9)) return STOCK_PAK;
  Com_sprintf(path, size, "%s.pk3", word);
  return ACCEPTED;
}

void PrintRefusal(refusal_t refusal, int slot, const char *name) {
  switch (refusal) {
    case NOT_REFERENCED:
      Com_Print("clientDownload: %d : \"%s\" is not referenced and cannot be downloaded.\n", slot,
                name);
      break;
    case ADDON_PAK:
    case STOCK_PAK:
      Com_Print("clientDownload: %d : \"%s\" cannot download kolm pk3 files\n", slot, name);
      break;
    case DISABLED:
      Com_Print("clientDownload: %d : \"%s\" download disabled\n", slot, name);
      break;
    case NOT_FOUND:
      Com_Print("clientDownload: %d : \"%s\" file not found on server\n", slot, name);
      break;
    case ACCEPTED:
      break;
  }
}

// Builds the text that goes to the client, while PrintRefusal writes the console's line.
void RefusalText(refusal_t refusal, const char *name, char *text, int size) {
  switch (refusal) {
    case NOT_REFERENCED:
      Com_sprintf(text, size, "File \"%s\" is not referenced and cannot be downloaded.", name);
      break;
    case ADDON_PAK:
      Com_sprintf(text, size,
                  "Cannot autodownload Team Zandor file \"%s\"\n"
                  "The Team Zandor mission pack can be found in your local game store.",
                  name);
      break;
    case STOCK_PAK:
      Com_sprintf(text, size, "Cannot autodownload kolm pk3 file \"%s\"", name);
      break;
    case DISABLED:
      // Both formats take the name exactly once, so either can be chosen with the same argument.
      Com_sprintf(text, size,
                  Cvar_IntegerValue("sv_pure")
                      ? "Could not download \"%s\" because autodownloading is disabled on the "
                        "server.\n\nYou will need to get this file elsewhere before you can "
                        "connect to this pure server.\n"
                      : "Could not download \"%s\" because autodownloading is disabled on the "
                        "server.\n\nThe server you are connecting to is not a pure server, set "
                        "autodownload to No in your settings and you might be able to join the "
                        "game anyway.\n",
                  name);
      break;
    case NOT_FOUND:
      Com_sprintf(text, size, "File \"%s\" not found on server for autodownloading.\n", name);
      break;
    case ACCEPTED:
      text[0] = '\0';
      break;
  }
}

// Begins each download message, refusal or block, with the same header. The message writes into
// the caller's area, which must stay alive until it is transmitted.
void StartMessage(msg_t *msg, byte *area, int size, const serverClient_t *client) {
  MSG_Attach(msg, area, size);
  MSG_PutInt32(msg, client->lastClientCommand);
  MSG_PutUint8(msg, svc_download);
}

// A refusal has the shape of block 0, with -1 where the file size would stand and the text after
// it.
void SendRefusal(serverClient_t *client, refusal_t refusal) {
  int slot = SlotOf(client);
  PrintRefusal(refusal, slot, client->downloadName);
  char text[MAX_STRING_CHARS];
  RefusalText(refusal, client->downloadName, text, sizeof(text));
  byte area[MAX_MSGLEN];
  msg_t msg;
  StartMessage(&msg, area, sizeof(area), client);
  MSG_PutInt16(&msg, 0);
  MSG_PutInt32(&msg, -1);
  MSG_WriteString(&msg, text);
  MSG_PutUint8(&msg, svc_EOF);
  // Clears downloadName, so it must follow the texts built from that name. With the name gone
  // SV_PumpDownloads passes this client by, and the refusal goes out once.
  SV_CloseDownload(client);
  SV_Netchan_Transmit(client, &msg);
}

// Opens the requested pak, or tells the client why not: true when it opened.
bool OpenDownload(serverClient_t *client) {
  char path[MAX_OSPATH] = "";
  refusal_t refusal = ClassifyRequest(client->downloadName, path, sizeof(path));
  int allow = Cvar_IntegerValue("sv_allowDownload");
  // The refusing bit beats the allowing one: 1 permits downloads, while 0, 4 and 5 all end as
  // DISABLED. A pak that is refused for another reason keeps that reason.
  if (refusal == ACCEPTED && (!(allow & ALLOW_DOWNLOAD) || (allow & REFUSE_DOWNLOAD)))
    refusal = DISABLED;
  if (refusal == ACCEPTED) {
    client->downloadSize = FS_SV_FOpenFileRead(path, &client->download);
    // A size of 0 with a valid handle is accepted; such a file is sent as a single empty block.
    if (client->downloadSize < 0 || !client->download) refusal = NOT_FOUND;
  }
  if (refusal != ACCEPTED) {
    SendRefusal(client, refusal);
    return false;
  }
  Com_Print("clientDownload: %d : beginning \"%s\"\n", SlotOf(client), client->downloadName);
  // The counters restart for each file. Blocks from downloadClientBlock up to, but not including,
  // downloadCurrentBlock are read and not yet acknowledged; downloadXmitBlock is the next to send.
  client->downloadEOF = 0;
  client->downloadCount = 0;
  client->downloadClientBlock = 0;
  client->downloadCurrentBlock = 0;
  client->downloadXmitBlock = 0;
  return true;
}

// The block buffers form a ring: with a window of 48, block 50 uses slot 2 again, which is free
// once block 2 has been acknowledged.
int WindowIndex(int block) { return block % MAX_DOWNLOAD_WINDOW; }
bool WindowHasRoom(const serverClient_t *client) {
  return client->downloadCurrentBlock - client->downloadClientBlock < MAX_DOWNLOAD_WINDOW;
}

// Fills the window from the file, then adds one empty block as the end mark. A file of 2500 bytes
// becomes blocks of 1024, 1024 and 452 bytes and a fourth of size 0.
void ReadAhead(serverClient_t *client) {
  while (WindowHasRoom(client) && client->downloadCount != client->downloadSize) {
    int index = WindowIndex(client->downloadCurrentBlock);
    // A slot's buffer is allocated on first use and kept for later blocks; SV_CloseDownload frees
    // them all.
    if (!client->downloadBlocks[index])
      client->downloadBlocks[index] = (byte *)Z_Malloc(MAX_DOWNLOAD_BLOCK);
    int want = client->downloadSize - client->downloadCount;
    if (want > MAX_DOWNLOAD_BLOCK) want = MAX_DOWNLOAD_BLOCK;
    int got = FS_Read(client->downloadBlocks[index], want, client->download);
    if (got <= 0) {
      // A read error ends the file where it stands.
      client->downloadSize = client->downloadCount;
      break;
    }
    client->downloadBlockSize[index] = got;
    client->downloadCount += got;
    client->downloadCurrentBlock++;
  }
  // The end mark needs a place in the window too. When the window is full it waits for a later
  // call, and downloadEOF keeps it from being added twice.
  if (client->downloadCount == client->downloadSize && !client->downloadEOF &&
      WindowHasRoom(client)) {
    client->downloadBlockSize[WindowIndex(client->downloadCurrentBlock)] = 0;
    client->downloadCurrentBlock++;
    client->downloadEOF = 1;
  }
}

void SendBlock(serverClient_t *client) {
  int block = client->downloadXmitBlock;
  int index = WindowIndex(block);
  int size = client->downloadBlockSize[index];
  byte area[MAX_MSGLEN];
  msg_t msg;
  StartMessage(&msg, area, sizeof(area), client);
  MSG_PutInt16(&msg, block);
  // The file size travels with the first block only.
  if (block == 0) MSG_PutInt32(&msg, client->downloadSize);
  MSG_PutInt16(&msg, size);
  // The end mark has no data, and its slot may not even have a buffer.
  if (size) MSG_PutBytes(&msg, client->downloadBlocks[index], size);
  MSG_PutUint8(&msg, svc_EOF);
  Com_DevPrint("clientDownload: %d : writing block %d\n", SlotOf(client), block);
  client->downloadXmitBlock++;
  client->downloadSendTime = svs.time;
  SV_Netchan_Transmit(client, &msg);
}

// One client's turn: 1 when a message went out.
int PumpClient(serverClient_t *client) {
  // A failed open has already sent the refusal, so it counts as a message.
  if (!client->download && !OpenDownload(client)) return 1;
  ReadAhead(client);
  if (client->downloadClientBlock == client->downloadCurrentBlock) return 0;
  // Everything read has been sent, so wait for acknowledgements and, after more than a second of
  // silence, go back to the oldest open block. With blocks 5 to 8 open, sending restarts at 5, one
  // block each turn.
  if (client->downloadXmitBlock == client->downloadCurrentBlock) {
    if (svs.time - client->downloadSendTime <= RESEND_MSEC) return 0;
    client->downloadXmitBlock = client->downloadClientBlock;
  }
  SendBlock(client);
  return 1;
}

}  // namespace

// Can be called with nothing open, since a zero handle and null buffers are skipped. It does not
// reset the block counters; OpenDownload does that.
void SV_CloseDownload(serverClient_t *client) {
  if (client->download) FS_Close(client->download);
  client->download = 0;
  client->downloadName[0] = '\0';
  for (byte *&block : client->downloadBlocks) {
    if (block) Z_Free(block);
    block = nullptr;
  }
}

void SV_ClientDownloadStart_f(serverClient_t *client) {
  // Ends any earlier download first, which also clears the name, so it must come before the copy.
  // The file itself is opened at the client's next turn in PumpClient.
  SV_CloseDownload(client);
  Orv_strncpyz(client->downloadName, Cmd_ArgAt(1), sizeof(client->downloadName));
}

void SV_ClientDownloadAck_f(serverClient_t *client) {
  int block = atoi(Cmd_ArgAt(1));
  int slot = SlotOf(client);
  // Only a block read for the open file can have reached the client.
  bool inFlight = client->download && client->downloadClientBlock < client->downloadCurrentBlock;
  // Acknowledgements must arrive in order and name the oldest open block; another number drops the
  // client. When block 65536 is open, a reply of 0 matches, as both are 0 in the low 16 bits.
  if (!inFlight ||
      (block & BLOCK_NUMBER_MASK) != (client->downloadClientBlock & BLOCK_NUMBER_MASK)) {
    SV_DisconnectClient(client, "broken download");
    return;
  }
  Com_DevPrint("clientDownload: %d : client acknowledge of block %d\n", slot, block);
  // A block with data moves the window on by one and restarts the resend timer. Size 0 is the end
  // mark, so its acknowledgement completes the file.
  if (client->downloadBlockSize[WindowIndex(client->downloadClientBlock)]) {
    client->downloadClientBlock++;
    client->downloadSendTime = svs.time;
    return;
  }
  Com_Print("clientDownload: %d : file \"%s\" completed\n", slot, client->downloadName);
  SV_CloseDownload(client);
}

void SV_ClientDownloadAbort_f(serverClient_t *client) {
  if (!client->downloadName[0]) return;
  Com_DevPrint("clientDownload: %d : file \"%s\" aborted\n", SlotOf(client), client->downloadName);
  SV_CloseDownload(client);
}

void SV_ClientDownloadDone_f(serverClient_t *client) {
  if (client->state == CS_ACTIVE) return;
  Com_DevPrint("clientDownload: %s Done\n", client->name);
  SV_SendClientGameState(client);
}

// Gives each connected client with a requested file one turn, so a pass sends at most one block
// per client. The count returned is what SV_DownloadWaitTime charges to the rate.
int SV_PumpDownloads() {
  int sent = 0;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state < CS_CONNECTED || !client->downloadName[0]) continue;
    sent += PumpClient(client);
  }
  return sent;
}

// Pumps the downloads when they are due and returns how many milliseconds the caller may wait,
// never more than the client send wait allows.
int SV_DownloadWaitTime() {
  int result = SV_ClientSendWaitTime();
  // Turns "no wait to report" into the largest int, so the comparisons below can simply take the
  // smaller value.
  if (result == -1) result = INT_MAX;
  int64_t rate = Cvar_IntegerValue("sv_dlRate");
  // Without a rate there is no pacing: 0 asks for another pass at once while blocks are still
  // going out.
  if (rate <= 0) return SV_PumpDownloads() ? 0 : result;

  int now = NET_Milliseconds();
  int ahead = svs.nextDownloadPumpTime - now;
  // Too early for the next pass, so only the remaining time is returned, plus one millisecond.
  if (ahead > 0) return ahead + 1 < result ? ahead + 1 : result;

  int sent = SV_PumpDownloads();
  if (!sent) return result;
  // The time these blocks take at the budget of sv_dlRate kilobytes a second.
  int64_t budget = int64_t(sent) * 1024000 / (rate * 1024);
  int64_t spent = int64_t(NET_Milliseconds()) - now;
  // Four blocks at a rate of 100 give a budget of 40 ms. If sending took 10, the next pass is due
  // 40 ms after the start and 30 are left to wait.
  if (spent < budget - 1) {
    svs.nextDownloadPumpTime = int(now + budget);
    int64_t left = budget - spent;
    return left < result ? int(left) : result;
  }
  // The budget is already used up, so the next pass follows almost immediately.
  svs.nextDownloadPumpTime = NET_Milliseconds() + 1;
  return result < 2 ? result : 2;
}
