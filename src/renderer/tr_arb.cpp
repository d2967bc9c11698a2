// The ARB vertex and fragment programs: their slots and bind cache,
// compilation and its failure, and the texts, built with the variable
// values compiled in as constants.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "renderer/tr_local.h"
#include "renderer/tr_shade.h"

// Builds the ARB assembly programs as text, compiles them and draws the per-pixel light pass with
// them. ARB_UpdatePrograms goes through the slots: ARB_BuildProgramText puts a slot's text
// together with ARB_Append, and ARB_CompileText loads it under that slot's name in arb.programs.
// One failure deletes the whole set, and arb.available is set after the last compile has
// succeeded. Later binds go through a cache in arb, which ARB_BindProgramPair and
// ARB_DisablePrograms keep in step with GL. ARB_DlightPass draws the batch in tess for tess.light,
// whose position must already be in the current entity's space.
arbState_t arb;

namespace {

GLenum TargetOf(int fragment) { return fragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB; }

// One name stands for the set: the names are generated in one call and zeroed together by
// ARB_DeletePrograms.
bool ProgramsExist() { return arb.programs[0] != 0; }

// Shared end of both failure paths. The target is unbound before the names go, and since
// ARB_DeletePrograms drops the slots that did compile as well, a half-built set is not used.
void ReportFailure(int fragment, GLenum error, int position, const char *why, const char *text) {
  ri.RendererPrint(PRINT_ALL, "^3%s Compile Error(%i,%i): %s\n^5%s\n", fragment ? "FP" : "VP",
                   (int)error, position, why, text);
  qglext.glBindProgramARB(TargetOf(fragment), 0);
  ARB_DeletePrograms();
}

// Both targets off and unbound; the cache forgets them.
void UnbindAll() {
  qgl.glDisable(GL_VERTEX_PROGRAM_ARB);
  qgl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
  qglext.glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
  qglext.glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
  arb.vertexBound = arb.fragmentBound = 0;
  arb.bound = 0;
}

// Makes program current on target unless the cache says it already is. Program 0 switches the
// target off but leaves the old program bound in GL, so a later non-zero program has to enable and
// bind again.
void BindTarget(GLenum target, GLuint program, GLuint &cached) {
  if (cached == program) return;
  if (program) {
    qgl.glEnable(target);
    qglext.glBindProgramARB(target, program);
  } else {
    qgl.glDisable(target);
  }
  cached = program;
}

// ---- Program texts ----

void DlightVertexProgram(arbText_t *t, int slot) {
  // The position-invariant option gives the same depth as the fixed-function transform, which the
  // light pass needs for its EQUAL depth test. The vectors to light and eye are passed on
  // unnormalised, because they interpolate linearly and the fragment program needs the true
  // distance to the light.
  ARB_Append(t,
             "!!ARBvp1.0 \n"
             "OPTION ARB_position_invariant; \n"
             "PARAM eyePos = program.local[0]; \n"
             "PARAM lightPos = program.local[1]; \n"
             "MOV result.texcoord[0], vertex.texcoord[0]; \n"
             "SUB result.texcoord[1], lightPos, vertex.position; \n"
             "SUB result.texcoord[2], eyePos, vertex.position; \n"
             "MOV result.texcoord[3], vertex.normal; \n");
  // The fogged slots add texture coordinate 4, the lookup into the fog image: x from the distance
  // vector, y from the depth vector and then remapped below. A fragment variant with
  // ARB_DLIGHT_FOG reads it, so the two must be paired.
  if (slot != ARB_VP_DLIGHT) {
    ARB_Append(t,
               "PARAM fogDistance = program.local[2]; \n"
               "PARAM fogDepth = program.local[3]; \n"
               "PARAM eyeT = program.local[4]; \n"
               "TEMP fog, tmp; \n"
               "DP4 fog.x, fogDistance, vertex.position; \n"
               "DP4 fog.y, fogDepth, vertex.position; \n");
    // Worked numbers for the outside case: with eyeT -3 and t 1 the ratio is 1 / (1 + 3) = 0.25,
    // so y becomes 0.25 x 0.9375 + 0.03125 = 0.265625. With t 0.5 the SGE gives 0 and y stays at
    // 0.03125.
    if (slot == ARB_VP_DLIGHT_FOG_INSIDE)  // 31/32 in front of the plane, else 1/32
      ARB_Append(t,
                 "SGE tmp.x, fog.y, 0.0; \n"
                 "MAD fog.y, tmp.x, 0.9375, 0.03125; \n");
    else  // 1/32 + 30/32 t / (t - eyeT) from t = 1 on, else 1/32
      ARB_Append(t,
                 "SUB tmp.x, fog.y, eyeT.x; \n"
                 "RCP tmp.x, tmp.x; \n"
                 "MUL tmp.x, fog.y, tmp.x; \n"
                 "SGE tmp.y, fog.y, 1.0; \n"
                 "MUL tmp.x, tmp.x, tmp.y; \n"
                 "MAD fog.y, tmp.x, 0.9375, 0.03125; \n");
    ARB_Append(t,
               "MOV fog.z, 0.0; \n"
               "MOV fog.w, 1.0; \n"
               "MOV result.texcoord[4], fog; \n");
  }
  ARB_Append(t, "END \n");
}

// The nearest point of a linear light's segment replaces its start.
void AppendSegmentPoint(arbText_t *t) {
  // lv points from the fragment to the segment's start, segment.xyz from start to end, and
  // segment.w is 1 / length squared. For a start at 0, an end at (10,0,0) and a fragment at
  // (4,3,0), lv is (-4,-3,0), the fraction is 40 x 0.01 = 0.4 and lv becomes (0,-3,0). The
  // saturate keeps the point between the two ends.
  ARB_Append(t,
             "PARAM segment = program.local[4]; \n"
             "DP3 tmp.x, -lv, segment; \n"
             "MUL_SAT tmp.x, tmp.x, segment.w; \n"
             "MAD lv.xyz, segment, tmp.x, lv; \n");
}

// Leaves the highlight in spec, from n and the half vector h. It has to run while base still holds
// the plain texture colour, since one branch tints the highlight with it.
void AppendSpecular(arbText_t *t, int twoSided) {
  ARB_Append(t, "DP3 tmp.w, n, h; \n");
  ARB_Append(t, twoSided ? "ABS tmp.w, tmp.w; \n" : "MAX tmp.w, tmp.w, 0.0; \n");
  // The value goes into the text with two decimals, so a changed variable takes effect when
  // ARB_UpdatePrograms builds the programs again.
  ARB_Append(t, "PARAM specEXP = %1.2f; \n", r_dlightSpecPower->value);
  ARB_Append(t, "POW tmp.w, tmp.w, specEXP.x; \n");
  // The sign picks the kind of highlight: 0.5 gives a grey one of strength 0.5, while -0.25 gives
  // the texture colour times 0.25. Zero takes the second branch and yields no highlight.
  float color = r_dlightSpecColor->value;
  if (color > 0) {
    ARB_Append(t, "PARAM specRGB = %1.2f; \n", color);
    ARB_Append(t, "MUL spec.xyz, specRGB, tmp.w; \n");
  } else {
    ARB_Append(t, "MUL tmp.w, tmp.w, %1.2f; \n", -color);
    ARB_Append(t, "MUL spec.xyz, base, tmp.w; \n");
  }
}

// Leaves the diffuse factor in tmp.x for the MAD that follows in DlightFragmentProgram. For
// two-sided shaders the product of n.l and n.e is negative when light and eye are on opposite
// sides, and KIL drops the fragment. With -0.5 and -0.8 the product is 0.4, so the fragment stays
// and is lit by 0.5.
void AppendDiffuse(arbText_t *t, int twoSided) {
  ARB_Append(t, "DP3 tmp.x, n, l; \n");
  if (twoSided)  // lit from the side the eye sees, whichever that is
    ARB_Append(t,
               "DP3 tmp.y, n, e; \n"
               "MUL tmp.z, tmp.x, tmp.y; \n"
               "KIL tmp.z; \n"
               "ABS tmp.x, tmp.x; \n");
  else
    ARB_Append(t, "MAX tmp.x, tmp.x, 0.0; \n");
}

// Writes the text for one combination of the ARB_DLIGHT_ flags. The helpers share the temporaries
// declared at the top, so their order counts: the segment point corrects lv before its length is
// taken, and the highlight is finished before base is lit.
void DlightFragmentProgram(arbText_t *t, int variant) {
  int twoSided = variant & ARB_DLIGHT_TWO_SIDED;
  ARB_Append(t,
             "!!ARBfp1.0 \n"
             "PARAM lightRGB = program.local[0]; \n"
             "TEMP base, lv, l, e, h, n, light, spec, tmp; \n"
             "TEX base, fragment.texcoord[0], texture[0], 2D; \n"
             "MOV lv, fragment.texcoord[1]; \n");
  if (variant & ARB_DLIGHT_LINEAR) AppendSegmentPoint(t);
  // The falloff is 1 - distance squared / radius squared, with 1 / radius squared in lightRGB.w.
  // At distance 100 of radius 200 it is 1 - 10000 / 40000 = 0.75. Beyond the radius it turns
  // negative and KIL drops the fragment. light.w is then reset to 1 so that the final multiply
  // leaves the texture's alpha alone.
  ARB_Append(t,
             "DP3 tmp.w, lv, lv; \n"
             "RSQ tmp.x, tmp.w; \n"
             "MUL l.xyz, lv, tmp.x; \n"
             "MAD light.w, -tmp.w, lightRGB.w, 1.0; \n"
             "KIL light.w; \n"
             "MUL light.xyz, lightRGB, light.w; \n"
             "MOV light.w, 1.0; \n"
             "DP3 tmp.x, fragment.texcoord[2], fragment.texcoord[2]; \n"
             "RSQ tmp.x, tmp.x; \n"
             "MUL e.xyz, fragment.texcoord[2], tmp.x; \n"
             "ADD h.xyz, l, e; \n"
             "DP3 tmp.x, h, h; \n"
             "RSQ tmp.x, tmp.x; \n"
             "MUL h.xyz, h, tmp.x; \n"
             "MOV n, fragment.texcoord[3]; \n");
  AppendSpecular(t, twoSided);
  AppendDiffuse(t, twoSided);
  ARB_Append(t, "MAD base.xyz, base, tmp.x, spec; \n");
  // The light is dimmed by 1 - fog alpha instead of being mixed with the fog colour, because the
  // pass is blended on top of what the frame already holds.
  if (variant & ARB_DLIGHT_FOG)
    ARB_Append(t,
               "TEX tmp, fragment.texcoord[4], texture[1], 2D; \n"
               "SUB tmp.w, 1.0, tmp.w; \n"
               "MUL base.xyz, base, tmp.w; \n");
  ARB_Append(t,
             "MUL_SAT result.color, base, light; \n"
             "END \n");
}

void PassThroughVertexProgram(arbText_t *t) {
  ARB_Append(t,
             "!!ARBvp1.0 \n"
             "OPTION ARB_position_invariant; \n"
             "MOV result.texcoord[0], vertex.texcoord[0]; \n"
             "END \n");
}

// Lays down depth with black colour for the solid parts of an alpha-tested image. Alpha 0.8 gives
// -0.05 and is killed; 0.85 and above stay.
void DepthFillProgram(arbText_t *t) {
  ARB_Append(t,
             "!!ARBfp1.0 \n"
             "TEMP base; \n"
             "TEX base, fragment.texcoord[0], texture[0], 2D; \n"
             "SUB base.w, base.w, 0.85; \n"
             "KIL base.w; \n"
             "MOV result.color, 0.0; \n"
             "MOV result.depth, fragment.position.z; \n"
             "END \n");
}

// Gamma, the overbright multiplier and the greyscale lines on base.
void AppendGamma(arbText_t *t) {
  // The caller's text must have declared base and must load program.local[0] with the three
  // exponents in xyz and the multiplier in w. Greyscale comes last, so it works on the corrected
  // colours.
  ARB_Append(t,
             "PARAM gamma = program.local[0]; \n"
             "POW base.x, base.x, gamma.x; \n"
             "POW base.y, base.y, gamma.y; \n"
             "POW base.z, base.z, gamma.z; \n"
             "MUL base.xyz, base, gamma.w; \n");
  ARB_AppendGreyscale(t);
}

void GammaProgram(arbText_t *t) {
  ARB_Append(t,
             "!!ARBfp1.0 \n"
             "TEMP base; \n"
             "TEX base, fragment.texcoord[0], texture[0], 2D; \n");
  AppendGamma(t);
  ARB_Append(t,
             "MOV base.w, 1.0; \n"
             "MOV_SAT result.color, base; \n"
             "END \n");
}

// Multiplies base by 1 or 0, so a pixel passes with its full colour or turns black. In mode 0 the
// DP3 counts the channels that pass: (1.0, 0.2, 0.7) against 0.6 gives 1 + 0 + 1 = 2, and MIN
// brings that back to 1.
void AppendThreshold(arbText_t *t, int mode) {
  if (mode == 0) {  // any channel at or above the threshold
    ARB_Append(t,
               "SGE tmp.xyz, base, thresh; \n"
               "DP3 tmp.x, tmp, 1.0; \n"
               "MIN tmp.x, tmp.x, 1.0; \n");
  } else if (mode == 1) {
    ARB_Append(t,
               "PARAM average = { 0.3333, 0.3334, 0.3333, 0.0 }; \n"
               "DP3 tmp.y, base, average; \n"
               "SGE tmp.x, tmp.y, thresh.x; \n");
  } else {
    ARB_Append(t,
               "DP3 luma.x, base, sRGB; \n"
               "SGE tmp.x, luma.x, thresh.x; \n");
  }
  ARB_Append(t, "MUL base.xyz, base, tmp.x; \n");
}

void BloomExtractProgram(arbText_t *t) {
  int mode = r_bloom_threshold_mode->integer, modulate = r_bloom_modulate->integer;
  ARB_Append(t,
             "!!ARBfp1.0 \n"
             "PARAM thresh = program.local[0]; \n"
             "PARAM sRGB = { 0.2126, 0.7152, 0.0722, 0.0 }; \n"
             "TEMP base, tmp, luma; \n"
             "TEX base, fragment.texcoord[0], texture[0], 2D; \n");
  AppendThreshold(t, mode);
  if (modulate == 1) {
    ARB_Append(t, "MUL base.xyz, base, base; \n");
  } else if (modulate != 0) {
    // The luminance mode has already left luma.x filled. There it was taken before the threshold,
    // which makes no difference, since a rejected pixel has a black base and the product is black
    // as well.
    if (mode == 0 || mode == 1) ARB_Append(t, "DP3 luma.x, base, sRGB; \n");
    ARB_Append(t, "MUL base.xyz, base, luma.x; \n");
  }
  ARB_Append(t,
             "MOV base.w, 1.0; \n"
             "MOV result.color, base; \n"
             "END \n");
}

void CombineProgram(arbText_t *t) {
  // Adds up this many textures, from unit 0 on: 5 passes with a blend base of 1 read units 0 to 3.
  // arb.blendBase must be set before the text is built. With no units left the result is black.
  int units = r_bloom_passes->integer - arb.blendBase;
  ARB_Append(t,
             "!!ARBfp1.0 \n"
             "TEMP base, sample; \n"
             "MOV base, 0.0; \n");
  for (int i = 0; i < units; i++)
    ARB_Append(t,
               "TEX sample, fragment.texcoord[0], texture[%d], 2D; \n"
               "ADD base, base, sample; \n",
               i);
  ARB_Append(t,
             "MOV base.w, 1.0; \n"
             "MOV_SAT result.color, base; \n"
             "END \n");
}

// Adds the bloom image, scaled by program.local[1].x, to the scene and clamps the sum before any
// gamma is applied. Local parameter 0 is left free because AppendGamma takes it.
void BlendProgram(arbText_t *t, int withGamma) {
  ARB_Append(t,
             "!!ARBfp1.0 \n"
             "PARAM intensity = program.local[1]; \n"
             "TEMP base, bloom; \n"
             "TEX base, fragment.texcoord[0], texture[0], 2D; \n"
             "TEX bloom, fragment.texcoord[0], texture[1], 2D; \n"
             "MAD_SAT base, bloom, intensity.x, base; \n");
  if (withGamma) AppendGamma(t);
  ARB_Append(t,
             "MOV base.w, 1.0; \n"
             "MOV_SAT result.color, base; \n"
             "END \n");
}

// Relies on the slot numbers: the vertex slots must stay below ARB_FP_DLIGHT and the fragment
// slots at or above it, or a text is compiled for the wrong target.
bool IsFragmentSlot(int slot) { return slot >= ARB_FP_DLIGHT; }

// Builds and compiles one slot; false after the failure was handled.
bool CompileSlot(int slot) {
  // One buffer serves every call and is reset by ARB_BuildProgramText, so its text lasts until the
  // next slot is built.
  static arbText_t text;
  ARB_BuildProgramText(slot, &text);
  return ARB_CompileText(IsFragmentSlot(slot), &text, arb.programs[slot]);
}

}  // namespace

