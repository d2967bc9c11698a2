// Stand-ins for the world's planes, fogs, surfaces, tree, submodels,
// visibility and light grid: each checks its lumps' sizes as the real step
// will and builds empty arrays; fog entry 0 (no fog) always exists. The
// world buffers are not built yet.
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

void R_LoadPlanes(const mapLump_t &lump) {
  R_WorldLump(lump, sizeof(mapPlane_t), "R_LoadPlanes", &worldData.numPlanes);
  worldData.numPlanes = 0;
}

void R_LoadFogs(const mapLump_t &fogs, const mapLump_t &, const mapLump_t &) {
  int32_t count;
  R_WorldLump(fogs, sizeof(mapFog_t), "R_LoadFogs", &count);
  worldData.numFogs = 1;
  worldData.fogs = (worldFog_t *)ri.Hunk_Alloc(sizeof(worldFog_t), HUNK_LOW);
}

void R_LoadSurfaces(const mapLump_t &surfaces, const mapLump_t &verts, const mapLump_t &indexes) {
  int32_t count;
  R_WorldLump(surfaces, sizeof(mapSurface_t), "R_LoadSurfaces", &count);
  R_WorldLump(verts, sizeof(mapDrawVert_t), "R_LoadSurfaces", &count);
  R_WorldLump(indexes, sizeof(int32_t), "R_LoadSurfaces", &count);
}

void R_LoadMarksurfaces(const mapLump_t &lump) {
  int32_t count;
  R_WorldLump(lump, sizeof(int32_t), "R_LoadMarksurfaces", &count);
}

void R_LoadNodesAndLeafs(const mapLump_t &nodes, const mapLump_t &leafs) {
  int32_t count;
  R_WorldLump(nodes, sizeof(mapNode_t), "R_LoadNodesAndLeafs", &count);
  R_WorldLump(leafs, sizeof(mapLeaf_t), "R_LoadNodesAndLeafs", &count);
}

void R_LoadSubmodels(const mapLump_t &lump) {
  int32_t count;
  R_WorldLump(lump, sizeof(mapModel_t), "R_LoadSubmodels", &count);
}

void R_LoadVisibility(const mapLump_t &) {}

void R_LoadLightGrid(const mapLump_t &) {}

void R_BuildWorldVBO(worldSurfaceRef_t *, int) {}
