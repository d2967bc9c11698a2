// Links between entities and the areas their boxes touch: a heap of link
// records allocated once, per-area lists, and the box queries over them.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

// Finds the areas a box touches by walking the node tree, and records each as a link that sits in
// two lists at once, the area's entities and the entity's areas. Records come from one fixed heap
// whose free list is threaded through next_ent. The heap and the per-area heads must both be set
// up before linking, and the heads need a loaded world. A box query borrows the same machinery: it
// links a temporary entity, copies the area numbers and releases the links again.
constexpr int LINK_STACK = 127;

// Several leaves of the tree may name the same area; this check keeps an entity from being listed
// there twice.
bool AlreadyLinked(int areanum, int entnum) {
  for (const navAreaLink_t *link = aasworld.arealinkedentities[areanum]; link;
       link = link->next_ent) {
    if (link->entnum == entnum) return true;
  }
  return false;
}

void EmptyHeap() {
  if (botDeveloper) botImport.Print(PRT_FATAL, "empty aas link heap\n");
}

}  // namespace

// A max_aaslinks below 1 counts as 1.
void AAS_SetUpLinkHeap() {
  // The setting is read only when there is no heap; a later call reuses the block at its old size.
  if (!aasworld.linkheap) {
    int size = int(BotSetting_NumberOrDefault("max_aaslinks", "6144"));
    if (size < 1) size = 1;
    aasworld.linkheap = (navAreaLink_t *)BotMem_HunkAllocZeroed(size * int(sizeof(navAreaLink_t)));
    aasworld.linkheapsize = size;
  }
  // Threads every record onto the free list, whatever it was used for: with size 3 the chain is 0,
  // 1, 2, null. Links handed out earlier become invalid, so entity and area lists must not keep
  // them.
  for (int i = 0; i < aasworld.linkheapsize; ++i) {
    navAreaLink_t &link = aasworld.linkheap[i];
    link = {};
    link.next_ent = i + 1 < aasworld.linkheapsize ? &aasworld.linkheap[i + 1] : nullptr;
  }
  aasworld.freelinks = aasworld.linkheap;
  aasworld.numfreelinks = aasworld.linkheapsize;
}

// The heap is a hunk block: the engine takes it back with the hunk.
void AAS_ReleaseLinkHeap() {
  aasworld.linkheap = nullptr;
  aasworld.linkheapsize = 0;
  aasworld.freelinks = nullptr;
  aasworld.numfreelinks = 0;
}

// Returns a cleared record that is on no list, or null when none is free; callers must handle
// null.
navAreaLink_t *AAS_TakeLink() {
  navAreaLink_t *link = aasworld.freelinks;
  if (!link) {
    EmptyHeap();
    return nullptr;
  }
  aasworld.freelinks = link->next_ent;
  --aasworld.numfreelinks;
  *link = {};
  return link;
}

// Only puts the record on the free list. The caller must first unhook it from its area's list,
// because clearing it erases the neighbours.
void AAS_ReturnLink(navAreaLink_t *link) {
  *link = {};
  link->next_ent = aasworld.freelinks;
  aasworld.freelinks = link;
  ++aasworld.numfreelinks;
}

void AAS_SetUpAreaEntityLists() {
  AAS_ReleaseAreaEntityLists();
  if (!aasworld.loaded) return;
  // At least one head is allocated even for a world without areas, so that linking does not take
  // it for an unloaded one.
  int count = aasworld.numareas > 0 ? aasworld.numareas : 1;
  aasworld.arealinkedentities =
      (navAreaLink_t **)BotMem_AllocZeroed(count * int(sizeof(navAreaLink_t *)));
}

void AAS_ReleaseAreaEntityLists() {
  BotMem_Free(aasworld.arealinkedentities);
  aasworld.arealinkedentities = nullptr;
}

