// Private to the renderer: its records, its global state and the helpers its
// files share.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "renderer/tr_public.h"

// The renderer's copy of the engine services, valid from one exchange to
// the next; the renderer reaches the engine only through it.
extern rendererImport_t ri;

// Fills the 39 export slots with the renderer's operations.
void R_FillExports(rendererExport_t *exports);

struct image_t;          // the image manager's record
struct worldData_t;      // the loaded world map
struct worldFog_t;       // one fog volume of the world
struct modelRecord_t;    // one registered model
struct gridSurface_t;    // a curved-surface grid of the world

// ---- GL entry points ----

// The core entry points, resolved by name in this order at start-up.
#define GL_CORE_FUNCTIONS(X)                                                            \
  X(void, glAlphaFunc, (GLenum func, GLclampf ref))                                     \
  X(void, glBindTexture, (GLenum target, GLuint texture))                               \
  X(void, glBlendFunc, (GLenum src, GLenum dst))                                        \
  X(void, glClear, (GLbitfield mask))                                                   \
  X(void, glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a))               \
  X(void, glClearDepth, (GLclampd depth))                                               \
  X(void, glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                      \
  X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))            \
  X(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const void *p))     \
  X(void, glCullFace, (GLenum mode))                                                    \
  X(void, glDeleteTextures, (GLsizei n, const GLuint *textures))                        \
  X(void, glDepthFunc, (GLenum func))                                                   \
  X(void, glDepthMask, (GLboolean flag))                                                \
  X(void, glDepthRange, (GLclampd zNear, GLclampd zFar))                                \
  X(void, glDisable, (GLenum cap))                                                      \
  X(void, glDisableClientState, (GLenum array))                                         \
  X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count))                      \
  X(void, glDrawBuffer, (GLenum mode))                                                  \
  X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void *ix))    \
  X(void, glEnable, (GLenum cap))                                                       \
  X(void, glEnableClientState, (GLenum array))                                          \
  X(void, glFinish, ())                                                                 \
  X(void, glGenTextures, (GLsizei n, GLuint * textures))                                \
  X(void, glGetBooleanv, (GLenum pname, GLboolean * params))                            \
  X(GLenum, glGetError, ())                                                             \
  X(void, glGetIntegerv, (GLenum pname, GLint * params))                                \
  X(const GLubyte *, glGetString, (GLenum name))                                        \
  X(void, glLineWidth, (GLfloat width))                                                 \
  X(void, glLoadIdentity, ())                                                           \
  X(void, glLoadMatrixf, (const GLfloat *m))                                            \
  X(void, glMatrixMode, (GLenum mode))                                                  \
  X(void, glNormalPointer, (GLenum type, GLsizei stride, const void *p))                \
  X(void, glPolygonMode, (GLenum face, GLenum mode))                                    \
  X(void, glPolygonOffset, (GLfloat factor, GLfloat units))                             \
  X(void, glPopMatrix, ())                                                              \
  X(void, glPushMatrix, ())                                                             \
  X(void, glReadPixels,                                                                 \
    (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void *pixels)) \
  X(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h))                          \
  X(void, glShadeModel, (GLenum mode))                                                  \
  X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask))                         \
  X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass))                       \
  X(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void *p))  \
  X(void, glTexEnvi, (GLenum target, GLenum pname, GLint param))                        \
  X(void, glTexImage2D,                                                                 \
    (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,    \
     GLenum format, GLenum type, const void *pixels))                                   \
  X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param))                  \
  X(void, glTexSubImage2D,                                                              \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, \
     GLenum type, const void *pixels))                                                  \
  X(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const void *p))    \
  X(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h))

#define GL_ENTRY_POINT(ret, name, args) ret(APIENTRY *name) args;
struct glEntryPoints_t {
  GL_CORE_FUNCTIONS(GL_ENTRY_POINT)
};
#undef GL_ENTRY_POINT
static_assert(sizeof(glEntryPoints_t) == 48 * sizeof(void *));

// Null until start-up resolves them; cleared by a shutdown that lets the
// context go.
extern glEntryPoints_t qgl;

// The extension entry points the probe looks up; null when absent or off.
struct glExtensionPoints_t {
  PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2fARB;
  PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
  PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB;
  PFNGLLOCKARRAYSEXTPROC glLockArraysEXT;
  PFNGLUNLOCKARRAYSEXTPROC glUnlockArraysEXT;
  PFNGLGENPROGRAMSARBPROC glGenProgramsARB;
  PFNGLDELETEPROGRAMSARBPROC glDeleteProgramsARB;
  PFNGLPROGRAMSTRINGARBPROC glProgramStringARB;
  PFNGLBINDPROGRAMARBPROC glBindProgramARB;
  PFNGLPROGRAMLOCALPARAMETER4FARBPROC glProgramLocalParameter4fARB;
  PFNGLPROGRAMLOCALPARAMETER4FVARBPROC glProgramLocalParameter4fvARB;
  PFNGLGENBUFFERSARBPROC glGenBuffersARB;
  PFNGLDELETEBUFFERSARBPROC glDeleteBuffersARB;
  PFNGLBINDBUFFERARBPROC glBindBufferARB;
  PFNGLBUFFERDATAARBPROC glBufferDataARB;
  PFNGLBINDRENDERBUFFERPROC glBindRenderbuffer;
  PFNGLDELETEFRAMEBUFFERSPROC glDeleteFramebuffers;
  PFNGLDELETERENDERBUFFERSPROC glDeleteRenderbuffers;
  PFNGLGENRENDERBUFFERSPROC glGenRenderbuffers;
  PFNGLRENDERBUFFERSTORAGEPROC glRenderbufferStorage;
  PFNGLGETRENDERBUFFERPARAMETERIVPROC glGetRenderbufferParameteriv;
  PFNGLISFRAMEBUFFERPROC glIsFramebuffer;
  PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer;
  PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC glCheckFramebufferStatus;
  PFNGLFRAMEBUFFERTEXTURE2DPROC glFramebufferTexture2D;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC glFramebufferRenderbuffer;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC glGetFramebufferAttachmentParameteriv;
  PFNGLBLITFRAMEBUFFERPROC glBlitFramebuffer;
  PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC glRenderbufferStorageMultisample;  // optional
  PFNGLGETINTERNALFORMATIVPROC glGetInternalformativ;                        // optional
};
extern glExtensionPoints_t qglext;

inline constexpr int MAX_EXTENSIONS_TEXT = 32768;

// What the extension probe found beyond the configuration record.
struct glFeatures_t {
  char extensions[MAX_EXTENSIONS_TEXT];  // the whole text, for the tests
  int32_t versionNumber;                 // GL_VERSION x 10, 2.1 gives 21
  int32_t clampMode;                     // GL_CLAMP or GL_CLAMP_TO_EDGE
  int32_t anisotropyAvailable;
  int32_t maxAnisotropy;
  int32_t windowWidth, windowHeight;    // as the window set-up opened it
  int32_t captureWidth, captureHeight;  // screenshots and video frames
};
extern glFeatures_t glFeatures;

// ---- Limits ----

inline constexpr int MAX_SHADERS = 16384;
inline constexpr int SHADER_HASH_SIZE = 1024;
inline constexpr int MAX_SHADER_STAGES = 8;
inline constexpr int MAX_SHADER_DEFORMS = 3;
inline constexpr int MAX_IMAGE_ANIMATIONS = 24;
inline constexpr int TR_MAX_TEXMODS = 4;
inline constexpr int MAX_REFENTITIES = 4095;
inline constexpr int REFENTITYNUM_WORLD = MAX_REFENTITIES;  // the world in sort keys
inline constexpr int MAX_DLIGHTS = 64;
inline constexpr int MAX_DRAWSURFS = 131072;
inline constexpr int MAX_LITSURFS = 131072;
inline constexpr int MAX_RENDER_COMMANDS = 0x80000;
inline constexpr int MAX_VIDEO_HANDLES = 16;  // cinematic handles with a scratch image

// Sort-key fields, from the top bit down: sorted shader index, entity
// number, fog number, dynamic-light flag.
inline constexpr int QSORT_SHADERNUM_SHIFT = 18;
inline constexpr int QSORT_ENTITYNUM_SHIFT = 6;
inline constexpr int QSORT_FOGNUM_SHIFT = 1;
inline constexpr uint32_t QSORT_REFENTITYNUM_MASK = 0x3FFC0;

// ---- Shader records ----

enum waveFunc_t : int32_t {
  WF_NONE,
  WF_SIN,
  WF_SQUARE,
  WF_TRIANGLE,
  WF_SAWTOOTH,
  WF_INVERSE_SAWTOOTH,
  WF_NOISE
};

enum deformKind_t : int32_t {
  DEFORM_NONE,
  DEFORM_WAVE,
  DEFORM_NORMAL,
  DEFORM_BULGE,
  DEFORM_MOVE,
  DEFORM_PROJECTION_SHADOW,
  DEFORM_AUTOSPRITE,
  DEFORM_AUTOSPRITE2,
  DEFORM_TEXT0,
  DEFORM_TEXT1,
  DEFORM_TEXT2,
  DEFORM_TEXT3,
  DEFORM_TEXT4,
  DEFORM_TEXT5,
  DEFORM_TEXT6,
  DEFORM_TEXT7
};

