// Reaching a server: connect and reconnect, the timed resending of the
// handshake, and the remote console.
#include <cstring>

#include "client/cl_local.h"
#include "core/info.h"
#include "server/server.h"

namespace {

constexpr int kResendMsec = 3000;
constexpr const char *kGameName = "Orvek3Zandor";
constexpr const char *kClientTag = "Xorm votr2021";
constexpr const char *kAddressPrefix = "velmo:/";
constexpr int kInfoLimit = 1012;         // an info string of at most 1011 characters
constexpr int kTrimmedInfoLength = 948;  // from here on the decorations go

// The server argument without the game's address prefix, its leading
// slashes and one trailing slash.
void CleanServerText(const char *text, char *out, int size) {
  int prefix = (int)strlen(kAddressPrefix);
  if (!Orv_stricmpn(text, kAddressPrefix, prefix)) text += prefix;
  while (*text == '/') text++;
  Orv_strncpyz(out, text, size);
  int length = (int)strlen(out);
  if (length > 0 && out[length - 1] == '/') out[length - 1] = 0;
}

// Stops any local server before the client leaves for another.
void StopLocalServer(const char *server) {
  if (Cvar_IntegerValue("sv_running") && !strcmp(server, "localhost"))
    SV_ShutdownServer("Server quit");
  // Set before the server frame below, so that the request can be acted on at once and not during
  // the steps that follow in CL_JoinServer_f.
  Cvar_SetString("sv_killserver", "1");
  SV_RunFrame(0);
}

const char *ProtocolText() {
  int protocol = Cvar_IntegerValue("com_protocol");
  // Only the legacy protocol is translated, with clc.compat choosing between its two numbers;
  // other values go out as the cvar has them.
  if (protocol == PROTOCOL_LEGACY) return clc.compat ? "68" : "71";
  return Cvar_StringValue("com_protocol");
}

// Sends the user info with the handshake's own keys added. An info string that is too long is
// still sent, after a warning, since the server may accept what is left.
void SendConnect() {
  char info[2048];
  int truncated = 0;
  Orv_strncpyz(info, Cvar_BuildInfoString(CVAR_USERINFO, &truncated), sizeof(info));
  bool removed = false;
  if ((int)strlen(info) >= kTrimmedInfoLength) {
    // Both keys are tried, because |= does not stop at the first success as || would. Text below
    // the 948 limit has at most 947 characters, which leaves 64 of the 1011 for the keys added
    // below.
    removed |= Info_DeleteKey(info, "xp_name") > 0;
    removed |= Info_DeleteKey(info, "xp_country") > 0;
  }
  // Measured before the keys below are added; whether those found room is tracked by set. The
  // client key is left out of set, so its loss raises no warning.
  bool fits = (int)strlen(info) < kInfoLimit && !truncated;
  bool set = Info_SetValueForKey(info, kInfoLimit, "protocol", ProtocolText());
  set &= Info_SetValueForKey(info, kInfoLimit, "qport", Cvar_StringValue("net_qport"));
  set &= Info_SetValueForKey(info, kInfoLimit, "challenge", Com_FormatTemp("%i", clc.challenge));
  Info_SetValueForKey(info, kInfoLimit, "client", kClientTag);
  if (!fits || !set)
    Com_Print("^3WARNING: oversize userinfo, you might be not able to join remote server!\n");
  char text[MAX_STRING_CHARS];
  Com_sprintf(text, sizeof(text), "connect \"%s\"", info);
  NET_SendOutOfBandCompressed(NS_CLIENT, &clc.serverAddress, text, (int)strlen(text));
  // What did not go now goes again as a reliable command once connected.
  if (fits && set && !removed)
    cvar_changedFlags &= ~CVAR_USERINFO;
  else
    cvar_changedFlags |= CVAR_USERINFO;
}

}  // namespace

netAddressType_t CL_AddressFamilyOption(const char *option) {
  if (!strcmp(option, "-4")) return ADDR_IP4;
  if (!strcmp(option, "-6")) return ADDR_IP6;
  Com_Print("^3warning: only -4 or -6 as address type understood.\n");
  // An unknown option is no error for the caller: CL_JoinServer_f warns and goes on with either
  // address family.
  return ADDR_UNSPEC;
}

