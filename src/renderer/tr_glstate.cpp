// The GL state cache: every state change compares with what was set last
// and skips the GL call when nothing changes.
#include "renderer/tr_local.h"

// Holds the GL state last set, so that the functions below can drop redundant calls. Textures and
// client arrays are cached per unit, while blending, depth and alpha test share one bit mask whose
// changed groups alone reach GL. This works only while state changes go through here; a direct GL
// call to the same state must be matched in glState, or a later change may be skipped. Invalid
// units, blend bits and environments raise an error before they are stored.
glState_t glState;

namespace {

// The number bound instead when r_nobind is set and the dynamic-light
// image exists.
GLuint Substituted(GLuint texnum) {
  if (r_nobind->integer && tr.dlightImage) return tr.dlightImage->texnum;
  return texnum;
}

void BindOnCurrentUnit(GLuint texnum) {
  // Refers to the current unit's entry, so the unit has to be selected before the bind.
  GLuint &bound = glState.currenttextures[glState.currenttmu];
  if (bound == texnum) return;
  bound = texnum;
  qgl.glBindTexture(GL_TEXTURE_2D, texnum);
}

// Indexed directly by the blend field. Entry 0 is a filler, as 0 means that no factor is given.
const GLenum kSrcFactors[] = {0,
                              GL_ZERO,
                              GL_ONE,
                              GL_DST_COLOR,
                              GL_ONE_MINUS_DST_COLOR,
                              GL_SRC_ALPHA,
                              GL_ONE_MINUS_SRC_ALPHA,
                              GL_DST_ALPHA,
                              GL_ONE_MINUS_DST_ALPHA,
                              GL_SRC_ALPHA_SATURATE};
const GLenum kDstFactors[] = {0,
                              GL_ZERO,
                              GL_ONE,
                              GL_SRC_COLOR,
                              GL_ONE_MINUS_SRC_COLOR,
                              GL_SRC_ALPHA,
                              GL_ONE_MINUS_SRC_ALPHA,
                              GL_DST_ALPHA,
                              GL_ONE_MINUS_DST_ALPHA};

void ApplyBlend(uint32_t bits) {
  uint32_t blend = bits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS);
  if (!blend) {
    qgl.glDisable(GL_BLEND);
    return;
  }
  // Bits of 0x65 give src 5 and dst 6, the usual GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA. Setting
  // only one of the two fields leaves the other at 0 and raises the error. The table reads below
  // rely on Raise not returning.
  uint32_t src = bits & GLS_SRCBLEND_BITS, dst = (bits & GLS_DSTBLEND_BITS) >> 4;
  if (src < 1 || src > 9) ri.Raise(ERROR_DROP, "GL_State: invalid src blend state bits");
  if (dst < 1 || dst > 8) ri.Raise(ERROR_DROP, "GL_State: invalid dst blend state bits");
  qgl.glEnable(GL_BLEND);
  qgl.glBlendFunc(kSrcFactors[src], kDstFactors[dst]);
}

void ApplyAlphaTest(uint32_t bits) {
  switch (bits & GLS_ATEST_BITS) {
    case 0:
      qgl.glDisable(GL_ALPHA_TEST);
      break;
    case GLS_ATEST_GT_0:
      qgl.glEnable(GL_ALPHA_TEST);
      qgl.glAlphaFunc(GL_GREATER, 0.0f);
      break;
    case GLS_ATEST_LT_80:
      qgl.glEnable(GL_ALPHA_TEST);
      qgl.glAlphaFunc(GL_LESS, 0.5f);
      break;
    default:
      qgl.glEnable(GL_ALPHA_TEST);
      qgl.glAlphaFunc(GL_GEQUAL, 0.5f);
      break;
  }
}

// A unit the cache has no entry for is refused before the cache is read.
void CheckUnit(const char *caller, int unit) {
  if (unit < 0 || unit >= glConfig.numTextureUnits || unit >= MAX_TEXTURE_UNITS)
    ri.Raise(ERROR_DROP, "%s: unit = %i", caller, unit);
}

void SelectClientUnit(int unit) {
  if (glState.currentArray == unit) return;
  glState.currentArray = unit;
  if (qglext.glClientActiveTextureARB) qglext.glClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// Touches GL only for an array whose bit differs from the cached mask.
void ToggleArray(uint32_t changed, uint32_t mask, uint32_t bit, GLenum array) {
  if (!(changed & bit)) return;
  if (mask & bit)
    qgl.glEnableClientState(array);
  else
    qgl.glDisableClientState(array);
}

}  // namespace

void GL_Bind(image_t *image) {
  if (!image) {
    ri.RendererPrint(PRINT_WARNING, "GL_Bind: NULL image\n");
    image = tr.defaultImage;
    if (!image) return;
  }
  // Substituted before the comparison, so that the cache holds the number really bound.
  GLuint texnum = Substituted(image->texnum);
  if (glState.currenttextures[glState.currenttmu] == texnum) return;
  image->frameUsed = tr.frameCount;
  BindOnCurrentUnit(texnum);
}

void GL_BindTextureId(GLuint texnum) { BindOnCurrentUnit(Substituted(texnum)); }

