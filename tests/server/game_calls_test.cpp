// The server-game system calls: numbers, argument translation, guards and
// the engine-service calls.
#include "game_module_fixture.h"

namespace sv_test {
namespace {

using GameCallsTest = GameModuleTest;

// The drop message shared by the texts and buffers that leave the module's data segment.
constexpr const char *kBypass = "program tried to bypass data segment bounds";

TEST_F(GameCallsTest, TranslatesAddressesForBothKindsOfModule) {
  // Without a module there is no segment to translate into, so even a non-zero argument gives
  // null.
  EXPECT_EQ(SV_GameArgToEngine(1234), nullptr);  // no module
  UseBytecode();
  // Zero is the module's null pointer, although offset 0 lies inside the segment.
  EXPECT_EQ(SV_GameArgToEngine(0), nullptr);
  EXPECT_EQ(SV_GamePointerToEngine(0x40), At(0x40));
  // The argument is combined with the mask. Mask() + 5 is the segment's size plus 4, which leaves
  // 4.
  EXPECT_EQ(SV_GameArgToEngine(intptr_t(Mask()) + 5), At(4));  // wraps into the segment
  // All bits of -1 are set, so the mask leaves the offset of the segment's last byte.
  EXPECT_EQ(SV_GameArgToEngine(-1), At(Mask()));
  UseNative();
  int local = 0;
  EXPECT_EQ(SV_GameArgToEngine(0), nullptr);
  // A native module shares the process's address space, so its pointer passes through unchanged.
  EXPECT_EQ(SV_GameArgToEngine(intptr_t(&local)), &local);
}

TEST_F(GameCallsTest, UnknownNumbersAreBadTraps) {
  UseNative();
  // The numbers lie below zero, in gaps between the calls and far above them. Each has to end in a
  // drop that names it, not in a silent answer of 0.
  for (intptr_t number : {-1, 46, 99, 114, 150, 699, 701, 100000}) {
    EXPECT_EQ(DropMessage([&] { Call({number}); }),
              "Bad game system trap: " + std::to_string(number));
  }
}

TEST_F(GameCallsTest, PrintErrorArgumentsAndCommands) {
  UseBytecode();
  Call({G_PRINT, Address(Text(0x100, "hello\n"))});
  EXPECT_EQ(Printed(), "hello\n");
  EXPECT_EQ(DropMessage([&] {
              Call({G_ERROR, Address(Text(0x100, "module says no"))});
            }),
            "module says no");

  Cmd_SplitLine("tg_echo one \"two words\"");
  // The quotes hold two words together as one argument, so the count is three with the command's
  // own name.
  EXPECT_EQ(Call({G_ARGC}), 3);
  // Six bytes hold five characters and the terminator, which cuts "two words" to "two w".
  Call({G_ARGV, 2, 0x200, 6});
  EXPECT_STREQ((char *)At(0x200), "two w");
  // A size of zero leaves no room even for the terminator, so it is an error and not an empty
  // result.
  EXPECT_EQ(DropMessage([&] { Call({G_ARGV, 1, 0x200, 0}); }), "G_ARGV: bufferSize == 0");

  Cbuf_Setup();
  // EXEC_APPEND only queues the text; the variable changes once the buffer is run below.
  Call({G_COMMAND_TEXT, EXEC_APPEND, Address(Text(0x100, "set tg_x 5\n"))});
  Cbuf_RunLines();
  EXPECT_STREQ(Cvar_StringValue("tg_x"), "5");
  EXPECT_EQ(DropMessage([&] {
              Call({G_COMMAND_TEXT, 3, 0x100});
            }),
            "G_COMMAND_TEXT: bad exec point 3");
}

TEST_F(GameCallsTest, TextsAndBuffersStayInsideTheSegment) {
  UseBytecode();
  // The sixteen bytes from Mask() - 15 up to Mask() hold no zero, so reading a text there would
  // run past the end. The guard must stop it for a direct argument, for a configstring's value and
  // for a text returned by the module.
  memset(At(Mask() - 15), 'x', 16);  // no terminator before the segment's end
  EXPECT_EQ(DropMessage([&] { Call({G_PRINT, intptr_t(Mask() - 15)}); }), kBypass);
  EXPECT_EQ(DropMessage([&] { Call({G_SET_CONFIGSTRING, 3, intptr_t(Mask() - 15)}); }), kBypass);
  // A text the module answers with, such as its refusal of a connection.
  EXPECT_EQ(DropMessage([&] { SV_GameText(intptr_t(Mask() - 15)); }), kBypass);
  // A terminator in the very last byte is enough: fifteen characters and the zero fit exactly.
  At(Mask())[0] = 0;
  EXPECT_STREQ(SV_GameText(intptr_t(Mask() - 15)), std::string(15, 'x').c_str());
  At(Mask())[0] = 'x';

  Cvar_Get("tg_name", "value", 0);
  Text(0x100, "tg_name");
  struct Case {
    intptr_t buffer, size;
    const char *message;
  };
  // The start plus the size may not exceed Mask(). Mask() - 8 + 8 equals it and passes, Mask() - 7
  // + 8 is one more and is refused. A negative size fails the same guard, while zero has a message
  // of its own.
  const Case cases[] = {
      {intptr_t(Mask() - 8), 8, "<none>"},  // ends at the last byte but one
      {intptr_t(Mask() - 7), 8, kBypass},
      {0x300, -1, kBypass},
      {0x300, 0, "G_CVAR_STRING: bufferSize == 0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DropMessage([&] {
                Call({G_CVAR_STRING, 0x100, c.buffer, c.size});
              }),
              c.message)
        << c.buffer << " " << c.size;
  }
}

