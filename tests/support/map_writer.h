// Builds world map files for tests: shaders, planes, brushes (six axial
// sides first, then any slanted ones), patches, models, a node tree built by
// hand or by splitting the world's brushes, leaves with clusters and areas,
// visibility rows and entity text; and, on the finished bytes, hooks that
// corrupt any header or record field.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace xorm_test {

using Vec3 = std::array<float, 3>;

// An extra (non-axial) side of a brush: the brush keeps what lies behind it.
struct BrushSide {
  Vec3 normal;
  float dist;
  int shader = -1;  // -1: the brush's shader
};

// How BuildTree lays out the world's nodes.
enum class TreeStyle {
  OneLeaf,        // one node whose children both reach a leaf listing every brush
  AxialSplits,    // axial planes through the middle of the brushes
  FlippedSplits,  // the same planes with their normals negated (non-axial type)
  SlantedSplits,  // planes tilted off the axes
};

struct TreeOptions {
  TreeStyle style = TreeStyle::AxialSplits;
  int maxBrushesPerLeaf = 1;
  int maxDepth = 16;
  // Cluster and area of a leaf from the middle of the region it covers (a
  // slanted split halves its parent's box as an axial one would); default
  // cluster = leaf index, area 0.
  std::function<int(const Vec3 &)> clusterOf, areaOf;
  // Brushes and patches reaching within this distance of a split go to both
  // sides; 0 places them exactly, as a map compiler would.
  float straddle = 1;
};

// A draw vertex as the file holds it.
struct DrawVert {
  Vec3 xyz = {0, 0, 0};
  std::array<float, 2> st = {0, 0};
  std::array<float, 2> lightmap = {0, 0};
  Vec3 normal = {0, 0, 0};
  std::array<uint8_t, 4> colour = {255, 255, 255, 255};
};

// What a drawn surface carries besides its vertices.
struct SurfaceLook {
  int shader = 0;
  int lightmap = -1;  // -1: none
  int fog = -1;       // -1: none
};

// A finished map file with hooks to damage it.
struct MapFile {
  std::string bytes;

  int32_t LumpOffset(int lump) const;
  int32_t LumpLength(int lump) const;
  void SetInt(size_t byteOffset, int32_t value);
  void SetFloat(size_t byteOffset, float value);
  void SetVersion(int32_t version) { SetInt(4, version); }
  void SetLump(int lump, int32_t offset, int32_t length);
  // Field at fieldOffset of record `record` of a lump of fixed-size records.
  void SetRecordInt(int lump, int record, int fieldOffset, int32_t value);
  void SetRecordFloat(int lump, int record, int fieldOffset, float value);
};

class MapWriter {
 public:
  int AddShader(const std::string &name, int surfaceFlags, int contents);
  // Exact duplicates share one plane.
  int AddPlane(const Vec3 &normal, float dist);

  // A brush of the box mins..maxs (its six axial sides), cut by the extra
  // sides. Returns the brush number.
  int AddBrush(const Vec3 &mins, const Vec3 &maxs, int shader,
               const std::vector<BrushSide> &extraSides = {});
  void SetSideShader(int brush, int side, int shader);
  // A patch surface of width x height control points, row by row.
  int AddPatch(int width, int height, const std::vector<Vec3> &points, int shader);
  int AddPatch(int width, int height, const std::vector<DrawVert> &points, const SurfaceLook &look);
  // The box the file gives as a patch's LOD bounds (its control points'
  // bounds unless set); patches of equal boxes form one LOD group.
  void SetPatchLodBounds(int surface, const Vec3 &mins, const Vec3 &maxs);
  // A planar face: its points, triangles (indexes into the points; the
  // fan 0 1 2, 0 2 3, ... when empty) and the plane normal the file gives.
  int AddFace(const std::vector<DrawVert> &points, const std::vector<int> &indexes,
              const Vec3 &normal, const SurfaceLook &look);
  int AddTriangleSoup(const std::vector<DrawVert> &verts, const std::vector<int> &indexes,
                      const SurfaceLook &look);
  int AddFlare(const Vec3 &origin, const Vec3 &colour, const Vec3 &normal, const SurfaceLook &look);
  static std::vector<int> FanIndexes(int points);

  // Model 0, the world, holds the brushes and patches added before EndWorld
  // (all of them when it is never called).
  void EndWorld();
  // An inline model of consecutive brushes and surfaces; returns its number.
  int AddModel(int firstBrush, int numBrushes, int firstSurface = 0, int numSurfaces = 0);