void ARB_TextReset(arbText_t *text) {
  text->text[0] = 0;
  text->length = 0;
  text->overflowed = 0;
}

// Adds formatted text at the end, or nothing at all if it does not fit with its terminator: with
// 10 bytes of room 9 characters fit and 10 do not. The overflow mark stays until ARB_TextReset, so
// callers can append without checking and let ARB_CompileText report it.
void ARB_Append(arbText_t *text, const char *fmt, ...) {
  if (text->overflowed) return;
  va_list args;
  va_start(args, fmt);
  int room = ARB_TEXT_SIZE - text->length;
  int written = vsnprintf(text->text + text->length, (size_t)room, fmt, args);
  va_end(args);
  if (written < 0 || written >= room) {
    text->text[text->length] = 0;  // the text stays as it was
    text->overflowed = 1;
    return;
  }
  text->length += written;
}

int ARB_ProgramsAvailable() { return arb.available; }

// Leaves both targets as they are while no complete set is available. A name of 0 turns its target
// off, which gives that stage back to the fixed-function pipeline.
void ARB_BindProgramPair(GLuint vertexProgram, GLuint fragmentProgram) {
  if (!arb.available) return;
  BindTarget(GL_VERTEX_PROGRAM_ARB, vertexProgram, arb.vertexBound);
  BindTarget(GL_FRAGMENT_PROGRAM_ARB, fragmentProgram, arb.fragmentBound);
  arb.bound = 1;
}

