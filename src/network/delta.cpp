// Delta coding of user commands (keyed), entity states and player states.
#include <array>
#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstring>

#include "core/cvar.h"
#include "core/print.h"
#include "network/msg.h"
#include "network/msg_bits.h"

// Sends a record as its difference from an older one, so that an unchanged value costs at most one
// bit. Entity and player states are compared word by word against a field table, and the writer
// sends a count that ends at the last changed field, then one change bit per field with the value
// behind it. User commands have no table: their fields go in a fixed sequence, and changed values
// are XORed with a key. Nothing in the stream names a field, so writer and reader must agree on
// table order, widths and base record. A null base state counts as all zeros.
#define ENTITY_FIELD(name, bits) \
  { #name, int(offsetof(entityState_t, name)), bits }
// A width of 0 marks a float field; other widths, negative ones included, go unchanged to Put and
// MSG_GetBits.
#define PLAYER_FIELD(name, bits) \
  { #name, int(offsetof(playerState_t, name)), bits }

// Sending order: the fields that change most often come first, so that the
// last changed field is usually early.
constexpr deltaField_t entityStateFields[ENTITY_FIELD_COUNT] = {
    ENTITY_FIELD(pos.trTime, 32),
    ENTITY_FIELD(pos.trBase[0], 0),
    ENTITY_FIELD(pos.trBase[1], 0),
    ENTITY_FIELD(pos.trDelta[0], 0),
    ENTITY_FIELD(pos.trDelta[1], 0),
    ENTITY_FIELD(pos.trBase[2], 0),
    ENTITY_FIELD(apos.trBase[1], 0),
    ENTITY_FIELD(pos.trDelta[2], 0),
    ENTITY_FIELD(apos.trBase[0], 0),
    ENTITY_FIELD(event, 10),
    ENTITY_FIELD(angles2[1], 0),
    ENTITY_FIELD(eType, 8),
    ENTITY_FIELD(torsoAnim, 8),
    ENTITY_FIELD(eventParm, 8),
    ENTITY_FIELD(legsAnim, 8),
    ENTITY_FIELD(groundEntityNum, 10),
    ENTITY_FIELD(pos.trType, 8),
    ENTITY_FIELD(eFlags, 19),
    ENTITY_FIELD(otherEntityNum, 10),
    ENTITY_FIELD(weapon, 8),
    ENTITY_FIELD(clientNum, 8),
    ENTITY_FIELD(angles[1], 0),
    ENTITY_FIELD(pos.trDuration, 32),
    ENTITY_FIELD(apos.trType, 8),
    ENTITY_FIELD(origin[0], 0),
    ENTITY_FIELD(origin[1], 0),
    ENTITY_FIELD(origin[2], 0),
    ENTITY_FIELD(solid, 24),
    ENTITY_FIELD(powerups, 16),
    ENTITY_FIELD(modelindex, 8),
    ENTITY_FIELD(otherEntityNum2, 10),
    ENTITY_FIELD(loopSound, 8),
    ENTITY_FIELD(generic1, 8),
    ENTITY_FIELD(origin2[2], 0),
    ENTITY_FIELD(origin2[0], 0),
    ENTITY_FIELD(origin2[1], 0),
    ENTITY_FIELD(modelindex2, 8),
    ENTITY_FIELD(angles[0], 0),
    ENTITY_FIELD(time, 32),
    ENTITY_FIELD(apos.trTime, 32),
    ENTITY_FIELD(apos.trDuration, 32),
    ENTITY_FIELD(apos.trBase[2], 0),
    ENTITY_FIELD(apos.trDelta[0], 0),
    ENTITY_FIELD(apos.trDelta[1], 0),
    ENTITY_FIELD(apos.trDelta[2], 0),
    ENTITY_FIELD(time2, 32),
    ENTITY_FIELD(angles[2], 0),
    ENTITY_FIELD(angles2[0], 0),
    ENTITY_FIELD(angles2[2], 0),
    ENTITY_FIELD(constantLight, 32),
    ENTITY_FIELD(frame, 16),
};

// The position in this table is the field's identity on the wire, so moving, adding or resizing an
// entry changes the format for both ends. Unlike entity fields, these carry no zero marker: the
// value follows its change bit directly.
constexpr deltaField_t playerStateFields[PLAYER_FIELD_COUNT] = {
    PLAYER_FIELD(commandTime, 32),     PLAYER_FIELD(origin[0], 0),
    PLAYER_FIELD(origin[1], 0),        PLAYER_FIELD(bobCycle, 8),
    PLAYER_FIELD(velocity[0], 0),      PLAYER_FIELD(velocity[1], 0),
    PLAYER_FIELD(viewangles[1], 0),    PLAYER_FIELD(viewangles[0], 0),
    PLAYER_FIELD(weaponTime, -16),     PLAYER_FIELD(origin[2], 0),
    PLAYER_FIELD(velocity[2], 0),      PLAYER_FIELD(legsTimer, 8),
    PLAYER_FIELD(pm_time, -16),        PLAYER_FIELD(eventSequence, 16),
    PLAYER_FIELD(torsoAnim, 8),        PLAYER_FIELD(movementDir, 4),
    PLAYER_FIELD(events[0], 8),        PLAYER_FIELD(legsAnim, 8),
    PLAYER_FIELD(events[1], 8),        PLAYER_FIELD(pm_flags, 16),
    PLAYER_FIELD(groundEntityNum, 10), PLAYER_FIELD(weaponstate, 4),
    PLAYER_FIELD(eFlags, 16),          PLAYER_FIELD(externalEvent, 10),
    PLAYER_FIELD(gravity, 16),         PLAYER_FIELD(speed, 16),
    PLAYER_FIELD(delta_angles[1], 16), PLAYER_FIELD(externalEventParm, 8),
    PLAYER_FIELD(viewheight, -8),      PLAYER_FIELD(damageEvent, 8),
    PLAYER_FIELD(damageYaw, 8),        PLAYER_FIELD(damagePitch, 8),
    PLAYER_FIELD(damageCount, 8),      PLAYER_FIELD(generic1, 8),
    PLAYER_FIELD(pm_type, 8),          PLAYER_FIELD(delta_angles[0], 16),
    PLAYER_FIELD(delta_angles[2], 16), PLAYER_FIELD(torsoTimer, 12),
    PLAYER_FIELD(eventParms[0], 8),    PLAYER_FIELD(eventParms[1], 8),
    PLAYER_FIELD(clientNum, 8),        PLAYER_FIELD(weapon, 5),
    PLAYER_FIELD(viewangles[2], 0),    PLAYER_FIELD(grapplePoint[0], 0),
    PLAYER_FIELD(grapplePoint[1], 0),  PLAYER_FIELD(grapplePoint[2], 0),
    PLAYER_FIELD(jumppad_ent, 10),     PLAYER_FIELD(loopSound, 16),
};

namespace {

// The player-state arrays, sent apart from the table under change masks; the
// bits are those of each element.
constexpr deltaField_t kPlayerArrays[4] = {
    {"PS_STATS", int(offsetof(playerState_t, stats)), 16},
    {"PS_PERSISTANT", int(offsetof(playerState_t, persistant)), 16},
    {"PS_AMMO", int(offsetof(playerState_t, ammo)), 16},
    {"PS_POWERUPS", int(offsetof(playerState_t, powerups)), 32},
};
// Equals the width of the change masks, which are written and read as 16 bits with one bit per
// element.
constexpr int kArrayLength = 16;

uint32_t WordAt(const void *record, int offset) {
  uint32_t word;
  memcpy(&word, static_cast<const byte *>(record) + offset, 4);
  return word;
}

void SetWordAt(void *record, int offset, uint32_t word) {
  memcpy(static_cast<byte *>(record) + offset, &word, 4);
}

// For each 4-byte word of a record, 1 + the index of its field in the
// table, 0 for words the table does not send.
template <typename Record, int Count>
constexpr std::array<uint8_t, sizeof(Record) / 4> FieldRanks(const deltaField_t (&fields)[Count]) {
  std::array<uint8_t, sizeof(Record) / 4> ranks{};
  // Dividing by 4 turns a byte offset into a word index, so each table field must be one aligned
  // 4-byte word. The added 1 keeps field 0 apart from the 0 that means "not sent".
  for (int i = 0; i < Count; i++) ranks[fields[i].offset / 4] = uint8_t(i + 1);
  return ranks;
}
// Built at compile time. The entity ranks feed BuildGroupFields, the player ranks
// LastChangedField.
constexpr auto kEntityRanks = FieldRanks<entityState_t>(entityStateFields);
constexpr auto kPlayerRanks = FieldRanks<playerState_t>(playerStateFields);

// 1 + the table index of the last field whose bit pattern differs; 0 when
// none. The words are compared in memory order, which is the fast order.
template <typename Record, size_t Words>
int LastChangedField(const Record *from, const Record *to,
                     const std::array<uint8_t, Words> &ranks) {
  int lc = 0;
  for (size_t w = 0; w < Words; w++) {
    int rank = ranks[w];
    // Testing the rank first skips words that could not raise the result, among them those of rank
    // 0, without loading them.
    if (rank > lc && WordAt(from, int(4 * w)) != WordAt(to, int(4 * w))) lc = rank;
  }
  return lc;
}

// Small integral floats go as 13 bits, everything else (fractions, large
// values, infinities, NaN) as the 32-bit pattern. The range is tested in
// floating point, so no value outside int's range is ever converted.
template <typename Out>
void WriteFloatValue(Out &out, uint32_t pattern) {
  float value = std::bit_cast<float>(pattern);
  // Adding 4096 maps the range to 0..8191, which just fills 13 bits: 100.0 goes as a 0 bit and
  // 4196, while 0.5 fails the last test and goes whole. NaN fails the comparisons. -0.0 passes and
  // arrives as +0.0.
  if (value >= -4096.0f && value <= 4095.0f && float(int(value)) == value) {
    out.Put(0, 1);
    out.Put(int(value) + 4096, 13);
  } else {
    out.Put(1, 1);
    out.Put(int(pattern), 32);
  }
}

// The trace of the readers, governed by the client's "cl_shownet".
int ShownetLevel() {
  // Without the variable the level is 0, which turns the trace off.
  const cvar_t *shownet = Cvar_Find("cl_shownet");
  return shownet ? shownet->integer : 0;
}

// Reads the 13-bit or 32-bit form of a float field.
uint32_t ReadFloatValue(msg_t *msg, const char *name, bool trace) {
  if (MSG_GetBits(msg, 1) == 0) {
    // Undoes the writer's offset, so 4196 gives 100. The result is returned as a float's bit
    // pattern because the callers store raw words.
    int integral = MSG_GetBits(msg, 13) - 4096;
    if (trace) Com_Print("%s:%i ", name, integral);
    return std::bit_cast<uint32_t>(float(integral));
  }
  uint32_t pattern = uint32_t(MSG_GetBits(msg, 32));
  if (trace) Com_Print("%s:%f ", name, std::bit_cast<float>(pattern));
  return pattern;
}

// A changed field's value: a float's form, or the integer in its bits.
template <typename Out>
void WriteFieldValue(Out &out, const deltaField_t &field, uint32_t value) {
  if (field.bits == 0)
    WriteFloatValue(out, value);
  else
    out.Put(int(value), field.bits);
}

uint32_t ReadFieldValue(msg_t *msg, const deltaField_t &field, bool trace) {
  if (field.bits == 0) return ReadFloatValue(msg, field.name, trace);
  int value = MSG_GetBits(msg, field.bits);
  if (trace) Com_Print("%s:%i ", field.name, value);
  return uint32_t(value);
}

// Entity fields put a zero marker before the value.
template <typename Out>
void WriteEntityField(Out &out, const deltaField_t &field, uint32_t value) {
  // A changed field is often one that went back to zero. The marker sends that in one bit, where a
  // float would take 14 and an integer its full width. Floats are compared as numbers, integers as
  // patterns.
  if (field.bits == 0 ? std::bit_cast<float>(value) == 0.0f : value == 0) {
    out.Put(0, 1);  // the zero marker; -0.0 goes as zero too
    return;
  }
  out.Put(1, 1);
  WriteFieldValue(out, field, value);
}

uint32_t ReadEntityField(msg_t *msg, const deltaField_t &field, bool trace) {
  if (MSG_GetBits(msg, 1) == 0) {
    if (trace) Com_Print("%s:%i ", field.name, 0);
    // A zero word is both integer 0 and 0.0f, so one return serves both kinds of field.
    return 0;
  }
  return ReadFieldValue(msg, field, trace);
}

// Bit i stands for element i: if elements 0 and 3 differ, the mask is 1 | 8 = 9.
int ArrayChangeMask(const playerState_t *from, const playerState_t *to, const deltaField_t &array) {
  int mask = 0;
  for (int i = 0; i < kArrayLength; i++) {
    int offset = array.offset + 4 * i;
    if (WordAt(from, offset) != WordAt(to, offset)) mask |= 1 << i;
  }
  return mask;
}

void ReadPlayerArray(msg_t *msg, playerState_t *to, const deltaField_t &array) {
  int mask = MSG_GetBits(msg, 16);
  for (int i = 0; i < kArrayLength; i++) {
    // A skipped element keeps what the target already holds, so the caller must have copied the
    // base state into it first. Values come in ascending element order, as the writer sends them.
    if (!(mask & (1 << i))) continue;
    int value = array.bits == 16 ? MSG_GetInt16(msg) : MSG_GetInt32(msg);
    SetWordAt(to, array.offset + 4 * i, uint32_t(value));
  }
}

// An unchanged value is a single 0 bit and does not involve the key. The comparison covers the
// whole ints, although a changed value is sent in the given number of bits.
void WriteKeyed(MsgBitWriter &out, int key, int oldValue, int newValue, int bits) {
  if (oldValue == newValue) {
    out.Put(0, 1);
    return;
  }
  out.Put(1, 1);
  out.Put(newValue ^ key, bits);
}

void WriteKeyedMove(MsgBitWriter &out, int key, int8_t oldValue, int8_t newValue) {
  WriteKeyed(out, key, oldValue, newValue, 8);
}

// Keeps a move within -127..127, so that its negation fits int8_t too. The reader applies it to
// the decoded moves, whether they changed or came from the base.
int8_t LimitMove(int8_t value) { return value == -128 ? -127 : value; }

// The time is left out because it is sent ahead of this test. A field added to the command's delta
// must be compared here too, or a change in it alone would be lost.
bool SameExceptTime(const usercmd_t *a, const usercmd_t *b) {
  return a->angles[0] == b->angles[0] && a->angles[1] == b->angles[1] &&
         a->angles[2] == b->angles[2] && a->forwardMove == b->forwardMove &&
         a->rightMove == b->rightMove && a->upMove == b->upMove && a->buttons == b->buttons &&
         a->weapon == b->weapon;
}

// A group is 16 bytes, the size of one SSE register.
constexpr int kEntityGroups = sizeof(entityState_t) / 16;

// For each group of four words and each pattern of changes in it, the
// table's fields among those words, as bits of the field index.
constexpr auto BuildGroupFields() {
  // Precomputes the step from changed words to table order, so that the comparison needs one
  // lookup per group. Pattern 5 of group g, for example, holds the fields of words 4g and 4g + 2;
  // a word of rank 0 adds nothing.
  std::array<std::array<uint64_t, 16>, kEntityGroups> groups{};
  for (int g = 0; g < kEntityGroups; g++)
    for (int pattern = 0; pattern < 16; pattern++)
      for (int k = 0; k < 4; k++)
        if (int rank = kEntityRanks[size_t(4 * g + k)]; rank && (pattern >> k) & 1)
          groups[size_t(g)][size_t(pattern)] |= uint64_t(1) << (rank - 1);
  return groups;
}
constexpr auto kGroupFields = BuildGroupFields();

// Bit i set when field i of the entity table differs between the states.
uint64_t ChangedEntityFields(const entityState_t *from, const entityState_t *to) {
  // A size that is no multiple of 16 would leave trailing words uncompared, and a field index
  // above 63 would not fit the mask.
  static_assert(sizeof(entityState_t) % 16 == 0 && ENTITY_FIELD_COUNT <= 64);
  const byte *a = reinterpret_cast<const byte *>(from), *b = reinterpret_cast<const byte *>(to);
  uint64_t fields = 0;
  for (size_t g = 0; g < kEntityGroups; g++) {
#ifdef __SSE2__
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * g));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * g));
    // The comparison sets equal words to all ones, and movemask gathers one sign bit from each, so
    // the result must be inverted. If words 0 and 2 are equal, the mask is 5 and the pattern ~5 &
    // 15 = 10: words 1 and 3 changed.
    int pattern = ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))) & 15;
