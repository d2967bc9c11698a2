// The stage keywords of shader scripts and the rules applied at a stage's
// closing brace.
#include <cstring>

#include "core/mathlib.h"
#include "core/parse.h"
#include "core/strings.h"
#include "renderer/tr_image.h"
#include "renderer/tr_shader.h"

namespace {

// Size of the buffer that holds one joined tcMod line, its ending null included, so at most 1023
// characters of modifier text are kept.
constexpr int kMaxTcModLine = 1024;
// Number of animMap images a stage takes when it isn't extended; extended stages go up to
// MAX_IMAGE_ANIMATIONS.
constexpr int kPlainAnimFrames = 8;
constexpr int kVideoSize = 256;
constexpr int kVideoFlags = 26;          // loop, silent, drawn by a shader
constexpr int kScratchImageFlags = 388;  // clamped, unscaled, RGB

// Reads the name of the shader being parsed at the moment of the call, so the warnings below need
// scratch.shader.name to be filled in before any stage is parsed.
const char *Name() { return scratch.shader.name; }

// What a stage collects before its state bits are put together.
struct stageParse_t {
  shaderStage_t *stage;
  int extended;
  // Depth writes are on until a blendFunc turns them off. FinishStage has the last word, once all
  // keywords of the stage are known.
  uint32_t depthMask = GLS_DEPTHMASK_TRUE;
  // Set by the depthwrite keyword. It keeps blendFunc from clearing the mask, and it also opens
  // the sort rules in FinishStage.
  bool depthMaskExplicit = false;
  // Zero in both means that no blending was asked for, and FinishStage treats it the same as an
  // explicit GL_ONE GL_ZERO.
  uint32_t blendSrc = 0, blendDst = 0;
  uint32_t atest = 0;
  uint32_t depthFunc = 0;
};

// Both bad results end the stage, but they differ in who reports them: STAGE_FAILED has already
// been reported by the keyword's parser, while STAGE_UNKNOWN is reported by R_ParseStage.
// STAGE_DONE also covers keywords that only warned about a bad value and went on.
enum stageResult_t { STAGE_DONE, STAGE_FAILED, STAGE_UNKNOWN };

// The shader's flags are negative (no mipmaps, no picmip) and the image flags positive, hence the
// inverted tests. They are read at each lookup, so a shader flag set after a stage was parsed does
// not reach the images that stage has already requested.
int ImageFlags(bool clamp) {
  int flags = clamp ? IMGFLAG_CLAMPTOEDGE : 0;
  if (!(scratch.shader.imgFlags & SHADER_IMG_NOMIP)) flags |= IMGFLAG_MIPMAP;
  if (!(scratch.shader.imgFlags & SHADER_IMG_NOPICMIP)) flags |= IMGFLAG_PICMIP;
  return flags;
}

// Returns null after a warning when the image can't be found; map, clampMap, screenMap and animMap
// all turn that into a failed stage.
image_t *FindImage(const char *name, bool clamp) {
  image_t *image = R_FindImageFile(name, ImageFlags(clamp));
  if (!image)
    ri.RendererPrint(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n",
                     name, Name());
  return image;
}

// The result is always false, so that a parser can report the missing word and fail the stage in
// one return statement.
bool MissingParameter(const char *keyword) {
  ri.RendererPrint(PRINT_WARNING, "WARNING: missing parameter for '%s' keyword in shader '%s'\n",
                   keyword, Name());
  return false;
}

// Makes the bundle a single-image one. Entries left in images by an earlier animMap are not
// cleared; numImages is what limits their use.
void SetImage(texBundle_t *bundle, image_t *image) {
  bundle->images[0] = image;
  bundle->numImages = 1;
}

bool ParseMap(stageParse_t *p, lineArgs_t *args) {
  texBundle_t *bundle = &p->stage->bundle[0];
  const char *token = R_NextArg(args);
  if (!token[0]) return MissingParameter("map");
  if (!Orv_stricmp(token, "$whiteimage")) {
    SetImage(bundle, tr.whiteImage);
    return true;
  }
  // The lightmap image depends on the shader's lightmapIndex, which must therefore be set before
  // its stages are parsed. The bundle is also marked, so that later code can tell it from an
  // ordinary texture.
  if (!Orv_stricmp(token, "$lightmap")) {
    bundle->isLightmap = 1;
    SetImage(bundle, R_LightmapImage(scratch.shader.lightmapIndex));
    return true;
  }
  image_t *image = FindImage(token, false);
  if (!image) return false;
  SetImage(bundle, image);
  return true;
}

bool ParseClampOrScreenMap(stageParse_t *p, lineArgs_t *args, bool screen) {
  texBundle_t *bundle = &p->stage->bundle[0];
  // The screen map marks are set only when framebuffers are in use. In either case the keyword
  // still needs an image name, and that image goes into the bundle. The marks reach three levels:
  // this bundle, the shader and the whole renderer.
  if (screen && tr.framebuffersInUse) {
    bundle->isScreenMap = 1;
    scratch.shader.hasScreenMap = 1;
    tr.usesScreenMap = 1;
  }
  const char *token = R_NextArg(args);
  if (!token[0]) return MissingParameter(bundle->isScreenMap ? "screenMap" : "clampMap");
  // The two keywords differ here as well: clampMap asks for edge clamping, screenMap doesn't.
  image_t *image = FindImage(token, !screen);
  if (!image) return false;
  SetImage(bundle, image);
  return true;
}

bool ParseAnimMap(stageParse_t *p, lineArgs_t *args) {
  texBundle_t *bundle = &p->stage->bundle[0];
  const char *token = R_NextArg(args);
  if (!token[0]) return MissingParameter("animMap");
  bundle->imageAnimationSpeed = Orv_atof(token);
  int max = p->extended ? MAX_IMAGE_ANIMATIONS : kPlainAnimFrames;
  int found = 0;
  for (token = R_NextArg(args); token[0]; token = R_NextArg(args), found++) {
    // Names past the limit are counted but not loaded; the loop still reads them, so they can't be
    // taken for the next keyword. With 10 names in a plain stage, 8 images are loaded, found ends
    // at 10, and the warning reports 10 with a maximum of 8.
    if (found >= max) continue;
    image_t *image = FindImage(token, false);
    // One missing frame fails the whole stage, unlike excess frames, which only cause a warning.
    if (!image) return false;
    bundle->images[found] = image;
    bundle->numImages = found + 1;
  }
  if (found > max)
    ri.RendererPrint(PRINT_WARNING,
                     "WARNING: ignoring excess images for 'animMap' (found %d, max is %d) in "
                     "shader '%s'\n",
                     found, max, Name());
  return true;
}

bool ParseVideoMap(stageParse_t *p, lineArgs_t *args) {
  texBundle_t *bundle = &p->stage->bundle[0];
  const char *token = R_NextArg(args);
  if (!token[0]) return MissingParameter("videoMap");
  char name[MAX_TOKEN_CHARS];
  Orv_strncpyz(name, token, sizeof(name));
  // The cinematic call is optional in the import table. When it is absent, -1 sends the keyword
  // down the same path as a video that could not be opened.
  int handle = ri.CIN_PlayCinematic
                   ? ri.CIN_PlayCinematic(name, 0, 0, kVideoSize, kVideoSize, kVideoFlags)
                   : -1;
  // A handle beyond the scratch images could not be drawn either.
  if (handle < 0 || handle >= MAX_VIDEO_HANDLES) {
    ri.RendererPrint(PRINT_WARNING,
                     "WARNING: could not load '%s' for 'videoMap' keyword in shader '%s'\n", name,
                     Name());
    // A video that can't be played is no reason to drop the shader: the stage goes on with
    // whatever image its bundle had before.
    return true;
  }
  // Each handle has one scratch image, created without pixels at its first use and kept in tr, so
  // a later stage that gets the same handle shares it.
  if (!tr.scratchImage[handle]) {
    char imageName[32];
    Com_sprintf(imageName, sizeof(imageName), "*scratch%i", handle);
    tr.scratchImage[handle] =
        R_CreateImage(imageName, nullptr, nullptr, kVideoSize, kVideoSize, kScratchImageFlags);
  }
  SetImage(bundle, tr.scratchImage[handle]);
  bundle->isVideoMap = 1;
  bundle->videoMapHandle = handle;
  return true;
}

// An unknown name only warns and leaves the earlier setting in place; just a missing one fails the
// stage. ParseDepthFunc follows the same rule.
bool ParseAlphaFunc(stageParse_t *p, lineArgs_t *args) {
  const char *token = R_NextArg(args);
  if (!token[0]) return MissingParameter("alphaFunc");
  if (!Orv_stricmp(token, "GT0"))
    p->atest = GLS_ATEST_GT_0;
  else if (!Orv_stricmp(token, "LT128"))
    p->atest = GLS_ATEST_LT_80;
  else if (!Orv_stricmp(token, "GE128"))
    p->atest = GLS_ATEST_GE_80;
  else
    ri.RendererPrint(PRINT_WARNING, "WARNING: invalid alphaFunc name '%s' in shader '%s'\n", token,
                     Name());
  return true;
}

bool ParseDepthFunc(stageParse_t *p, lineArgs_t *args) {
  const char *token = R_NextArg(args);
  if (!token[0]) return MissingParameter("depthfunc");
  // lequal is the default and has no bit of its own, so writing 0 also takes back an earlier
  // "equal" in the same stage.
  if (!Orv_stricmp(token, "lequal"))
    p->depthFunc = 0;
  else if (!Orv_stricmp(token, "equal"))
    p->depthFunc = GLS_DEPTHFUNC_EQUAL;
  else
    ri.RendererPrint(PRINT_WARNING, "WARNING: unknown depthfunc '%s' in shader '%s'\n", token,
                     Name());
  return true;
}

struct factorName_t {
  const char *name;
  uint32_t bits;
};

// Source and destination need separate tables, because the same GL name stands for different state
// bits on each side. The accepted names differ too: the destination colour factors and
// GL_SRC_ALPHA_SATURATE are found only here, the source colour factors only in kDestFactors.
const factorName_t kSourceFactors[] = {
    {"GL_ONE", GLS_SRCBLEND_ONE},
    {"GL_ZERO", GLS_SRCBLEND_ZERO},
    {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR},
    {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", GLS_SRCBLEND_ALPHA_SATURATE},
};

const factorName_t kDestFactors[] = {
    {"GL_ONE", GLS_DSTBLEND_ONE},
    {"GL_ZERO", GLS_DSTBLEND_ZERO},
    {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR},
};

// The table's length comes from its type. The caller passes one, since the table alone doesn't
// tell which side's GL_ONE bits should replace an unknown name.
template <size_t N>
uint32_t FactorByName(const factorName_t (&table)[N], const char *name, uint32_t one) {
  for (const factorName_t &f : table)
    if (!Orv_stricmp(name, f.name)) return f.bits;
  ri.RendererPrint(PRINT_WARNING,
                   "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name,
                   Name());
  return one;
}

// Takes either one shorthand word or a source and a destination factor. Nothing here fails the
// stage: unknown factors become GL_ONE, and a missing word returns early, before the depth mask is
// touched.
void ParseBlendFunc(stageParse_t *p, lineArgs_t *args) {
  const char *missing = "WARNING: missing parm for blendFunc in shader '%s'\n";
  const char *token = R_NextArg(args);
  if (!token[0]) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  if (!Orv_stricmp(token, "add")) {
    p->blendSrc = GLS_SRCBLEND_ONE;
    p->blendDst = GLS_DSTBLEND_ONE;
  } else if (!Orv_stricmp(token, "filter")) {
    p->blendSrc = GLS_SRCBLEND_DST_COLOR;
    p->blendDst = GLS_DSTBLEND_ZERO;
  } else if (!Orv_stricmp(token, "blend")) {
    p->blendSrc = GLS_SRCBLEND_SRC_ALPHA;
    p->blendDst = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  } else {
    p->blendSrc = FactorByName(kSourceFactors, token, GLS_SRCBLEND_ONE);
    token = R_NextArg(args);
    if (!token[0]) return ri.RendererPrint(PRINT_WARNING, missing, Name());
    p->blendDst = FactorByName(kDestFactors, token, GLS_DSTBLEND_ONE);
  }
  // A blended stage stops writing depth unless depthwrite was given. The order of the two keywords
  // doesn't matter: an earlier depthwrite is protected by the flag, and a later one sets the mask
  // again.
  if (!p->depthMaskExplicit) p->depthMask = 0;
}

// Scales and cuts off the fraction: 1.0 gives 255 and 0.5 gives 127, from 127.5. There is no
// clamp, so script values are expected to lie between 0 and 1.
byte ToColourByte(float value) { return (byte)R_TruncateToInt((double)value * 255.0); }

void ParseRgbGen(stageParse_t *p, lineArgs_t *args) {
  shaderStage_t *st = p->stage;
  const char *token = R_NextArg(args);
  if (!token[0]) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing parameters for rgbGen in shader '%s'\n",
                     Name());
    return;
  }
  struct rgbName_t {
    const char *name;
    rgbGen_t gen;
  };
  static const rgbName_t kNames[] = {{"identity", RGBGEN_IDENTITY},
                                     {"identityLighting", RGBGEN_IDENTITY_LIGHTING},
                                     {"entity", RGBGEN_ENTITY},
                                     {"oneMinusEntity", RGBGEN_ONE_MINUS_ENTITY},
                                     {"vertex", RGBGEN_VERTEX},
                                     {"exactVertex", RGBGEN_EXACT_VERTEX},
                                     {"lightingDiffuse", RGBGEN_LIGHTING_DIFFUSE},
                                     {"oneMinusVertex", RGBGEN_ONE_MINUS_VERTEX}};
  if (!Orv_stricmp(token, "wave")) {
    // The helper is given the shared text position, so it reads on right after the word "wave",
    // and the main loop later continues behind what it consumed.
    R_ParseWaveParams(args->text, &st->rgbWave);
    st->rgbGen = RGBGEN_WAVE;
    return;
  }
  if (!Orv_stricmp(token, "const")) {
    // Starts at black, so a component the vector parser doesn't write ends up as 0 and not as a
    // stray value.
    vec3_t colour = {0, 0, 0};
    R_ParseVector3(args->text, colour);
    for (int i = 0; i < 3; i++) st->constantColor[i] = ToColourByte(colour[i]);
    st->rgbGen = RGBGEN_CONST;
    return;
  }
  for (const rgbName_t &n : kNames) {
    if (Orv_stricmp(token, n.name)) continue;
    st->rgbGen = n.gen;
    // Vertex colour brings vertex alpha with it while alphaGen is still identity. Another alphaGen
    // given earlier is kept, and one given later replaces this choice. exactVertex does not do
    // this.
    if (n.gen == RGBGEN_VERTEX && st->alphaGen == ALPHAGEN_IDENTITY) st->alphaGen = ALPHAGEN_VERTEX;
    return;
  }
  ri.RendererPrint(PRINT_WARNING, "WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", token,
                   Name());
}

