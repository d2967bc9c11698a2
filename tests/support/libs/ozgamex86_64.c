/* A native server-game module for the server tests, built against the
 * module header alone. The variable tg_mode, read at GE_INIT, selects what it
 * does:
 *   "play"  (default) registers 1024 entity records of 600 bytes and 64 game
 *           clients of 520 bytes, makes one entity for each info_player_start,
 *           tg_box and tg_mover of the entity text, refuses clients whose user
 *           info holds tg_refuse (with its value as the reason) and answers the
 *           console command "tg_echo";
 *   "trace" behaves as "play" but spawns nothing (the entity text stays
 *           unread), and prints "tg: <entry> <arguments>" for every
 *           entry.
 *   "bots"  behaves as "play" and also hosts bots: the console command
 *           "tg_addbot" takes a bot slot (printing "tg: bot slot <n>") and
 *           connects and begins it through the module's own entries with
 *           isBot set; each bot frame, every bot reads its server commands
 *           ("tg: bot <n> reads <text>") and counts its snapshot entities
 *           ("tg: bot <n> sees <count>"), then gets a user command for the
 *           frame's time with forward move 100.
 *           With tg_botgame 1 it also drives one bot through the bot
 *           library, printing "tg: bots <event> ..." lines: at GE_INIT it
 *           stores the library settings (maxclients and sv_mapChecksum from
 *           the engine, the bot data files by their usual names, log from
 *           tg_botlog), sets the library up and loads the map; at its first
 *           bot frame it takes a bot slot, connects it through its own
 *           entries, loads the character "bots/tester_c.c" at skill 3 and
 *           makes its goal, move, weapon and chat states from
 *           "bots/tester_items.c", "bots/tester_weapons.c" and the chat
 *           "tester" of "bots/tester_chat.c". Each bot frame, once the
 *           navigation is ready, it updates the bot's entity and those of the
 *           map's "item_red" (model 1), chooses a long-term goal for an
 *           inventory of health 50 (index 1) when its stack is empty, moves
 *           a kinematic body along the route and pops the goal once the body
 *           touches it; then it asks for the fight weapon of two inventories
 *           (pistol 2, launcher 3 and shells 4 set, then the launcher taken
 *           away), selects the first, and matches, answers and sends the
 *           chat line "Player7: hello bot" (message and value contexts 2).
 *           The bot's client commands are printed as "tg: bots command <n>
 *           <arguments>". GE_SHUTDOWN frees the states and, unless for a
 *           map_restart (which keeps the library and its map), stops the
 *           library.
 *   "navigation" behaves as "play" and runs the bot library's navigation.
 *           At the first GE_INIT of a map (not at the restart of
 *           map_restart) it stores the library settings "maxclients",
 *           "maxentities", "sv_mapChecksum" and "forcewrite" from the
 *           engine's variables, then the pairs of tg_botlib ("name value
 *           ..."), sets the library up ("tg: botlib setup <result>") and
 *           loads the map ("tg: botlib load <result>"). Every game frame
 *           it steps the library; the first frame after which the
 *           navigation is ready prints, for the points of tg_navpoints
 *           ("x y z;x y z;..."), "tg: nav point <i> area <area>" and, for
 *           every ordered pair, "tg: route <i> <j> <time>" with the travel
 *           flags of tg_navflags; then it takes a bot slot ("tg: bot slot
 *           <n>"), queues it the server commands "tg_nav first" and
 *           "tg_nav second", reads them back ("tg: bot <n> reads <text>"),
 *           sends it a user command with forward move 100, frees the slot
 *           and prints "tg: nav bot <n> freed". It never stops the library
 *           itself.
 * tg_entities (default 1024) is the entity count it registers, up to
 * TG_ENTITY_SLOTS; tg_link N (default 0) marks every record whose index is a
 * multiple of N as linked, with its number left 0.
 * tg_move 1 ("play" mode) makes a small game of it: the spawned entities are
 * linked where their origin puts them, the tg_mover (marked with generic1 1)
 * goes 0.25 units along x every frame between x -480 and -32, a client that
 * begins stands at the first info_player_start with score 7, and each move
 * it sends sets its player state's commandTime to the move's time and its
 * y origin to the move's right value.
 * tg_announce 1 makes an accepted first-time connect queue
 * "print \"<name>^7 connected\n\"" for every client, as games announce joins.
 * tg_report 1 reports what remote clients do: "tg: connect <n> <user info>"
 * for an accepted connect, "tg: says <n> <arguments>" for the client command
 * "tg_say" (answered with the server command "tg_heard <arguments>" to that
 * client), "tg: move <n> <forward move>" whenever a client's forward move
 * changes, and "tg: disconnect <n>".
 * tg_fail adds a failure: "error <entry>" raises ERROR from that entry,
 * "badcs" sets configstring 1024 at GE_INIT, "leak" opens a file at GE_INIT
 * and never closes it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "botlib/botlib_abi.h"
#include "core/sgame_abi.h"

#define TG_ENTITY_SIZE 600
#define TG_CLIENT_SIZE 520
#define TG_MAX_CLIENTS 64
#define TG_TEXT 1024
#define TG_ENTITY_SLOTS 1100 /* room for a count beyond the engine's arrays */
#define TG_SCORE 7
#define TG_MOVER_STEP 0.25f
#define TG_MOVER_START -480.0f
#define TG_MOVER_END -32.0f

typedef struct {
  gameEntity_t shared;
  char classname[TG_ENTITY_SIZE - sizeof(gameEntity_t)];
} tgEntity_t;

typedef struct {
  playerState_t ps;
  char own[TG_CLIENT_SIZE - sizeof(playerState_t)];
} tgClient_t;

