// The server's own records: the persistent record, the per-map record, the
// client slots and the game module's arrays. Main thread only.
#pragma once

#include "core/core.h"
#include "core/sgame_abi.h"
#include "filesystem/fs.h"
#include "network/net.h"
#include "server/server.h"

inline constexpr int MAX_CONFIGSTRINGS = 1024;
inline constexpr int MAX_RELIABLE_COMMANDS = 64;  // the reliable ring's slots
inline constexpr int PACKET_BACKUP = 32;          // client frames kept
inline constexpr int MAX_SNAPSHOT_ENTITIES = 256;
inline constexpr int SNAPSHOT_STORAGE_ENTRIES = 128;
inline constexpr int SNAPSHOT_RING_SIZE = 32768;
inline constexpr int MAX_DOWNLOAD_WINDOW = 48;
inline constexpr int MAX_DOWNLOAD_BLOCK = 1024;
inline constexpr int MAX_MASTER_SERVERS = 5;
inline constexpr int MAX_ENT_CLUSTERS = 16;
inline constexpr int MAX_NAME_LENGTH = 32;
inline constexpr int MAX_GAME_CLIENTS = 64;  // game clients a module must make room for

inline constexpr int MAX_MAP_NAME = 64;  // map names are cut to 63 characters

// Configstrings with a meaning in the engine (CS_SERVERINFO and
// CS_SYSTEMINFO are the network's).
inline constexpr int CS_WARMUP = 5;

// Longest piece of a configstring sent in one command.
inline constexpr int CS_PIECE_CHARS = 999;

enum clientState_t : int32_t {
  CS_FREE = 0,       // slot unused
  CS_ZOMBIE = 1,     // dropped; swallows late packets until sv_zombietime
  CS_CONNECTED = 2,  // accepted, no gamestate sent yet
  CS_PRIMED = 3,     // gamestate sent, waiting for the first user commands
  CS_ACTIVE = 4,     // in the game
};

enum serverState_t : int32_t {
  SERVER_IDLE = 0,     // no map
  SERVER_LOADING = 1,  // map and game module starting, or an in-place restart
  SERVER_GAME = 2,     // running
};

// One leaky bucket: the time of the last hit and the count within the period.
struct leakyBucket_t {
  int32_t lastTime;
  int32_t burst;
};

struct sectorNode_t;
struct netchanBuffer_t;

struct serverEntity_t {
  sectorNode_t *worldSector;  // the sector holding it, NULL when unlinked
  serverEntity_t *nextEntityInWorldSector;
  entityState_t baseline;
  int32_t numClusters;
  int32_t clusternums[MAX_ENT_CLUSTERS];
  int32_t lastCluster;  // 0 when the list did not overflow
  int32_t areanum;      // -1 for none
  int32_t areanum2;
  int32_t snapshotCounter;
};

struct clientFrame_t {
  int32_t areabytes;
  byte areabits[32];
  playerState_t ps;
  int32_t numEntities;
  int32_t messageSent;   // millisecond clock when sent
  int32_t messageAcked;  // millisecond clock when first acknowledged, 0 until then
  int32_t messageSize;
  int32_t storageFrame;
  entityState_t *entities[MAX_SNAPSHOT_ENTITIES];
};

struct snapshotStorage_t {
  entityState_t *entities[MAX_GENTITIES];
  int32_t frameNum;
  int32_t start;  // ring index of its first state
  int32_t count;
};

struct serverClient_t {
  clientState_t state;
  char userinfo[MAX_STRING_CHARS];

  char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
  int32_t reliableSequence;     // last command queued
  int32_t reliableAcknowledge;  // last command the client confirmed
  int32_t reliableSent;         // last command written into a message
  int32_t messageAcknowledge;

  int32_t gamestateMessageNum;  // -1 at connection
  int32_t challenge;