void GL_SelectTexture(int unit) {
  if (glState.currenttmu == unit) return;
  CheckUnit("GL_SelectTexture", unit);
  if (qglext.glActiveTextureARB) qglext.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
  glState.currenttmu = unit;
}

// Leaves the current unit alone when the texture is already bound there, so callers can't count on
// the unit being selected afterwards. The number is bound as given, without the r_nobind
// substitution.
void GL_BindToUnit(int unit, GLuint texnum) {
  CheckUnit("GL_SelectTexture", unit);
  if (glState.currenttextures[unit] == texnum) return;
  GL_SelectTexture(unit);
  BindOnCurrentUnit(texnum);
}

void GL_SetCullMode(int mode) {
  if (glState.faceCulling == mode) return;
  glState.faceCulling = mode;
  if (mode == CULL_TWO_SIDED) {
    qgl.glDisable(GL_CULL_FACE);
    return;
  }
  qgl.glEnable(GL_CULL_FACE);
  bool front = mode == CULL_FRONT;
  // A mirror reverses the winding of triangles, so the culled side swaps. The cache compares the
  // mode alone: on entering or leaving a mirror view, faceCulling must be invalidated for the same
  // mode to be applied again.
  if (backEnd.viewParms.portalKind == PORTAL_MIRROR) front = !front;
  qgl.glCullFace(front ? GL_FRONT : GL_BACK);
}

void GL_TexEnv(int env) {
  int &cached = glState.texEnv[glState.currenttmu & 1];
  if (cached == env) return;
  if (env != GL_MODULATE && env != GL_REPLACE && env != GL_DECAL && env != GL_ADD)
    ri.Raise(ERROR_DROP, "GL_TexEnv: invalid env '%d' passed", env);
  cached = env;
  qgl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env);
}

void GL_State(uint32_t bits) {
  // Keeps the bits that differ from the last state; a group with none set costs no GL call.
  uint32_t diff = bits ^ glState.glStateBits;
  if (!diff) return;
  if (diff & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) ApplyBlend(bits);
  if (diff & GLS_DEPTHMASK_TRUE) qgl.glDepthMask((bits & GLS_DEPTHMASK_TRUE) ? GL_TRUE : GL_FALSE);
  if (diff & GLS_POLYMODE_LINE)
    qgl.glPolygonMode(GL_FRONT_AND_BACK, (bits & GLS_POLYMODE_LINE) ? GL_LINE : GL_FILL);
  if (diff & GLS_DEPTHTEST_DISABLE) {
    if (bits & GLS_DEPTHTEST_DISABLE)
      qgl.glDisable(GL_DEPTH_TEST);
    else
      qgl.glEnable(GL_DEPTH_TEST);
  }
  if (diff & GLS_DEPTHFUNC_EQUAL)
    qgl.glDepthFunc((bits & GLS_DEPTHFUNC_EQUAL) ? GL_EQUAL : GL_LEQUAL);
  if (diff & GLS_ATEST_BITS) ApplyAlphaTest(bits);
  // Stored last. ApplyBlend runs first and raises before it calls GL, so after bad blend bits the
  // cache still matches GL.
  glState.glStateBits = bits;
}

void GL_SetClientArrays(int unit, uint32_t mask) {
  CheckUnit("GL_SelectClientTexture", unit);
  uint32_t &cached = glState.glClientStateBits[unit];
  if (cached == mask) {
    // Even with the arrays unchanged, the unit must be current for the pointer calls that may
    // follow; with no arrays enabled there is nothing to point.
    if (mask) SelectClientUnit(unit);
    return;
  }
  SelectClientUnit(unit);
  uint32_t changed = cached ^ mask;
  ToggleArray(changed, mask, CLS_COLOR_ARRAY, GL_COLOR_ARRAY);
  ToggleArray(changed, mask, CLS_TEXCOORD_ARRAY, GL_TEXTURE_COORD_ARRAY);
  ToggleArray(changed, mask, CLS_NORMAL_ARRAY, GL_NORMAL_ARRAY);
  cached = mask;
}

const char *GL_ErrorName(GLenum code) {
  static const char *const kNames[] = {"GL_INVALID_ENUM",      "GL_INVALID_VALUE",
                                       "GL_INVALID_OPERATION", "GL_STACK_OVERFLOW",
                                       "GL_STACK_UNDERFLOW",   "GL_OUT_OF_MEMORY"};
  // The codes are consecutive, so GL_INVALID_OPERATION gives index 2. Others yield null, and
  // GL_CheckErrors then prints the number.
  if (code >= GL_INVALID_ENUM && code <= GL_OUT_OF_MEMORY) return kNames[code - GL_INVALID_ENUM];
  return nullptr;
}

void GL_CheckErrors() {
  if (!qgl.glGetError) return;
  // Read before r_ignoreGLErrors is looked at, because reading clears the error flag even when the
  // error is ignored.
  GLenum code = qgl.glGetError();
  if (code == GL_NO_ERROR || r_ignoreGLErrors->integer) return;
  const char *name = GL_ErrorName(code);
  if (name) ri.Raise(ERROR_FATAL, "GL_CheckErrors: %s", name);
  ri.Raise(ERROR_FATAL, "GL_CheckErrors: %u", code);
}