_Static_assert(sizeof(tgEntity_t) == TG_ENTITY_SIZE, "entity record size");
_Static_assert(sizeof(tgClient_t) == TG_CLIENT_SIZE, "client record size");

static vmDllSyscall_t engine;
static tgEntity_t entities[TG_ENTITY_SLOTS];
static tgClient_t clients[TG_MAX_CLIENTS];
static moduleCvar_t modeVar, failVar, countVar, linkVar, announceVar, moveVar, reportVar;
static int lastForward[TG_MAX_CLIENTS];
static char refusal[TG_TEXT];
static int spawned;
static tgEntity_t *mover;  /* the tg_mover while tg_move is on, else NULL */
static float startSpot[3]; /* the first info_player_start's origin */
static int haveStartSpot;

static const char *const entryNames[] = {"init",     "shutdown",   "connect", "begin",
                                         "userinfo", "disconnect", "command", "think",
                                         "frame",    "console",    "botframe"};

void dllEntry(vmDllSyscall_t syscalls) { engine = syscalls; }

static void Print(const char *text) { engine(G_PRINT, text); }

static int Tracing(void) { return !strcmp(modeVar.string, "trace"); }
static int HostingBots(void) { return !strcmp(modeVar.string, "bots"); }
static int Navigating(void) { return !strcmp(modeVar.string, "navigation"); }

/* The bots' library road (tg_botgame 1 in "bots" mode). */
static void RoadInit(int32_t restart);
static void RoadShutdown(int32_t restart);
static void RoadNoteEntity(const char *classname, const float origin[3]);
static void RoadConnect(int32_t clientNum, int32_t isBot);
static int RoadClientCommand(int32_t clientNum);
static void RoadFrame(int32_t time);

/* Appends a decimal number to text. */
static void AppendNumber(char *text, int value) {
  char digits[16];
  int n = 0;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t at = strlen(text);
  if (value < 0) text[at++] = '-';
  while (n) text[at++] = digits[--n];
  text[at] = '\0';
}

static void Trace(intptr_t command, int32_t a0, int32_t a1, int32_t a2) {
  char line[128] = "tg: ";
  strcat(line, command >= 0 && command <= GE_BOT_AI_FRAME ? entryNames[command] : "?");
  int32_t args[3] = {a0, a1, a2};
  for (int i = 0; i < 3; ++i) {
    strcat(line, " ");
    AppendNumber(line, args[i]);
  }
  strcat(line, "\n");
  Print(line);
}

/* The value of key in an info string, copied into out (size bytes), or "". */
static void InfoValue(const char *info, const char *key, char *out, size_t size) {
  out[0] = '\0';
  size_t keyLength = strlen(key);
  while (*info == '\\') {
    const char *name = info + 1;
    const char *value = strchr(name, '\\');
    if (!value) return;
    ++value;
    const char *end = strchr(value, '\\');
    size_t length = end ? (size_t)(end - value) : strlen(value);
    if ((size_t)(value - 1 - name) == keyLength && !strncmp(name, key, keyLength)) {
      if (length >= size) length = size - 1;
      memcpy(out, value, length);
      out[length] = '\0';
      return;
    }
    if (!end) return;
    info = end;
  }
}

static int Spawnable(const char *classname) {
  return !strcmp(classname, "info_player_start") || !strcmp(classname, "tg_box") ||
         !strcmp(classname, "tg_mover");
}

/* Reads "x y z" into out. */
static void ParseOrigin(const char *text, float out[3]) {
  char *end = NULL;
  for (int i = 0; i < 3; ++i) {
    out[i] = strtof(text, &end);
    text = end;
  }
}

/* Puts the entity at origin, as a box 16 units wide, and links it. */
static void Place(tgEntity_t *ent, const float origin[3]) {
  for (int i = 0; i < 3; ++i) {
    ent->shared.s.origin[i] = ent->shared.s.pos.trBase[i] = origin[i];
    ent->shared.currentOrigin[i] = origin[i];
    ent->shared.mins[i] = -8;
    ent->shared.maxs[i] = 8;
  }
  engine(G_LINK_ENTITY, ent);
}

/* With tg_move: links the entity, marks the mover and keeps the start spot. */
static void Arrange(tgEntity_t *ent, const float origin[3]) {
  if (!moveVar.integer) return;
  if (!strcmp(ent->classname, "tg_mover")) {
    mover = ent;
    ent->shared.s.generic1 = 1;
  }
  if (!strcmp(ent->classname, "info_player_start") && !haveStartSpot) {
    memcpy(startSpot, origin, sizeof(startSpot));
    haveStartSpot = 1;
  }
  Place(ent, origin);
}

/* Reads the entity text: one "{ key value ... }" block per map entity. */
static void SpawnEntities(void) {
  char token[TG_TEXT], key[TG_TEXT], classname[TG_TEXT];
  spawned = 0;
  mover = NULL;
  haveStartSpot = 0;
  while (engine(G_GET_ENTITY_TOKEN, token, (int)sizeof(token)) && !strcmp(token, "{")) {
    float origin[3] = {0, 0, 0};
    classname[0] = '\0';
    for (;;) {
      if (!engine(G_GET_ENTITY_TOKEN, key, (int)sizeof(key)) || !strcmp(key, "}")) break;
      engine(G_GET_ENTITY_TOKEN, token, (int)sizeof(token));
      if (!strcmp(key, "classname")) strcpy(classname, token);
      if (!strcmp(key, "origin")) ParseOrigin(token, origin);
    }
    RoadNoteEntity(classname, origin);
    if (!Spawnable(classname)) continue;
    tgEntity_t *ent = &entities[TG_MAX_CLIENTS + spawned++];
    memset(ent, 0, sizeof(*ent));
    ent->shared.s.number = TG_MAX_CLIENTS + spawned - 1;
    ent->shared.ownerNum = ENTITYNUM_NONE;
    strncpy(ent->classname, classname, sizeof(ent->classname) - 1);
    Arrange(ent, origin);
  }
}

