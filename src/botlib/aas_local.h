// The navigation world shared by the navigation's files: the lump records
// as the navigation file stores them, the vocabulary of travel types,
// flags, contents and presence types, the world record `aasworld`, the map
// entities and the steps of the life cycle.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "botlib/aas.h"
#include "botlib/botlib.h"
#include "core/types.h"

// ---- Travel types and flags ----

enum : int32_t {
  TRAVEL_INVALID = 1,
  TRAVEL_WALK = 2,
  TRAVEL_CROUCH = 3,
  TRAVEL_BARRIERJUMP = 4,
  TRAVEL_JUMP = 5,
  TRAVEL_LADDER = 6,
  TRAVEL_WALKOFFLEDGE = 7,
  TRAVEL_SWIM = 8,
  TRAVEL_WATERJUMP = 9,
  TRAVEL_TELEPORT = 10,
  TRAVEL_ELEVATOR = 11,
  TRAVEL_ROCKETJUMP = 12,
  TRAVEL_BFGJUMP = 13,
  TRAVEL_GRAPPLEHOOK = 14,
  TRAVEL_DOUBLEJUMP = 15,
  TRAVEL_RAMPJUMP = 16,
  TRAVEL_STRAFEJUMP = 17,
  TRAVEL_JUMPPAD = 18,
  TRAVEL_FUNCBOB = 19,
  TRAVELTYPE_MASK = 0xFFFFFF,
  TRAVELFLAG_NOTTEAM1 = 1 << 24,
  TRAVELFLAG_NOTTEAM2 = 2 << 24
};

enum : int32_t {
  TFL_INVALID = 0x1,
  TFL_WALK = 0x2,
  TFL_CROUCH = 0x4,
  TFL_BARRIERJUMP = 0x8,
  TFL_JUMP = 0x10,
  TFL_LADDER = 0x20,
  TFL_WALKOFFLEDGE = 0x80,
  TFL_SWIM = 0x100,
  TFL_WATERJUMP = 0x200,
  TFL_TELEPORT = 0x400,
  TFL_ELEVATOR = 0x800,
  TFL_ROCKETJUMP = 0x1000,
  TFL_BFGJUMP = 0x2000,
  TFL_GRAPPLEHOOK = 0x4000,
  TFL_DOUBLEJUMP = 0x8000,
  TFL_RAMPJUMP = 0x10000,
  TFL_STRAFEJUMP = 0x20000,
  TFL_JUMPPAD = 0x40000,
  TFL_AIR = 0x80000,
  TFL_WATER = 0x100000,
  TFL_SLIME = 0x200000,
  TFL_LAVA = 0x400000,
  TFL_DONOTENTER = 0x800000,
  TFL_FUNCBOB = 0x1000000,
  TFL_FLIGHT = 0x4000000,
  TFL_NOTTEAM1 = 0x8000000,
  TFL_NOTTEAM2 = 0x10000000
};

// Area contents bits.
enum : int32_t {
  AREACONTENTS_WATER = 0x1,
  AREACONTENTS_LAVA = 0x2,
  AREACONTENTS_SLIME = 0x4,
  AREACONTENTS_CLUSTERPORTAL = 0x8,
  AREACONTENTS_ROUTEPORTAL = 0x20,
  AREACONTENTS_TELEPORTER = 0x40,
  AREACONTENTS_JUMPPAD = 0x80,
  AREACONTENTS_DONOTENTER = 0x100,
  AREACONTENTS_VIEWPORTAL = 0x200,
  AREACONTENTS_NOTTEAM1 = 0x800,
  AREACONTENTS_NOTTEAM2 = 0x1000
};

// Area flags, face flags and presence types.
enum : int32_t {
  AREA_GROUNDED = 0x1,
  AREA_LADDER = 0x2,
  AREA_LIQUID = 0x4,
  AREA_DISABLED = 0x8,
  AREA_BRIDGE = 0x10,
  AREA_WEAPONJUMP = 0x2000
};
enum : int32_t { FACE_SOLID = 0x1, FACE_LADDER = 0x2, FACE_GROUND = 0x4 };
enum : int32_t { PRESENCE_NONE = 0x1, PRESENCE_NORMAL = 0x2, PRESENCE_CROUCH = 0x4 };

inline constexpr int MAX_TRAVELTYPES = 32;

