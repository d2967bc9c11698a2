// HTTP downloads of the server's redirect: a missing pak fetched from the
// address the server publishes instead of block by block, and what both
// curl transfers share (opening the library, the options, the pak test).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "client/cl_download_local.h"
#include "platform/platform.h"

clientCurl_t clientCurl;

namespace {

void *clientCurlLibrary;
// The handles this file owns; clc.downloadCURL and clc.downloadCURLM show
// them to the frame, and leaving a server zeroes those copies only.
CURL *redirectEasy;
CURLM *redirectMulti;
// The temporary file's first bytes until the pak test can be made.
pakHead_t redirectHead;
// What a callback refused: raised as a drop error after the multi handle
// returned.
char redirectFailure[MAX_STRING_CHARS];

const curlSymbol_t kClientSymbols[] = {
    {"curl_version", (void **)&clientCurl.version},
    {"curl_easy_init", (void **)&clientCurl.easy_init},
    {"curl_easy_setopt", (void **)&clientCurl.easy_setopt},
    {"curl_easy_perform", (void **)&clientCurl.easy_perform},
    {"curl_easy_cleanup", (void **)&clientCurl.easy_cleanup},
    {"curl_easy_getinfo", (void **)&clientCurl.easy_getinfo},
    {"curl_easy_duphandle", (void **)&clientCurl.easy_duphandle},
    {"curl_easy_reset", (void **)&clientCurl.easy_reset},
    {"curl_easy_strerror", (void **)&clientCurl.easy_strerror},
    {"curl_multi_init", (void **)&clientCurl.multi_init},
    {"curl_multi_add_handle", (void **)&clientCurl.multi_add_handle},
    {"curl_multi_remove_handle", (void **)&clientCurl.multi_remove_handle},
    {"curl_multi_fdset", (void **)&clientCurl.multi_fdset},
    {"curl_multi_perform", (void **)&clientCurl.multi_perform},
    {"curl_multi_cleanup", (void **)&clientCurl.multi_cleanup},
    {"curl_multi_info_read", (void **)&clientCurl.multi_info_read},
    {"curl_multi_strerror", (void **)&clientCurl.multi_strerror},
};
constexpr int kClientSymbolCount = sizeof(kClientSymbols) / sizeof(kClientSymbols[0]);

void *OpenLibrary(const char *name) {
  if (void *library = Sys_LoadLibrary(name)) return library;
  char path[MAX_STRING_CHARS * 2];
  Com_sprintf(path, sizeof(path), "%s/%s", Sys_ProgramDirectory(), name);
  return Sys_LoadLibrary(path);
}

void ClearSlots(const curlSymbol_t *symbols, int count) {
  for (int i = 0; i < count; i++) *symbols[i].slot = nullptr;
}

void NoteRedirectFailure(const char *fmt, const char *name) {
  if (!redirectFailure[0]) Com_sprintf(redirectFailure, sizeof(redirectFailure), fmt, name);
}

// Opens the temporary file and writes the held first bytes; 0 when the
// body is no pak or the file cannot be created.
int OpenRedirectFile() {
  if (!CL_IsPakStart(redirectHead.bytes, redirectHead.count)) {
    NoteRedirectFailure("CL_cURL_CallbackWrite: invalid pak signature for %s", clc.downloadName);
    return 0;
  }
  if (FS_IsDownloadName(clc.downloadName))
    clc.download = FS_SV_FOpenFileWrite(clc.downloadTempName);
  if (!clc.download) {
    NoteRedirectFailure("CL_cURL_CallbackWrite: failed to open %s for writing",
                        clc.downloadTempName);
    return 0;
  }
  return FS_Write(redirectHead.bytes, redirectHead.count, clc.download) == redirectHead.count;
}

// The multi handle run again while it asks, at most 100 more times; false
// when it still asks (the rest waits for the next frame).
bool RunMulti() {
  int running = 0;
  CURLMcode code = clientCurl.multi_perform(redirectMulti, &running);
  for (int i = 0; code == CURLM_CALL_MULTI_PERFORM && i < 100; i++)
    code = clientCurl.multi_perform(redirectMulti, &running);
  return code != CURLM_CALL_MULTI_PERFORM;
}

// A failed transfer leaves no temporary file and no handles behind.
[[noreturn]] void FailRedirect(const char *text) {
  FS_SV_Remove(clc.downloadTempName);
  CL_cURL_Cleanup();
  Com_Raise(ERROR_DROP, "%s", text);
}

void FinishRedirect(CURLcode result) {
  int written = clc.download ? FS_CloseChecked(clc.download) : 1;
  clc.download = 0;
  if (redirectFailure[0]) FailRedirect(redirectFailure);
  long code = 0;
  clientCurl.easy_getinfo(redirectEasy, CURLINFO_RESPONSE_CODE, &code);
  if (result != CURLE_OK || !written) {
    char text[MAX_STRING_CHARS * 2];
    Com_sprintf(text, sizeof(text), "Download Error: %s Code: %ld URL: %s",
                result != CURLE_OK ? clientCurl.easy_strerror(result) : "write failed", code,
                clc.downloadURL);
    FailRedirect(text);
  }
  FS_SV_Rename(clc.downloadTempName, clc.downloadName);
  clc.downloadRestart = 1;
  CL_BeginDownload();
}

}  // namespace

