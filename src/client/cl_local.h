// Private to the client: its three records, the connection states and what
// the client's own files call of each other.
#pragma once

#include "client/cl_abi.h"
#include "client/cl_screen.h"
#include "client/client.h"
#include "core/core.h"
#include "core/game_abi.h"
#include "filesystem/fs.h"
#include "network/net.h"
#include "renderer/tr_public.h"

enum clState_t : int32_t {
  CLS_UNINITIALIZED = 0,  // before start-up and after shutdown
  CLS_DISCONNECTED,       // the user interface shows its main menu
  CLS_RESERVED,           // never entered
  CLS_CONNECTING,         // sending "getchallenge"
  CLS_CHALLENGING,        // sending "connect"
  CLS_CONNECTED,          // accepted; waiting for the game state, downloading
  CLS_LOADING,            // the client-game module loads the level
  CLS_PRIMED,             // waiting for the first snapshot
  CLS_ACTIVE,             // playing, also while a demo plays back
  CLS_CINEMATIC,          // a full-screen cinematic plays
};

inline constexpr int PROTOCOL_VERSION = 71;
inline constexpr int PROTOCOL_LEGACY = 68;
inline constexpr int MAX_RELIABLE_COMMANDS = 64;
inline constexpr int PACKET_BACKUP = 32;
inline constexpr int MAX_PARSE_ENTITIES = 8192;
inline constexpr int CMD_BACKUP = 64;
inline constexpr int MAX_OTHER_SERVERS = 128;
inline constexpr int MAX_GLOBAL_SERVERS = 4096;
inline constexpr int MAX_MAP_AREA_BYTES = 32;
inline constexpr int MAX_JOYSTICK_AXES = 6;
inline constexpr int MAX_CONFIGSTRINGS = MAX_GAMESTATE_STRINGS;

// What the last server message carried (clc.parseFlags).
enum : int { PARSE_GAMESTATE = 1, PARSE_SNAPSHOT = 2, PARSE_SERVER_COMMAND = 4 };

// Bits of cl_allowDownload and of the server's sv_allowDownload.
enum : int { DLF_ENABLE = 1, DLF_NO_REDIRECT = 2, DLF_NO_UDP = 4, DLF_NO_DISCONNECT = 8 };

// Key catchers.
enum : int { CATCH_CONSOLE = 1, CATCH_UI = 2, CATCH_MESSAGE = 4, CATCH_CGAME = 8 };

struct clSnapshot_t {
  int32_t valid;
  int32_t snapFlags;
  int32_t serverTime;
  int32_t messageNum;
  int32_t deltaNum;  // -1 for a full snapshot
  int32_t ping;
  int32_t areabytes;
  byte areamask[MAX_MAP_AREA_BYTES];
  int32_t cmdNum;
  playerState_t ps;
  int32_t numEntities;
  int32_t parseEntitiesNum;  // first entity in cl.parseEntities
  int32_t serverCommandNum;
};

struct outPacket_t {
  int32_t cmdNumber;
  int32_t serverTime;
  int32_t realtime;
};

// The game state of one connection; zeroed on leaving a server.
struct clActive_t {
  int32_t timeoutcount;
  clSnapshot_t snap;
  int32_t serverTime, oldServerTime, oldFrameServerTime, serverTimeDelta;
  int32_t extrapolatedSnapshot, newSnapshots;
  gamestate_t gameState;
  char mapname[MAX_QPATH];
  int32_t parseEntitiesNum;
  // Input state.
  int32_t mouseDx[2], mouseDy[2], mouseIndex;
  int32_t joystickAxes[MAX_JOYSTICK_AXES];
  int32_t cgameUserCmdValue;
  float cgameSensitivity;
  usercmd_t cmds[CMD_BACKUP];
  int32_t cmdNumber;
  outPacket_t outPackets[PACKET_BACKUP];
  vec3_t viewangles;
  int32_t serverId;
  clSnapshot_t snapshots[PACKET_BACKUP];
  entityState_t entityBaselines[MAX_GENTITIES];
  entityState_t parseEntities[MAX_PARSE_ENTITIES];
  byte baselineUsed[MAX_GENTITIES];
};