enum tcModKind_t : int32_t {
  TCMOD_NONE,
  TCMOD_TRANSFORM,
  TCMOD_TURB,
  TCMOD_SCROLL,
  TCMOD_SCALE,
  TCMOD_STRETCH,
  TCMOD_ROTATE,
  TCMOD_ENTITY_TRANSLATE
};

enum rgbGen_t : int32_t {
  RGBGEN_BAD,
  RGBGEN_IDENTITY_LIGHTING,
  RGBGEN_IDENTITY,
  RGBGEN_ENTITY,
  RGBGEN_ONE_MINUS_ENTITY,
  RGBGEN_EXACT_VERTEX,
  RGBGEN_VERTEX,
  RGBGEN_ONE_MINUS_VERTEX,
  RGBGEN_WAVE,
  RGBGEN_LIGHTING_DIFFUSE,
  RGBGEN_FOG,
  RGBGEN_CONST
};

enum alphaGen_t : int32_t {
  ALPHAGEN_IDENTITY,
  ALPHAGEN_SKIP,
  ALPHAGEN_ENTITY,
  ALPHAGEN_ONE_MINUS_ENTITY,
  ALPHAGEN_VERTEX,
  ALPHAGEN_ONE_MINUS_VERTEX,
  ALPHAGEN_LIGHTING_SPECULAR,
  ALPHAGEN_WAVE,
  ALPHAGEN_PORTAL,
  ALPHAGEN_CONST
};

enum tcGen_t : int32_t {
  TCGEN_BAD,
  TCGEN_IDENTITY,
  TCGEN_LIGHTMAP,
  TCGEN_TEXTURE,
  TCGEN_ENVIRONMENT,
  TCGEN_ENVIRONMENT_FIRST_PERSON,
  TCGEN_FOG,
  TCGEN_VECTOR
};

enum cullType_t : int32_t { CULL_FRONT, CULL_BACK, CULL_TWO_SIDED };
enum fogPass_t : int32_t { FOGPASS_NONE, FOGPASS_EQUAL, FOGPASS_LEQUAL };
enum fogAdjust_t : int32_t { FOGADJUST_NONE, FOGADJUST_RGB, FOGADJUST_RGBA, FOGADJUST_ALPHA };

enum lightmapIndex_t : int32_t {
  LIGHTMAP_2D = -4,  // interface pictures
  LIGHTMAP_BY_VERTEX = -3,
  LIGHTMAP_WHITE = -2,  // identity lighting
  LIGHTMAP_NONE = -1,   // lit from the light grid
};

// Sort values; a script may give any number, lower draws first.
enum shaderSort_t : int32_t {
  SORT_BAD = 0,
  SORT_PORTAL = 1,
  SORT_SKY = 2,
  SORT_OPAQUE = 3,
  SORT_DECAL = 4,
  SORT_SEE_THROUGH = 5,
  SORT_BANNER = 6,
  SORT_FOG = 7,
  SORT_UNDERWATER = 8,
  SORT_BLEND = 9,
  SORT_ADDITIVE = 10,
  SORT_STENCIL_SHADOW = 14,
  SORT_NEAREST = 16
};

// Stage state bits, as GL_State applies them.
enum : uint32_t {
  GLS_SRCBLEND_ZERO = 0x1,
  GLS_SRCBLEND_ONE = 0x2,
  GLS_SRCBLEND_DST_COLOR = 0x3,
  GLS_SRCBLEND_ONE_MINUS_DST_COLOR = 0x4,
  GLS_SRCBLEND_SRC_ALPHA = 0x5,
  GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x6,
  GLS_SRCBLEND_DST_ALPHA = 0x7,
  GLS_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x8,
  GLS_SRCBLEND_ALPHA_SATURATE = 0x9,
  GLS_SRCBLEND_BITS = 0x0F,

  GLS_DSTBLEND_ZERO = 0x10,
  GLS_DSTBLEND_ONE = 0x20,
  GLS_DSTBLEND_SRC_COLOR = 0x30,
  GLS_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x40,
  GLS_DSTBLEND_SRC_ALPHA = 0x50,
  GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x60,
  GLS_DSTBLEND_DST_ALPHA = 0x70,
  GLS_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x80,
  GLS_DSTBLEND_BITS = 0xF0,

  GLS_DEPTHMASK_TRUE = 0x100,
  GLS_POLYMODE_LINE = 0x200,
  GLS_DEPTHTEST_DISABLE = 0x400,
  GLS_DEPTHFUNC_EQUAL = 0x800,

  GLS_ATEST_GT_0 = 0x1000,
  GLS_ATEST_LT_80 = 0x2000,
  GLS_ATEST_GE_80 = 0x3000,
  GLS_ATEST_BITS = 0x3000,

  GLS_DEFAULT = GLS_DEPTHMASK_TRUE,
};

struct waveform_t {
  float base;
  float amplitude;
  float phase;
  float frequency;  // cycles per second
  waveFunc_t func;
};

struct vertexDeform_t {
  deformKind_t kind;
  vec3_t moveVector;
  waveform_t wave;
  float spread;  // the reciprocal of the script's divisor, 100 for 0
  float bulgeWidth;
  float bulgeHeight;
  float bulgeSpeed;
};

struct tcMod_t {
  tcModKind_t kind;
  waveform_t wave;  // stretch and turbulence
  float matrix[2][2];
  float translate[2];
  float scale[2];
  float scroll[2];    // units per second
  float rotateSpeed;  // degrees per second
};

struct texBundle_t {
  image_t *images[MAX_IMAGE_ANIMATIONS];  // frame 0 is the stage's image
  int32_t numImages;                      // more than 1: animated
  double imageAnimationSpeed;             // frames per second
  tcGen_t tcGen;
  vec3_t tcGenVectors[2];
  int32_t numTexMods;
  tcMod_t *texMods;  // owned by the stage
  int32_t videoMapHandle;
  int32_t isLightmap;
  int32_t isVideoMap;
  int32_t isScreenMap;
};

struct shaderStage_t {
  int32_t active;
  texBundle_t bundle[2];  // bundle 1 only in stages merged for multitexture
  waveform_t rgbWave;
  rgbGen_t rgbGen;
  waveform_t alphaWave;
  alphaGen_t alphaGen;
  byte constantColor[4];
  uint32_t stateBits;
  int32_t mtEnv;  // 0 single texture, else the environment of bundle 1
  fogAdjust_t adjustColorsForFog;
  int32_t isDetail;
  int32_t depthFragment;
  // The static world buffers: program table indexes (plain, fog with the
  // viewer inside, outside; plain, fog) and the byte offsets of the stage's
  // colour, base and second coordinate arrays in the vertex buffer.
  int32_t vboVertexProgram[3];
  int32_t vboFragmentProgram[2];
  int32_t vboColorOffset, vboTexCoordOffset, vboTexCoord2Offset;
  // 1 coordinate set 0 in use, 2 set 1 as well; the world buffers add 4
  // and 8 for sets computed by their vertex programs.
  int32_t tessFlags;
};

struct skyParms_t {
  float cloudHeight;
  image_t *outerbox[6];  // rt, bk, lf, ft, up, dn
  image_t *innerbox[6];
};

struct fogParms_t {
  vec3_t color;
  float depthForOpaque;
};

struct shaderRecord_t {
  char name[MAX_QPATH];         // without extension
  int32_t lightmapSearchIndex;  // the index asked for; lookups compare it
  int32_t lightmapIndex;        // the index in effect
  int32_t index;                // the handle
  int32_t sortedIndex;          // what sort keys carry
  float sort;
  int32_t defaultShader;
  int32_t explicitlyDefined;
  int32_t surfaceFlags;
  int32_t contentFlags;
  int32_t entityMergable;
  int32_t isSky;
  skyParms_t sky;
  fogParms_t fogParms;
  float portalRange;
  int32_t multitextureEnv;
  cullType_t cullType;
  int32_t polygonOffset;
  int32_t imgFlags;  // 1 no mip-maps, 2 no picmip, 8 no vertex-light collapse
  fogPass_t fogPass;
  int32_t needsNormal;
  int32_t needsST2;
  int32_t numDeforms;
  vertexDeform_t deforms[MAX_SHADER_DEFORMS];
  int32_t numUnfoggedPasses;  // the stage count
  shaderStage_t *stages[MAX_SHADER_STAGES];
  int32_t lightingStage;  // the light pass's bundle: stage, -1 none
  int32_t lightingBundle;
  int32_t isStaticShader;  // surfaces may come from the world's static buffers
  // The static world buffers: bytes per vertex of the stages' arrays, the
  // byte offsets of the shader's index block, vertex block and normals
  // (-1 until its first item arrives), the counts of all its items and what
  // of them has been copied so far.
  int32_t vboStageBytes;
  int32_t vboIndexOffset, vboVertexOffset, vboNormalOffset;
  int32_t vboIndexCount, vboVertexCount;
  int32_t vboIndexesUsed, vboVertexesUsed;
  int32_t hasScreenMap;
  float lightmapOffset[2];  // this shader's place in a merged lightmap atlas
  void (*optimalStageIteratorFunc)();
  double clampTime;   // 0: none
  double timeOffset;  // subtracted from the scene time
  shaderRecord_t *remappedShader;
  shaderRecord_t *next;  // the name-hash chain
};

// ---- Images ----

inline constexpr int MAX_DRAWIMAGES = 2048;
inline constexpr int IMAGE_HASH_SIZE = 1024;

