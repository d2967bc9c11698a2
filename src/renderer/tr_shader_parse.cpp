// The shader script parser: a definition's global keywords, its deforms,
// sky and fog parameters, and the conditional blocks of extended
// definitions. Stages are parsed in tr_shader_stage.cpp.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "core/parse.h"
#include "core/strings.h"
#include "renderer/tr_image.h"
#include "renderer/tr_shader.h"

shaderScratch_t scratch;

namespace {

constexpr int kMaxVariableValue = 256;  // a variable's text in a condition

const char *Name() { return scratch.shader.name; }

struct surfaceParmEntry_t {
  const char *name;
  int clearSolid;  // kept from the table; the renderer does not use it
  int surfaceFlags;
  int contents;
};

const surfaceParmEntry_t kSurfaceParms[] = {
    {"water", 1, 0, 0x20},
    {"slime", 1, 0, 0x10},
    {"lava", 1, 0, 0x8},
    {"playerclip", 1, 0, 0x10000},
    {"monsterclip", 1, 0, 0x20000},
    {"nodrop", 1, 0, (int)0x80000000u},
    {"nonsolid", 1, 0x4000, 0},
    {"origin", 1, 0, 0x1000000},
    {"trans", 0, 0, 0x20000000},
    {"detail", 0, 0, 0x8000000},
    {"structural", 0, 0, 0x10000000},
    {"areaportal", 1, 0, 0x8000},
    {"clusterportal", 1, 0, 0x100000},
    {"donotenter", 1, 0, 0x200000},
    {"fog", 1, 0, CONTENTS_FOG},
    {"sky", 0, SURF_SKY, 0},
    {"lightfilter", 0, 0x8000, 0},
    {"alphashadow", 0, 0x10000, 0},
    {"hint", 0, 0x100, 0},
    {"slick", 0, 0x2, 0},
    {"noimpact", 0, 0x10, 0},
    {"nomarks", 0, 0x20, 0},
    {"ladder", 0, 0x8, 0},
    {"nodamage", 0, 0x1, 0},
    {"metalsteps", 0, 0x1000, 0},
    {"flesh", 0, 0x40, 0},
    {"nosteps", 0, 0x2000, 0},
    {"nodraw", 0, 0x80, 0},
    {"pointlight", 0, 0x800, 0},
    {"nolightmap", 0, 0x400, 0},
    {"nodlight", 0, SURF_NODLIGHT, 0},
    {"dust", 0, 0x40000, 0},
};
static_assert(sizeof(kSurfaceParms) / sizeof(kSurfaceParms[0]) == 32);

void ParseSurfaceParm(lineArgs_t *args) {
  const char *name = R_NextArg(args);
  for (const surfaceParmEntry_t &row : kSurfaceParms) {
    if (Orv_stricmp(name, row.name)) continue;
    scratch.shader.surfaceFlags |= row.surfaceFlags;
    scratch.shader.contentFlags |= row.contents;
    return;
  }
}

// Reads count numbers of the line into out; false at the first missing one.
bool ReadNumbers(lineArgs_t *args, float *out, int count) {
  for (int i = 0; i < count; i++) {
    const char *token = R_NextArg(args);
    if (!token[0]) return false;
    out[i] = Orv_atof(token);
  }
  return true;
}

void ParseSun(lineArgs_t *args) {
  float v[6];
  for (int i = 0; i < 6; i++) {
    const char *token = R_NextArg(args);
    v[i] = token[0] ? Orv_atof(token) : 0.0f;
  }
  vec3_t colour = {v[0], v[1], v[2]};
  Vector_Normalize(colour);
  for (int i = 0; i < 3; i++) tr.sunLight[i] = colour[i] * v[3];
  float d = v[4] * (float)M_PI / 180.0f, e = v[5] * (float)M_PI / 180.0f;
  tr.sunDirection[0] = cosf(d) * cosf(e);
  tr.sunDirection[1] = sinf(d) * cosf(e);
  tr.sunDirection[2] = sinf(e);
  R_SkipRestOfLine(args);
}

void ParseDeform(lineArgs_t *args) {
  shaderRecord_t &sh = scratch.shader;
  if (sh.numDeforms == MAX_SHADER_DEFORMS) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: MAX_SHADER_DEFORMS in '%s'\n", Name());
    // The refused deform's words are not keywords of their own.
    R_SkipRestOfLine(args);
    return;
  }
  vertexDeform_t *ds = &sh.deforms[sh.numDeforms++];
  const char *token = R_NextArg(args);
  if (!token[0]) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing deform parm in shader '%s'\n", Name());
    return;
  }
  if (!Orv_stricmp(token, "projectionShadow")) {
    ds->kind = DEFORM_PROJECTION_SHADOW;
  } else if (!Orv_stricmp(token, "autosprite")) {
    ds->kind = DEFORM_AUTOSPRITE;
  } else if (!Orv_stricmp(token, "autosprite2")) {
    ds->kind = DEFORM_AUTOSPRITE2;
  } else if (!Orv_stricmpn(token, "text", 4)) {
    int n = token[4] - '0';
    ds->kind = (deformKind_t)(DEFORM_TEXT0 + (n >= 0 && n <= 7 ? n : 0));
  } else if (!Orv_stricmp(token, "bulge")) {
    float v[3];
    if (!ReadNumbers(args, v, 3)) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: missing deformVertexes bulge parm in shader '%s'\n",
                       Name());
      return;
    }
    ds->bulgeWidth = v[0];
    ds->bulgeHeight = v[1];
    ds->bulgeSpeed = v[2];
    ds->kind = DEFORM_BULGE;
  } else if (!Orv_stricmp(token, "wave")) {
    float div;
    if (!ReadNumbers(args, &div, 1)) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n",
                       Name());
      return;
    }
    if (div == 0) {
      ri.RendererPrint(
          PRINT_WARNING,
          "WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n", Name());
      ds->spread = 100.0f;
    } else {
      ds->spread = 1.0f / div;
    }
    R_ParseWaveParams(args->text, &ds->wave);
    ds->kind = DEFORM_WAVE;
  } else if (!Orv_stricmp(token, "normal")) {
    float v[2];
    if (!ReadNumbers(args, v, 2)) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n",
                       Name());
      return;
    }
    ds->wave.amplitude = v[0];
    ds->wave.frequency = v[1];
    ds->kind = DEFORM_NORMAL;
  } else if (!Orv_stricmp(token, "move")) {
    if (!ReadNumbers(args, ds->moveVector, 3)) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n",
                       Name());
      return;
    }
    R_ParseWaveParams(args->text, &ds->wave);
    ds->kind = DEFORM_MOVE;
  } else {
    ri.RendererPrint(PRINT_WARNING,
                     "WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", token,
                     Name());
  }
}