// The connection to one server; zeroed on leaving it.
struct clConnection_t {
  int32_t clientNum;
  int32_t lastPacketSentTime;  // -9999 sends the next one at once
  int32_t lastPacketTime;
  netaddress_t serverAddress;
  int32_t connectTime, connectPacketCount;
  char serverMessage[MAX_STRING_CHARS];
  int32_t challenge;
  int32_t checksumFeed;
  int32_t reliableSequence, reliableAcknowledge;
  char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
  int32_t serverMessageSequence;
  int32_t serverCommandSequence, lastExecutedServerCommand;
  char serverCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
  int32_t serverCommandSuperseded[MAX_RELIABLE_COMMANDS];
  // Download from the server.
  fsHandle_t download;
  char downloadName[MAX_STRING_CHARS];
  char downloadTempName[MAX_STRING_CHARS + 4];
  int32_t serverAllowDownload;
  char serverDownloadURL[256];
  int32_t downloadBlock, downloadCount, downloadSize;
  char downloadList[BIG_INFO_STRING];
  int32_t downloadRestart;
  // HTTP download of the server's redirect.
  int32_t reserved;
  int32_t cURLUsed, cURLDisconnected;
  char downloadURL[MAX_STRING_CHARS];
  void *downloadCURL;
  void *downloadCURLM;
  // Demos.
  char demoName[MAX_STRING_CHARS];
  char recordName[MAX_STRING_CHARS];
  int32_t recordNameGiven;
  char recordNameShort[MAX_QPATH];
  int32_t recordPlain68, spDemoRecording, demorecording, demoplaying, demowaiting;
  int32_t firstDemoFrameSkipped;
  fsHandle_t demofile, recordfile;
  int32_t timeDemoFrames, timeDemoStart, timeDemoBaseTime;
  // Video capture.
  float aviVideoFrameRemainder;
  clientConnectionCapture_t capture;
  char videoName[MAX_QPATH];
  int32_t videoIndex;
  netchannel_t netchan;
  int32_t compat;  // legacy protocol 68
  // Demo re-recording.
  int32_t parseFlags, rerecordLastCommand, rerecordDelta, rerecordSequence;
};

// One server of the browser's lists.
struct browserServer_t {
  netaddress_t address;
  char hostName[32];
  char mapName[32];
  char game[32];
  int32_t netType, gameType, clients, maxClients, minPing, maxPing, ping, visible;
  int32_t punkbuster, humanPlayers, needPassword;
  int32_t unused;
};
// The server cache holds entries exactly as they lie in memory.
static_assert(sizeof(browserServer_t) == 176);
static_assert(offsetof(browserServer_t, hostName) == 32);
static_assert(offsetof(browserServer_t, mapName) == 64);
static_assert(offsetof(browserServer_t, game) == 96);
static_assert(offsetof(browserServer_t, netType) == 128);
static_assert(offsetof(browserServer_t, gameType) == 132);
static_assert(offsetof(browserServer_t, clients) == 136);
static_assert(offsetof(browserServer_t, maxClients) == 140);
static_assert(offsetof(browserServer_t, minPing) == 144);
static_assert(offsetof(browserServer_t, maxPing) == 148);
static_assert(offsetof(browserServer_t, ping) == 152);
static_assert(offsetof(browserServer_t, visible) == 156);
static_assert(offsetof(browserServer_t, punkbuster) == 160);
static_assert(offsetof(browserServer_t, humanPlayers) == 164);
static_assert(offsetof(browserServer_t, needPassword) == 168);