void CL_JoinServer_f() {
  int argc = Cmd_ArgCount();
  if (argc != 2 && argc != 3) {
    Com_Print("usage: connect [-4|-6] <server>\n");
    return;
  }
  netAddressType_t family = argc == 3 ? CL_AddressFamilyOption(Cmd_ArgAt(1)) : ADDR_UNSPEC;
  char server[MAX_OSPATH];
  CleanServerText(Cmd_ArgAt(argc - 1), server, sizeof(server));
  if (!server[0]) return;
  netaddress_t address;
  // Resolved before anything is torn down, so a mistyped address leaves the present connection and
  // any local server alone.
  if (!NET_ParseAddress(server, &address, family)) {
    Com_Print("^3Bad server address - %s\n", server);
    return;
  }
  char args[MAX_STRING_CHARS];
  // Copied while the arguments are still those of this command. The copy includes a -4 or -6, so
  // that CL_Rejoin_f repeats the connect with the same address family.
  Orv_strncpyz(args, Cmd_JoinArgsFrom(1), sizeof(args));
  Cvar_SetString("ui_singlePlayerActive", "0");
  clc.serverMessage[0] = 0;
  StopLocalServer(server);
  clg.keepGameDir = 1;
  CL_LeaveServer(1);
  Con_Dismiss();

  Orv_strncpyz(cls.servername, server, sizeof(cls.servername));
  // A port of 0 means none was given; the default is byte-swapped, as the address holds its port
  // in network order.
  if (!address.port) address.port = Swap16(PORT_SERVER);
  clc.serverAddress = address;
  Com_Print("%s resolved to %s\n", cls.servername, NET_AddressTextWithPort(&address));
  // A loopback server needs no challenge request, so the first packet is already the connect. For
  // others a random number is drawn, which goes out with getchallenge.
  if (NET_IsLoopbackAddress(&address)) {
    cls.state = CLS_CHALLENGING;
  } else {
    cls.state = CLS_CONNECTING;
    Com_RandomBytes((byte *)&clc.challenge, sizeof(clc.challenge));
  }
  Key_SetCatcherMask(0);
  // Far enough in the past for CL_CheckForResend to send at its next call: at a realtime of 500
  // the difference is 100499, well over 3000.
  clc.connectTime = -99999;
  clc.connectPacketCount = 0;
  Cvar_SetString("cl_reconnectArgs", args);
  Cvar_SetString("cl_currentServerAddress", server);
}

void CL_Rejoin_f() {
  const char *args = Cvar_StringValue("cl_reconnectArgs");
  if (!args[0] || !Orv_stricmp(args, "localhost")) return;
  Cvar_SetString("ui_singlePlayerActive", "0");
  // Queued as an ordinary connect command, so the address is parsed and resolved anew.
  Cbuf_AddText(Com_FormatTemp("connect %s\n", args));
}

void CL_CheckForResend() {
  if (clc.demoplaying) return;
  if (cls.state != CLS_CONNECTING && cls.state != CLS_CHALLENGING) return;
  if (cls.realtime - clc.connectTime < kResendMsec) return;
  // The time is noted before sending and shared by both handshake states, so whichever packet is
  // due goes out at most once in 3000 ms.
  clc.connectTime = cls.realtime;
  clc.connectPacketCount++;
  if (cls.state == CLS_CONNECTING) {
    NET_SendConnectionless(NS_CLIENT, &clc.serverAddress, "getchallenge %d %s", clc.challenge,
                           kGameName);
    return;
  }
  SendConnect();
}

void CL_RemoteCommand_f() {
  const char *password = Cvar_StringValue("rconPassword");
  if (!password[0]) {
    Com_Print("You must set 'rconpassword' before\nissuing an rcon command.\n");
    return;
  }
  // A live connection takes precedence over rconAddress, which serves only while there is none.
  if (cls.state >= CLS_CONNECTED) {
    clg.rconAddress = clc.netchan.remoteAddress;
  } else {
    const char *text = Cvar_StringValue("rconAddress");
    if (!text[0]) {
      Com_Print(
          "You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon "
          "commands\n");
      return;
    }
    if (!NET_ParseAddress(text, &clg.rconAddress, ADDR_UNSPEC)) return;
    if (!clg.rconAddress.port) clg.rconAddress.port = Swap16(PORT_SERVER);
  }
  // The command as typed, after "rcon ".
  const char *line = Cmd_CommandText();
  // "rcon status" becomes "status". The bound keeps the pointer on the terminator when the line is
  // shorter than five characters.
  line += strlen(line) < 5 ? strlen(line) : 5;
  char packet[MAX_PACKETLEN];
  // Four 0xFF bytes mark a packet outside the connection's sequenced stream; the text follows
  // them.
  memset(packet, 0xFF, 4);
  // A password with a space is quoted so that it stays one argument.
  const char *format = strchr(password, ' ') ? "rcon \"%s\" %s" : "rcon %s %s";
  int length = Com_sprintf(packet + 4, sizeof(packet) - 4, format, password, line);
  // The length counts the marker and the closing zero: password "abc" and command "status" make 15
  // characters of text, so 4 + 15 + 1 = 20 bytes.
  NET_Send(NS_CLIENT, 4 + length + 1, packet, &clg.rconAddress);
}

void CL_CompleteRemoteCommand(const char *args, int argNum) {
  // The first word is the command itself; what follows is completed as a command line of its own.
  if (argNum >= 2) Field_CompleteLine(Com_SkipFields(args, 1, " "), 1, 1);
}

// A vote carries a command line as well.
void CL_CompleteVoteArgs(const char *args, int argNum) { CL_CompleteRemoteCommand(args, argNum); }