  usercmd_t lastUsercmd;
  int32_t lastClientCommand;
  char lastClientCommandString[MAX_STRING_CHARS];
  gameEntity_t *gameEntity;
  char name[MAX_NAME_LENGTH];

  char downloadName[64];  // empty when no download
  fsHandle_t download;
  int32_t downloadSize;
  int32_t downloadCount;
  int32_t downloadClientBlock;
  int32_t downloadCurrentBlock;
  int32_t downloadXmitBlock;
  byte *downloadBlocks[MAX_DOWNLOAD_WINDOW];
  int32_t downloadBlockSize[MAX_DOWNLOAD_WINDOW];
  int32_t downloadEOF;
  int32_t downloadSendTime;

  int32_t deltaMessage;  // -1 for none
  int32_t lastPacketTime;
  int32_t lastConnectTime;
  int32_t freedTime;
  int32_t lastSnapshotTime;
  int32_t rateDelayed;
  int32_t timeoutCount;
  clientFrame_t frames[PACKET_BACKUP];
  int32_t ping;  // 999 when unknown
  int32_t rate;  // bytes per second, 0 for unlimited
  int32_t snapshotMsec;
  int32_t pureAuthentic;
  int32_t gotCP;
  netchannel_t netchan;
  netchanBuffer_t *netchan_start_queue;
  netchanBuffer_t *netchan_end_queue;
  int32_t oldServerTime;
  int32_t csUpdated[MAX_CONFIGSTRINGS];
  int32_t compat;  // protocol 68: the legacy payload encoding
  leakyBucket_t textBucket;
  leakyBucket_t userinfoBucket;
  leakyBucket_t gamestateBucket;
  int32_t longCommands;
  int32_t awaitingFirstPacket;
  char countryCode[3];
  const char *countryName;
  int32_t dropping;  // set while SV_DisconnectClient runs for this slot
};

struct serverPersistent_t {
  int32_t initialized;
  int32_t time;  // server time in milliseconds
  int32_t snapshotSendTime;
  int32_t serverCountBit;  // 0 or 4
  serverClient_t *clients;
  int32_t ringSize;
  entityState_t *ring;
  int32_t nextHeartbeatTime;
  int32_t masterResolveTime[MAX_MASTER_SERVERS];
  netaddress_t masterAddresses[MAX_MASTER_SERVERS][2];  // IPv4, IPv6; ADDR_BAD unresolved
  int32_t nextDownloadPumpTime;                         // millisecond clock
  int32_t freeRingSlots;
  int32_t ringWritePos;
  int32_t nextStorageNum;
  int32_t frameStorageNum;
  int32_t oldestStorageNum;
  snapshotStorage_t storage[SNAPSHOT_STORAGE_ENTRIES];
  snapshotStorage_t *currentStorage;  // none until the frame's first snapshot
};

struct serverLevel_t {
  serverState_t state;
  int32_t restarting;
  int32_t serverId;
  int32_t restartedServerId;
  int32_t checksumFeedServerId;
  int32_t checksumFeed;
  int32_t snapshotCounter;
  int32_t timeResidual;
  char *configstrings[MAX_CONFIGSTRINGS];
  serverEntity_t svEntities[MAX_GENTITIES];

  const char *entityParsePoint;  // the module's cursor in the map's entity text
  byte *gentities;               // the module's entity array (engine pointer)
  int32_t gentitySize;
  int32_t num_entities;
  byte *gameClients;  // the module's game-client array, or NULL
  int32_t gameClientSize;

  int32_t restartTime;  // level time of a delayed restart, 0 for none
  int32_t time;         // the level time the module sees
  byte baselineUsed[MAX_GENTITIES];
};

extern serverPersistent_t svs;
extern serverLevel_t sv;

// ---- Small shared facts ----