// What lives as long as the client runs; zeroed by the shutdown.
struct clStatic_t {
  clState_t state;
  int32_t gameDirChanging;
  char servername[MAX_STRING_CHARS];
  int32_t rendererStarted, soundStarted, soundRegistered, uiStarted, cgameStarted;
  int32_t framecount;
  int32_t frametime, realtime, realFrametime;
  int32_t numlocalservers;
  browserServer_t localServers[MAX_OTHER_SERVERS];
  int32_t numglobalservers;
  browserServer_t globalServers[MAX_GLOBAL_SERVERS];
  int32_t numGlobalServerAddresses;
  netaddress_t globalServerAddresses[MAX_GLOBAL_SERVERS];
  int32_t numfavoriteservers;
  browserServer_t favoriteServers[MAX_OTHER_SERVERS];
  int32_t pingUpdateSource;
  netaddress_t updateServer;
  char updateChallenge[MAX_STRING_CHARS];
  char updateInfoString[MAX_STRING_CHARS];
  gfxConfig_t glconfig;
  assetHandle_t charSetShader, whiteShader, consoleShader;
  int32_t lastCGameStart;
  int32_t cgameRestartPending;
  int32_t windowWidth, windowHeight;
  float screenScale, screenBiasX, screenBiasY;
};

extern clStatic_t cls;
extern clConnection_t clc;
extern clActive_t cl;

// The browser's sources (cls.pingUpdateSource and the interface's lists).
enum : int { AS_LOCAL = 0, AS_MPLAYER = 1, AS_GLOBAL = 2, AS_FAVORITES = 3 };
inline constexpr int MAX_PINGREQUESTS = 32;
inline constexpr int MAX_SERVERSTATUSREQUESTS = 16;
inline constexpr int MAX_SERVERSTATUS_TEXT = 8192;
inline constexpr int MAX_MASTER_SERVERS = 5;
inline constexpr int SERVER_HASH_BUCKETS = 1024;

// A "getinfo" on its way; a port of 0 marks the slot free.
struct pingSlot_t {
  netaddress_t address;
  int32_t start;  // when it went out
  int32_t time;   // until the answer; 0 while waiting
  char info[MAX_STRING_CHARS];
};

// A "getstatus" and its reply: the server info, a backslash, each player
// line behind a backslash, and a final backslash.
struct serverStatus_t {
  char text[MAX_SERVERSTATUS_TEXT];
  netaddress_t address;
  int32_t time;       // when the reply arrived
  int32_t startTime;  // when the request went out
  int32_t pending;
  int32_t print;      // show the reply on the console
  int32_t retrieved;  // the slot may be reused
};

// The browser's slots, the masters asked and the global list's duplicate
// filter: chains of stored addresses in hash buckets, linked by slot
// number plus one (0 ends a chain, so zeroed memory is an empty filter).
struct clientBrowser_t {
  pingSlot_t pings[MAX_PINGREQUESTS];
  serverStatus_t statuses[MAX_SERVERSTATUSREQUESTS];
  netaddress_t masters[MAX_MASTER_SERVERS];  // where each master's last request went
  int32_t filterCount;
  int16_t filterHeads[SERVER_HASH_BUCKETS];
  int16_t filterNext[MAX_GLOBAL_SERVERS];
  netaddress_t filterAddresses[MAX_GLOBAL_SERVERS];
};
extern clientBrowser_t clb;

// What the client keeps beside its three records.
struct clientGlobals_t {
  int savedGameDirSet;
  char savedGameDir[MAX_QPATH];
  int serverPure;              // the server's sv_pure from the system info
  int serverCheats;            // the server's sv_cheats from the system info
  struct vmInstance_t *cgame;  // the client-game module, or NULL
  struct vmInstance_t *ui;     // the user-interface module, or NULL
  int keepGameDir;             // CL_LeaveServer leaves fs_game alone once
  int leaving;                 // a CL_LeaveServer is under way
  int shuttingDown;
  netaddress_t rconAddress;     // where rcon went; its "print" and "echo" are heard
  rendererExport_t re;          // the renderer's operations; all null while none runs
  rendererExchange_t exchange;  // NULL: R_ExchangeRefAPI
  int (*clock)();               // NULL: Sys_ClockMilliseconds
  int packetsWritten;           // client packets handed to the channel
};
extern clientGlobals_t clg;