TEST_F(GameCallsTest, HiddenValuesReachOnlyNativeModules) {
  Cvar_Get("rconPassword", "", CVAR_TRANSIENT | CVAR_HIDDEN_VALUE);
  Cvar_SetString("rconPassword", "sesame");
  UseBytecode();
  // The record is viewed in place in the module's memory, so later checks see what the call wrote
  // there.
  auto *record = (moduleCvar_t *)At(0x400);
  Call({G_CVAR_REGISTER, 0x400, Address(Text(0x100, "rconPassword")), Address(Text(0x180, ""))});
  EXPECT_STREQ(record->string, "");
  // A variable that becomes hidden after the module registered it.
  auto *shared = (moduleCvar_t *)At(0x800);
  Call({G_CVAR_REGISTER, 0x800, Address(Text(0x200, "tg_secret")), Address(Text(0x280, "plain"))});
  EXPECT_STREQ(shared->string, "plain");
  // Asking for an existing variable again adds the flag to it, so it is hidden from here on, after
  // the module already holds a copy of its value.
  Cvar_Get("tg_secret", "plain", CVAR_HIDDEN_VALUE);
  Cvar_SetString("tg_secret", "hidden");
  // The update must not carry the new value over; the module keeps the text it had before the
  // variable became hidden.
  Call({G_CVAR_UPDATE, 0x800});
  EXPECT_STREQ(shared->string, "plain");
  Call({G_CVAR_STRING, 0x100, 0x600, 32});
  EXPECT_STREQ((char *)At(0x600), "");

  // The same request from a native module gets the real text, as these modules are not subject to
  // the restriction.
  UseNative();
  char buffer[32];
  Call({G_CVAR_STRING, intptr_t("rconPassword"), intptr_t(buffer), sizeof(buffer)});
  EXPECT_STREQ(buffer, "sesame");
}