// The travel flag of a travel type (team bits included).
int32_t AAS_TravelFlagForType(int32_t travelType);

// ---- Lump records, as the file stores them ----

struct navBBox_t {
  int32_t presencetype;
  int32_t flags;
  float mins[3], maxs[3];
};
struct navPlane_t {
  float normal[3];
  float dist;
  int32_t type;
};
struct navEdge_t {
  int32_t v[2];
};
struct navFace_t {
  int32_t planenum;
  int32_t faceflags;
  int32_t numedges;
  int32_t firstedge;
  int32_t frontarea;
  int32_t backarea;
};
struct navArea_t {
  int32_t areanum;
  int32_t numfaces;
  int32_t firstface;
  float mins[3], maxs[3], center[3];
};
struct navAreaSettings_t {
  int32_t contents;
  int32_t areaflags;
  int32_t presencetype;
  int32_t cluster;
  int32_t clusterareanum;
  int32_t numreachableareas;
  int32_t firstreachablearea;
};
struct navReach_t {
  int32_t areanum;
  int32_t facenum;
  int32_t edgenum;
  float start[3], end[3];
  int32_t traveltype;
  uint16_t traveltime;
  uint16_t padding;  // carried unchanged
};
struct navNode_t {
  int32_t planenum;
  int32_t children[2];
};
struct navPortal_t {
  int32_t areanum;
  int32_t frontcluster;
  int32_t backcluster;
  int32_t clusterareanum[2];
};
struct navCluster_t {
  int32_t numareas;
  int32_t numreachabilityareas;
  int32_t numportals;
  int32_t firstportal;
};

static_assert(sizeof(navBBox_t) == 32 && offsetof(navBBox_t, mins) == 8);
static_assert(sizeof(navPlane_t) == 20 && offsetof(navPlane_t, dist) == 12);
static_assert(sizeof(navEdge_t) == 8);
static_assert(sizeof(navFace_t) == 24 && offsetof(navFace_t, frontarea) == 16);
static_assert(sizeof(navArea_t) == 48 && offsetof(navArea_t, mins) == 12 &&
              offsetof(navArea_t, center) == 36);
static_assert(sizeof(navAreaSettings_t) == 28 &&
              offsetof(navAreaSettings_t, firstreachablearea) == 24);
static_assert(sizeof(navReach_t) == 44 && offsetof(navReach_t, start) == 12 &&
              offsetof(navReach_t, end) == 24 && offsetof(navReach_t, traveltype) == 36 &&
              offsetof(navReach_t, traveltime) == 40 && offsetof(navReach_t, padding) == 42);
static_assert(sizeof(navNode_t) == 12);
static_assert(sizeof(navPortal_t) == 20 && offsetof(navPortal_t, clusterareanum) == 12);
static_assert(sizeof(navCluster_t) == 16 && offsetof(navCluster_t, firstportal) == 12);

// ---- The navigation file ----

enum navLumpNumber_t {
  AASLUMP_BBOXES,
  AASLUMP_VERTEXES,
  AASLUMP_PLANES,
  AASLUMP_EDGES,
  AASLUMP_EDGEINDEX,
  AASLUMP_FACES,
  AASLUMP_FACEINDEX,
  AASLUMP_AREAS,
  AASLUMP_AREASETTINGS,
  AASLUMP_REACHABILITY,
  AASLUMP_NODES,
  AASLUMP_PORTALS,
  AASLUMP_PORTALINDEX,
  AASLUMP_CLUSTERS,
  AAS_LUMPS
};

inline constexpr int AAS_VERSION_OLD = 4;
inline constexpr int AAS_VERSION = 5;
inline constexpr int AAS_HEADER_BYTES = 124;
inline constexpr int AAS_SCRAMBLE_MULTIPLIER = 119;

struct navLump_t {
  int32_t fileofs;
  int32_t filelen;
};

struct navFileHeader_t {
  char ident[4];  // "EAAS"
  int32_t version;
  int32_t bspchecksum;
  navLump_t lumps[AAS_LUMPS];
};
static_assert(sizeof(navFileHeader_t) == AAS_HEADER_BYTES &&
              offsetof(navFileHeader_t, bspchecksum) == 8 &&
              offsetof(navFileHeader_t, lumps) == 12);

// ---- The world ----

// ---- Sampling and links ----