void ParseAlphaGen(stageParse_t *p, lineArgs_t *args) {
  shaderStage_t *st = p->stage;
  const char *token = R_NextArg(args);
  if (!token[0]) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing parameters for alphaGen in shader '%s'\n",
                     Name());
    return;
  }
  struct alphaName_t {
    const char *name;
    alphaGen_t gen;
  };
  static const alphaName_t kNames[] = {{"identity", ALPHAGEN_IDENTITY},
                                       {"entity", ALPHAGEN_ENTITY},
                                       {"oneMinusEntity", ALPHAGEN_ONE_MINUS_ENTITY},
                                       {"vertex", ALPHAGEN_VERTEX},
                                       {"lightingSpecular", ALPHAGEN_LIGHTING_SPECULAR},
                                       {"oneMinusVertex", ALPHAGEN_ONE_MINUS_VERTEX}};
  if (!Orv_stricmp(token, "wave")) {
    R_ParseWaveParams(args->text, &st->alphaWave);
    st->alphaGen = ALPHAGEN_WAVE;
    return;
  }
  if (!Orv_stricmp(token, "const")) {
    token = R_NextArg(args);
    // Uses only the fourth component; rgbGen const fills the first three, so the two keywords can
    // be combined in one stage in either order.
    st->constantColor[3] = ToColourByte(Orv_atof(token));
    st->alphaGen = ALPHAGEN_CONST;
    return;
  }
  if (!Orv_stricmp(token, "portal")) {
    st->alphaGen = ALPHAGEN_PORTAL;
    token = R_NextArg(args);
    if (token[0]) {
      // The range belongs to the shader and not to the stage, so when several stages use alphaGen
      // portal, the last one parsed decides.
      scratch.shader.portalRange = Orv_atof(token);
    } else {
      scratch.shader.portalRange = 256;
      ri.RendererPrint(PRINT_WARNING,
                       "WARNING: missing range parameter for alphaGen portal in shader '%s', "
                       "defaulting to 256\n",
                       Name());
    }
    return;
  }
  for (const alphaName_t &n : kNames) {
    if (Orv_stricmp(token, n.name)) continue;
    st->alphaGen = n.gen;
    return;
  }
  ri.RendererPrint(PRINT_WARNING, "WARNING: unknown alphaGen parameter '%s' in shader '%s'\n",
                   token, Name());
}