bool ParseFogParms(lineArgs_t *args) {
  if (!R_ParseVector3(args->text, scratch.shader.fogParms.color)) return false;
  const char *token = R_NextArg(args);
  if (!token[0])
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing parm for 'fogParms' keyword in shader '%s'\n",
                     Name());
  else
    scratch.shader.fogParms.depthForOpaque = Orv_atof(token);
  R_SkipRestOfLine(args);
  return true;
}

void LoadSkyBox(const char *box, int flags, image_t *out[6]) {
  static const char *const kSides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
  for (int i = 0; i < 6; i++) {
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof(path), "%s_%s.tga", box, kSides[i]);
    out[i] = R_FindImageFile(path, flags);
    if (!out[i]) out[i] = tr.defaultImage;
  }
}

void ParseSkyParms(lineArgs_t *args) {
  shaderRecord_t &sh = scratch.shader;
  int neat = r_neatsky->integer;
  int mips = neat ? 0 : IMGFLAG_MIPMAP | IMGFLAG_PICMIP;
  if (neat) sh.imgFlags |= SHADER_IMG_NOMIP | SHADER_IMG_NOPICMIP;
  char box[MAX_TOKEN_CHARS];
  const char *missing = "WARNING: 'skyParms' missing parameter in shader '%s'\n";
  Orv_strncpyz(box, R_NextArg(args), sizeof(box));
  if (!box[0]) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  if (strcmp(box, "-")) LoadSkyBox(box, mips | IMGFLAG_CLAMPTOEDGE, sh.sky.outerbox);
  const char *token = R_NextArg(args);
  if (!token[0]) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  sh.sky.cloudHeight = Orv_atof(token);
  if (sh.sky.cloudHeight == 0) sh.sky.cloudHeight = 512;
  R_PrepareSkyCoords(sh.sky.cloudHeight);
  Orv_strncpyz(box, R_NextArg(args), sizeof(box));
  if (!box[0]) return ri.RendererPrint(PRINT_WARNING, missing, Name());
  sh.isSky = 1;
  if (strcmp(box, "-")) LoadSkyBox(box, mips, sh.sky.innerbox);
}