// ---- cl_main.cpp ----
// One row of a table of variables the client registers.
struct clientVariable_t {
  const char *name;
  const char *value;
  uint32_t flags;
  cvarValidate_t type;
  const char *mins, *maxs;
  const char *description;
};
// Registers the rows in order, with their ranges and descriptions.
void CL_RegisterVariables(const clientVariable_t *rows, int count);
int CL_Milliseconds();            // the clock the client reads
int CL_TimescaledMilliseconds();  // that clock bent by timescale
void CL_ClearActiveState();
// Leaves the server (restarting the modules when no game directory was
// restored) and brings up the main menu.
void CL_LeaveToMainMenu();
void CL_ClearSavedGameDir();
int CL_IsPaused();
void CL_BeginLocalMapLoad();

// ---- cl_parse.cpp, cl_systeminfo.cpp ----
// A configstring of the game state ("" when empty or outside 0..1023).
const char *CL_ConfigString(int index);
// The name of a server-message op for cl_shownet; NULL without one.
const char *CL_ServerOpName(int op);
// With cl_shownet 2 or more prints the read position minus one and text.
void CL_ShowNetTrace(const msg_t *msg, const char *text);
void CL_ParseServerMessage(msg_t *msg);
// Ends a game state: downloads what is missing, else loads the level.
void CL_CheckMissingPaks();
void CL_DownloadsDone();
// Tells a pure server the checksums of the loaded paks ("cp <serverId> ..."),
// never while a demo plays.
void CL_SendPureChecksums();
// Reads one download block's fields and drops them.
void CL_SkipDownloadBlock(msg_t *msg);
void CL_ListConfigstrings_f();
void CL_ShowServerInfo_f();
void CL_ShowSystemInfo_f();

// ---- cl_download.cpp, cl_curl.cpp, cl_dl.cpp: downloads ----
// Starts the next item of clc.downloadList (after checking the file just
// downloaded against the server's referenced paks), or ends the download
// phase through CL_DownloadsDone.
void CL_BeginDownload();
// The in-band part of one "svc_download" op: block number, size, chunk.
void CL_ParseDownloadBlock(msg_t *msg);
// Starts a map download from dl_source (word is "dlmap" or "download"); 1
// when it started.
int CL_DownloadMap(const char *word, const char *name, int autoDownload);
// The server redirect's transfer, advanced each frame while it runs; its
// library and handles closed.
void CL_cURL_RunTransfer();
void CL_cURL_UnloadLibrary();
// The map download: advanced each frame while it runs (1 while running or
// after a failure, 0 after success), ended by Com_DL_Release.
int Com_DL_RunTransfer();
int Com_DL_IsActive();
int Com_DL_AutoDownloading();  // a map download started by connecting
void Com_DL_Release();
// The map download's progress line for the console ("" while none runs).
const char *Com_DL_ProgressText();
// The download and dlmap commands.
void CL_DownloadCommand_f();
void CL_ResetDownloadsForTests();

// ---- cl_keys.cpp: key events, catchers and edit fields ----
inline constexpr int MAX_FIELD_CHARS = 510;  // characters a line holds
inline constexpr int K_CHAR_FLAG = 1024;     // marks characters sent to the interface
struct chatField_t {
  field_t field;
  int32_t chatTarget;  // -1 public, else a client number
  int32_t chatTeam;
};
extern field_t consoleField;
extern chatField_t chatField;
void Key_SetCatcherMask(int mask);
int Key_AnyDown();  // keys held, counted on their first press
void CL_ConsoleKey(int key);
void Field_HandleKey(field_t *field, int key);
void Field_InsertChar(field_t *field, int ch);
void CL_ResetKeysForTests();

// ---- cl_input.cpp: buttons and user commands ----
struct clButton_t {
  int32_t holdingKeys[2];  // 0 free, -1 pressed by a typed command
  int32_t downTime;
  uint32_t heldMsec;
  int32_t active;
  int32_t wasPressed;  // until the next command is built
};
void CL_RegisterInputCommands();
void CL_RemoveInputCommands();
void IN_ButtonPress(clButton_t *button);
void IN_ButtonRelease(clButton_t *button);
void IN_CenterView_f();
void CL_CreateNewUserCmd();
void CL_SendUserCmds();
void CL_WriteUserCmdPacket();
void CL_ResetInputForTests();