void ParseTcGen(stageParse_t *p, lineArgs_t *args) {
  texBundle_t *bundle = &p->stage->bundle[0];
  const char *token = R_NextArg(args);
  if (!token[0]) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing texgen parm in shader '%s'\n", Name());
  } else if (!Orv_stricmp(token, "environment")) {
    bundle->tcGen = TCGEN_ENVIRONMENT;
    // An optional word on the line; anything else there stays unread.
    const char *before = *args->text;
    // Copying args alone would not undo the read, because both copies point to the same text
    // position. That is why the position is saved in before and put back when the word is
    // something else.
    lineArgs_t peek = *args;
    if (!Orv_stricmp(R_NextArg(&peek), "firstPerson")) {
      bundle->tcGen = TCGEN_ENVIRONMENT_FIRST_PERSON;
      *args = peek;
    } else {
      *args->text = before;
    }
  } else if (!Orv_stricmp(token, "lightmap")) {
    bundle->tcGen = TCGEN_LIGHTMAP;
  } else if (!Orv_stricmp(token, "texture") || !Orv_stricmp(token, "base")) {
    bundle->tcGen = TCGEN_TEXTURE;
  } else if (!Orv_stricmp(token, "vector")) {
    // The two vectors follow each other on the line, the first for one texture coordinate and the
    // second for the other, so the order of these calls matters.
    R_ParseVector3(args->text, bundle->tcGenVectors[0]);
    R_ParseVector3(args->text, bundle->tcGenVectors[1]);
    bundle->tcGen = TCGEN_VECTOR;
  } else {
    ri.RendererPrint(PRINT_WARNING, "WARNING: unknown texgen parm in shader '%s'\n", Name());
  }
}

