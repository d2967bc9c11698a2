// Every packet that reaches the client: the connectionless replies of the
// handshake, the browser and the remote console, and the sequenced packets
// of the connection.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "core/info.h"

namespace {

// Sorts each packet by its first four bytes: all 0xFF means a connectionless reply, dispatched on
// its first word in any state; the rest must belong to the open channel. The handshake moves
// cls.state from CLS_CONNECTING through CLS_CHALLENGING to CLS_CONNECTED, and ChallengeResponse
// stores in clc the challenge, address and protocol mode that ConnectResponse relies on. Handlers
// read their words from the command splitter's shared state, so they must take them before another
// line is split.
bool FromServer(const netaddress_t *from) { return NET_SameAddress(from, &clc.serverAddress); }

bool FromServerOrRcon(const netaddress_t *from) {
  return FromServer(from) || NET_SameAddress(from, &clg.rconAddress);
}

void ChallengeResponse(const netaddress_t *from) {
  if (cls.state != CLS_CONNECTING) {
    Com_DevPrint("Unwanted challenge response received. Ignored.\n");
    return;
  }
  const char *clientText = Cmd_ArgAt(2);
  int clientChallenge = Com_ParseInt(clientText);
  // Legacy mode is assumed until a fourth word names the current protocol. A reply of three words,
  // such as "challengeResponse 123 456", therefore stays legacy, with 123 as the server's
  // challenge and 456 as the client's number sent back.
  int compat = 1;
  if (Cmd_ArgCount() > 3) {
    int protocol = Com_ParseInt(Cmd_ArgAt(3));
    if (protocol == PROTOCOL_VERSION) {
      compat = 0;
      // A missing number is refused by its own test, so it cannot pass through whatever value
      // empty text parses to.
      if (!clientText[0] || clientChallenge != clc.challenge) {
        Com_Print("Bad challenge for challengeResponse. Ignored.\n");
        return;
      }
    } else if (protocol != PROTOCOL_LEGACY) {
      Com_Print(
          "^3Warning: Server reports protocol version %d, we have %d. Trying legacy "
          "protocol %d.\n",
          protocol, PROTOCOL_VERSION, PROTOCOL_LEGACY);
    }
  }
  // A legacy reply from the address that was asked is taken without the client's number; from
  // another address it must carry the right one.
  if (compat && !FromServer(from) && (!clientText[0] || clientChallenge != clc.challenge)) {
    Com_DevPrint("Challenge response received from unexpected source. Ignored.\n");
    return;
  }
  clc.compat = compat;
  clc.challenge = Com_ParseInt(Cmd_ArgAt(1));
  cls.state = CLS_CHALLENGING;
  // A time far in the past lets the connect request go out without waiting for the resend
  // interval.
  clc.connectTime = -99999;
  clc.connectPacketCount = 0;
  // The replying address becomes the server's, and ConnectResponse accepts only that one.
  clc.serverAddress = *from;
  clc.lastPacketTime = cls.realtime;
  Com_DevPrint("challengeResponse: %d\n", clc.challenge);
}

void ConnectResponse(const netaddress_t *from) {
  if (cls.state >= CLS_CONNECTED) {
    Com_Print("Dup connect received. Ignored.\n");
    return;
  }
  if (cls.state != CLS_CHALLENGING) {
    Com_Print("connectResponse packet while not connecting. Ignored.\n");
    return;
  }
  if (!FromServer(from)) {
    Com_Print("connectResponse from wrong address. Ignored.\n");
    return;
  }
  // In legacy mode the reply's argument is not looked at; otherwise it must repeat the challenge
  // stored by ChallengeResponse.
  if (!clc.compat) {
    const char *text = Cmd_ArgAt(1);
    if (!text[0]) {
      Com_Print("Bad connectResponse received. Ignored.\n");
      return;
    }
    if (Com_ParseInt(text) != clc.challenge) {
      Com_Print("ConnectResponse with bad challenge received. Ignored.\n");
      return;
    }
  }
  // The channel opens before the state changes, because from CLS_CONNECTED on CL_HandlePacket
  // compares senders with the channel's remote address.
  Netchan_Open(NS_CLIENT, &clc.netchan, from, Cvar_IntegerValue("net_qport"), clc.challenge,
               clc.compat);
  cls.state = CLS_CONNECTED;
  clc.lastPacketSentTime = -9999;
}

void Echo(const netaddress_t *from) {
  if (!FromServerOrRcon(from)) return;
  NET_SendConnectionless(NS_CLIENT, from, "%s", Cmd_ArgAt(1));
  // The remote-console address gets its echo too, but only the server's packets count as a sign
  // that the connection is alive.
  if (FromServer(from)) clc.lastPacketTime = cls.realtime;
}

// The message of the day; nothing asks for one, so no server is ever
// expected and nothing is taken.
void Motd(const netaddress_t *from) {
  if (!NET_SameAddress(from, &cls.updateServer)) return;
  const char *info = Cmd_ArgAt(1);
  if (strcmp(Info_ValueForKey(info, "challenge"), cls.updateChallenge)) return;
  Orv_strncpyz(cls.updateInfoString, info, sizeof(cls.updateInfoString));
  Cvar_SetString("cl_motdString", Info_ValueForKey(info, "motd"));
}

void Print(const netaddress_t *from, msg_t *msg) {
  if (!FromServerOrRcon(from)) return;
  const char *text = MSG_GetString(msg);
  // The stored copy is cut to the size of serverMessage, while the console gets the whole text.
  Orv_strncpyz(clc.serverMessage, text, sizeof(clc.serverMessage));
  Com_Print("%s", text);
  if (FromServer(from)) clc.lastPacketTime = cls.realtime;
}

void ConnectionlessPacket(const netaddress_t *from, msg_t *msg) {
  MSG_StartOutOfBandRead(msg);
  // Steps over the four 0xFF bytes so that the command line is read next.
  MSG_GetInt32(msg);
  const char *line = MSG_GetLine(msg);
  Cmd_SplitLine(line);
  Com_DevPrint("CL packet %s: %s\n", NET_AddressTextWithPort(from), line);
  const char *c = Cmd_ArgAt(0);
  if (!Orv_stricmp(c, "challengeResponse")) {
    ChallengeResponse(from);
  } else if (!Orv_stricmp(c, "connectResponse")) {
    ConnectResponse(from);
  } else if (!Orv_stricmp(c, "infoResponse")) {
    CL_ServerInfoPacket(from, msg);
  } else if (!Orv_stricmp(c, "statusResponse")) {
    CL_ServerStatusResponse(from, msg);
  } else if (!Orv_stricmp(c, "echo")) {
    Echo(from);
  } else if (!Orv_stricmp(c, "motd")) {
    Motd(from);
  } else if (!Orv_stricmp(c, "print")) {
    Print(from, msg);
  } else if (!Orv_stricmpn(c, "getserversResponse", 18)) {
    // Only the first 18 characters, the length of the name, are compared, so the word may run on
    // into the data behind it.
    CL_ParseServersResponse(from, msg, 0);
  } else if (!Orv_stricmpn(c, "getserversExtResponse", 21)) {
    CL_ParseServersResponse(from, msg, 1);
  } else {
    Com_DevPrint("Unknown connectionless packet command.\n");
  }
}

bool DemoTakesMessages() { return clc.demorecording && !clc.demoplaying && !clc.demowaiting; }

}  // namespace