#else
    // Forms the same pattern as the SSE2 branch, bit k for word k, so both builds send the same
    // fields.
    int pattern = 0;
    for (int k = 0; k < 4; k++)
      if (WordAt(a, int(16 * g + 4 * k)) != WordAt(b, int(16 * g + 4 * k))) pattern |= 1 << k;
#endif
    // The entity's number is not in the table, so states that differ in nothing else give an empty
    // mask.
    fields |= kGroupFields[g][size_t(pattern)];
  }
  return fields;
}

// An entity that changed (or a forced one that did not) after its number:
// the fields up to the last changed one, each unchanged field a 0 bit.
template <typename Out>
void WriteEntityChanges(Out &out, const entityState_t *to, uint64_t fields) {
  out.Put(to->number, GENTITYNUM_BITS);
  // This bit says the entity is not removed, and the next one whether fields follow.
  // MSG_ReadEntityDelta takes them in this order, with the number already read and passed in.
  out.Put(0, 1);
  if (!fields) {
    out.Put(0, 1);
    return;
  }
  out.Put(1, 1);
  // The position of the highest set bit plus 1. With fields 0 and 3 changed the mask is 9, which
  // has 60 leading zeros, so the count is 4.
  out.Put(64 - std::countl_zero(fields), 8);
  int next = 0;
  // Each round takes the lowest set bit and then clears it. For mask 9, field 0 is written with no
  // zeros before it; then next is 1, and field 3 is preceded by two zeros for fields 1 and 2. No
  // zeros follow the last field, since the reader stops at the count.
  for (; fields; fields &= fields - 1) {
    int i = std::countr_zero(fields);
    out.PutZeros(i - next);
    out.Put(1, 1);
    const deltaField_t &field = entityStateFields[i];
    WriteEntityField(out, field, WordAt(to, field.offset));
    next = i + 1;
  }
}

}  // namespace

