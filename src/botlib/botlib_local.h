// The bot library's core, shared by all its files: the engine's services as
// copied at the table exchange, the library state, its named settings, its
// log, guarded memory, the processor clock and CRC-16.
#pragma once

#include <cstdint>
#include <cstdio>

#include "botlib/botlib.h"
#include "botlib/botlib_abi.h"
#include "core/types.h"

// The engine's import table, copied by BotLib_ExchangeTables.
extern serverBotImports_t botImport;

struct botlibState_t {
  int32_t setup;        // 1 between a successful start and the stop
  int32_t maxEntities;  // from the setting "maxentities"
  int32_t maxClients;   // from the setting "maxclients"
  float time;           // seconds: the time of the last library frame
};
extern botlibState_t botlib;
// The number of "bot_developer" at the library's start: extra diagnostics.
extern int botDeveloper;

// Puts every operation into its slot.
void BotLib_FillExports(botLibraryExports_t *table);

// The export operations of the library's own slots.
int BotLib_Start();
int BotLib_Stop();
int BotLib_StoreSetting(const char *name, const char *value);
int BotLib_ReadSetting(const char *name, char *buffer, int size);
int BotStartFrame(float time);
int BotLoadMap(const char *mapName);
int BotUpdateEntity(int entityNum, const botEntityUpdate_t *state);
int BotLib_DebugTest(int flags, void *unused, const float *origin, const float *angles);

// Stops a started library and forgets every setting and the log, so a test
// leaves the library as it found it.
void BotLib_ResetForTests();

// ---- Settings: named values, names compared without regard to case ----

struct botSetting_t {
  char *name;
  char *string;  // none until a value is stored
  int32_t changed;
  float value;
  botSetting_t *next;
};

// Digits with at most one point; anything else makes the whole value 0.
float BotSetting_ParseNumber(const char *text);
botSetting_t *BotSetting_Find(const char *name);
// The setting, created with the default (changed) when missing.
botSetting_t *BotSetting_FindOrAdd(const char *name, const char *defaultValue);
const char *BotSetting_StringOrDefault(const char *name, const char *defaultValue);
float BotSetting_NumberOrDefault(const char *name, const char *defaultValue);
// Neither creates a setting: 0 and "" when it is missing.
float BotSetting_Number(const char *name);
const char *BotSetting_String(const char *name);
// Replaces the value or creates the setting; sets the changed flag.
void BotSetting_Store(const char *name, const char *value);
int BotSetting_Changed(const char *name);
void BotSetting_ClearChanged(const char *name);
botSetting_t *BotSetting_Alloc(const char *name);
void BotSetting_Free(botSetting_t *setting);
void BotSetting_FreeAll();

// ---- The log "botlib.log" ----

void BotLog_Open(const char *name);
void BotLog_Close();
// Text as it stands, flushed at once; nothing without an open log.
void BotLog_Printf(const char *fmt, ...) XORM_PRINTF(1, 2);
// One line behind the line counter and the library clock, ending in "\r\n".
void BotLog_TimedPrintf(const char *fmt, ...) XORM_PRINTF(1, 2);
FILE *BotLog_File();
void BotLog_Flush();

// ---- Guarded memory ----

// Zone blocks (freed one by one) and hunk blocks (alive until the engine
// clears the hunk); none when the engine gives none or the size is negative.
void *BotMem_Alloc(int size);
void *BotMem_AllocZeroed(int size);
void *BotMem_HunkAlloc(int size);
void *BotMem_HunkAllocZeroed(int size);
// A zone copy of the text.
char *BotMem_CopyString(const char *text);
// Frees a zone block; a hunk block, a damaged guard or none is left alone.
void BotMem_Free(void *block);
int BotMem_Available();
void BotMem_ReportUsage();
void BotMem_DumpBlocks();

// Processor time used by the program, in milliseconds.
int BotLib_CpuMilliseconds();

// ---- CRC-16/CCITT-FALSE ----

void CRC16_Init(uint16_t *crc);
void CRC16_Byte(uint16_t *crc, uint8_t byte);
uint16_t CRC16_Value(uint16_t crc);
uint16_t CRC16_Block(const uint8_t *data, int length);
void CRC16_Continue(uint16_t *crc, const uint8_t *data, int length);
