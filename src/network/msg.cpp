// The message buffer: one bit cursor over a caller's area, Huffman-coded
// bit fields in bit-stream mode, raw little-endian values out of band, and
// the typed readers and writers.
#include "network/msg.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/print.h"
#include "network/huffman.h"
#include "network/msg_bits.h"

namespace {

// Shared by both attach calls. Every field is cleared first, so the cursors start at 0 and no
// earlier overflow survives.
void AttachArea(msg_t *msg, byte *area, int size, int outOfBand) {
  *msg = {};
  if (size < 0) size = 0;
  // The cap of 268435455 bytes keeps maxBits, eight times as large, within a 32-bit int.
  if (size > INT_MAX / 8) size = INT_MAX / 8;
  msg->data = area;
  msg->maxsize = size;
  msg->maxBits = size * 8;
  msg->outOfBand = outOfBand;
}

// The write position here is size, not bitPos. The room check covers the whole value, so a value
// that does not fit stores none of its bytes.
void WriteOutOfBand(msg_t *msg, uint32_t value, int bits) {
  if (bits != 8 && bits != 16 && bits != 32) Com_Raise(ERROR_DROP, "can't write %d bits", bits);
  int count = bits / 8;
  if (int64_t(msg->size) + count > msg->maxsize) {
    msg->overflowed = 1;
    return;
  }
  for (int i = 0; i < count; i++) msg->data[msg->size + i] = byte(value >> (8 * i));
  msg->size += count;
  // bitPos moves along with size, so after one raw 32-bit value a switch to bit-stream mode
  // carries on at bit 32, the start of byte 4.
  msg->bitPos += bits;
}

void WriteBitStream(msg_t *msg, uint32_t value, int bits) {
  // Gathered first, so that the end position is known before storing.
  uint64_t gathered;
  int total = MSG_GatherBits(value, bits, &gathered);
  if (int64_t(msg->bitPos) + total > msg->maxBits) {
    msg->overflowed = 1;
    return;
  }
  Huff_StoreBits(msg->data, msg->bitPos, gathered, total);
  msg->bitPos += total;
  // After 13 bits size is 2; after 16 it is 3, counting a byte that holds no bits yet.
  // ReadBitStream derives readPos by the same formula, so a reader that has taken exactly what was
  // written has readPos equal to size and does not count as past the end.
  msg->size = msg->bitPos / 8 + 1;
}

// A byte of the area, 0 outside it.
uint32_t AreaByte(const msg_t *msg, int at) {
  return at >= 0 && at < msg->maxsize ? msg->data[at] : 0;
}

uint32_t ReadOutOfBand(msg_t *msg, int bits) {
  if (bits != 8 && bits != 16 && bits != 32) Com_Raise(ERROR_DROP, "can't read %d bits", bits);
  uint32_t value = 0;
  for (int i = 0; i < bits / 8; i++) value |= AreaByte(msg, msg->readPos + i) << (8 * i);
  // A stored 0xFFFF comes back as -1 even when the caller asked for an unsigned field; callers
  // wanting 0..65535 must mask the result.
  if (bits == 16) value = uint32_t(int32_t(int16_t(value)));
  msg->readPos += bits / 8;
  msg->bitPos += bits;
  return value;
}

uint32_t ReadBitStream(msg_t *msg, int bits) {
  if (bits > 32) Com_Raise(ERROR_DROP, "MSG_GetBits: bad bits %i", bits);
  // 57 bits cover the raw bits and four codes of at most 11 bits.
  uint64_t window = Huff_PeekBits(msg->data, msg->maxsize, msg->bitPos);
  int raw = bits & 7;
  uint32_t value = uint32_t(window) & ((1u << raw) - 1);
  int used = raw;
  // Undoes MSG_GatherBits: the raw low bits come first, then one code per whole byte. For 10 bits,
  // raw is 2 and a single code supplies value bits 2 to 9. used counts stream bits, which differ
  // from value bits because the code lengths vary.
  for (int shift = raw; shift < bits; shift += 8) {
    uint16_t entry = huffDecodeTable[(window >> used) & 0x7FF];
    value |= uint32_t(entry & 255) << shift;
    used += entry >> 8;
  }
  msg->bitPos += used;
  msg->readPos = msg->bitPos / 8 + 1;
  return value;
}

// Meaningful only after a read, since the read moves readPos. The typed readers therefore fetch
// the value first and then decide whether to replace it.
bool PastEnd(const msg_t *msg) { return msg->readPos > msg->size; }

// Float to int as the processor's truncating conversion does it, without
// undefined behaviour: NaN and values out of range give INT_MIN.
int TruncateToInt(float value) {
  if (value >= -2147483648.0f && value < 2147483648.0f) return int(value);
  return INT_MIN;
}

// A refused or null text still gets its terminator, so the reader stays in step. If room runs out
// midway, the characters already stored remain, and the rest and the terminator are dropped
// because overflowed is set.
void WriteText(msg_t *msg, const char *text, size_t limit, const char *refusal) {
  if (text) {
    size_t length = strlen(text);
    if (length >= limit) {
      Com_Print("%s", refusal);
    } else {
      for (size_t i = 0; i < length; i++) {
        int c = (unsigned char)text[i];
        if (c == '%' || c > 127) c = '.';
        MSG_WriteBits(msg, c, 8);
      }
    }
  }
  MSG_WriteBits(msg, 0, 8);
}

const char *ReadText(msg_t *msg, char *buffer, int size, bool endAtNewline) {
  int length = 0;
  for (;;) {
    int c = MSG_GetUint8(msg);
    if (c == -1 || c == 0 || (endAtNewline && c == '\n')) break;
    // An overlong text leaves its tail in the stream, and the next read continues inside it.
    if (length >= size - 1) break;  // that character is lost
    if (c == '%' || c > 127) c = '.';
    buffer[length++] = char(c);
  }
  buffer[length] = 0;
  return buffer;
}

// Byte usage counters printed by "changeVectors"; nothing counts into them.
int byteUsage[256];

}  // namespace

