// The console's variables and commands: toggling, the chat field
// commands, clearing, dumping, and the output filters (regular
// expressions a print is matched against once its colour codes are gone).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

#include "bytecode/vm.h"
#include "client/cl_local.h"
#include "core/cgame_abi.h"

namespace {

constexpr int kFilterCount = 10;
constexpr int kFilterTextSize = 8192;  // characters of a print that are matched
constexpr int kMatchPairs = 15;        // an output vector of 30 entries
constexpr int kMaxClients = 64;

struct conFilters_t {
  pcre2_code *compiled[kFilterCount];  // none when empty or invalid
  cvar_t *variables[kFilterCount];     // the last records found, checked before use
  pcre2_match_data *match;
};
conFilters_t filters;

const char *const kFilterNames[kFilterCount] = {
    "con_filter0", "con_filter1", "con_filter2", "con_filter3", "con_filter4",
    "con_filter5", "con_filter6", "con_filter7", "con_filter8", "con_filter9"};

// The filter's variable, or NULL. Every print asks, so the record found last
// is kept; a slot freed or reused since then no longer carries the name.
cvar_t *FilterVariable(int index) {
  cvar_t *&var = filters.variables[index];
  if (!var || !var->name || Orv_stricmp(var->name, kFilterNames[index])) {
    var = Cvar_Find(kFilterNames[index]);
  }
  return var;
}

constexpr uint32_t kArchChanged = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;

const clientVariable_t kConsoleVariables[] = {
    {"con_timestamp", "1", CVAR_ARCHIVE},
    {"con_notifyTime", "3", CVAR_ARCHIVE},
    {"con_notifyLines", "3", CVAR_ARCHIVE, CVAL_INTEGER, "0", "64"},
    {"con_notifyX", "0", CVAR_ARCHIVE},
    {"con_notifyY", "0", CVAR_ARCHIVE},
    {"con_notifyKeep", "0", CVAR_ARCHIVE},
    {"con_togglespeed", "3", 0},
    {"con_height", "0.5", kArchChanged, CVAL_FLOAT, "0.1", "1.0"},
    {"con_heightShift", "0.5", kArchChanged, CVAL_FLOAT, "0.1", "1.0"},
    {"con_heightCtrl", "0.25", kArchChanged, CVAL_FLOAT, "0.1", "1.0"},
    {"con_heightAlt", "1.0", kArchChanged, CVAL_FLOAT, "0.1", "1.0"},
    {"con_timedisplay", "3", kArchChanged},
    {"con_filter", "0", kArchChanged},
};

void FreeFilter(int index) {
  pcre2_code_free(filters.compiled[index]);
  filters.compiled[index] = nullptr;
}

// Compiles one expression; an invalid one is reported and its variable emptied.
void CompileFilter(int index, cvar_t *var) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  filters.compiled[index] =
      pcre2_compile((PCRE2_SPTR)var->string, PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
  if (filters.compiled[index]) {
    // Matched against every print: compiled to machine code where the
    // library can (matching stays the same without it).
    pcre2_jit_compile(filters.compiled[index], PCRE2_JIT_COMPLETE);
    return;
  }
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(error, message, sizeof(message));
  Com_Print("^3Failed to compile %s at character %i: %s\n", var->name, (int)offset,
            (const char *)message);
  Cvar_SetString(var->name, "");
  var->modified = 0;
}

void OpenChatField(int target, int team, int width) {
  chatField.chatTarget = target;
  chatField.chatTeam = team;
  Field_Reset(&chatField.field);
  chatField.field.widthInChars = width;
  Key_SetCatcherMask(Key_CatcherMask() ^ CATCH_MESSAGE);
}

void MessageMode_f() { OpenChatField(-1, 0, 30); }
void MessageMode2_f() { OpenChatField(-1, 1, 25); }

// A tell to the client the client-game module names through an entry.
void TellTo(int entry) {
  int target = clg.cgame ? int(VM_Call(clg.cgame, 0, entry)) : -1;
  if (target >= 0 && target < kMaxClients) {
    OpenChatField(target, 0, 30);
  } else {
    chatField.chatTarget = -1;
  }
}
void MessageMode3_f() { TellTo(CG_EXPORT_CROSSHAIR_PLAYER); }
void MessageMode4_f() { TellTo(CG_EXPORT_LAST_ATTACKER); }

void Con_Dump_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("usage: condump <filename>\n");
    return;
  }
  char name[MAX_STRING_CHARS];
  Orv_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  Com_AddMissingExtension(name, sizeof(name), ".txt");
  const char *extension = "";
  if (!FS_ExtensionPermitted(name, 0, &extension)) {
    Com_Print("%s: Invalid filename extension '%s'.\n", "Con_Dump_f", extension);
    return;
  }
  fsHandle_t file = FS_FOpenFileWrite(name);
  if (!file) {
    Com_Print("ERROR: couldn't open %s.\n", name);
    return;
  }
  Com_Print("Dumped console text to %s.\n", name);
  Con_DumpLines(file);
  FS_Close(file);
}