// ---- Shared by both transfers ----

void *CL_OpenCurlLibrary(const curlSymbol_t *symbols, int count, int reportSymbols,
                         const char *failText) {
  const char *name = Cvar_StringValue("cl_cURLLib");
  Com_Print("Loading \"%s\"...", name);
  void *library = OpenLibrary(name);
  if (!library) return nullptr;
  int missing = 0;
  for (int i = 0; i < count; i++) {
    *symbols[i].slot = Sys_LibrarySymbol(library, symbols[i].name);
    if (!reportSymbols) {
    } else if (*symbols[i].slot) {
      Com_DevPrint("Loaded symbol %s (0x%p)\n", symbols[i].name, *symbols[i].slot);
    } else {
      Com_DevPrint("Can't load symbol %s\n", symbols[i].name);
    }
    if (!*symbols[i].slot) missing++;
  }
  Sys_TakeSymbolMisses();
  if (missing) {
    Sys_CloseLibrary(library);
    ClearSlots(symbols, count);
    Com_Print("%s", failText);
    return nullptr;
  }
  Com_Print("OK\n");
  return library;
}

int CL_IsPakStart(const byte *data, int64_t length) {
  if (length < PAK_HEAD_BYTES || data[0] != 'P' || data[1] != 'K') return 0;
  return (data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6);
}

void CL_SetTransferOptions(CURLcode (*setopt)(CURL *, CURLoption, ...), CURL *easy, const char *url,
                           const char *referer, const curlTransfer_t &transfer) {
  if (Cvar_IntegerValue("developer")) setopt(easy, CURLOPT_VERBOSE, 1L);
  setopt(easy, CURLOPT_URL, url);
  setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  setopt(easy, CURLOPT_REFERER, referer);
  setopt(easy, CURLOPT_USERAGENT, XORM_PRODUCT);
  setopt(easy, CURLOPT_WRITEFUNCTION, transfer.write);
  setopt(easy, CURLOPT_WRITEDATA, transfer.writeData);
  if (transfer.header) {
    setopt(easy, CURLOPT_HEADERFUNCTION, transfer.header);
    setopt(easy, CURLOPT_HEADERDATA, transfer.headerData);
  }
  setopt(easy, CURLOPT_NOPROGRESS, 0L);
  setopt(easy, CURLOPT_XFERINFOFUNCTION, transfer.progress);
  setopt(easy, CURLOPT_XFERINFODATA, transfer.progressData);
  setopt(easy, CURLOPT_FAILONERROR, 1L);
  setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  setopt(easy, CURLOPT_MAXREDIRS, 5L);
  // A redirect may not lead anywhere the first request could not go (a
  // local file, say). Libraries older than the named lists take the bits.
  static const char kAllowed[] = "http,https,ftp,ftps";
  if (setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowed) != CURLE_OK ||
      setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowed) != CURLE_OK) {
    long bits = CURLPROTO_HTTP | CURLPROTO_HTTPS | CURLPROTO_FTP | CURLPROTO_FTPS;
    setopt(easy, CURLOPT_PROTOCOLS, bits);
    setopt(easy, CURLOPT_REDIR_PROTOCOLS, bits);
  }
  // The frame advances a transfer once every few milliseconds: a receive
  // buffer this size takes in what arrived meanwhile in a few reads.
  setopt(easy, CURLOPT_BUFFERSIZE, 1L << 20);
}

void CL_StartProgressVariables(const char *name) {
  Cvar_SetString("cl_downloadName", name);
  Cvar_SetString("cl_downloadSize", "0");
  Cvar_SetString("cl_downloadCount", "0");
  Cvar_SetInteger("cl_downloadTime", cls.realtime);
}

void CL_FormatAmount(char *out, int size, int64_t bytes) {
  if (bytes < 1024) {
    Com_sprintf(out, size, "%iB", (int)bytes);
  } else if (bytes > 1048575) {
    Com_sprintf(out, size, "%i.%iMB", (int)(bytes / 1048576),
                (int)(bytes % 1048576 * 10 / 1048576));
  } else {
    Com_sprintf(out, size, "%iKB", (int)(bytes / 1024));
  }
}

// ---- The server's redirect ----

int CL_cURL_LoadLibrary() {
  if (clientCurlLibrary) return 1;
  clientCurlLibrary = CL_OpenCurlLibrary(kClientSymbols, kClientSymbolCount, 1,
                                         "FAIL One or more symbols not found\n");
  return clientCurlLibrary != nullptr;
}