  // Hand-built trees: leaves list brushes and surfaces; a node's children
  // are node numbers or Leaf(n).
  int AddLeaf(int cluster, int area, const std::vector<int> &brushes,
              const std::vector<int> &surfaces = {});
  int AddNode(int plane, int front, int back);
  static int Leaf(int leaf) { return -1 - leaf; }
  // A tree over the world's brushes and patches.
  void BuildTree(const TreeOptions &options = {});

  // Visibility: numClusters rows of rowBytes bytes; rows[c] lists the
  // clusters that cluster c sees. Without a call the lump stays empty.
  void SetVisibility(int numClusters, int rowBytes, const std::vector<std::vector<int>> &rows);
  void SetEntityText(const std::string &text) { entities_ = text; }
  // Appends { "key" "value" ... } to the entity text.
  void AddEntity(const std::vector<std::pair<std::string, std::string>> &pairs);
  // A 128 x 128 lightmap: rgb holds 49,152 bytes, row by row; returns its
  // number. A picture made from seed: GeneratedLightmap.
  int AddLightmap(const std::string &rgb);
  static std::string GeneratedLightmap(uint32_t seed);
  // A fog of the shader bounded by the brush, seen through the side (-1:
  // none); returns its number.
  int AddFog(int shader, int brush, int visibleSide);
  // The light grid lump: 8 bytes a point (ambient RGB, directed RGB, two
  // direction bytes).
  void SetLightGrid(const std::string &bytes) { lightGrid_ = bytes; }
  // Replaces a lump's bytes as written.
  void SetRawLump(int lump, const std::string &bytes);

  int BrushCount() const { return (int)brushes_.size(); }
  int SurfaceCount() const { return (int)surfaces_.size(); }
  std::pair<Vec3, Vec3> BrushBounds(int brush) const {
    return {brushes_[brush].mins, brushes_[brush].maxs};
  }
  std::pair<Vec3, Vec3> SurfaceBounds(int surface) const {
    return {surfaces_[surface].mins, surfaces_[surface].maxs};
  }
  MapFile Build() const;

 private:
  struct Brush {
    int firstSide, numSides, shader;
    Vec3 mins, maxs;
  };
  struct Surface {
    int shader, firstVert, width, height;
    Vec3 mins, maxs;
    int kind = 2, numVerts = 0, firstIndex = 0, numIndexes = 0;
    int lightmap = 0, fog = -1;
    Vec3 origin = {0, 0, 0};
    std::array<Vec3, 3> vectors = {};
  };
  int AddDrawn(Surface surface, const std::vector<DrawVert> &verts,
               const std::vector<int> &indexes);
  struct LeafRec {
    int cluster, area, firstSurface, numSurfaces, firstBrush, numBrushes;
  };
  struct NodeRec {
    int plane, front, back;
  };
  struct ModelRec {
    Vec3 mins, maxs;
    int firstSurface, numSurfaces, firstBrush, numBrushes;
  };
  struct Region {
    Vec3 mins, maxs;
  };

  ModelRec WorldModel() const;
  int BuildNode(const std::vector<int> &brushes, const std::vector<int> &surfaces,
                const Region &region, int depth, const TreeOptions &options);
  int AddTreeLeaf(const std::vector<int> &brushes, const std::vector<int> &surfaces,
                  const Region &region, const TreeOptions &options);

  struct ShaderRec {
    std::string name;
    int surfaceFlags, contents;
  };
  std::vector<ShaderRec> shaders_;
  std::vector<std::array<float, 4>> planes_;
  std::vector<std::pair<int, int>> sides_;  // plane, shader
  std::vector<Brush> brushes_;
  std::vector<Surface> surfaces_;
  std::vector<DrawVert> verts_;
  std::vector<int> indexes_;
  std::vector<LeafRec> leafs_;
  std::vector<NodeRec> nodes_;
  std::vector<int> leafBrushes_, leafSurfaces_;
  std::vector<ModelRec> models_;
  int worldBrushes_ = -1, worldSurfaces_ = -1;
  std::string entities_;
  std::string visibility_;
  std::string lightmaps_, lightGrid_;
  struct FogRec {
    int shader, brush, visibleSide;
  };
  std::vector<FogRec> fogs_;
  std::vector<std::pair<int, std::string>> rawLumps_;
};

}  // namespace xorm_test
