// Private to the client's download files: the curl library opened at run
// time, the two transfers that use it (the server's redirect in clc, the
// map download below) and what they share.
//
// The curl header is used for its types and constants only: every function
// is looked up by name in the library that cl_cURLLib names, and nothing is
// linked against it. Curl calls our callbacks from inside its own frames, so
// a callback never raises: it notes the failure and returns curl's abort
// value, and the caller raises once the multi handle has returned.
#pragma once

#define CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_DEPRECATION
#define CURL_NO_OLDIES
#include <curl/curl.h>

#include "client/cl_local.h"

// The server redirect's entry points, looked up by their library names.
struct clientCurl_t {
  char *(*version)();
  CURL *(*easy_init)();
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_perform)(CURL *);
  void (*easy_cleanup)(CURL *);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  CURL *(*easy_duphandle)(CURL *);
  void (*easy_reset)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  CURLM *(*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM *, CURL *);
  CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
  CURLMcode (*multi_fdset)(CURLM *, fd_set *, fd_set *, fd_set *, int *);
  CURLMcode (*multi_perform)(CURLM *, int *);
  CURLMcode (*multi_cleanup)(CURLM *);
  CURLMsg *(*multi_info_read)(CURLM *, int *);
  const char *(*multi_strerror)(CURLMcode);
};

// The map download's own entry points.
struct mapCurl_t {
  char *(*version)();
  char *(*easy_escape)(CURL *, const char *, int);
  void (*free)(void *);
  CURL *(*easy_init)();
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_perform)(CURL *);
  void (*easy_cleanup)(CURL *);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  const char *(*easy_strerror)(CURLcode);
  CURLM *(*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM *, CURL *);
  CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
  CURLMcode (*multi_perform)(CURLM *, int *);
  CURLMcode (*multi_cleanup)(CURLM *);
  CURLMsg *(*multi_info_read)(CURLM *, int *);
  const char *(*multi_strerror)(CURLMcode);
};

// One entry point to look up: its name and where its address goes.
struct curlSymbol_t {
  const char *name;
  void **slot;
};

// Opens the library of cl_cURLLib (by that name, else inside the program's
// directory) after printing "Loading \"%s\"...", and fills every slot. With
// reportSymbols each look-up is printed in developer mode. When a symbol is
// missing the library is closed again, the slots cleared and failText
// printed. The library handle, or NULL (all slots NULL).
void *CL_OpenCurlLibrary(const curlSymbol_t *symbols, int count, int reportSymbols,
                         const char *failText);

// The first bytes of a body, held until there are enough to tell whether
// it is a zip archive (a pak).
inline constexpr int PAK_HEAD_BYTES = 22;
struct pakHead_t {
  byte bytes[PAK_HEAD_BYTES];
  int count;
};
// Whether length bytes start a zip archive: more than 21 bytes, "PK" and
// then 3, 4 (a local header) or 5, 6 (the end record of an empty archive).
int CL_IsPakStart(const byte *data, int64_t length);

// The callbacks an easy handle gets; header may be NULL.
struct curlTransfer_t {
  curl_write_callback write;
  void *writeData;
  curl_write_callback header;
  void *headerData;
  curl_xferinfo_callback progress;
  void *progressData;
};
// Sets an easy handle's options in their fixed order: verbose in developer
// mode, the address, binary transfer, the referer, the user agent, the
// callbacks, failure on HTTP errors, at most 5 redirects, and the
// protocols allowed for the first request and for redirects alike.
void CL_SetTransferOptions(CURLcode (*setopt)(CURL *, CURLoption, ...), CURL *easy, const char *url,
                           const char *referer, const curlTransfer_t &transfer);
// The progress variables at the start of a download of name: size and
// count "0", the time cls.realtime.
void CL_StartProgressVariables(const char *name);
// Amounts as the progress text shows them: "%iB", "%iKB" or "%i.%iMB".
void CL_FormatAmount(char *out, int size, int64_t bytes);

// ---- The map download (cl_dl.cpp) ----
struct mapDownload_t {
  char URL[MAX_STRING_CHARS];
  char name[MAX_STRING_CHARS];     // base name without ".pk3"
  char gameDir[MAX_STRING_CHARS];  // where it goes below the home path
  char tempName[MAX_STRING_CHARS + 32];
  char progressText[MAX_STRING_CHARS + 64];  // drawn by the console when not empty
  CURL *cURL;
  CURLM *cURLM;
  fsHandle_t file;
  int size, count;
  int useHeaderName;
  int autoDownload;
  mapCurl_t api;
  void *library;
  // Below: bookkeeping of this engine's own.
  pakHead_t head;
  char failure[MAX_STRING_CHARS];  // what a callback refused, printed after the transfer
};
extern mapDownload_t mapDownload;

int Com_DL_LoadLibrary(mapDownload_t *dl);
// Only printable characters and none of '/', '\\', ':'.
int Com_DL_CheckFileName(const char *name);
int Com_DL_Begin(mapDownload_t *dl, const char *name, const char *url, int autoDownload);
size_t Com_DL_CallbackWrite(char *data, size_t size, size_t count, void *userData);
size_t Com_DL_HeaderCallback(char *data, size_t size, size_t count, void *userData);
int Com_DL_ProgressCallback(void *userData, curl_off_t total, curl_off_t now, curl_off_t,
                            curl_off_t);

// ---- The server's redirect (cl_curl.cpp) ----
extern clientCurl_t clientCurl;
int CL_cURL_LoadLibrary();
void CL_cURL_Cleanup();
void CL_cURL_BeginDownload(const char *localName, const char *remoteURL);
size_t CL_cURL_CallbackWrite(char *data, size_t size, size_t count, void *userData);
int CL_cURL_ProgressCallback(void *userData, curl_off_t total, curl_off_t now, curl_off_t,
                             curl_off_t);

// Tests: the redirect's state of a fresh process (library closed,
// handles freed, nothing held).
void CL_ResetRedirectForTests();