TEST_F(GameCallsTest, LocateGameDataChecksBytecodeArrays) {
  UseBytecode();
  struct Case {
    intptr_t entities, count, entitySize, clients, clientSize;
    const char *message;
  };
  // The limits follow from the module's 0xC000 bytes, not from the larger masked segment. With
  // 1024 entities a record may have 49152 / 1024 = 48 bytes, so 49 is refused. Clients are
  // measured as 64 records whatever the entity count, which gives 768 as the largest size. 0x8001
  // plus 0x4000 bytes of records ends one byte too far, for both arrays.
  const Case cases[] = {
      {0x0, 1024, 16, 0x4000, 64, "<none>"},
      {0x0, 1025, 16, 0x4000, 64, "SV_LocateGameData: bad entity count 1025"},
      {0x0, 0, 16, 0x4000, 64, "SV_LocateGameData: bad entity count 0"},
      {0x0, -4, 16, 0x4000, 64, "SV_LocateGameData: bad entity count -4"},
      {0x0, 1024, 49, 0x4000, 64, "SV_LocateGameData: bad entity size 49"},
      {0x0, 1024, 0, 0x4000, 64, "SV_LocateGameData: bad entity size 0"},
      {0x8001, 1024, 16, 0x4000, 64, "SV_LocateGameData: entities located out of data segment"},
      {0x0, 10, 16, 0x4000, 769, "SV_LocateGameData: bad game client size 769"},
      {0x0, 10, 16, 0x4000, -2, "SV_LocateGameData: bad game client size -2"},
      {0x0, 10, 16, 0x8001, 256, "SV_LocateGameData: clients located out of data segment"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(
        DropMessage([&] {
          Call({G_LOCATE_GAME_DATA, c.entities, c.count, c.entitySize, c.clients, c.clientSize});
        }),
        c.message)
        << c.count << " " << c.entitySize << " " << c.clientSize;
  }
  // A valid registration stores the offsets as engine addresses, and the count and both sizes as
  // given.
  Call({G_LOCATE_GAME_DATA, 0x40, 12, 600, 0x3000, 520});
  EXPECT_EQ(sv.gentities, At(0x40));
  EXPECT_EQ(sv.num_entities, 12);
  EXPECT_EQ(sv.gentitySize, 600);
  EXPECT_EQ(sv.gameClients, At(0x3000));
  EXPECT_EQ(sv.gameClientSize, 520);

  // A native module has no segment to measure against, so a count of 5000, a zero size and a
  // negative one all pass.
  UseNative();
  static byte anything[16];
  EXPECT_EQ(DropMessage([&] {
              Call({G_LOCATE_GAME_DATA, intptr_t(anything), 5000, 0, 0, -1});
            }),
            "<none>");
  EXPECT_EQ(sv.num_entities, 5000);
}

TEST_F(GameCallsTest, ExtensionQueryAnswersOnlyItsKey) {
  UseBytecode();
  strcpy((char *)At(0x200), "untouched");
  // An unknown key answers 0 and leaves the buffer alone, so a module can keep a default there.
  EXPECT_EQ(Call({G_GET_EXTENSION_VALUE, 0x200, 16, Address(Text(0x100, "svf_other"))}), 0);
  EXPECT_STREQ((char *)At(0x200), "untouched");
  EXPECT_EQ(Call({G_GET_EXTENSION_VALUE, 0x200, 16, Address(Text(0x100, "svf_self_portal2_ovp"))}),
            1);
  EXPECT_STREQ((char *)At(0x200), "131072");
  // Offset 0x100 still holds the known key. Four bytes take three digits and the terminator, and
  // the answer is 1 even though the value was cut.
  EXPECT_EQ(Call({G_GET_EXTENSION_VALUE, 0x200, 4, 0x100}), 1);  // cut to the buffer
  EXPECT_STREQ((char *)At(0x200), "131");
  EXPECT_EQ(DropMessage([&] {
              Call({G_GET_EXTENSION_VALUE, 0x200, 0, 0x100});
            }),
            "G_GET_EXTENSION_VALUE: bufferSize == 0");
}

TEST_F(GameCallsTest, ServerCommandAddressesOneOrAllClients) {
  UseBytecode();
  for (int i = 0; i < 4; ++i) Client(i, CS_ACTIVE);
  intptr_t text = Address(Text(0x100, "print \"x\""));
  // These targets are neither -1 nor one of the four slots; the command is ignored without an
  // error.
  for (intptr_t target : {-2, 4, 100}) Call({G_SERVER_COMMAND, target, text});
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Queued(svs.clients[i]).empty()) << i;
  Call({G_SERVER_COMMAND, -1, text});
  Call({G_SERVER_COMMAND, 2, text});
  // Slot 2 has the broadcast and its own copy, the others only the broadcast.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Queued(svs.clients[i]).size(), i == 2 ? 2u : 1u) << i;
}