void CL_cURL_Cleanup() {
  if (redirectMulti) {
    if (redirectEasy) {
      CURLMcode code = clientCurl.multi_remove_handle(redirectMulti, redirectEasy);
      if (code != CURLM_OK)
        Com_DevPrint("qcurl_multi_remove_handle failed: %s\n", clientCurl.multi_strerror(code));
    }
    CURLMcode code = clientCurl.multi_cleanup(redirectMulti);
    if (code != CURLM_OK)
      Com_DevPrint("CL_cURL_Cleanup: qcurl_multi_cleanup failed: %s\n",
                   clientCurl.multi_strerror(code));
  }
  if (redirectEasy) clientCurl.easy_cleanup(redirectEasy);
  redirectEasy = nullptr;
  redirectMulti = nullptr;
  clc.downloadCURL = clc.downloadCURLM = nullptr;
}

void CL_cURL_UnloadLibrary() {
  if (!clientCurlLibrary) return;
  CL_cURL_Cleanup();
  Sys_CloseLibrary(clientCurlLibrary);
  clientCurlLibrary = nullptr;
  ClearSlots(kClientSymbols, kClientSymbolCount);
}

void CL_cURL_BeginDownload(const char *localName, const char *remoteURL) {
  clc.cURLUsed = 1;
  Com_Print("URL: %s\n", remoteURL);
  Com_DevPrint(
      "***** CL_cURL_BeginDownload *****\nLocalname: %s\nRemoteURL: %s\n"
      "****************************\n",
      localName, remoteURL);
  CL_cURL_Cleanup();
  Orv_strncpyz(clc.downloadURL, remoteURL, sizeof(clc.downloadURL));
  Orv_strncpyz(clc.downloadName, localName, sizeof(clc.downloadName));
  Com_sprintf(clc.downloadTempName, sizeof(clc.downloadTempName), "%s.tmp", localName);
  CL_StartProgressVariables(localName);
  if (clc.download) FS_Close(clc.download);
  clc.download = 0;
  clc.downloadBlock = clc.downloadCount = 0;
  redirectHead.count = 0;
  redirectFailure[0] = 0;

  CURL *easy = clientCurl.easy_init();
  if (!easy) Com_Raise(ERROR_DROP, "CL_cURL_BeginDownload: qcurl_easy_init() failed");
  clc.downloadCURL = redirectEasy = easy;
  char referer[MAX_STRING_CHARS + 8];
  Com_sprintf(referer, sizeof(referer), "Hevr://%s", NET_AddressText(&clc.serverAddress));
  curlTransfer_t transfer = {CL_cURL_CallbackWrite,    &clc.download, nullptr, nullptr,
                             CL_cURL_ProgressCallback, nullptr};
  CL_SetTransferOptions(clientCurl.easy_setopt, easy, remoteURL, referer, transfer);
  CURLM *multi = clientCurl.multi_init();
  if (!multi) {
    CL_cURL_Cleanup();
    Com_Raise(ERROR_DROP, "CL_cURL_BeginDownload: qcurl_multi_init() failed");
  }
  clc.downloadCURLM = redirectMulti = multi;
  CURLMcode added = clientCurl.multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    CL_cURL_Cleanup();
    Com_Raise(ERROR_DROP, "CL_cURL_BeginDownload: qcurl_multi_add_handle() failed: %s",
              clientCurl.multi_strerror(added));
  }
  if (!(clc.serverAllowDownload & DLF_NO_DISCONNECT) && !clc.cURLDisconnected) {
    CL_QueueReliable("disconnect", 1);
    for (int i = 0; i < 3; i++) CL_WriteUserCmdPacket();
    clc.cURLDisconnected = 1;
  }
}

size_t CL_cURL_CallbackWrite(char *data, size_t size, size_t count, void *) {
  size_t total = size * count;
  size_t used = 0;
  if (!clc.download) {
    // The pak test waits for its 22 bytes however the body is split.
    while (used < total && redirectHead.count < PAK_HEAD_BYTES)
      redirectHead.bytes[redirectHead.count++] = (byte)data[used++];
    if (redirectHead.count < PAK_HEAD_BYTES) return total;
    if (!OpenRedirectFile()) return 0;
  }
  size_t rest = total - used;
  if (rest && FS_Write(data + used, (int)rest, clc.download) != (int)rest) return 0;
  return total;
}

int CL_cURL_ProgressCallback(void *, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  clc.downloadSize = (int)std::min<curl_off_t>(total, INT32_MAX);
  clc.downloadCount = (int)std::min<curl_off_t>(now, INT32_MAX);
  Cvar_SetInteger("cl_downloadSize", clc.downloadSize);
  Cvar_SetInteger("cl_downloadCount", clc.downloadCount);
  return 0;
}

void CL_cURL_RunTransfer() {
  if (!redirectMulti || !clc.downloadCURLM) return;
  if (!RunMulti()) return;
  int left = 0;
  CURLMsg *msg = clientCurl.multi_info_read(redirectMulti, &left);
  if (!msg || msg->msg != CURLMSG_DONE) return;
  CURLcode result = msg->data.result;
  // A body shorter than a pak's first bytes never opened the file.
  if (result == CURLE_OK && !clc.download)
    NoteRedirectFailure("CL_cURL_CallbackWrite: invalid pak signature for %s", clc.downloadName);
  FinishRedirect(result);
}

void CL_ResetRedirectForTests() {
  CL_cURL_UnloadLibrary();
  redirectHead = {};
  redirectFailure[0] = 0;
}
