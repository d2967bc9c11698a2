// The client array: resizing keeps every connection in its slot.
#include <cstring>

#include "sv_fixture.h"

namespace sv_test {
namespace {

using ClientArrayTest = ServerRecordsTest;

// Fills a slot with bytes that differ from slot to slot, so a record moved
// or cut shows.
void Populate(serverClient_t &client, int seed, clientState_t state) {
  auto *bytes = (unsigned char *)&client;
  for (size_t i = 0; i < sizeof(client); ++i) bytes[i] = (unsigned char)(i * 7 + seed);
  client.state = state;
  // No resources: a slot left behind gives its own back.
  client.download = 0;
  memset(client.downloadBlocks, 0, sizeof(client.downloadBlocks));
  client.netchan_start_queue = client.netchan_end_queue = nullptr;
}

std::vector<unsigned char> Bytes(const serverClient_t &client) {
  auto *bytes = (const unsigned char *)&client;
  return {bytes, bytes + sizeof(client)};
}

bool IsZero(const serverClient_t &client) {
  serverClient_t zero;
  memset(&zero, 0, sizeof(zero));
  return !memcmp(&zero, &client, sizeof(zero));
}

TEST_F(ClientArrayTest, LoweringBelowTheHighestConnectionRaisesTheCountAndKeepsSlots) {
  Populate(svs.clients[0], 1, CS_ACTIVE);
  Populate(svs.clients[1], 2, CS_ZOMBIE);
  Populate(svs.clients[2], 3, CS_CONNECTED);
  std::vector<unsigned char> first = Bytes(svs.clients[0]);
  std::vector<unsigned char> third = Bytes(svs.clients[2]);

  Cvar_SetString("sv_maxclients", "2");
  SV_ResizeClientArray();
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "3");
  EXPECT_EQ(SV_ClientSlots(), 3);
  EXPECT_EQ(Bytes(svs.clients[0]), first);
  EXPECT_EQ(Bytes(svs.clients[2]), third);
  EXPECT_TRUE(IsZero(svs.clients[1]));  // a zombie is no connection to keep
  EXPECT_EQ(svs.ringSize, SNAPSHOT_RING_SIZE);

  Cvar_SetString("sv_maxclients", "6");
  SV_ResizeClientArray();
  EXPECT_EQ(SV_ClientSlots(), 6);
  EXPECT_EQ(Bytes(svs.clients[0]), first);
  EXPECT_EQ(Bytes(svs.clients[2]), third);
  for (int i : {1, 3, 4, 5}) EXPECT_TRUE(IsZero(svs.clients[i])) << i;
}

TEST_F(ClientArrayTest, AnUnchangedCountKeepsTheArray) {
  serverClient_t *before = svs.clients;
  Populate(svs.clients[3], 4, CS_PRIMED);
  Cvar_SetString("sv_maxclients", "1");  // raised back to 4: nothing to do
  SV_ResizeClientArray();
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "4");
  EXPECT_EQ(svs.clients, before);
}

TEST_F(ClientArrayTest, AnEmptyServerShrinksToTheNewCount) {
  Cvar_SetString("sv_maxclients", "1");
  SV_ResizeClientArray();
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "1");
  EXPECT_EQ(SV_ClientSlots(), 1);
  EXPECT_TRUE(IsZero(svs.clients[0]));
}

TEST_F(ClientArrayTest, SlotsLeftBehindGiveTheirDownloadBack) {
  Client(0, CS_ACTIVE);
  serverClient_t &zombie = Client(3, CS_ZOMBIE);
  // Blocks of a tag nothing else uses here, so what is left over shows.
  zombie.downloadBlocks[0] = (byte *)Z_TagMalloc(MAX_DOWNLOAD_BLOCK, TAG_BOTLIB);
  zombie.downloadBlocks[7] = (byte *)Z_TagMalloc(MAX_DOWNLOAD_BLOCK, TAG_BOTLIB);
  Orv_strncpyz(zombie.downloadName, "maps/x.pk3", sizeof(zombie.downloadName));
  Cvar_SetString("sv_maxclients", "2");
  SV_ResizeClientArray();
  EXPECT_EQ(SV_ClientSlots(), 2);
  EXPECT_EQ(Z_FreeTags(TAG_BOTLIB), 0);
}

}  // namespace
}  // namespace sv_test