void ParseCull(lineArgs_t *args) {
  const char *token = R_NextArg(args);
  if (!token[0])
    return ri.RendererPrint(PRINT_WARNING, "WARNING: missing cull parms in shader '%s'\n", Name());
  if (!Orv_stricmp(token, "none") || !Orv_stricmp(token, "twosided") ||
      !Orv_stricmp(token, "disable"))
    scratch.shader.cullType = CULL_TWO_SIDED;
  else if (!Orv_stricmp(token, "back") || !Orv_stricmp(token, "backside") ||
           !Orv_stricmp(token, "backsided"))
    scratch.shader.cullType = CULL_BACK;
  else
    ri.RendererPrint(PRINT_WARNING, "WARNING: invalid cull parm '%s' in shader '%s'\n", token,
                     Name());
}

// ---- Conditions ----

enum branch_t { BRANCH_NONE, BRANCH_MAY_RUN, BRANCH_SKIP };

// One side of a comparison: its text and whether it was quoted.
struct operand_t {
  char text[MAX_TOKEN_CHARS];
  bool quoted;
};

void ReadOperand(const char *token, operand_t *out) {
  out->quoted = com_tokenType == TK_QUOTED;
  if (out->quoted || token[0] != '$') {
    Orv_strncpyz(out->text, token, sizeof(out->text));
    return;
  }
  const char *name = token + 1;
  if (!Orv_stricmp(name, "vid_width")) {
    Com_sprintf(out->text, sizeof(out->text), "%d", glConfig.vidWidth);
  } else if (!Orv_stricmp(name, "vid_height")) {
    Com_sprintf(out->text, sizeof(out->text), "%d", glConfig.vidHeight);
  } else {
    char value[kMaxVariableValue];
    ri.Cvar_StringValueBuffer(name, value, sizeof(value));
    Orv_strncpyz(out->text, value, sizeof(out->text));
  }
}

bool IsComparison(tokenType_t type) { return type >= TK_EQ && type <= TK_LTE; }

bool Compare(const operand_t &l, tokenType_t op, const operand_t &r) {
  bool textual = l.quoted || r.quoted;
  long long diff =
      textual ? strcmp(l.text, r.text) : (long long)Com_ParseInt(l.text) - Com_ParseInt(r.text);
  switch (op) {
    case TK_EQ:
      return diff == 0;
    case TK_NEQ:
      return diff != 0;
    case TK_GT:
      return diff > 0;
    case TK_GTE:
      return diff >= 0;
    case TK_LT:
      return diff < 0;
    default:
      return diff <= 0;
  }
}

bool Truth(const operand_t &l) { return l.quoted ? l.text[0] != 0 : Com_ParseInt(l.text) != 0; }