inline constexpr int PROTOCOL_CURRENT = 71;
inline constexpr int MAX_PING = 999;  // pings are shown and kept at most this
// The slot count: what the operator sets counts from the next map start,
// and neither a module nor a server's system info may change it.
inline constexpr uint32_t MAXCLIENTS_FLAGS = CVAR_LATCH | CVAR_GUARDED;

inline int SlotOf(const serverClient_t *client) { return int(client - svs.clients); }
inline bool IsBot(const serverClient_t *client) {
  return client->netchan.remoteAddress.type == ADDR_BOT;
}
inline bool IsLoopback(const serverClient_t *client) {
  return NET_IsLoopbackAddress(&client->netchan.remoteAddress);
}
// Single-player games answer no browser and hand out no challenges.
inline bool SinglePlayer() {
  return Cvar_IntegerValue("g_gametype") == 2 || Cvar_IntegerValue("ui_singlePlayerActive") != 0;
}

// ---- Client array (sv_state.cpp) ----

// Allocates svs.clients with count zeroed records (at least 1), TAG_CLIENTS.
void SV_AllocateClients(int count);
// Frees svs.clients (nothing when there is none).
void SV_FreeClients();
// The current sv_maxclients (0 when it is not registered).
int SV_MaxClients();
// Records in the client array (0 without one).
int SV_ClientSlots();
// The slots to walk and the bound of client numbers: sv_maxclients, never
// more than the array holds.
int SV_ClientCount();
// Applies a changed sv_maxclients while a server runs: never drops a
// connection (the variable is raised to the highest connected slot + 1) and
// keeps every connected record in its slot, byte for byte.
void SV_ResizeClientArray();
// Frees the configstrings and the client array and zeroes svs and sv, as a
// process that never ran a server (for tests).
void SV_ResetForTests();

// ---- Configstrings and user info (sv_configstrings.cpp) ----

// Frees every configstring and stores empty copies in their place.
void SV_ClearConfigstrings();
// Frees every configstring (shutdown); the table is all NULL afterwards.
void SV_FreeConfigstrings();
// Stores a zone copy of text (NULL counts as "") and, while a game runs or
// restarts, sends it to active clients at once and marks it for primed ones.
// An index outside 0..1023 is the drop error "SV_SetConfigstring: bad index %i".
void SV_SetConfigstring(int index, const char *text);
// Copies the configstring (an unset one as "") into buffer of size bytes.
// Drop errors for a size below 1 and a bad index.
void SV_GetConfigstring(int index, char *buffer, int size);
// Sends what changed while the client was primed; index 0 stays marked for
// an entity with SVF_SKIP_SERVERINFO.
void SV_SendPendingConfigstrings(serverClient_t *client);
// Copies the user info (at most 1023 characters) and its "name" value.
// Drop errors for a client outside 0..sv_maxclients-1.
void SV_SetUserinfo(int clientNum, const char *text);
void SV_GetUserinfo(int clientNum, char *buffer, int size);

// ---- Reliable commands (sv_reliable.cpp) ----

// Queues text (cut to 1023 characters) as the client's next reliable
// command; nothing for clients below CS_PRIMED. The 65th unacknowledged
// command prints the pending list and drops the client.
void SV_QueueReliableCommand(serverClient_t *client, const char *text);
// Formats a command (1151 characters kept) and queues it for one client or,
// with NULL, for every slot. Texts of 1023 characters or more reach only
// clients that take long commands.
void SV_SendCommandText(serverClient_t *client, const char *fmt, ...) XORM_PRINTF(2, 3);

// ---- Start-up, map start and shutdown (sv_init.cpp, sv_gamestate.cpp) ----

