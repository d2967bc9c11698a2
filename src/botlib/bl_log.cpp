// The library log: one file under the home path's game directory, open
// while the settings "bot_developer" and "log" ask for it.
#include <cstdarg>

#include "botlib/botlib_local.h"
#include "core/cvar.h"
#include "core/strings.h"
#include "filesystem/fs.h"
#include "platform/platform.h"

namespace {

// Keeps at most one log file open and appends formatted text to it. Opening needs a nonzero "log"
// setting; while no file is open, the null FILE pointer makes the writers, the flush and the close
// return without effect. Both writers flush after their text, so a line leaves the stdio buffer
// before the call returns.
struct botLog_t {
  FILE *file;
  char name[1024];
  int lineCount;  // time-stamped lines written, never reset
};

botLog_t botLog;

}  // namespace

void BotLog_Open(const char *name) {
  if (!BotSetting_NumberOrDefault("log", "0")) return;
  if (!name || !name[0]) {
    botImport.Print(PRT_MESSAGE, "openlog <filename>\n");
    return;
  }
  if (botLog.file) {
    botImport.Print(PRT_ERROR, "log file %s is already opened\n", botLog.name);
    return;
  }
  const char *path = FS_JoinOSPath(Cvar_StringValue("fs_homepath"), "", name);
  // Mode "wb" empties an existing file of that name and keeps line endings untranslated, so the
  // "\r\n" of the timed lines is written as it stands.
  botLog.file = Sys_OpenFile(path, "wb");
  if (!botLog.file) {
    botImport.Print(PRT_ERROR, "can't open the log file %s\n", name);
    return;
  }
  Orv_strncpyz(botLog.name, name, sizeof(botLog.name));
  botImport.Print(PRT_MESSAGE, "Opened log %s\n", botLog.name);
}

void BotLog_Close() {
  if (!botLog.file) return;
  if (fclose(botLog.file)) {
    botImport.Print(PRT_ERROR, "can't close log file %s\n", botLog.name);
    return;
  }
  botLog.file = nullptr;
  botImport.Print(PRT_MESSAGE, "Closed log %s\n", botLog.name);
}

void BotLog_Printf(const char *fmt, ...) {
  if (!botLog.file) return;
  va_list args;
  va_start(args, fmt);
  vfprintf(botLog.file, fmt, args);
  va_end(args);
  fflush(botLog.file);
}

// Minutes and seconds are totals since the clock's start, not remainders.
void BotLog_TimedPrintf(const char *fmt, ...) {
  if (!botLog.file) return;
  float t = botlib.time;
  int seconds = int(t);
  // At a time of 3725.5 the stamp reads 01:62:3725:50: one hour, 62 whole minutes, 3725 whole
  // seconds and 50 hundredths left over.
  fprintf(botLog.file, "%d   %02d:%02d:%02d:%02d   ", botLog.lineCount, int(t / 60 / 60),
          int(t / 60), seconds, int(t * 100) - 100 * seconds);
  va_list args;
  va_start(args, fmt);
  vfprintf(botLog.file, fmt, args);
  va_end(args);
  fputs("\r\n", botLog.file);
  ++botLog.lineCount;
  fflush(botLog.file);
}

FILE *BotLog_File() { return botLog.file; }

void BotLog_Flush() {
  if (botLog.file) fflush(botLog.file);
}