// Needs no GL call when nothing was bound since the last time. Clearing the cached names makes the
// next ARB_BindProgramPair enable the targets again, even for the same programs.
void ARB_DisablePrograms() {
  if (!arb.bound) return;
  if (arb.vertexBound) qgl.glDisable(GL_VERTEX_PROGRAM_ARB);
  if (arb.fragmentBound) qgl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
  arb.vertexBound = arb.fragmentBound = 0;
  arb.bound = 0;
}

void ARB_BindDepthFillPrograms() {
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_DEPTH_FILL]);
}

// Can be called with no programs, as the zeroed names make the delete call drop out. The cache is
// cleared too, because GL may hand the same numbers out again for new programs.
void ARB_DeletePrograms() {
  if (ProgramsExist() && qglext.glDeleteProgramsARB)
    qglext.glDeleteProgramsARB(ARB_PROGRAM_COUNT, arb.programs);
  memset(arb.programs, 0, sizeof(arb.programs));
  arb.available = 0;
  arb.bound = 0;
  arb.vertexBound = arb.fragmentBound = 0;
}

// Binds directly, past the cache, so the program stays bound to its target after a success. Both
// error sources are read: the error position, where -1 means the text was accepted, and
// glGetError. An invalid operation alone counts as a failure when no framebuffers are in use.
bool ARB_CompileProgram(int fragment, const char *text, GLuint program) {
  GLenum target = TargetOf(fragment);
  qglext.glBindProgramARB(target, program);
  qglext.glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)strlen(text), text);
  GLenum error = qgl.glGetError();
  GLint position = -1;
  qgl.glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
  if (position == -1 && !(error == GL_INVALID_OPERATION && !tr.framebuffersInUse)) return true;
  const GLubyte *why = qgl.glGetString(GL_PROGRAM_ERROR_STRING_ARB);
  ReportFailure(fragment, error, position, why ? (const char *)why : "", text);
  return false;
}