// Starts "maps/<mapName>.bsp": stops the module, clears level memory, makes
// or resizes the client array, loads the map, starts and settles the module,
// re-admits connected clients (dropping bots with killBots) and publishes the
// pak lists and infos. Map and module failures are drop errors; a first start
// while the persistent record is initialised is fatal.
void SV_StartMap(const char *mapName, int killBots);
// Raises sv_minRate and sv_maxRate values of 1..999 to 1000, clears the rate
// group's change mark and, while a server runs, re-reads every connected
// client's rates.
void SV_ClampRateLimits();
// Draws a fresh secret for the challenges.
void SV_ResetChallengeSecret();
// Empties the snapshot storage: all ring slots free, every number 0, and no
// client frame built before serves as a delta base.
void SV_ResetSnapshotStorage();
// Bytes left in a worst-case gamestate of the current configstrings and
// baselines (a gamestate may use 15872 bytes); negative when it overflows.
int SV_GamestateSpaceLeft();

// ---- Operator commands (sv_ccmds.cpp, sv_restart.cpp, sv_console_cmds.cpp) ----

// Registers the operator's console commands once; a second call registers
// nothing.
void SV_RegisterOperatorCommands();
// True while a server runs; else prints "Server is not running." and false.
bool SV_RequireRunning();
// The client that argument 1 names by slot or name, printing why when there
// is none ("No player specified.", "Player %s is not on the server"); NULL
// silently without a running server.
serverClient_t *SV_FindPlayerByNameOrSlot();
// The client whose slot number argument 1 is, printing why when there is
// none (no argument, a non-digit, out of range, a free slot).
serverClient_t *SV_FindPlayerBySlot();
// Characters of text without its colour codes.
int SV_PrintableLength(const char *text);
// map_restart [delay]: a delayed, full or in-place restart of the map.
void SV_MapRestart_f();
// Completes a map command's map name from maps/*.bsp.
void SV_MapNameCompletion(const char *args, int argNum);
// The text of tell and say: the current command's arguments from first on,
// without surrounding quotes; NULL for more than 1000 characters. Valid
// until the next call.
const char *SV_ConsoleChatText(int first);
// The locations table (slot, name, country) sent to a client as
// connectionless prints, or with NULL printed on the console.
void SV_PrintLocations(serverClient_t *to);

// ---- Channel and send queue (sv_netchan.cpp) ----

// UDP/IP bytes a packet costs beyond its payload, for rate pacing.
inline constexpr int UDPIP_OVERHEAD = 28;
inline constexpr int UDPIP6_OVERHEAD = 48;
// Bytes of queued messages a client may hold before it is dropped.
inline constexpr int SEND_QUEUE_LIMIT = 1 << 20;

// A message waiting behind unsent fragments: its own copy of the bytes and,
// for a legacy client, of the key text current when it was queued.
struct netchanBuffer_t {
  msg_t msg;
  byte msgBuffer[MAX_MSGLEN];
  char lastClientCommandString[MAX_STRING_CHARS];
  netchanBuffer_t *next;
};

// Appends svc_EOF and sends the message, or queues it while fragments or
// older messages are still going out. A client whose queue would pass
// SEND_QUEUE_LIMIT is dropped instead.
void SV_Netchan_Transmit(serverClient_t *client, msg_t *msg);
// Sends the oldest queued message (encoded for a legacy client with its
// stored key text and the channel's sequence now) and frees it.
void SV_SendQueuedMessage(serverClient_t *client);
// The next fragment, else the oldest queued message: -1 when nothing was
// pending, else the client's rate wait after sending.
int SV_TransmitNextPiece(serverClient_t *client);
void SV_FreeSendQueue(serverClient_t *client);
// Bytes the client's queue holds (its entries' whole size).
int SV_SendQueueBytes(const serverClient_t *client);
// 1 when a whole message is ready in msg, decoded for a legacy client.
int SV_Netchan_Receive(serverClient_t *client, msg_t *msg);
// Milliseconds the client must still wait under its rate; 0 for rate 0 and
// whenever rate x timescale comes to less than one byte per second.
int SV_RateWaitTime(const serverClient_t *client);
// The smallest wait over all slots, sending the pieces that are due on the
// way; -1 when nothing waits.
int SV_ClientSendWaitTime();