enum : int32_t {
  IMGFLAG_MIPMAP = 0x1,
  IMGFLAG_PICMIP = 0x2,
  IMGFLAG_CLAMPTOEDGE = 0x4,
  IMGFLAG_CLAMPTOBORDER = 0x8,
  IMGFLAG_NO_COMPRESSION = 0x10,
  IMGFLAG_NOLIGHTSCALE = 0x20,
  IMGFLAG_LIGHTMAP = 0x40,
  IMGFLAG_NOSCALE = 0x80,
  IMGFLAG_RGB = 0x100,
  IMGFLAG_COLORSHIFT = 0x200,
};

struct image_t {
  char *imgName;     // the registry key
  char *loadedName;  // the file really read, without its directories
  image_t *next;     // the hash chain
  int32_t width, height;
  int32_t uploadWidth, uploadHeight;
  int32_t flags;
  GLuint texnum;
  int32_t frameUsed;  // set when bound
  int32_t internalFormat;
  int32_t TMU;
};

// ---- The GL state cache ----

inline constexpr int MAX_TEXTURE_UNITS = 8;

enum : int32_t { CLS_COLOR_ARRAY = 1, CLS_TEXCOORD_ARRAY = 2, CLS_NORMAL_ARRAY = 4 };

struct glState_t {
  GLuint currenttextures[MAX_TEXTURE_UNITS];
  int32_t currenttmu;
  int32_t finishCalled;
  int32_t texEnv[2];
  int32_t faceCulling;  // cullType_t, -1 unset
  uint32_t glStateBits;
  uint32_t glClientStateBits[MAX_TEXTURE_UNITS];
  int32_t currentArray;  // the current client texture unit
};
extern glState_t glState;

// ---- The batch buffer ----

inline constexpr int SHADER_MAX_VERTEXES = 1000;
inline constexpr int SHADER_MAX_INDEXES = 6000;

struct batchBuffer_t {
  uint32_t indexes[SHADER_MAX_INDEXES];
  float xyz[SHADER_MAX_VERTEXES * 2][4];
  float normal[SHADER_MAX_VERTEXES][4];
  float texCoords[SHADER_MAX_VERTEXES][2];
  float texCoords2[SHADER_MAX_VERTEXES][2];
  float texCoords00[SHADER_MAX_VERTEXES][2];
  byte vertexColors[SHADER_MAX_VERTEXES][4];
  int32_t vertexDlightBits[SHADER_MAX_VERTEXES];
  byte stageColors[SHADER_MAX_VERTEXES][4];
  float stageTexCoords[2][SHADER_MAX_VERTEXES][2];
  float (*texCoordPointers[2])[2];
  byte constantColor255[SHADER_MAX_VERTEXES][4];
  int32_t lastSurfaceKind;
  int32_t pendingWorldItem;
  int32_t worldBuffersAllowed;
  shaderRecord_t *shader;
  double shaderTime;
  int32_t fogNum;
  int32_t dlightBits;
  int32_t numIndexes, numVertexes;
  const struct dlight_t *light;
  int32_t lightPass;
  int32_t lightParamsStale;
  int32_t lightPassCull;
  int32_t needsNormal;
  int32_t numPasses;
  shaderStage_t **xstages;
};
extern batchBuffer_t tess;

// ---- Scene records ----

// The first word of every drawable surface record.
enum surfaceKind_t : int32_t {
  SF_BAD,
  SF_SKIP,
  SF_FACE,
  SF_GRID,
  SF_TRIANGLES,
  SF_POLY,
  SF_MD3,
  SF_MDR,
  SF_IQM,
  SF_FLARE,
  SF_ENTITY,
  SF_NUM_SURFACE_TYPES
};

struct drawSurface_t {
  uint32_t sort;
  surfaceKind_t *surface;
};

struct litSurface_t {
  uint32_t sort;  // the light flag always 0
  surfaceKind_t *surface;
  litSurface_t *next;
};

struct dlight_t {
  vec3_t origin;
  vec3_t origin2;  // end point of a linear light
  vec3_t dir;      // origin2 - origin
  vec3_t color;
  float radius;
  vec3_t transformed;  // both points in the current entity's space
  vec3_t transformed2;
  int32_t additive;
  int32_t linear;
  litSurface_t *head, *tail;  // this light's lit surfaces
};
static_assert(sizeof(dlight_t) == 104);
static_assert(offsetof(dlight_t, transformed) == 52);
static_assert(offsetof(dlight_t, additive) == 76);
static_assert(offsetof(dlight_t, head) == 88);

// One scene polygon.
struct scenePoly_t {
  surfaceKind_t surfaceType;  // SF_POLY
  assetHandle_t hShader;
  int32_t fogIndex;
  int32_t numVerts;
  polyVert_t *verts;
};
static_assert(sizeof(scenePoly_t) == 24);

// The scene's copy of an entity, with what lighting adds to it.
struct sceneEntity_t {
  refEntity_t e;
  int32_t needDlights;
  int32_t lightingCalculated;
  vec3_t lightDir;
  vec3_t ambientLight;
  byte ambientLightInt[4];
  vec3_t directedLight;
  vec3_t shadowLightDir;
  int32_t intShaderTime;
  int32_t spare;  // the record's last word, unused
};
static_assert(sizeof(sceneEntity_t) == 208);
static_assert(offsetof(sceneEntity_t, needDlights) == 140);
static_assert(offsetof(sceneEntity_t, ambientLightInt) == 172);
static_assert(offsetof(sceneEntity_t, intShaderTime) == 200);

// A frame of reference: the viewer, the world or an entity.
struct viewOrientation_t {
  vec3_t origin;
  vec3_t axis[3];
  vec3_t viewerOrigin;  // the viewer in this frame
  float modelView[16];
};
static_assert(sizeof(viewOrientation_t) == 31 * 4);

enum portalKind_t : int32_t { PORTAL_NONE, PORTAL_CAMERA, PORTAL_MIRROR };

// One view: the main scene view or a portal or mirror view inside it.
struct viewParams_t {
  viewOrientation_t orientation;
  viewOrientation_t world;
  vec3_t visibilityOrigin;
  portalKind_t portalKind;
  int32_t frameSceneNumber;
  int32_t frameNumber;
  plane_t portalPlane;
  int32_t viewportX, viewportY, viewportWidth, viewportHeight;  // y from the bottom
  int32_t scissorX, scissorY, scissorWidth, scissorHeight;
  float fovX, fovY;
  float projection[16];
  plane_t frustum[5];  // sides 0 and 1, lower 2, upper 3, near 4
  vec3_t visibleBounds[2];
  float farDistance;
  int32_t stereoEye;
  uint32_t lightCount;
  dlight_t *lights;
};

// The scene being drawn: the caller's view and the frame's lists.
struct sceneDef_t {
  int32_t x, y, width, height;
  float fovX, fovY;
  vec3_t viewOrigin;
  vec3_t viewAxis[3];
  int32_t time;
  int32_t sceneFlags;  // 0x1 no world, 0x4 plain-colour frame
  byte areaMask[32];
  int32_t areaMaskModified;
  double floatTime;  // seconds
  char text[8][32];
  int32_t numEntities;
  sceneEntity_t *entities;
  int32_t numDlights;
  dlight_t *dlights;
  int32_t numPolys;
  scenePoly_t *polys;
  int32_t numDrawSurfs;
  drawSurface_t *drawSurfs;
  int32_t numLitSurfs;
  litSurface_t *litSurfs;
};

// Render flags of refEntity_t the back end reads.
inline constexpr int REF_DEPTH_HACK = 0x8;
inline constexpr int REF_NO_FOG = 0x10;

inline constexpr int RDF_NOWORLDMODEL = 0x1;
inline constexpr int RDF_HYPERSPACE = 0x4;

// ---- Render commands ----

enum renderCommandId_t : int32_t {
  RC_END_OF_LIST,
  RC_SET_COLOR,
  RC_STRETCH_PIC,
  RC_DRAW_SURFS,
  RC_DRAW_BUFFER,
  RC_SWAP_BUFFERS,
  RC_FINISHBLOOM,
  RC_COLORMASK,
  RC_CLEARDEPTH,
  RC_CLEARCOLOR,
  RC_COMMAND_COUNT
};

struct setColorCommand_t {
  int32_t commandId;
  float color[4];
};
struct stretchPicCommand_t {
  int32_t commandId;
  const shaderRecord_t *shader;
  float x, y, w, h;
  float s1, t1, s2, t2;
};
struct drawSurfsCommand_t {
  int32_t commandId;
  sceneDef_t refdef;
  viewParams_t viewParms;
  drawSurface_t *drawSurfs;
  int32_t numDrawSurfs;
};
struct drawBufferCommand_t {
  int32_t commandId;
  int32_t buffer;
};
struct swapBuffersCommand_t {
  int32_t commandId;
};
struct finishBloomCommand_t {
  int32_t commandId;
};
struct colorMaskCommand_t {
  int32_t commandId;
  byte rgba[4];
};
struct clearDepthCommand_t {
  int32_t commandId;
};
struct clearColorCommand_t {
  int32_t commandId;
  int32_t fullscreen;
  int32_t frontAndBack;
  int32_t colorMask;  // turn every channel on first
};

// The bytes a command of that number takes in the list (a multiple of 8);
// 0 for the end marker and unknown numbers.
int R_CommandSize(int commandId);