// A box traced through the area tree: 36 bytes.
struct navTrace_t {
  int32_t startsolid;
  float fraction;
  float endpos[3];
  int32_t ent;
  int32_t lastarea;
  int32_t area;
  int32_t planenum;
};
static_assert(sizeof(navTrace_t) == 36);

// One link of an entity into an area, in two lists at once.
struct navAreaLink_t {
  int32_t entnum;
  int32_t areanum;
  navAreaLink_t *next_ent, *prev_ent;    // the entities of the same area
  navAreaLink_t *next_area, *prev_area;  // the areas of the same entity
};

struct navEntity_t {
  navEntityInfo_t i;
  navAreaLink_t *areas;
  void *leaves;  // always empty: no links to the engine's leaves
};

// ---- Routing ----

struct navReversedLink_t {
  int32_t linknum;  // the reachability
  int32_t areanum;  // the area it leaves
  navReversedLink_t *next;
};

struct navReversedReach_t {
  int32_t numlinks;
  navReversedLink_t *first;
};

struct navRouteUpdate_t {
  int32_t cluster;
  int32_t areanum;
  uint16_t tmptraveltime;
  const uint16_t *areatraveltimes;  // the in-area times to use
  int32_t inlist;
  navRouteUpdate_t *next, *prev;
};

// One routing cache, 88 + 3n bytes: n 16-bit times, 8 unused bytes, n
// reachability bytes.
struct navRouteCache_t {
  uint8_t type;  // 1 area cache, 0 portal cache
  uint8_t padding[3];
  float time;  // of last use
  int32_t size;
  int32_t cluster;
  int32_t areanum;
  float origin[3];
  float starttraveltime;
  int32_t travelflags;
  navRouteCache_t *prev, *next;            // the slot's list
  navRouteCache_t *time_prev, *time_next;  // the least-recently-used list
  uint8_t *reachabilities;
  uint16_t traveltimes[1];
};
static_assert(offsetof(navRouteCache_t, time) == 4 && offsetof(navRouteCache_t, size) == 8 &&
              offsetof(navRouteCache_t, origin) == 20 &&
              offsetof(navRouteCache_t, travelflags) == 36 &&
              offsetof(navRouteCache_t, prev) == 40 && offsetof(navRouteCache_t, time_next) == 64 &&
              offsetof(navRouteCache_t, reachabilities) == 72 &&
              offsetof(navRouteCache_t, traveltimes) == 80);
inline constexpr int ROUTECACHE_FIXED = 88;

struct navRouteCacheHeader_t {
  char ident[4];  // "MERC"
  int32_t version;
  int32_t numareas;
  int32_t numclusters;
  int32_t areacrc;
  int32_t clustercrc;
  int32_t numportalcache;
  int32_t numareacache;
};
static_assert(sizeof(navRouteCacheHeader_t) == 32);

// The way from a start toward one portal of its cluster, kept between
// cross-cluster questions from the same start.
struct navStartExit_t {
  uint64_t stamp;          // valid while equal to its side's stamp
  navRouteCache_t *cache;  // the area cache of the portal's area
  int32_t reach;           // the first reachability toward the portal
  uint16_t time;           // from the start area to the portal; 0 none
  uint16_t walk;           // from the start point to the reachability; 0 not yet known
};

// A start of cross-cluster questions: its cluster, area, point and flags,
// and one exit per portal of the cluster, each filled when first used.
// Freeing any cache forgets every side.
struct navStartSide_t {
  int32_t cluster;
  int32_t areanum;
  int32_t travelflags;
  int32_t hasorigin;
  float origin[3];
  uint64_t stamp;  // 0, or at most the forgotten stamp: holds nothing
  navStartExit_t *exits;
};