// ---- Rate limits (sv_ratelimit.cpp) ----

inline constexpr int RATE_BUCKETS = 16384;
inline constexpr int RATE_CHAINS = 1024;
inline constexpr int RATE_MAX_PENALTY = 10000;

// One address's bucket in the table (kind ADDR_BAD when free).
struct rateBucket_t {
  int32_t type;
  byte ip[16];
  leakyBucket_t bucket;
  int32_t hash;     // the chain it is filed under
  int32_t penalty;  // at most RATE_MAX_PENALTY
  rateBucket_t *prev;
  rateBucket_t *next;
};
static_assert(sizeof(rateBucket_t) == 56);

// The global buckets: "getstatus" and "getinfo" together, bad remote-console
// passwords, and the rejection messages of connect.
extern leakyBucket_t svStatusInfoBucket;
extern leakyBucket_t svBadRconBucket;
extern leakyBucket_t svRejectionBucket;

// The leaky-bucket rule on any bucket: 1 when the request must be dropped.
int SV_GlobalRateLimit(leakyBucket_t *bucket, int limit, int period);
// The same on the address's bucket; 1 also when no bucket can be had.
int SV_AddressRateLimit(const netaddress_t *address, int limit, int period);
// The address's bucket (the shared extra one for kinds other than IPv4 and
// IPv6), or NULL when every bucket of the table is busy.
rateBucket_t *SV_RateBucketForAddress(const netaddress_t *address, int period);
void SV_RefundAddressHit(const netaddress_t *address, int limit, int period);
void SV_RefundAddressPenalty(const netaddress_t *address, int limit, int period);
void SV_PenalizeAddress(const netaddress_t *address, int limit, int period);
// Every bucket free and zero, the search position at 0 (tests).
void SV_ResetRateLimits();

// ---- Connectionless packets (sv_connectionless.cpp) ----

// Sends a non-empty text of the remote console's capture to the requester
// as "print\n%s".
void SV_FlushRconRedirect(const char *text);

// ---- Snapshots (sv_snapshot.cpp) ----

// Before each round of snapshots: the server frame's storage entry is made
// afresh by the first snapshot that needs it.
void SV_BeginSnapshotFrame();
// Gives every due client its snapshot, marking those held back by unsent
// data or their rate as rate-delayed.
void SV_SendSnapshots();
// Builds the client's frame of the outgoing sequence and, unless a bot,
// sends its snapshot message (a zombie gets the empty form).
void SV_BuildAndSendSnapshot(serverClient_t *client);

// ---- Client messages (sv_client_msg.cpp) ----

// Reads a client message the channel accepted: acknowledgements, reliable
// client commands and moves.
void SV_HandleClientMessage(serverClient_t *client, msg_t *msg);
// Runs one reliable client command; 0 when it must not be acknowledged (a
// flood-limited "userinfo"), so that the client sends it again.
int SV_RunClientCommand(serverClient_t *client, const char *text);
// Reads and runs a packet's moves (with deltaAllowed the snapshot they
// acknowledge may serve as delta base).
void SV_ReadClientMoves(serverClient_t *client, msg_t *msg, int deltaAllowed);
// Stores the move as the client's last and, while it is active, lets the
// game module run it.
void SV_ApplyUsercmd(serverClient_t *client, const usercmd_t *cmd);

// ---- Server frame (sv_frame.cpp) ----

// Restarts the running map through the command buffer ("map <mapname>"),
// shutting the server down with reason first when anybody is connected.
void SV_RestartCurrentMap(const char *reason);
// Recomputes every slot's ping from its acknowledged frames.
void SV_CalcPings();
// Frees zombies, drops clients that stayed silent and silent new arrivals.
void SV_CheckTimeouts();

// ---- Master heartbeats (sv_heartbeat.cpp) ----

