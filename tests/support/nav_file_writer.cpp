/*
 * Turns navigation records into the bytes of a file. Each record vector is copied raw into a lump,
 * the lumps are appended behind a zeroed header, and the header is filled in last, once the
 * offsets are known. Scrambling, if wanted, ends the work, since it covers the finished lump
 * table.
 */
#include "support/nav_file_writer.h"

#include <cstring>

namespace xorm_test {

namespace {

template <typename T>
std::string Bytes(const std::vector<T> &records) {
  std::string out(records.size() * sizeof(T), '\0');
  if (!records.empty()) memcpy(out.data(), records.data(), out.size());
  return out;
}

void PutInt(std::string &file, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) file[at + size_t(i)] = char(uint32_t(value) >> (8 * i));
}

// Records are copied whole, so padding or a changed field would silently shift the file's layout;
// these sizes stop the build instead.
static_assert(sizeof(NavBox) == 32 && sizeof(NavPlane) == 20 && sizeof(NavFace) == 24 &&
              sizeof(NavArea) == 48 && sizeof(NavAreaSettings) == 28 && sizeof(NavReach) == 44 &&
              sizeof(NavNode) == 12 && sizeof(NavPortal) == 20 && sizeof(NavCluster) == 16);

}  // namespace

std::array<std::string, kNavLumps> NavLumpBytes(const NavFileSpec &spec) {
  return {Bytes(spec.boxes),       Bytes(spec.vertexes), Bytes(spec.planes),    Bytes(spec.edges),
          Bytes(spec.edgeIndex),   Bytes(spec.faces),    Bytes(spec.faceIndex), Bytes(spec.areas),
          Bytes(spec.settings),    Bytes(spec.reaches),  Bytes(spec.nodes),     Bytes(spec.portals),
          Bytes(spec.portalIndex), Bytes(spec.clusters)};
}

void ScrambleNavHeader(std::string &file) {
  // XOR with the low byte of i * 119, so a second call restores the header: byte 9 takes 119, byte
  // 11 takes 357 - 256 = 101.
  for (size_t i = 0; i < kNavHeaderBytes - 8; ++i) file[8 + i] = char(file[8 + i] ^ char(i * 119));
}

std::string BuildNavFile(const NavFileSpec &spec, const NavFileOptions &options) {
  std::array<std::string, kNavLumps> lumps = NavLumpBytes(spec);
  if (options.lumpBytes) {
    // Runs before offsets and lengths are taken, so a lump resized here still gets a matching
    // table entry.
    for (int i = 0; i < kNavLumps; ++i) options.lumpBytes(i, lumps[size_t(i)]);
  }
  std::array<int32_t, 2 * kNavLumps> table{};
  std::string file(kNavHeaderBytes, '\0');
  for (int lump : options.order) {
    // With the two-area spec and the default order, lump 0 starts at 124 and its two 32-byte boxes
    // put lump 1 at 188.
    table[size_t(2 * lump)] = int32_t(file.size());
    table[size_t(2 * lump + 1)] = int32_t(lumps[size_t(lump)].size());
    file += lumps[size_t(lump)];
  }
  if (options.lumpTable) options.lumpTable(table);
  memcpy(file.data(), options.ident.data(), std::min<size_t>(4, options.ident.size()));
  PutInt(file, 4, options.version);
  PutInt(file, 8, options.checksum);
  for (size_t i = 0; i < table.size(); ++i) PutInt(file, 12 + 4 * i, table[i]);
  if (options.version == 5 && options.scramble) ScrambleNavHeader(file);
  return file;
}

NavFileSpec TwoAreaNavSpec() {
  NavFileSpec s;
  s.boxes = {{2, 0, {-15, -15, -24}, {15, 15, 32}}, {4, 0, {-15, -15, -24}, {15, 15, 8}}};
  s.vertexes = {{{0, -64, 0}}, {{0, 64, 0}}, {{0, 64, 64}}};
  s.planes = {{{1, 0, 0}, 0, 0}, {{-1, 0, 0}, 0, 0}};
  s.edges = {{}, {{0, 1}}, {{1, 2}}};
  s.edgeIndex = {0, 1, -2};
  s.faces = {{}, {0, 0, 2, 1, 2, 1}};
  s.faceIndex = {0, 1, -1};
  NavArea west{1, 1, 1, {-64, -64, 0}, {0, 64, 64}, {-32, 0, 32}};
  NavArea east{2, 1, 2, {0, -64, 0}, {64, 64, 64}, {32, 0, 32}};
  s.areas = {{}, west, east};
  s.settings = {{}, {0, 1, 2, 1, 0, 1, 1}, {0, 1, 2, 1, 1, 1, 2}};
  NavReach toEast{2, 1, 0, {-1, 0, 0}, {1, 0, 0}, 2, 10, 0x5A5A};
  NavReach toWest{1, 1, 0, {1, 0, 0}, {-1, 0, 0}, 2, 10, 0};
  s.reaches = {{}, toEast, toWest};
  // Negative children name areas: the x > 0 side of plane 0 leads to area 2, the other to area 1.
  s.nodes = {{}, {0, {-2, -1}}};
  s.portals = {{}};
  s.portalIndex = {0};
  s.clusters = {{}, {2, 2, 0, 0}};
  return s;
}

}  // namespace xorm_test