struct renderCommandList_t {
  alignas(8) byte cmds[MAX_RENDER_COMMANDS];
  int32_t used;
};

// The back-end data block, allocated from the hunk at each start; the
// polygon arrays follow it.
struct backEndData_t {
  drawSurface_t drawSurfs[MAX_DRAWSURFS];
  litSurface_t litSurfs[MAX_LITSURFS];
  dlight_t dlights[MAX_DLIGHTS];
  sceneEntity_t entities[MAX_REFENTITIES];
  scenePoly_t *polys;
  polyVert_t *polyVerts;
  renderCommandList_t commands;
};

// ---- Global state ----

// What r_speeds prints, cleared at the end of each frame.
struct frontEndCounters_t {
  int32_t c_leafs;
  int32_t c_sphere_cull_patch_in, c_sphere_cull_patch_clip, c_sphere_cull_patch_out;
  int32_t c_box_cull_patch_in, c_box_cull_patch_clip, c_box_cull_patch_out;
  int32_t c_sphere_cull_md3_in, c_sphere_cull_md3_clip, c_sphere_cull_md3_out;
  int32_t c_box_cull_md3_in, c_box_cull_md3_clip, c_box_cull_md3_out;
  int32_t c_dlightSurfaces, c_dlightSurfacesCulled;
  int32_t c_flareAdds, c_flareTests, c_flareRenders;
  int32_t c_lightLeafs, c_dlightsCulled;  // of the per-light gathering
};

struct backEndCounters_t {
  int32_t c_shaders, c_surfaces, c_vertexes, c_indexes, c_totalIndexes;
  float c_overDraw;
  int32_t c_dlightVertexes, c_dlightIndexes;
  int32_t c_litBatches, c_litVertexes, c_litIndexes;
  int32_t c_lightVertexes, c_lightIndexes;
  int32_t c_dlightCulledIndexes;  // dropped by the light pass's CPU culling
};

struct rendererGlobals_t {
  int32_t registered;
  worldData_t *world;
  image_t *defaultImage, *whiteImage, *dlightImage, *fogImage;
  image_t *scratchImage[MAX_VIDEO_HANDLES];
  float identityLight;
  int32_t identityLightByte;
  float lightmapScale[2];
  vec3_t sunLight, sunDirection;
  shaderRecord_t *sunShader;
  shaderRecord_t *shadowShader;
  shaderRecord_t *projectionShadowShader;
  shaderRecord_t *flareShader;
  shaderRecord_t *defaultShader;
  shaderRecord_t *cinematicShader;
  int32_t frameCount;     // frames begun
  int32_t frameSceneNum;  // scenes of this frame
  int32_t sceneCount;
  int32_t frontEndMsec;
  int32_t viewCount, visCount, lightCount;
  int32_t currentEntityNum;
  uint32_t shiftedEntityNum;  // the entity in sort-key position
  sceneEntity_t *currentEntity;
  sceneEntity_t worldEntity;
  modelRecord_t *currentModel;
  int32_t viewCluster;  // of the last leaf marking, -1 none
  int32_t numSkins;
  sceneDef_t refdef;
  viewParams_t viewParms;
  viewOrientation_t orientation;  // of the entity being processed
  frontEndCounters_t pc;
  int32_t stereoFrame;
  int32_t vertexLightAllowed;
  int32_t maxPolys, maxPolyVerts;  // the latched limits of this start
  int32_t framebuffersInUse;       // the scene is drawn into a framebuffer object
  int32_t overbrightBits;
  int32_t usesScreenMap;  // some shader draws the copy of the screen
  int32_t numImages;
  image_t *images[MAX_DRAWIMAGES];  // in creation order
  image_t *imageHash[IMAGE_HASH_SIZE];
  int32_t textureMinFilter, textureMagFilter;  // of mip-mapped images
  byte gammaTable[256], intensityTable[256];
  int32_t mapLoading;       // world textures are being loaded
  int32_t worldMapLoaded;   // a load began; only a renderer start clears it
  const byte *externalVis;  // visibility rows a caller handed over, or NULL
  int32_t numLightmaps;
  image_t **lightmaps;
  int32_t numModels;
  modelRecord_t *models[1024];  // by handle, slot 0 the bad model
  // The shader registry.
  int32_t numShaders;
  shaderRecord_t *shaders[MAX_SHADERS];        // by handle
  shaderRecord_t *sortedShaders[MAX_SHADERS];  // by sort, stable
  shaderRecord_t *shaderHash[SHADER_HASH_SIZE];
};

// What a video capture asked for; taken at the next swap.
struct videoCapture_t {
  int32_t width, height;
  byte *captureBuffer;
  byte *encodeBuffer;
  int32_t motionJpeg;
};

// Bits of the screenshot mask.
inline constexpr int SCREENSHOT_TGA = 0x1, SCREENSHOT_JPEG = 0x2, SCREENSHOT_BMP = 0x4;
inline constexpr int SCREENSHOT_CLIPBOARD = 0x8;  // the BMP goes to the clipboard
inline constexpr int SCREENSHOT_VIDEO = 0x10;

// The file names and silent flags of the pending TGA, JPEG and BMP shots.
struct screenshotRequests_t {
  char names[3][1024];
  int32_t silent[3];
};

struct backEndRecord_t {
  sceneDef_t refdef;
  viewParams_t viewParms;
  viewOrientation_t orientation;  // of the current entity
  const sceneEntity_t *currentEntity;
  int32_t projection2D;
  byte color2D[4];
  int32_t skyRenderedThisView;
  int32_t doneBloom;
  int32_t doneSurfaces;
  int32_t doneShowImages;
  int32_t isHyperspace;
  sceneEntity_t entity2D;  // the entity of 2-D pictures
  int32_t screenshotMask;
  videoCapture_t videoCapture;
  screenshotRequests_t shots;
  int32_t throttle;  // the next issue of the list skips the back end
  int32_t backEndMsec;
  backEndCounters_t pc;
};

extern rendererGlobals_t tr;
extern backEndRecord_t backEnd;
extern backEndData_t *backEndData;

// ---- Variables ----

// One row of the renderer's variable table.
struct rendererVariable_t {
  const char *name;
  const char *value;
  uint32_t flags;
  cvarValidate_t validate;
  const char *mins, *maxs;  // NULL for an open end
  int group;                // 1: the end of the frame reacts to a change
  const char *description;
  cvar_t **target;  // where the renderer keeps the record, or NULL
};

inline constexpr int RENDERER_VARIABLE_COUNT = 109;

// The table in registration order (RENDERER_VARIABLE_COUNT rows).
const rendererVariable_t *R_VariableTable();
// Registers the table through the import table.
void R_RegisterVariables();

// The variables the renderer reads through a record of its own.
#define RENDERER_VARIABLE_POINTERS(X) \
  X(r_speeds)                         \
  X(r_skipBackEnd)                    \
  X(r_anaglyphMode)                   \
  X(r_drawBuffer)                     \
  X(r_fastsky)                        \
  X(r_maxpolys)                       \
  X(r_maxpolyverts)                   \
  X(r_ignoreGLErrors)                 \
  X(r_ext_multisample)                \
  X(r_hdr)                            \
  X(r_textureMode)                    \
  X(r_gamma)                          \
  X(r_vertexLight)                    \
  X(r_allowExtensions)                \
  X(r_ext_compressed_textures)        \
  X(r_ext_multitexture)               \
  X(r_ext_compiled_vertex_array)      \
  X(r_ext_texture_env_add)            \
  X(r_ext_texture_filter_anisotropic) \
  X(r_ext_max_anisotropy)             \
  X(r_fbo)                            \
  X(r_renderScale)                    \
  X(r_renderWidth)                    \
  X(r_renderHeight)                   \
  X(r_ext_supersample)                \
  X(r_ignorehwgamma)                  \
  X(r_finish)                         \
  X(r_texturebits)                    \
  X(r_picmip)                         \
  X(r_nomip)                          \
  X(r_clear)                          \
  X(r_nobind)                         \
  X(r_showImages)                     \
  X(r_debugSurface)                   \
  X(r_drawSun)                        \
  X(r_znear)                          \
  X(r_bloom)                          \
  X(r_dlightMode)                     \
  X(cg_shadows)                       \
  X(r_lodscale)                       \
  X(r_lodbias)                        \
  X(r_overBrightBits)                 \
  X(r_intensity)                      \
  X(r_defaultImage)                   \
  X(r_simpleMipMaps)                  \
  X(r_roundImagesDown)                \
  X(r_colorMipLevels)                 \
  X(r_mapGreyScale)                   \
  X(r_mapOverBrightBits)              \
  X(r_mergeLightmaps)                 \
  X(r_bloom_passes)                   \
  X(r_detailtextures)                 \
  X(r_neatsky)                        \
  X(r_printShaders)                   \
  X(r_dlightSpecPower)                \
  X(r_dlightSpecColor)                \
  X(r_bloom_threshold_mode)           \
  X(r_bloom_blend_base)               \
  X(r_bloom_modulate)                 \
  X(r_bloom_filter_size)              \
  X(r_greyscale)                      \
  X(r_stencilbits)                    \
  X(r_lodCurveError)                  \
  X(r_zproj)                          \
  X(r_stereoSeparation)               \
  X(r_dynamiclight)                   \
  X(r_dlightScale)                    \
  X(r_dlightIntensity)                \
  X(r_dlightSaturation)               \
  X(r_railWidth)                      \
  X(r_railCoreWidth)                  \
  X(r_railSegmentLength)              \
  X(r_norefresh)                      \
  X(r_drawentities)                   \
  X(r_nocull)                         \
  X(r_flares)

