// Protocol messages: a bit cursor over a caller's byte area, the typed
// readers and writers on top of it, and the delta coding of user commands,
// entity states and player states.
//
// In bit-stream mode every whole byte of a value goes through the fixed
// Huffman code and the remaining low bits are stored raw; in out-of-band
// mode values of 8, 16 or 32 bits are stored raw, least significant byte
// first. Both modes share one bit cursor. Bits are numbered from the least
// significant bit of byte 0.
//
// Nothing here allocates. Bad bit counts, bad entity numbers and bad field
// counts raise drop errors through Com_Raise; overflow and reading past the
// end never raise.
#pragma once

#include "core/game_abi.h"
#include "core/types.h"

inline constexpr int MAX_MSGLEN = 16384;  // largest message

struct msg_t {
  int32_t overflowAllowed;  // kept for the owner; cleared by the attach calls
  int32_t overflowed;       // a write passed the end; later writes do nothing
  int32_t outOfBand;        // 0 bit-stream mode, 1 out-of-band mode
  byte *data;               // the caller's area, never owned by the message
  int32_t maxsize;          // bytes of the area the message may use
  int32_t maxBits;          // maxsize * 8
  int32_t size;             // bytes in use; maxsize + 1 when a bit-stream
                            // write ended exactly at the end of the area
                            // (that byte holds no bits: send maxsize)
  int32_t readPos;          // read position in bytes
  int32_t bitPos;           // bit cursor, for writing and reading
};

// --- Set-up and mode. None of these fail. ---

// Clears every field and attaches the area (size bytes), bit-stream mode.
void MSG_Attach(msg_t *msg, byte *area, int size);
// As MSG_Attach, in out-of-band mode.
void MSG_InitOutOfBand(msg_t *msg, byte *area, int size);
// Empties the message for writing: size, overflowed and bitPos to 0.
void MSG_Empty(msg_t *msg);
// Switches to bit-stream mode; the cursor stays.
void MSG_SetBitStreamMode(msg_t *msg);
// Back to the start for reading, in bit-stream mode.
void MSG_Rewind(msg_t *msg);
// Back to the start for reading, in out-of-band mode.
void MSG_StartOutOfBandRead(msg_t *msg);
// Copies src into dst over area (areaSize bytes): every field of src, then
// src's bytes. dst's maxsize is bounded by areaSize so that later writes stay
// inside area. Raises a drop error when areaSize is below src's size.
void MSG_Copy(msg_t *dst, byte *area, int areaSize, const msg_t *src);

// --- Primitives. ---

// Writes the low |bits| bits of value (bits 1..32, or -1..-31 for a signed
// field; the sign only matters to readers). A write that would pass the end
// stores nothing and sets overflowed; one ending exactly at the end is kept.
// Raises "MSG_WriteBits: bad bits %i" for other counts, and out of band
// "can't write %d bits" for counts other than 8, 16 and 32.
void MSG_WriteBits(msg_t *msg, int value, int bits);
// Reads |bits| bits (negative: sign-extended). 0 once the cursor stands at
// the end of the area; bits past the end read as 0. Out of band only 8, 16
// (always sign-extended) and 32 bits are allowed ("can't read %d bits").
int MSG_GetBits(msg_t *msg, int bits);

// --- Typed writers. ---

void MSG_PutInt8(msg_t *msg, int value);
void MSG_PutUint8(msg_t *msg, int value);
void MSG_PutInt16(msg_t *msg, int value);
void MSG_PutInt32(msg_t *msg, int value);
void MSG_PutFloat(msg_t *msg, float value);  // the bit pattern
void MSG_WriteAngle8(msg_t *msg, float degrees);
void MSG_PutAngle16(msg_t *msg, float degrees);
void MSG_PutBytes(msg_t *msg, const void *data, int count);
// Appends count bits already in the bit stream's form, from bit 0 of bits
// upward (as another message's writes left them), exactly as the writes that
// made them would store them here. Returns 0 and writes nothing when they do
// not all fit (or the message is out of band or overflowed), 1 otherwise.
int MSG_AppendCodedBits(msg_t *msg, const byte *bits, int count);
// Strings: NULL writes only the terminator; a text of 1024 (big: 8192)
// characters or more is refused with a printed message and sent empty; '%'
// and bytes above 127 go as '.'.
void MSG_WriteString(msg_t *msg, const char *text);
void MSG_WriteBigString(msg_t *msg, const char *text);