// Reads count numbers of the line into out; false at the first missing one.
bool ReadNumbers(lineArgs_t *args, float *const *out, int count) {
  for (int i = 0; i < count; i++) {
    const char *token = R_NextArg(args);
    if (!token[0]) return false;
    *out[i] = Orv_atof(token);
  }
  return true;
}

// Expects base, amplitude, phase and frequency, in that order. The kind is set only after all four
// were read; a short line leaves it at the zero that ParseTcMod put there.
void ParseTurb(lineArgs_t *args, tcMod_t *mod) {
  float *fields[4] = {&mod->wave.base, &mod->wave.amplitude, &mod->wave.phase,
                      &mod->wave.frequency};
  for (int i = 0; i < 4; i++) {
    // Read one at a time, so that the warning can tell a line without any numbers (i is 0) from
    // one that stops partway.
    if (ReadNumbers(args, fields + i, 1)) continue;
    ri.RendererPrint(PRINT_WARNING,
                     i ? "WARNING: missing tcMod turb in shader '%s'\n"
                       : "WARNING: missing tcMod turb parms in shader '%s'\n",
                     Name());
    return;
  }
  mod->kind = TCMOD_TURB;
}

void ParseStretch(lineArgs_t *args, tcMod_t *mod) {
  const char *missing = "WARNING: missing stretch parms in shader '%s'\n";
  const char *token = R_NextArg(args);
  if (!token[0]) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  // The wave's name comes before its four numbers, while turb has numbers only and leaves
  // wave.func alone.
  mod->wave.func = R_WaveFuncByName(token);
  float *fields[4] = {&mod->wave.base, &mod->wave.amplitude, &mod->wave.phase,
                      &mod->wave.frequency};
  if (!ReadNumbers(args, fields, 4)) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  mod->kind = TCMOD_STRETCH;
}

