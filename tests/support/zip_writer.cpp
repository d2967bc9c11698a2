/*
 * Builds zip archives in memory and provides the file access and repeatable contents that go with
 * them. BuildZip writes the local entries first and keeps a record of each one's checksum, sizes,
 * offset and flags. The central directory is then written from those records, and the end record
 * from the directory's position and size. Overrides replace single header fields while the bytes
 * around them stay as they were, which is how the headers come to disagree.
 */
#include "support/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace xorm_test {

namespace {

void Put16(std::string &out, uint32_t v) {
  out.push_back((char)(v & 0xff));
  out.push_back((char)((v >> 8) & 0xff));
}

void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// An invalid deflate block: BFINAL set with the reserved block type 3.
const std::string kBadDeflate("\x07\xff\xff\xff\xff\xff\xff\xff", 8);

struct Written {
  uint32_t crc, compressed, uncompressed, offset, flags;
};

Written WriteLocal(std::string &out, const ZipEntrySpec &e) {
  std::string payload = e.data;
  if (e.method == 8) payload = e.corruptDeflate ? kBadDeflate : Deflate(e.data);
  // The offset is taken before the header is appended, so it points at the header's first byte.
  // The checksum and uncompressed size describe the original data even when the payload is the
  // corrupt block.
  Written w{Crc32(e.data), (uint32_t)payload.size(), (uint32_t)e.data.size(), (uint32_t)out.size(),
            0};
  if (e.dataDescriptor) w.flags |= 8;
  // Only the flag is set; the payload is not encrypted.
  if (e.encrypted) w.flags |= 1;

  Put32(out, 0x04034b50);
  Put16(out, 20);
  Put16(out, w.flags);
  Put16(out, (uint32_t)e.localMethod.value_or(e.method));
  Put32(out, e.dosDateTime);
  // With a descriptor the header holds zeros even if localCrc is set, and the real values follow
  // the payload.
  Put32(out, e.dataDescriptor ? 0 : e.localCrc.value_or(w.crc));
  Put32(out, e.dataDescriptor ? 0 : w.compressed);
  Put32(out, e.dataDescriptor ? 0 : w.uncompressed);
  // Only the declared length changes; the full name is still written.
  Put16(out, (uint32_t)e.localNameLength.value_or((int)e.name.size()));
  Put16(out, (uint32_t)e.localExtra.size());
  out += e.name;
  out += e.localExtra;
  out += payload;
  if (e.dataDescriptor) {
    Put32(out, 0x08074b50);
    Put32(out, w.crc);
    Put32(out, w.compressed);
    Put32(out, w.uncompressed);
  }
  return w;
}

void WriteCentral(std::string &out, const ZipEntrySpec &e, const Written &w) {
  Put32(out, 0x02014b50);
  Put16(out, 0x031e);
  Put16(out, 20);
  Put16(out, w.flags);
  Put16(out, (uint32_t)e.method);
  Put32(out, e.dosDateTime);
  Put32(out, e.centralCrc.value_or(w.crc));
  Put32(out, e.centralCompressed.value_or(w.compressed));
  Put32(out, e.centralUncompressed.value_or(w.uncompressed));
  Put16(out, (uint32_t)e.name.size());
  Put16(out, (uint32_t)e.extra.size());
  Put16(out, (uint32_t)e.comment.size());
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, e.centralOffset.value_or(w.offset));
  out += e.name;
  out += e.extra;
  out += e.comment;
}

}  // namespace

std::string Deflate(const std::string &data) {
  z_stream zs = {};
  // Negative window bits make zlib write raw deflate without header or trailer, as zip entries
  // need.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The output has room for the worst case, so a single Z_FINISH call can complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = (Bytef *)data.data();
  zs.avail_in = (uInt)data.size();
  zs.next_out = (Bytef *)out.data();
  zs.avail_out = (uInt)out.size();
  int err = deflate(&zs, Z_FINISH);
  // total_out is read before the stream is released, and the error is checked after it, so a throw
  // leaks nothing.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (err != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

uint32_t Crc32(const std::string &data) {
  return (uint32_t)crc32(0, (const Bytef *)data.data(), (uInt)data.size());
}

std::string BuildZip(const ZipLayout &layout) {
  std::string archive;
  std::vector<Written> written;
  // The records keep the entries' order, so index i below pairs each entry with its own record.
  for (const ZipEntrySpec &e : layout.entries) written.push_back(WriteLocal(archive, e));
  uint32_t centralOffset = (uint32_t)archive.size();
  for (size_t i = 0; i < layout.entries.size(); i++)
    WriteCentral(archive, layout.entries[i], written[i]);
  uint32_t centralSize = (uint32_t)archive.size() - centralOffset;

  uint32_t total = (uint32_t)layout.entries.size();
  Put32(archive, 0x06054b50);
  Put16(archive, layout.diskNumber);
  Put16(archive, layout.centralDisk);
  // Only this count takes the delta: 3 entries with a delta of -1 declare 2 on this disk and 3 in
  // total.
  Put16(archive, (uint32_t)((int)total + layout.diskEntriesDelta));
  Put16(archive, total);
  Put32(archive, centralSize);
  Put32(archive, layout.centralDirOffset.value_or(centralOffset));
  Put16(archive, (uint32_t)layout.comment.size());
  archive += layout.comment;
  // The prefix goes on last, so stored offsets do not count it: behind a 100-byte stub the first
  // entry still has offset 0.
  return layout.prefix + archive;
}

void WriteBinaryFile(const std::string &path, const std::string &bytes) {
  // Starting at 1 skips a leading slash: /a/b/c creates /a and /a/b. The mkdir results are ignored
  // because existing directories are normal; a directory that is really missing makes fopen fail.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0750);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  size_t put = fwrite(bytes.data(), 1, bytes.size(), f);
  // fclose runs first in the condition, so the file is closed in either case and errors from the
  // final flush are noticed.
  if (fclose(f) != 0 || put != bytes.size()) throw std::runtime_error("short write " + path);
}

std::string ReadBinaryFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty string as an empty file.
  if (!f) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

std::string TextBytes(size_t length, uint32_t seed) {
  static const char *words[] = {"vertex ", "shader ", "model ", "{\n", "}\n", "map ", "blend "};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < length) {
    x = x * 1103515245u + 12345u;
    // The word comes from the higher bits, as the low bits of such a generator repeat quickly. The
    // last word may overshoot and is cut below.
    out += words[(x >> 16) % 7];
  }
  out.resize(length);
  return out;
}

std::string NoiseBytes(size_t length, uint32_t seed) {
  std::string out(length, '\0');
  // The added 7 gives seed 0 a nonzero start; a zero state would stay zero through every shift and
  // xor.
  uint64_t x = seed * 0x9e3779b97f4a7c15ull + 7;
  for (size_t i = 0; i < length; i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out[i] = (char)(x >> 24);
  }
  return out;
}

}  // namespace xorm_test