bool ARB_CompileText(int fragment, const arbText_t *text, GLuint program) {
  if (!text->overflowed) return ARB_CompileProgram(fragment, text->text, program);
  ReportFailure(fragment, GL_NO_ERROR, text->length, "program text too long", text->text);
  return false;
}

// Works on the text's base register and declares sRGB and, for partial grey, luma, so a text that
// calls it must not declare those names itself. 1 replaces the colour by its luminance; 0.5 gives
// the midpoint between the two.
void ARB_AppendGreyscale(arbText_t *text) {
  float grey = r_greyscale->value;
  if (grey == 0) return;
  ARB_Append(text, "PARAM sRGB = { 0.2126, 0.7152, 0.0722, 1.0 }; \n");
  if (grey == 1) {
    ARB_Append(text, "DP3 base.xyz, base, sRGB; \n");
    return;
  }
  ARB_Append(text, "TEMP luma; \nDP3 luma, base, sRGB; \n");
  ARB_Append(text, "LRP base.xyz, %1.2f, luma, base; \n", grey);
}

// Sums taps samples, each shifted by the xyz of its local parameter and weighted by its w. The ADD
// puts the weight into tc.w as well, which a plain 2D lookup ignores. The caller resets the text
// first and later loads one parameter per tap; weights that sum to 1 keep the brightness.
void ARB_BuildBlurProgram(arbText_t *text, int taps) {
  ARB_Append(text, "!!ARBfp1.0 \nTEMP base, tc, sample; \nMOV base, 0.0; \n");
  for (int i = 0; i < taps; i++)
    ARB_Append(text,
               "ADD tc, fragment.texcoord[0], program.local[%d]; \n"
               "TEX sample, tc, texture[0], 2D; \n"
               "MAD base, sample, program.local[%d].w, base; \n",
               i, i);
  ARB_Append(text, "MOV base.w, 1.0; \nMOV_SAT result.color, base; \nEND \n");
}

