// Navigation worlds built from axis-aligned boxes of free space, given in
// the coordinates of a body's origin: one area per box, shared vertexes,
// edges and faces, axial planes in pairs, and a tree of axial splits at box
// boundaries that cut no box. Sides meet their neighbours whole: a side
// that a neighbour covers exactly is a face between the two areas, any
// other side is solid. The result is a navigation file's records, written
// with the tests' navigation-file writer.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/nav_file_writer.h"

namespace xorm_test {

using BoxVec = std::array<float, 3>;

// Box sides, for ladder faces: -x, +x, -y, +y, -z, +z.
enum BoxSide {
  kSideNegX = 1,
  kSidePosX = 2,
  kSideNegY = 4,
  kSidePosY = 8,
  kSideNegZ = 16,
  kSidePosZ = 32
};

struct NavBoxSpec {
  BoxVec mins, maxs;
  int presence = 2 | 4;  // the boxes that fit: normal and crouch
  int contents = 0;      // area contents bits
  int ladderSides = 0;   // BoxSide bits
};

struct BoxWorld {
  NavFileSpec spec;
  // Reachabilities, portals and clusters are the test's to add: the builder
  // leaves the reachabilities with their dummy record and the portal and
  // cluster lumps empty.
};

// Builds the world; throws std::runtime_error when the layout allows no
// tree of non-cutting splits or two boxes overlap.
BoxWorld BuildBoxWorld(const std::vector<NavBoxSpec> &boxes);

// A grid of nx × ny rooms of size × size units side by side, each with a
// floor at z = 0 and room for a standing body.
std::vector<NavBoxSpec> GridLayout(int nx, int ny, float size);

}  // namespace xorm_test