static void MoveMover(void) {
  if (!mover) return;
  float origin[3];
  memcpy(origin, mover->shared.currentOrigin, sizeof(origin));
  origin[0] += TG_MOVER_STEP;
  if (origin[0] > TG_MOVER_END) origin[0] = TG_MOVER_START;
  Place(mover, origin);
}

static void Begin(int32_t clientNum) {
  if (!moveVar.integer || clientNum < 0 || clientNum >= TG_MAX_CLIENTS) return;
  playerState_t *ps = &clients[clientNum].ps;
  ps->clientNum = clientNum;
  memcpy(ps->origin, startSpot, sizeof(ps->origin));
  ps->persistant[0] = TG_SCORE;
}

static void Report(const char *what, int clientNum, const char *text);

static void Think(int32_t clientNum) {
  if (!(moveVar.integer || reportVar.integer) || clientNum < 0 || clientNum >= TG_MAX_CLIENTS)
    return;
  usercmd_t cmd;
  engine(G_GET_USERCMD, clientNum, &cmd);
  if (moveVar.integer) {
    playerState_t *ps = &clients[clientNum].ps;
    ps->commandTime = cmd.serverTime;
    ps->origin[1] = cmd.rightMove;
  }
  if (reportVar.integer && cmd.forwardMove != lastForward[clientNum]) {
    lastForward[clientNum] = cmd.forwardMove;
    char move[16] = "";
    AppendNumber(move, cmd.forwardMove);
    Report("move", clientNum, move);
  }
}

/* The entry that tg_fail "error <entry>" names, or -1. */
static int FailingEntry(void) {
  if (strncmp(failVar.string, "error ", 6)) return -1;
  for (int i = 0; i <= GE_BOT_AI_FRAME; ++i) {
    if (!strcmp(failVar.string + 6, entryNames[i])) return i;
  }
  return -1;
}

static void StartNavigation(void);

static void Init(int32_t restart) {
  mover = NULL;
  engine(G_CVAR_REGISTER, &modeVar, "tg_mode", "play", 0);
  engine(G_CVAR_REGISTER, &failVar, "tg_fail", "", 0);
  if (!strcmp(failVar.string, "badcs")) engine(G_SET_CONFIGSTRING, 1024, "bad");
  if (!strcmp(failVar.string, "leak")) {
    int32_t handle = 0;
    engine(G_FILE_OPEN, "tg_leak.txt", &handle, 1);
  }
  engine(G_CVAR_REGISTER, &countVar, "tg_entities", "1024", 0);
  engine(G_CVAR_REGISTER, &linkVar, "tg_link", "0", 0);
  engine(G_CVAR_REGISTER, &announceVar, "tg_announce", "0", 0);
  engine(G_CVAR_REGISTER, &moveVar, "tg_move", "0", 0);
  engine(G_CVAR_REGISTER, &reportVar, "tg_report", "0", 0);
  memset(lastForward, 0, sizeof(lastForward));
  memset(entities, 0, sizeof(entities));
  memset(clients, 0, sizeof(clients));
  int count = countVar.integer;
  if (count < 0 || count > TG_ENTITY_SLOTS) count = MAX_GENTITIES;
  engine(G_LOCATE_GAME_DATA, entities, count, TG_ENTITY_SIZE, clients, TG_CLIENT_SIZE);
  for (int i = 0; linkVar.integer > 0 && i < count; i += linkVar.integer) {
    entities[i].shared.linked = 1;
  }
  if (Tracing()) return;
  if (Navigating() && !restart) StartNavigation();
  RoadInit(restart);
  SpawnEntities();
  char line[64] = "tg: spawned ";
  AppendNumber(line, spawned);
  strcat(line, "\n");
  Print(line);
}

/* Prints "tg: <what> <client> <text>" (without the text when it is empty). */
static void Report(const char *what, int clientNum, const char *text) {
  char line[TG_TEXT + 64] = "tg: ";
  strcat(line, what);
  strcat(line, " ");
  AppendNumber(line, clientNum);
  if (*text) strcat(line, " ");
  strncat(line, text, TG_TEXT);
  strcat(line, "\n");
  Print(line);
}

static void Announce(const char *info) {
  char name[TG_TEXT], line[TG_TEXT + 32] = "print \"";
  InfoValue(info, "name", name, sizeof(name));
  strcat(line, name);
  strcat(line, "^7 connected\n\"");
  engine(G_SERVER_COMMAND, -1, line);
}

static intptr_t Connect(int32_t clientNum, int32_t firstTime, int32_t isBot) {
  char info[TG_TEXT];
  if (isBot && clientNum >= 0 && clientNum < TG_MAX_CLIENTS) {
    entities[clientNum].shared.svFlags |= SVF_IS_BOT;
  }
  engine(G_GET_USERINFO, clientNum, info, (int)sizeof(info));
  InfoValue(info, "tg_refuse", refusal, sizeof(refusal));
  if (refusal[0]) return (intptr_t)refusal;
  RoadConnect(clientNum, isBot);
  engine(G_CVAR_UPDATE, &announceVar);
  if (firstTime && announceVar.integer) Announce(info);
  if (reportVar.integer) Report("connect", clientNum, info);
  return 0;
}