// A modifier with count numbers into fields, or a warning.
void ParseNumbered(lineArgs_t *args, tcMod_t *mod, tcModKind_t kind, float *const *fields,
                   int count, const char *missing) {
  // The numbers go straight into the modifier as they are read, so a short line may leave some
  // fields filled; the kind then stays zero.
  if (!ReadNumbers(args, fields, count)) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  mod->kind = kind;
}

// Works on the joined copy of the line that ParseTcMod made, so nothing read here moves the
// position in the script itself. A modifier with missing numbers or an unknown name gives a
// warning and doesn't fail the stage.
void ParseTcModLine(const char **line, tcMod_t *mod) {
  lineArgs_t args{line, false};
  const char *token = R_NextArg(&args);
  if (!Orv_stricmp(token, "turb")) {
    ParseTurb(&args, mod);
  } else if (!Orv_stricmp(token, "scale")) {
    float *f[2] = {&mod->scale[0], &mod->scale[1]};
    ParseNumbered(&args, mod, TCMOD_SCALE, f, 2, "WARNING: missing scale parms in shader '%s'\n");
  } else if (!Orv_stricmp(token, "scroll")) {
    float *f[2] = {&mod->scroll[0], &mod->scroll[1]};
    ParseNumbered(&args, mod, TCMOD_SCROLL, f, 2,
                  "WARNING: missing scale scroll parms in shader '%s'\n");
  } else if (!Orv_stricmp(token, "stretch")) {
    ParseStretch(&args, mod);
  } else if (!Orv_stricmp(token, "transform")) {
    // The script lists the matrix row by row and then the translation: "transform 1 0 0 1 0.5 0"
    // gives the identity matrix and a shift of 0.5 in the first coordinate.
    float *f[6] = {&mod->matrix[0][0], &mod->matrix[0][1], &mod->matrix[1][0],
                   &mod->matrix[1][1], &mod->translate[0], &mod->translate[1]};
    ParseNumbered(&args, mod, TCMOD_TRANSFORM, f, 6,
                  "WARNING: missing transform parms in shader '%s'\n");
  } else if (!Orv_stricmp(token, "rotate")) {
    float *f[1] = {&mod->rotateSpeed};
    ParseNumbered(&args, mod, TCMOD_ROTATE, f, 1,
                  "WARNING: missing tcMod rotate parms in shader '%s'\n");
  } else if (!Orv_stricmp(token, "entityTranslate")) {
    mod->kind = TCMOD_ENTITY_TRANSLATE;
  } else {
    ri.RendererPrint(PRINT_WARNING, "WARNING: unknown tcMod '%s' in shader '%s'\n", token, Name());
  }
}

