// Bot hosting inside the server: the services behind the bot system calls,
// the table that routes the library calls to export slots, and the test
// hooks.
#pragma once

#include "botlib/botlib.h"
#include "server/sv_local.h"

inline constexpr int BOT_MAX_DEBUG_POINTS = 128;

// Calls 200 and 201: the library's start and stop.
int SV_BotLibSetup();
int SV_BotLibTeardown();
// Stops a library its module left set up; run when the module stops for
// good, before the hunk is cleared.
void SV_BotStopLeftoverLibrary();
// Call 210: copies the bot's next unread server command into buffer; 0 when
// it has read everything. Call 209: the number of the index-th entity of the
// bot's current snapshot frame, -1 past its end. A client number outside the
// array is a drop error for both.
int SV_BotNextServerCommand(int clientNum, char *buffer, int size);
int SV_BotSnapshotEntity(int clientNum, int index);
// Calls 39 and 40 and the library's slots 20 and 21: a polygon of at most
// 128 points; 0 when none is free or the count is out of range.
int SV_BotAddDebugPolygon(int color, int numPoints, const vec3_t *points);
void SV_BotRemoveDebugPolygon(int number);

// The engine's imports (the library's table is SV_BotExports), and a call
// of one export slot with up to 13 words (NULL: none).
const serverBotImports_t *SV_BotImports();
intptr_t SV_BotCallExport(int slot, const intptr_t *args);

// ---- Calls forwarded to an export slot ----

// Argument kinds: i integer, a address, t text (bounded by the module's
// segment), f float bit pattern. Results: i integer, f float, 0 none.
struct botGuard_t {
  int8_t buffer;  // argument of the buffer, 0 for none
  int8_t count;   // argument of the element count, 0 for a fixed size
  int32_t unit;   // bytes per element, or the fixed size
};

struct botRoute_t {
  int16_t number;
  int16_t slot;
  const char *kinds;
  char result;
  botGuard_t guards[2];
};

// The calls whose inventory is guarded as far as the weights of the state
// in their first argument read it: the goal choices and the fight-weapon
// choice.
struct botInventoryGuard_t {
  int16_t number;
  int16_t kind;       // botStateKind_t
  int16_t inventory;  // the argument that holds it
};
inline constexpr botInventoryGuard_t BOT_INVENTORY_GUARDS[] = {
    {535, BOT_STATE_GOAL, 3}, {536, BOT_STATE_GOAL, 3}, {558, BOT_STATE_WEAPON, 2}};