// Reads "( comparisons )" on the line; false after printing what was wrong.
bool ParseCondition(const char **text, bool *result) {
  Com_ParseTypedToken(text, 0);
  if (com_tokenType != TK_SCOPE_OPEN) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: expecting '(' in '%s'\n", Name());
    return false;
  }
  bool running = false;
  tokenType_t joiner = TK_OR;
  operand_t left, right;
  for (;;) {
    const char *token = Com_ParseTypedToken(text, 0);
    if (com_tokenType != TK_WORD && com_tokenType != TK_QUOTED) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: expecting lvalue for condition in shader %s\n",
                       Name());
      return false;
    }
    ReadOperand(token, &left);
    token = Com_ParseTypedToken(text, 0);
    bool value;
    if (IsComparison(com_tokenType)) {
      tokenType_t op = com_tokenType;
      token = Com_ParseTypedToken(text, 0);
      if (com_tokenType != TK_WORD && com_tokenType != TK_QUOTED) {
        ri.RendererPrint(PRINT_WARNING, "WARNING: expecting rvalue for condition in shader %s\n",
                         Name());
        return false;
      }
      ReadOperand(token, &right);
      value = Compare(left, op, right);
      token = Com_ParseTypedToken(text, 0);
    } else {
      value = Truth(left);
    }
    running = joiner == TK_AND ? running && value : running || value;
    if (com_tokenType == TK_SCOPE_CLOSE) break;
    if (com_tokenType == TK_OR || com_tokenType == TK_AND) {
      joiner = com_tokenType;
      continue;
    }
    if (com_tokenType == TK_NEWLINE || com_tokenType == TK_EOF)
      ri.RendererPrint(PRINT_WARNING, "WARNING: expecting ')' in shader %s\n", Name());
    else
      ri.RendererPrint(PRINT_WARNING,
                       "WARNING: unexpected operator '%s' for comparison in shader %s\n", token,
                       Name());
    return false;
  }
  *result = running;
  return true;
}

// The block after a condition: a brace block that follows (crossing
// lines) or the rest of the line. One that runs is left for the main loop.
void TakeBlock(const char **text, bool run) {
  const char *at = *text;
  const char *token = Com_ParseTypedToken(&at, 1);
  if (run || com_tokenType == TK_EOF) return;
  bool generic = com_tokenType == TK_GENERIC;
  if (generic && token[0] == '{') {
    *text = at;
    Com_SkipBraces(text, 1);
    return;
  }
  // A closing brace there ends the definition, not the skipped line.
  if (generic && token[0] == '}') return;
  *text = at;
  Com_SkipLine(text);
}

bool ParseConditional(const char *keyword, const char **text, branch_t *branch) {
  bool isIf = !Orv_stricmp(keyword, "if"), isElse = !Orv_stricmp(keyword, "else");
  if (!isIf && *branch == BRANCH_NONE) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: unexpected '%s' in '%s'\n", keyword, Name());
    return false;
  }
  bool condition = true;
  if (!isElse && !ParseCondition(text, &condition)) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: error parsing condition in '%s'\n", Name());
    return false;
  }
  bool run = (isIf || *branch == BRANCH_MAY_RUN) && condition;
  TakeBlock(text, run);
  if (isElse)
    *branch = BRANCH_NONE;
  else if (run)
    *branch = BRANCH_SKIP;
  else if (isIf)
    *branch = BRANCH_MAY_RUN;
  return true;
}

// ---- Global keywords ----

enum keywordResult_t { KEYWORD_DONE, KEYWORD_FAILED, KEYWORD_UNKNOWN };

bool PrefixIs(const char *token, const char *prefix) {
  return !Orv_stricmpn(token, prefix, (int)strlen(prefix));
}