// ---- cl_renderer.cpp ----
void CL_StartRenderer();
void CL_VidRestart(int keepWindow);
void CL_VidRestart_f();
void CL_SoundRestart_f();
void CL_ListVideoModes_f();
void CL_SetConsoleCharSize(int width, int height, float scale);
int CL_GetVideoModeSize(int *width, int *height, float *windowAspect, int mode,
                        const char *modeFullscreen, int desktopWidth, int desktopHeight,
                        int fullscreen);

// ---- cl_net.cpp ----
// The packet's first 32-bit word, least significant byte first.
int32_t CL_FirstWord(const byte *data);
// Closes a whole client message (the end op), encodes it for a legacy
// channel and sends it with all its fragments. An overflowed message is a
// drop error, after the state went back to connecting.
void CL_Netchan_Transmit(netchannel_t *chan, msg_t *msg);
// 1 when the packet completed a server message, decoded for a legacy
// channel, with the read position behind the channel header.
int CL_Netchan_Receive(netchannel_t *chan, msg_t *msg);
// Queues a reliable command; see the rules beside the definition.
void CL_QueueReliable(const char *text, int permissive);

// ---- cl_connect.cpp ----
void CL_JoinServer_f();
void CL_Rejoin_f();
void CL_RemoteCommand_f();
void CL_CompleteRemoteCommand(const char *args, int argNum);
// Sends "getchallenge" or "connect" when the handshake's 3 seconds passed.
void CL_CheckForResend();

// ---- cl_avi.cpp: video capture ----
// Starts a capture to {game directory}/name, or through the encoder program
// to that output; 0 when one runs already, the pipe format is refused or
// nothing could be opened.
int CL_AviOpen(const char *fileName, int toPipe);
// Ends the capture; 1 when the file was completed.
int CL_AviClose();
// Asks the renderer for this frame's picture.
void CL_AviTakeVideoFrame();
// A frame from the renderer (import slot 37): a JPEG image or raw rows.
void CL_AviWriteVideoFrame(const byte *data, int length);
void CL_AviFlushAudio();
// Builds the whole header from the current counts in the header buffer.
void CL_AviChunkStack();
void CL_StartCapture_f();
void CL_EndCapture_f();
void CL_CompleteVideoFile(const char *args, int argNum);

// ---- cl_cgame.cpp, cl_cgame_calls.cpp ----
void CL_CGameDrawActiveFrame(int stereoFrame);
void *CL_CGamePointer(intptr_t value);
intptr_t CL_CGameDllSyscall(intptr_t number, ...);
intptr_t CL_ClientGameCallDispatch(intptr_t *args);
// The name of a call number for drop errors; "?" for one that names none.
const char *CL_CGameCallName(int number);
// The module's input entries; each does nothing while no module is loaded.
void CL_CGameKeyEvent(int key, int down);
void CL_CGameMouseEvent(int dx, int dy);
void CL_CGameEventHandling(int type);

// ---- cl_browser.cpp, cl_serverlist.cpp, cl_serverping.cpp: the browser ----
// The filter bucket of an IPv4 or IPv6 address; 0 for other kinds.
int CL_HashServerAddress(const netaddress_t *address);
// Empties the duplicate filter (with the global list).
void CL_ClearServerFilter();
// Stores the address unless it is held already: 1 when it was new.
int CL_FilterServerAddress(const netaddress_t *address);
// The same server: equal kinds of address with equal host and port.
int CL_SameServer(const netaddress_t *a, const netaddress_t *b);
// A fresh entry for address: not pinged, everything else zero.
void CL_InitServerInfo(browserServer_t *server, const netaddress_t *address);
// Applies CL_StoreServerInfo to every entry of the three lists that holds
// the address.
void CL_UpdateServerInfo(const netaddress_t *address, const char *info, int ping);
// The fields of info (when not NULL) and the ping into the entry.
void CL_StoreServerInfo(browserServer_t *server, const char *info, int ping);
serverStatus_t *CL_ServerStatusSlot(const netaddress_t *address);
// The family that a "-4" or "-6" option asks for; warns about others.
netAddressType_t CL_AddressFamilyOption(const char *option);
// The replies of servers and masters, with the packet's first line split.
void CL_ServerInfoPacket(const netaddress_t *from, msg_t *msg);
void CL_ServerStatusResponse(const netaddress_t *from, msg_t *msg);
void CL_ParseServersResponse(const netaddress_t *from, msg_t *msg, int extended);
// The completion of callvote and cv: the rest is a command line.
void CL_CompleteVoteArgs(const char *args, int argNum);
void CL_ScanLan_f();
void CL_GlobalServers_f();
void CL_PingServer_f();
void CL_QueryStatus_f();
// Calls the module's shutdown entry, frees it, forgets the handle in *slot
// and closes the files it left open; also when the entry raises (the
// error passes on). Nothing for an empty slot.
void CL_ShutdownModule(struct vmInstance_t **slot, int shutdownEntry, fsOwner_t owner);