/* Prints "tg: bot <slot> <what><text>". */
static void PrintBot(int slot, const char *what, const char *text) {
  char line[TG_TEXT + 64] = "tg: bot ";
  AppendNumber(line, slot);
  strcat(line, what);
  strncat(line, text, TG_TEXT);
  strcat(line, "\n");
  Print(line);
}

intptr_t vmMain(intptr_t command, int32_t a0, int32_t a1, int32_t a2);

static void AddBot(void) {
  int slot = (int)engine(G_BOT_ALLOCATE_CLIENT);
  char line[64] = "tg: bot slot ";
  AppendNumber(line, slot);
  strcat(line, "\n");
  Print(line);
  if (slot < 0) return;
  engine(G_SET_USERINFO, slot, "\\name\\tgbot");
  vmMain(GE_CLIENT_CONNECT, slot, 1, 1);
  vmMain(GE_CLIENT_BEGIN, slot, 0, 0);
}

/* Prints every server command the bot has not read yet. */
static void ReadBotCommands(int slot) {
  char command[TG_TEXT];
  while (engine(BOT_SERVER_COMMAND, slot, command, (int)sizeof(command))) {
    PrintBot(slot, " reads ", command);
  }
}

/* Gives the bot a user command for the time with forward move 100. */
static void MoveBotForward(int slot, int32_t time) {
  usercmd_t cmd;
  memset(&cmd, 0, sizeof(cmd));
  cmd.serverTime = time;
  cmd.forwardMove = 100;
  engine(BOT_USERCMD, slot, &cmd);
}

static void RunBots(int32_t time) {
  for (int slot = 0; slot < TG_MAX_CLIENTS; ++slot) {
    if (!(entities[slot].shared.svFlags & SVF_IS_BOT)) continue;
    char count[16] = "";
    ReadBotCommands(slot);
    int seen = 0;
    while (engine(BOT_SNAPSHOT_ENTITY, slot, seen) >= 0) ++seen;
    AppendNumber(count, seen);
    PrintBot(slot, " sees ", count);
    MoveBotForward(slot, time);
  }
}

/* ---- The "navigation" mode ---- */

#define TG_NAV_POINTS 8
#define TG_NAV_FLAGS "525490" /* walk, jump, ladder, walk off ledge, teleport, air */

static moduleCvar_t navSettingsVar, navPointsVar, navFlagsVar;
static int navRunning;  /* the library is set up with this map loaded */
static int navReported; /* the routes of this map were printed */

/* Prints "tg: <what><number>". */
static void PrintNumber(const char *what, int number) {
  char line[128] = "tg: ";
  strcat(line, what);
  AppendNumber(line, number);
  strcat(line, "\n");
  Print(line);
}

static intptr_t FloatWord(float value) {
  int32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

/* Stores the engine variable's text as the library setting. */
static void StoreEngineSetting(const char *setting, const char *variable) {
  char value[TG_TEXT];
  engine(G_CVAR_STRING, variable, value, (int)sizeof(value));
  engine(BOTLIB_VAR_SET, setting, value);
}

/* Stores the "name value" pairs of tg_botlib in order. */
static void StoreTestSettings(void) {
  char text[TG_TEXT];
  strncpy(text, navSettingsVar.string, sizeof(text) - 1);
  text[sizeof(text) - 1] = '\0';
  char *next = NULL;
  char *name = strtok_r(text, " ", &next);
  while (name) {
    char *value = strtok_r(NULL, " ", &next);
    if (!value) break;
    engine(BOTLIB_VAR_SET, name, value);
    name = strtok_r(NULL, " ", &next);
  }
}

static void StartNavigation(void) {
  engine(G_CVAR_REGISTER, &navSettingsVar, "tg_botlib", "", 0);
  engine(G_CVAR_REGISTER, &navPointsVar, "tg_navpoints", "", 0);
  engine(G_CVAR_REGISTER, &navFlagsVar, "tg_navflags", TG_NAV_FLAGS, 0);
  StoreEngineSetting("maxclients", "sv_maxclients");
  engine(BOTLIB_VAR_SET, "maxentities", "1024");
  StoreEngineSetting("sv_mapChecksum", "sv_mapChecksum");
  StoreEngineSetting("forcewrite", "bot_forcewrite");
  StoreTestSettings();
  int setup = (int)engine(BOTLIB_SETUP);
  PrintNumber("botlib setup ", setup);
  char map[TG_TEXT];
  engine(G_CVAR_STRING, "mapname", map, (int)sizeof(map));
  int load = setup ? -1 : (int)engine(BOTLIB_LOAD_MAP, map);
  if (!setup) PrintNumber("botlib load ", load);
  navRunning = !setup && !load;
  navReported = 0;
}

/* The points of tg_navpoints, at most TG_NAV_POINTS; their count. */
static int NavPoints(float points[TG_NAV_POINTS][3]) {
  const char *text = navPointsVar.string;
  int count = 0;
  while (*text && count < TG_NAV_POINTS) {
    ParseOrigin(text, points[count++]);
    text = strchr(text, ';');
    if (!text) break;
    ++text;
  }
  return count;
}

static void PrintRoutes(void) {
  float points[TG_NAV_POINTS][3];
  int areas[TG_NAV_POINTS];
  int count = NavPoints(points);
  for (int i = 0; i < count; ++i) {
    areas[i] = (int)engine(AAS_POINT_AREA_NUM, points[i]);
    char line[64] = "tg: nav point ";
    AppendNumber(line, i);
    strcat(line, " area ");
    AppendNumber(line, areas[i]);
    strcat(line, "\n");
    Print(line);
  }
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      if (i == j) continue;
      int time =
          (int)engine(AAS_TRAVEL_TIME_TO_GOAL_AREA, areas[i], NULL, areas[j], navFlagsVar.integer);
      char line[64] = "tg: route ";
      AppendNumber(line, i);
      strcat(line, " ");
      AppendNumber(line, j);
      strcat(line, " ");
      AppendNumber(line, time);
      strcat(line, "\n");
      Print(line);
    }
  }
}

