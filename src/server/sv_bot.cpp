// Bot hosting: the bot variables, the tables exchanged with the bot library,
// the engine services it imports, the client slots bots hold, the commands
// and snapshot entities they read, and the debug polygons and lines.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bytecode/vm.h"
#include "collision/collision.h"
#include "platform/platform.h"
#include "server/sv_bot_local.h"
#include "server/sv_world_local.h"

namespace {

// Links the engine and the bot library: SV_BotInitBotLib hands over a table of engine functions
// and receives the library's exports, which are then called by slot number through
// SV_BotCallExport. The shared host record keeps that table, the debug polygon pool and whether
// the library is running, so set-up, teardown and test reset act on the same state. The exchange
// must come before SV_BotLibSetup, which refuses to start without exports. Bots occupy ordinary
// client slots, and their commands and snapshots are read directly from the client record. Debug
// shapes stay in the pool until removed and are passed to a drawing callback on request.
struct botDebugPoly_t {
  int32_t inUse;
  int32_t color;
  int32_t numPoints;
  vec3_t points[BOT_MAX_DEBUG_POINTS];
};

// Being global it starts zeroed: no exports, no pool and nothing to stop until SV_BotInitBotLib
// has run.
struct botHost_t {
  botLibraryExports_t *exports;      // none until the tables were exchanged
  botLibraryExports_t *testExports;  // taken in place of the library's table
  botDebugPoly_t *debugPolys;        // zone memory, bot_maxdebugpolys records
  int numDebugPolys;
  bool librarySetUp;  // started by the module's call 200 and not stopped since
};

botHost_t host;
// The library is given this table's address, and static storage keeps it valid after
// SV_BotInitBotLib returns.
serverBotImports_t imports;

// ---- Variables ----

struct botVariable_t {
  const char *name;
  const char *value;
  // True registers the variable with CVAR_CHEAT, false with no flags at all.
  bool cheat;
};

constexpr botVariable_t BOT_VARIABLES[] = {
    {"bot_enable", "0", false},
    {"bot_developer", "0", true},
    {"bot_debug", "0", true},
    {"bot_maxdebugpolys", "2", false},
    {"bot_groundonly", "1", false},
    {"bot_reachability", "0", false},
    {"bot_visualizejumppads", "0", true},
    {"bot_forceclustering", "0", false},
    {"bot_forcereachability", "0", false},
    {"bot_forcewrite", "0", false},
    {"bot_aasoptimize", "0", false},
    {"bot_saveroutingcache", "0", false},
    {"bot_thinktime", "100", false},
    {"bot_reloadcharacters", "0", false},
    {"bot_testichat", "0", false},
    {"bot_testrchat", "0", false},
    {"bot_testsolid", "0", true},
    {"bot_testclusters", "0", true},
    {"bot_fastchat", "0", false},
    {"bot_nochat", "0", false},
    {"bot_pause", "0", true},
    {"bot_report", "0", true},
    {"bot_grapple", "0", false},
    {"bot_rocketjump", "1", false},
    {"bot_challenge", "0", false},
    {"bot_minplayers", "0", false},
    {"bot_interbreedchar", "", true},
    {"bot_interbreedbots", "10", true},
    {"bot_interbreedcycle", "20", true},
    {"bot_interbreedwrite", "", true},
};

// ---- Printing ----

void LibraryPrint(int type, const char *fmt, ...) {
  char text[2048];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 2047 characters and still terminated.
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  switch (type) {
    case PRT_MESSAGE:
      // The finished text goes through "%s" so that a percent sign in it is not read as a format
      // again.
      Com_Print("%s", text);
      break;
    case PRT_WARNING:
      Com_Print("^3Warning: %s", text);
      break;
    case PRT_ERROR:
      Com_Print("^1Error: %s", text);
      break;
    case PRT_FATAL:
      Com_Print("^1Fatal: %s", text);
      break;
    case PRT_EXIT:
      // An exit request from the library becomes a drop error rather than a printed line.
      Com_Raise(ERROR_DROP, "^1Exit: %s", text);
    default:
      Com_Print("unknown print type\n");
      break;
  }
}

// ---- World queries ----

// The library's record takes what it knows of the engine's trace; the rest
// is zero and the surface name stays as the caller left it.
void ConvertTrace(const trace_t &from, botTrace_t *to) {
  to->allsolid = from.allSolid;
  to->startsolid = from.startSolid;
  to->fraction = from.fraction;
  memcpy(to->endpos, from.endPos, sizeof(to->endpos));
  memcpy(to->planeNormal, from.plane.normal, sizeof(to->planeNormal));
  to->planeDist = from.plane.dist;
  to->planeType = from.plane.type;
  to->planeSignbits = from.plane.signbits;
  to->exp_dist = 0;
  to->sidenum = 0;
  to->surfaceFlags = from.surfaceFlags;
  to->surfaceValue = 0;
  to->contents = 0;
  to->entityNum = from.entityNum;
}

void LibraryTrace(botTrace_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                  const vec3_t end, int passEntity, int contentMask) {
  trace_t trace;
  SV_TraceWorldAndEntities(&trace, start, mins, maxs, end, passEntity, contentMask, 0);
  ConvertTrace(trace, out);
}

void LibraryEntityTrace(botTrace_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                        const vec3_t end, int entityNum, int contentMask) {
  trace_t trace;
  SV_TraceAgainstEntity(&trace, start, mins, maxs, end, entityNum, contentMask, 0);
  ConvertTrace(trace, out);
}

int LibraryPointContents(const vec3_t point) { return SV_ContentsAtPoint(point, -1); }

int LibraryInPVS(const vec3_t a, const vec3_t b) { return SV_PointsMutuallyVisible(a, b); }

const char *LibraryEntityString() { return CM_MapEntityText(); }

// Any rotation of the model fits the cube of its radius.
void LibraryModelBounds(int model, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin) {
  vec3_t low, high;
  CM_ClipModelBounds(CM_InlineModel(model), low, high);
  // The cube is centred on the model's origin, not on the middle of its box. A box reaching 10
  // units each way on every axis has a radius of about 17.3, so each side moves out to that.
  if (angles[0] || angles[1] || angles[2]) {
    float radius = Bounds_Radius(low, high);
    for (int i = 0; i < 3; ++i) {
      low[i] = -radius;
      high[i] = radius;
    }
  }
  // Each output is optional; a null pointer is skipped.
  if (mins) memcpy(mins, low, sizeof(vec3_t));
  if (maxs) memcpy(maxs, high, sizeof(vec3_t));
  if (origin) origin[0] = origin[1] = origin[2] = 0;
}

// A number outside the client array names nobody: nothing runs.
void LibraryClientCommand(int clientNum, const char *text) {
  if (clientNum < 0 || clientNum >= SV_ClientCount()) return;
  SV_RunClientCommand(&svs.clients[clientNum], text);
}

// ---- Memory and files ----

void *LibraryAlloc(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }
void LibraryFree(void *block) { Z_Free(block); }

void *LibraryHunkAlloc(int size) {
  // Memory taken after a mark would be lost when the hunk is cleared back to that mark, so the
  // request is refused instead.
  if (Hunk_HasMark()) Com_Raise(ERROR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set");
  return Hunk_Alloc(size, HUNK_LOW);
}

int LibrarySeek(int32_t handle, int offset, int origin) {
  // The origin is cast without translation, so the library's seek values must equal those of
  // fsOrigin_t.
  return FS_Seek(handle, offset, fsOrigin_t(origin));
}

// ---- Debug polygons and lines ----

botDebugPoly_t *DebugRecord(int number) {
  // Valid numbers run from 1 to numDebugPolys - 1. Rejecting 0 lets it stand for "no record" in
  // the functions below, which then do nothing.
  if (!host.debugPolys || number < 1 || number >= host.numDebugPolys) return nullptr;
  return &host.debugPolys[number];
}

// The first record from 1 on that is free, or none.
int FreeDebugRecord() {
  if (!host.debugPolys || host.numDebugPolys < 2) return 0;
  for (int i = 1; i < host.numDebugPolys; ++i) {
    if (!host.debugPolys[i].inUse) return i;
  }
  return 0;
}

// Reserves a record with no points, to be filled by ShowDebugLine under the returned number. With
// a full pool it returns 0, which showing and removing both ignore.
int AddDebugLine() {
  int number = FreeDebugRecord();
  if (botDebugPoly_t *record = DebugRecord(number)) {
    record->inUse = 1;
    record->color = 0;
    record->numPoints = 0;
  }
  return number;
}

void RemoveDebugRecord(int number) {
  if (botDebugPoly_t *record = DebugRecord(number)) record->inUse = 0;
}

// A quad 4 units wide along the line.
void ShowDebugLine(int number, const vec3_t start, const vec3_t end, int color) {
  botDebugPoly_t *record = DebugRecord(number);
  if (!record) return;
  vec3_t dir, side;
  Vector_Subtract(end, start, dir);
  Vector_Normalize(dir);
  // For a nearly vertical line the horizontal part of the direction is too short to give a
  // reliable sideways vector, so the x axis is used.
  if (dir[2] > 0.99f || dir[2] < -0.99f) {
    side[0] = 1;
    side[1] = side[2] = 0;
  } else {
    // Swapping x and y and negating one gives a horizontal vector at right angles to the line:
    // direction (1, 0, 0) yields (0, -1, 0).
    side[0] = dir[1];
    side[1] = -dir[0];
    side[2] = 0;
    Vector_Normalize(side);
  }
  // Two units to each side of the line make up the full width of 4.
  Vector_Scale(side, 2, side);
  // The corners run round the quad, two at the start and two at the end in reverse order, so its
  // outline does not cross itself.
  Vector_Add(start, side, record->points[0]);
  Vector_Subtract(start, side, record->points[1]);
  Vector_Subtract(end, side, record->points[2]);
  Vector_Add(end, side, record->points[3]);
  record->color = color;
  record->numPoints = 4;
  record->inUse = 1;
}

void FreeDebugPolys() {
  if (host.debugPolys) Z_Free(host.debugPolys);
  // Clearing both fields makes DebugRecord refuse old numbers and a second call harmless.
  host.debugPolys = nullptr;
  host.numDebugPolys = 0;
}

void AllocateDebugPolys() {
  // The old pool goes first, so repeated initialization does not leak it, and a count that is then
  // refused leaves no pool at all.
  FreeDebugPolys();
  int count = Cvar_IntegerValue("bot_maxdebugpolys");
  // The size is worked out in 64 bits because a large variable value could overflow the int that
  // Z_Malloc is given.
  int64_t bytes = int64_t(count) * int64_t(sizeof(botDebugPoly_t));
  // Record 0 is never handed out, so fewer than two records hold nothing.
  if (count < 2 || bytes > INT_MAX) return;
  host.debugPolys = (botDebugPoly_t *)Z_Malloc(int(bytes));
  host.numDebugPolys = count;
}

serverBotImports_t BuildImports() {
  // The braces zero the table, so an entry not assigned below is null rather than garbage.
  serverBotImports_t table{};
  table.Print = LibraryPrint;
  table.Trace = LibraryTrace;
  table.EntityTrace = LibraryEntityTrace;
  table.PointContents = LibraryPointContents;
  table.InPVS = LibraryInPVS;
  table.EntityString = LibraryEntityString;
  table.ModelBounds = LibraryModelBounds;
  table.ClientCommand = LibraryClientCommand;
  table.Alloc = LibraryAlloc;
  table.Free = LibraryFree;
  table.AvailableMemory = Com_AvailableMemory;
  table.HunkAlloc = LibraryHunkAlloc;
  table.FOpenFile = FSH_FOpenFile;
  table.Read = FS_Read;
  table.Write = FS_Write;
  table.Close = FS_Close;
  table.Seek = LibrarySeek;
  table.AddDebugLine = AddDebugLine;
  // Lines and polygons come from one pool and share its numbering, so one function removes both.
  table.RemoveDebugLine = RemoveDebugRecord;
  table.ShowDebugLine = ShowDebugLine;
  table.AddDebugPolygon = SV_BotAddDebugPolygon;
  table.RemoveDebugPolygon = RemoveDebugRecord;
  table.Milliseconds = Sys_ClockMilliseconds;
  return table;
}

// ---- Clients ----

serverClient_t *BotClient(const char *routine, int clientNum) {
  // A bad number raises an error naming the calling routine, unlike LibraryClientCommand, which
  // ignores it.
  if (clientNum < 0 || clientNum >= SV_ClientCount())
    Com_Raise(ERROR_DROP, "%s: bad clientNum: %i", routine, clientNum);
  return &svs.clients[clientNum];
}

}  // namespace

// ---- The library's tables ----

void SV_BotRegisterCvars() {
  for (const botVariable_t &var : BOT_VARIABLES)
    Cvar_Get(var.name, var.value, var.cheat ? uint32_t(CVAR_CHEAT) : 0u);
}

void SV_BotInitBotLib() {
  AllocateDebugPolys();
  // The imports are filled in and the pool is allocated before the exchange, so the library never
  // receives a half-built table.
  imports = BuildImports();
  host.exports = BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  // The exchange still takes place under test; only its result is replaced.
  if (host.testExports) host.exports = host.testExports;
}

botLibraryExports_t *SV_BotExports() { return host.exports; }

const serverBotImports_t *SV_BotImports() { return &imports; }

// Neither the slot nor host.exports is checked here, so callers must know that the exchange has
// happened. Null arguments are replaced by a row of zeros, so the export can read all its
// arguments.
intptr_t SV_BotCallExport(int slot, const intptr_t *args) {
  static const intptr_t none[BOTLIB_MAX_ARGS] = {};
  return host.exports->slots[slot](args ? args : none);
}

void SV_BotResetForTests(botLibraryExports_t *exports) {
  FreeDebugPolys();
  host.librarySetUp = false;
  imports = BuildImports();
  // Passing null leaves no exports until the next SV_BotInitBotLib, which then keeps the library's
  // own table.
  host.exports = host.testExports = exports;
}

int SV_BotLibSetup() {
  // Disabled bots count as success, so the return value 0 does not prove that the library is
  // running; librarySetUp does.
  if (!svGame.botEnabled) return 0;
  if (!host.exports) {
    Com_Print("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
    return -1;
  }
  int result = int(SV_BotCallExport(BOTLIB_SLOT_START, nullptr));
  // Zero means the library started. After a failure the flag keeps its value, and
  // SV_BotStopLeftoverLibrary acts on it.
  if (!result) host.librarySetUp = true;
  return result;
}

int SV_BotLibTeardown() {
  if (!host.exports) return -1;
  // Cleared before the call and whatever its result, so a later leftover check does not stop the
  // library a second time.
  host.librarySetUp = false;
  return int(SV_BotCallExport(BOTLIB_SLOT_STOP, nullptr));
}

void SV_BotStopLeftoverLibrary() {
  // The library allocates from the hunk: it must not outlive the module
  // that set it up once the hunk is about to be cleared.
  if (host.librarySetUp) SV_BotLibTeardown();
}

void SV_BotRunAIFrame(int levelTime) {
  if (svGame.botEnabled && svGame.vm) VM_Call(svGame.vm, 1, GE_BOT_AI_FRAME, levelTime);
}

// ---- Bot slots ----

int SV_BotTakeClientSlot() {
  int slot = 0;
  while (slot < SV_ClientCount() && svs.clients[slot].state != CS_FREE) ++slot;
  // With every slot taken the search ends at the client count, and the caller gets -1.
  if (slot >= SV_ClientCount()) return -1;
  serverClient_t *client = &svs.clients[slot];
  client->gameEntity = SV_GentityForNumber(slot);
  // The entity number equals the slot number, so the entity and its client can be found from each
  // other.
  client->gameEntity->s.number = slot;
  // The bot becomes active at once, without passing through the states of a connecting player.
  client->state = CS_ACTIVE;
  client->lastPacketTime = svs.time;
  int fps = Cvar_IntegerValue("sv_fps");
  // An sv_fps of 20 gives 50 milliseconds between snapshots; zero or a negative value is treated
  // as 1 and gives 1000, avoiding a division by zero.
  client->snapshotMsec = 1000 / (fps > 0 ? fps : 1);
  client->netchan.remoteAddress.type = ADDR_BOT;
  client->rate = 0;
  client->countryCode[0] = '\0';
  client->countryName = "BOT";
  return slot;
}

void SV_BotFreeClient(int clientNum) {
  serverClient_t *client = BotClient("SV_BotFreeClient", clientNum);
  client->state = CS_FREE;
  client->name[0] = '\0';
  // Only the bot flag is removed and the entity's other flags stay. The entity may be null if the
  // slot never had one.
  if (client->gameEntity) client->gameEntity->svFlags &= ~SVF_IS_BOT;
}

int SV_BotNextServerCommand(int clientNum, char *buffer, int size) {
  serverClient_t *client = BotClient("SV_BotNextServerCommand", clientNum);
  client->lastPacketTime = svs.time;  // bots never time out
  // Equal counters mean that nothing is waiting.
  if (client->reliableAcknowledge == client->reliableSequence) return 0;
  // Acknowledging before reading makes each call consume one command, in the order they were sent.
  ++client->reliableAcknowledge;
  // The commands form a ring indexed by the low bits of the sequence, which works only while its
  // size is a power of two. In a ring of 64, command 65 would be in slot 1.
  const char *command =
      client->reliableCommands[client->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
  // An empty command has been consumed by now, yet it gives the same 0 as an empty queue.
  if (!command[0]) return 0;
  Orv_strncpyz(buffer, command, size);
  return 1;
}

int SV_BotSnapshotEntity(int clientNum, int index) {
  serverClient_t *client = BotClient("SV_BotSnapshotEntity", clientNum);
  if (index < 0) return -1;
  const clientFrame_t &frame = client->frames[client->netchan.outSequence & (PACKET_BACKUP - 1)];
  // Both limits are checked before the entity pointer is read. A caller can count the index up
  // from 0 until it gets -1.
  if (index >= frame.numEntities || index >= MAX_SNAPSHOT_ENTITIES) return -1;
  return frame.entities[index]->number;
}

// ---- Debug drawing ----

int SV_BotAddDebugPolygon(int color, int numPoints, const vec3_t *points) {
  if (numPoints < 0 || numPoints > BOT_MAX_DEBUG_POINTS) return 0;
  int number = FreeDebugRecord();
  // A full pool gives number 0, for which DebugRecord returns null, so the one test below covers
  // both a full and a missing pool.
  botDebugPoly_t *record = DebugRecord(number);
  if (!record) return 0;
  record->inUse = 1;
  record->color = color;
  record->numPoints = numPoints;
  // With no points nothing is copied, so points may then be null.
  if (numPoints) memcpy(record->points, points, size_t(numPoints) * sizeof(vec3_t));
  return number;
}

void SV_BotRemoveDebugPolygon(int number) { RemoveDebugRecord(number); }

namespace {

// The library's own drawing for client 0, when bot debugging is on.
void RunDebugTest() {
  const cvar_t *debug = Cvar_Get("bot_debug", "0", 0);
  if (!svGame.botEnabled || !debug->integer || !host.exports) return;
  const cvar_t *reachability = Cvar_Get("bot_reachability", "0", 0);
  const cvar_t *groundOnly = Cvar_Get("bot_groundonly", "1", 0);
  const cvar_t *highlight = Cvar_Get("bot_highlightarea", "0", 0);
  const intptr_t setting[BOTLIB_MAX_ARGS] = {intptr_t("bot_highlightarea"),
                                             intptr_t(highlight->string)};
  // The highlighted area is stored on each run, ahead of the test call and even when client 0 has
  // no entity.
  SV_BotCallExport(BOTLIB_SLOT_STORE_SETTING, setting);
  // Without client 0's entity there is nothing to test from.
  if (SV_ClientSlots() < 1 || !svs.clients[0].gameEntity) return;
  const serverClient_t &client = svs.clients[0];
  // The flags add up: the first button held with bot_groundonly set and bot_reachability off gives
  // 1 + 4 = 5.
  int flags = client.lastUsercmd.buttons & 1;
  if (reachability->integer) flags |= 2;
  if (groundOnly->integer) flags |= 4;
  // Origin and angles are passed as addresses inside the entity, not as copies; unused arguments
  // are zero.
  const intptr_t test[BOTLIB_MAX_ARGS] = {flags, 0, intptr_t(client.gameEntity->currentOrigin),
                                          intptr_t(client.gameEntity->currentAngles)};
  SV_BotCallExport(BOTLIB_SLOT_DEBUG_TEST, test);
}

}  // namespace

void SV_BotForEachDebugPolygon(void (*drawPoly)(int color, int numPoints, const float *points)) {
  if (!host.debugPolys) return;
  // The test runs before the loop, so shapes it adds are drawn in this same call. Without a pool
  // it is skipped too.
  RunDebugTest();
  for (int i = 0; i < host.numDebugPolys; ++i) {
    const botDebugPoly_t &record = host.debugPolys[i];
    if (record.inUse) drawPoly(record.color, record.numPoints, &record.points[0][0]);
  }
}
