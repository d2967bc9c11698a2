// Builds zip archives for tests, well-formed or broken in the ways the
// reader must survive: comments, a prepended stub, data descriptors, disk
// numbers, mismatched counts, disagreeing local headers, corrupt deflate
// data, unknown methods, the encrypted flag and 0xFFFFFFFF size markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xorm_test {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  int method = 8;          // 0 stored, 8 deflate; any other number stores the bytes as they are
  std::string extra;       // central extra field
  std::string localExtra;  // local extra field
  std::string comment;     // entry comment
  bool dataDescriptor = false;         // flag bit 3: zero CRC and sizes locally, a descriptor after
  bool encrypted = false;              // flag bit 0
  bool corruptDeflate = false;         // replaces the compressed bytes with an invalid block
  std::optional<int> localMethod;      // a local method that disagrees with the central one
  std::optional<int> localNameLength;  // a local name length that disagrees
  std::optional<uint32_t> localCrc;    // a local CRC that disagrees
  std::optional<uint32_t> centralCrc;  // overrides the central CRC
  std::optional<uint32_t> centralCompressed;    // e.g. 0xFFFFFFFF
  std::optional<uint32_t> centralUncompressed;  // e.g. 0xFFFFFFFF
  std::optional<uint32_t> centralOffset;        // e.g. 0xFFFFFFFF
  uint32_t dosDateTime = 0x52a36c2b;            // date in the high half, time in the low half
};

struct ZipLayout {
  std::vector<ZipEntrySpec> entries;
  std::string prefix;   // bytes before the archive (a self-extracting stub)
  std::string comment;  // archive comment
  uint16_t diskNumber = 0;
  uint16_t centralDisk = 0;
  int diskEntriesDelta = 0;                  // entries on this disk = total + delta
  std::optional<uint32_t> centralDirOffset;  // overrides the end record's offset
};

// Raw deflate (no zlib header) and CRC-32 through zlib.
std::string Deflate(const std::string &data);
uint32_t Crc32(const std::string &data);

// The archive's bytes.
std::string BuildZip(const ZipLayout &layout);
// Writes bytes to path (creating parent directories); throws on failure.
void WriteBinaryFile(const std::string &path, const std::string &bytes);
std::string ReadBinaryFile(const std::string &path);

// Deterministic bytes for entry contents: compressible text or noise.
std::string TextBytes(size_t length, uint32_t seed);
std::string NoiseBytes(size_t length, uint32_t seed);

}  // namespace xorm_test