// The light slots are found by range: the offset from ARB_FP_DLIGHT is the flag combination
// itself, 0 to 7. A slot without a case leaves the text empty.
void ARB_BuildProgramText(int slot, arbText_t *text) {
  ARB_TextReset(text);
  if (slot >= ARB_VP_DLIGHT && slot <= ARB_VP_DLIGHT_FOG_OUTSIDE) {
    DlightVertexProgram(text, slot);
  } else if (slot >= ARB_FP_DLIGHT && slot < ARB_FP_DLIGHT + 8) {
    DlightFragmentProgram(text, slot - ARB_FP_DLIGHT);
  } else {
    switch (slot) {
      case ARB_VP_PASSTHROUGH:
        return PassThroughVertexProgram(text);
      case ARB_FP_DEPTH_FILL:
        return DepthFillProgram(text);
      case ARB_FP_GAMMA:
        return GammaProgram(text);
      case ARB_FP_BLOOM_EXTRACT:
        return BloomExtractProgram(text);
      case ARB_FP_BLUR:
        return ARB_BuildBlurProgram(text, arb.blurTaps);
      case ARB_FP_BLUR6:
        return ARB_BuildBlurProgram(text, 6);
      case ARB_FP_BLOOM_COMBINE:
        return CombineProgram(text);
      case ARB_FP_BLOOM_BLEND:
        return BlendProgram(text, 0);
      case ARB_FP_BLOOM_BLEND_GAMMA:
        return BlendProgram(text, 1);
      default:
        break;
    }
  }
}