void MSG_Attach(msg_t *msg, byte *area, int size) { AttachArea(msg, area, size, 0); }
void MSG_InitOutOfBand(msg_t *msg, byte *area, int size) { AttachArea(msg, area, size, 1); }

void MSG_Empty(msg_t *msg) {
  msg->size = 0;
  msg->overflowed = 0;
  msg->bitPos = 0;
}

void MSG_SetBitStreamMode(msg_t *msg) { msg->outOfBand = 0; }

void MSG_Rewind(msg_t *msg) {
  msg->readPos = 0;
  msg->bitPos = 0;
  msg->outOfBand = 0;
}

void MSG_StartOutOfBandRead(msg_t *msg) {
  msg->readPos = 0;
  msg->bitPos = 0;
  msg->outOfBand = 1;
}

void MSG_Copy(msg_t *dst, byte *area, int areaSize, const msg_t *src) {
  if (areaSize < src->size)
    Com_Raise(ERROR_DROP, "MSG_Copy: can't copy into a smaller msg_t buffer");
  // Saved before the struct copy and the new data pointer, so the source bytes are still found
  // when dst and src are the same message. memmove below also allows the two areas to overlap.
  const byte *from = src->data;
  // size can be maxsize + 1, so the copy is bounded by maxsize to stay inside the source area.
  int count = src->size < src->maxsize ? src->size : src->maxsize;
  int spare = src->size - count;  // the byte behind a full area carries no bits
  *dst = *src;
  dst->data = area;
  if (dst->maxsize > areaSize) {
    dst->maxsize = areaSize;
    dst->maxBits = areaSize * 8;
  }
  if (count > 0) memmove(area, from, count);
  if (spare > 0) memset(area + count, 0, spare);
}

