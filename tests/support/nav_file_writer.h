// Navigation files for the tests, written apart from the library's own
// writer: the 14 lumps from the records a test gives, version 4 or 5 (its
// header scrambled with the multiplier 119), any lump order and offsets,
// and hooks to damage any header field, offset, length or record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xorm_test {

// The file's records, little-endian, in their stored layout.
struct NavBox {
  int32_t presence = 0, flags = 0;
  float mins[3] = {}, maxs[3] = {};
};
struct NavVertex {
  float p[3] = {};
};
struct NavPlane {
  float normal[3] = {};
  float dist = 0;
  int32_t type = 0;
};
struct NavEdge {
  int32_t v[2] = {};
};
struct NavFace {
  int32_t plane = 0, flags = 0, numEdges = 0, firstEdge = 0, front = 0, back = 0;
};
struct NavArea {
  int32_t number = 0, numFaces = 0, firstFace = 0;
  float mins[3] = {}, maxs[3] = {}, center[3] = {};
};
struct NavAreaSettings {
  int32_t contents = 0, flags = 0, presence = 0, cluster = 0, clusterArea = 0;
  int32_t numReach = 0, firstReach = 0;
};
struct NavReach {
  int32_t area = 0, face = 0, edge = 0;
  float start[3] = {}, end[3] = {};
  int32_t travelType = 0;
  uint16_t travelTime = 0, padding = 0;
};
struct NavNode {
  int32_t plane = 0, children[2] = {};
};
struct NavPortal {
  int32_t area = 0, front = 0, back = 0, clusterArea[2] = {};
};
struct NavCluster {
  int32_t numAreas = 0, numReachAreas = 0, numPortals = 0, firstPortal = 0;
};

inline constexpr int kNavLumps = 14;
inline constexpr int kNavHeaderBytes = 124;
inline constexpr int kNavRecordSize[kNavLumps] = {32, 12, 20, 8,  4,  24, 4,
                                                  48, 28, 44, 12, 20, 4,  16};

struct NavFileSpec {
  std::vector<NavBox> boxes;
  std::vector<NavVertex> vertexes;
  std::vector<NavPlane> planes;
  std::vector<NavEdge> edges;
  std::vector<int32_t> edgeIndex;
  std::vector<NavFace> faces;
  std::vector<int32_t> faceIndex;
  std::vector<NavArea> areas;
  std::vector<NavAreaSettings> settings;
  std::vector<NavReach> reaches;
  std::vector<NavNode> nodes;
  std::vector<NavPortal> portals;
  std::vector<int32_t> portalIndex;
  std::vector<NavCluster> clusters;
};

struct NavFileOptions {
  int32_t version = 5;
  int32_t checksum = 0;
  std::string ident = "EAAS";
  bool scramble = true;  // version 5 files only
  // The order in which the lumps' bytes follow the header.
  std::array<int, kNavLumps> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // Changes to the plain header's lump table before it is scrambled: the
  // offset and length of each lump.
  std::function<void(std::array<int32_t, 2 * kNavLumps> &)> lumpTable;
  // Changes to the lumps' bytes, by lump number.
  std::function<void(int lump, std::string &bytes)> lumpBytes;
};

// The plain bytes of each lump of the records.
std::array<std::string, kNavLumps> NavLumpBytes(const NavFileSpec &spec);
// The whole file.
std::string BuildNavFile(const NavFileSpec &spec, const NavFileOptions &options = {});
// The scramble of the header's bytes 8 to 123, in place.
void ScrambleNavHeader(std::string &file);

// A small valid world: two boxes side by side (areas 1 and 2), a node
// splitting them, faces, edges and vertexes that refer to each other, a
// reachability each way, two clusters and a portal record.
NavFileSpec TwoAreaNavSpec();

}  // namespace xorm_test
