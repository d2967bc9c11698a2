// Waves through the function tables, the noise tables and their
// four-dimensional noise, the vertex deforms and the texture-coordinate
// modifiers.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_shade.h"
#include "renderer/tr_world.h"

namespace {

// Moves the batch's vertices and texture coordinates over time, in place in the shared tess.
// RB_ApplyDeforms runs a shader's deforms in order, each on the result of the one before, while
// the coordinate modifiers are called one at a time with a source and a destination. Most of the
// motion comes from periodic tables of FUNCTABLE_SIZE entries, indexed by phase plus shader time
// and wrapped by a mask. The normal deform instead uses lattice noise, whose tables
// R_BuildNoiseTables has to fill first.
constexpr int NOISE_SIZE = 256;
constexpr int NOISE_MASK = NOISE_SIZE - 1;

// Filled once at renderer start from rand.
float noiseValues[NOISE_SIZE];
int noisePerm[NOISE_SIZE];

// The empty name lets the messages be printed even when the batch has no shader.
const char *BatchShaderName() { return tess.shader ? tess.shader->name : ""; }

// ---- Noise ----

int Perm(int64_t n) { return noisePerm[n & NOISE_MASK]; }

// Each coordinate is added to the permuted value of the next, so a step along any one of them
// leads to another table entry. Perm masks its argument, which makes the pattern repeat every 256
// cells and keeps negative or overrunning cells in range: -1 becomes 255 and 256 becomes 0.
float Lattice(int64_t a, int64_t b, int64_t c, int64_t d) {
  return noiseValues[Perm(a + Perm(b + Perm(c + Perm(d))))];
}

float Lerp(float a, float b, float f) { return a * (1 - f) + b * f; }

// One time slice of the noise: the cell's eight corners, trilinearly.
float NoiseSlice(const int64_t cell[3], const float frac[3], int64_t slice) {
  float alongX[4];
  // Bit 0 of yz steps along y and bit 1 along z, so yz = 2 is the edge at y and z + 1. The pairs
  // 0, 1 and 2, 3 are then blended along y.
  for (int yz = 0; yz < 4; yz++) {
    int64_t y = cell[1] + (yz & 1), z = cell[2] + (yz >> 1);
    alongX[yz] = Lerp(Lattice(cell[0], y, z, slice), Lattice(cell[0] + 1, y, z, slice), frac[0]);
  }
  float nearZ = Lerp(alongX[0], alongX[1], frac[1]);
  float farZ = Lerp(alongX[2], alongX[3], frac[1]);
  return Lerp(nearZ, farZ, frac[2]);
}

// ---- Deforms ----

void OffsetAlongNormals(int first, int count, float amount) {
  for (int i = first; i < first + count; i++)
    Vector_MA(tess.xyz[i], amount, tess.normal[i], tess.xyz[i]);
}

// A view axis (0 forward, 1 left, 2 up), in the current entity's space
// while an entity other than the world is drawn.
void ViewAxis(int which, vec3_t out) {
  const float *axis = backEnd.viewParms.orientation.axis[which];
  if (!backEnd.currentEntity || backEnd.currentEntity == &tr.worldEntity) {
    Vector_Copy(axis, out);
    return;
  }
  // The batch's positions are in the entity's space, so the axis is expressed in it by its dot
  // product with each entity axis.
  for (int k = 0; k < 3; k++) out[k] = Vector_Dot(axis, backEnd.orientation.axis[k]);
}

// A quad has 4 vertices and 6 indexes, so 8 vertices should come with 12 indexes. This only warns;
// the callers go on with the complete groups of four.
void WarnOddCounts(const char *kind) {
  if (tess.numVertexes & 3)
    ri.RendererPrint(PRINT_WARNING, "%s shader %s had odd vertex count\n", kind, BatchShaderName());
  if (tess.numIndexes != (tess.numVertexes >> 2) * 6)
    ri.RendererPrint(PRINT_WARNING, "%s shader %s had odd index count\n", kind, BatchShaderName());
}

// The scale of an entity drawn with axes that are not unit length.
float AxisScale() {
  const sceneEntity_t *ent = backEnd.currentEntity;
  if (!ent || ent == &tr.worldEntity || !ent->e.scaledAxes) return 1;
  // Only the first axis is measured, so the scale is taken to be the same on all three. A length
  // of 2 gives 0.5, and a zero axis gives 0 instead of a division by zero.
  float length = sqrtf(Vector_Dot(ent->e.axis[0], ent->e.axis[0]));
  return length ? 1.0f / length : 0.0f;
}

void GroupMiddle(int first, vec3_t mid) {
  mid[0] = mid[1] = mid[2] = 0;
  for (int i = first; i < first + 4; i++) Vector_MA(mid, 0.25f, tess.xyz[i], mid);
}

// The vertex pairs of a quad's six edges, in the order ties are settled.
constexpr int kEdgeVerts[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Left squared because the edges only need comparing; TurnLongQuad takes the root of the two it
// keeps.
float DistanceSquared(const float *a, const float *b) {
  vec3_t d;
  Vector_Subtract(a, b, d);
  return Vector_Dot(d, d);
}

// Whether the pair (a, b) appears in this order among the group's indexes.
bool IndexedInOrder(int firstIndex, uint32_t a, uint32_t b) {
  // The second bound stops the search at the end of the batch when the last group has fewer than
  // six indexes.
  for (int m = firstIndex; m + 1 < firstIndex + 6 && m + 1 < tess.numIndexes; m++)
    if (tess.indexes[m] == a && tess.indexes[m + 1] == b) return true;
  return false;
}

// One long quad turned about the axis through its short edges' midpoints.
void TurnLongQuad(int first, int firstIndex, const vec3_t forward) {
  // Finds the two shortest of the six vertex pairs, diagonals included. For a 2 by 10 quad the
  // squares are 4, 4, 100, 100, 104 and 104, so the two ends are chosen. The strict comparisons
  // let the earlier pair win a tie.
  float lengths[2] = {999999, 999999};
  int edges[2] = {0, 0};
  for (int e = 0; e < 6; e++) {
    float l =
        DistanceSquared(tess.xyz[first + kEdgeVerts[e][0]], tess.xyz[first + kEdgeVerts[e][1]]);
    if (l < lengths[0]) {
      edges[1] = edges[0];
      lengths[1] = lengths[0];
      edges[0] = e;
      lengths[0] = l;
    } else if (l < lengths[1]) {
      edges[1] = e;
      lengths[1] = l;
    }
  }
  vec3_t mids[2], major, minor;
  for (int k = 0; k < 2; k++) {
    const float *a = tess.xyz[first + kEdgeVerts[edges[k]][0]];
    const float *b = tess.xyz[first + kEdgeVerts[edges[k]][1]];
    for (int c = 0; c < 3; c++) mids[k][c] = 0.5f * (a[c] + b[c]);
  }
  Vector_Subtract(mids[1], mids[0], major);
  // The new short direction is at right angles to both the long axis and the view, so the quad
  // faces the viewer as far as turning about its own axis allows.
  R_Cross(major, forward, minor);
  Vector_Normalize(minor);
  for (int k = 0; k < 2; k++) {
    uint32_t a = first + kEdgeVerts[edges[k]][0], b = first + kEdgeVerts[edges[k]][1];
    float half = sqrtf(lengths[k]) * 0.5f;
    // The order in which the triangles use the two ends decides which goes to which side, so that
    // the winding stays consistent after the turn. Each edge keeps its length: a square of 4 gives
    // a half of 1 to either side.
    float sign = IndexedInOrder(firstIndex, a, b) ? -1.0f : 1.0f;
    Vector_MA(mids[k], sign * half, minor, tess.xyz[a]);
    Vector_MA(mids[k], -sign * half, minor, tess.xyz[b]);
  }
}

// ---- Coordinate modifiers ----

void Scroll(double rateS, double rateT, constTexCoordArray_t src, texCoordArray_t dst) {
  double a = rateS * tess.shaderTime, b = rateT * tess.shaderTime;
  // Only the fraction is kept, which looks the same on a repeating texture and keeps the float
  // offset precise after a long run. A rate of 0.5 over 3 seconds gives 1.5 and so 0.5; a product
  // of -0.25 gives 0.75.
  float offsetS = (float)(a - floor(a)), offsetT = (float)(b - floor(b));
  for (int i = 0; i < tess.numVertexes; i++) {
    dst[i][0] = src[i][0] + offsetS;
    dst[i][1] = src[i][1] + offsetT;
  }
}

}  // namespace

// ---- Waves and noise ----

const float *TableForFunc(waveFunc_t func) {
  switch (func) {
    case WF_SIN:
      return rendererSinTable;
    case WF_SQUARE:
      return rendererSquareTable;
    case WF_TRIANGLE:
      return rendererTriangleTable;
    case WF_SAWTOOTH:
      return rendererSawToothTable;
    case WF_INVERSE_SAWTOOTH:
      return rendererInverseSawToothTable;
    default:
      break;
  }
  ri.Raise(ERROR_DROP, "TableForFunc called with invalid function '%d' in shader '%s'", (int)func,
           BatchShaderName());
  return rendererSinTable;  // not reached: the import never returns
}

float RB_EvalWave(const waveform_t &wave) {
  const float *table = TableForFunc(wave.func);
  // One unit of phase, or of time times frequency, is one whole table: 0.25 gives entry 256 of
  // 1024. The mask in R_TableIndex wraps later periods and negative values.
  double at = (wave.phase + tess.shaderTime * wave.frequency) * FUNCTABLE_SIZE;
  return table[R_TableIndex(at)] * wave.amplitude + wave.base;
}

// Value and permutation draws alternate, so the order of the rand calls decides what both tables
// hold. The mask keeps each permutation a valid index.
void R_BuildNoiseTables() {
  for (int i = 0; i < NOISE_SIZE; i++) {
    float unit = (float)rand() * (1.0f / 2147483648.0f);
    noiseValues[i] = (float)(2.0 * unit - 1.0);
    noisePerm[i] = (int)((float)rand() * (1.0f / 2147483648.0f) * 255) & NOISE_MASK;
  }
}

float R_Noise4D(float x, float y, float z, double t) {
  const float in[3] = {x, y, z};
  int64_t cell[3];
  float frac[3];
  for (int k = 0; k < 3; k++) {
    float whole = floorf(in[k]);
    // Rounding down rather than toward zero keeps the fraction in 0..1 for negative input: -0.25
    // lies in cell -1, masked to 255, with fraction 0.75.
    cell[k] = R_TruncIndex(whole) & NOISE_MASK;
    frac[k] = in[k] - whole;
  }
  double wholeT = floor(t);
  int64_t slice = R_TruncIndex(wholeT) & NOISE_MASK;
  float fracT = (float)(t - wholeT);
  // The later slice may be 256, which Perm wraps to 0, so the noise runs on smoothly where time
  // wraps.
  return Lerp(NoiseSlice(cell, frac, slice), NoiseSlice(cell, frac, slice + 1), fracT);
}

// ---- Deforms ----

void RB_ApplyDeformWave(const vertexDeform_t &deform) {
  const waveform_t &wave = deform.wave;
  const float *table = TableForFunc(wave.func);
  // Without a frequency the wave stands still, and one offset taken from the phase serves the
  // whole batch; the spread is not used.
  if (wave.frequency == 0) {
    float s = table[R_TableIndex((double)wave.phase * FUNCTABLE_SIZE)] * wave.amplitude + wave.base;
    OffsetAlongNormals(0, tess.numVertexes, s);
    return;
  }
  double timePart = tess.shaderTime * wave.frequency;
  for (int i = 0; i < tess.numVertexes; i++) {
    const float *p = tess.xyz[i];
    // The position shifts the phase, so neighbouring vertices are at different points of the wave
    // and the surface ripples instead of swelling evenly.
    float spread = (p[0] + p[1] + p[2]) * deform.spread;
    double at = (wave.phase + spread + timePart) * FUNCTABLE_SIZE;
    OffsetAlongNormals(i, 1, table[R_TableIndex(at)] * wave.amplitude + wave.base);
  }
}

void RB_ApplyDeformNormals(const vertexDeform_t &deform) {
  double t = tess.shaderTime * deform.wave.frequency;
  float amplitude = deform.wave.amplitude;
  for (int i = 0; i < tess.numVertexes; i++) {
    vec3_t p;
    Vector_Scale(tess.xyz[i], 0.98f, p);
    float *n = tess.normal[i];
    n[0] += amplitude * R_Noise4D(p[0], p[1], p[2], t);
    // The offsets of 100 and 200 read other parts of the lattice. With the same sample for all
    // three components the normal would only be pushed along one diagonal.
    n[1] += amplitude * R_Noise4D(p[0] + 100, p[1], p[2], t);
    n[2] += amplitude * R_Noise4D(p[0] + 200, p[1], p[2], t);
    // The added noise changes the length, and lighting expects a unit normal.
    Vector_Scale(n, FastInvSqrt(Vector_Dot(n, n)), n);
  }
}

void RB_ApplyDeformBulge(const vertexDeform_t &deform) {
  // Runs on the scene's time rather than the shader's, so the shader's time offset and clamp do
  // not affect it.
  double now = backEnd.refdef.time * 0.001 * deform.bulgeSpeed;
  for (int i = 0; i < tess.numVertexes; i++) {
    // A sum of 6.2832 advances the index by about 1024, one whole table, so the sum acts as an
    // angle in radians.
    double at = (tess.texCoords[i][0] * deform.bulgeWidth + now) * 162.9746551513672;
    OffsetAlongNormals(i, 1, rendererSinTable[R_TableIndex(at)] * deform.bulgeHeight);
  }
}

void RB_ApplyDeformMove(const vertexDeform_t &deform) {
  // Evaluated once, so the batch moves as a rigid whole.
  float s = RB_EvalWave(deform.wave);
  for (int i = 0; i < tess.numVertexes; i++)
    Vector_MA(tess.xyz[i], s, deform.moveVector, tess.xyz[i]);
}

void RB_ApplyAutosprite() {
  WarnOddCounts("Autosprite");
  vec3_t leftAxis, upAxis;
  ViewAxis(1, leftAxis);
  ViewAxis(2, upAxis);
  float axisScale = AxisScale();
  // A mirrored view reverses the winding, and negating the left axis turns it back so that the
  // sprite is not culled.
  bool mirror = backEnd.viewParms.portalKind == PORTAL_MIRROR;
  int oldVertexes = tess.numVertexes;
  // The batch is rebuilt in its own arrays. Each group is read completely before its quad is
  // appended, and a quad takes no more room than its group, so groups still to come stay intact.
  tess.numVertexes = tess.numIndexes = 0;
  for (int i = 0; i + 3 < oldVertexes; i += 4) {
    vec3_t mid, delta, left, up;
    GroupMiddle(i, mid);
    Vector_Subtract(tess.xyz[i], mid, delta);
    // The distance from middle to corner times 0.707 is half the side of a square: a side of 2 has
    // corners 1.414 away, giving 1.
    float radius = sqrtf(Vector_Dot(delta, delta)) * 0.707f;
    Vector_Scale(leftAxis, radius * axisScale * (mirror ? -1.0f : 1.0f), left);
    Vector_Scale(upAxis, radius * axisScale, up);
    byte color[4];
    memcpy(color, tess.vertexColors[i], 4);  // the new quad is written over this group
    RB_AppendQuad(mid, left, up, color, 0, 0, 1, 1);
  }
}

void RB_ApplyAutosprite2() {
  WarnOddCounts("Autosprite2");
  vec3_t forward;
  ViewAxis(0, forward);
  for (int i = 0, j = 0; i + 3 < tess.numVertexes; i += 4, j += 6) TurnLongQuad(i, j, forward);
}

void RB_ApplyDeformText(const char *text) {
  // The first four vertices set the text's middle and height, and the first normal its facing. All
  // are read before the batch is emptied.
  vec3_t mid = {0, 0, 0};
  float top = -999999, bottom = 999999;
  for (int i = 0; i < 4; i++) {
    Vector_MA(mid, 0.25f, tess.xyz[i], mid);
    top = fmaxf(top, tess.xyz[i][2]);
    bottom = fminf(bottom, tess.xyz[i][2]);
  }
  float height = (top - bottom) * 0.5f;
  const float *n = tess.normal[0];
  vec3_t width = {-n[1], n[0], 0}, up = {0, 0, height}, origin;
  // Turned a quarter from the normal in the xy plane, this is half a letter's width, 0.75 of its
  // half height. It is negative, so the text starts at one end and runs toward the other.
  Vector_Scale(width, height * -0.75f, width);
  // The length is capped at the size of a text slot, so an unterminated string is not read past
  // it.
  int length = (int)strnlen(text, sizeof(backEnd.refdef.text[0]));
  // Letters are two half widths apart, so this start centres the line: three letters sit at 2, 0
  // and -2 half widths.
  Vector_MA(mid, (float)(length - 1), width, origin);
  tess.numVertexes = tess.numIndexes = 0;
  const byte white[4] = {255, 255, 255, 255};
  for (int i = 0; i < length; i++) {
    unsigned c = (unsigned char)text[i];
    if (c != ' ') {
      // The font image is a 16 by 16 grid, with the low four bits as column and the high four as
      // row. The letter A, 65 or 0x41, is column 1, row 4: s 0.0625, t 0.25. A space draws nothing
      // but still moves the origin on.
      float s = (float)(c & 15) * 0.0625f, t = (float)(c >> 4) * 0.0625f;
      RB_AppendQuad(origin, width, up, white, s, t, s + 0.0625f, t + 0.0625f);
    }
    Vector_MA(origin, -2, width, origin);
  }
}

void RB_ApplyDeforms() {
  const shaderRecord_t *shader = tess.shader;
  int count = shader->numDeforms < MAX_SHADER_DEFORMS ? shader->numDeforms : MAX_SHADER_DEFORMS;
  for (int i = 0; i < count; i++) {
    const vertexDeform_t &deform = shader->deforms[i];
    switch (deform.kind) {
      case DEFORM_WAVE:
        RB_ApplyDeformWave(deform);
        break;
      case DEFORM_NORMAL:
        RB_ApplyDeformNormals(deform);
        break;
      case DEFORM_BULGE:
        RB_ApplyDeformBulge(deform);
        break;
      case DEFORM_MOVE:
        RB_ApplyDeformMove(deform);
        break;
      case DEFORM_PROJECTION_SHADOW:
        RB_FlattenToShadowPlane();
        break;
      case DEFORM_AUTOSPRITE:
        RB_ApplyAutosprite();
        break;
      case DEFORM_AUTOSPRITE2:
        RB_ApplyAutosprite2();
        break;
      case DEFORM_TEXT0:
      case DEFORM_TEXT1:
      case DEFORM_TEXT2:
      case DEFORM_TEXT3:
      case DEFORM_TEXT4:
      case DEFORM_TEXT5:
      case DEFORM_TEXT6:
      case DEFORM_TEXT7:
        // The subtraction needs the eight text kinds to be consecutive, in the order of the text
        // slots.
        RB_ApplyDeformText(backEnd.refdef.text[deform.kind - DEFORM_TEXT0]);
        break;
      default:
        break;
    }
  }
}

// ---- Coordinate modifiers ----

void RB_ApplyTcTransform(const tcMod_t &mod, constTexCoordArray_t src, texCoordArray_t dst) {
  for (int i = 0; i < tess.numVertexes; i++) {
    // Both inputs are copied first because dst may be src, and the second line still needs the old
    // s.
    float s = src[i][0], t = src[i][1];
    dst[i][0] = s * mod.matrix[0][0] + t * mod.matrix[1][0] + mod.translate[0];
    dst[i][1] = s * mod.matrix[0][1] + t * mod.matrix[1][1] + mod.translate[1];
  }
}

void RB_ApplyTcTurbulent(const waveform_t &wave, constTexCoordArray_t src, texCoordArray_t dst) {
  double now = wave.phase + tess.shaderTime * wave.frequency;
  for (int i = 0; i < tess.numVertexes; i++) {
    const float *p = tess.xyz[i];
    // s sways with x + z and t with y, one full period per 1024 units, so the distortion varies
    // across the surface.
    double atS = ((p[0] + p[2]) * (1.0 / 1024) + now) * FUNCTABLE_SIZE;
    double atT = (p[1] * (1.0 / 1024) + now) * FUNCTABLE_SIZE;
    dst[i][0] = src[i][0] + rendererSinTable[R_TableIndex(atS)] * wave.amplitude;
    dst[i][1] = src[i][1] + rendererSinTable[R_TableIndex(atT)] * wave.amplitude;
  }
}

void RB_ApplyTcScroll(const float rates[2], constTexCoordArray_t src, texCoordArray_t dst) {
  Scroll(rates[0], rates[1], src, dst);
}

void RB_ApplyTcScale(const float scale[2], constTexCoordArray_t src, texCoordArray_t dst) {
  for (int i = 0; i < tess.numVertexes; i++) {
    dst[i][0] = src[i][0] * scale[0];
    dst[i][1] = src[i][1] * scale[1];
  }
}

void RB_ApplyTcStretch(const waveform_t &wave, constTexCoordArray_t src, texCoordArray_t dst) {
  float p = 1.0f / RB_EvalWave(wave);
  for (int i = 0; i < tess.numVertexes; i++) {
    // Scales about the middle of the image. A wave value of 2 gives p = 0.5, which takes 0 to 0.25
    // and 1 to 0.75 and leaves 0.5 in place.
    dst[i][0] = src[i][0] * p + 0.5f - 0.5f * p;
    dst[i][1] = src[i][1] * p + 0.5f - 0.5f * p;
  }
}

void RB_ApplyTcRotate(float degreesPerSecond, constTexCoordArray_t src, texCoordArray_t dst) {
  // 360 degrees make about 1024 entries. At 90 degrees per second, one second gives -256, masked
  // to 768, where the sine is -1; the cosine, a quarter table further on, is 0.
  int64_t i = R_TruncIndex(-degreesPerSecond * tess.shaderTime * 2.844444513320923);
  float sn = rendererSinTable[i & FUNCTABLE_MASK];
  float cs = rendererSinTable[(i + FUNCTABLE_SIZE / 4) & FUNCTABLE_MASK];
  // These offsets keep the point (0.5, 0.5) fixed. With sine -1 and cosine 0 they are 0 and 1, so
  // (s, t) becomes (t, 1 - s).
  float offsetS = 0.5f - 0.5f * cs + 0.5f * sn, offsetT = 0.5f - 0.5f * sn - 0.5f * cs;
  for (int v = 0; v < tess.numVertexes; v++) {
    float s = src[v][0], t = src[v][1];
    dst[v][0] = s * cs - t * sn + offsetS;
    dst[v][1] = s * sn + t * cs + offsetT;
  }
}

void RB_ApplyTcEntityTranslate(constTexCoordArray_t src, texCoordArray_t dst) {
  const sceneEntity_t *ent = backEnd.currentEntity;
  const float none[2] = {0, 0};
  // Without an entity the rates are zero, so the coordinates are copied unchanged and dst is still
  // filled.
  const float *rates = ent ? ent->e.shaderTexCoord : none;
  Scroll(rates[0], rates[1], src, dst);
}