void MSG_WriteBits(msg_t *msg, int value, int bits) {
  if (bits == 0 || bits < -31 || bits > 32)
    Com_Raise(ERROR_DROP, "MSG_WriteBits: bad bits %i", bits);
  // Once one write has been dropped, smaller later ones must not slip in behind it, or the reader
  // would take them for the missing value. Bad counts are still raised, as they are checked above.
  if (msg->overflowed) return;
  if (bits < 0) bits = -bits;
  if (msg->outOfBand)
    WriteOutOfBand(msg, uint32_t(value), bits);
  else
    WriteBitStream(msg, uint32_t(value), bits);
}

int MSG_GetBits(msg_t *msg, int bits) {
  if (msg->bitPos >= msg->maxBits) return 0;
  bool isSigned = bits < 0;
  if (isSigned) bits = -bits;
  uint32_t value = msg->outOfBand ? ReadOutOfBand(msg, bits) : ReadBitStream(msg, bits);
  // Copies the field's top bit upward: a count of -5 with the bits 10110 (22) gives -10. The test
  // for 32 avoids a shift by the full width, which is undefined.
  if (isSigned && bits < 32 && (value >> (bits - 1)) & 1) value |= ~0u << bits;
  return int(value);
}

void MSG_PutInt8(msg_t *msg, int value) { MSG_WriteBits(msg, value, 8); }
void MSG_PutUint8(msg_t *msg, int value) { MSG_WriteBits(msg, value, 8); }
void MSG_PutInt16(msg_t *msg, int value) { MSG_WriteBits(msg, value, 16); }
void MSG_PutInt32(msg_t *msg, int value) { MSG_WriteBits(msg, value, 32); }
void MSG_PutFloat(msg_t *msg, float value) { MSG_WriteBits(msg, std::bit_cast<int>(value), 32); }

void MSG_WriteAngle8(msg_t *msg, float degrees) {
  // The mask wraps angles into one turn: -90 degrees becomes -64, which is sent as 192, the same
  // as 270 degrees.
  MSG_WriteBits(msg, TruncateToInt(degrees * 256.0f / 360.0f) & 255, 8);
}

void MSG_PutAngle16(msg_t *msg, float degrees) {
  MSG_WriteBits(msg, TruncateToInt(degrees * 65536.0f / 360.0f) & 65535, 16);
}

void MSG_PutBytes(msg_t *msg, const void *data, int count) {
  const byte *bytes = static_cast<const byte *>(data);
  int i = 0;
  // Runs that surely fit go through the fast writer; the bytes near the end
  // one at a time, each whole or not at all.
  for (;;) {
    // Each round assumes 11 bits for every byte, but codes are often shorter, so the room is
    // measured again. With 100 bits left a run takes 9 bytes; if they used 45 bits, the 55 left
    // allow 5 more. The writer's destructor updates bitPos before the next round measures it.
    int64_t run = std::min<int64_t>(count - i, (int64_t(msg->maxBits) - msg->bitPos) / 11);
    if (run <= 0 || !MSG_HasRoomFor(msg, 11 * run)) break;
    MsgFastBitWriter out(msg);
    for (int end = i + int(run); i < end; i++) out.PutByte(bytes[i]);
  }
  for (; i < count; i++) MSG_WriteBits(msg, bytes[i], 8);
}

int MSG_AppendCodedBits(msg_t *msg, const byte *bits, int count) {
  if (count < 0 || !MSG_HasRoomFor(msg, count)) return 0;
  if (count == 0) return 1;
  MsgFastBitWriter out(msg);
  int whole = count / 32;
  for (int i = 0; i < whole; i++) {
    uint32_t word;
    // memcpy because bits need not be aligned. The word must load least significant byte first for
    // its bit 0 to be the stream's next bit.
    memcpy(&word, bits + 4 * i, 4);
    out.PutCoded(word, 32);
  }
  if (int rest = count % 32) {
    uint32_t word = 0;
    // Reads only the bytes that hold remaining bits: a count of 45 leaves 13 after one word, taken
    // from bytes 4 and 5. PutCoded masks off what lies above them.
    for (int k = 0; k < (rest + 7) / 8; k++) word |= uint32_t(bits[4 * whole + k]) << (8 * k);
    out.PutCoded(word, rest);
  }
  return 1;
}