// Buffers a bytecode module hands to the library: byte buffers with a size,
// area lists (4 bytes), point lists (12), alternative route goals (24), the
// route prediction (36), the source token (1040) and the weapon record (552).
// clang-format off
inline constexpr botRoute_t BOT_ROUTES[] = {
    {202, 123, "tt", 'i', {}},
    {203, 124, "tai", 'i', {{2, 3, 1}}},
    {204, 125, "t", 'i', {}},
    {205, 130, "f", 'i', {}},
    {206, 131, "t", 'i', {}},
    {207, 132, "ia", 'i', {}},
    {208, 133, "iaaa", 'i', {}},
    {300, 17, "ii", 'i', {}},
    {301, 7, "aaai", 'i', {{3, 4, 4}}},
    {302, 8, "ia", 'i', {}},
    {303, 0, "ia", '0', {}},
    {304, 1, "", 'i', {}},
    {305, 2, "iaa", '0', {}},
    {306, 3, "", 'f', {}},
    {307, 4, "a", 'i', {}},
    {308, 6, "aaaai", 'i', {{3, 5, 4}, {4, 5, 12}}},
    {309, 9, "a", 'i', {}},
    {310, 10, "i", 'i', {}},
    {311, 11, "itai", 'i', {{3, 4, 1}}},
    {312, 12, "ita", 'i', {}},
    {313, 13, "ita", 'i', {}},
    {314, 14, "ita", 'i', {}},
    {315, 15, "i", 'i', {}},
    {316, 16, "iaii", 'i', {}},
    {317, 20, "a", 'i', {}},
    {318, 21, "aiaiiaaiifiii", 'i', {}},
    {400, 23, "it", '0', {}},
    {401, 24, "it", '0', {}},
    {402, 22, "it", '0', {}},
    {403, 25, "ii", '0', {}},
    {404, 26, "i", '0', {}},
    {405, 27, "i", '0', {}},
    {406, 28, "i", '0', {}},
    {407, 29, "i", '0', {}},
    {408, 30, "i", '0', {}},
    {409, 37, "i", '0', {}},
    {410, 31, "i", '0', {}},
    {411, 32, "i", '0', {}},
    {412, 33, "i", '0', {}},
    {413, 34, "i", '0', {}},
    {414, 35, "i", '0', {}},
    {415, 36, "i", '0', {}},
    {416, 38, "ii", '0', {}},
    {417, 39, "i", '0', {}},
    {418, 40, "i", '0', {}},
    {419, 41, "iaf", '0', {}},
    {420, 42, "ia", '0', {}},
    {421, 43, "if", '0', {}},
    {422, 44, "ifa", '0', {}},
    {423, 45, "i", '0', {}},
    {500, 46, "tf", 'i', {}},
    {501, 47, "i", '0', {}},
    {502, 48, "ii", 'f', {}},
    {503, 49, "iiff", 'f', {}},
    {504, 50, "ii", 'i', {}},
    {505, 51, "iiii", 'i', {}},
    {506, 52, "iiai", '0', {{3, 4, 1}}},
    {507, 53, "", 'i', {}},
    {508, 54, "i", '0', {}},
    {509, 55, "iit", '0', {}},
    {510, 56, "ii", '0', {}},
    {511, 57, "ia", 'i', {}},
    {512, 58, "i", 'i', {}},
    {513, 59, "ititttttttt", '0', {}},
    {514, 61, "itiitttttttt", 'i', {}},
    {515, 62, "i", 'i', {}},
    {516, 63, "iii", '0', {}},
    {517, 65, "tti", 'i', {}},
    {518, 66, "tai", 'i', {}},
    {519, 67, "aiai", '0', {{3, 4, 1}}},
    {520, 68, "t", '0', {}},
    {521, 69, "ti", '0', {}},
    {522, 70, "itt", 'i', {}},
    {523, 71, "ii", '0', {}},
    {524, 72, "iti", '0', {}},
    {525, 73, "i", '0', {}},
    {526, 74, "i", '0', {}},
    {527, 76, "ia", '0', {}},
    {528, 77, "i", '0', {}},
    {529, 78, "i", '0', {}},
    {530, 79, "i", '0', {}},
    {531, 80, "i", '0', {}},
    {532, 81, "iai", '0', {{2, 3, 1}}},
    {533, 82, "ia", 'i', {}},
    {534, 83, "ia", 'i', {}},
    {535, 84, "iaai", 'i', {}},
    {536, 85, "iaaiaf", 'i', {}},
    {537, 86, "aa", 'i', {}},
    {538, 87, "iaaa", 'i', {}},
    {539, 88, "ita", 'i', {}},
    {540, 91, "ii", 'f', {}},
    {541, 93, "", '0', {}},
    {542, 94, "", '0', {}},
    {543, 95, "it", 'i', {}},
    {544, 96, "i", '0', {}},
    {545, 98, "it", '0', {}},
    {546, 100, "i", 'i', {}},
    {547, 101, "i", '0', {}},
    {548, 102, "i", '0', {}},
    {549, 103, "aiai", '0', {}},
    {550, 104, "iafi", 'i', {}},
    {551, 105, "i", '0', {}},
    {552, 106, "i", '0', {}},
    {553, 107, "ai", 'i', {}},
    {554, 108, "iaifa", 'i', {}},
    {555, 110, "", 'i', {}},
    {556, 111, "i", '0', {}},
    {557, 112, "ia", '0', {}},
    {558, 114, "ia", 'i', {}},
    {559, 115, "iia", '0', {{3, 0, 552}}},
    {560, 116, "it", 'i', {}},
    {561, 117, "", 'i', {}},
    {562, 118, "i", '0', {}},
    {563, 119, "i", '0', {}},
    {564, 120, "iaaaa", 'i', {}},
    {565, 97, "iii", '0', {}},
    {566, 99, "if", '0', {}},
    {567, 89, "ia", 'i', {}},
    {568, 90, "ta", 'i', {}},
    {569, 60, "it", 'i', {}},
    {570, 64, "iai", '0', {{2, 3, 1}}},
    {571, 75, "ii", '0', {}},
    {572, 109, "aiaia", 'i', {}},
    {573, 92, "iif", '0', {}},
    {574, 113, "iafi", '0', {}},
    {575, 19, "aiaiiaii", 'i', {{6, 7, 24}}},
    {576, 18, "aiaiiiiiiii", 'i', {{1, 0, 36}}},
    {577, 5, "a", 'i', {}},
    {578, 126, "t", 'i', {}},
    {579, 127, "i", 'i', {}},
    {580, 128, "ia", 'i', {{2, 0, 1040}}},
    {581, 129, "iaa", 'i', {}},
};
// clang-format on