#define RENDERER_VARIABLE(name) extern cvar_t *name;
RENDERER_VARIABLE_POINTERS(RENDERER_VARIABLE)
#undef RENDERER_VARIABLE

// ---- The command list (tr_cmds.cpp) ----

// Reserves a command of bytes (rounded up to 8) in the list; NULL when it
// would not leave room for the end marker and the final swap.
void *R_GetCommandBuffer(int bytes);
// Ends the list and runs the back end when the frame should be drawn.
void R_RunCommandList();
// Queues the current view's sorted draw surfaces with copies of the scene
// definition and the view; does not check the registered flag.
void R_QueueDrawSurfaces(drawSurface_t *drawSurfs, int numDrawSurfs);
// Allocates the back-end data block for the polygon limits; negative limits
// count as 0 and the size is checked before the hunk is asked.
void R_AllocBackEndData(int maxPolys, int maxPolyVerts);
void RE_SetDrawColor(const float *rgba);
void RE_DrawStretchedImage(float x, float y, float w, float h, float s1, float t1, float s2,
                           float t2, assetHandle_t hShader);
void RE_BeginFrame(int stereoFrame);
void RE_FinishFrame(int *frontEndMsec, int *backEndMsec);
void RE_ApplyBloomNow();
void RE_LimitBackEndRate();
void RE_CaptureVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer,
                          int motionJpeg);

// ---- The shader registry (tr_shader_registry.cpp) ----

// The shader of a handle; the default shader, with a warning, out of range.
shaderRecord_t *R_GetShaderByHandle(assetHandle_t hShader);
// The loaded shader of that name (extension dropped, any case), else the
// default shader; loads nothing.
shaderRecord_t *R_ShaderByName(const char *name);
// The loaded shader of that name and requested lightmap index (or a default
// shader of that name), else NULL.
shaderRecord_t *R_FindLoadedShader(const char *name, int lightmapIndex);
// Stores a completed scratch shader and its stages in the hunk, keeps the
// sorted array and the queued sort keys in step; the default shader when
// the registry is full.
shaderRecord_t *GeneratePermanentShader(const shaderRecord_t *scratch, const shaderStage_t *stages);
// Empties the registry.
void R_ClearShaderRegistry();
void RE_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset);
// Copies name without its extension into out (MAX_QPATH bytes).
void R_StripExtension(const char *name, char *out, int size);

// ---- Start-up and shutdown (tr_startup.cpp, tr_extensions.cpp) ----

inline constexpr int FUNCTABLE_SIZE = 1024;
inline constexpr int FUNCTABLE_MASK = FUNCTABLE_SIZE - 1;
inline constexpr int FOG_TABLE_SIZE = 256;
extern float rendererSinTable[FUNCTABLE_SIZE];
extern float rendererSquareTable[FUNCTABLE_SIZE];
extern float rendererTriangleTable[FUNCTABLE_SIZE];
extern float rendererSawToothTable[FUNCTABLE_SIZE];
extern float rendererInverseSawToothTable[FUNCTABLE_SIZE];
extern float rendererFogTable[FOG_TABLE_SIZE];

// Reads the driver's strings and extensions into the configuration record
// and resolves the extension entry points the variables allow.
void R_ProbeExtensions();
// Whether the full extension text names the extension: the first match,
// ignoring case, must end the text or be followed by a space.
int R_HasExtension(const char *name);
// The milliseconds at the last GL start.
int R_StartTime();

// ---- Start-up and the start-up window (tr_main.cpp) ----

// The four side planes every box lies in front of, until a view sets them.
void R_ResetViewFrustum();

void R_Init();
void RE_StartLevelAssets(gfxConfig_t *config);
// Drop error with the text, except between the start of export slot 1 and
// the first frame, where the text is printed as a warning and the caller
// falls back as for a missing file.
void R_ContentError(const char *fmt, ...) XORM_PRINTF(1, 2);
// Whether the start-up window is open.
int R_InStartupWindow();
void R_OpenStartupWindow();
void R_CloseStartupWindow();
// The renderer's configuration record.
extern gfxConfig_t glConfig;

// ---- The back end ----

// Runs the render commands from the start of the list.
void RB_RunCommandList(const void *data);
// A GL error is fatal unless r_ignoreGLErrors is set.
void GL_CheckErrors();
// The name of a GL error code (0x500 to 0x505), else NULL.
const char *GL_ErrorName(GLenum code);
void GL_Bind(image_t *image);
void GL_BindTextureId(GLuint texnum);
void GL_SelectTexture(int unit);
void GL_BindToUnit(int unit, GLuint texnum);
void GL_SetCullMode(int mode);
void GL_TexEnv(int env);
void GL_State(uint32_t bits);
void GL_SetClientArrays(int unit, uint32_t mask);
// The projection of the 2-D pictures over the whole render size.
void RB_Setup2D();
// Draws the lit-surface chains of the view's lights.
void RB_DrawLitSurfaceList();
// Draws every image in a grid (r_showImages).
void RB_DrawImageOverview();
// The collision debug callback: a polygon facing the viewer, additively.
void RB_DrawDebugPolygon(int color, int numPoints, const float *points);

// Splits a sort key.
inline void R_DecomposeSortKey(uint32_t sort, shaderRecord_t **shader, int *entityNum, int *fogNum,
                               int *dlightMap) {
  *fogNum = (sort >> QSORT_FOGNUM_SHIFT) & 31;
  *shader = tr.sortedShaders[sort >> QSORT_SHADERNUM_SHIFT];
  *entityNum = (sort >> QSORT_ENTITYNUM_SHIFT) & MAX_REFENTITIES;
  *dlightMap = sort & 1;
}

// ---- The batch, surfaces and passes the later parts build ----

void RB_StartSurface(shaderRecord_t *shader, int fogNum);
void RB_EndSurface();
void RB_CheckOverflow(int verts, int indexes);
// Unbinds the world's index and vertex buffers when bound and clears the
// batch's pending item.
void R_UnbindWorldBuffers();
void RB_DrawSunQuad(shaderRecord_t *sun, float scale);
void RB_ShadowDarken();
void RB_DrawFlares();
// Takes the pending captures at the swap and clears their names.
void RB_TakeScreenshots();
void ARB_DisablePrograms();
void FBO_BindMain();
void FBO_BlitToWindow(int index);
void FBO_ResolveMSAA(int depthOnly);
void FBO_CopyScreenMap();
// The tessellator of each surface kind.
extern void (*rb_tessFuncs[SF_NUM_SURFACE_TYPES])(surfaceKind_t *surface);
void R_SetupEntityOrientation(const sceneEntity_t *entity, const viewParams_t *view,
                              viewOrientation_t *out);
void R_BuildProjectionAndFrustum(viewParams_t *view, float zProjection, int withFrustum);

// ---- GPU programs and the per-pixel light pass (tr_arb.cpp) ----

inline constexpr int ARB_PROGRAM_COUNT = 20;
inline constexpr int ARB_TEXT_SIZE = 4096;

// The program slots: vertex programs 0-3, fragment programs 4-19.
enum arbSlot_t : int32_t {
  ARB_VP_PASSTHROUGH = 0,
  ARB_VP_DLIGHT = 1,
  ARB_VP_DLIGHT_FOG_INSIDE = 2,
  ARB_VP_DLIGHT_FOG_OUTSIDE = 3,
  ARB_FP_DLIGHT = 4,  // + variant: 1 fog, 2 two-sided, 4 linear light
  ARB_FP_DEPTH_FILL = 12,
  ARB_FP_GAMMA = 13,
  ARB_FP_BLOOM_EXTRACT = 14,
  ARB_FP_BLUR = 15,   // the bloom blur, r_bloom_filter_size taps
  ARB_FP_BLUR6 = 16,  // the screen map's blur
  ARB_FP_BLOOM_COMBINE = 17,
  ARB_FP_BLOOM_BLEND = 18,
  ARB_FP_BLOOM_BLEND_GAMMA = 19,
};
inline constexpr int ARB_DLIGHT_FOG = 1, ARB_DLIGHT_TWO_SIDED = 2, ARB_DLIGHT_LINEAR = 4;

struct arbState_t {
  int32_t available;   // all programs compiled
  int32_t bound;       // a pair was bound since the last disable
  GLuint vertexBound;  // the bind cache, 0 = target disabled
  GLuint fragmentBound;
  GLuint programs[ARB_PROGRAM_COUNT];  // generated together, 0 = none
  int32_t blurTaps;                    // r_bloom_filter_size when built
  int32_t blendBase;                   // r_bloom_blend_base when built
};
extern arbState_t arb;

// A program text under construction; an append that does not fit marks
// the text overflowed and leaves it as it was.
struct arbText_t {
  char text[ARB_TEXT_SIZE];
  int32_t length;
  int32_t overflowed;
};
void ARB_TextReset(arbText_t *text);
void ARB_Append(arbText_t *text, const char *fmt, ...) XORM_PRINTF(2, 3);

// The fog values the light programs read, computed for the open batch.
struct fogProgramParms_t {
  float eyeT;
  int32_t eyeOutside;  // eyeT below 0
  float fogDistanceVector[4];
  float fogDepthVector[4];
};