// Returns the head of the entity's list, latest area first, or null when nothing was touched. If
// the heap or the stack runs out, the links made so far are returned and remain valid, so the
// caller still has to release them.
navAreaLink_t *AAS_LinkEntity(const float *absmins, const float *absmaxs, int entnum) {
  if (!aasworld.loaded || !aasworld.arealinkedentities) {
    botImport.Print(PRT_ERROR, "AAS_LinkEntity: aas not loaded\n");
    return nullptr;
  }
  navAreaLink_t *list = nullptr;
  int stack[LINK_STACK];
  int top = 0;
  // The tree's root is node 1. Without it 0 is pushed, which the loop skips, giving an empty list.
  stack[top++] = aasworld.numnodes > 1 ? 1 : 0;
  while (top > 0) {
    int nodenum = stack[--top];
    // A negative child is a leaf: -7 means area 7. Zero leads to no area, and a positive number is
    // another node.
    if (nodenum < 0) {
      int areanum = -nodenum;
      if (AlreadyLinked(areanum, entnum)) continue;
      navAreaLink_t *link = AAS_TakeLink();
      if (!link) return list;
      link->entnum = entnum;
      link->areanum = areanum;
      link->next_ent = aasworld.arealinkedentities[areanum];
      // The old head needs its back pointer, since release treats a link without prev_ent as the
      // head of its area.
      if (link->next_ent) link->next_ent->prev_ent = link;
      aasworld.arealinkedentities[areanum] = link;
      link->next_area = list;
      if (list) list->prev_area = link;
      list = link;
      continue;
    }
    if (nodenum == 0) continue;
    const navNode_t &node = aasworld.nodes[nodenum];
    const navPlane_t &plane = aasworld.planes[node.planenum];
    float far[3], near[3];
    for (int i = 0; i < 3; ++i) {
      // Picks the box corners farthest along and against the normal, so two dot products decide
      // the sides instead of eight.
      bool positive = plane.normal[i] >= 0;
      far[i] = positive ? absmaxs[i] : absmins[i];
      near[i] = positive ? absmins[i] : absmaxs[i];
    }
    // For a normal of (0,0,1) and dist 64, a box from z 40 to 80 gives 16 and -24, so both
    // children are visited. A box from 64 to 80 gives 16 and 0, so only the front is.
    bool front = plane.normal[0] * far[0] + plane.normal[1] * far[1] + plane.normal[2] * far[2] -
                     plane.dist >=
                 0;
    bool back = plane.normal[0] * near[0] + plane.normal[1] * near[1] + plane.normal[2] * near[2] -
                    plane.dist <
                0;
    // Checked before either push, so the array is never written past its end.
    if (top + int(front) + int(back) > LINK_STACK) {
      botImport.Print(PRT_ERROR, "AAS_LinkEntity: stack overflow\n");
      return list;
    }
    if (front) stack[top++] = node.children[0];
    if (back) stack[top++] = node.children[1];
  }
  return list;
}

navAreaLink_t *AAS_LinkPresenceBox(const float *absmins, const float *absmaxs, int entnum,
                                   int presencetype) {
  float mins[3], maxs[3], boxmins[3], boxmaxs[3];
  AAS_PresenceTypeBoundingBox(presencetype, mins, maxs);
  for (int i = 0; i < 3; ++i) {
    // Grows the box by the presence box mirrored, so that it covers every origin at which such a
    // body would touch it. If the body spans z -24 to 32, a box from 0 to 56 becomes -32 to 80.
    boxmins[i] = absmins[i] - maxs[i];
    boxmaxs[i] = absmaxs[i] - mins[i];
  }
  return AAS_LinkEntity(boxmins, boxmaxs, entnum);
}

void AAS_ReleaseEntityLinks(navAreaLink_t *links) {
  while (navAreaLink_t *link = links) {
    // The next link is read first because AAS_ReturnLink clears the record.
    links = link->next_area;
    // A link without a predecessor is its area's head, so the head moves on; otherwise the
    // predecessor skips over it.
    if (link->prev_ent)
      link->prev_ent->next_ent = link->next_ent;
    else if (aasworld.arealinkedentities)
      aasworld.arealinkedentities[link->areanum] = link->next_ent;
    if (link->next_ent) link->next_ent->prev_ent = link->prev_ent;
    AAS_ReturnLink(link);
  }
}

// A maximum below 1 writes nothing and links nothing.
int AAS_AreasTouchingBox(const float *absmins, const float *absmaxs, int *areas, int maxareas) {
  if (maxareas < 1) return 0;
  // Entity -1 stands for no table entry, so real entities' links do not hide an area from the
  // query. It takes records from the shared heap while it runs.
  navAreaLink_t *links = AAS_LinkEntity(absmins, absmaxs, -1);
  int count = 0;
  for (const navAreaLink_t *link = links; link && count < maxareas; link = link->next_area)
    areas[count++] = link->areanum;
  // Releases the whole list, including areas beyond maxareas that were not copied.
  AAS_ReleaseEntityLinks(links);
  return count;
}
