// Downloads of the paks a game state references: the walk through the
// download list (over the server's redirect or block by block in band),
// the in-band blocks, and the map download that a command or an absent map
// starts.
#include <cstring>

#include "client/cl_download_local.h"

namespace {

// Blocks numbered on the wire in 16 bits: block 0 carries the file size
// only as the download's very first block. A block 0 seen while fewer than
// half the number range arrived can only be that one (sent again when the
// server resent its window before the acknowledgement came).
constexpr int kFirstBlockRange = 0x8000;

// The first item of the list split off: remote and local name, the list
// keeping the rest. False when there is none or it has no local name.
bool TakeFirstItem(char *remote, int remoteSize, char *local, int localSize) {
  char *s = clc.downloadList;
  if (*s == '@') s++;
  char *at = strchr(s, '@');
  if (!at) return false;
  *at = 0;
  Orv_strncpyz(remote, s, remoteSize);
  char *localStart = at + 1;
  char *next = strchr(localStart, '@');
  if (next) *next = 0;
  Orv_strncpyz(local, localStart, localSize);
  if (next) {
    *next = '@';
    memmove(clc.downloadList, next, strlen(next) + 1);
  } else {
    clc.downloadList[0] = 0;
  }
  return true;
}

// True when the HTTP download of the server's redirect started.
bool TryRedirect(const char *remote, const char *local) {
  int client = Cvar_IntegerValue("cl_allowDownload");
  int server = clc.serverAllowDownload;
  if (client & DLF_NO_REDIRECT) {
    if (!(server & DLF_NO_REDIRECT))
      Com_Print(
          "WARNING: server allows download redirection, but it disabled by client configuration "
          "(cl_allowDownload is %d)\n",
          client);
  } else if (server & DLF_NO_REDIRECT) {
    Com_Print("WARNING: server does not allow download redirection (sv_allowDownload is %d)\n",
              server);
  } else if (!clc.serverDownloadURL[0]) {
    Com_Print("WARNING: server allows download redirection, but does not have sv_dlURL set\n");
  } else if (!CL_cURL_LoadLibrary()) {
    Com_Print("WARNING: could not load cURL library\n");
  } else {
    char url[MAX_STRING_CHARS * 2];
    Com_sprintf(url, sizeof(url), "%s/%s", clc.serverDownloadURL, remote);
    CL_cURL_BeginDownload(local, url);
    clc.downloadRestart = 1;
    return true;
  }
  return false;
}

void BeginInBand(const char *remote, const char *local) {
  int client = Cvar_IntegerValue("cl_allowDownload");
  if (client & DLF_NO_UDP)
    Com_Raise(ERROR_DROP, "UDP Downloads are disabled on your client. (cl_allowDownload is %d)",
              client);
  Com_DevPrint(
      "***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n"
      "****************************\n",
      local, remote);
  Orv_strncpyz(clc.downloadName, local, sizeof(clc.downloadName));
  Com_sprintf(clc.downloadTempName, sizeof(clc.downloadTempName), "%s.tmp", local);
  CL_StartProgressVariables(remote);
  clc.downloadBlock = 0;
  clc.downloadCount = 0;
  char command[MAX_STRING_CHARS];
  Com_sprintf(command, sizeof(command), "download %s", remote);
  CL_QueueReliable(command, 0);
  clc.downloadRestart = 1;
}

// Tells the server to stop and goes on with the next item; the refused file
// counts as not downloaded.
void SkipToNextItem() {
  CL_QueueReliable("stopdl", 0);
  clc.downloadName[0] = 0;
  CL_BeginDownload();
}

// Opens the temporary file for the first chunk; false when the download
// was given up.
bool OpenDownloadFile(const byte *chunk, int size) {
  if (!CL_IsPakStart(chunk, size)) {
    Com_Print("^3Invalid pak signature for %s\n", clc.downloadName);
    SkipToNextItem();
    return false;
  }
  if (FS_IsDownloadName(clc.downloadName))
    clc.download = FS_SV_FOpenFileWrite(clc.downloadTempName);
  if (!clc.download) {
    Com_Print("Could not create %s\n", clc.downloadTempName);
    SkipToNextItem();
    return false;
  }
  return true;
}

void EndDownloadFile() {
  FS_Close(clc.download);
  clc.download = 0;
  FS_SV_Rename(clc.downloadTempName, clc.downloadName);
  for (int i = 0; i < 2; i++) CL_WriteUserCmdPacket();
  CL_BeginDownload();
}

}  // namespace