// Binds each target whose program differs from the cached one (0 disables
// the target) and marks programs bound; nothing when programs are off.
void ARB_BindProgramPair(GLuint vertexProgram, GLuint fragmentProgram);
// Slot 0 with slot 12.
void ARB_BindDepthFillPrograms();
// Loads the text into the program on its target; false after a failure,
// which prints the text, deletes every program and leaves them off.
bool ARB_CompileProgram(int fragment, const char *text, GLuint program);
// The same for a built text; an overflowed one fails like a compile error.
bool ARB_CompileText(int fragment, const arbText_t *text, GLuint program);
// Deletes all programs and forgets them (programs become unavailable).
void ARB_DeletePrograms();
// The greyscale lines of the gamma programs for r_greyscale.
void ARB_AppendGreyscale(arbText_t *text);
// A blur of taps samples whose offsets and weights are local parameters.
void ARB_BuildBlurProgram(arbText_t *text, int taps);
// The text of each program slot as the current variables build it.
void ARB_BuildProgramText(int slot, arbText_t *text);
// The programs and parameters of the open batch's current light.
void ARB_SetupDlightPrograms();
// Draws the open batch lit by its current light, additively, depth equal.
void ARB_DlightPass();

// The fog values of the open batch's fog for the light programs.
const fogProgramParms_t *RB_CalcFogProgramParms();

// ---- Framebuffers, multisampling and render scale (tr_fbo.cpp) ----

inline constexpr int FBO_RECORD_COUNT = 21;  // 0-4, then the bloom records
inline constexpr int FBO_SCREENMAP_WIDTH = 128, FBO_SCREENMAP_HEIGHT = 64;

struct fboRecord_t {
  GLuint fbo;
  GLuint color;  // a texture; a renderbuffer in the multisample record
  GLuint depth;  // texture or renderbuffer, 0 none
  int32_t width, height;
  int32_t multiSampled;
};

struct fboState_t {
  fboRecord_t records[FBO_RECORD_COUNT];
  fboRecord_t multisample;
  GLuint depthTexture;  // shared by every record made with depth
  int32_t enabled;      // what tr.framebuffersInUse mirrors, kept across a restart
  int32_t msaaAvailable;
  int32_t msaaActive;           // this frame
  int32_t current;              // the index of the current image
  GLuint boundDraw, boundRead;  // the bind cache, ~0 unknown
  GLint colorFormat;            // of records 0-4 and the multisample record
  int32_t samples;
  int32_t bloomOn;
  // Render scale.
  int32_t x0, y0, x1, y1;  // the destination rectangle in the window
  GLenum filter;
  int32_t windowAdjusted;
  int32_t supersample;
  int32_t windowClears;  // blits still to clear the whole window first
};
extern fboState_t fbo;

void R_InitPostProcessing();
void R_SetupRenderScale(int verbose);
void FBO_Shutdown();
// Creates a record with a colour texture (and the shared depth texture);
// false after printing why. format and type may be NULL.
bool FBO_Create(fboRecord_t *record, int width, int height, int withDepth, GLenum *format,
                GLenum *type);
void FBO_Destroy(fboRecord_t *record);
void FBO_Bind(GLenum target, GLuint framebuffer);
void FBO_BlitToCapture();
// A quad over the render size, texture coordinates flipped for y down.
void FBO_DrawFullscreenQuad();
GLuint FBO_ScreenMapTexture();
// A name for a GL value in messages; unknown values go through eight
// rotating buffers, so eight may be used in one message.
const char *GL_EnumName(GLenum value);
// An orthographic projection in a static matrix.
const float *R_OrthoMatrix(float left, float right, float bottom, float top, float zNear,
                           float zFar);

// ---- Bloom and the gamma pass (tr_bloom.cpp) ----

inline constexpr int BLOOM_FIRST_RECORD = 5;  // A0; Bp follows Ap
inline constexpr int BLOOM_MAX_PAIRS = 8;
inline constexpr int BLOOM_MAX_TAPS = 20;
inline constexpr int BLOOM_REFLECTION_HUES = 16;

struct bloomState_t {
  int32_t passes;                 // pairs created; fbo.bloomOn says they are ready
  int32_t kernelTaps;             // the taps the kernel below holds, 0 none yet
  float offsets[BLOOM_MAX_TAPS];  // texels
  float weights[BLOOM_MAX_TAPS];
};
extern bloomState_t bloom;
extern const float bloomReflectionHues[BLOOM_REFLECTION_HUES][3];
extern cvar_t *r_bloom_threshold, *r_bloom_intensity, *r_bloom_reflection;

// The blur kernel of taps samples (1 to 20): offsets in texels and weights
// summing to 1.
void R_BloomKernel(int taps, float *offsets, float *weights);
// Record A (or B) of pair p.
fboRecord_t *FBO_BloomRecord(int pair, int second);
// Bloom over the frame's scene: true when it put the finished picture into
// the window; false when the bloomed picture is in A0 (current image 5) or
// nothing was done.
bool RB_Bloom(bool final, float gamma, float overbright);
// Blurs source horizontally into temp and temp vertically into dest.
void RB_BloomBlur(const fboRecord_t *source, const fboRecord_t *temp, const fboRecord_t *dest);
// Bloom before the first 2-D picture after a scene, with r_bloom 1.
void RB_BloomBeforeOverlays();
// The end-of-frame bloom and gamma pass that puts the picture into the
// window (or record 1 while a capture is pending or the window is
// minimised or adjusted).
void RB_PostProcessFrame();
// Destroys records 5 to 20 and marks bloom not ready.
void FBO_DestroyBloom();

// ---- Screenshots, level shots and video frames (tr_screenshot.cpp) ----

extern cvar_t *r_screenshotJpegQuality, *r_aviMotionJpegQuality;

// Each reads the capture rectangle from the read framebuffer and writes it
// to name in the home game directory, printing nothing.
void RB_TakeScreenshotTGA(int x, int y, int width, int height, const char *name);
void RB_TakeScreenshotJPEG(int x, int y, int width, int height, const char *name);
// The BMP goes to the clipboard (without its file header) when asked.
void RB_TakeScreenshotBMP(int x, int y, int width, int height, const char *name, int clipboard);
// Reads the requested frame and hands it to the video writer.
void RB_CaptureVideoFrame(const videoCapture_t *capture);
// ---- The scene, the view and the draw-surface lists ----
// (tr_scene.cpp, tr_view.cpp, tr_drawsurfs.cpp, tr_surface.cpp)

inline constexpr int MAX_SCENE_LIGHTS = MAX_DLIGHTS;
inline constexpr int REF_MIRROR_ONLY = 0x2;  // drawn only in portal and mirror views
inline constexpr int REF_VIEW_ONLY = 0x4;    // never drawn in portal and mirror views
inline constexpr int REF_PORTALSURFACE = 7;  // entity type that marks a portal camera

enum cullResult_t : int32_t { CULL_INSIDE, CULL_CROSSING, CULL_OUTSIDE };

// This frame's counts of what the scenes added, and where the current scene
// starts in each array; all 0 at the end of every frame.
struct sceneCounts_t {
  int32_t numEntities, numLights, numPolys, numPolyVerts;
  int32_t firstEntity, firstLight, firstPoly;
  int32_t firstDrawSurf, firstLitSurf;
  int32_t nanWarned;  // the NaN-origin warning is printed once a run
  dlight_t *currentLight;  // the light lit surfaces are appended to
};
extern sceneCounts_t r_scene;

// The end of a frame (and a renderer start): the command list, every count
// and every scene start to 0.
void R_ResetFrameScenes();
// One light into the frame's array; colour scaled by r_dlightMode and
// desaturated by r_dlightSaturation.
void R_AddDynamicLight(const vec3_t origin, int additive, float intensity, float r, float g,
                       float b);
// The scene's polygons as draw surfaces of the world entity.
void R_AddScenePolySurfaces();

// The viewer's frame into tr.orientation and tr.viewParms.world.
void R_SetupViewerOrientation();
// out = a x b; with column-order storage b's transform follows a's.
void R_MultiplyMatrix(const float *a, const float *b, float *out);
// Adds the current view's surfaces: world, polygons, then, after the depth
// part of the projection is known, the entities.
void R_GatherViewSurfaces();
void R_ProjectToClip(const vec3_t point, const float *modelView, const float *projection,
                     vec4_t eye, vec4_t clip);
void R_ClipToWindow(const vec4_t clip, const viewParams_t *view, vec3_t normalized,
                    vec3_t window);
// Culling against the view's four side planes (r_nocull: always crossing).
cullResult_t R_CullEntityBox(const vec3_t bounds[2]);
cullResult_t R_CullEntitySphere(const vec3_t centre, float radius);
cullResult_t R_CullWorldSphere(const vec3_t centre, float radius);
cullResult_t R_CullDynamicLight(const dlight_t *light);
void R_EntityPointToWorld(const vec3_t local, vec3_t world);
void R_EntityVectorToWorld(const vec3_t local, vec3_t world);
void R_WorldVectorToEntity(const vec3_t world, vec3_t local);

// Appends a draw surface under the current entity; past 131072 entries the
// ring overwrites the oldest.
void R_AddDrawSurface(surfaceKind_t *surface, const shaderRecord_t *shader, int fogIndex,
                      int dlightFlag);