void CL_HandlePacket(const netaddress_t *from, msg_t *msg) {
  // The shortest packet taken is the four leading bytes plus one byte of content.
  if (msg->size < 5) {
    Com_DevPrint("%s: Runt packet\n", NET_AddressTextWithPort(from));
    return;
  }
  if (msg->data[0] == 0xFF && msg->data[1] == 0xFF && msg->data[2] == 0xFF &&
      msg->data[3] == 0xFF) {
    ConnectionlessPacket(from, msg);
    return;
  }
  if (cls.state < CLS_CONNECTED) return;
  if (!NET_SameAddress(from, &clc.netchan.remoteAddress)) {
    Com_DevPrint("%s:sequenced packet without connection\n", NET_AddressTextWithPort(from));
    return;
  }
  if (!CL_Netchan_Receive(&clc.netchan, msg)) return;
  clc.serverMessageSequence = CL_FirstWord(msg->data);
  clc.lastPacketTime = cls.realtime;
  // Noted before the parse moves the read position, because the demo writer needs to know where
  // the channel's header ended.
  int headerEnd = msg->readPos;
  CL_ParseServerMessage(msg);
  // Tested after the parse, so a recording flag changed by this message already applies to it.
  if (DemoTakesMessages()) CL_WriteDemoMessage(msg, headerEnd);
}
