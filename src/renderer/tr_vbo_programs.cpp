// The programs that draw the world buffers' stages: their table indexes,
// their texts (fog in the same pass, environment mapping in the vertex
// program, the alpha test as fragment kills) and their loading.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "renderer/tr_vbo.h"

namespace {

worldBuffer_t &wb = worldBuffer;

// A program text of a fixed capacity; an append that does not fit marks
// it overflowed and leaves it as it was.
struct boundedText_t {
  // The caller's buffer, not owned here. It stays zero-terminated after each append, so it can be
  // handed on as a C string at any point.
  char *text;
  // size counts the terminating zero and length does not, so length stays below size: 2048 bytes
  // hold at most 2047 characters.
  int size, length;
  bool overflowed;
};

void Append(boundedText_t &t, const char *fmt, ...) XORM_PRINTF(2, 3);
void Append(boundedText_t &t, const char *fmt, ...) {
  // Once one append has failed the later ones do nothing, so the builders can append without
  // checking and ask Finish once at the end.
  if (t.overflowed) return;
  va_list args;
  va_start(args, fmt);
  int room = t.size - t.length;
  int written = vsnprintf(t.text + t.length, (size_t)room, fmt, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a result equal to room already
  // means the last character was cut off.
  if (written < 0 || written >= room) {
    // Cuts off the partial piece vsnprintf has written.
    t.text[t.length] = 0;
    t.overflowed = true;
    return;
  }
  t.length += written;
}

bool Finish(boundedText_t &t) {
  if (!t.overflowed) return true;
  // Empties the text so that half a program is never taken for a whole one.
  t.text[0] = 0;
  ri.RendererPrint(PRINT_WARNING, "world buffer program text longer than %i characters\n",
                   t.size - 1);
  return false;
}

// s from the distance vector; t' from the depth vector and the viewer's
// depth in the fog, as the fog image is addressed.
void AppendFogBlock(boundedText_t &t, int fogKind) {
  Append(t,
         "PARAM fogDistanceVector = program.local[2]; \n"
         "PARAM fogDepthVector = program.local[3]; \n"
         "PARAM fogEyeT = program.local[4]; \n"
         "PARAM fogConst = { 0.0, 1.0, 0.9375, 0.03125 }; \n"
         "TEMP fogST; \n"
         "DP4 fogST.x, fogDistanceVector, vertex.position; \n"
         "DP4 fogST.y, fogDepthVector, vertex.position; \n");
  if (fogKind == VBO_FOG_INSIDE) {
    // With the viewer inside, t' is a plain step: 1 where the vertex depth t is at least 0,
    // otherwise 0.
    Append(t, "SGE fogST.z, fogST.y, fogConst.x; \n");
  } else {
    // A floor under the divisor keeps it finite where t < 1 discards it.
    Append(t,
           "PARAM fogFloor = { 0.0001, 0.0, 0.0, 0.0 }; \n"
           "SUB fogST.z, fogST.y, fogEyeT.x; \n"
           "MAX fogST.z, fogST.z, fogFloor.x; \n"
           "RCP fogST.z, fogST.z; \n"
           "MUL fogST.z, fogST.y, fogST.z; \n"
           "SGE fogST.w, fogST.y, fogConst.y; \n"
           "MUL fogST.z, fogST.z, fogST.w; \n");
  }
  // Squeezes t' from 0..1 into 1/32..31/32, half a texel inside an image 16 texels high. Outside
  // example: t = 3 and fogEyeT = -1 give 3 / 4 = 0.75, and 0.75 * 0.9375 + 0.03125 = 0.734375.
  Append(t,
         "MAD fogST.y, fogST.z, fogConst.z, fogConst.w; \n"
         "MOV fogST.z, fogConst.x; \n"
         "MOV fogST.w, fogConst.y; \n"
         "MOV result.texcoord[4], fogST; \n");
}

// The viewing direction reflected about the normal, as coordinates in
// d.y and d.z (d.x is the q coordinate, 1).
void AppendReflection(boundedText_t &t) {
  // Computes d = 2(n.v)n - v with v the unit vector to the viewer, then maps y to 0.5 + y/2 and z
  // to 0.5 - z/2. With n and v both (0, 0, 1), d is (0, 0, 1) and the coordinates become (0.5, 0).
  Append(t,
         "PARAM viewOrigin = program.local[0]; \n"
         "PARAM envConst = { 0.5, -0.5, 2.0, 1.0 }; \n"
         "TEMP v, d; \n"
         "SUB v, viewOrigin, vertex.position; \n"
         "DP3 v.w, v, v; \n"
         "RSQ v.w, v.w; \n"
         "MUL v.xyz, v, v.w; \n"
         "DP3 d.w, vertex.normal, v; \n"
         "MUL d.w, d.w, envConst.z; \n"
         "MAD d.xyz, vertex.normal, d.w, -v; \n"
         "MAD d.y, d.y, envConst.x, envConst.x; \n"
         "MAD d.z, d.z, envConst.y, envConst.x; \n"
         "MOV d.x, envConst.w; \n");
}

const char *Source(int envBits, int set) {
  // Bit 0 of envBits stands for unit 0 and bit 1 for unit 1, which is the tessFlags environment
  // pair shifted down by two. The swizzle puts d.y and d.z in s and t, and the 1 of d.x in q.
  if (envBits & (1 << set)) return "d.yzwx";
  return set ? "vertex.texcoord[1]" : "vertex.texcoord[0]";
}

void AppendAlphaTest(boundedText_t &t, int alphaCode) {
  // KIL drops a fragment when a component is negative, so each case turns its comparison into a
  // sign. Code 1 keeps alpha above 0, code 3 keeps alpha from 0.5 on, and code 2 keeps alpha below
  // 0.5. The scratch register t must be declared before this text.
  switch (alphaCode) {
    case 1:
      Append(t, "MOV t.x, -base.a; \nSLT t.x, t.x, 0.0; \nSUB t.x, t.x, 0.5; \nKIL t.x;\n ");
      break;
    case 3:
      Append(t, "SGE t.x, base.a, 0.5; \nSUB t.x, t.x, {0.5}; \nKIL t.x;\n");
      break;
    case 2:
      Append(t, "SGE t.x, base.a, 0.5; \nMOV t.x, -t.x; \nKIL t.x;\n ");
      break;
    default:
      break;
  }
}

int AlphaCode(uint32_t stateBits) { return (int)((stateBits & GLS_ATEST_BITS) >> 12); }

// Creates the program name and loads the text; the targets keep what the
// program cache believes bound.
void LoadProgram(int fragment, GLuint &entry, const char *text) {
  // Without the entry points the table entry stays 0, which the stage drawing takes as having no
  // fragment program.
  if (!qglext.glGenProgramsARB || !qglext.glBindProgramARB) return;
  qglext.glGenProgramsARB(1, &entry);
  ARB_CompileProgram(fragment, text, entry);
  GLenum target = fragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
  qglext.glBindProgramARB(target, fragment ? arb.fragmentBound : arb.vertexBound);
}

}  // namespace

int R_BufferVertexProgramBase(int mode) {
  // The base is the slot for fog seen from inside; plain sits one below and outside one above.
  // Modes lie 16 apart, leaving room for the four environment combinations at steps of 4.
  switch (mode) {
    case GL_ADD:
      return 0x12;
    case GL_MODULATE:
      return 0x22;
    case GL_REPLACE:
      return 0x32;
    default:
      return 0x02;
  }
}

int R_BufferFragmentProgramCode(int mode, uint32_t stateBits) {
  // Mode codes are multiples of 4, so the alpha codes 1 to 3 fit in the low two bits.
  int code = mode == GL_ADD ? 4 : mode == GL_MODULATE ? 8 : mode == GL_REPLACE ? 12 : 0;
  return code | AlphaCode(stateBits);
}

void R_SetStageProgramIndexes(shaderStage_t *stage) {
  int base = R_BufferVertexProgramBase(stage->mtEnv);
  int env = (stage->tessFlags & (VBO_TC_ENV_BASE | VBO_TC_ENV_SECOND)) >> 2;
  // For GL_REPLACE with both environment bits, base is 50 and env is 3, giving slots 61, 62 and
  // 63, still below VBO_PROGRAM_SLOTS.
  stage->vboVertexProgram[VBO_VP_PLAIN] = base - 1 + env * 4;
  stage->vboVertexProgram[VBO_VP_FOG_INSIDE] = base + env * 4;
  stage->vboVertexProgram[VBO_VP_FOG_OUTSIDE] = base + 1 + env * 4;
  int code = R_BufferFragmentProgramCode(stage->mtEnv, stage->stateBits);
  // GL_MODULATE with alpha code 2 gives code 10 and slots 41 and 42. Slot 3 is never produced
  // here, which leaves it free for the separate fog pass.
  stage->vboFragmentProgram[VBO_FP_PLAIN] = code * 4 + 1;
  stage->vboFragmentProgram[VBO_FP_FOG] = code * 4 + 2;
}

bool R_BufferVertexProgramText(char *text, int size, int mode, int fogKind, int envBits) {
  boundedText_t t = {text, size, 0, false};
  text[0] = 0;
  // Position invariance gives the same depths as the fixed pipeline, which passes testing for
  // equal depth rely on. Such a program must not write result.position itself.
  Append(t, "!!ARBvp1.0 \nOPTION ARB_position_invariant; \n");
  if (fogKind == VBO_FOG_INSIDE || fogKind == VBO_FOG_OUTSIDE) AppendFogBlock(t, fogKind);
  if (envBits) AppendReflection(t);
  if (mode == GL_ADD || mode == GL_MODULATE)
    Append(t, "MOV result.texcoord[0], %s; \nMOV result.texcoord[1], %s; \n", Source(envBits, 0),
           Source(envBits, 1));
  else if (mode == GL_REPLACE)
    Append(t, "MOV result.texcoord[1], %s; \n", Source(envBits, 1));
  else
    Append(t, "MOV result.texcoord[0], %s; \n", Source(envBits, 0));
  Append(t, "MOV result.color, vertex.color; \nEND \n");
  return Finish(t);
}

// fogKind takes the fragment constants here. Their values overlap the vertex ones (2 is
// VBO_FOG_ONLY here but VBO_FOG_OUTSIDE there), so the two sets can't be exchanged.
bool R_BufferFragmentProgramText(char *text, int size, int mode, int alphaBits, int fogKind) {
  boundedText_t t = {text, size, 0, false};
  text[0] = 0;
  Append(t, "!!ARBfp1.0 \nOPTION ARB_precision_hint_fastest; \nTEMP base; \n");
  if (fogKind == VBO_FOG_ONLY) {
    Append(t,
           "TEX base, fragment.texcoord[4], texture[2], 2D; \n"
           "MUL result.color, base, program.local[0]; \n"
           "END \n");
    return Finish(t);
  }
  if (mode != 0 && mode != GL_ADD && mode != GL_MODULATE && mode != GL_REPLACE)
    ri.Raise(ERROR_DROP, "Invalid multitexture mode %04x", mode);
  if (mode == GL_REPLACE) {
    Append(t, "TEX base, fragment.texcoord[1], texture[1], 2D; \n");
  } else {
    Append(t, "TEMP t; \nTEX base, fragment.texcoord[0], texture[0], 2D; \n");
    // Tests the first image's alpha before t is reused for the second image.
    AppendAlphaTest(t, AlphaCode((uint32_t)alphaBits));
    if (mode == GL_ADD)
      Append(t, "TEX t,    fragment.texcoord[1], texture[1], 2D; \nADD base, base, t; \n");
    else if (mode == GL_MODULATE)
      Append(t, "TEX t,    fragment.texcoord[1], texture[1], 2D; \nMUL base, base, t; \n");
  }
  if (fogKind == VBO_FOG_MERGED)
    Append(t,
           "MUL base, base, fragment.color; \n"
           "TEMP fog; \nTEX fog, fragment.texcoord[4], texture[2], 2D; \n"
           "MUL fog, fog, program.local[0]; \n"
           "LRP_SAT result.color, fog.a, fog, base; \nEND \n");
  else
    Append(t, "MUL result.color, base, fragment.color; \nEND \n");
  return Finish(t);
}

void R_BuildBufferVertexProgram(int index, int mode, int fogKind, int envBits) {
  // A filled slot is kept, so stages with equal settings share one program. The index must come
  // from the same mode, fog and environment bits as the text, because a later caller gets whatever
  // was built first.
  if (index < 0 || index >= VBO_PROGRAM_SLOTS || wb.vertexPrograms[index]) return;
  static char text[VBO_VERTEX_PROGRAM_TEXT];
  if (!R_BufferVertexProgramText(text, sizeof(text), mode, fogKind, envBits)) return;
  LoadProgram(0, wb.vertexPrograms[index], text);
}

void R_BuildBufferFragmentProgram(int mode, int alphaBits, int fogKind) {
  int code = R_BufferFragmentProgramCode(mode, (uint32_t)alphaBits);
  // Must match the formulas in R_SetStageProgramIndexes, or stages would look up empty or wrong
  // slots.
  int index = fogKind == VBO_FOG_ONLY     ? VBO_FOG_ONLY_FRAGMENT
              : fogKind == VBO_FOG_MERGED ? code * 4 + 2
                                          : code * 4 + 1;
  if (wb.fragmentPrograms[index]) return;
  static char text[VBO_FRAGMENT_PROGRAM_TEXT];
  if (!R_BufferFragmentProgramText(text, sizeof(text), mode, alphaBits, fogKind)) return;
  LoadProgram(1, wb.fragmentPrograms[index], text);
}

void R_DeleteBufferPrograms() {
  ARB_DisablePrograms();
  for (GLuint *table : {wb.vertexPrograms, wb.fragmentPrograms}) {
    for (int i = 0; i < VBO_PROGRAM_SLOTS; i++) {
      if (table[i] && qglext.glDeleteProgramsARB) qglext.glDeleteProgramsARB(1, &table[i]);
      // Cleared even when there is no delete function, since the builders skip every slot that
      // isn't 0.
      table[i] = 0;
    }
  }
}