// On a public dedicated program, when due: resolves changed or stale master
// names and sends each usable address a heartbeat.
void SV_HeartbeatMasters();
// Makes the next heartbeat due at once (the "heartbeat" command).
void SV_ForceHeartbeat_f();

// ---- Downloads (sv_download.cpp) ----

// Client commands "download", "nextdl", "stopdl" and "donedl": the
// arguments are the current command's.
void SV_ClientDownloadStart_f(serverClient_t *client);
void SV_ClientDownloadAck_f(serverClient_t *client);
void SV_ClientDownloadAbort_f(serverClient_t *client);
void SV_ClientDownloadDone_f(serverClient_t *client);
// Closes the client's download file, forgets its name and frees its blocks.
void SV_CloseDownload(serverClient_t *client);
// One pass over the downloading clients, at most one message each: the
// number of download messages sent.
int SV_PumpDownloads();

// ---- Challenges, connect and the country table (sv_challenge.cpp,
// sv_client.cpp, sv_country.cpp) ----

// The sender's challenge for the current time slot of svs.time.
int32_t SV_MakeChallenge(const netaddress_t *from);
// 1 when challenge belongs to the sender and the current or previous slot.
int SV_ChallengeValid(const netaddress_t *from, int32_t challenge);
// Answers "getchallenge" and "connect"; the request's arguments are the
// current command's (argument 1: the client's challenge / user info).
void SV_GetChallenge(const netaddress_t *from);
void SV_DirectConnect(const netaddress_t *from);
// Reads "ip4db.dat" along the server paths once; a bad size leaves it
// unloaded (tried again next time), bad contents load nothing until the
// table is freed. SV_FreeIP4DB frees it and clears the loaded mark.
void SV_LoadIP4DB();
// The same on the file's bytes (size as the file's length).
void SV_LoadIP4DBBytes(const byte *data, int64_t size);
void SV_FreeIP4DB();
int SV_IP4DBLoaded();
// The two letters of the range holding an IPv4 address ("" otherwise),
// loading the table first when needed.
void SV_CountryCodeForAddress(const netaddress_t *from, char code[3]);
// The name shown for a code: "Unknown Location" for "" and unknown codes.
const char *SV_CountryName(const char *code);

// ---- Client lifecycle (sv_lifecycle.cpp, sv_message.cpp) ----

// Drops a client: a reason is announced to everybody and sent to the client,
// the module hears of it, a human becomes a zombie and a bot is freed. NULL
// drops silently; zombies and free slots are left alone.
void SV_DisconnectClient(serverClient_t *client, const char *reason);
// Re-reads the user info: rates and snapshots, with full also the name,
// handicap and the server's "ip" and "tld" keys, with runFilter the ban
// filter (a verdict drops the client).
void SV_ApplyUserinfo(serverClient_t *client, int full, int runFilter);
// Removes every copy of key from the user info and sets the server's value
// (an empty one only removes); 0 when it does not fit.
int SV_SetServerInfoKey(char *userinfo, const char *key, const char *value);
// Primes the client with the gamestate; one that does not fit in a message
// drops the client (the drop error "gamestate overflow" for the loopback one).
void SV_SendClientGameState(serverClient_t *client);
// Makes a primed client active with cmd (NULL: none) as its last command.
void SV_ClientEnterGame(serverClient_t *client, const usercmd_t *cmd);
// Frees a slot's send queue and download (file and blocks).
void SV_ReleaseClientResources(serverClient_t *client);
// Writes every unacknowledged reliable command and marks them sent.
void SV_WriteReliableCommands(serverClient_t *client, msg_t *msg);
// Records size and send time in the frame of the channel's outgoing
// sequence, then transmits.
void SV_TransmitClientMessage(msg_t *msg, serverClient_t *client);

// ---- World sectors and heartbeats ----

// Builds the sector tree over the loaded map's world.
void SV_ResetWorldSectors();
// Tells the masters at once that the server goes away.
void SV_ShutdownHeartbeats();