// Sums each character times its position plus 119, then folds higher bits down. "A" gives 65 * 119
// = 7735, and 7735 ^ 7 ^ 0 = 7728. It stops at the terminator or at maxLength, and an empty text
// gives 0.
int MSG_StringHashKey(const char *text, int maxLength) {
  uint32_t hash = 0;
  for (int i = 0; i < maxLength && text[i]; i++) {
    // The explicit signed cast makes bytes from 128 up negative whatever the platform's plain char
    // is, so they hash alike everywhere. They and '%' count as '.'.
    int ch = (signed char)text[i];
    if (ch == '%' || ch < 0) ch = '.';
    hash += uint32_t(ch) * uint32_t(i + 119);
  }
  int32_t h = int32_t(hash);
  return h ^ (h >> 10) ^ (h >> 20);
}

void MSG_WriteKeyedDelta(msg_t *msg, int key, int oldValue, int newValue, int bits) {
  MsgBitWriter out(msg);
  WriteKeyed(out, key, oldValue, newValue, bits);
}

int MSG_ReadKeyedDelta(msg_t *msg, int key, int oldValue, int bits) {
  // An unchanged value is not in the stream, so the caller must pass the same old value that the
  // writer compared with.
  if (MSG_GetBits(msg, 1) == 0) return oldValue;
  // A shift by 32 would be undefined, hence the separate case. Masking the key keeps its upper
  // bits out of the result: with 8 bits and key 0x1234, value 5 is sent as 0x31, and 0x31 ^ 0x34
  // gives 5 again. The result is not sign-extended, so callers narrow it themselves.
  uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
  return int(uint32_t(MSG_GetBits(msg, bits)) ^ (uint32_t(key) & mask));
}