// Rebuilds the whole set from the current variable values and returns 1 if it can be used. After a
// failed compile the names are gone and arb.available is 0, so the bind calls do nothing.
int ARB_UpdatePrograms() {
  if (!qglext.glGenProgramsARB) return 0;
  if (ProgramsExist()) {
    // The old programs are unbound while their names are still valid, so that none is current when
    // it is deleted.
    UnbindAll();
    ARB_DeletePrograms();
  }
  qglext.glGenProgramsARB(ARB_PROGRAM_COUNT, arb.programs);
  static const int kDlightOrder[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 12, 13, 14};
  for (int slot : kDlightOrder) {
    if (!CompileSlot(slot)) return 0;
    if (slot == 11) r_dlightSpecPower->modified = r_dlightSpecColor->modified = 0;
  }
  // The blur text takes its number of taps from arb, so this has to be stored before the slot is
  // compiled; the same goes for arb.blendBase and the combine slot below.
  arb.blurTaps = r_bloom_filter_size->integer;
  if (!CompileSlot(ARB_FP_BLUR) || !CompileSlot(ARB_FP_BLUR6)) return 0;
  arb.blendBase = r_bloom_blend_base->integer;
  for (int slot = ARB_FP_BLOOM_COMBINE; slot <= ARB_FP_BLOOM_BLEND_GAMMA; slot++)
    if (!CompileSlot(slot)) return 0;
  arb.available = 1;
  return 1;
}

