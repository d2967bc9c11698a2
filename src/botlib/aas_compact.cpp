// The navigation compactor: once the moves and clusters exist, the running
// navigation reads only the ladder faces, so the boundary geometry is
// rebuilt with those faces and what they use before the file is written.
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

struct compactWork_t {
  float (*vertexes)[3];
  int numvertexes;
  navEdge_t *edges;
  int numedges;
  int *edgeindex;
  int edgeindexsize;
  navFace_t *faces;
  int numfaces;
  int *faceindex;
  int faceindexsize;
  navArea_t *areas;
  // Old number to new; 0 while not copied. New vertexes count from 0, so
  // the vertex map holds the new number plus one.
  int *vertexmap;
  int *edgemap;
  int *facemap;
};
compactWork_t work;

template <typename T>
T *ZeroedArray(int count) {
  // At least one record: the edge and face lists start with their dummy.
  return static_cast<T *>(BotMem_AllocZeroed(int(sizeof(T)) * (count > 0 ? count : 1)));
}

int Signed(int number, int like) { return like < 0 ? -number : number; }

int CopyVertex(int old) {
  if (!work.vertexmap[old]) {
    memcpy(work.vertexes[work.numvertexes], aasworld.vertexes[old], sizeof(float[3]));
    work.vertexmap[old] = ++work.numvertexes;
  }
  return work.vertexmap[old] - 1;
}

// The new number of an old face or edge with its sign; 0 for one that was
// not kept or lies outside the old arrays.
int Renumbered(const int *map, int count, int number) {
  const int old = abs(number);
  if (old >= count) return 0;
  return Signed(map[old], number);
}

void RenumberReachabilities(int oldfaces, int oldedges) {
  for (int i = 0; i < aasworld.reachabilitysize; ++i) {
    navReach_t &reach = aasworld.reachability[i];
    switch (reach.traveltype & TRAVELTYPE_MASK) {
      case TRAVEL_ELEVATOR:
      case TRAVEL_JUMPPAD:
      case TRAVEL_FUNCBOB:
        continue;  // the fields hold other data
      default:
        break;
    }
    reach.facenum = Renumbered(work.facemap, oldfaces, reach.facenum);
    reach.edgenum = Renumbered(work.edgemap, oldedges, reach.edgenum);
  }
}

void FreeWork() {
  void *blocks[] = {work.vertexes, work.edges,     work.edgeindex, work.faces,  work.faceindex,
                    work.areas,    work.vertexmap, work.edgemap,   work.facemap};
  for (void *block : blocks) BotMem_Free(block);
  work = compactWork_t{};
}

}  // namespace

void AAS_CompactAlloc() {
  work = compactWork_t{};
  work.vertexes = ZeroedArray<float[3]>(aasworld.numvertexes);
  work.edges = ZeroedArray<navEdge_t>(aasworld.numedges);
  work.edgeindex = ZeroedArray<int>(aasworld.edgeindexsize);
  work.faces = ZeroedArray<navFace_t>(aasworld.numfaces);
  work.faceindex = ZeroedArray<int>(aasworld.faceindexsize);
  work.areas = ZeroedArray<navArea_t>(aasworld.numareas);
  work.vertexmap = ZeroedArray<int>(aasworld.numvertexes);
  work.edgemap = ZeroedArray<int>(aasworld.numedges);
  work.facemap = ZeroedArray<int>(aasworld.numfaces);
  work.numedges = 1;
  work.numfaces = 1;
}

int AAS_CompactEdge(int edgenum) {
  const int old = abs(edgenum);
  if (!work.edgemap[old]) {
    navEdge_t &edge = work.edges[work.numedges];
    for (int k = 0; k < 2; ++k) edge.v[k] = CopyVertex(aasworld.edges[old].v[k]);
    work.edgemap[old] = work.numedges++;
  }
  return Signed(work.edgemap[old], edgenum);
}

int AAS_CompactFace(int facenum) {
  const int old = abs(facenum);
  const navFace_t &face = aasworld.faces[old];
  if (!(face.faceflags & FACE_LADDER)) return 0;
  if (!work.facemap[old]) {
    const int fresh = work.numfaces++;
    navFace_t &copy = work.faces[fresh];
    copy = face;
    copy.numedges = 0;
    copy.firstedge = work.edgeindexsize;
    for (int i = 0; i < face.numedges; ++i) {
      work.edgeindex[work.edgeindexsize++] =
          AAS_CompactEdge(aasworld.edgeindex[face.firstedge + i]);
      ++copy.numedges;
    }
    work.facemap[old] = fresh;
  }
  return Signed(work.facemap[old], facenum);
}

void AAS_CompactArea(int areanum) {
  const navArea_t &area = aasworld.areas[areanum];
  navArea_t &copy = work.areas[areanum];
  copy = area;
  copy.numfaces = 0;
  copy.firstface = work.faceindexsize;
  for (int i = 0; i < area.numfaces; ++i) {
    const int face = AAS_CompactFace(aasworld.faceindex[area.firstface + i]);
    if (!face) continue;
    work.faceindex[work.faceindexsize++] = face;
    ++copy.numfaces;
  }
}

void AAS_CompactStore() {
  // The loaded arrays live on the hunk, which the free leaves alone; the
  // zone ones of an earlier compaction go.
  BotMem_Free(aasworld.vertexes);
  BotMem_Free(aasworld.edges);
  BotMem_Free(aasworld.edgeindex);
  BotMem_Free(aasworld.faces);
  BotMem_Free(aasworld.faceindex);
  BotMem_Free(aasworld.areas);
  aasworld.vertexes = work.vertexes;
  aasworld.numvertexes = work.numvertexes;
  aasworld.edges = work.edges;
  aasworld.numedges = work.numedges;
  aasworld.edgeindex = work.edgeindex;
  aasworld.edgeindexsize = work.edgeindexsize;
  aasworld.faces = work.faces;
  aasworld.numfaces = work.numfaces;
  aasworld.faceindex = work.faceindex;
  aasworld.faceindexsize = work.faceindexsize;
  aasworld.areas = work.areas;
  BotMem_Free(work.vertexmap);
  BotMem_Free(work.edgemap);
  BotMem_Free(work.facemap);
  work = compactWork_t{};
}

void AAS_CompactNavData() {
  AAS_CompactAlloc();
  const int oldfaces = aasworld.numfaces, oldedges = aasworld.numedges;
  if (!work.vertexes || !work.edges || !work.edgeindex || !work.faces || !work.faceindex ||
      !work.areas || !work.vertexmap || !work.edgemap || !work.facemap) {
    FreeWork();  // without memory for the copy the world stays as it is
    return;
  }
  for (int i = 1; i < aasworld.numareas; ++i) AAS_CompactArea(i);
  RenumberReachabilities(oldfaces, oldedges);
  AAS_CompactStore();
  botImport.Print(PRT_MESSAGE, "AAS data optimized.\n");
}