void R_UnpackSortKey(uint32_t key, int *entityIndex, shaderRecord_t **shader, int *fogIndex,
                     int *dlightFlag);
// Appends to r_scene.currentLight's chain; dropped once 131072 are used.
void R_AddLitSurface(surfaceKind_t *surface, const shaderRecord_t *shader, int fogIndex);
void R_UnpackLitSortKey(uint32_t key, int *entityIndex, shaderRecord_t **shader, int *fogIndex);
// Stable ascending sort by key, at most MAX_DRAWSURFS entries.
void R_RadixSortSurfaces(drawSurface_t *list, int count);
void R_SortLitSurfaces(dlight_t *light);
void R_AddEntitySurfaces();
void R_RenderOneView(const viewParams_t *parms);
// The one record every sprite-like and model-less entity is added with.
extern surfaceKind_t entitySurface;

// Producers other parts of the renderer supply.
void R_AddMD3Surfaces(sceneEntity_t *entity);
void R_MDRAddAnimSurfaces(sceneEntity_t *entity);
void R_AddIQMSurfaces(sceneEntity_t *entity);
// ---- The world walk (tr_world_walk.cpp, tr_world_lights.cpp) ----
struct worldNode_t;
struct worldSurface_t;
struct worldSubmodel_t;
extern cvar_t *r_drawworld, *r_lockpvs, *r_novis, *r_showcluster, *r_nocurves, *r_facePlaneCull;
// The leaf holding the point; a drop error without a loaded world.
worldNode_t *R_PointInLeaf(const vec3_t point);
// Marks the leaves the view can see and adds their surfaces; in the
// per-pixel light mode then gathers each light's surfaces.
void R_WalkWorld();
// The surfaces of a brush-model entity (current entity and orientation set).
void R_AddBrushEntity(sceneEntity_t *entity);
// Culls one surface once per view and adds it; in the vertex-light mode
// narrows and stores the light bits.
void R_AddMapSurface(worldSurface_t *surface, uint32_t lightBits);
// Appends a visible surface to the light's lit-surface list once per light.
void R_LinkLitSurface(worldSurface_t *surface, dlight_t *light);
// Whether the light's sphere (or swept sphere) cannot touch the box, in the
// current model's space.
bool R_LightMissesBox(const dlight_t *light, const vec3_t mins, const vec3_t maxs);
// Gathers the lit surfaces of every view light that the view can see.
void R_GatherWorldLights();
// The lighting the walk asks for (R_LightSceneEntity, R_MarkLightsOnBrushModel)
// is declared with the entity lighting below.
// ---- end of the world walk ----
// ---- MD3 and MDR entity surfaces (tr_model_surfaces.cpp) ----
inline constexpr int REF_NO_SHADOW = 0x40;
inline constexpr int REF_SHADOW_PLANE = 0x100;
inline constexpr int REF_WRAP_FRAMES = 0x200;
// The detail level of the current model for the entity, bias included.
int R_ChooseModelLevel(const sceneEntity_t *entity);
int R_MD3FogIndex(const struct md3Header_t *md3, const sceneEntity_t *entity);
int R_MDRFogIndex(const struct mdrHeader_t *mdr, const sceneEntity_t *entity);
// Wraps the entity's frames with REF_WRAP_FRAMES; frames still outside
// 0 .. count - 1 both become 0 after the producer's developer message.
void R_CheckModelFrames(refEntity_t &e, int numFrames, const char *producer,
                        const char *modelName);
// The first fog volume a sphere overlaps (strictly, on every axis), 0 for
// none or without a world.
int R_SphereFogIndex(const vec3_t centre, float radius);
// Culls a box in the current model's space, counting it in the model box
// counters; false when it is outside.
bool R_CullModelBoxCounted(const vec3_t bounds[2]);
// The entity's lighting, except for a personal model that casts no stencil
// shadow (it is never drawn in this view).
void R_LightModelEntity(sceneEntity_t *entity, bool personal);
// Drawn only in portal and mirror views, and this view is neither.
bool R_IsPersonalModel(const sceneEntity_t *entity);
// The stencil and projected shadow copies of an opaque model surface
// outside every fog, as cg_shadows and the render flags ask.
void R_AddModelShadowSurfaces(const sceneEntity_t *entity, surfaceKind_t *surface,
                              const shaderRecord_t *shader, int fog, bool personal);
void RB_TessellateMDRSurface(surfaceKind_t *surface);
// ---- end of the entity surfaces ----
// ---- Entity lighting and dynamic lights (tr_light.cpp) ----
struct worldSubmodel_t;
inline constexpr int REF_LIGHT_ORIGIN = 0x80;  // lit from lightOrigin, not origin
extern cvar_t *r_ambientScale, *r_directedScale, *r_debuglight;
// Each light's origin (and a linear light's end point) in the frame's space.
void R_TransformDynamicLights(int count, dlight_t *lights, const viewOrientation_t *orientation);
// Multi-pass light mode: the scene's lights that reach the brush model (in
// the current entity's space) as one mask on every face, grid and soup of
// it; light i sets bit i modulo 32. Sets the current entity's needDlights;
// returns the mask.
uint32_t R_MarkLightsOnBrushModel(const worldSubmodel_t *brushModel);
// The light grid's colours and direction (world space) at the entity's
// light origin, after r_ambientScale and r_directedScale.
void R_SampleGridForEntity(sceneEntity_t *entity);
// The entity's ambient, directed colour and light direction (entity
// space) from the grid, or from the sun without one, and the scene's
// dynamic lights; once per scene (lightingCalculated).
void R_LightSceneEntity(const sceneDef_t *scene, sceneEntity_t *entity);
// ---- end of the entity lighting ----
// ---- Portals and mirrors (tr_portal.cpp) ----
extern cvar_t *r_noportals, *r_portalOnly;
// The plane of a face, triangle soup or client polygon in the surface's own
// space; normal (1, 0, 0) and distance 0 for anything else.
void R_SurfacePlane(const surfaceKind_t *surface, plane_t *plane);
// Renders the nested views of the portal surfaces at the front of a view's
// sorted slice; true when r_portalOnly leaves the containing view out.
bool R_RenderPortalViews(const drawSurface_t *list, int count);
// ---- end of the portals ----

// The vertex and index counts a grid takes in the world buffers, as the
// tessellator would produce them starting from the batch's counts; leaves
// the batch's counts at 0.
void R_GridVboCounts(gridSurface_t *grid, int *vertexes, int *indexes);
// The grid tessellator: rows and columns chosen by the level of detail,
// issued in passes that share their boundary rows.
void RB_TessGrid(surfaceKind_t *surface);
// Ends the batch and starts it again with the same shader and fog.
void RB_RestartBatch();
// For a face, grid or soup in the world buffers, drawn by a batch that
// allows them and lit by no vertex light: starts a world-buffer run when
// none is pending and queues the item. False when the surface must be
// copied into the batch instead.
bool RB_QueueBufferedSurface(int item, int dlightBits, int kind);
void RB_TessRailCore(const vec3_t start, const vec3_t end, const vec3_t up, int len, float width);
// Ends and restarts the batch when one more quad would not fit (more than
// 995 vertices or at least 5994 indexes).
void RB_EnsureQuadRoom();

// ---- Sky (tr_sky.cpp) ----

inline constexpr int SKY_HALF = 4;                 // grid units from a face's centre to its edge
inline constexpr int SKY_SIZE = 2 * SKY_HALF + 1;  // grid points a side
inline constexpr int SKY_MAX_CLIP_VERTS = 64;

struct skyState_t {
  float faceBounds[6][4];  // min s, min t, max s, max t of each face, -1..1
  float points[SKY_SIZE][SKY_SIZE][3];  // of the face being drawn, from the viewer
  float boxCoords[SKY_SIZE][SKY_SIZE][2];
  float cloudCoords[6][SKY_SIZE][SKY_SIZE][2];
  float depthMin = 1;  // the near end of the sky's depth range
};
extern skyState_t rb_sky;
extern cvar_t *r_showsky;

// Clips a polygon (relative to the viewer) against the cube's diagonal
// planes from stage on and widens the bounds of the face it lands in.
void ClipSkyPolygon(int n, const float (*points)[3], int stage);
void RB_ClearSkyBounds();
// Resets the face bounds and feeds every triangle of the batch to the clipper.
void RB_SkyBoundsFromBatch();
// Appends the grid rectangle of the current sky points to the batch, unless
// it lies wholly behind one of the view's frustum planes.
void RB_EmitSkySide(int minS, int minT, int maxS, int maxT, const float (*table)[SKY_SIZE][2]);
// The cloud layer over the covered rectangles, into the emptied batch.
void RB_BuildCloudSides();
// 0.999 on the old software driver, whose far depth loses the sky, else 1.
float R_SkyDepthMinimum();

// ---- Flares (tr_flares.cpp) ----

inline constexpr int MAX_FLARES = 256;

struct flare_t {
  flare_t *next;  // the active or the free list
  int32_t addedFrame;  // the view frame of the last registration, -1 new
  portalKind_t portalKind;
  int32_t frameSceneNumber;
  const void *source;  // the surface or light that registered it
  int32_t fogIndex;
  int32_t fadeTime;  // scene milliseconds at the start of the current fade
  int32_t visible;
  float drawIntensity;  // 0..1
  int32_t windowX, windowY;  // the centre pixel, viewport offset included
  float eyeZ;   // negative in front of the eye
  float drawZ;  // visible while the depth buffer holds more than this
  vec3_t origin;
  vec3_t colour;
};
static_assert(sizeof(flare_t) == 88);