// --- Typed readers. Past the end (readPos > size after the read) they give
// -1 (-1.0 for floats, the angle factor times -1 for angles). ---

int MSG_GetInt8(msg_t *msg);
int MSG_GetUint8(msg_t *msg);
int MSG_GetInt16(msg_t *msg);
int MSG_GetInt32(msg_t *msg);
float MSG_GetFloat(msg_t *msg);
float MSG_GetAngle16(msg_t *msg);
// Fills out with count bytes; bytes past the end read as 0xFF.
void MSG_GetBytes(msg_t *msg, void *out, int count);
// Strings stop at a 0 byte, at the end of the message or at the buffer's
// limit (1023 or 8191 characters); '%' and bytes above 127 become '.'. Each
// returns its own static buffer, overwritten by its next call.
const char *MSG_GetString(msg_t *msg);
const char *MSG_GetBigString(msg_t *msg);
// As MSG_GetString, also ending at a newline, which is consumed.
const char *MSG_GetLine(msg_t *msg);

// The "changeVectors" command: prints the byte usage table.
void MSG_ChangeVectors_f();

// --- Delta coding. ---

// A row of a field table: the printed name, the byte offset in the record
// and the bit count (positive unsigned, negative signed, 0 a float).
struct deltaField_t {
  const char *name;
  int offset;
  int bits;
};

inline constexpr int ENTITY_FIELD_COUNT = 51;
inline constexpr int PLAYER_FIELD_COUNT = 48;
extern const deltaField_t entityStateFields[ENTITY_FIELD_COUNT];
extern const deltaField_t playerStateFields[PLAYER_FIELD_COUNT];

// Key material: a hash of at most maxLength characters of text.
int MSG_StringHashKey(const char *text, int maxLength);
// One keyed field: bit 0 when unchanged, else bit 1 and (new ^ key).
void MSG_WriteKeyedDelta(msg_t *msg, int key, int oldValue, int newValue, int bits);
int MSG_ReadKeyedDelta(msg_t *msg, int key, int oldValue, int bits);
void MSG_WriteKeyedUsercmdDelta(msg_t *msg, int key, const usercmd_t *from, const usercmd_t *to);
void MSG_ReadKeyedUsercmdDelta(msg_t *msg, int key, const usercmd_t *from, usercmd_t *to);

// Writes to as a delta against from (NULL to: a removal; NULL from with NULL
// to writes nothing). An unchanged entity is written only when force is set.
// Raises "MSG_WriteDeltaEntity: Bad entity number: %i" for a number of 1024
// or more.
void MSG_WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to,
                          int force);
// The most bits one entity delta takes: number, two flags and the count,
// then every field changed with its zero marker, form bit and four codes of
// at most 11 bits.
inline constexpr int MAX_ENTITY_DELTA_BITS =
    GENTITYNUM_BITS + 2 + 8 + ENTITY_FIELD_COUNT * (3 + 44);
// Reads the delta of entity number (already read by the caller) against
// from into to (which may be from). Raises "Bad delta entity number: %i" and
// "invalid entityState field count".
void MSG_ReadEntityDelta(msg_t *msg, const entityState_t *from, entityState_t *to, int number);
// Player state against from (NULL: all zero). The reader raises "invalid
// playerState field count"; to may be from.
void MSG_PutPlayerStateDelta(msg_t *msg, const playerState_t *from, const playerState_t *to);
void MSG_GetPlayerStateDelta(msg_t *msg, const playerState_t *from, playerState_t *to);