// ---- Bot hosting (sv_bot.cpp) ----

// Bot variables, the bot library's tables and its frame after game frames.
void SV_BotRegisterCvars();
void SV_BotInitBotLib();
void SV_BotRunAIFrame(int levelTime);
// The first free slot below sv_maxclients made an active bot, or -1.
int SV_BotTakeClientSlot();
// Frees a bot's slot at once; a number outside the clients is a drop error.
void SV_BotFreeClient(int clientNum);

// ---- The server-game module (sv_game.cpp, sv_game_calls.cpp) ----

struct vmInstance_t;

struct serverGame_t {
  vmInstance_t *vm;    // module slot 0 while a module runs, else NULL
  int32_t botEnabled;  // bot_enable as it was when the module started
};
extern serverGame_t svGame;

// Creates the module (load mode vm_game), points the entity-text parser at
// the map's entity text, unbinds every client's entity and initialises the
// module (restart flag 0). "VM_Create on game failed" is a drop error.
void SV_StartGameModule();
// Shuts the module down for a restart, reloads it in place and initialises
// it with restart flag 1; nothing without a module. "VM_Restart on game
// failed" is a drop error.
void SV_ReloadGameModule();

// A module value as an engine pointer: NULL for 0 or without a module; a
// native module's value as it is; a bytecode address folded into the data
// segment. The first for results of entries, the second for call arguments.
void *SV_GamePointerToEngine(intptr_t value);
void *SV_GameArgToEngine(intptr_t value);
// A text the module hands over: NULL for 0; for a bytecode module the drop
// error "program tried to bypass data segment bounds" when no terminator
// lies before the end of its data segment.
const char *SV_GameText(intptr_t value);

// Entity and game-client records of the module's arrays. A drop error naming
// the routine and the number before the module registered its arrays, for a
// record size of 0 and, for bytecode, for a record outside the segment.
int SV_GentityNumber(const gameEntity_t *ent);
gameEntity_t *SV_GentityForNumber(int num);
playerState_t *SV_GameClientForNumber(int num);
// "SV_SvEntityForGentity: bad gEnt" for NULL or a number outside 0..1023.
serverEntity_t *SV_SvEntityForGentity(const gameEntity_t *ent);
gameEntity_t *SV_GameEntityOfSvEntity(const serverEntity_t *svEnt);
// 1 when b's cluster is in a's visibility row and their areas connect.
int SV_PointsMutuallyVisible(const vec3_t a, const vec3_t b);

// The system-call handler and the entry handed to a native library, which
// packs the number and 13 integer arguments into the array form.
intptr_t SV_GameSyscallDispatch(intptr_t *args);
intptr_t SV_GameNativeSyscallEntry(intptr_t number, ...);

// ---- The ban filter (sv_filter*.cpp) ----

// Reads the rules of fileName (below the home or base path, in the active
// game directory) again when the file changed, and drops expired rules; an
// empty name frees every rule. Called whenever the module starts.
void SV_ReloadFilterRules(const char *fileName);
// The same, putting newRule (a single rule, owned by the filter from now on)
// in front of the rules and rewriting the file.
struct banRuleNode_t;
void SV_SyncFilterFile(const char *fileName, banRuleNode_t *newRule);
// "" when the client may play, else the reason of the first drop reached
// ("Banned." for an empty one), valid until the next verdict. Bots, the
// loopback client and bad addresses are never refused.
const char *SV_FilterVerdict(const char *userinfo, netaddress_t from);
// Registers filter and filtercmd.
void SV_RegisterFilterCommands();
// The client named by text, printing nothing: digits only are a slot number
// (in range and not CS_FREE), anything else the first connected client whose
// name, or name without colour codes and unprintable characters, equals it
// ignoring case. NULL without a running server or a match.
serverClient_t *SV_ClientByNameOrSlot(const char *text);