/* Takes a bot slot, has it read two queued commands, moves it once and
 * frees it. */
static void RunNavigationBot(int32_t levelTime) {
  int slot = (int)engine(G_BOT_ALLOCATE_CLIENT);
  PrintNumber("bot slot ", slot);
  if (slot < 0) return;
  engine(G_SET_USERINFO, slot, "\\name\\tgnav");
  engine(G_SERVER_COMMAND, slot, "tg_nav first");
  engine(G_SERVER_COMMAND, slot, "tg_nav second");
  ReadBotCommands(slot);
  MoveBotForward(slot, levelTime);
  engine(G_BOT_FREE_CLIENT, slot);
  char line[64] = "tg: nav bot ";
  AppendNumber(line, slot);
  strcat(line, " freed\n");
  Print(line);
}

static void NavigationFrame(int32_t levelTime) {
  if (!navRunning) return;
  engine(BOTLIB_START_FRAME, FloatWord((float)levelTime / 1000.0f));
  if (navReported || !engine(AAS_INITIALIZED)) return;
  navReported = 1;
  PrintRoutes();
  RunNavigationBot(levelTime);
}

static intptr_t ConsoleCommand(void) {
  char word[TG_TEXT], line[TG_TEXT] = "tg_echo:";
  engine(G_ARGV, 0, word, (int)sizeof(word));
  if (HostingBots() && !strcmp(word, "tg_addbot")) {
    AddBot();
    return 1;
  }
  if (strcmp(word, "tg_echo")) return 0;
  int count = (int)engine(G_ARGC);
  for (int i = 1; i < count; ++i) {
    engine(G_ARGV, i, word, (int)sizeof(word));
    strcat(line, " ");
    strncat(line, word, sizeof(line) - strlen(line) - 2);
  }
  strcat(line, "\n");
  Print(line);
  return 1;
}

/* "tg_say <words>": reported, and answered to the sender. */
static void ClientCommand(int32_t clientNum) {
  char word[TG_TEXT], words[TG_TEXT] = "", answer[TG_TEXT + 16] = "tg_heard ";
  if (RoadClientCommand(clientNum)) return;
  engine(G_ARGV, 0, word, (int)sizeof(word));
  if (!reportVar.integer || strcmp(word, "tg_say")) return;
  int count = (int)engine(G_ARGC);
  for (int i = 1; i < count; ++i) {
    engine(G_ARGV, i, word, (int)sizeof(word));
    if (i > 1) strncat(words, " ", sizeof(words) - strlen(words) - 1);
    strncat(words, word, sizeof(words) - strlen(words) - 1);
  }
  Report("says", clientNum, words);
  strcat(answer, words);
  engine(G_SERVER_COMMAND, clientNum, answer);
}

/* ---- The bots' library road ---- */

#define ROAD_SKILL 3.0f
#define ROAD_TRAVEL_FLAGS 0x80002 /* walk and air */
#define ROAD_MAX_ITEMS 8
#define ROAD_THINK_TIME 0.05f
#define ROAD_ITEM_ENTITY 900 /* the first entity number given to items */
#define ROAD_CHAT_CONTEXT 8  /* the match template context of chat lines */
#define ROAD_REPLY_CONTEXT 2 /* shares no bit with the synonym groups */
#define ROAD_CONSOLE_CHAT 1
#define ROAD_MOVE_ONGROUND 2
enum { INV_HEALTH = 1, INV_PISTOL = 2, INV_LAUNCHER = 3, INV_SHELLS = 4, ROAD_INVENTORY = 16 };

/* The trace record of G_TRACE. */
typedef struct {
  int32_t allSolid, startSolid;
  float fraction;
  float endPos[3];
  float normal[3];
  float dist;
  uint8_t type, signbits, pad[2];
  int32_t surfaceFlags, contents, entityNum;
} roadTrace_t;
_Static_assert(sizeof(roadTrace_t) == 56, "trace record size");

typedef struct {
  float origin[3], oldOrigin[3];
} roadItem_t;

/* A body that does with the bot's input what a game does each think frame:
 * moves by the input (at most 320 units a second), stands on the floor
 * below by a trace, and falls while nothing is below. */
typedef struct {
  float origin[3], oldOrigin[3], velocity[3], viewangles[3];
  int onGround;
} roadBody_t;

static moduleCvar_t roadVar, roadLogVar;
static roadItem_t roadItems[ROAD_MAX_ITEMS];
static int roadItemCount;
static float roadStart[3];
static int roadHaveStart;
static int roadRunning; /* the library is set up with this map loaded */
static int roadSlot = -1;
static int roadCharacter, roadGoals, roadMoves, roadWeapons, roadChat;
static roadBody_t roadBody;
static botgoal_t roadGoal;
static int roadMade, roadHasGoal, roadDone, roadFrames, roadArea;
static char roadGoalName[64];

static const float roadMins[3] = {-15, -15, -24}, roadMaxs[3] = {15, 15, 32};

static int RoadOn(void) { return HostingBots() && roadVar.integer; }

/* Prints "tg: bots <text>". */
static void RoadPrint(const char *text) {
  char line[TG_TEXT + 16] = "tg: bots ";
  strncat(line, text, TG_TEXT);
  strcat(line, "\n");
  Print(line);
}