void MSG_WriteKeyedUsercmdDelta(msg_t *msg, int key, const usercmd_t *from, const usercmd_t *to) {
  MsgBitWriter out(msg);
  // Unsigned, so a time that runs backwards becomes a huge difference and takes the full form.
  // From 1000 to 1050 the difference is 50 and costs 9 bits instead of 33.
  uint32_t elapsed = uint32_t(to->serverTime) - uint32_t(from->serverTime);
  if (elapsed < 256) {
    out.Put(1, 1);
    out.Put(int(elapsed), 8);
  } else {
    out.Put(0, 1);
    out.Put(to->serverTime, 32);
  }
  if (SameExceptTime(from, to)) {
    out.Put(0, 1);
    return;
  }
  out.Put(1, 1);
  // Mixing in the time makes the key vary from command to command. The reader can follow because
  // the time has been sent first, without the key.
  key ^= to->serverTime;
  for (int i = 0; i < 3; i++) WriteKeyed(out, key, from->angles[i], to->angles[i], 16);
  WriteKeyedMove(out, key, from->forwardMove, to->forwardMove);
  WriteKeyedMove(out, key, from->rightMove, to->rightMove);
  WriteKeyedMove(out, key, from->upMove, to->upMove);
  WriteKeyed(out, key, from->buttons, to->buttons, 16);
  WriteKeyed(out, key, from->weapon, to->weapon, 8);
}

