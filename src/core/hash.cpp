// MD4 (RFC 1320) and MD5 (RFC 1321) with what the engine adds around them:
// the 32-bit block checksum, hexadecimal digests and the keyed address hash.
#include "core/hash.h"

#include <cstring>

#include "core/common.h"
#include "filesystem/fs.h"
#include "platform/platform.h"

namespace {

// Hashes byte buffers with MD4 and MD5 on top of two block functions that update a four-word
// state. MD4 input is taken whole in one call, while MD5 input streams through a context by way of
// MD5Init, any number of MD5Update calls and MD5Final. The text digests and the address hash are
// built on that stream. The two text results and the address key are process-wide, so callers
// share them without any locking.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word byte by byte, so the result does not depend on the host's byte order and p needs
// no alignment. Bytes 01 02 00 00 give 0x0201, which is 513.
inline uint32_t LoadLE32(const byte *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void StoreLE32(byte *p, uint32_t v) {
  p[0] = (byte)v;
  p[1] = (byte)(v >> 8);
  p[2] = (byte)(v >> 16);
  p[3] = (byte)(v >> 24);
}

void LoadBlock(const byte block[64], uint32_t x[16]) {
  for (int i = 0; i < 16; i++) x[i] = LoadLE32(block + 4 * i);
}

// MD4 and MD5 start from the same four words.
constexpr uint32_t kInitState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// --- MD4 rounds ---
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Majority: a result bit is set where at least two of the three inputs have it.
inline uint32_t G4(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H4(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// The step macros read the caller's local array x, so they work only where a block was loaded
// under that name. Sums wrap at 32 bits, as both algorithms require. The shifts used are between 3
// and 23, which keeps both shifts in Rotl within range.
#define MD4_R1(a, b, c, d, k, s) a = Rotl(a + F4(b, c, d) + x[k], s)
#define MD4_R2(a, b, c, d, k, s) a = Rotl(a + G4(b, c, d) + x[k] + 0x5a827999u, s)
#define MD4_R3(a, b, c, d, k, s) a = Rotl(a + H4(b, c, d) + x[k] + 0x6ed9eba1u, s)

// --- MD5 rounds ---
inline uint32_t F5(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Here z selects: x where its bit is set, y where it is clear.
inline uint32_t G5(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H5(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I5(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Unlike the MD4 steps, this adds b after the rotation and takes a separate constant for each
// step.
#define MD5_STEP(f, a, b, c, d, k, s, t) a = b + Rotl(a + f(b, c, d) + x[k] + (uint32_t)(t), s)

// The keyed address hash: inner and outer contexts already fed one half of
// the key each; copied, never finished.
struct AddressKey {
  md5Context_t inner;
  md5Context_t outer;
  // False until a key exists; Com_KeyedAddressHash then draws one on first use.
  bool drawn;
};
AddressKey addressKey;

char md5HexText[33];
// Kept apart from md5HexText, so a file digest survives a later Com_MD5Hex call and the other way
// round.
char fileMD5Text[33];

// Writes the high half of each byte first, so 0xA7 becomes "A7".
void FormatDigest(const byte digest[16], char out[33]) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = 0;
}

// Expects a tail of 0 to 63 bytes, which leaves room for the 0x80 marker in the first block.
void MD4PadAndFinish(uint32_t state[4], const byte *tail, int tailLength, uint32_t bitCount) {
  byte block[64] = {};
  // The test keeps a null pointer away from memcpy when the buffer is empty.
  if (tailLength > 0) memcpy(block, tail, (size_t)tailLength);
  block[tailLength] = 0x80;
  // The bit count needs the last 8 bytes. A tail of 55 puts the marker at 55 and fits in one
  // block; a tail of 60 leaves only 3 bytes, so the count goes into a second, zeroed block.
  if (tailLength >= 56) {
    MD4Transform(state, block);
    memset(block, 0, sizeof(block));
  }
  StoreLE32(block + 56, bitCount);
  MD4Transform(state, block);
}

}  // namespace

void MD4Transform(uint32_t state[4], const byte block[64]) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Each step overwrites one variable and the next step reads it, so the order is part of the
  // algorithm. The variables swap roles from step to step instead of being moved.
  MD4_R1(a, b, c, d, 0, 3), MD4_R1(d, a, b, c, 1, 7), MD4_R1(c, d, a, b, 2, 11);
  MD4_R1(b, c, d, a, 3, 19), MD4_R1(a, b, c, d, 4, 3), MD4_R1(d, a, b, c, 5, 7);
  MD4_R1(c, d, a, b, 6, 11), MD4_R1(b, c, d, a, 7, 19), MD4_R1(a, b, c, d, 8, 3);
  MD4_R1(d, a, b, c, 9, 7), MD4_R1(c, d, a, b, 10, 11), MD4_R1(b, c, d, a, 11, 19);
  MD4_R1(a, b, c, d, 12, 3), MD4_R1(d, a, b, c, 13, 7), MD4_R1(c, d, a, b, 14, 11);
  MD4_R1(b, c, d, a, 15, 19);

  // The second round takes the words by columns: 0, 4, 8, 12, then 1, 5, 9, 13.
  MD4_R2(a, b, c, d, 0, 3), MD4_R2(d, a, b, c, 4, 5), MD4_R2(c, d, a, b, 8, 9);
  MD4_R2(b, c, d, a, 12, 13), MD4_R2(a, b, c, d, 1, 3), MD4_R2(d, a, b, c, 5, 5);
  MD4_R2(c, d, a, b, 9, 9), MD4_R2(b, c, d, a, 13, 13), MD4_R2(a, b, c, d, 2, 3);
  MD4_R2(d, a, b, c, 6, 5), MD4_R2(c, d, a, b, 10, 9), MD4_R2(b, c, d, a, 14, 13);
  MD4_R2(a, b, c, d, 3, 3), MD4_R2(d, a, b, c, 7, 5), MD4_R2(c, d, a, b, 11, 9);
  MD4_R2(b, c, d, a, 15, 13);

  MD4_R3(a, b, c, d, 0, 3), MD4_R3(d, a, b, c, 8, 9), MD4_R3(c, d, a, b, 4, 11);
  MD4_R3(b, c, d, a, 12, 15), MD4_R3(a, b, c, d, 2, 3), MD4_R3(d, a, b, c, 10, 9);
  MD4_R3(c, d, a, b, 6, 11), MD4_R3(b, c, d, a, 14, 15), MD4_R3(a, b, c, d, 1, 3);
  MD4_R3(d, a, b, c, 9, 9), MD4_R3(c, d, a, b, 5, 11), MD4_R3(b, c, d, a, 13, 15);
  MD4_R3(a, b, c, d, 3, 3), MD4_R3(d, a, b, c, 11, 9), MD4_R3(c, d, a, b, 7, 11);
  MD4_R3(b, c, d, a, 15, 15);

  // Adding the starting state back is what keeps the compression from being run backwards, and it
  // chains this block to the ones before it.
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

void MD5Transform(uint32_t state[4], const byte block[64]) {
  uint32_t x[16];
  LoadBlock(block, x);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Each round visits all 16 words in its own order. Counting steps i from 0, the first round uses
  // word i, the second (5i + 1) mod 16, the third (3i + 5) mod 16 and the fourth 7i mod 16. A
  // mistyped index or constant still yields a plausible digest, so check any change against known
  // digests.
  MD5_STEP(F5, a, b, c, d, 0, 7, 0xd76aa478), MD5_STEP(F5, d, a, b, c, 1, 12, 0xe8c7b756);
  MD5_STEP(F5, c, d, a, b, 2, 17, 0x242070db), MD5_STEP(F5, b, c, d, a, 3, 22, 0xc1bdceee);
  MD5_STEP(F5, a, b, c, d, 4, 7, 0xf57c0faf), MD5_STEP(F5, d, a, b, c, 5, 12, 0x4787c62a);
  MD5_STEP(F5, c, d, a, b, 6, 17, 0xa8304613), MD5_STEP(F5, b, c, d, a, 7, 22, 0xfd469501);
  MD5_STEP(F5, a, b, c, d, 8, 7, 0x698098d8), MD5_STEP(F5, d, a, b, c, 9, 12, 0x8b44f7af);
  MD5_STEP(F5, c, d, a, b, 10, 17, 0xffff5bb1), MD5_STEP(F5, b, c, d, a, 11, 22, 0x895cd7be);
  MD5_STEP(F5, a, b, c, d, 12, 7, 0x6b901122), MD5_STEP(F5, d, a, b, c, 13, 12, 0xfd987193);
  MD5_STEP(F5, c, d, a, b, 14, 17, 0xa679438e), MD5_STEP(F5, b, c, d, a, 15, 22, 0x49b40821);

  MD5_STEP(G5, a, b, c, d, 1, 5, 0xf61e2562), MD5_STEP(G5, d, a, b, c, 6, 9, 0xc040b340);
  MD5_STEP(G5, c, d, a, b, 11, 14, 0x265e5a51), MD5_STEP(G5, b, c, d, a, 0, 20, 0xe9b6c7aa);
  MD5_STEP(G5, a, b, c, d, 5, 5, 0xd62f105d), MD5_STEP(G5, d, a, b, c, 10, 9, 0x02441453);
  MD5_STEP(G5, c, d, a, b, 15, 14, 0xd8a1e681), MD5_STEP(G5, b, c, d, a, 4, 20, 0xe7d3fbc8);
  MD5_STEP(G5, a, b, c, d, 9, 5, 0x21e1cde6), MD5_STEP(G5, d, a, b, c, 14, 9, 0xc33707d6);
  MD5_STEP(G5, c, d, a, b, 3, 14, 0xf4d50d87), MD5_STEP(G5, b, c, d, a, 8, 20, 0x455a14ed);
  MD5_STEP(G5, a, b, c, d, 13, 5, 0xa9e3e905), MD5_STEP(G5, d, a, b, c, 2, 9, 0xfcefa3f8);
  MD5_STEP(G5, c, d, a, b, 7, 14, 0x676f02d9), MD5_STEP(G5, b, c, d, a, 12, 20, 0x8d2a4c8a);

  MD5_STEP(H5, a, b, c, d, 5, 4, 0xfffa3942), MD5_STEP(H5, d, a, b, c, 8, 11, 0x8771f681);
  MD5_STEP(H5, c, d, a, b, 11, 16, 0x6d9d6122), MD5_STEP(H5, b, c, d, a, 14, 23, 0xfde5380c);
  MD5_STEP(H5, a, b, c, d, 1, 4, 0xa4beea44), MD5_STEP(H5, d, a, b, c, 4, 11, 0x4bdecfa9);
  MD5_STEP(H5, c, d, a, b, 7, 16, 0xf6bb4b60), MD5_STEP(H5, b, c, d, a, 10, 23, 0xbebfbc70);
  MD5_STEP(H5, a, b, c, d, 13, 4, 0x289b7ec6), MD5_STEP(H5, d, a, b, c, 0, 11, 0xeaa127fa);
  MD5_STEP(H5, c, d, a, b, 3, 16, 0xd4ef3085), MD5_STEP(H5, b, c, d, a, 6, 23, 0x04881d05);
  MD5_STEP(H5, a, b, c, d, 9, 4, 0xd9d4d039), MD5_STEP(H5, d, a, b, c, 12, 11, 0xe6db99e5);
  MD5_STEP(H5, c, d, a, b, 15, 16, 0x1fa27cf8), MD5_STEP(H5, b, c, d, a, 2, 23, 0xc4ac5665);

  MD5_STEP(I5, a, b, c, d, 0, 6, 0xf4292244), MD5_STEP(I5, d, a, b, c, 7, 10, 0x432aff97);
  MD5_STEP(I5, c, d, a, b, 14, 15, 0xab9423a7), MD5_STEP(I5, b, c, d, a, 5, 21, 0xfc93a039);
  MD5_STEP(I5, a, b, c, d, 12, 6, 0x655b59c3), MD5_STEP(I5, d, a, b, c, 3, 10, 0x8f0ccc92);
  MD5_STEP(I5, c, d, a, b, 10, 15, 0xffeff47d), MD5_STEP(I5, b, c, d, a, 1, 21, 0x85845dd1);
  MD5_STEP(I5, a, b, c, d, 8, 6, 0x6fa87e4f), MD5_STEP(I5, d, a, b, c, 15, 10, 0xfe2ce6e0);
  MD5_STEP(I5, c, d, a, b, 6, 15, 0xa3014314), MD5_STEP(I5, b, c, d, a, 13, 21, 0x4e0811a1);
  MD5_STEP(I5, a, b, c, d, 4, 6, 0xf7537e82), MD5_STEP(I5, d, a, b, c, 11, 10, 0xbd3af235);
  MD5_STEP(I5, c, d, a, b, 2, 15, 0x2ad7d2bb), MD5_STEP(I5, b, c, d, a, 9, 21, 0xeb86d391);

  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

void Com_MD4Digest(const void *buffer, int length, byte digest[16]) {
  const byte *data = (const byte *)buffer;
  uint32_t state[4];
  memcpy(state, kInitState, sizeof(state));
  if (length <= 0) {
    // An empty buffer compresses its padding block once more before the
    // regular last block; stored checksums depend on this.
    length = 0;
    MD4PadAndFinish(state, data, 0, 0);
  }
  // A length of 130 gives two full blocks, a tail of 2 bytes and a bit count of 1040.
  int full = length / 64;
  for (int i = 0; i < full; i++) MD4Transform(state, data + 64 * i);
  MD4PadAndFinish(state, data + 64 * full, length % 64, (uint32_t)length << 3);
  for (int i = 0; i < 4; i++) StoreLE32(digest + 4 * i, state[i]);
}

int Com_BufferChecksum(const void *buffer, int length) {
  byte digest[16];
  Com_MD4Digest(buffer, length, digest);
  // Folding 128 bits into 32 means that different buffers can share a checksum, and the signed
  // result may be negative.
  uint32_t fold =
      LoadLE32(digest) ^ LoadLE32(digest + 4) ^ LoadLE32(digest + 8) ^ LoadLE32(digest + 12);
  return (int)fold;
}

// Needed before the first update and again after MD5Final, which leaves a zeroed state that is not
// a valid start.
void MD5Init(md5Context_t *ctx) {
  memcpy(ctx->state, kInitState, sizeof(ctx->state));
  ctx->bits[0] = ctx->bits[1] = 0;
  memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void MD5Update(md5Context_t *ctx, const void *data, int64_t length) {
  if (length <= 0) return;
  const byte *in = (const byte *)data;
  uint64_t bits = ((uint64_t)ctx->bits[1] << 32) | ctx->bits[0];
  // The bit count doubles as the buffer's fill level, so it is read before the new length is
  // added. After 70 bytes it is 560, and 560 / 8 mod 64 leaves 6 bytes waiting.
  size_t used = (size_t)((bits >> 3) & 63);
  bits += (uint64_t)length << 3;
  ctx->bits[0] = (uint32_t)bits;
  ctx->bits[1] = (uint32_t)(bits >> 32);

  size_t left = (size_t)length;
  if (used) {
    size_t room = 64 - used;
    // Still short of a full block, so the bytes only wait in the buffer.
    if (left < room) {
      memcpy(ctx->buffer + used, in, left);
      return;
    }
    memcpy(ctx->buffer + used, in, room);
    MD5Transform(ctx->state, ctx->buffer);
    in += room;
    left -= room;
  }
  // Full blocks are compressed straight from the input; the buffer holds only what is left over, 0
  // to 63 bytes.
  for (; left >= 64; in += 64, left -= 64) MD5Transform(ctx->state, in);
  memcpy(ctx->buffer, in, left);
}

void MD5Final(md5Context_t *ctx, byte digest[16]) {
  byte lengthBytes[8];
  // Saved before padding, because the updates below also count the padding and would change the
  // length.
  StoreLE32(lengthBytes, ctx->bits[0]);
  StoreLE32(lengthBytes + 4, ctx->bits[1]);
  size_t used = (size_t)((ctx->bits[0] >> 3) & 63);
  static const byte kPadding[64] = {0x80};
  // Pads to 56 bytes past a block boundary. With 3 bytes waiting it adds 53; with 60 waiting it
  // adds 60 and spills into another block. The largest case, 56 waiting, needs 64, exactly the
  // size of kPadding.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  MD5Update(ctx, kPadding, (int64_t)pad);
  // These 8 bytes complete the block, so the last compression happens inside this call and the
  // state is final afterwards.
  MD5Update(ctx, lengthBytes, 8);
  for (int i = 0; i < 4; i++) StoreLE32(digest + 4 * i, ctx->state[i]);
  memset(ctx, 0, sizeof(*ctx));
}

// The parts are joined with no separator, so "ab" with "c" gives the same digest as "a" with "bc".
const char *Com_MD5Hex(const void *first, int firstLength, const void *second, int secondLength) {
  md5Context_t ctx;
  byte digest[16];
  MD5Init(&ctx);
  if (first && firstLength > 0) MD5Update(&ctx, first, firstLength);
  if (second && secondLength > 0) MD5Update(&ctx, second, secondLength);
  MD5Final(&ctx, digest);
  FormatDigest(digest, md5HexText);
  return md5HexText;
}

const char *Com_FileMD5(const char *name, int maxLength, const char *prefix, int prefixLength) {
  fsHandle_t f = 0;
  int length = FS_SV_FOpenFileRead(name, &f);
  // Cleared before the checks, so each early return yields an empty string and not an earlier
  // file's digest.
  fileMD5Text[0] = 0;
  if (!f) return fileMD5Text;
  if (length <= 0) {
    FS_Close(f);
    return fileMD5Text;
  }
  // A maxLength beyond the end of the file falls back to the file's own length.
  int limit = (maxLength != 0 && maxLength <= length) ? maxLength : length;

  md5Context_t ctx;
  MD5Init(&ctx);
  if (prefixLength != 0 && prefix && *prefix) MD5Update(&ctx, prefix, prefixLength);
  byte piece[2048];
  int total = 0;
  while (total < limit) {
    int got = FS_Read(piece, (int)sizeof(piece), f);
    if (got <= 0) break;
    // Trims the last piece to the limit: for 3000 bytes the first read gives 2048 and only 952 of
    // the second are hashed.
    int use = got < limit - total ? got : limit - total;
    MD5Update(&ctx, piece, use);
    total += use;
    // A short piece is taken as the end of the file, so the digest then covers what was read up to
    // there.
    if (got < (int)sizeof(piece)) break;
  }
  FS_Close(f);

  byte digest[16];
  MD5Final(&ctx, digest);
  FormatDigest(digest, fileMD5Text);
  return fileMD5Text;
}

void Com_NewAddressHashKey() {
  byte key[128];
  // The second source is used only when the system's random device cannot fill the key.
  if (!Sys_ReadUrandom(key, (int)sizeof(key))) Com_RandomBytes(key, (int)sizeof(key));
  MD5Init(&addressKey.inner);
  // Each half is exactly one block, so it is compressed here and nothing stays buffered. Every
  // later hash starts from the copied result and skips that work.
  MD5Update(&addressKey.inner, key, 64);
  MD5Init(&addressKey.outer);
  MD5Update(&addressKey.outer, key + 64, 64);
  addressKey.drawn = true;
  memset(key, 0, sizeof(key));
}

// Nests two keyed digests in the manner of HMAC, but with two independent key halves. Results
// compare equal only while the same key is in place.
uint32_t Com_KeyedAddressHash(const byte *ip, int ipLength, uint16_t port, uint32_t value) {
  if (!addressKey.drawn) Com_NewAddressHashKey();
  byte valueBytes[4];
  StoreLE32(valueBytes, value);
  byte innerDigest[16], outerDigest[16];

  // Works on a copy, since finishing the stored context would wipe the key.
  md5Context_t ctx = addressKey.inner;
  if (ip && ipLength > 0) MD5Update(&ctx, ip, ipLength);
  // The port goes in as its two bytes lie in memory, while value is put in a fixed byte order
  // first.
  MD5Update(&ctx, &port, 2);
  MD5Update(&ctx, valueBytes, 4);
  MD5Final(&ctx, innerDigest);

  ctx = addressKey.outer;
  MD5Update(&ctx, innerDigest, 16);
  MD5Final(&ctx, outerDigest);
  return LoadLE32(outerDigest);
}

// Also clears drawn, so the next hash draws a new key and earlier hashes no longer match.
void Com_ResetAddressHashKey() { memset(&addressKey, 0, sizeof(addressKey)); }