// Joins the rest of the line, tokens one space apart, within the line's
// bound; what does not fit is dropped.
void JoinRestOfLine(lineArgs_t *args, char *out, int size) {
  int length = 0;
  out[0] = 0;
  for (const char *token = R_NextArg(args); token[0]; token = R_NextArg(args)) {
    int n = (int)strlen(token);
    // Counts the separating space, and leaves a byte for the ending null. With size 1024 and
    // length 1000, a token of 22 characters makes 1023 and fits, while one of 23 makes 1024 and is
    // dropped. A shorter token after it may still be added.
    if (length + n + (length ? 1 : 0) >= size) continue;
    if (length) out[length++] = ' ';
    // The extra byte is the token's null, so out is a complete string after each step.
    memcpy(out + length, token, (size_t)n + 1);
    length += n;
  }
}

void ParseTcMod(stageParse_t *p, lineArgs_t *args) {
  char line[kMaxTcModLine];
  // The line is consumed before the limit is checked. Otherwise the words of an excess tcMod would
  // stay in the text, and R_ParseStage would take them for unknown keywords and fail the stage.
  JoinRestOfLine(args, line, sizeof(line));
  texBundle_t *bundle = &p->stage->bundle[0];
  if (bundle->numTexMods == TR_MAX_TEXMODS) {
    // At start-up a warning; the stage keeps the modifiers it has.
    R_ContentError("ERROR: too many tcMod stages in shader '%s'", Name());
    return;
  }
  // The slot counts from here on, even when the line turns out to be bad; clearing it makes sure
  // such a slot has kind zero and no old values.
  tcMod_t *mod = &bundle->texMods[bundle->numTexMods++];
  memset(mod, 0, sizeof(*mod));
  const char *at = line;
  ParseTcModLine(&at, mod);
}

