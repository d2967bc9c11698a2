// Map downloads from the map-download service of dl_source: started by
// the dlmap and download commands or by a game state naming an absent map,
// advanced once per client frame.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/cl_download_local.h"
#include "platform/platform.h"

// Fetches one map pak at a time through a libcurl loaded at run time, with all state in the global
// mapDownload. Com_DL_Begin builds the URL and the handles, and Com_DL_RunTransfer then has to be
// called repeatedly to move data. During those calls libcurl runs the header, write and progress
// callbacks, which stop a transfer through their return value and leave the handles alone. Data
// goes to a temporary file that gets its final name only after a complete transfer. Com_DL_Release
// undoes any stage of this, so both the failure and the success paths end in it.
mapDownload_t mapDownload;

namespace {

// The slots are those of the global mapDownload, not of a passed pointer, so the functions taking
// a mapDownload_t only work with &mapDownload. A libcurl function newly used through api needs its
// entry here.
const curlSymbol_t kMapSymbols[] = {
    {"curl_version", (void **)&mapDownload.api.version},
    {"curl_easy_escape", (void **)&mapDownload.api.easy_escape},
    {"curl_free", (void **)&mapDownload.api.free},
    {"curl_easy_init", (void **)&mapDownload.api.easy_init},
    {"curl_easy_setopt", (void **)&mapDownload.api.easy_setopt},
    {"curl_easy_perform", (void **)&mapDownload.api.easy_perform},
    {"curl_easy_cleanup", (void **)&mapDownload.api.easy_cleanup},
    {"curl_easy_getinfo", (void **)&mapDownload.api.easy_getinfo},
    {"curl_easy_strerror", (void **)&mapDownload.api.easy_strerror},
    {"curl_multi_init", (void **)&mapDownload.api.multi_init},
    {"curl_multi_add_handle", (void **)&mapDownload.api.multi_add_handle},
    {"curl_multi_remove_handle", (void **)&mapDownload.api.multi_remove_handle},
    {"curl_multi_perform", (void **)&mapDownload.api.multi_perform},
    {"curl_multi_cleanup", (void **)&mapDownload.api.multi_cleanup},
    {"curl_multi_info_read", (void **)&mapDownload.api.multi_info_read},
    {"curl_multi_strerror", (void **)&mapDownload.api.multi_strerror},
};
constexpr int kMapSymbolCount = sizeof(kMapSymbols) / sizeof(kMapSymbols[0]);

// The first reason wins: a later, more general one such as "write failed" does not replace it.
// Com_DL_Release empties the text for the next transfer.
void NoteFailure(mapDownload_t *dl, const char *text) {
  if (!dl->failure[0]) Orv_strncpyz(dl->failure, text, sizeof(dl->failure));
}

// The template with every "%m" replaced by the escaped name; without one
// the name is appended as the last path element. 1 when "%m" was there.
int BuildURL(char *out, int size, const char *url, const char *escaped) {
  std::string text;
  int placeholder = 0;
  for (const char *s = url; *s; s++) {
    // With the name q3dm17, "maps/%m.pk3" gives "maps/q3dm17.pk3", while plain "maps" or "maps/"
    // gives "maps/q3dm17". Looking at s[1] stays inside the string, since at the last character it
    // is the terminator.
    if (s[0] == '%' && s[1] == 'm') {
      text += escaped;
      placeholder = 1;
      s++;
    } else {
      text += *s;
    }
  }
  if (!placeholder) {
    if (text.empty() || text.back() != '/') text += '/';
    text += escaped;
  }
  Orv_strncpyz(out, text.c_str(), size);
  return placeholder;
}

// The file name after the last '/', with a ".pk3" ending cut.
void BaseName(char *out, int size, const char *name) {
  const char *slash = strrchr(name, '/');
  Orv_strncpyz(out, slash ? slash + 1 : name, size);
  FS_CutSuffix(out, ".pk3");
}

// The random part keeps a leftover file of the same map from being hit. Bytes 12 34 56 78 (hex)
// give the value 34127856, so q3dm17 becomes "q3dm17.34127856.tmp" in the game directory.
void MakeTempName(mapDownload_t *dl) {
  byte random[4];
  Com_RandomBytes(random, sizeof(random));
  unsigned value =
      (unsigned)(random[0] | random[1] << 8) << 16 | (unsigned)(random[2] | random[3] << 8);
  Com_sprintf(dl->tempName, sizeof(dl->tempName), "%s%c%s.%08x.tmp", dl->gameDir, '/', dl->name,
              value);
}

// The final name below the home path, with the new file's checksum in it
// when a pak of the plain name is there already.
void FinalName(mapDownload_t *dl, char *out, int size) {
  Com_sprintf(out, size, "%s%c%s.pk3", dl->gameDir, '/', dl->name);
  if (!FS_SV_HasFile(out)) return;
  // The checksum comes from the temporary file, so this has to run before the rename. A file
  // already at the checksum name is removed to make room, while the pak of the plain name stays
  // untouched.
  int checksum = FS_HomePakChecksum(dl->tempName);
  Com_sprintf(out, size, "%s%c%s.%08x.pk3", dl->gameDir, '/', dl->name, (unsigned)checksum);
  if (FS_SV_HasFile(out)) FS_SV_Remove(out);
}

// The pak test once the first bytes are in, then the temporary file; 0 when
// the transfer is to stop.
int OpenMapFile(mapDownload_t *dl) {
  if (!CL_IsPakStart(dl->head.bytes, dl->head.count)) {
    Com_Print("^3Com_DL_CallbackWrite(): invalid pak signature for %s.\n", dl->name);
    NoteFailure(dl, "invalid pak signature");
    return 0;
  }
  char finalName[MAX_STRING_CHARS + 16];
  Com_sprintf(finalName, sizeof(finalName), "%s/%s.pk3", dl->gameDir, dl->name);
  // A name that FS_IsDownloadName refuses leaves the handle at 0, so the next test covers both a
  // refused name and a failed open.
  if (FS_IsDownloadName(finalName)) dl->file = FS_SV_FOpenFileWrite(dl->tempName);
  if (!dl->file) {
    NoteFailure(dl, "could not create the file");
    return 0;
  }
  // The head bytes were held back for the pak test and are not in the file yet. They must go in
  // before the rest of the body, or the pak would lack its beginning.
  return FS_Write(dl->head.bytes, dl->head.count, dl->file) == dl->head.count;
}

// At least one character must precede the ending, so ".pk3" alone is refused. The character check
// also rules out path separators, which keeps a name sent by the server inside the game directory.
bool ValidHeaderName(const char *name) {
  size_t length = strlen(name);
  return length > 4 && !Orv_stricmp(name + length - 4, ".pk3") && Com_DL_CheckFileName(name);
}

// The file name of a Content-Disposition header line: "" when the line has
// none, else the value up to its closing quote or the line end.
bool HeaderFileName(const char *line, char *out, int size) {
  const char *at = Orv_stristr(line, "content-disposition:");
  if (!at || !(at = Orv_stristr(at, "filename="))) return false;
  at += strlen("filename=");
  char quote = 0;
  if (*at == '"' || *at == '\'') quote = *at++;
  int n = 0;
  for (; *at && *at != '\r' && *at != '\n' && *at != quote && n < size - 1; at++) out[n++] = *at;
  out[n] = 0;
  return true;
}

void FormatProgress(mapDownload_t *dl, int64_t total, int64_t now) {
  char amount[32];
  CL_FormatAmount(amount, sizeof(amount), now);
  // libcurl reports a total of 0 while the size is unknown, so the percentage is left out then,
  // which also avoids dividing by zero. The product is taken in 64 bits: 1500000 of 4000000 bytes
  // gives 37%.
  if (total > 0) {
    Com_sprintf(dl->progressText, sizeof(dl->progressText), " downloading %s: %s (%i%%)", dl->name,
                amount, (int)(now * 100 / total));
  } else {
    Com_sprintf(dl->progressText, sizeof(dl->progressText), " downloading %s: %s", dl->name,
                amount);
  }
  curl_off_t speed = 0;
  if (!dl->cURL || !dl->api.easy_getinfo) return;
  if (dl->api.easy_getinfo(dl->cURL, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK && speed > 0) {
    char rate[40];
    CL_FormatAmount(amount, sizeof(amount), speed);
    Com_sprintf(rate, sizeof(rate), " %s/s", amount);
    Orv_strcat(dl->progressText, sizeof(dl->progressText), rate);
  }
}

// The order matters: the rename needs the names, clearing tempName keeps Com_DL_Release from
// deleting anything under it, and name and autoDownload are copied because the release wipes them.
// Only an automatic download goes on to tell the server "donedl" or, during a demo, to queue a
// video restart.
void FinishSuccess(mapDownload_t *dl) {
  char finalName[MAX_STRING_CHARS + 32];
  FinalName(dl, finalName, sizeof(finalName));
  FS_SV_Rename(dl->tempName, finalName);
  dl->tempName[0] = 0;  // renamed: nothing left to delete
  char name[MAX_STRING_CHARS];
  Orv_strncpyz(name, dl->name, sizeof(name));
  int autoDownload = dl->autoDownload;
  Com_DL_Release();
  FS_Restart_f();
  Com_Print("^2%s downloaded\n", name);
  if (!autoDownload) return;
  if (cls.state == CLS_CONNECTED && !clc.demoplaying) {
    CL_QueueReliable("donedl", 0);
  } else if (clc.demoplaying) {
    cls.cgameRestartPending = 1;
    Cbuf_AddText("vid_restart\n");
  }
}

// The error text must be fetched before the release, which clears the function pointers and closes
// the library. The drop is raised last, once everything is freed, and only for an automatic
// download while connected.
void FinishFailure(mapDownload_t *dl, CURLcode result, long code) {
  Com_Print("^1Download Error: %s Code: %ld\n", dl->api.easy_strerror(result), code);
  int autoDownload = dl->autoDownload;
  Com_DL_Release();
  if (autoDownload && cls.state == CLS_CONNECTED) Com_Raise(ERROR_DROP, "%s\n", "download error");
}

}  // namespace

int Com_DL_LoadLibrary(mapDownload_t *dl) {
  if (dl->library) return 1;
  dl->library =
      CL_OpenCurlLibrary(kMapSymbols, kMapSymbolCount, 0, "FAIL: One or more symbols not found\n");
  return dl->library != nullptr;
}

// The multi handle exists from late in Com_DL_Begin until Com_DL_Release. Demo loading also asks
// this, and stops reading messages while a download is active.
int Com_DL_IsActive() { return mapDownload.cURLM != nullptr; }

int Com_DL_AutoDownloading() { return Com_DL_IsActive() && mapDownload.autoDownload; }

const char *Com_DL_ProgressText() { return mapDownload.progressText; }

// Works from any partly built state, because each resource is tested first. The easy handle leaves
// the multi handle before either is destroyed, and the library closes last since those calls go
// through it. The file is closed before its temporary name is removed.
void Com_DL_Release() {
  mapDownload_t *dl = &mapDownload;
  if (dl->cURLM) {
    if (dl->cURL) dl->api.multi_remove_handle(dl->cURLM, dl->cURL);
    dl->api.multi_cleanup(dl->cURLM);
  }
  if (dl->cURL) dl->api.easy_cleanup(dl->cURL);
  dl->cURL = nullptr;
  dl->cURLM = nullptr;
  if (dl->file) FS_Close(dl->file);
  dl->file = 0;
  if (dl->autoDownload) {
    Cvar_SetString("cl_downloadName", "");
    Cvar_SetString("cl_downloadSize", "0");
    Cvar_SetString("cl_downloadCount", "0");
    Cvar_SetString("cl_downloadTime", "0");
  }
  dl->size = dl->count = 0;
  dl->URL[0] = dl->name[0] = 0;
  if (dl->tempName[0]) FS_SV_Remove(dl->tempName);
  dl->tempName[0] = 0;
  dl->progressText[0] = 0;
  dl->head.count = 0;
  dl->failure[0] = 0;
  dl->autoDownload = 0;
  if (dl->library) Sys_CloseLibrary(dl->library);
  dl->library = nullptr;
  dl->api = {};
}

// Accepts printable ASCII without '/', '\\' or ':'. Reading the bytes as unsigned puts those from
// 128 up above '~', so they are refused as well. An empty name passes, so callers must check the
// length themselves.
int Com_DL_CheckFileName(const char *name) {
  for (const unsigned char *s = (const unsigned char *)name; *s; s++) {
    if (*s < ' ' || *s > '~' || *s == '/' || *s == '\\' || *s == ':') return 0;
  }
  return 1;
}

// Returns 1 once the transfer is set up and 0 otherwise, with everything released again if a later
// step fails. Neither name nor url may point into dl, because the release below empties its
// strings before they are read.
int Com_DL_Begin(mapDownload_t *dl, const char *name, const char *url, int autoDownload) {
  if (dl->cURL && dl->URL[0]) {
    Com_Print("^3 already downloading %s\n", dl->name);
    return 0;
  }
  Com_DL_Release();
  if (!Com_DL_LoadLibrary(dl)) {
    Com_Print("^3Error initializing cURL library\n");
    return 0;
  }
  dl->cURL = dl->api.easy_init();
  if (!dl->cURL) {
    Com_Print("^1Com_DL_Begin: easy_init() failed\n");
    Com_DL_Release();
    return 0;
  }
  // Length 0 makes libcurl measure the string itself. The whole name is escaped, so a '/' in it
  // becomes "%2F". The result belongs to libcurl and must go back through its own free function.
  char *escaped = dl->api.easy_escape(dl->cURL, name, 0);
  if (!escaped) {
    Com_Print("^1Com_DL_Begin: easy_escape() failed\n");
    Com_DL_Release();
    return 0;
  }
  dl->useHeaderName = BuildURL(dl->URL, sizeof(dl->URL), url, escaped);
  Com_Print("URL: %s\n", dl->URL);
  dl->api.free(escaped);

  Orv_strncpyz(dl->gameDir,
               Cvar_IntegerValue("dl_useveruv3") ? FS_BaseGameDir() : FS_ActiveGameDir(),
               sizeof(dl->gameDir));
  BaseName(dl->name, sizeof(dl->name), name);
  if (!dl->name[0]) {
    Com_Print("^3 empty filename after extension strip.\n");
    Com_DL_Release();
    return 0;
  }
  // The temporary name is fixed here from the requested name. A header may still change dl->name
  // later, which affects only the final name.
  MakeTempName(dl);

  // The server's file name is listened to only when the template held "%m"; otherwise the
  // requested name stands.
  curlTransfer_t transfer = {
      Com_DL_CallbackWrite,    dl, dl->useHeaderName ? Com_DL_HeaderCallback : nullptr, dl,
      Com_DL_ProgressCallback, dl};
  CL_SetTransferOptions(dl->api.easy_setopt, dl->cURL, dl->URL, dl->URL, transfer);
  dl->cURLM = dl->api.multi_init();
  if (!dl->cURLM) {
    Com_Print("^1Com_DL_Begin: multi_init() failed\n");
    Com_DL_Release();
    return 0;
  }
  if (dl->api.multi_add_handle(dl->cURLM, dl->cURL) != CURLM_OK) {
    Com_Print("^1Com_DL_Begin: multi_add_handle() failed\n");
    Com_DL_Release();
    return 0;
  }
  // Set only after every step has succeeded, so the releases on the error paths above leave the
  // cl_download variables alone.
  dl->autoDownload = autoDownload;
  if (autoDownload) CL_StartProgressVariables(dl->name);
  return 1;
}

size_t Com_DL_HeaderCallback(char *data, size_t size, size_t count, void *userData) {
  mapDownload_t *dl = (mapDownload_t *)userData;
  size_t total = size * count;
  // Equality is refused too, because line needs one more byte for the terminator. Returning
  // anything but the full count makes libcurl abort the transfer.
  if (total >= MAX_STRING_CHARS) {
    Com_Print("^1Com_DL_HeaderCallback: header is too large.");
    NoteFailure(dl, "header is too large");
    return 0;
  }
  char line[MAX_STRING_CHARS];
  memcpy(line, data, total);
  line[total] = 0;
  char value[MAX_STRING_CHARS];
  if (!HeaderFileName(line, value, sizeof(value))) return total;
  if (!ValidHeaderName(value)) {
    Com_Print("^1Com_DL_HeaderCallback: bad file name '%s'\n", value);
    NoteFailure(dl, "bad file name");
    return 0;
  }
  FS_CutSuffix(value, ".pk3");
  Orv_strncpyz(dl->name, value, sizeof(dl->name));
  return total;
}

size_t Com_DL_CallbackWrite(char *data, size_t size, size_t count, void *userData) {
  mapDownload_t *dl = (mapDownload_t *)userData;
  size_t total = size * count, used = 0;
  if (!dl->file) {
    // The first bytes may arrive spread over several calls, so they are collected until the pak
    // test can run. Until then the call reports everything as consumed and no file exists;
    // afterwards only the part of this chunk past the head remains to be written.
    while (used < total && dl->head.count < PAK_HEAD_BYTES)
      dl->head.bytes[dl->head.count++] = (byte)data[used++];
    if (dl->head.count < PAK_HEAD_BYTES) return total;
    if (!OpenMapFile(dl)) return 0;
  }
  size_t rest = total - used;
  if (rest && FS_Write(data + used, (int)rest, dl->file) != (int)rest) {
    NoteFailure(dl, "write failed");
    return 0;
  }
  return total;
}

int Com_DL_ProgressCallback(void *userData, curl_off_t total, curl_off_t now, curl_off_t,
                            curl_off_t) {
  mapDownload_t *dl = (mapDownload_t *)userData;
  // Clamped because the fields are ints: 3000000000 bytes is stored as 2147483647. The progress
  // text below still uses the full 64-bit numbers.
  dl->size = (int)std::min<curl_off_t>(total, INT32_MAX);
  dl->count = (int)std::min<curl_off_t>(now, INT32_MAX);
  if (dl->autoDownload && cls.state == CLS_CONNECTED) {
    if (Key_IsHeld(K_ESCAPE)) {
      Com_Print("%s: aborted\n", dl->name);
      NoteFailure(dl, "aborted");
      return 1;
    }
    Cvar_SetInteger("cl_downloadSize", dl->size);
    Cvar_SetInteger("cl_downloadCount", dl->count);
  }
  FormatProgress(dl, total, now);
  return 0;
}

// Returns 0 only in the call that completes a download successfully; idle, still running and
// failed all give 1.
int Com_DL_RunTransfer() {
  mapDownload_t *dl = &mapDownload;
  if (!dl->cURLM) return 1;
  int running = 0;
  CURLMcode code = dl->api.multi_perform(dl->cURLM, &running);
  // Older libcurl versions use this code to ask for another call at once. The limit of 128 repeats
  // keeps one frame from hanging here, and the next call carries on.
  for (int i = 0; code == CURLM_CALL_MULTI_PERFORM; i++) {
    if (i == 128) return 1;
    code = dl->api.multi_perform(dl->cURLM, &running);
  }
  int left = 0;
  CURLMsg *msg = dl->api.multi_info_read(dl->cURLM, &left);
  if (!msg || msg->msg != CURLMSG_DONE) return 1;
  // Copied out now, since the message belongs to the multi handle that the finish functions
  // destroy.
  CURLcode result = msg->data.result;
  // The close is checked because buffered data may fail to reach the disk only here. Zeroing the
  // handle afterwards keeps Com_DL_Release from closing it twice.
  int written = dl->file ? FS_CloseChecked(dl->file) : 0;
  dl->file = 0;
  long response = 0;
  dl->api.easy_getinfo(dl->cURL, CURLINFO_RESPONSE_CODE, &response);
  // A body shorter than a pak's first bytes never opened the file.
  if (result == CURLE_OK && !written) {
    if (dl->head.count < PAK_HEAD_BYTES && !dl->failure[0])
      Com_Print("^3Com_DL_CallbackWrite(): invalid pak signature for %s.\n", dl->name);
    // A transfer that libcurl calls complete still fails without a properly closed file, so the
    // result is turned into a write error and takes the failure path.
    NoteFailure(dl, dl->head.count < PAK_HEAD_BYTES ? "invalid pak signature" : "write failed");
    result = CURLE_WRITE_ERROR;
  }
  if (result != CURLE_OK) {
    FinishFailure(dl, result, response);
    return 1;
  }
  FinishSuccess(dl);
  return 0;
}

void CL_DownloadCommand_f() {
  const char *word = Cmd_ArgAt(0);
  const char *argument = Cmd_ArgAt(1);
  if (!argument[0]) {
    Com_Print("usage: %s <mapname>\n", word);
  } else if (!strcmp(argument, "-")) {
    Com_DL_Release();
  } else {
    CL_DownloadMap(word, argument, 0);
  }
}

void CL_ResetDownloadsForTests() {
  // The release must come before the struct is overwritten, or the handles, the open file and the
  // library would be lost without being closed.
  Com_DL_Release();
  mapDownload = {};
  CL_ResetRedirectForTests();
}
