// MD4 and MD5 against the published vectors, the 32-bit fold with its
// empty-buffer rule, the hexadecimal digests and the keyed address hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.h"
#include "filesystem/fs.h"
#include "filesystem/pak_fixture.h"
#include "support/engine_runner.h"
#include "support/zip_writer.h"

using namespace xorm_test;

namespace {

// Holds the hash functions to known digests: each message in a table runs through MD4, MD5 and the
// 32-bit checksum, and the results are compared as lower-case hexadecimal text or as a folded
// number. Once the table has checked the streaming MD5 helper, the later tests use it as their
// reference for piecewise and file digests. The file test brings up a filesystem of its own and
// tears it down at the end. The address hash depends on a key that the engine keeps between calls,
// so that test sets a key before its first hash.
std::string Hex(const byte *digest) {
  static const char *kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; i++) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The four words are read in the machine's own byte order and joined by exclusive or; memcpy
// avoids any alignment demand on the digest pointer.
int FoldDigest(const byte *d) {
  uint32_t w[4];
  memcpy(w, d, 16);
  return (int)(w[0] ^ w[1] ^ w[2] ^ w[3]);
}

const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Vector {
  std::string message, md4, md5;
};

// The 62-character message fits one 64-byte block, but its padding byte and 8-byte length do not
// (62 + 1 + 8 = 71), so it takes two blocks. The 80 digits cross a block edge with the data
// itself.
const Vector kVectors[] = {
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
     "c3fcd3d76192e4007dfb496cca67e13b"},
    {kAlnum, "043f8582f241db351ce627e153e7f0e4", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

// Each call uses a fresh context, because MD5Final wipes the one it finishes.
std::string MD5Of(const std::string &m) {
  md5Context_t ctx;
  byte d[16];
  MD5Init(&ctx);
  MD5Update(&ctx, m.data(), (int64_t)m.size());
  MD5Final(&ctx, d);
  return Hex(d);
}

}  // namespace

TEST(Hash, PublishedVectorsAndFold) {
  for (const Vector &v : kVectors) {
    byte d[16];
    Com_MD4Digest(v.message.data(), (int)v.message.size(), d);
    EXPECT_EQ(Hex(d), v.md4) << v.message;
    EXPECT_EQ(Com_BufferChecksum(v.message.data(), (int)v.message.size()), FoldDigest(d));
    EXPECT_EQ(MD5Of(v.message), v.md5) << v.message;
  }
  // The empty message has no row in the table: its checksum does not fold the standard MD4 digest,
  // as the next test shows.
  EXPECT_EQ(MD5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Hash, EmptyBufferChecksumCompressesThePaddingTwice) {
  // The RFC digest of the empty message: the padding block once.
  byte pad[64] = {0x80};
  // These are MD4's standard starting values. With no data and a bit length of 0, the block of
  // 0x80 and zeros is the whole padded message.
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  MD4Transform(state, pad);
  byte rfc[16];
  memcpy(rfc, state, 16);
  EXPECT_EQ(Hex(rfc), "31d6cfe0d16ae931b73c59d7e0c089c0");

  // The state is not reset, so this second pass continues from the finished standard digest.
  MD4Transform(state, pad);
  byte twice[16];
  memcpy(twice, state, 16);
  EXPECT_EQ(Com_BufferChecksum(nullptr, 0), FoldDigest(twice));
  // The length alone decides: a valid pointer with length 0 gives the same checksum as a null one.
  EXPECT_EQ(Com_BufferChecksum("x", 0), FoldDigest(twice));
  EXPECT_NE(Com_BufferChecksum(nullptr, 0), FoldDigest(rfc));
}

TEST(Hash, MD5FedInPiecesMatchesOneUpdateAcrossBlockEdges) {
  std::string data = NoiseBytes(300, 5);
  // 55 bytes are the most that share a block with the padding byte and the 8-byte length (55 + 1 +
  // 8 = 64), and 56 spill into another. 119 and 120 repeat that one block later.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    std::string whole = MD5Of(data.substr(0, length));
    for (size_t piece : {1u, 3u, 64u}) {
      md5Context_t ctx;
      byte d[16];
      MD5Init(&ctx);
      // The last piece is cut to what remains: length 65 in pieces of 64 feeds 64 bytes, then 1.
      // Pieces of 3 straddle the block edge, as 64 is no multiple of 3.
      for (size_t at = 0; at < length; at += piece)
        MD5Update(&ctx, data.data() + at, (int64_t)std::min(piece, length - at));
      MD5Final(&ctx, d);
      EXPECT_EQ(Hex(d), whole) << length << "/" << piece;
      // The context is wiped once finished.
      md5Context_t zero = {};
      EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
    }
  }
}

TEST(Hash, MD5HexJoinsTwoBuffersInUpperCase) {
  EXPECT_STREQ(Com_MD5Hex(nullptr, 0, nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_STREQ(Com_MD5Hex("ab", 2, "c", 1), "900150983CD24FB0D6963F7D28E17F72");
  // A length of 0 or below leaves its buffer out, whatever the pointer holds, so both "zzz" lines
  // give the digest of "abc".
  EXPECT_STREQ(Com_MD5Hex("abc", 3, "zzz", 0), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_STREQ(Com_MD5Hex("zzz", -1, "abc", 3), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Hash, FileMD5HonoursLimitAndPrefix) {
  // A started filesystem over a temporary install whose home holds the files.
  TempDir dir;
  dir.Write("base/rodave3/default.cfg", "// defaults\n");
  std::string base = dir.path() + "/base", home = dir.path() + "/home";
  for (const char *name : {"fs_basepath", "fs_homepath", "fs_game"}) Cvar_Get(name, "", 0);
  // The paths must be in place before the startup below, which brings the filesystem up over them.
  Cvar_Assign("fs_basepath", base.c_str(), 1);
  Cvar_Assign("fs_homepath", home.c_str(), 1);
  Cvar_Assign("fs_game", "velmo", 1);
  {
    PrintCapture quiet;
    FS_InitialStartup();
  }
  std::string fifty = TextBytes(50, 1), big = NoiseBytes(5000, 2);
  // The files lie in the home directory itself, not in the game directory below it, and are looked
  // up by bare name.
  dir.Write("home/fifty.bin", fifty);
  dir.Write("home/big.bin", big);
  dir.Write("home/empty.bin", "");
  auto upper = [](std::string s) {
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
  };
  // A limit beyond the file's 50 bytes and a limit of 0 both hash the whole file.
  EXPECT_EQ(Com_FileMD5("fifty.bin", 100, nullptr, 0), upper(MD5Of(fifty)));
  EXPECT_EQ(Com_FileMD5("fifty.bin", 0, nullptr, 0), upper(MD5Of(fifty)));
  EXPECT_EQ(Com_FileMD5("fifty.bin", 10, nullptr, 0), upper(MD5Of(fifty.substr(0, 10))));
  EXPECT_EQ(Com_FileMD5("big.bin", 3000, nullptr, 0), upper(MD5Of(big.substr(0, 3000))));
  EXPECT_EQ(Com_FileMD5("big.bin", 0, "key", 3), upper(MD5Of("key" + big)));
  EXPECT_EQ(Com_FileMD5("big.bin", 0, "", 3), upper(MD5Of(big)));
  EXPECT_STREQ(Com_FileMD5("missing.bin", 0, nullptr, 0), "");
  // An existing file without content gives the same empty result as a missing one, not the digest
  // of no bytes.
  EXPECT_STREQ(Com_FileMD5("empty.bin", 0, nullptr, 0), "");
  FS_TearDown(1);
}

TEST(Hash, KeyedAddressHashDependsOnAddressPortValueAndKey) {
  Com_NewAddressHashKey();
  const byte ip4[4] = {10, 0, 0, 1}, other4[4] = {10, 0, 0, 2};
  byte ip6[16] = {0x20, 0x01, 0x0d, 0xb8};
  uint32_t base = Com_KeyedAddressHash(ip4, 4, 0x6d69, 42);
  EXPECT_EQ(Com_KeyedAddressHash(ip4, 4, 0x6d69, 42), base);
  EXPECT_NE(Com_KeyedAddressHash(other4, 4, 0x6d69, 42), base);
  EXPECT_NE(Com_KeyedAddressHash(ip4, 4, 0x6d6a, 42), base);
  EXPECT_NE(Com_KeyedAddressHash(ip4, 4, 0x6d69, 43), base);
  // The length counts as well as the bytes: the same buffer hashed as 16 and as 4 bytes must
  // differ.
  EXPECT_NE(Com_KeyedAddressHash(ip6, 16, 0x6d69, 42), Com_KeyedAddressHash(ip6, 4, 0x6d69, 42));
  // Without address bytes (loopback) only the port and the value count.
  EXPECT_EQ(Com_KeyedAddressHash(ip4, 0, 7, 9), Com_KeyedAddressHash(other4, 0, 7, 9));
  Com_NewAddressHashKey();
  // A new key changes the hash of unchanged input, so values from before the change no longer
  // match.
  EXPECT_NE(Com_KeyedAddressHash(ip4, 4, 0x6d69, 42), base);
}