stageResult_t ParseStageKeyword(stageParse_t *p, const char *token, const char **text) {
  // Holds the address of the caller's text position, so whatever a keyword's parser reads is also
  // consumed for the main loop.
  lineArgs_t args{text, false};
  shaderStage_t *st = p->stage;
  // Only the image, alphaFunc and depthfunc parsers can change this. The others report problems as
  // warnings, and their keyword counts as done.
  bool ok = true;
  if (!Orv_stricmp(token, "map")) {
    ok = ParseMap(p, &args);
  } else if (!Orv_stricmp(token, "clampmap")) {
    // The two keywords tied to extended, screenMap and depthFragment, fall through to the unknown
    // case in a plain stage, which makes that stage fail.
    ok = ParseClampOrScreenMap(p, &args, false);
  } else if (p->extended && !Orv_stricmp(token, "screenMap")) {
    ok = ParseClampOrScreenMap(p, &args, true);
  } else if (!Orv_stricmp(token, "animMap")) {
    ok = ParseAnimMap(p, &args);
  } else if (!Orv_stricmp(token, "videoMap")) {
    ok = ParseVideoMap(p, &args);
  } else if (!Orv_stricmp(token, "alphaFunc")) {
    ok = ParseAlphaFunc(p, &args);
  } else if (!Orv_stricmp(token, "depthfunc")) {
    ok = ParseDepthFunc(p, &args);
  } else if (!Orv_stricmp(token, "detail")) {
    st->isDetail = 1;
  } else if (!Orv_stricmp(token, "blendfunc")) {
    ParseBlendFunc(p, &args);
  } else if (!Orv_stricmp(token, "rgbGen")) {
    ParseRgbGen(p, &args);
  } else if (!Orv_stricmp(token, "alphaGen")) {
    ParseAlphaGen(p, &args);
  } else if (!Orv_stricmp(token, "texgen") || !Orv_stricmp(token, "tcGen")) {
    ParseTcGen(p, &args);
  } else if (!Orv_stricmp(token, "tcMod")) {
    ParseTcMod(p, &args);
  } else if (!Orv_stricmp(token, "depthwrite")) {
    p->depthMask = GLS_DEPTHMASK_TRUE;
    p->depthMaskExplicit = true;
  } else if (p->extended && !Orv_stricmp(token, "depthFragment")) {
    st->depthFragment = 1;
  } else {
    return STAGE_UNKNOWN;
  }
  return ok ? STAGE_DONE : STAGE_FAILED;
}