void MSG_ReadKeyedUsercmdDelta(msg_t *msg, int key, const usercmd_t *from, usercmd_t *to) {
  usercmd_t base = *from;   // to may be from
  if (MSG_GetBits(msg, 1))  // wraps like the writer's unsigned difference
    to->serverTime = int32_t(uint32_t(base.serverTime) + uint32_t(MSG_GetBits(msg, 8)));
  else
    to->serverTime = MSG_GetBits(msg, 32);
  if (MSG_GetBits(msg, 1) == 0) {
    // The new time is already in the target, and copying the base would overwrite it.
    int serverTime = to->serverTime;
    *to = base;
    to->serverTime = serverTime;
    return;
  }
  // Must come after the time is decoded and before the first keyed field, as in the writer.
  key ^= to->serverTime;
  for (int i = 0; i < 3; i++) to->angles[i] = MSG_ReadKeyedDelta(msg, key, base.angles[i], 16);
  // The cast to int8_t restores the sign that the 8-bit read leaves out.
  to->forwardMove = LimitMove(int8_t(MSG_ReadKeyedDelta(msg, key, base.forwardMove, 8)));
  to->rightMove = LimitMove(int8_t(MSG_ReadKeyedDelta(msg, key, base.rightMove, 8)));
  to->upMove = LimitMove(int8_t(MSG_ReadKeyedDelta(msg, key, base.upMove, 8)));
  to->buttons = MSG_ReadKeyedDelta(msg, key, base.buttons, 16);
  to->weapon = uint8_t(MSG_ReadKeyedDelta(msg, key, base.weapon, 8));
}