// ---- The per-pixel light pass ----

namespace {

// Light colour scaled as the fixed-function lights are without hardware
// gamma, where textures carry the gamma instead.
void LightColor(const dlight_t *light, float out[3]) {
  float scale = 1.0f;
  // With an intensity of 1.5 and a gamma of 2 the scale is 2 x 2.25 = 4.5.
  if (!tr.framebuffersInUse && !glConfig.deviceSupportsGamma)
    scale = 2.0f * powf(r_intensity->value, r_gamma->value);
  for (int i = 0; i < 3; i++) out[i] = light->color[i] * scale;
}

// The fog image needs a second texture unit; with one the light goes unfogged.
bool BatchIsFogged() {
  return tess.fogNum && tess.shader->fogPass != FOGPASS_NONE && glConfig.numTextureUnits > 1;
}

// The vertex program's local parameters 2 to 4 go to whichever program is bound, so the fogged
// pair must be bound first. Unit 0 is selected again at the end for the surface's own image.
void SetFogParameters(const fogProgramParms_t *fog) {
  GL_SelectTexture(1);
  GL_Bind(tr.fogImage);
  qglext.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 2, fog->fogDistanceVector);
  qglext.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 3, fog->fogDepthVector);
  qglext.glProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 4, fog->eyeT, 0, 0, 0);
  GL_SelectTexture(0);
}

// Clip codes of light - vertex against the light's box, or 63 for a
// vertex facing away from a light on a flat surface.
int ClipCode(int i, const vec3_t origin, float radius, bool checkFacing) {
  // Each axis has two bits, one per side of the box: 1 and 2 for x, 4 and 8 for y, 16 and 32 for
  // z. With radius 100 and a difference of (150,-20,-130) the code is 1 + 32 = 33. A code of 63
  // has all six set, so it agrees with whatever the other two vertices say.
  vec3_t d;
  Vector_Subtract(origin, tess.xyz[i], d);
  if (checkFacing && Vector_Dot(tess.normal[i], d) <= 0) return 63;
  int code = 0;
  for (int axis = 0; axis < 3; axis++) {
    if (d[axis] > radius) code |= 1 << (2 * axis);
    if (d[axis] < -radius) code |= 2 << (2 * axis);
  }
  return code;
}

// The indexes of the triangles the light can reach; their count.
int CullToLight(const dlight_t *light, uint32_t *kept) {
  static byte codes[SHADER_MAX_VERTEXES];
  bool checkFacing = tess.lastSurfaceKind != SF_GRID;
  for (int i = 0; i < tess.numVertexes; i++)
    codes[i] = (byte)ClipCode(i, light->transformed, light->radius, checkFacing);
  int count = 0;
  for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
    const uint32_t *tri = tess.indexes + i;
    if (codes[tri[0]] & codes[tri[1]] & codes[tri[2]]) continue;
    kept[count] = tri[0];
    kept[count + 1] = tri[1];
    kept[count + 2] = tri[2];
    count += 3;
  }
  backEnd.pc.c_dlightVertexes += tess.numVertexes;
  backEnd.pc.c_dlightIndexes += count;
  backEnd.pc.c_dlightCulledIndexes += tess.numIndexes - count;
  return count;
}

// Expects the final vertices, since the arrays are locked here and must not change until
// ARB_DlightPass unlocks them. The stride of 16 steps over four floats, of which three are read.
void SetArrays(const shaderStage_t *stage, int bundle) {
  RB_ComputeStageTexCoords(0, &stage->bundle[bundle]);
  if (glConfig.numTextureUnits > 1) GL_SetClientArrays(1, 0);
  GL_SetClientArrays(0, CLS_TEXCOORD_ARRAY | CLS_NORMAL_ARRAY);
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.texCoordPointers[0]);
  qgl.glNormalPointer(GL_FLOAT, 16, tess.normal);
  qgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz);
  if (qglext.glLockArraysEXT) qglext.glLockArraysEXT(0, tess.numVertexes);
}

}  // namespace