/* Prints "tg: bots <what> <number>". */
static void RoadPrintNumber(const char *what, int number) {
  char line[128] = "";
  strncat(line, what, 100);
  strcat(line, " ");
  AppendNumber(line, number);
  RoadPrint(line);
}

/* A map_restart keeps the library with its map: the road starts again
 * over it with new states. */
static void RoadInit(int32_t restart) {
  roadItemCount = roadHaveStart = 0;
  roadRunning = roadMade = roadHasGoal = roadDone = roadFrames = roadArea = 0;
  roadCharacter = roadGoals = roadMoves = roadWeapons = roadChat = 0;
  roadSlot = -1;
  if (!HostingBots()) return;
  engine(G_CVAR_REGISTER, &roadVar, "tg_botgame", "0", 0);
  engine(G_CVAR_REGISTER, &roadLogVar, "tg_botlog", "0", 0);
  if (!RoadOn()) return;
  if (restart) {
    roadRunning = 1;
    RoadPrint("kept");
    return;
  }
  StoreEngineSetting("maxclients", "sv_maxclients");
  StoreEngineSetting("sv_mapChecksum", "sv_mapChecksum");
  static const char *const files[][2] = {{"itemconfig", "items.c"}, {"weaponconfig", "weapons.c"},
                                         {"synfile", "syn.c"},      {"rndfile", "rnd.c"},
                                         {"matchfile", "match.c"},  {"rchatfile", "rchat.c"}};
  for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); ++i)
    engine(BOTLIB_VAR_SET, files[i][0], files[i][1]);
  engine(BOTLIB_VAR_SET, "log", roadLogVar.string);
  int setup = (int)engine(BOTLIB_SETUP);
  RoadPrintNumber("setup", setup);
  if (setup) return;
  char map[TG_TEXT];
  engine(G_CVAR_STRING, "mapname", map, (int)sizeof(map));
  int load = (int)engine(BOTLIB_LOAD_MAP, map);
  RoadPrintNumber("load", load);
  roadRunning = !load;
}

/* Keeps the first player start and the item entities of the map. */
static void RoadNoteEntity(const char *classname, const float origin[3]) {
  if (!RoadOn()) return;
  if (!strcmp(classname, "info_player_start") && !roadHaveStart) {
    memcpy(roadStart, origin, sizeof(roadStart));
    roadHaveStart = 1;
  }
  if (!strcmp(classname, "item_red") && roadItemCount < ROAD_MAX_ITEMS) {
    roadItem_t *item = &roadItems[roadItemCount++];
    memcpy(item->origin, origin, sizeof(item->origin));
    memcpy(item->oldOrigin, origin, sizeof(item->oldOrigin));
  }
}

/* A bot the restarted server connects again keeps its slot. */
static void RoadConnect(int32_t clientNum, int32_t isBot) {
  if (RoadOn() && isBot && roadSlot < 0) roadSlot = clientNum;
}

static void RoadFreeStates(void) {
  if (roadChat) engine(AI_FREE_CHAT_STATE, roadChat);
  if (roadWeapons) engine(AI_FREE_WEAPON_STATE, roadWeapons);
  if (roadMoves) engine(AI_FREE_MOVE_STATE, roadMoves);
  if (roadGoals) engine(AI_FREE_GOAL_STATE, roadGoals);
  if (roadCharacter) engine(AI_FREE_CHARACTER, roadCharacter);
  roadCharacter = roadGoals = roadMoves = roadWeapons = roadChat = 0;
}

static void RoadShutdown(int32_t restart) {
  if (!RoadOn() || !roadRunning) return;
  RoadFreeStates();
  RoadPrint("freed");
  if (!restart) RoadPrintNumber("shutdown", (int)engine(BOTLIB_SHUTDOWN));
  roadRunning = 0;
}

static int RoadClientCommand(int32_t clientNum) {
  if (!RoadOn() || clientNum != roadSlot) return 0;
  char word[TG_TEXT], line[TG_TEXT + 32] = "command ";
  AppendNumber(line, clientNum);
  int count = (int)engine(G_ARGC);
  for (int i = 0; i < count; ++i) {
    engine(G_ARGV, i, word, (int)sizeof(word));
    strcat(line, " ");
    strncat(line, word, sizeof(line) - strlen(line) - 1);
  }
  RoadPrint(line);
  return 1;
}

/* Takes the slot and connects the bot through the module's own entries. */
static void RoadAddBot(void) {
  roadSlot = (int)engine(G_BOT_ALLOCATE_CLIENT);
  RoadPrintNumber("slot", roadSlot);
  if (roadSlot < 0) return;
  engine(G_SET_USERINFO, roadSlot, "\\name\\tester");
  vmMain(GE_CLIENT_CONNECT, roadSlot, 1, 1);
  vmMain(GE_CLIENT_BEGIN, roadSlot, 0, 0);
}