keywordResult_t ParseGlobalKeyword(const char *token, const char **text, int extended,
                                   branch_t *branch) {
  shaderRecord_t &sh = scratch.shader;
  lineArgs_t args{text, false};
  if (PrefixIs(token, "oer")) {
    R_SkipRestOfLine(&args);
  } else if (!Orv_stricmp(token, "ov3map_sun") || !Orv_stricmp(token, "ov3map_sunExt")) {
    ParseSun(&args);
  } else if (!Orv_stricmp(token, "deformVertexes")) {
    ParseDeform(&args);
  } else if (!Orv_stricmp(token, "tesssize") || PrefixIs(token, "ov3map")) {
    R_SkipRestOfLine(&args);
  } else if (!Orv_stricmp(token, "clampTime")) {
    const char *value = R_NextArg(&args);
    if (value[0]) sh.clampTime = Orv_atof(value);
  } else if (!Orv_stricmp(token, "surfaceParm")) {
    ParseSurfaceParm(&args);
  } else if (!Orv_stricmp(token, "nomipmaps")) {
    sh.imgFlags |= SHADER_IMG_NOMIP | SHADER_IMG_NOPICMIP;
  } else if (!Orv_stricmp(token, "nopicmip")) {
    sh.imgFlags |= SHADER_IMG_NOPICMIP;
  } else if (extended && !Orv_stricmp(token, "novlcollapse")) {
    sh.imgFlags |= SHADER_IMG_NOVLCOLLAPSE;
  } else if (!Orv_stricmp(token, "polygonOffset")) {
    sh.polygonOffset = 1;
  } else if (!Orv_stricmp(token, "entityMergable")) {
    sh.entityMergable = 1;
  } else if (!Orv_stricmp(token, "fogParms")) {
    if (!ParseFogParms(&args)) return KEYWORD_FAILED;
  } else if (!Orv_stricmp(token, "portal")) {
    sh.sort = SORT_PORTAL;
  } else if (!Orv_stricmp(token, "skyparms")) {
    ParseSkyParms(&args);
  } else if (!Orv_stricmp(token, "light")) {
    R_NextArg(&args);
  } else if (!Orv_stricmp(token, "cull")) {
    ParseCull(&args);
  } else if (!Orv_stricmp(token, "sort")) {
    R_ParseSortValue(text);
  } else if (extended && (!Orv_stricmp(token, "if") || !Orv_stricmp(token, "elif") ||
                          !Orv_stricmp(token, "else"))) {
    char keyword[8];
    Orv_strncpyz(keyword, token, sizeof(keyword));
    if (!ParseConditional(keyword, text, branch)) return KEYWORD_FAILED;
  } else {
    return KEYWORD_UNKNOWN;
  }
  return KEYWORD_DONE;
}

}  // namespace

const char *R_NextArg(lineArgs_t *args) {
  static char empty[1];
  if (args->ended || !*args->text) return empty;
  const char *start = *args->text;
  char *token = Com_ParseTokenEx(args->text, 0);
  // An empty quoted string is an argument; an empty token otherwise means
  // the line is over.
  const char *at = *args->text;
  if (!token[0] && !(at && at > start && at[-1] == '"')) args->ended = true;
  return token;
}

void R_SkipRestOfLine(lineArgs_t *args) {
  while (!args->ended && *args->text) R_NextArg(args);
}

int R_TruncateToInt(double value) {
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) return 0;
  return (int)value;
}

image_t *R_LightmapImage(int index) {
  if (index < 0 || index >= tr.numLightmaps || !tr.lightmaps) return tr.whiteImage;
  return tr.lightmaps[index];
}

void R_ClearShaderScratch(const char *name, int lightmapIndex) {
  memset(&scratch, 0, sizeof(scratch));
  Orv_strncpyz(scratch.shader.name, name, sizeof(scratch.shader.name));
  scratch.shader.lightmapSearchIndex = scratch.shader.lightmapIndex = lightmapIndex;
  scratch.shader.lightingStage = -1;
  for (int i = 0; i < MAX_SHADER_STAGES; i++)
    scratch.stages[i].bundle[0].texMods = scratch.texMods[i];
}

int R_ParseVector3(const char **text, vec3_t out) {
  lineArgs_t args{text, false};
  if (strcmp(R_NextArg(&args), "(")) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", Name());
    return 0;
  }
  if (!ReadNumbers(&args, out, 3)) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing vector element in shader '%s'\n", Name());
    return 0;
  }
  if (strcmp(R_NextArg(&args), ")")) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", Name());
    return 0;
  }
  return 1;
}