struct flareLists_t {
  flare_t records[MAX_FLARES];
  flare_t *active;
  flare_t *free;
};
extern flareLists_t rb_flares;
extern cvar_t *r_flareSize, *r_flareFade, *r_flareCoeff;

// Registers or refreshes the flare of source for the back end's view;
// normal may be NULL.
void RB_RegisterFlare(const void *source, int fogIndex, const vec3_t point, const vec3_t colour,
                      const vec3_t normal);
// A flare at every dynamic light of the back end's scene.
void RB_AddLightFlares();
// Reads the depth at the flare's pixel and fades it in or out.
void RB_ProbeFlare(flare_t *flare);
void RB_DrawFlare(flare_t *flare);

// ---- Cinematic frames (tr_backend_draw.cpp) ----

void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                     int dirty);
void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client,
                             int dirty);

// ---- End-of-frame reactions to variable group 1 ----

int ARB_UpdatePrograms();
void FBO_Init();
void R_SetTextureMode(const char *mode);
void R_RebuildGammaTables();
// Texels of the images bound in this frame.
int R_SumOfUsedImages();

// ---- Shader scripts (tr_shader_scripts.cpp) ----

inline constexpr int SHADER_TEXT_HASH_SIZE = 2048;

// Reads the "scripts" files (".shaderx" ones only while ARB programs are
// available), joins the accepted texts and indexes their definitions.
void R_LoadShaderScripts();
// Reads, repairs, brace-checks and squeezes each listed file into buffers
// (NULL for a file skipped or dropped); the total length accepted.
int R_ReadShaderScripts(char **names, int count, char **buffers);
// The definition of the name (no extension) nearest the end of the joined
// text: the position just before its name, or NULL; *isExtended tells
// whether it lies in the ".shaderx" part.
const char *R_FindShaderText(const char *strippedName, int *isExtended);
// Whether the vertex and fragment programs can be used.
int ARB_ProgramsAvailable();

// ---- Shader completion and registration ----

// The built-in shaders and the scripts.
void R_StartShaders();
// A loaded shader or a new one; never NULL, possibly a default shader.
shaderRecord_t *R_LookupOrCreateShader(const char *name, int lightmapIndex, int mipRawImage);
assetHandle_t RE_RegisterShaderName(const char *name);
assetHandle_t RE_Register2DShader(const char *name);
// A shader with its lightmap index (lightmapIndex_t), mip-mapped, for map
// and model surfaces; 0 for a name of MAX_QPATH characters or more and for
// a default shader.
assetHandle_t R_RegisterShaderWithLightmap(const char *name, int lightmapIndex);
// The handle of a shader of that name and lightmap index built around an
// image already loaded (an index beyond the world's lightmaps means white).
assetHandle_t R_ShaderForImage(const char *name, int lightmapIndex, image_t *image);
// The stage iterators a completed shader points at.
void RB_GenericStageIterator();
void RB_SkyIterator();
// Precomputes the sky's cloud and box coordinates for a cloud height.
void R_PrepareSkyCoords(float cloudHeight);

// ---- Export slots the later parts of the renderer build ----

void RE_Shutdown(int code);
assetHandle_t RE_RegisterModel(const char *name);
assetHandle_t RE_RegisterSkin(const char *name);
void RE_LoadWorldMap(const char *name);
void RE_SetExternalVis(const byte *vis);
void RE_ResetScene();
void RE_AddRefEntityToScene(const refEntity_t *entity, int intShaderTime);
void RE_AddPolyToScene(assetHandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys);
int R_SampleLightGrid(const vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction);
void RE_AddPointLight(const vec3_t origin, float intensity, float r, float g, float b);
void RE_AddAdditivePointLight(const vec3_t origin, float intensity, float r, float g, float b);
void RE_AddLinearLightToScene(const vec3_t start, const vec3_t end, float intensity, float r,
                              float g, float b);
void R_RenderScene(const sceneView_t *view);
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                     int dirty);
void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client,
                             int dirty);
int RE_ClipDecalFragments(int numPoints, const vec3_t *points, const vec3_t projection,
                          int maxPoints, vec3_t pointBuffer, int maxFragments,
                          markFragment_t *fragmentBuffer);
int RE_InterpolateTag(orientation_t *tag, assetHandle_t model, int startFrame, int endFrame,
                      float frac, const char *tagName);
void RE_ModelExtents(assetHandle_t model, vec3_t mins, vec3_t maxs);
void RE_RegisterFont(const char *name, int pointSize, fontMetrics_t *font);
int RE_NextEntityToken(char *buffer, int size);
int RE_PointsMutuallyVisible(const vec3_t p1, const vec3_t p2);
// Empties the flare records (registration start).
void R_ResetFlares();

// ---- Registries, commands and GL resources the later parts build ----

void R_ImageList_f();
void R_ListShaders_f();
void R_SkinList_f();
void R_ModelList_f();
void R_ScreenShot_f();
void R_BuildNoiseTables();
void R_InitImages();
void R_InitSkins();
void R_InitModels();
void R_EmptyFontCache();
void R_DeleteTextures();
void R_ShutdownPostProcessing();
// Deletes the world buffers and their programs and forgets every item.
void R_FreeWorldBuffers();
// Creates and uploads an image (pixels may be NULL: storage only).
image_t *R_CreateImage(const char *name, const char *loadedName, const byte *pixels, int width,
                       int height, int flags);

// ---- Drawing the batch (tr_shade*.cpp, tr_quad.cpp; more in tr_shade.h) ----

// Appends one quad (4 vertices, 6 indexes) facing the view, ending the batch
// first when it would not fit; coordinates (s1, t1) to (s2, t2).
void RB_AddQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const byte *color,
                float s1, float t1, float s2, float t2);
// RB_AddQuad over the whole texture.
void RB_AddQuadFull(const vec3_t origin, const vec3_t left, const vec3_t up, const byte *color);
// Fills the batch's stage colours from the stage's generators.
void RB_ComputeStageColors(const shaderStage_t *stage);
// Fills the unit's stage coordinates (0 or 1) and points its coordinate
// pointer at the final array.
void RB_ComputeStageTexCoords(int unit, const texBundle_t *bundle);
// Binds the bundle's current image (or cinematic frame) on the active unit.
void RB_BindBundleImage(const texBundle_t *bundle);
// Draws 32-bit indexed triangles from the arrays handed to GL.
void RB_DrawIndexedTriangles(int numIndexes, const uint32_t *indexes);
// Variables the batch reads.
extern cvar_t *r_lightmap, *r_showtris, *r_shownormals, *r_debugSort, *r_offsetfactor,
    *r_offsetunits, *r_dlightBacks;

// ---- The static world buffers as the batch sees them (tr_vbo*.cpp) ----

// Ends a pending world-buffer run (the batch restarts with the same shader
// and fog), then unbinds the world buffers.
void RB_EndVboRun();
// Draws the batch's queued world-buffer items.
void RB_WorldBufferIterator();
// The buffer name bound as vertex buffer, 0 none.
int R_BoundVertexBuffer();

// ---- Model shadows (tr_shadows.cpp) ----

inline constexpr int SHADOW_EDGES_PER_VERTEX = 32;  // later edges of a vertex are dropped

// One triangle edge from the vertex whose list holds it.
struct shadowEdge_t {
  int32_t other;   // the edge's far vertex
  int32_t facing;  // 1 when the triangle that owns the edge faces the light
};

// The batch's edges by vertex, rebuilt for every shadow batch.
struct shadowEdgeLists_t {
  int32_t counts[SHADER_MAX_VERTEXES];
  shadowEdge_t edges[SHADER_MAX_VERTEXES][SHADOW_EDGES_PER_VERTEX];
};
extern shadowEdgeLists_t rb_shadowEdges;
// Set by a drawn shadow volume; the darkening pass reads and clears it.
extern int32_t rb_shadowsDrawn;

// Draws the batch's stencil volume away from the current entity's light
// and empties the batch (the stencil-shadow shader's batches end here).
void RB_ShadowVolumeEnd();
// Replaces the batch's indexes with the volume's silhouette quads for a
// light direction (model space); the index count.
int RB_ShadowSilhouettes(const vec3_t light);
// Dims every pixel whose stencil count is not 0 after a view's surfaces.
void RB_ShadowDarken();
// The projection-shadow deform: flattens the batch onto the entity's
// shadow plane along its light.
void RB_FlattenToShadowPlane();
// ---- end of the model shadows ----

// ---- Skins (tr_skin.cpp) ----

inline constexpr int MAX_SKINS = 1024;
inline constexpr int MAX_SKIN_SURFACES = 256;

// A model surface name (lower case) and the shader it takes.
struct skinSurface_t {
  char name[MAX_QPATH];
  shaderRecord_t *shader;
};

struct skin_t {
  char name[MAX_QPATH];
  int32_t numSurfaces;
  skinSurface_t *surfaces;  // hunk memory
};

// The skin of a handle; the default skin below 1 or at or above the count.
skin_t *R_GetSkinByHandle(assetHandle_t handle);
// The next token of a skin file's text, from a shared buffer; "" at the end.
const char *R_SkinToken(const char **cursor);