struct navWorld_t {
  int32_t loaded;
  int32_t initialized;
  int32_t savefile;
  int32_t bspchecksum;
  float time;
  int32_t numframes;
  char filename[64];
  char mapname[64];
  // The lumps, in file order.
  int32_t numbboxes;
  navBBox_t *bboxes;
  int32_t numvertexes;
  float (*vertexes)[3];
  int32_t numplanes;
  navPlane_t *planes;
  int32_t numedges;
  navEdge_t *edges;
  int32_t edgeindexsize;
  int32_t *edgeindex;
  int32_t numfaces;
  navFace_t *faces;
  int32_t faceindexsize;
  int32_t *faceindex;
  int32_t numareas;
  navArea_t *areas;
  int32_t numareasettings;
  navAreaSettings_t *areasettings;
  int32_t reachabilitysize;
  navReach_t *reachability;
  int32_t numnodes;
  navNode_t *nodes;
  int32_t numportals;
  navPortal_t *portals;
  int32_t portalindexsize;
  int32_t *portalindex;
  int32_t numclusters;
  navCluster_t *clusters;
  // The next area of the reachability computation.
  int32_t reachabilityareas;
  // The link heap, its free list and the per-area heads.
  navAreaLink_t *linkheap;
  int32_t linkheapsize;
  navAreaLink_t *freelinks;
  int32_t numfreelinks;
  navAreaLink_t **arealinkedentities;
  // The entity table.
  int32_t maxentities;
  int32_t maxclients;
  navEntity_t *entities;
  int32_t travelflagfortype[MAX_TRAVELTYPES];
  // Clustering failed: the world stays not ready until the next load.
  int32_t clusteringfailed;
  // Routing.
  int32_t *areacontentstravelflags;
  navReversedReach_t *reversedreachability;
  navReversedLink_t *reversedlinks;
  uint16_t ***areatraveltimes;  // area, leaving reachability, entering link
  uint16_t *zerotraveltimes;    // a goal's row: one zero per entering link
  uint16_t *portalmaxtraveltimes;
  navRouteUpdate_t *areaupdate;
  navRouteUpdate_t *portalupdate;
  navRouteCache_t ***clusterareacache;  // cluster, cluster area
  navRouteCache_t **portalcache;        // goal area
  navRouteCache_t *oldestcache, *newestcache;
  int32_t numareacacheupdates;
  int32_t numportalcacheupdates;
  int32_t frameroutingupdates;
  int64_t routingcachesize;
  // Start sides by start, one per table place; their exits all in one block.
  navStartSide_t *startsides;
  int32_t numstartsides;
  int32_t startsideexits;  // exits per side: the most portals of a cluster
  navStartExit_t *startexits;
  uint64_t startsidestamp;       // the last stamp given to a side
  uint64_t forgottenstartstamp;  // sides of this stamp or older hold nothing
  // The areas each reachability's path passes through.
  int32_t *reachpassfirst, *reachpasscount;
  int32_t *reachpassareas;
};

extern navWorld_t aasworld;

// ---- The navigation file ----

// 0 loaded; 4 no file; 5 not a navigation file; 6 wrong version or out of
// date; 7 a lump could not be read or the file refers outside itself.
int AAS_LoadNavFile(const char *filename);
// 1 written, 0 when the file cannot be opened or a write fails.
int AAS_WriteNavFile(const char *filename);
void AAS_FreeNavLumps();
// The header scramble of a run of bytes, its key starting at position 0.
void AAS_XorNavHeader(byte *data, int count);
// Prints at the fatal level; the caller decides what follows.
void AAS_ReportError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// 1 when every reference of the loaded lumps stays inside them; else 0
// after one message naming the file, the lump and the index. A lump alone
// needs every lump's count; the links (the tree from node 1 and the
// cluster area numbers) need the nodes and clusters read.
int AAS_ValidateNavLumps(const char *filename);
int AAS_ValidateNavLump(const char *filename, int lump);
int AAS_ValidateNavLinks(const char *filename);

// ---- Map entities ----

struct mapEntityKey_t {
  char *key;
  char *value;
  mapEntityKey_t *next;
};

inline constexpr int MAX_MAP_ENTITIES = 2048;

struct mapEntityList_t {
  int32_t loaded;
  int32_t entitydatasize;
  char *entitydata;
  int32_t numentities;  // entity 0 is never used
  mapEntityKey_t *entities[MAX_MAP_ENTITIES];
};

int AAS_LoadMapEntities();
void AAS_ParseMapEntities();
void AAS_FreeMapEntities();

// ---- Life cycle ----

int AAS_IsDataLoaded();
void AAS_FinishInit();

// ---- Vectors ----

