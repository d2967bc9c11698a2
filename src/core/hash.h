// MD4 block checksums and MD5 digests.
#pragma once

#include "core/types.h"

// The RFC 1321 state: four words, a 64-bit bit count as two words, a block.
struct md5Context_t {
  uint32_t state[4];
  uint32_t bits[2];  // low word first
  byte buffer[64];
};

void MD5Init(md5Context_t *ctx);
void MD5Update(md5Context_t *ctx, const void *data, int64_t length);
// Writes the 16-byte digest, then zeroes the whole context.
void MD5Final(md5Context_t *ctx, byte digest[16]);

// The compression functions over one 64-byte block.
void MD4Transform(uint32_t state[4], const byte block[64]);
void MD5Transform(uint32_t state[4], const byte block[64]);

// The RFC 1320 digest of length bytes (for length 0 the padding block is
// compressed twice, which only the block checksum relies on).
void Com_MD4Digest(const void *buffer, int length, byte digest[16]);
// MD4 of the buffer folded to 32 bits: the exclusive or of the digest's
// four little-endian words. Identifies maps and pk3 archives.
int Com_BufferChecksum(const void *buffer, int length);

// MD5 of the first buffer followed by the second (each only when non-NULL
// and its length positive) as 32 upper-case hexadecimal digits, in a static
// buffer overwritten by the next call.
const char *Com_MD5Hex(const void *first, int firstLength, const void *second, int secondLength);
// MD5 of the prefix (when given and non-empty) and the first maxLength bytes
// of the file (0: all of it), found along the home, base and steam paths; ""
// when the file is missing or empty. Static buffer as Com_MD5Hex.
const char *Com_FileMD5(const char *name, int maxLength, const char *prefix, int prefixLength);

// Draws a new 128-byte key for the keyed address hash from the system
// random source.
void Com_NewAddressHashKey();
// The keyed hash of an address: ipLength bytes of its address field (4 for
// IPv4 and broadcast, 16 for IPv6 and multicast, 0 otherwise), its port as
// stored (network byte order) and value, the first 4 bytes of the outer
// digest read little-endian.
uint32_t Com_KeyedAddressHash(const byte *ip, int ipLength, uint16_t port, uint32_t value);
// Forgets the key (tests).
void Com_ResetAddressHashKey();