static void RoadMakeStates(void) {
  char name[64] = "", line[160] = "character ";
  roadMade = 1;
  roadCharacter = (int)engine(AI_LOAD_CHARACTER, "bots/tester_c.c", FloatWord(ROAD_SKILL));
  engine(AI_CHARACTERISTIC_STRING, roadCharacter, 1, name, (int)sizeof(name));
  roadGoals = (int)engine(AI_ALLOC_GOAL_STATE, roadSlot);
  roadMoves = (int)engine(AI_ALLOC_MOVE_STATE);
  roadWeapons = (int)engine(AI_ALLOC_WEAPON_STATE);
  roadChat = (int)engine(AI_ALLOC_CHAT_STATE);
  int items = (int)engine(AI_LOAD_ITEM_WEIGHTS, roadGoals, "bots/tester_items.c");
  int weapons = (int)engine(AI_LOAD_WEAPON_WEIGHTS, roadWeapons, "bots/tester_weapons.c");
  int chat = (int)engine(AI_LOAD_CHAT_FILE, roadChat, "bots/tester_chat.c", "tester");
  engine(AI_SET_CHAT_NAME, roadChat, name, roadSlot);
  engine(AI_SET_CHAT_GENDER, roadChat, 1);
  strcat(line, name);
  strcat(line, " states");
  int handles[] = {roadCharacter, roadGoals, roadMoves, roadWeapons,
                   roadChat,      items,     weapons,   chat};
  for (size_t i = 0; i < sizeof(handles) / sizeof(handles[0]); ++i) {
    strcat(line, " ");
    AppendNumber(line, handles[i]);
  }
  RoadPrint(line);
  memcpy(roadBody.origin, roadStart, sizeof(roadBody.origin));
  memcpy(roadBody.oldOrigin, roadStart, sizeof(roadBody.oldOrigin));
  memset(roadBody.velocity, 0, sizeof(roadBody.velocity));
  memset(roadBody.viewangles, 0, sizeof(roadBody.viewangles));
  roadBody.onGround = 1;
}

static void RoadUpdateEntity(int number, int type, int model, const float origin[3],
                             const float oldOrigin[3]) {
  botEntityUpdate_t state;
  memset(&state, 0, sizeof(state));
  state.type = type;
  state.solid = 2;
  state.modelindex = model;
  for (int k = 0; k < 3; ++k) {
    state.origin[k] = origin[k];
    state.oldOrigin[k] = oldOrigin[k];
    state.mins[k] = type == 1 ? roadMins[k] : -15;
    state.maxs[k] = type == 1 ? roadMaxs[k] : 15;
  }
  engine(BOTLIB_UPDATE_ENTITY, number, &state);
}

/* The bot's entity, and each item's with its origin of the last frame. */
static void RoadUpdateEntities(void) {
  RoadUpdateEntity(roadSlot, 1, 0, roadBody.origin, roadBody.oldOrigin);
  for (int i = 0; i < roadItemCount; ++i) {
    roadItem_t *item = &roadItems[i];
    RoadUpdateEntity(ROAD_ITEM_ENTITY + i, 2, 1, item->origin, item->oldOrigin);
    memcpy(item->oldOrigin, item->origin, sizeof(item->oldOrigin));
  }
  engine(AI_UPDATE_ENTITY_ITEMS);
}

static void RoadApply(const actioninput_t *input, float seconds) {
  memcpy(roadBody.oldOrigin, roadBody.origin, sizeof(roadBody.oldOrigin));
  float speed = input->speed < 0 ? -input->speed : input->speed;
  if (speed > 320) speed = 320;
  if (input->speed < 0) speed = -speed;
  for (int k = 0; k < 2; ++k) {
    roadBody.velocity[k] = input->dir[k] * speed;
    roadBody.origin[k] += roadBody.velocity[k] * seconds;
  }
  memcpy(roadBody.viewangles, input->viewangles, sizeof(roadBody.viewangles));
  float start[3] = {roadBody.origin[0], roadBody.origin[1], roadBody.origin[2] + 18};
  float end[3] = {roadBody.origin[0], roadBody.origin[1], roadBody.origin[2] - 24};
  roadTrace_t trace;
  engine(G_TRACE, &trace, start, roadMins, roadMaxs, end, roadSlot, 1);
  if (!trace.startSolid && trace.fraction < 1 && roadBody.velocity[2] <= 0) {
    memcpy(roadBody.origin, trace.endPos, sizeof(roadBody.origin));
    roadBody.velocity[2] = 0;
    roadBody.onGround = 1;
  } else {
    roadBody.velocity[2] -= 800 * seconds;
    roadBody.origin[2] += roadBody.velocity[2] * seconds;
    roadBody.onGround = 0;
  }
}

static void RoadChooseGoal(void) {
  int32_t inventory[ROAD_INVENTORY] = {0};
  inventory[INV_HEALTH] = 50;
  if (engine(AI_TOP_GOAL, roadGoals, &roadGoal)) return;
  int chosen = (int)engine(AI_CHOOSE_LONG_TERM_GOAL, roadGoals, roadBody.origin, inventory,
                           ROAD_TRAVEL_FLAGS);
  roadHasGoal = chosen && engine(AI_TOP_GOAL, roadGoals, &roadGoal);
  roadGoalName[0] = '\0';
  if (roadHasGoal) engine(AI_GOAL_NAME, roadGoal.number, roadGoalName, (int)sizeof(roadGoalName));
  char line[128] = "goal ";
  AppendNumber(line, chosen);
  strcat(line, " ");
  strcat(line, roadGoalName);
  RoadPrint(line);
}

static actioninput_t RoadTakeInput(float seconds) {
  actioninput_t input;
  memset(&input, 0, sizeof(input));
  engine(EA_GET_INPUT, roadSlot, FloatWord(seconds), &input);
  engine(EA_RESET_INPUT, roadSlot);
  return input;
}