void CompleteDumpName(const char *, int argNum) {
  if (argNum == 2) Field_CompleteFileName("", "txt", 0, FS_LIST_DIRS);
}

void PcreVersion_f() {
  char version[64] = "";
  pcre2_config(PCRE2_CONFIG_VERSION, version);
  Com_Print("%s\n", version);
}

struct consoleCommand_t {
  const char *name;
  xcommand_t handler;
};
const consoleCommand_t kConsoleCommands[] = {
    {"toggleconsole", Con_Toggle_f},    {"clear", Con_Wipe_f},
    {"clearnotify", Con_ClearNotify_f}, {"condump", Con_Dump_f},
    {"messagemode", MessageMode_f},     {"messagemode2", MessageMode2_f},
    {"messagemode3", MessageMode3_f},   {"messagemode4", MessageMode4_f},
    {"pcre_version", PcreVersion_f},
};

}  // namespace

void Con_Startup() {
  CL_RegisterVariables(kConsoleVariables,
                       int(sizeof(kConsoleVariables) / sizeof(*kConsoleVariables)));
  for (const char *name : kFilterNames) Cvar_Get(name, "", kArchChanged);
  for (const consoleCommand_t &c : kConsoleCommands) Cmd_AddCommand(c.name, c.handler);
  Cmd_SetCommandCompletion("condump", CompleteDumpName);
  Con_RenewTimeStrings();
  Field_Reset(&consoleField);
  Con_UpdateFieldWidth();
  Con_CompileFilters();
}

void Con_RemoveCommands() {
  for (const consoleCommand_t &c : kConsoleCommands) Cmd_Unregister(c.name);
}

void Con_UpdateFieldWidth() {
  int timeDisplay = Cvar_IntegerValue("con_timedisplay");
  int width = consoleColumns;
  if (timeDisplay & 1) width -= 9;
  if (timeDisplay & 2) width -= 20;
  consoleField.widthInChars = width >= 11 ? width : consoleColumns;
  showTimeOnEditLine = width > 10;
}

void Con_Toggle_f() {
  if (cls.state == CLS_DISCONNECTED && Key_CatcherMask() == CATCH_CONSOLE) return;
  Field_Reset(&consoleField);
  Con_UpdateFieldWidth();
  if (!Cvar_IntegerValue("con_notifyKeep")) Con_ClearNotify_f();
  const char *height = "con_height";
  if (Key_IsHeld(K_SHIFT)) {
    height = "con_heightShift";
  } else if (Key_IsHeld(K_CTRL)) {
    height = "con_heightCtrl";
  } else if (Key_IsHeld(K_ALT)) {
    height = "con_heightAlt";
  }
  con.targetFrac = Cvar_FloatValue(height);
  Key_SetCatcherMask(Key_CatcherMask() ^ CATCH_CONSOLE);
}

void Con_CompileFilters() {
  for (int i = 0; i < kFilterCount; i++) {
    cvar_t *var = FilterVariable(i);
    if (!var) {
      FreeFilter(i);
      continue;
    }
    if (!var->modified) continue;
    var->modified = 0;
    FreeFilter(i);
    if (*var->string) CompileFilter(i, var);
  }
}

bool Con_PrintIsFiltered(const char *text) {
  Con_CompileFilters();
  if (!filters.match) filters.match = pcre2_match_data_create(kMatchPairs, nullptr);
  if (!filters.match) return false;
  char plain[kFilterTextSize];
  Orv_strncpyz(plain, text, sizeof(plain));
  Orv_StripColor(plain);
  size_t length = strlen(plain);
  for (pcre2_code *filter : filters.compiled) {
    if (filter &&
        pcre2_match(filter, (PCRE2_SPTR)plain, length, 0, 0, filters.match, nullptr) > 0) {
      return true;
    }
  }
  return false;
}

void Con_ReleaseFilters() {
  for (int i = 0; i < kFilterCount; i++) FreeFilter(i);
  pcre2_match_data_free(filters.match);
  filters = {};
}