void MSG_WriteString(msg_t *msg, const char *text) {
  WriteText(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS\n");
}

void MSG_WriteBigString(msg_t *msg, const char *text) {
  WriteText(msg, text, BIG_INFO_STRING, "MSG_WriteBigString: BIG_INFO_STRING\n");
}

int MSG_GetInt8(msg_t *msg) {
  int value = int8_t(MSG_GetBits(msg, 8));
  return PastEnd(msg) ? -1 : value;
}

// -1 lies outside 0..255, so ReadText can tell the end of the message from any real byte. In the
// signed readers a stored -1 looks the same as the end.
int MSG_GetUint8(msg_t *msg) {
  int value = uint8_t(MSG_GetBits(msg, 8));
  return PastEnd(msg) ? -1 : value;
}

int MSG_GetInt16(msg_t *msg) {
  int value = int16_t(MSG_GetBits(msg, 16));
  return PastEnd(msg) ? -1 : value;
}

int MSG_GetInt32(msg_t *msg) {
  int value = MSG_GetBits(msg, 32);
  return PastEnd(msg) ? -1 : value;
}

float MSG_GetFloat(msg_t *msg) {
  float value = std::bit_cast<float>(MSG_GetBits(msg, 32));
  return PastEnd(msg) ? -1.0f : value;
}

float MSG_GetAngle16(msg_t *msg) {
  // The signed cast gives angles from -180 up to just below 180: 270 degrees is sent as 49152 and
  // read as -16384, which is -90.
  int value = int16_t(MSG_GetBits(msg, 16));
  if (PastEnd(msg)) value = -1;
  return float(value * (360.0 / 65536));
}

void MSG_GetBytes(msg_t *msg, void *out, int count) {
  byte *bytes = static_cast<byte *>(out);
  int i = 0;
  // Codes that end inside the message and whose 8-byte peek stays inside
  // the area are decoded in a run; the last ones one at a time.
  int limit = std::min(msg->size, msg->maxsize);
  // The first bound makes even an 11-bit code end inside the message, the second keeps the 8-byte
  // peek inside the area. With maxsize 100, a size of 50 gives min(389, 744) = 389 and a size of
  // 100 gives min(789, 744) = 744.
  int64_t stop = std::min<int64_t>(8 * int64_t(limit) - 11, 8 * (int64_t(msg->maxsize) - 7));
  if (!msg->outOfBand && count > 0 && msg->bitPos >= 0 && msg->bitPos < stop) {
    int p = msg->bitPos;
    i = Huff_DecodeBytes(msg->data, msg->maxsize, &p, int(stop), bytes, count);
    msg->bitPos = p;
    // The run bypasses MSG_GetBits, so readPos is set here for the past-end test of later reads.
    msg->readPos = p / 8 + 1;
  }
  for (; i < count; i++) bytes[i] = byte(MSG_GetUint8(msg));
}

const char *MSG_GetString(msg_t *msg) {
  static char buffer[MAX_STRING_CHARS];
  return ReadText(msg, buffer, sizeof(buffer), false);
}

const char *MSG_GetBigString(msg_t *msg) {
  static char buffer[BIG_INFO_STRING];
  return ReadText(msg, buffer, sizeof(buffer), false);
}

const char *MSG_GetLine(msg_t *msg) {
  static char buffer[MAX_STRING_CHARS];
  return ReadText(msg, buffer, sizeof(buffer), true);
}

void MSG_ChangeVectors_f() {
  for (int i = 0; i < 256; i++)
    if (byteUsage[i]) Com_Print("%d used %d\n", i, byteUsage[i]);
}