void CL_BeginDownload() {
  if (clc.downloadName[0] && !FS_HomePakIsReferenced(clc.downloadName)) {
    // Gone before the error, so that it never joins a search path.
    FS_SV_Remove(clc.downloadName);
    Com_Raise(ERROR_DROP, "Incorrect checksum for file: %s", clc.downloadName);
  }
  clc.downloadName[0] = 0;
  clc.downloadTempName[0] = 0;
  Cvar_SetString("cl_downloadName", "");
  char remote[MAX_STRING_CHARS], local[MAX_STRING_CHARS];
  if (!TakeFirstItem(remote, sizeof(remote), local, sizeof(local))) {
    CL_DownloadsDone();
    return;
  }
  if (!TryRedirect(remote, local)) BeginInBand(remote, local);
}

void CL_ParseDownloadBlock(msg_t *msg) {
  int block = MSG_GetInt16(msg) & 0xffff;
  if (block == 0 && clc.downloadBlock < kFirstBlockRange) {
    int size = MSG_GetInt32(msg);
    if (size < 0) Com_Raise(ERROR_DROP, "%s", MSG_GetString(msg));
    if (!clc.downloadBlock) {
      clc.downloadSize = size;
      Cvar_SetInteger("cl_downloadSize", size);
    }
  }
  int size = MSG_GetInt16(msg);
  if (size < 0 || size > MAX_MSGLEN)
    Com_Raise(ERROR_DROP, "CL_ParseDownload: Invalid size %d for download chunk", size);
  static byte chunk[MAX_MSGLEN];
  MSG_GetBytes(msg, chunk, size);
  if (msg->readPos > msg->size)
    Com_Raise(ERROR_DROP, "CL_ParseServerMessage: read past end of server message");
  if (block != (clc.downloadBlock & 0xffff)) {
    Com_DevPrint("CL_ParseDownload: Expected block %d, got %d\n", clc.downloadBlock & 0xffff,
                 block);
    return;
  }
  if (!clc.download && !OpenDownloadFile(chunk, size)) return;
  if (size) FS_Write(chunk, size, clc.download);
  char command[32];
  Com_sprintf(command, sizeof(command), "nextdl %d", clc.downloadBlock);
  CL_QueueReliable(command, 0);
  clc.downloadBlock++;
  clc.downloadCount += size;
  Cvar_SetInteger("cl_downloadCount", clc.downloadCount);
  if (!size) EndDownloadFile();
}

int CL_DownloadMap(const char *word, const char *name, int autoDownload) {
  const char *source = Cvar_StringValue("dl_source");
  if (!source[0]) {
    Com_Print("^3dl_source cvar is not set\n");
    return 0;
  }
  while (*name == '\\' || *name == '/') name++;
  if (const char *slash = strrchr(name, '/')) name = slash + 1;
  if (!Com_DL_CheckFileName(name)) {
    Com_Print("^3invalid file name: '%s'.\n", name);
    return 0;
  }
  char map[MAX_STRING_CHARS];
  Orv_strncpyz(map, name, sizeof(map));
  if (!Orv_stricmp(word, "dlmap")) {
    FS_CutSuffix(map, ".pk3");
    if (!map[0]) return 0;
    char path[MAX_STRING_CHARS + 16], pak[MAX_STRING_CHARS];
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", map);
    if (FS_LocateInPaks(path, nullptr, pak)) {
      Com_Print("^3 map %s already exists in %s.pk3\n", map, pak);
      return 0;
    }
  }
  return Com_DL_Begin(&mapDownload, name, source, autoDownload);
}