void MSG_WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to,
                          int force) {
  // No new state means the entity is gone: its old number and a 1 bit are sent. With neither state
  // there is nothing to say.
  if (!to) {
    if (!from) return;
    MsgBitWriter out(msg);
    out.Put(from->number, GENTITYNUM_BITS);
    out.Put(1, 1);
    return;
  }
  // The unsigned comparison rejects negative numbers as well, since -1 becomes 4294967295.
  if (uint32_t(to->number) >= uint32_t(MAX_GENTITIES))
    Com_Raise(ERROR_DROP, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  static const entityState_t kNothing{};
  if (!from) from = &kNothing;
  uint64_t fields = ChangedEntityFields(from, to);
  // A forced entity without changes still goes out, as its number and two 0 bits.
  if (!fields && !force) return;
  // Room for the largest delta is tested once here, before the fast writer is chosen.
  // MAX_ENTITY_DELTA_BITS therefore has to cover whatever WriteEntityChanges can put out, which
  // matters when a field is added or widened.
  if (MSG_HasRoomFor(msg, MAX_ENTITY_DELTA_BITS)) {
    MsgFastBitWriter out(msg);
    WriteEntityChanges(out, to, fields);
  } else {
    MsgBitWriter out(msg);
    WriteEntityChanges(out, to, fields);
  }
}

void MSG_ReadEntityDelta(msg_t *msg, const entityState_t *from, entityState_t *to, int number) {
  if (uint32_t(number) >= uint32_t(MAX_GENTITIES))
    Com_Raise(ERROR_DROP, "Bad delta entity number: %i", number);
  static const entityState_t kNothing{};
  if (!from) from = &kNothing;
  int level = ShownetLevel();
  bool trace = level > 1 || level == -1;
  // The count printed at the end starts here, so it leaves out the entity number read earlier.
  int startBit = msg->bitPos;

  if (MSG_GetBits(msg, 1) == 1) {
    memset(to, 0, sizeof(*to));
    // Tells the caller that the entity was removed.
    to->number = ENTITYNUM_NONE;
    if (trace) Com_Print("%3i: #%-3i remove\n", msg->readPos, number);
    return;
  }
  if (MSG_GetBits(msg, 1) == 0) {
    if (to != from) *to = *from;
    to->number = number;
    return;
  }
  int lc = MSG_GetUint8(msg);
  // A larger count would index past the end of the field table.
  if (lc < 0 || lc > ENTITY_FIELD_COUNT) Com_Raise(ERROR_DROP, "invalid entityState field count");
  if (trace) Com_Print("%3i: #%-3i ", msg->readPos, number);
  if (to != from) *to = *from;
  // Has to follow the copy, which brings in the base's number.
  to->number = number;
  // Fields from the count onward are not in the stream and keep the base's value.
  for (int i = 0; i < lc; i++) {
    const deltaField_t &field = entityStateFields[i];
    if (MSG_GetBits(msg, 1)) SetWordAt(to, field.offset, ReadEntityField(msg, field, trace));
  }
  if (trace) Com_Print(" (%i bits)\n", msg->bitPos - startBit);
}

void MSG_PutPlayerStateDelta(msg_t *msg, const playerState_t *from, const playerState_t *to) {
  MsgBitWriter out(msg);
  static const playerState_t kNothing{};
  if (!from) from = &kNothing;
  // If origin[0], at index 1, is the sole change, the count is 2: a 0 bit for commandTime, then a
  // 1 bit and the value.
  int lc = LastChangedField(from, to, kPlayerRanks);
  out.Put(lc, 8);
  for (int i = 0; i < lc; i++) {
    const deltaField_t &field = playerStateFields[i];
    uint32_t value = WordAt(to, field.offset);
    if (WordAt(from, field.offset) == value) {
      out.Put(0, 1);
      continue;
    }
    out.Put(1, 1);
    WriteFieldValue(out, field, value);
  }

  int masks[4];
  int anyChange = 0;
  // The inner assignment stores each mask before it is or-ed in. All four are needed ahead of
  // time, because the single bit that says whether arrays follow comes before them.
  for (int a = 0; a < 4; a++) anyChange |= masks[a] = ArrayChangeMask(from, to, kPlayerArrays[a]);
  if (!anyChange) {
    out.Put(0, 1);
    return;
  }
  out.Put(1, 1);
  for (int a = 0; a < 4; a++) {
    // Once some array has changed, each of the four gets its own bit, so the reader can tell which
    // masks follow.
    if (!masks[a]) {
      out.Put(0, 1);
      continue;
    }
    out.Put(1, 1);
    out.Put(masks[a], 16);
    for (int i = 0; i < kArrayLength; i++)
      if (masks[a] & (1 << i))
        out.Put(int(WordAt(to, kPlayerArrays[a].offset + 4 * i)), kPlayerArrays[a].bits);
  }
}

void MSG_GetPlayerStateDelta(msg_t *msg, const playerState_t *from, playerState_t *to) {
  static const playerState_t kNothing{};
  if (!from) from = &kNothing;
  int level = ShownetLevel();
  bool trace = level > 1 || level == -2;
  int startBit = msg->bitPos;
  // The copy must precede the reads, which overwrite changed words and nothing else.
  if (to != from) *to = *from;
  if (trace) Com_Print("%3i: playerstate ", msg->readPos);

  int lc = MSG_GetUint8(msg);
  if (lc < 0 || lc > PLAYER_FIELD_COUNT) Com_Raise(ERROR_DROP, "invalid playerState field count");
  for (int i = 0; i < lc; i++) {
    const deltaField_t &field = playerStateFields[i];
    if (MSG_GetBits(msg, 1)) SetWordAt(to, field.offset, ReadFieldValue(msg, field, trace));
  }
  if (MSG_GetBits(msg, 1)) {
    for (const deltaField_t &array : kPlayerArrays) {
      if (MSG_GetBits(msg, 1) == 0) continue;
      // Level 4 names the arrays that follow; their values are not printed.
      if (level == 4) Com_Print("%s ", array.name);
      ReadPlayerArray(msg, to, array);
    }
  }
  if (trace) Com_Print(" (%i bits)\n", msg->bitPos - startBit);
}
