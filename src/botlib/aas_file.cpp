// The navigation file: reading its header and lumps into hunk blocks,
// writing the world back, and the header scramble.
#include <cstdarg>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

navWorld_t aasworld;

namespace {

struct lumpSlot_t {
  int32_t *count;
  void **data;
  int32_t recordSize;
};

// A lump's count and array in the world, by file order.
lumpSlot_t Lump(int lump) {
  navWorld_t &w = aasworld;
  switch (lump) {
    case AASLUMP_BBOXES:
      return {&w.numbboxes, (void **)&w.bboxes, sizeof(navBBox_t)};
    case AASLUMP_VERTEXES:
      return {&w.numvertexes, (void **)&w.vertexes, 12};
    case AASLUMP_PLANES:
      return {&w.numplanes, (void **)&w.planes, sizeof(navPlane_t)};
    case AASLUMP_EDGES:
      return {&w.numedges, (void **)&w.edges, sizeof(navEdge_t)};
    case AASLUMP_EDGEINDEX:
      return {&w.edgeindexsize, (void **)&w.edgeindex, 4};
    case AASLUMP_FACES:
      return {&w.numfaces, (void **)&w.faces, sizeof(navFace_t)};
    case AASLUMP_FACEINDEX:
      return {&w.faceindexsize, (void **)&w.faceindex, 4};
    case AASLUMP_AREAS:
      return {&w.numareas, (void **)&w.areas, sizeof(navArea_t)};
    case AASLUMP_AREASETTINGS:
      return {&w.numareasettings, (void **)&w.areasettings, sizeof(navAreaSettings_t)};
    case AASLUMP_REACHABILITY:
      return {&w.reachabilitysize, (void **)&w.reachability, sizeof(navReach_t)};
    case AASLUMP_NODES:
      return {&w.numnodes, (void **)&w.nodes, sizeof(navNode_t)};
    case AASLUMP_PORTALS:
      return {&w.numportals, (void **)&w.portals, sizeof(navPortal_t)};
    case AASLUMP_PORTALINDEX:
      return {&w.portalindexsize, (void **)&w.portalindex, 4};
    default:
      return {&w.numclusters, (void **)&w.clusters, sizeof(navCluster_t)};
  }
}

constexpr int32_t TRAVEL_FLAGS[20] = {
    TFL_INVALID,    TFL_INVALID,  TFL_WALK,         TFL_CROUCH,  TFL_BARRIERJUMP,
    TFL_JUMP,       TFL_LADDER,   TFL_WALKOFFLEDGE, TFL_SWIM,    TFL_WATERJUMP,
    TFL_TELEPORT,   TFL_ELEVATOR, TFL_ROCKETJUMP,   TFL_BFGJUMP, TFL_GRAPPLEHOOK,
    TFL_DOUBLEJUMP, TFL_RAMPJUMP, TFL_STRAFEJUMP,   TFL_JUMPPAD, TFL_FUNCBOB};

// The library setting's decimal text in 64 bits: blanks, a sign, digits.
uint32_t MapChecksumSetting() {
  const char *text = BotSetting_String("sv_mapChecksum");
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + uint64_t(*text - '0');
  return uint32_t(negative ? 0 - value : value);
}

// One lump into a zeroed hunk block; false when it cannot be read whole.
bool ReadLump(int32_t handle, int lump, const navLump_t &desc, int64_t *position) {
  const lumpSlot_t slot = Lump(lump);
  if (desc.filelen == 0) {
    *slot.data = BotMem_HunkAllocZeroed(slot.recordSize + 1);
    *slot.count = 0;
    return *slot.data != nullptr;
  }
  if (desc.fileofs != *position) {
    botImport.Print(PRT_WARNING, "AAS file not sequentially read\n");
    if (botImport.Seek(handle, desc.fileofs, 2)) {
      AAS_ReportError("can't seek to aas lump\n");
      return false;
    }
    *position = desc.fileofs;
  }
  // The engine's hunk blocks come zeroed; the read fills all but the last
  // byte, which is cleared here rather than the whole block again.
  auto *block = (byte *)BotMem_HunkAlloc(desc.filelen + 1);
  if (!block) return false;
  block[desc.filelen] = 0;
  if (botImport.Read(block, desc.filelen, handle) != desc.filelen) return false;
  *slot.data = block;
  *slot.count = desc.filelen / slot.recordSize;
  *position += desc.filelen;
  return true;
}

// Offsets and lengths inside the file, checked before anything is allocated.
bool LumpsInsideFile(const navFileHeader_t &header, int64_t fileLength, const char *filename) {
  for (int i = 0; i < AAS_LUMPS; ++i) {
    const navLump_t &lump = header.lumps[i];
    if (lump.fileofs < 0 || lump.filelen < 0 ||
        (lump.filelen && int64_t(lump.fileofs) + int64_t(lump.filelen) > fileLength)) {
      AAS_ReportError("aas file %s: lump %d lies outside the file\n", filename, i);
      return false;
    }
  }
  return true;
}

// 0, or the failure's result after its message; the file stays open.
int ReadHeader(int32_t handle, int length, const char *filename, navFileHeader_t *header) {
  memset(header, 0, sizeof(*header));
  if (length < AAS_HEADER_BYTES ||
      botImport.Read(header, AAS_HEADER_BYTES, handle) != AAS_HEADER_BYTES ||
      memcmp(header->ident, "EAAS", 4)) {
    AAS_ReportError("%s is not an AAS file\n", filename);
    return 5;
  }
  if (header->version != AAS_VERSION_OLD && header->version != AAS_VERSION) {
    AAS_ReportError("aas file %s is version %i, not %i\n", filename, header->version, AAS_VERSION);
    return 6;
  }
  if (header->version == AAS_VERSION) AAS_XorNavHeader((byte *)header + 8, AAS_HEADER_BYTES - 8);
  aasworld.bspchecksum = int32_t(MapChecksumSetting());
  if (uint32_t(header->bspchecksum) != uint32_t(aasworld.bspchecksum)) {
    AAS_ReportError("aas file %s is out of date\n", filename);
    return 6;
  }
  return LumpsInsideFile(*header, length, filename) ? 0 : 7;
}

bool Write(int32_t handle, const void *data, int length) {
  return botImport.Write(data, length, handle) == length;
}

}  // namespace