// Picks the program pair for the batch and loads its parameters. Light and eye positions are both
// taken in the entity's space, where the vertices are.
void ARB_SetupDlightPrograms() {
  const dlight_t *light = tess.light;
  tess.lightParamsStale = 0;
  tess.lightPassCull = tess.shader->cullType;
  float color[3];
  LightColor(light, color);
  bool fogged = BatchIsFogged();
  const fogProgramParms_t *fog = fogged ? RB_CalcFogProgramParms() : nullptr;
  int variant = (light->linear ? ARB_DLIGHT_LINEAR : 0) |
                (tess.lightPassCull == CULL_TWO_SIDED ? ARB_DLIGHT_TWO_SIDED : 0) |
                (fogged ? ARB_DLIGHT_FOG : 0);
  int vertex = !fogged           ? ARB_VP_DLIGHT
               : fog->eyeOutside ? ARB_VP_DLIGHT_FOG_OUTSIDE
                                 : ARB_VP_DLIGHT_FOG_INSIDE;
  // Local parameters belong to the bound program object, so the bind comes before every parameter
  // call below, and another variant does not inherit the values.
  ARB_BindProgramPair(arb.programs[vertex], arb.programs[ARB_FP_DLIGHT + variant]);
  float radius = light->radius;
  qglext.glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, color[0], color[1], color[2],
                                      1.0f / (radius * radius));
  if (light->linear) {
    vec3_t d;
    Vector_Subtract(light->transformed2, light->transformed, d);
    float lengthSquared = Vector_Dot(d, d);
    // A segment without length gets 0 instead of a division by zero. The fraction in the program
    // is then 0, and the light acts as a point at its start.
    qglext.glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 4, d[0], d[1], d[2],
                                        lengthSquared > 0 ? 1.0f / lengthSquared : 0.0f);
  }
  const float *eye = backEnd.orientation.viewerOrigin;
  qglext.glProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 0, eye[0], eye[1], eye[2], 0);
  const float *at = light->transformed;
  qglext.glProgramLocalParameter4fARB(GL_VERTEX_PROGRAM_ARB, 1, at[0], at[1], at[2], 0);
  if (fogged) SetFogParameters(fog);
}

// Adds one light to the batch in tess. It leaves the programs enabled; RB_DrawLitSurfaceList turns
// them off after the last light.
void ARB_DlightPass() {
  shaderRecord_t *shader = tess.shader;
  if (shader->lightingStage < 0 || !arb.available || !tess.light) return;
  // Set up on every pass: the stale mark knows nothing of the light or the
  // entity space changing between batches of one shader.
  ARB_SetupDlightPrograms();
  // The deforms come before the culling and the array set-up, which both read tess.xyz and
  // tess.normal.
  RB_ApplyDeforms();
  GL_SetCullMode(shader->cullType);
  if (shader->polygonOffset) {
    qgl.glEnable(GL_POLYGON_OFFSET_FILL);
    qgl.glPolygonOffset(r_offsetfactor->value, r_offsetunits->value);
  }
  const shaderStage_t *stage = shader->stages[shader->lightingStage];
  SetArrays(stage, shader->lightingBundle);
  static uint32_t kept[SHADER_MAX_INDEXES];
  const uint32_t *indexes = tess.indexes;
  int count = tess.numIndexes;
  // The box test measures from light->transformed alone, so a linear light, which reaches along
  // its whole segment, draws the full index list.
  if (!tess.light->linear && glFeatures.versionNumber < 40) {
    count = CullToLight(tess.light, kept);
    indexes = kept;
  }
  if (count > 0) {
    // The EQUAL depth test limits the light to pixels where this surface's depth is the stored
    // one. Shaders sorted before opaque multiply the light by the colour already there; the others
    // just add it.
    uint32_t src = shader->sort < (float)SORT_OPAQUE ? GLS_SRCBLEND_DST_COLOR : GLS_SRCBLEND_ONE;
    GL_State(src | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL);
    GL_SelectTexture(0);
    RB_BindBundleImage(&stage->bundle[shader->lightingBundle]);
    qgl.glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indexes);
  }
  if (qglext.glUnlockArraysEXT) qglext.glUnlockArraysEXT();
  if (shader->polygonOffset) qgl.glDisable(GL_POLYGON_OFFSET_FILL);
}