TEST_F(GameCallsTest, ConfigstringUserinfoAndServerinfoCalls) {
  UseBytecode();
  Call({G_SET_CONFIGSTRING, 20, Address(Text(0x100, "\\key\\value"))});
  Call({G_GET_CONFIGSTRING, 20, 0x200, 6});
  EXPECT_STREQ((char *)At(0x200), "\\key\\");
  EXPECT_EQ(DropMessage([&] {
              Call({G_SET_CONFIGSTRING, -1, 0x100});
            }),
            "SV_SetConfigstring: bad index -1");
  EXPECT_EQ(DropMessage([&] {
              Call({G_GET_CONFIGSTRING, -1, 0x200, 6});
            }),
            "SV_GetConfigstring: bad index -1");

  Call({G_SET_USERINFO, 1, Address(Text(0x100, "\\name\\Ana"))});
  Call({G_GET_USERINFO, 1, 0x200, 64});
  EXPECT_STREQ((char *)At(0x200), "\\name\\Ana");
  // Storing the userinfo also refreshes the client's name from its "name" key.
  EXPECT_STREQ(svs.clients[1].name, "Ana");

  Cvar_Get("sv_hostname", "host", CVAR_SERVERINFO);
  // The configstring is given a text that the variables could not produce, so the result shows
  // which source was read.
  SV_SetConfigstring(CS_SERVERINFO, "\\from\\configstring");
  Call({G_GET_SERVERINFO, 0x200, 64});
  EXPECT_STREQ((char *)At(0x200), "\\from\\configstring");
  // While the level loads, the answer is built from the variables and not from the configstring.
  sv.state = SERVER_LOADING;
  Call({G_GET_SERVERINFO, 0x200, 64});
  EXPECT_STREQ((char *)At(0x200), "\\sv_hostname\\host");
  EXPECT_EQ(DropMessage([&] {
              Call({G_GET_SERVERINFO, 0x200, 0});
            }),
            "SV_GetServerinfo: bufferSize == 0");
}

TEST_F(GameCallsTest, EntityTokensEndOnceTextAndTokenAreExhausted) {
  UseBytecode();
  const char *text = "{ \"classname\" worldspawn }";
  sv.entityParsePoint = text;
  std::vector<std::pair<intptr_t, std::string>> seen;
  for (int i = 0; i < 6; ++i) {
    intptr_t more = Call({G_GET_ENTITY_TOKEN, 0x200, 6});
    seen.emplace_back(more, (char *)At(0x200));
  }
  // Each token is cut to five characters, but the whole of it is consumed: the rest of "classname"
  // does not come back as the next token. The closing brace still answers 1 although the text ends
  // with it, and every call after that gives 0.
  const std::vector<std::pair<intptr_t, std::string>> expected = {
      {1, "{"}, {1, "class"}, {1, "world"}, {1, "}"}, {0, ""}, {0, ""}};
  EXPECT_EQ(seen, expected);

  // A marker just before the buffer. With a size of zero, a terminator written at size - 1 would
  // land on 0x1FF, so the drop has to come first.
  At(0x1FF)[0] = 'g';
  sv.entityParsePoint = text;
  EXPECT_EQ(DropMessage([&] {
              Call({G_GET_ENTITY_TOKEN, 0x200, 0});
            }),
            "G_GET_ENTITY_TOKEN: bufferSize == 0");
  EXPECT_EQ(At(0x1FF)[0], 'g');  // nothing written before the buffer
}

}  // namespace
}  // namespace sv_test