// ---- cl_ui.cpp, cl_ui_calls.cpp: the user-interface module ----
// Loads the module (a drop error when none loads or its version is neither
// 4 nor 6) and calls its init entry.
void CL_StartInterface();
int CL_InterfaceLoaded();
inline constexpr int UIMENU_MAIN = 1;
inline constexpr int UIMENU_INGAME = 2;
// The entries; each does nothing (0) while no module is loaded.
void CL_InterfaceShowMenu(int menu);
void CL_UIKeyEvent(int key, int down);  // a typed character has K_CHAR_FLAG added
void CL_UIMouseEvent(int dx, int dy);
void CL_UIRefresh(int realtime);
int CL_UIIsFullscreen();  // 1 when the menu covers the screen
void CL_UIDrawConnectScreen(int overlay);
// A module address as an engine pointer (NULL for 0 or without a module).
void *CL_UIPointer(intptr_t value);
// The native library's entry: the number and nine words.
intptr_t CL_UIDllSyscall(intptr_t number, ...);
// The system-call handler; "Bad UI system trap: %ld" for a number that names
// no call.
intptr_t CL_InterfaceCallDispatch(intptr_t *args);

// ---- cl_demo.cpp: recording, naming, playback and re-recording ----
// Writes a live server message to the recording, from headerBytes (the end
// of the channel header) to its end.
void CL_WriteDemoMessage(msg_t *msg, int headerBytes);
// Writes the current game state as a message of its own; fresh starts a
// recording (no server commands, the re-recorded sequence from 1). A
// message too large for a record ends the recording.
void CL_WriteDemoGamestate(int fresh);
void CL_StartRecording_f();
// Ends a recording: the end record, then the file gets its final name.
void CL_EndRecording_f();
void CL_Demo_f();
// Tries demos/name.dm_N for each playback protocol in order, path holding
// each try (1024 bytes); the protocol of the first that opens, its handle
// in handle, or -1.
int CL_FindDemoFile(const char *name, char *path, fsHandle_t *handle);
// Reads and parses the demo's next record; the end of the file, a cut
// record or the end marker end the demo.
void CL_ReadDemoMessage();
// Ends playback: the time demo's report, leaving, then `nextdemo`.
void CL_NextDemo();
// Keeps listed names ending in ".dm_66" to ".dm_71" (any letter case).
int CL_DemoNameFilter(const char *name, int length);
void CL_CompleteRecordFile(const char *args, int argNum);
void CL_CompleteDemoFile(const char *args, int argNum);

// ---- cl_cmds.cpp ----
void CL_LeaveServer_f();
void CL_Cmd_f();
void CL_ShowClientState_f();
void CL_ListAddresses_f();
void CL_FsOpenedList_f();
void CL_FsReferencedList_f();
// With a name sets model and headmodel to it, else shows model.
void CL_Model_f();
// Offers the player models that have a skin icon ("models/players/<model>/
// icon_<skin>"), through CL_ModelNameFilter for the listing's length.
void CL_CompleteModelFile(const char *args, int argNum);
// Keeps names at least 8 characters long whose last component begins with
// "icon_" (any case).
int CL_ModelNameFilter(const char *name, int length);