inline float AAS_Length(const float *v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline void AAS_Cross(const float *a, const float *b, float *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// ---- Sampling ----

void AAS_WorldBoxTrace(botTrace_t *trace, const float *start, const float *mins, const float *maxs,
                       const float *end, int passEnt, int contentMask);
// 1 when the trace against the entity ends nearer than *best, which it
// then replaces.
int AAS_EntityBoxTrace(int entnum, const float *start, const float *mins, const float *maxs,
                       const float *end, int contentMask, botTrace_t *best);
void AAS_InlineModelBounds(int model, const float *angles, float *mins, float *maxs, float *origin);
void AAS_UnlinkFromLeaves(void *leaves);
void *AAS_LinkToLeaves(const float *absmins, const float *absmaxs, int entnum, int modelnum);
int AAS_PresenceAtPoint(const float *point);
int AAS_AreaCluster(int areanum);
int AAS_AreaPresenceType(int areanum);
navTrace_t AAS_TraceBoundingBox(const float *start, const float *end, int presencetype,
                                int passent);
int AAS_PointWithinFace(int facenum, const float *point, float tolerance);
const navPlane_t *AAS_PlaneByNumber(int planenum);
void AAS_PointOnLine(const float *point, const float *start, const float *end, float *out);

// ---- Entity links ----

// The entity's list of links into the areas its box touches.
navAreaLink_t *AAS_LinkEntity(const float *absmins, const float *absmaxs, int entnum);
navAreaLink_t *AAS_LinkPresenceBox(const float *absmins, const float *absmaxs, int entnum,
                                   int presencetype);
void AAS_ReleaseEntityLinks(navAreaLink_t *links);
void AAS_SetUpLinkHeap();
void AAS_ReleaseLinkHeap();
navAreaLink_t *AAS_TakeLink();
void AAS_ReturnLink(navAreaLink_t *link);
void AAS_SetUpAreaEntityLists();
void AAS_ReleaseAreaEntityLists();

// ---- The entity table ----

void AAS_SetUpEntityTable();
void AAS_ReleaseEntityTable();
void AAS_ClearEntityLinks();
void AAS_DropStaleEntityLinks();
void AAS_MarkEntitiesInvalid();
void AAS_EntityOrigin(int entnum, float *origin);
int AAS_EntityModelindex(int entnum);
int AAS_EntityType(int entnum);
int AAS_EntityModelNum(int entnum);
void AAS_EntitySize(int entnum, float *mins, float *maxs);
int AAS_MoverOriginForModel(int modelnum, float *origin);
int AAS_EntityAfter(int entnum);

// ---- Movement physics and prediction ----

// The physics settings of the whole navigation, read at each map load.
struct navSettings_t {
  float gravityDirection[3];  // fixed downward; nothing reads it
  float phys_friction;
  float phys_stopspeed;
  float phys_gravity;
  float phys_waterfriction;
  float phys_watergravity;
  float phys_maxvelocity;
  float phys_maxwalkvelocity;
  float phys_maxcrouchvelocity;
  float phys_maxswimvelocity;
  float phys_walkaccelerate;
  float phys_airaccelerate;
  float phys_swimaccelerate;
  float phys_maxstep;
  float phys_maxsteepness;
  float phys_maxwaterjump;
  float phys_maxbarrier;
  float phys_jumpvel;
  float phys_falldelta5;
  float phys_falldelta10;
  float rs_waterjump;
  float rs_teleport;
  float rs_barrierjump;
  float rs_startcrouch;
  float rs_startgrapple;
  float rs_startwalkoffledge;
  float rs_startjump;
  float rs_rocketjump;
  float rs_bfgjump;
  float rs_jumppad;
  float rs_aircontrolledjumppad;
  float rs_funcbob;
  float rs_startelevator;
  float rs_falldamage5;
  float rs_falldamage10;
  float rs_maxfallheight;
  float rs_maxjumpfallheight;
};
extern navSettings_t aassettings;

// The result of one prediction, written into the caller's (module) memory.
struct navMovePrediction_t {
  float endPoint[3];
  int32_t endArea;
  float velocity[3];
  navTrace_t trace;
  int32_t presenceType;
  int32_t stopEvent;
  int32_t endContents;
  float time;
  int32_t frames;
};
static_assert(sizeof(navMovePrediction_t) == 84 && offsetof(navMovePrediction_t, endArea) == 12 &&
              offsetof(navMovePrediction_t, velocity) == 16 &&
              offsetof(navMovePrediction_t, trace) == 28 &&
              offsetof(navMovePrediction_t, presenceType) == 64 &&
              offsetof(navMovePrediction_t, stopEvent) == 68 &&
              offsetof(navMovePrediction_t, endContents) == 72 &&
              offsetof(navMovePrediction_t, time) == 76 &&
              offsetof(navMovePrediction_t, frames) == 80);

// Stop events of a prediction.
enum : int32_t {
  STOP_HIT_GROUND = 0x1,
  STOP_LEAVE_GROUND = 0x2,
  STOP_ENTER_WATER = 0x4,
  STOP_ENTER_SLIME = 0x8,
  STOP_ENTER_LAVA = 0x10,
  STOP_HIT_GROUND_DAMAGE = 0x20,
  STOP_GAP = 0x40,
  STOP_TOUCH_JUMPPAD = 0x80,
  STOP_TOUCH_TELEPORTER = 0x100,
  STOP_ENTER_AREA = 0x200,
  STOP_HIT_GROUND_AREA = 0x400,
  STOP_HIT_BOX = 0x800,
  STOP_TOUCH_CLUSTER_PORTAL = 0x1000
};

// Engine point contents the physics reads.
enum : int32_t {
  CONTENTS_SOLID_BIT = 0x1,
  CONTENTS_LAVA_BIT = 0x8,
  CONTENTS_SLIME_BIT = 0x10,
  CONTENTS_WATER_BIT = 0x20,
  CONTENTS_LIQUID_BITS = 0x38
};

void AAS_ReadPhysicsSettings();
// 1 with a prediction in *move, 0 when it failed (the record cleared).
int PredictMovement(navMovePrediction_t *move, int entnum, const float *origin, int presencetype,
                    int onground, const float *velocity, const float *cmdmove, int cmdframes,
                    int maxframes, float frametime, int stopevent, int stopareanum,
                    const float *hitmins, const float *hitmaxs, int visualize);
// A prediction of a body launched from the ground, without ground
// friction in its first frame: the jump moves' check that the launch speed
// carries. Entity none, normal presence, the small box, nothing drawn.
int PredictLaunch(navMovePrediction_t *move, const float *origin, const float *velocity,
                  const float *cmdmove, int cmdframes, int maxframes, float frametime,
                  int stopevent);
int AAS_PredictToHitBox(navMovePrediction_t *move, int entnum, const float *origin,
                        int presencetype, int onground, const float *velocity, const float *cmdmove,
                        int cmdframes, int maxframes, float frametime, const float *hitmins,
                        const float *hitmaxs, int visualize);
int AAS_StandsOnGround(const float *origin, int presencetype, int passent);
int AAS_SettleOnFloor(float *origin, const float *mins, const float *maxs);
int AAS_TouchesLadder(const float *origin);
int AAS_JumpHorizontalSpeed(float upspeed, const float *start, const float *end, float *speed);
float AAS_WeaponJumpUpSpeed(const float *origin, float radiusdamage);
float AAS_RocketJumpUpSpeed(const float *origin);
void AAS_JumpRunUpPoint(const navReach_t *reach, float *runstart);

// ---- Debug drawing ----

// A line from the pool of 1024; nothing when the pool is full.
void AAS_DebugLine(const float *start, const float *end, int color);
void AAS_ClearShownDebugLines();
// A line the library never releases.
void AAS_PermanentLine(const float *start, const float *end, int color);
void AAS_DrawCross(const float *point, float size, int color);
// Each line of the cross both pooled and permanent.
void AAS_DrawPermanentCross(const float *point, float size, int color);
void AAS_DrawPlaneCross(const float *point, const float *normal, float dist, int type, int color);
void AAS_ShowBoundingBox(const float *origin, const float *mins, const float *maxs);
void AAS_DrawArrow(const float *start, const float *end, int linecolor, int headcolor);
void AAS_ShowFace(int facenum);
// A face of more than 128 edges is not drawn.
void AAS_ShowFacePolygon(int facenum, int color, int flip);
// Ground faces only: the faces with the ladder or ground flag.
void AAS_ShowArea(int areanum, int groundfacesonly);
void AAS_ShowAreaPolygons(int areanum, int color, int groundfacesonly);
// Kept in a list of 8192; nothing when the list is full.
void AAS_ShowPolygon(int color, int numpoints, const float (*points)[3]);
void AAS_ClearShownPolygons();
void AAS_ShowReachability(const navReach_t *reach);
// Called every frame: each of the area's moves in turn, 1.5 s each.
void AAS_ShowReachableAreas(int areanum);
// The areas of the point's cluster reachable from it.
void AAS_FloodAreas(const float *origin);
void AAS_FloodAreas_r(int areanum, int cluster, int *marks);
// Forgets the pools and the cycling state without calling the engine.
void AAS_ResetDebugDrawForTests();

// ---- Steps that later parts of the navigation fill ----

// Reachability: set up at map load; each step 1 while it worked, 0 once
// there is nothing left to compute.
void AAS_ReachabilityBegin();
int AAS_ReachabilityStep();
// Clustering: 1 when the world has its clusters, 0 when it failed.
int AAS_BuildClusters();
int AAS_FloodAllClusters();
int AAS_FloodClusterAreas_r(int areanum, int clusternum);
int AAS_AttachPortalToCluster(int areanum, int clusternum);
void AAS_AssignClusterAreaNumbers(int clusternum);
int AAS_TestAreaAsPortal(int areanum);
int AAS_GatherLesserPresenceAreas_r(int *list, int count, int areanum);
void AAS_MarkFaceConnected_r(const int *list, int count, int *marks, int index);
// Keeps only the ladder faces and what they use; the moves' face and edge
// numbers follow.
void AAS_CompactNavData();
void AAS_CompactAlloc();
void AAS_CompactArea(int areanum);
int AAS_CompactFace(int facenum);
int AAS_CompactEdge(int edgenum);
void AAS_CompactStore();
// Routing and its caches.
int AAS_SetUpRouting();
void AAS_ReleaseRouting();
void AAS_PrintRoutingStats();
void AAS_SaveRouteCacheFile();
int AAS_LoadRouteCacheFile();
int32_t AAS_FlagOfTravelKind(int32_t traveltype);
int32_t AAS_AreaContentFlags(int areanum);
uint16_t AAS_InAreaTravelTime(int areanum, const float *start, const float *end);
int AAS_ClusterAreaNum(int cluster, int areanum);
navRouteCache_t *AAS_ClusterRouteCache(int cluster, int areanum, int travelflags);
navRouteCache_t *AAS_PortalRouteCache(int cluster, int areanum, int travelflags);
int AAS_DropOldestRouteCache();
void AAS_DropRouteCachesOfArea(int areanum);
void AAS_DropClusterRouteCaches(int cluster);
// Route prediction and the reachability walkers.
void AAS_ListReachPassAreas();
void AAS_ReleaseReachPassAreas();
int AAS_NextAreaReachability(int areanum, int reachnum);
void AAS_CopyReachLink(int reachnum, navReach_t *reach);
int AAS_NextMoverReachLink(int reachnum, int modelnum);
int AAS_AreaTravelTimeToGoalArea(int areanum, const float *origin, int goalareanum, int travelflags,
                                 int *traveltime, int *reachnum);
// Alternative route goals: the mid-range table and patch list of the
// loaded world, and one patch gathered from an area.
void AAS_SetUpDetours();
void AAS_ReleaseDetours();
void AAS_GatherDetourGroup_r(int areanum);

// ---- Item placement's questions to the reachability code ----

// The jump pad area whose launch passes through the box around the origin.
int AAS_JumpPadLaunchArea(const float *origin, const float *mins, const float *maxs);

// ---- Reachability computation ----

// A move while it is computed: the stored fields in their order, then the
// next record of the same list.
struct navTempReach_t {
  int32_t areanum;
  int32_t facenum;
  int32_t edgenum;
  float start[3], end[3];
  int32_t traveltype;
  uint16_t traveltime;
  navTempReach_t *next;
};

inline constexpr int AAS_MAX_REACHABILITYSIZE = 65536;

// The running computation: the preallocated heap of records with its free
// list, the lists of moves by the area they leave (newest first), and the
// settings its first call takes.
struct navReachComputation_t {
  navTempReach_t *heap;
  navTempReach_t *freereach;
  int32_t numreachused;
  navTempReach_t **arealists;
  int32_t grapplereach;
  float framebudget;     // areas per call
  float timelimit;       // processor milliseconds per call
  int32_t lastprogress;  // tenths of a percent
};
extern navReachComputation_t aasreach;

void AAS_SetUpReachHeap();
void AAS_ReleaseReachHeap();
// A cleared record, or none when the heap is used up.
navTempReach_t *AAS_TakeReach();
void AAS_ReturnReach(navTempReach_t *reach);
// Puts a taken record at the head of the list of the area it leaves.
void AAS_AddAreaReach(int areanum, navTempReach_t *reach);
int AAS_ReachLinkExists(int areanum, int target);
void AAS_StoreReachabilities();
// Frees the heap and lists of an unfinished computation.
void AAS_ReleaseReachComputation();
// The area to aim at for a thing at the origin with that box, and the
// point in it; 0 when there is none.
int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs,
                          float *goalorigin);
int AAS_PickLinkArea(const navAreaLink_t *links);

// Computed floats as integers: truncated, saturated at the type's range,
// not-a-number as 0.
int32_t AAS_TruncToInt(double value);
uint16_t AAS_TravelTimeOf(double value);

// The moves that follow from the shape of two areas; each 1 when it made
// a move from a to b.
int AAS_LinkBySwim(int a, int b);
int AAS_LinkByLevelWalk(int a, int b);
int AAS_LinkByStepOrDrop(int a, int b);
void AAS_LinkLedgeDrops(int areanum);
// The moves of ladders, jumps, map entities and weapons.
int AAS_LinkByLadder(int a, int b);
int AAS_LinkByJump(int a, int b);
int AAS_LinkByGrapple(int a, int b);
int AAS_LinkByWeaponJump(int a, int b);
void AAS_LinkJumpPads();
void AAS_LinkTeleporters();
void AAS_LinkElevators();
void AAS_LinkBobbingPlatforms();
// The areas whose ground edges come close enough to a horizontal polygon
// to step on it (toward 1: start in the area, end on the polygon) or off
// it (toward 0: the other way): records taken from the heap with target
// area, start and end, linked through their next fields and on no area's
// list; the caller returns them.
navTempReach_t *AAS_FaceReachCandidates(const float (*points)[3], int numpoints,
                                        const navPlane_t *plane, int toward);
void AAS_MarkWeaponJumpAreas();
// The nearest points of two ground edges (a1-a2 of the first area's face
// on plane1, b1-b2 of the second's on plane2), kept as spans of starts
// s1..s2 and ends e1..e2 while candidates come within half a unit of the
// best distance; the new best distance.
float AAS_NearestEdgePoints(const float *a1, const float *a2, const float *b1, const float *b2,
                            const navPlane_t *plane1, const navPlane_t *plane2, float best,
                            float *s1, float *e1, float *s2, float *e2);
float Vec_Distance(const float *p, const float *q);
int Vec_IsBetween(const float *p, const float *a, const float *b);
void Vec_Midpoint(const float *p, const float *q, float *out);
// Map entities behind those moves: the inline model a "model" key names
// ("*N"; 0 when empty), the team bits of "bot_notteam", and a jump pad's
// launch point, trigger box and velocity (1 when it gives one).
int AAS_ModelNumberOf(int ent);
int AAS_TeamBarBits(int ent);
int AAS_JumpPadLaunch(int ent, float *launch, float *boxmins, float *boxmaxs, float *velocity);

// Geometry of the world's records; numbers are not range checked.
float AAS_FacePolygonArea(int facenum);
float AAS_AreaConvexVolume(int areanum);
// 0 for a face without edges.
int AAS_FaceMidpoint(int facenum, float *mid);
float AAS_AreaGroundSurface(int areanum);
int AAS_SafeFallHeight();
float AAS_FallImpact(float height);
float AAS_JumpApexHeight(float upspeed);
float AAS_JumpReachDistance(float upspeed);

// Area tests.
int AAS_AreaOnGround(int areanum);
int AAS_AreaIsLiquid(int areanum);
int AAS_AreaSwimmable(int areanum);
int AAS_AreaHasLadder(int areanum);
int AAS_AreaCrouchOnly(int areanum);
int AAS_AreaHasLava(int areanum);
int AAS_AreaHasSlime(int areanum);
int AAS_AreaIsClusterPortal(int areanum);
int AAS_AreaHasTeleporter(int areanum);
int AAS_AreaHasJumpPad(int areanum);
int AAS_AreaIsForbidden(int areanum);