int32_t AAS_TravelFlagForType(int32_t travelType) {
  int32_t flags = 0;
  if (travelType & TRAVELFLAG_NOTTEAM1) flags |= TFL_NOTTEAM1;
  if (travelType & TRAVELFLAG_NOTTEAM2) flags |= TFL_NOTTEAM2;
  int32_t type = travelType & TRAVELTYPE_MASK;
  return flags | (type >= 0 && type < 20 ? TRAVEL_FLAGS[type] : TFL_INVALID);
}

void AAS_ReportError(const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  botImport.Print(PRT_FATAL, "%s", text);
}

void AAS_XorNavHeader(byte *data, int count) {
  for (int i = 0; i < count; ++i) data[i] ^= byte((i * AAS_SCRAMBLE_MULTIPLIER) & 0xFF);
}

// Lumps read from the file are hunk blocks, kept until the hunk is cleared
// between maps; arrays built at run time are zone blocks, freed here.
void AAS_FreeNavLumps() {
  for (int i = 0; i < AAS_LUMPS; ++i) {
    BotMem_Free(*Lump(i).data);  // zone arrays built at run time; hunk ones stay
    *Lump(i).data = nullptr;
    *Lump(i).count = 0;
  }
  aasworld.loaded = 0;
  aasworld.initialized = 0;
}

int AAS_LoadNavFile(const char *filename) {
  botImport.Print(PRT_MESSAGE, "trying to load %s\n", filename);
  AAS_FreeNavLumps();
  int32_t handle = 0;
  int length = botImport.FOpenFile(filename, &handle, 0);
  if (!handle) {
    AAS_ReportError("can't open %s\n", filename);
    return 4;
  }
  navFileHeader_t header;
  int result = ReadHeader(handle, length, filename, &header);
  // Each lump is checked while its bytes are fresh in the cache, against
  // the counts the header gives for every lump.
  for (int i = 0; i < AAS_LUMPS && !result; ++i)
    *Lump(i).count = header.lumps[i].filelen / Lump(i).recordSize;
  int64_t position = AAS_HEADER_BYTES;
  for (int i = 0; i < AAS_LUMPS && !result; ++i) {
    if (!ReadLump(handle, i, header.lumps[i], &position) || !AAS_ValidateNavLump(filename, i))
      result = 7;
  }
  if (!result && !AAS_ValidateNavLinks(filename)) result = 7;
  botImport.Close(handle);
  if (result) {
    AAS_FreeNavLumps();
    return result;
  }
  aasworld.loaded = 1;
  return 0;
}

int AAS_WriteNavFile(const char *filename) {
  botImport.Print(PRT_MESSAGE, "writing %s\n", filename);
  navFileHeader_t header{};
  memcpy(header.ident, "EAAS", 4);
  header.version = AAS_VERSION;
  header.bspchecksum = aasworld.bspchecksum;
  int32_t handle = 0;
  botImport.FOpenFile(filename, &handle, 1);
  if (!handle) {
    botImport.Print(PRT_ERROR, "error opening %s\n", filename);
    return 0;
  }
  bool ok = Write(handle, &header, AAS_HEADER_BYTES);
  int64_t position = AAS_HEADER_BYTES;
  for (int i = 0; i < AAS_LUMPS && ok; ++i) {
    const lumpSlot_t slot = Lump(i);
    int64_t length = int64_t(*slot.count) * slot.recordSize;
    header.lumps[i] = {int32_t(position), int32_t(length)};
    if (length > 0) ok = Write(handle, *slot.data, int(length));
    position += length;
  }
  AAS_XorNavHeader((byte *)&header + 8, AAS_HEADER_BYTES - 8);
  ok = ok && botImport.Seek(handle, 0, 2) == 0 && Write(handle, &header, AAS_HEADER_BYTES);
  botImport.Close(handle);
  return ok ? 1 : 0;
}