static void RoadCheckWeapons(float seconds) {
  int32_t inventory[ROAD_INVENTORY] = {0};
  inventory[INV_HEALTH] = 50;
  inventory[INV_PISTOL] = 1;
  inventory[INV_LAUNCHER] = 1;
  inventory[INV_SHELLS] = 10;
  int best = (int)engine(AI_CHOOSE_BEST_FIGHT_WEAPON, roadWeapons, inventory);
  inventory[INV_LAUNCHER] = 0;
  int without = (int)engine(AI_CHOOSE_BEST_FIGHT_WEAPON, roadWeapons, inventory);
  engine(EA_SELECT_WEAPON, roadSlot, best);
  actioninput_t input = RoadTakeInput(seconds);
  char line[64] = "weapon ";
  AppendNumber(line, best);
  strcat(line, " ");
  AppendNumber(line, without);
  strcat(line, " input ");
  AppendNumber(line, input.weapon);
  RoadPrint(line);
}

static void RoadCheckChat(void) {
  engine(AI_QUEUE_CONSOLE_MESSAGE, roadChat, ROAD_CONSOLE_CHAT, "Player7: hello bot");
  botConsoleMessage_t message;
  memset(&message, 0, sizeof(message));
  int queued = (int)engine(AI_NEXT_CONSOLE_MESSAGE, roadChat, &message);
  matchresult_t match;
  memset(&match, 0, sizeof(match));
  int matched = queued ? (int)engine(AI_FIND_MATCH, message.text, &match, ROAD_CHAT_CONTEXT) : 0;
  char who[64] = "", what[256] = "", line[TG_TEXT] = "match ";
  if (matched) {
    engine(AI_MATCH_VARIABLE, &match, 0, who, (int)sizeof(who));
    engine(AI_MATCH_VARIABLE, &match, 1, what, (int)sizeof(what));
  }
  if (queued) engine(AI_REMOVE_CONSOLE_MESSAGE, roadChat, message.handle);
  AppendNumber(line, matched);
  strcat(line, " type ");
  AppendNumber(line, match.type);
  strcat(line, " ");
  strcat(line, who);
  strcat(line, "|");
  strcat(line, what);
  RoadPrint(line);
  int replied = (int)engine(AI_REPLY_CHAT, roadChat, what, ROAD_REPLY_CONTEXT, ROAD_REPLY_CONTEXT,
                            who, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  RoadPrintNumber("reply", replied);
  engine(AI_ENTER_CHAT, roadChat, 0, 0);
}

static void RoadFrame(int32_t time) {
  if (!RoadOn() || !roadRunning) return;
  /* A fixed think time keeps the walk the same whatever the frame rate. */
  const float seconds = ROAD_THINK_TIME;
  engine(BOTLIB_START_FRAME, FloatWord((float)time / 1000.0f));
  if (roadSlot < 0) RoadAddBot();
  if (roadSlot < 0) return;
  if (!roadMade) RoadMakeStates();
  if (!engine(AAS_INITIALIZED)) return;
  RoadUpdateEntities();
  if (roadDone) return;
  moveinit_t init;
  memset(&init, 0, sizeof(init));
  memcpy(init.origin, roadBody.origin, sizeof(init.origin));
  memcpy(init.velocity, roadBody.velocity, sizeof(init.velocity));
  init.viewoffset[2] = 26;
  init.entitynum = roadSlot;
  init.client = roadSlot;
  init.thinktime = seconds;
  init.presencetype = 2;
  memcpy(init.viewangles, roadBody.viewangles, sizeof(init.viewangles));
  init.flags = roadBody.onGround ? ROAD_MOVE_ONGROUND : 0;
  engine(AI_INIT_MOVE_STATE, roadMoves, &init);
  if (!roadHasGoal) RoadChooseGoal();
  if (!roadHasGoal) return;
  ++roadFrames;
  moveresult_t result;
  memset(&result, 0, sizeof(result));
  engine(AI_MOVE_TO_GOAL, &result, roadMoves, &roadGoal, ROAD_TRAVEL_FLAGS);
  int area = (int)engine(AI_REACHABILITY_AREA, roadBody.origin, roadSlot);
  if (area != roadArea) RoadPrintNumber("area", area);
  roadArea = area;
  actioninput_t input = RoadTakeInput(seconds);
  RoadApply(&input, seconds);
  if (!engine(AI_TOUCHING_GOAL, roadBody.origin, &roadGoal)) return;
  char line[128] = "touched ";
  strcat(line, roadGoalName);
  strcat(line, " after ");
  AppendNumber(line, roadFrames);
  strcat(line, " frames");
  RoadPrint(line);
  engine(AI_POP_GOAL, roadGoals);
  roadDone = 1;
  RoadCheckWeapons(seconds);
  RoadCheckChat();
  RoadPrint("done");
}

intptr_t vmMain(intptr_t command, int32_t a0, int32_t a1, int32_t a2) {
  if (command == GE_INIT) Init(a2);
  if (Tracing()) Trace(command, a0, a1, a2);
  if (command == FailingEntry()) engine(G_ERROR, "tg: failing as asked");
  switch (command) {
    case GE_CLIENT_CONNECT:
      return Connect(a0, a1, a2);
    case GE_BOT_AI_FRAME:
      if (HostingBots()) RunBots(a0);
      RoadFrame(a0);
      return 0;
    case GE_SHUTDOWN:
      RoadShutdown(a0);
      return 0;
    case GE_CONSOLE_COMMAND:
      return ConsoleCommand();
    case GE_CLIENT_BEGIN:
      Begin(a0);
      return 0;
    case GE_CLIENT_COMMAND:
      ClientCommand(a0);
      return 0;
    case GE_CLIENT_THINK:
      Think(a0);
      return 0;
    case GE_CLIENT_DISCONNECT:
      if (reportVar.integer) Report("disconnect", a0, "");
      return 0;
    case GE_RUN_FRAME:
      MoveMover();
      if (Navigating()) NavigationFrame(a0);
      return 0;
    default:
      return 0;
  }
}