// The rules at a stage's "}".
void FinishStage(stageParse_t *p) {
  shaderStage_t *st = p->stage;
  // Without an rgbGen, the colour follows the blend source: no blending, GL_ONE and GL_SRC_ALPHA
  // get identity lighting, the rest plain identity. So "blendfunc add" is lit, while "blendfunc
  // filter", whose source is GL_DST_COLOR, is not.
  if (st->rgbGen == RGBGEN_BAD) {
    bool lit =
        !p->blendSrc || p->blendSrc == GLS_SRCBLEND_ONE || p->blendSrc == GLS_SRCBLEND_SRC_ALPHA;
    st->rgbGen = lit ? RGBGEN_IDENTITY_LIGHTING : RGBGEN_IDENTITY;
  }
  // GL_ONE GL_ZERO just replaces the pixel, so the stage is turned back into an opaque one: the
  // blend bits go, and the depth writes that blendFunc switched off return.
  if (p->blendSrc == GLS_SRCBLEND_ONE && p->blendDst == GLS_DSTBLEND_ZERO) {
    p->blendSrc = p->blendDst = 0;
    p->depthMask = GLS_DEPTHMASK_TRUE;
  }
  // Has to follow the rgbGen default above, as it tests the final value: a filter stage without
  // rgbGen has become identity by now, and its identity alpha can be skipped.
  if (st->alphaGen == ALPHAGEN_IDENTITY &&
      (st->rgbGen == RGBGEN_LIGHTING_DIFFUSE || st->rgbGen == RGBGEN_IDENTITY))
    st->alphaGen = ALPHAGEN_SKIP;
  // Applies only while the shader has no sort value. For these two blends, depth writing is
  // dropped in spite of depthwrite, and the shader is sorted instead. As the first matching stage
  // sets the sort, later stages of the same shader keep their depth writes.
  if (p->depthMaskExplicit && scratch.shader.sort == (float)SORT_BAD) {
    uint32_t blend = p->blendSrc | p->blendDst;
    if (blend == BLEND_ALPHA) {
      p->depthMask = 0;
      scratch.shader.sort = scratch.shader.polygonOffset ? (float)SORT_DECAL : 3.01f;
    } else if (blend == BLEND_INVERSE_MODULATE && st->rgbGen == RGBGEN_EXACT_VERTEX) {
      p->depthMask = 0;
      scratch.shader.sort = SORT_SEE_THROUGH;
    }
  }
  // The groups are combined only here, after the rules above may have changed them. A stage that
  // failed earlier never gets here, so this function does not mark it active.
  st->stateBits = p->atest | p->depthFunc | p->blendSrc | p->blendDst | p->depthMask;
  st->active = 1;
}

}  // namespace

// Call it with text just behind the stage's opening brace. Each keyword's parser moves text past
// its own arguments, and the settings gathered in p become state bits only at the closing brace.
// Returns 1 with text behind that brace, or 0 after a warning, with the stage possibly half
// filled.
int R_ParseStage(shaderStage_t *stage, const char **text, int extended) {
  stageParse_t p;
  p.stage = stage;
  p.extended = extended;
  for (;;) {
    // Line ends are allowed here, and the rest of a line is not skipped after a keyword. A surplus
    // word, as in "map a b", is therefore read as the next keyword and fails the stage.
    const char *token = Com_ParseTokenEx(text, 1);
    // A null position means that the text ended before the stage was closed. It must be tested
    // before the token is used.
    if (!*text) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: no matching '}' found\n");
      return 0;
    }
    if (!strcmp(token, "}")) break;
    char keyword[MAX_TOKEN_CHARS];
    Orv_strncpyz(keyword, token, sizeof(keyword));
    stageResult_t result = ParseStageKeyword(&p, keyword, text);
    if (result == STAGE_FAILED) return 0;
    if (result == STAGE_UNKNOWN) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: unknown parameter '%s' in shader '%s'\n", keyword,
                       Name());
      return 0;
    }
  }
  FinishStage(&p);
  return 1;
}
