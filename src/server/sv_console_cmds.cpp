// The commands a dedicated program adds to its console: the info strings,
// talking to players and the locations table.
#include <cstring>
#include <string>

#include "core/info.h"
#include "server/sv_local.h"

namespace {

// Text longer than this is refused whole by SV_ConsoleChatText, not cut to fit.
constexpr int MAX_CHAT_TEXT = 1000;
constexpr int LOCATIONS_BATCH = 1386;  // characters of the table sent at once

void PrintInfo(const char *title, int index) {
  if (!SV_RequireRunning()) return;
  Com_Print("%s", title);
  // An index that holds no string is null here and is dumped as an empty info string.
  Info_Dump(sv.configstrings[index] ? sv.configstrings[index] : "");
}

void SV_ServerInfo_f() { PrintInfo("Server info settings:\n", CS_SERVERINFO); }
void SV_SystemInfo_f() { PrintInfo("System info settings:\n", CS_SYSTEMINFO); }

void SV_ConTell_f() {
  if (!SV_RequireRunning()) return;
  // The command word is argument 0 and the client number argument 1, so a message needs at least
  // three; the text is joined from argument 2 on.
  if (Cmd_ArgCount() <= 2) {
    Com_Print("Usage: tell <client number> <text>\n");
    return;
  }
  serverClient_t *client = SV_FindPlayerBySlot();
  if (!client) return;
  const char *text = SV_ConsoleChatText(2);
  if (!text) return;
  char message[MAX_STRING_CHARS];
  Com_sprintf(message, sizeof(message), "^6console: %s", text);
  Com_Print("%s\n", message);
  SV_SendCommandText(client, "chat \"%s\"", message);
}

void SV_ConSay_f() {
  if (!SV_RequireRunning()) return;
  if (Cmd_ArgCount() < 2) return;
  const char *text = SV_ConsoleChatText(1);
  if (!text) return;
  char message[MAX_STRING_CHARS];
  Com_sprintf(message, sizeof(message), "console: %s", text);
  SV_SendCommandText(nullptr, "chat \"%s\"", message);
}

void SV_Locations_f() {
  if (!SV_RequireRunning()) return;
  if (Cvar_IntegerValue("sv_clientTLD")) {
    SV_PrintLocations(nullptr);
  } else {
    Com_Print("Disabled on this server.\n");
  }
}

// The name stored on the client wins; without one the code is looked up in the name table.
const char *CountryNameOf(const serverClient_t *client) {
  return client->countryName ? client->countryName : SV_CountryName(client->countryCode);
}

// A null client sends the text to the console, otherwise it leaves as a connectionless print
// packet. Empty text sends nothing.
void SendLocations(serverClient_t *to, const std::string &text) {
  if (text.empty()) return;
  if (to) {
    NET_SendConnectionless(NS_SERVER, &to->netchan.remoteAddress, "print\n%s", text.c_str());
  } else {
    Com_Print("%s", text.c_str());
  }
}

struct command_t {
  const char *name;
  xcommand_t handler;
};

constexpr command_t runningCommands[] = {
    {"serverinfo", SV_ServerInfo_f}, {"systeminfo", SV_SystemInfo_f},
    {"tell", SV_ConTell_f},          {"say", SV_ConSay_f},
    {"locations", SV_Locations_f},
};

// Keeps adding and removing paired, so a repeated call of either function does nothing.
bool runningRegistered;

}  // namespace

// Returns a static buffer that the next call overwrites, or null when the joined arguments exceed
// MAX_CHAT_TEXT; callers then send nothing.
const char *SV_ConsoleChatText(int first) {
  static char text[MAX_CHAT_TEXT + 1];
  const char *joined = Cmd_JoinArgsFrom(first);
  size_t length = strlen(joined);
  if (length > MAX_CHAT_TEXT) return nullptr;
  // Surrounding quotes go; a lone quote has none to strip.
  if (joined[0] == '"' && length >= 2) {
    // For "hello" typed with its quotes the length is 7; skipping one character and taking off two
    // leaves the 5 of hello.
    joined++;
    length -= 2;
  }
  memcpy(text, joined, length);
  text[length] = '\0';
  return text;
}

// Works in two passes over the clients: the first finds the widest name and country, the second
// formats rows to those widths. Both skip free slots, so the widths cover exactly the rows
// printed.
void SV_PrintLocations(serverClient_t *to) {
  if (!svs.clients) return;
  // The headings Name and Country set the smallest widths.
  int nameWidth = 4, countryWidth = 7;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE) continue;
    int name = SV_PrintableLength(client->name);
    int country = int(strlen(CountryNameOf(client)));
    if (name > nameWidth) nameWidth = name;
    if (country > countryWidth) countryWidth = country;
  }
  std::string text = "\n";
  text += Com_FormatTemp("ID %-*s CC Country\n", nameWidth, "Name");
  text += "-- " + std::string(size_t(nameWidth), '-') + " -- " +
          std::string(size_t(countryWidth), '-') + "\n";
  for (int i = 0; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE) continue;
    // The padding is counted from the printable length and printed as an empty string of that
    // width, because %-*s on the name itself would count every byte of it.
    int padding = nameWidth - SV_PrintableLength(client->name);
    std::string line = Com_FormatTemp("%2i %s%-*s^7 %2s %s\n", i, client->name, padding, "",
                                      client->countryCode, CountryNameOf(client));
    // The batch goes out before the row that would overflow it, so rows stay whole: with 1350
    // characters waiting, a row of 50 makes 1400, more than 1386, and starts the next batch.
    if (text.size() + line.size() > size_t(LOCATIONS_BATCH)) {
      SendLocations(to, text);
      text.clear();
    }
    text += line;
  }
  SendLocations(to, text);
}

void SV_RegisterRunningCommands() {
  if (runningRegistered) return;
  runningRegistered = true;
  for (const command_t &command : runningCommands) Cmd_AddCommand(command.name, command.handler);
}

void SV_RemoveRunningCommands() {
  if (!runningRegistered) return;
  runningRegistered = false;
  for (const command_t &command : runningCommands) Cmd_Unregister(command.name);
}
