// Delta coding: field tables, user commands, entity and player states.
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "net_test_util.h"

using namespace net_test;

namespace {

// Offsets of every 4-byte word of a record in a set, to check coverage.
std::multiset<int> Offsets(const deltaField_t *fields, int count) {
  // Duplicates are kept on purpose: a table that lists one field twice would pass a plain set
  // comparison but fails this one.
  std::multiset<int> offsets;
  for (int i = 0; i < count; i++) offsets.insert(fields[i].offset);
  return offsets;
}

// Half-open byte range: the word at from + length is already outside it.
bool InRange(int offset, size_t from, size_t length) {
  return offset >= int(from) && offset < int(from + length);
}

// Expected offsets start at 4 because the first word, the entity number, has no row; it travels in
// the delta's header. A width of 0 marks a float, so the test ties zero widths to the vector
// fields in both directions.
TEST(DeltaTables, EveryEntityFieldOnceFloatsExactlyForVectors) {
  std::multiset<int> offsets = Offsets(entityStateFields, ENTITY_FIELD_COUNT);
  std::multiset<int> expected;
  for (int offset = 4; offset < int(sizeof(entityState_t)); offset += 4) expected.insert(offset);
  EXPECT_EQ(offsets, expected);
  for (const deltaField_t &f : entityStateFields) {
    // 24 bytes cover a trajectory's trBase and trDelta, two vectors of three floats. 48 bytes from
    // origin cover four vectors: origin, origin2, angles and angles2.
    bool vector = InRange(f.offset, offsetof(entityState_t, pos.trBase), 24) ||
                  InRange(f.offset, offsetof(entityState_t, apos.trBase), 24) ||
                  InRange(f.offset, offsetof(entityState_t, origin), 48);
    EXPECT_EQ(f.bits == 0, vector) << f.name;
    // Entity rows have no negative widths, which mean sign-extended fields; only the player table
    // uses those.
    EXPECT_GT(f.bits, -1) << f.name;
    EXPECT_LE(f.bits, 32) << f.name;
  }
  EXPECT_STREQ(entityStateFields[0].name, "pos.trTime");
  EXPECT_STREQ(entityStateFields[50].name, "frame");
}

// Unlike the entity table this one starts at offset 0. Left out are 256 bytes from stats on, which
// are four arrays of 16 words sent by masks after the fields, and the words that never go over the
// wire.
TEST(DeltaTables, EveryPlayerFieldOnceButTheArraysAndTheLocalWords) {
  std::multiset<int> offsets = Offsets(playerStateFields, PLAYER_FIELD_COUNT);
  std::multiset<int> expected;
  for (int offset = 0; offset < int(sizeof(playerState_t)); offset += 4) {
    if (InRange(offset, offsetof(playerState_t, stats), 4 * 64)) continue;
    if (offset == int(offsetof(playerState_t, localOnly0))) continue;
    if (InRange(offset, offsetof(playerState_t, localOnly), 16)) continue;
    expected.insert(offset);
  }
  EXPECT_EQ(offsets, expected);
  for (const deltaField_t &f : playerStateFields) {
    // The 24 bytes from origin take in velocity as well, so four vectors are floats here.
    bool vector = InRange(f.offset, offsetof(playerState_t, origin), 24) ||
                  InRange(f.offset, offsetof(playerState_t, grapplePoint), 12) ||
                  InRange(f.offset, offsetof(playerState_t, viewangles), 12);
    EXPECT_EQ(f.bits == 0, vector) << f.name;
  }
}

// The tables are wire format: both peers must send the same fields in the
// same order with the same widths. The rows below are the agreed layout.
struct Row {
  const char *name;
  int offset;
  // 0 means a float, a positive number an unsigned width, and a negative one a signed width of
  // that many bits.
  int bits;
};
// Name and offset come from the same token, so a row cannot pair one field's name with another's
// offset.
#define E(field, bits) \
  { #field, int(offsetof(entityState_t, field)), bits }
#define P(field, bits) \
  { #field, int(offsetof(playerState_t, field)), bits }
// A delta spends one bit on each unchanged row ahead of its last changed one, so moving a row
// changes both the meaning and the length of messages. A new field needs its row here at the same
// index as in the real table.
const Row kEntityRows[] = {
    E(pos.trTime, 32),      E(pos.trBase[0], 0),    E(pos.trBase[1], 0),
    E(pos.trDelta[0], 0),   E(pos.trDelta[1], 0),   E(pos.trBase[2], 0),
    E(apos.trBase[1], 0),   E(pos.trDelta[2], 0),   E(apos.trBase[0], 0),
    E(event, 10),           E(angles2[1], 0),       E(eType, 8),
    E(torsoAnim, 8),        E(eventParm, 8),        E(legsAnim, 8),
    E(groundEntityNum, 10), E(pos.trType, 8),       E(eFlags, 19),
    E(otherEntityNum, 10),  E(weapon, 8),           E(clientNum, 8),
    E(angles[1], 0),        E(pos.trDuration, 32),  E(apos.trType, 8),
    E(origin[0], 0),        E(origin[1], 0),        E(origin[2], 0),
    E(solid, 24),           E(powerups, 16),        E(modelindex, 8),
    E(otherEntityNum2, 10), E(loopSound, 8),        E(generic1, 8),
    E(origin2[2], 0),       E(origin2[0], 0),       E(origin2[1], 0),
    E(modelindex2, 8),      E(angles[0], 0),        E(time, 32),
    E(apos.trTime, 32),     E(apos.trDuration, 32), E(apos.trBase[2], 0),
    E(apos.trDelta[0], 0),  E(apos.trDelta[1], 0),  E(apos.trDelta[2], 0),
    E(time2, 32),           E(angles[2], 0),        E(angles2[0], 0),
    E(angles2[2], 0),       E(constantLight, 32),   E(frame, 16),
};
// 48 rows, so 48 is the highest field count a player delta may announce. The three negative widths
// are weaponTime, pm_time and viewheight.
const Row kPlayerRows[] = {
    P(commandTime, 32),     P(origin[0], 0),       P(origin[1], 0),        P(bobCycle, 8),
    P(velocity[0], 0),      P(velocity[1], 0),     P(viewangles[1], 0),    P(viewangles[0], 0),
    P(weaponTime, -16),     P(origin[2], 0),       P(velocity[2], 0),      P(legsTimer, 8),
    P(pm_time, -16),        P(eventSequence, 16),  P(torsoAnim, 8),        P(movementDir, 4),
    P(events[0], 8),        P(legsAnim, 8),        P(events[1], 8),        P(pm_flags, 16),
    P(groundEntityNum, 10), P(weaponstate, 4),     P(eFlags, 16),          P(externalEvent, 10),
    P(gravity, 16),         P(speed, 16),          P(delta_angles[1], 16), P(externalEventParm, 8),
    P(viewheight, -8),      P(damageEvent, 8),     P(damageYaw, 8),        P(damagePitch, 8),
    P(damageCount, 8),      P(generic1, 8),        P(pm_type, 8),          P(delta_angles[0], 16),
    P(delta_angles[2], 16), P(torsoTimer, 12),     P(eventParms[0], 8),    P(eventParms[1], 8),
    P(clientNum, 8),        P(weapon, 5),          P(viewangles[2], 0),    P(grapplePoint[0], 0),
    P(grapplePoint[1], 0),  P(grapplePoint[2], 0), P(jumppad_ent, 10),     P(loopSound, 16),
};
#undef E
#undef P

void ExpectRows(const deltaField_t *fields, int count, const Row *rows, size_t rowCount) {
  // ASSERT rather than EXPECT: it leaves the helper at once, so the loop cannot index past the end
  // of the shorter table.
  ASSERT_EQ(size_t(count), rowCount);
  for (int i = 0; i < count; i++) {
    EXPECT_STREQ(fields[i].name, rows[i].name) << "row " << i;
    EXPECT_EQ(fields[i].offset, rows[i].offset) << rows[i].name;
    EXPECT_EQ(fields[i].bits, rows[i].bits) << rows[i].name;
  }
}

TEST(DeltaTables, OrderAndWidthsAreTheWireLayout) {
  ExpectRows(entityStateFields, ENTITY_FIELD_COUNT, kEntityRows, std::size(kEntityRows));
  ExpectRows(playerStateFields, PLAYER_FIELD_COUNT, kPlayerRows, std::size(kPlayerRows));
}

// --- User commands. ---

usercmd_t Command(int time) {
  // The non-zero fields below let a reader that forgets to copy unchanged values from the base be
  // told from one that does.
  usercmd_t c{};
  c.serverTime = time;
  c.angles[0] = 100;
  c.buttons = 3;
  c.weapon = 5;
  c.forwardMove = 127;
  return c;
}

// The short form covers differences of 0 to 255 taken in unsigned arithmetic. 1000 to 1255 is 255
// and fits; 1256 is one too many; 999 gives a huge unsigned difference and goes whole. In the
// wrapping case 0x7FFFFFFC to 0x80000004 is 8, while the reverse is not short.
TEST(DeltaUsercmd, TimeGoesAsEightBitDifferenceOrWhole) {
  struct Case {
    int fromTime, toTime;
    bool shortForm;
  } cases[] = {{1000, 1255, true},
               {1000, 1256, false},
               {1000, 999, false},
               {1000, 1000, true},
               {INT_MAX - 3, INT_MIN + 4, true},  // the clock wraps: still 8 ms
               {INT_MIN + 4, INT_MAX - 3, false}};
  for (const Case &c : cases) {
    usercmd_t from = Command(c.fromTime), to = Command(c.toTime);
    Message m(64);
    MSG_WriteKeyedUsercmdDelta(m.get(), 77, &from, &to);
    // One bit position serves writing and reading, so the written length is saved before the
    // rewind and compared after the manual reads to show that no bits are left over.
    int written = m->bitPos;
    MSG_Rewind(m.get());
    // The first bit picks the form: 1 for an 8-bit difference, 0 for the whole 32-bit time.
    EXPECT_EQ(MSG_GetBits(m.get(), 1), c.shortForm ? 1 : 0);
    if (c.shortForm)
      EXPECT_EQ(MSG_GetBits(m.get(), 8), int(uint32_t(c.toTime) - uint32_t(c.fromTime)));
    else
      EXPECT_EQ(MSG_GetBits(m.get(), 32), c.toTime);
    EXPECT_EQ(MSG_GetBits(m.get(), 1), 0) << "nothing but the time changed";
    EXPECT_EQ(m->bitPos, written);

    usercmd_t back;
    MSG_Rewind(m.get());
    // Comparing the whole command also checks that fields not in the message were filled in from
    // the base.
    MSG_ReadKeyedUsercmdDelta(m.get(), 77, &from, &back);
    EXPECT_EQ(memcmp(&back, &to, sizeof(to)), 0);
  }
}

TEST(DeltaUsercmd, ChangedFieldsAreKeyedWithTheTime) {
  usercmd_t from = Command(5000), to = Command(5010);
  to.angles[0] = 0x1234;
  const int key = 0x5A5A5A5A;
  Message m(64);
  MSG_WriteKeyedUsercmdDelta(m.get(), key, &from, &to);
  MSG_Rewind(m.get());
  // Skips the time: one form bit and the 8-bit difference of 10.
  MSG_GetBits(m.get(), 9);
  // The first bit says that something besides the time changed, the second that angles[0] did.
  EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
  EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
  // The mask mixes the key with the new command's time, so the reader must decode the time first.
  // Here 0x1234 ^ 0x5A5A ^ 0x1392 gives 0x5BFC in the low 16 bits.
  EXPECT_EQ(MSG_GetBits(m.get(), 16), (0x1234 ^ key ^ 5010) & 0xFFFF);
  // The other two angles, the three moves, the buttons and the weapon each cost one zero bit.
  for (int field = 0; field < 7; field++) EXPECT_EQ(MSG_GetBits(m.get(), 1), 0) << field;

  usercmd_t back;
  MSG_Rewind(m.get());
  MSG_ReadKeyedUsercmdDelta(m.get(), key, &from, &back);
  EXPECT_EQ(back.angles[0], 0x1234);
  MSG_Rewind(m.get());
  // The two keys differ in their lowest bit alone, and that is enough to change the decoded angle.
  MSG_ReadKeyedUsercmdDelta(m.get(), key + 1, &from, &back);
  EXPECT_NE(back.angles[0], 0x1234) << "a wrong key scrambles the field";
}

// The change to -127 affects a move only when it is sent. The second half sends none, so the value
// copied from the base stays at -128.
TEST(DeltaUsercmd, MinusOneTwentyEightArrivesAsMinusOneTwentySeven) {
  usercmd_t from = Command(0), to = Command(10);
  to.forwardMove = -128;
  to.upMove = -128;
  Message m(64);
  MSG_WriteKeyedUsercmdDelta(m.get(), 1, &from, &to);
  usercmd_t back;
  MSG_Rewind(m.get());
  MSG_ReadKeyedUsercmdDelta(m.get(), 1, &from, &back);
  EXPECT_EQ(back.forwardMove, -127);
  EXPECT_EQ(back.upMove, -127);

  // Only the time changed: the base's -128 is kept.
  usercmd_t base = to, next = to;
  next.serverTime += 8;
  Message same(64);
  MSG_WriteKeyedUsercmdDelta(same.get(), 1, &base, &next);
  MSG_Rewind(same.get());
  MSG_ReadKeyedUsercmdDelta(same.get(), 1, &base, &back);
  EXPECT_EQ(back.forwardMove, -128);
}

TEST(DeltaUsercmd, RandomCommandsRoundTrip) {
  std::mt19937 random(9);
  usercmd_t from{};
  for (int round = 0; round < 500; round++) {
    usercmd_t to{};
    // Steps of -100 to 499 ms exercise both time forms, backward steps included.
    to.serverTime = from.serverTime + int(random() % 600) - 100;
    // Values stay within 16 bits because wider ones would not come back equal. One time in three
    // the old angles[0] is reused, which leaves that first angle unchanged.
    for (int &a : to.angles) a = random() % 3 ? int(random() & 0xFFFF) : from.angles[0];
    to.buttons = int(random() & 0xFFFF);
    to.weapon = uint8_t(random());
    // The range is -127 to 127; -128 is kept out because it does not survive the trip.
    to.forwardMove = int8_t(random() % 255 - 127);
    to.rightMove = int8_t(random() % 255 - 127);
    // Changes only in every fifth round, so that most deltas also carry an unchanged move.
    to.upMove = round % 5 ? from.upMove : int8_t(random() % 255 - 127);
    int key = int(random());
    Message m(128);
    MSG_WriteKeyedUsercmdDelta(m.get(), key, &from, &to);
    usercmd_t back;
    MSG_Rewind(m.get());
    MSG_ReadKeyedUsercmdDelta(m.get(), key, &from, &back);
    ASSERT_EQ(memcmp(&back, &to, sizeof(to)), 0) << round;
    from = to;
  }
}

TEST(DeltaUsercmd, StringHashKey) {
  EXPECT_EQ(MSG_StringHashKey("", 32), 0);
  // A one-letter string gives 97 * 119 = 11543; folding in the value shifted right by 10, which is
  // 11, gives 11548.
  const int h = 97 * 119;
  EXPECT_EQ(MSG_StringHashKey("a", 32), h ^ (h >> 10));
  // A percent sign and a byte above 127 both hash as a dot, so strings that differ only in these
  // share a key.
  EXPECT_EQ(MSG_StringHashKey("a%\xE9", 32), MSG_StringHashKey("a..", 32));
  // The second argument caps how many characters count: with 3, the rest of the string has no
  // effect.
  EXPECT_EQ(MSG_StringHashKey("abcdef", 3), MSG_StringHashKey("abc", 32));
}

// --- Entity states. ---

entityState_t Entity(int number) {
  entityState_t e{};
  e.number = number;
  e.pos.trBase[0] = 12.5f;
  e.eType = 3;
  e.frame = 7;
  return e;
}

// Reads the entity delta's header written by MSG_WriteDeltaEntity.
void ExpectHeader(msg_t *msg, int number, int lc) {
  // The reads must keep this order, as each one moves the position: number, removed bit, changed
  // bit, then lc, the index of the last changed field plus one. On return the message stands at
  // the first field's bit.
  EXPECT_EQ(MSG_GetBits(msg, GENTITYNUM_BITS), number);
  EXPECT_EQ(MSG_GetBits(msg, 1), 0);
  EXPECT_EQ(MSG_GetBits(msg, 1), 1);
  EXPECT_EQ(MSG_GetBits(msg, 8), lc);
}

TEST(DeltaEntity, OnlyTheLastFieldChanged) {
  entityState_t from = Entity(42), to = from;
  to.frame = 300;
  Message m(128);
  MSG_WriteDeltaEntity(m.get(), &from, &to, 0);
  MSG_Rewind(m.get());
  ExpectHeader(m.get(), 42, 51);
  // frame is row 50, so the count is 51 and fifty zero bits come first. Then follow a changed bit,
  // a non-zero bit and the 16-bit value, 88 bits in all with the header.
  for (int i = 0; i < 50; i++) ASSERT_EQ(MSG_GetBits(m.get(), 1), 0) << i;
  EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
  EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
  EXPECT_EQ(MSG_GetBits(m.get(), 16), 300);
}

TEST(DeltaEntity, FloatForms) {
  const int origin0 = 24;  // table index of origin[0]
  // Guards the index above: if the table is reordered, the test stops here instead of reading the
  // wrong field.
  ASSERT_EQ(entityStateFields[origin0].offset, int(offsetof(entityState_t, origin)));
  // The small form holds whole numbers from -4096 to 4095, stored with 4096 added: 128 goes as
  // 4224 and -4096 as 0. 4096 would become 8192, which needs 14 bits, so it goes whole, as do
  // fractions, infinities and NAN. Both zeros share the zero marker.
  struct Case {
    float value;
    int form;  // 0 zero marker, 13 small integer, 32 whole pattern
  } cases[] = {{128.0f, 13},   {128.5f, 32},  {0.0f, 0},     {-0.0f, 0},
               {-4096.0f, 13}, {4095.0f, 13}, {4096.0f, 32}, {NAN, 32},
               {INFINITY, 32}, {3e9f, 32},    {-1.0f, 13}};
  for (const Case &c : cases) {
    entityState_t from = Entity(1), to = from;
    // The base differs from each case's value, so the field is always sent, even when the new
    // value is zero.
    from.origin[0] = 77.0f;
    to.origin[0] = c.value;
    Message m(128);
    MSG_WriteDeltaEntity(m.get(), &from, &to, 0);
    MSG_Rewind(m.get());
    ExpectHeader(m.get(), 1, origin0 + 1);
    for (int i = 0; i < origin0; i++) MSG_GetBits(m.get(), 1);
    EXPECT_EQ(MSG_GetBits(m.get(), 1), 1) << c.value;
    // This second bit is the zero marker: 0 ends the field with no value after it.
    EXPECT_EQ(MSG_GetBits(m.get(), 1), c.form ? 1 : 0) << c.value;
    if (c.form == 13) {
      EXPECT_EQ(MSG_GetBits(m.get(), 1), 0);
      EXPECT_EQ(MSG_GetBits(m.get(), 13), int(c.value) + 4096);
    } else if (c.form == 32) {
      EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
      // Bit patterns are compared because NAN does not equal itself.
      EXPECT_EQ(uint32_t(MSG_GetBits(m.get(), 32)), std::bit_cast<uint32_t>(c.value));
    }
  }
}

// An unchanged entity writes nothing unless forced, and two null states write nothing even then. A
// forced one costs 12 bits: the number and two zero bits. A null new state means removal, and the
// number then comes from the old state.
TEST(DeltaEntity, UnchangedRemovedAndForced) {
  entityState_t e = Entity(513);
  Message quiet(16);
  MSG_WriteDeltaEntity(quiet.get(), &e, &e, 0);
  MSG_WriteDeltaEntity(quiet.get(), nullptr, nullptr, 1);
  EXPECT_EQ(quiet->bitPos, 0);

  Message forced(16);
  MSG_WriteDeltaEntity(forced.get(), &e, &e, 1);
  MSG_Rewind(forced.get());
  EXPECT_EQ(MSG_GetBits(forced.get(), 10), 513);
  EXPECT_EQ(MSG_GetBits(forced.get(), 1), 0);
  EXPECT_EQ(MSG_GetBits(forced.get(), 1), 0);
  entityState_t back;
  MSG_Rewind(forced.get());
  // The caller takes the number off the message first and passes it in; the reader carries on from
  // the bit after it.
  int number = MSG_GetBits(forced.get(), 10);
  MSG_ReadEntityDelta(forced.get(), &e, &back, number);
  EXPECT_EQ(memcmp(&back, &e, sizeof(e)), 0);

  Message removed(16);
  MSG_WriteDeltaEntity(removed.get(), &e, nullptr, 0);
  MSG_Rewind(removed.get());
  EXPECT_EQ(MSG_GetBits(removed.get(), 10), 513);
  EXPECT_EQ(MSG_GetBits(removed.get(), 1), 1);
  MSG_Rewind(removed.get());
  number = MSG_GetBits(removed.get(), 10);
  MSG_ReadEntityDelta(removed.get(), &e, &back, number);
  // A removal does not keep the base: the result is all zero except for the number, which becomes
  // ENTITYNUM_NONE.
  entityState_t cleared{};
  cleared.number = ENTITYNUM_NONE;
  EXPECT_EQ(memcmp(&back, &cleared, sizeof(back)), 0);
}

TEST(DeltaEntity, BadNumbersAndCounts) {
  // Valid numbers fill 10 bits, 0 to 1023, so 1024 is the first one too large.
  entityState_t e = Entity(1024), base = Entity(0);
  Message m(64);
  EXPECT_EQ(RaisedText([&] { MSG_WriteDeltaEntity(m.get(), &base, &e, 0); }),
            "MSG_WriteDeltaEntity: Bad entity number: 1024");
  e.number = -1;
  EXPECT_EQ(RaisedText([&] { MSG_WriteDeltaEntity(m.get(), &base, &e, 0); }),
            "MSG_WriteDeltaEntity: Bad entity number: -1");
  entityState_t back;
  EXPECT_EQ(RaisedText([&] { MSG_ReadEntityDelta(m.get(), &base, &back, 1024); }),
            "Bad delta entity number: 1024");

  // 52 is one past the 51 rows and 255 the most the count byte can hold. Such a count would lead
  // the reader past the table's end.
  for (int count : {52, 255}) {
    Message bad(16);
    MSG_WriteBits(bad.get(), 0, 1);
    MSG_WriteBits(bad.get(), 1, 1);
    MSG_WriteBits(bad.get(), count, 8);
    MSG_Rewind(bad.get());
    EXPECT_EQ(RaisedText([&] { MSG_ReadEntityDelta(bad.get(), &base, &back, 3); }),
              "invalid entityState field count");
  }
  // The count byte missing: -1 is refused too.
  Message cut(1);
  MSG_WriteBits(cut.get(), 0, 1);
  MSG_WriteBits(cut.get(), 1, 1);
  // One byte holds 8 bits, but the two flags and the count need 10, so reading the count runs off
  // the end.
  cut->size = 1;
  MSG_Rewind(cut.get());
  EXPECT_EQ(RaisedText([&] { MSG_ReadEntityDelta(cut.get(), &base, &back, 3); }),
            "invalid entityState field count");
}

// Random values of every kind, the awkward floats among them.
uint32_t RandomWord(std::mt19937 &random, bool isFloat) {
  static const float kFloats[] = {0.0f,    -0.0f,    NAN,     -NAN,     INFINITY, -INFINITY, 1.5f,
                                  4095.0f, -4096.0f, 4096.0f, -4097.0f, 1e30f,    3.0f,      -7.0f};
  // A quarter of the words are zero and a quarter come from the special floats or small integers;
  // the remaining half are raw 32-bit patterns.
  switch (random() % 4) {
    case 0:
      return 0;
    case 1:
      return isFloat ? std::bit_cast<uint32_t>(kFloats[random() % std::size(kFloats)])
                     : uint32_t(random() % 7);
    default:
      return uint32_t(random());  // oversized for most fields
  }
}

// What a field arrives as: integers cut to their width (sign-extended for
// signed counts), floats whole except the zero and small-integer forms.
uint32_t Narrowed(const deltaField_t &field, uint32_t value, bool entityZeroMarker) {
  if (field.bits == 0) {
    float f = std::bit_cast<float>(value);
    if (entityZeroMarker && f == 0.0f) return 0;
    // NAN fails both comparisons and falls through unchanged. The range test must come before
    // int(f), since converting a float too large for int is undefined. The conversion also turns
    // -0.0 into plain 0.0.
    if (f >= -4096.0f && f <= 4095.0f && std::trunc(f) == f)
      return std::bit_cast<uint32_t>(float(int(f)));
    return value;
  }
  int width = field.bits < 0 ? -field.bits : field.bits;
  // Returns early because shifting a 32-bit value by 32 below would be undefined.
  if (width == 32) return value;
  uint32_t cut = value & ((1u << width) - 1);
  // Copies the top kept bit upwards. With a width of -8, 200 is 0xC8, its top bit is set, and the
  // result is 0xFFFFFFC8, or -56.
  if (field.bits < 0 && (cut >> (width - 1)) & 1) cut |= ~0u << width;
  return cut;
}

// memcpy gives the raw bits of an int or a float field without breaking aliasing rules. Comparing
// such words treats 0.0 and -0.0 as different, and equal NAN patterns as the same.
uint32_t Word(const void *record, int offset) {
  uint32_t w;
  memcpy(&w, static_cast<const byte *>(record) + offset, 4);
  return w;
}
void SetWord(void *record, int offset, uint32_t w) {
  memcpy(static_cast<byte *>(record) + offset, &w, 4);
}

TEST(DeltaEntity, RandomStatesRoundTripExceptWhereNarrowed) {
  std::mt19937 random(9);
  entityState_t from{};
  for (int round = 0; round < 400; round++) {
    entityState_t to = from;
    to.number = int(random() % MAX_GENTITIES);
    for (const deltaField_t &f : entityStateFields)
      if (random() % 3 == 0) SetWord(&to, f.offset, RandomWord(random, f.bits == 0));
    // The expected state starts from the base and takes only fields whose bits differ. A change
    // above a field's width still counts: a frame going from 7 to 0x10007 is sent and arrives as
    // 7.
    entityState_t expected = from;
    expected.number = to.number;
    for (const deltaField_t &f : entityStateFields)
      if (Word(&from, f.offset) != Word(&to, f.offset))
        SetWord(&expected, f.offset, Narrowed(f, Word(&to, f.offset), true));

    Message m(1024);
    // Forced, so that the header is there to read even in a round where no field changed.
    MSG_WriteDeltaEntity(m.get(), &from, &to, 1);
    MSG_Rewind(m.get());
    entityState_t back;
    int number = MSG_GetBits(m.get(), GENTITYNUM_BITS);
    MSG_ReadEntityDelta(m.get(), &from, &back, number);
    ASSERT_EQ(memcmp(&back, &expected, sizeof(back)), 0) << round;
    EXPECT_EQ(m->readPos, m->size) << "the reader stops where the writer did";
    // The next base is the narrowed state that arrived, not the one that was sent.
    from = back;
  }
}

// The same delta in a roomy area (the unchecked writer) and in one just big
// enough (the checked one), after every number of bits already written.
TEST(DeltaEntity, RoomyAndTightAreasGiveTheSameBits) {
  std::mt19937 random(12);
  for (int round = 0; round < 200; round++) {
    entityState_t from{}, to{};
    to.number = int(random() % MAX_GENTITIES);
    for (const deltaField_t &f : entityStateFields) {
      if (random() % 2) SetWord(&from, f.offset, RandomWord(random, f.bits == 0));
      if (random() % 2) SetWord(&to, f.offset, RandomWord(random, f.bits == 0));
    }
    // Eight rounds in a row start the delta at each bit position within a byte.
    int offset = round % 8;
    Message roomy(1024);
    if (offset) MSG_WriteBits(roomy.get(), 0x2B, offset);
    MSG_WriteDeltaEntity(roomy.get(), &from, &to, 1);
    // Rounds up to whole bytes: 17 bits need 3.
    int tightSize = (roomy->bitPos + 7) / 8;
    // Makes sure the tight area really has less room than the largest possible delta after the
    // offset; otherwise both messages could take the same path and the comparison would show
    // nothing.
    ASSERT_LT(8 * tightSize, offset + MAX_ENTITY_DELTA_BITS);
    Message tight(tightSize);
    if (offset) MSG_WriteBits(tight.get(), 0x2B, offset);
    MSG_WriteDeltaEntity(tight.get(), &from, &to, 1);
    EXPECT_FALSE(tight->overflowed) << round;
    EXPECT_EQ(tight->bitPos, roomy->bitPos) << round;
    EXPECT_EQ(tight->size, roomy->size) << round;
    // The last byte is compared whole, so its bits beyond the delta must match too.
    EXPECT_EQ(memcmp(tight.area.get(), roomy.area.get(), tightSize), 0) << round;
  }
}

TEST(DeltaEntity, ShownetTrace) {
  entityState_t from = Entity(7), to = from;
  to.pos.trTime = 99;   // integer
  to.origin[0] = 2.0f;  // 13-bit float
  to.origin[1] = 0.5f;  // 32-bit float
  Message m(128);
  MSG_WriteDeltaEntity(m.get(), &from, &to, 0);
  MSG_WriteDeltaEntity(m.get(), &from, nullptr, 0);
  entityState_t back;

  Cvar_Get("cl_shownet", "0", 0);
  for (const char *level : {"0", "1", "2", "-1"}) {
    Cvar_SetString("cl_shownet", level);
    // Made anew for each level, so the text holds only what that level printed.
    PrintCapture printed;
    MSG_Rewind(m.get());
    int number = MSG_GetBits(m.get(), 10);
    // Taken after the number is read, because the bit count in the trace leaves the number out.
    int startBit = m->bitPos;
    MSG_ReadEntityDelta(m.get(), &from, &back, number);
    int used = m->bitPos - startBit;
    number = MSG_GetBits(m.get(), 10);
    MSG_ReadEntityDelta(m.get(), &from, &back, number);
    std::string text = printed.Text();
    // Levels 0 and 1 stay silent for entities; 2 and -1 both trace.
    if (!strcmp(level, "0") || !strcmp(level, "1")) {
      EXPECT_EQ(text, "") << level;
      continue;
    }
    EXPECT_EQ(text.substr(3, 7), ": #7   ") << level;  // after the read position
    // A float sent in the small form prints as an integer, 2, while one sent whole prints with
    // decimals, 0.500000.
    EXPECT_NE(text.find("pos.trTime:99 origin[0]:2 origin[1]:0.500000  (" + std::to_string(used) +
                        " bits)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(": #7   remove\n"), std::string::npos) << text;
  }
  // The setting is shared by the whole program, so it is put back for the tests that follow.
  Cvar_SetString("cl_shownet", "0");
}

// --- Player states. ---

TEST(DeltaPlayer, OnlyOneStatChanged) {
  playerState_t from{}, to{};
  to.stats[3] = 40000;  // above 32767: arrives reduced by 65536
  Message m(64);
  MSG_PutPlayerStateDelta(m.get(), &from, &to);
  MSG_Rewind(m.get());
  // No table field changed, so the field count is 0 and the arrays follow directly.
  EXPECT_EQ(MSG_GetBits(m.get(), 8), 0);
  // One bit says that some array changed, the next that stats did; then comes a 16-bit mask with
  // bit 3 set for stats[3]. Each of the other three arrays costs a single zero bit.
  EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
  EXPECT_EQ(MSG_GetBits(m.get(), 1), 1);
  EXPECT_EQ(MSG_GetBits(m.get(), 16), 0x0008);
  EXPECT_EQ(MSG_GetBits(m.get(), 16), 40000);
  for (int array = 0; array < 3; array++) EXPECT_EQ(MSG_GetBits(m.get(), 1), 0);

  playerState_t back;
  MSG_Rewind(m.get());
  MSG_GetPlayerStateDelta(m.get(), nullptr, &back);
  EXPECT_EQ(back.stats[3], 40000 - 65536);
}

TEST(DeltaPlayer, NoMarkersAndSignedFields) {
  playerState_t to{};
  to.commandTime = 0;
  to.weaponTime = -5;      // -16 bits
  to.viewheight = 200;     // -8 bits: arrives as -56
  to.origin[0] = -0.0f;    // integral: 13 bits, arrives as 0.0
  to.velocity[0] = 1e-3f;  // fractional: whole
  to.localOnly0 = 9;       // never sent
  to.powerups[15] = int(0x80000001);
  Message m(256);
  // With no old state the writer compares against zeros. The reader's base below is zero in all
  // sent fields, so the delta still fits it.
  MSG_PutPlayerStateDelta(m.get(), nullptr, &to);
  playerState_t base{};
  // A word that is never sent must come through from the reader's base; localOnly0 stays 0 there
  // for the same reason, though the sender had 9.
  base.localOnly[2] = 4;
  playerState_t back;
  MSG_Rewind(m.get());
  MSG_GetPlayerStateDelta(m.get(), &base, &back);
  EXPECT_EQ(back.weaponTime, -5);
  EXPECT_EQ(back.viewheight, -56);
  EXPECT_EQ(std::bit_cast<uint32_t>(back.origin[0]), 0u);
  EXPECT_EQ(back.velocity[0], 1e-3f);
  EXPECT_EQ(back.localOnly0, 0);
  EXPECT_EQ(back.localOnly[2], 4);
  EXPECT_EQ(back.powerups[15], int(0x80000001));
}

TEST(DeltaPlayer, BadCountAndArrayValuesPastTheEnd) {
  Message bad(8);
  // One more than the 48 rows of the player table.
  MSG_WriteBits(bad.get(), 49, 8);
  playerState_t back;
  MSG_Rewind(bad.get());
  EXPECT_EQ(RaisedText([&] { MSG_GetPlayerStateDelta(bad.get(), nullptr, &back); }),
            "invalid playerState field count");

  // The count byte missing: -1 is refused too.
  Message none(16);  // size 0
  EXPECT_EQ(RaisedText([&] { MSG_GetPlayerStateDelta(none.get(), nullptr, &back); }),
            "invalid playerState field count");

  Message cut(16);
  MSG_WriteBits(cut.get(), 0, 8);
  MSG_WriteBits(cut.get(), 1, 1);
  MSG_WriteBits(cut.get(), 1, 1);
  MSG_WriteBits(cut.get(), 0xFFFF, 16);  // sixteen stats announced, none sent
  MSG_Rewind(cut.get());
  MSG_GetPlayerStateDelta(cut.get(), nullptr, &back);
  // A read past the end gives -1 and raises no error here, so each announced stat becomes -1.
  for (int s : back.stats) EXPECT_EQ(s, -1);
}

TEST(DeltaPlayer, RandomStatesRoundTripExceptWhereNarrowed) {
  std::mt19937 random(9);
  playerState_t from{};
  for (int round = 0; round < 400; round++) {
    playerState_t to = from;
    for (const deltaField_t &f : playerStateFields)
      if (random() % 3 == 0) SetWord(&to, f.offset, RandomWord(random, f.bits == 0));
    for (int i = 0; i < 16; i++) {
      if (random() % 5 == 0) to.stats[i] = int(random());
      // Values above 65535 lose their upper bits, 69999 arriving as 4463, and those from 32768 to
      // 65535 turn negative.
      if (random() % 5 == 0) to.persistant[i] = int(random() % 70000);
      if (random() % 5 == 0) to.powerups[i] = int(random());
      if (random() % 5 == 0) to.ammo[i] = int(random() % 300);
    }
    // Noise that must not arrive: the expected state keeps the base's value.
    to.localOnly0 = int(random());
    playerState_t expected = from;
    for (const deltaField_t &f : playerStateFields)
      if (Word(&from, f.offset) != Word(&to, f.offset))
        SetWord(&expected, f.offset, Narrowed(f, Word(&to, f.offset), false));
    // Unlike the fields, the arrays are narrowed without checking for a change. That works because
    // the base already holds received values, which a second cut to 16 bits leaves alone. Powerups
    // go as whole 32-bit words.
    for (int i = 0; i < 16; i++) {
      expected.stats[i] = int16_t(to.stats[i]);
      expected.persistant[i] = int16_t(to.persistant[i]);
      expected.ammo[i] = int16_t(to.ammo[i]);
      expected.powerups[i] = to.powerups[i];
    }

    Message m(2048);
    MSG_PutPlayerStateDelta(m.get(), &from, &to);
    MSG_Rewind(m.get());
    playerState_t back;
    MSG_GetPlayerStateDelta(m.get(), &from, &back);
    ASSERT_EQ(memcmp(&back, &expected, sizeof(back)), 0) << round;
    from = back;
  }
}

TEST(DeltaPlayer, ShownetTraceWithArrayNames) {
  playerState_t to{};
  to.commandTime = 5;
  to.ammo[1] = 3;
  Message m(64);
  MSG_PutPlayerStateDelta(m.get(), nullptr, &to);
  Cvar_Get("cl_shownet", "0", 0);
  Cvar_SetString("cl_shownet", "4");
  PrintCapture printed;
  playerState_t back;
  MSG_Rewind(m.get());
  MSG_GetPlayerStateDelta(m.get(), nullptr, &back);
  std::string text = printed.Text();
  Cvar_SetString("cl_shownet", "0");
  // An array shows up by name only, without its elements. No number precedes a player delta, so
  // the bit count equals the final position.
  EXPECT_EQ(text,
            "  0: playerstate commandTime:5 PS_AMMO  (" + std::to_string(m->bitPos) + " bits)\n");
}

}  // namespace
