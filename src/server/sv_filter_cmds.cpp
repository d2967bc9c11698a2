// Ban filter commands: filter bans a connected player by the values of their
// user info, filtercmd adds a rule written by hand. Both rewrite the file.
#include <climits>
#include <cstring>
#include <string>

#include "core/info.h"
#include "server/sv_filter.h"

namespace {

constexpr int kMaxDateText = 31;
constexpr int64_t kMaxYear = 9999;  // dates stay four digits, so they compare as text

bool Running() { return Cvar_IntegerValue("sv_running") != 0; }

bool IsLeapYear(int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int DaysInMonth(int month, int64_t year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct calendarDate_t {
  int64_t year;
  int month;  // 1..12
  int64_t day;
  int hour, minute;
};

void AddMinutes(calendarDate_t &date, int64_t minutes) {
  int64_t total = date.minute + minutes;
  date.minute = (int)(total % 60);
  total = date.hour + total / 60;
  date.hour = (int)(total % 24);
  int64_t days = total / 24;
  if (days > (kMaxYear + 1 - date.year) * 366) {
    date.year = kMaxYear + 1;  // past the last date: clamped by the caller
    return;
  }
  date.day += days;
  while (date.day > DaysInMonth(date.month, date.year)) {
    date.day -= DaysInMonth(date.month, date.year);
    if (++date.month > 12) {
      date.month = 1;
      date.year++;
    }
  }
}

// The day moves to the new month's last day when it would not fit, or when
// it was the last day of the starting month.
void AddMonths(calendarDate_t &date, int64_t months) {
  bool lastDay = date.day == DaysInMonth(date.month, date.year);
  int64_t total = date.month - 1 + months;
  date.year += total / 12;
  date.month = (int)(total % 12) + 1;
  if (date.year > kMaxYear) return;
  int length = DaysInMonth(date.month, date.year);
  if (lastDay || date.day > length) date.day = length;
}

bool UnsafeInQuotes(const char *value) { return strpbrk(value, "\"\n\r") != nullptr; }

void PrintUsage() {
  Com_Print(
      "Usage: %s <id> [key1] [key2] ... [keyN] [date +<duration[h|d|w|m]>|<date> ] [reason "
      "<text>]\nDefault key is \"ip\"\nDefault duration unit is minutes, h(ours), d(ays), "
      "w(eeks), m(onths) suffixes can also be specified.\n",
      Cmd_ArgAt(0));
}

// Appends " key \"value\"" with the player's value, unless it is empty or
// could end the quoted text and so add terms of the player's choosing.
bool AppendKey(std::string &rule, const serverClient_t *client, const char *key) {
  const char *value = Info_ValueForKey(client->userinfo, key);
  if (!*value) return false;
  if (UnsafeInQuotes(value)) {
    Com_Print("^3The value of '%s' is left out: it holds a quote or a line end.\n", key);
    return false;
  }
  rule += Com_FormatTemp(" %s \"%s\"", key, value);
  return true;
}

// The rule text for the player from the arguments after the player; false
// after printing why it cannot be built.
bool BuildClientRule(const serverClient_t *client, std::string &rule, std::string &reason) {
  std::string date;
  bool keyAdded = false;
  for (int i = 2; i < Cmd_ArgCount(); i++) {
    const char *arg = Cmd_ArgAt(i);
    if (!Orv_stricmp(arg, "reason")) {
      if (++i >= Cmd_ArgCount()) {
        Com_Print("^3missing reason value\n");
        return false;
      }
      reason = Cmd_ArgAt(i);
    } else if (!Orv_stricmp(arg, "date")) {
      if (++i >= Cmd_ArgCount()) {
        Com_Print("^3missing date value\n");
        return false;
      }
      char text[64];
      if (Cmd_ArgAt(i)[0] == '+') {
        localTime_t now;
        SV_FilterLocalTime(&now);
        if (!SV_DurationEndDate(Cmd_ArgAt(i), now, text, sizeof(text))) return false;
      } else {
        Com_sprintf(text, sizeof(text), " date \"%.*s\"", kMaxDateText, Cmd_ArgAt(i));
      }
      date = text;
    } else {
      keyAdded = AppendKey(rule, client, arg) || keyAdded;
    }
  }
  if (!keyAdded && !AppendKey(rule, client, "ip")) rule += " ip \"\"";
  rule += date;
  rule += reason.empty() ? std::string(" drop") : Com_FormatTemp(" drop \"%s\"", reason.c_str());
  return true;
}

// Parses rule text from a command and hands its first rule to the file;
// false when nothing was added.
bool AddRuleText(const char *fileName, const char *text) {
  int ok = 0;
  banRuleNode_t *rules = SV_ParseFilterText("command", text, &ok);
  if (!rules) return false;
  if ((rules->kind & FILTER_OP_MASK) == FILTER_OP_DROP) {
    Com_Print("^3Standalone \"drop\" nodes is not allowed!\n");
    SV_FreeFilterTree_r(rules);
    return false;
  }
  SV_FreeFilterTree_r(rules->next);
  rules->next = nullptr;
  SV_SyncFilterFile(fileName, rules);
  return true;
}

// The filter file for a command, or "" after printing why it cannot run;
// a switched-off filter frees every rule. A copy, since the variable may
// change while the file is written.
std::string CommandFilterFile(void (*printUsage)()) {
  if (!Running()) {
    Com_Print("Server is not running.\n");
    return "";
  }
  const char *fileName = Cvar_StringValue("sv_filter");
  if (!*fileName) {
    Com_Print("Filter system is not enabled.\n");
    SV_SyncFilterFile("", nullptr);
    return "";
  }
  if (Cmd_ArgCount() < 2) {
    printUsage();
    return "";
  }
  return fileName;
}

void SV_FilterClient_f() {
  std::string file = CommandFilterFile(PrintUsage);
  if (file.empty()) return;
  serverClient_t *client = SV_ClientByNameOrSlot(Cmd_ArgAt(1));
  if (!client) {
    Com_Print("Unknown client '%s'\n", Cmd_ArgAt(1));
    return;
  }
  std::string rule, reason;
  if (!BuildClientRule(client, rule, reason)) return;
  Com_DevPrint("bancmd: `%s`\n", rule.c_str());
  if (!AddRuleText(file.c_str(), rule.c_str())) return;
  SV_DisconnectClient(client, reason.empty() ? "Banned." : reason.c_str());
}

// The command line after its first word.
const char *TextAfterCommandWord(const char *line) {
  while (*line == ' ' || *line == '\t') line++;
  if (*line == '"') {
    const char *close = strchr(line + 1, '"');
    line = close ? close + 1 : line + strlen(line);
  } else {
    while (*line && *line != ' ' && *line != '\t') line++;
  }
  return line;
}

void SV_AddFilterRule_f() {
  std::string file =
      CommandFilterFile([] { Com_Print("Usage: %s <filter format string>\n", Cmd_ArgAt(0)); });
  if (file.empty()) return;
  std::string text = TextAfterCommandWord(Cmd_CommandText());
  AddRuleText(file.c_str(), text.c_str());
}

bool SameName(const char *name, const char *text) {
  if (!Orv_stricmp(name, text)) return true;
  char clean[MAX_NAME_LENGTH];
  Orv_strncpyz(clean, name, sizeof(clean));
  return !Orv_stricmp(Orv_StripNonPrintable(clean), text);
}

}  // namespace

int SV_DurationEndDate(const char *duration, const localTime_t &now, char *out, int size) {
  const char *s = duration[0] == '+' ? duration + 1 : duration;
  int64_t count = 0;
  bool fits = *s >= '1' && *s <= '9';
  for (; fits && *s >= '0' && *s <= '9'; s++) {
    count = count * 10 + (*s - '0');
    fits = count <= INT_MAX;
  }
  if (!fits) {
    Com_Print("expecting integer value for duration\n");
    return 0;
  }
  calendarDate_t date = {now.yearsSince1900 + 1900, now.month + 1, now.dayOfMonth, now.hours,
                         now.minutes};
  switch (*s) {
    case 0:
      AddMinutes(date, count);
      break;
    case 'h':
    case 'H':
      AddMinutes(date, count * 60);
      break;
    case 'd':
    case 'D':
      AddMinutes(date, count * 1440);
      break;
    case 'w':
    case 'W':
      AddMinutes(date, count * 10080);
      break;
    case 'm':
    case 'M':
      AddMonths(date, count);
      break;
    default:
      Com_Print("^3unsupported date suffix '%c'\n", *s);
      return 0;
  }
  if (date.year > kMaxYear) date = {kMaxYear, 12, 31, 23, 59};
  Com_sprintf(out, size, " date \"%04i-%02i-%02i %02i:%02i\"", (int)date.year, date.month,
              (int)date.day, date.hour, date.minute);
  return 1;
}

serverClient_t *SV_ClientByNameOrSlot(const char *text) {
  if (!Running() || !svs.clients || !text || !*text) return nullptr;
  int count = SV_ClientCount();
  if (strspn(text, "0123456789") == strlen(text) && strlen(text) < 10) {
    int slot = atoi(text);
    if (slot < count && svs.clients[slot].state != CS_FREE) return &svs.clients[slot];
  }
  for (int i = 0; i < count; i++) {
    serverClient_t *client = &svs.clients[i];
    if (client->state >= CS_CONNECTED && SameName(client->name, text)) return client;
  }
  return nullptr;
}

void SV_RegisterFilterCommands() {
  Cmd_AddCommand("filter", SV_FilterClient_f);
  Cmd_AddCommand("filtercmd", SV_AddFilterRule_f);
}