// ---- cl_console.cpp: the console's scroll-back, filters and commands ----
inline constexpr int CON_TEXTSIZE = 65536;     // cells of the scroll-back ring
inline constexpr int NUM_CON_TIMES = 64;       // lines whose completion time is kept
inline constexpr uint16_t CON_BLANK = 0x0720;  // a space in colour 7
inline constexpr int CON_STAMP_COLOR = 9;      // colour of the time stamps
inline constexpr int CON_STAMP_CELLS = 9;      // "hh:mm:ss" and a blank
struct console_t {
  int initialized;              // set by the first print
  uint16_t text[CON_TEXTSIZE];  // cells: character low, colour index high
  int current;                  // line being written; stored at row current % totalLines
  int x;                        // column of the next character
  int display;                  // bottom line shown while the console is open
  int lineWidth;                // characters per line
  int totalLines;               // CON_TEXTSIZE / lineWidth
  float xadjust;                // horizontal offset of drawn text
  float displayFrac, finalFrac, targetFrac;  // current, wanted and opening height
  int visLines;                              // panel height in pixels as last drawn
  int times[NUM_CON_TIMES];                  // real time a line (number & 63) completed; 0 hides it
  float color[4];
  int lastVidWidth;     // window width at the last re-wrap check
  int visPage;          // rows of one page of the open console
  int crPending;        // the next character rewrites the current line
  int lfPending;        // a line feed waits for the next character
  char timeString[9];   // hh:mm:ss of the last time stamp
  char dateString[11];  // yyyy-mm-dd
};
extern console_t con;
// The console line's column count: 78 until the renderer starts.
extern int consoleColumns;
// The console line is narrow enough to leave room for the clock.
extern int showTimeOnEditLine;
void Con_Startup();
void Con_RemoveCommands();
// Re-wraps the scroll-back when the window or character width changed.
void Con_Resize();
// Keeps display inside the stored lines.
void Con_ClampDisplay();
void Con_ClearNotify_f();
void Con_UpdateFieldWidth();
// Compiles the filter variables whose modified mark is set.
void Con_CompileFilters();
// Whether a print matches a filter (compiling changed filters first).
bool Con_PrintIsFiltered(const char *text);
// Frees the compiled filters.
void Con_ReleaseFilters();
// `clear`: the next text starts on line 1 of a blank buffer position.
void Con_Wipe_f();
// Writes the stored lines oldest first, one text line each, to an open file.
void Con_DumpLines(fsHandle_t file);
void Con_Toggle_f();
// Renews timeString and dateString from the local time.
void Con_RenewTimeStrings();
// The cells a time stamp takes at the start of a line: none when stamps are
// off or a line is too narrow to hold one and a character after it.
int Con_StampCells();
// Tests: the local time the time stamps read (NULL: Com_LocalTime).
void Con_SetLocalTimeSource(int64_t (*source)(localTime_t *out));
// Puts the console back as in a fresh process (the local time source too).
void Con_ResetForTests();
// Scrolling (0 lines: a page).
void Con_ScrollBack(int lines);
void Con_ScrollForward(int lines);
void Con_ScrollToOldest();
void Con_ScrollToNewest();
void Con_Dismiss();
void Con_Slide();

// ---- cl_console_draw.cpp: the console on screen ----
// The panel, or the recent lines over the game, as the state asks.
void Con_Draw();
// The panel pulled down to frac of the window height.
void Con_DrawPanel(float frac);
// The recent lines over the game and the chat line.
void Con_DrawRecentLines();
// The prompt and the console line at the bottom of the panel.
void Con_DrawEditLine();
// Forgets the background colour read from cl_conColor.
void Con_ForgetPanelColour();

// ---- The client-game host and cinematics ----
void CL_InitCGame();
void CL_SetCGameTime();
// Cinematics.
void CL_PlayCinematic_f();
void CIN_StopFullscreen();
void CIN_DrawFullscreen();
void CIN_RunFullscreen();
void CIN_UploadCinematic(int handle);
int CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags);
int CIN_RunCinematic(int handle);
int CIN_StopCinematic(int handle);
void CIN_DrawCinematic(int handle);
void CIN_SetExtents(int handle, int x, int y, int width, int height);
// Trigger, clip and slick brush outlines: built after the client game's
// map load, added to each scene it renders.
void CL_InitBrushVisuals();
void CL_AddBrushVisuals();