waveFunc_t R_WaveFuncByName(const char *name) {
  static const char *const kNames[] = {"sin",      "square",          "triangle",
                                       "sawtooth", "inversesawtooth", "noise"};
  for (int i = 0; i < 6; i++)
    if (!Orv_stricmp(name, kNames[i])) return (waveFunc_t)(WF_SIN + i);
  ri.RendererPrint(PRINT_WARNING, "WARNING: invalid genfunc name '%s' in shader '%s'\n", name,
                   Name());
  return WF_SIN;
}

void R_ParseWaveParams(const char **text, waveform_t *wave) {
  lineArgs_t args{text, false};
  const char *token = R_NextArg(&args);
  if (!token[0])
    return ri.RendererPrint(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n",
                            Name());
  wave->func = R_WaveFuncByName(token);
  float *fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
  for (float *field : fields) {
    token = R_NextArg(&args);
    if (!token[0])
      return ri.RendererPrint(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n",
                              Name());
    *field = Orv_atof(token);
  }
}

void R_ParseSortValue(const char **text) {
  struct sortName_t {
    const char *name;
    float sort;
  };
  static const sortName_t kSorts[] = {{"portal", SORT_PORTAL},          {"sky", SORT_SKY},
                                      {"opaque", SORT_OPAQUE},          {"decal", SORT_DECAL},
                                      {"seeThrough", SORT_SEE_THROUGH}, {"banner", SORT_BANNER},
                                      {"additive", SORT_ADDITIVE},      {"nearest", SORT_NEAREST},
                                      {"underwater", SORT_UNDERWATER}};
  lineArgs_t args{text, false};
  const char *token = R_NextArg(&args);
  if (!token[0])
    return ri.RendererPrint(PRINT_WARNING, "WARNING: missing sort parameter in shader '%s'\n",
                            Name());
  for (const sortName_t &s : kSorts) {
    if (Orv_stricmp(token, s.name)) continue;
    scratch.shader.sort = s.sort;
    return;
  }
  scratch.shader.sort = Orv_atof(token);
}

int R_ParseShaderBody(const char **text, int extended) {
  const char *token = Com_ParseTokenEx(text, 1);
  if (strcmp(token, "{")) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: expecting '{', found '%s' instead in shader '%s'\n",
                     token, Name());
    return 0;
  }
  shaderRecord_t &sh = scratch.shader;
  int numStages = 0;
  branch_t branch = BRANCH_NONE;
  for (;;) {
    token = Com_ParseTypedToken(text, 1);
    if (com_tokenType == TK_EOF) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: no concluding '}' in shader %s\n", Name());
      return 0;
    }
    if (com_tokenType == TK_GENERIC && token[0] == '{') {
      if (numStages == MAX_SHADER_STAGES) {
        ri.RendererPrint(PRINT_WARNING, "WARNING: too many stages in shader %s (max is %i)\n",
                         Name(), MAX_SHADER_STAGES);
        return 0;
      }
      if (!R_ParseStage(&scratch.stages[numStages], text, extended)) return 0;
      numStages++;
      continue;
    }
    if (com_tokenType == TK_GENERIC && token[0] == '}') break;
    char keyword[MAX_TOKEN_CHARS];
    Orv_strncpyz(keyword, token, sizeof(keyword));
    keywordResult_t result = ParseGlobalKeyword(keyword, text, extended, &branch);
    if (result == KEYWORD_FAILED) return 0;
    if (result == KEYWORD_UNKNOWN) {
      ri.RendererPrint(PRINT_WARNING, "WARNING: unknown general shader parameter '%s' in '%s'\n",
                       keyword, Name());
      return 0;
    }
  }
  if (!numStages && !sh.isSky && !(sh.contentFlags & CONTENTS_FOG)) return 0;
  sh.explicitlyDefined = 1;
  return 1;
}
