// Flares: glows at light sources, registered while a view's surfaces are
// drawn, tested against the depth buffer afterwards and drawn as window
// quads. They persist across frames so that they fade in and out smoothly;
// a flare is the same from frame to frame when its source, scene and kind of
// view are.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_shade.h"
#include "renderer/tr_world.h"

// Flares live in a fixed pool of records, split between an active and a free list that both run
// through next. RB_RegisterFlare projects a source to a window pixel and fills its record;
// RB_DrawFlares later has TestFlares drop stale records and probe the depth for this view's, then
// DrawVisibleFlares draw what is left. The fade state in a record links one frame to the next, and
// drawIntensity carries the probe's result to the drawing. R_ResetFlares has to fill the free list
// before a flare can be registered.
cvar_t *r_flareSize, *r_flareFade, *r_flareCoeff;
flareLists_t rb_flares;

namespace {

constexpr int kRestartFadeMsec = 2000;  // a returning flare's fade lies this far back

void FreeFlare(flare_t *flare) {
  flare->next = rb_flares.free;
  rb_flares.free = flare;
}

bool OfThisView(const flare_t &flare) {
  return flare.frameSceneNumber == backEnd.viewParms.frameSceneNumber &&
         flare.portalKind == backEnd.viewParms.portalKind;
}

flare_t *FindOrTake(const void *source) {
  for (flare_t *f = rb_flares.active; f; f = f->next)
    if (f->source == source && OfThisView(*f)) return f;
  flare_t *f = rb_flares.free;
  if (!f) return nullptr;
  rb_flares.free = f->next;
  f->next = rb_flares.active;
  rb_flares.active = f;
  f->source = source;
  f->frameSceneNumber = backEnd.viewParms.frameSceneNumber;
  f->portalKind = backEnd.viewParms.portalKind;
  // Makes the record look long unregistered, so that RB_RegisterFlare restarts its fade.
  f->addedFrame = -1;
  return f;
}

// Frees the flares not registered lately and tests this view's; whether any
// is left to draw.
bool TestFlares() {
  bool anyVisible = false;
  flare_t **link = &rb_flares.active;
  while (flare_t *f = *link) {
    // At frame 10, a flare added in frame 9 stays and one from 8 goes. The slack spares flares of
    // views not yet drawn this frame.
    bool keep = f->addedFrame >= backEnd.viewParms.frameNumber - 1;
    if (keep) {
      f->drawIntensity = 0;
      if (OfThisView(*f)) {
        RB_ProbeFlare(f);
        // A fully faded flare gives its record back at once; if its source is registered again, it
        // starts afresh.
        keep = f->drawIntensity != 0;
        anyVisible |= keep;
      }
    }
    if (keep) {
      link = &f->next;
      continue;
    }
    *link = f->next;
    // Unlinked first, since FreeFlare overwrites next. The link stays put, so the following record
    // is examined next.
    FreeFlare(f);
  }
  return anyVisible;
}

void DrawVisibleFlares() {
  const viewParams_t &view = backEnd.viewParms;
  // The portal's clip plane would otherwise cut the window quads too.
  if (view.portalKind != PORTAL_NONE) qgl.glDisable(GL_CLIP_PLANE0);
  // One unit is one window pixel, so the quads can use windowX and windowY directly.
  const float *ortho = R_OrthoMatrix(
      (float)view.viewportX, (float)(view.viewportX + view.viewportWidth), (float)view.viewportY,
      (float)(view.viewportY + view.viewportHeight), -99999, 99999);
  qgl.glMatrixMode(GL_MODELVIEW);
  qgl.glPushMatrix();
  qgl.glLoadIdentity();
  qgl.glMatrixMode(GL_PROJECTION);
  qgl.glPushMatrix();
  qgl.glLoadMatrixf(ortho);
  for (flare_t *f = rb_flares.active; f; f = f->next)
    if (OfThisView(*f) && f->drawIntensity != 0) RB_DrawFlare(f);
  qgl.glPopMatrix();
  qgl.glMatrixMode(GL_MODELVIEW);
  qgl.glPopMatrix();
}

// The fog's factor on each colour channel at the flare's origin, 255 clear.
void FogFactors(const flare_t &flare, byte factors[4]) {
  memset(factors, 255, 4);
  if (!tr.world || flare.fogIndex <= 0 || flare.fogIndex >= tr.world->numFogs) return;
  // Borrows tess for a batch of one vertex, so this must run before RB_StartSurface begins the
  // flare's own surface.
  tess.numVertexes = 1;
  tess.numIndexes = 0;
  tess.fogNum = flare.fogIndex;
  Vector_Copy(flare.origin, tess.xyz[0]);
  byte colours[1][4];
  memcpy(colours[0], factors, 4);
  RB_FogScaleRGB(colours);
  memcpy(factors, colours[0], 4);
  tess.numVertexes = 0;
}

}  // namespace

void R_ResetFlares() {
  memset(rb_flares.records, 0, sizeof(rb_flares.records));
  rb_flares.active = rb_flares.free = nullptr;
  for (flare_t &f : rb_flares.records) FreeFlare(&f);
}

void RB_RegisterFlare(const void *source, int fogIndex, const vec3_t point, const vec3_t colour,
                      const vec3_t normal) {
  tr.pc.c_flareAdds++;
  const viewParams_t &view = backEnd.viewParms;
  const viewOrientation_t &o = backEnd.orientation;
  float intensity = 1;
  // Without a normal, or with a zero one, the source shines equally in all directions. Otherwise
  // intensity is the cosine to the eye: 1 head on, 0.5 at 60 degrees.
  if (normal && (normal[0] || normal[1] || normal[2])) {
    vec3_t toEye;
    Vector_Subtract(o.viewerOrigin, point, toEye);
    Vector_Normalize(toEye);
    intensity = Vector_Dot(toEye, normal);
    if (intensity < 0) return;  // seen from behind
  }
  vec4_t eye, clip;
  R_ProjectToClip(point, o.modelView, view.projection, eye, clip);
  // Whatever passes has a positive clip[3], which the division for drawZ relies on.
  for (int i = 0; i < 3; i++)
    if (clip[i] >= clip[3] || clip[i] <= -clip[3]) return;
  vec3_t normalized, window;
  R_ClipToWindow(clip, &view, normalized, window);
  // The depth test reads this pixel: it must lie inside the viewport.
  float x = window[0], y = window[1];
  if (!(x >= 0 && x < view.viewportWidth && y >= 0 && y < view.viewportHeight)) return;
  flare_t *f = FindOrTake(source);
  if (!f) return;
  // After a gap the flare counts as hidden for two seconds already. If the probe finds it hidden,
  // with r_flareFade at 1 the fade is 1 - 2, clamped to 0, so it does not flash up just to fade
  // out.
  if (f->addedFrame + 1 != view.frameNumber) {
    f->visible = 0;
    f->fadeTime = backEnd.refdef.time - kRestartFadeMsec;
  }
  f->addedFrame = view.frameNumber;
  f->fogIndex = fogIndex;
  Vector_Copy(point, f->origin);
  Vector_Scale(colour, intensity, f->colour);
  f->windowX = (int)(x + view.viewportX);
  f->windowY = (int)(y + view.viewportY);
  f->eyeZ = eye[2];
  float k = view.portalKind != PORTAL_NONE ? 2 : 1;
  // Window depth moved towards the eye, so that the surface the flare sits on does not hide it.
  // With clip[2] 80 and clip[3] 100, the true depth is 0.9 and drawZ is 0.895, or 0.89 in a portal
  // view.
  f->drawZ = (clip[2] + clip[3] - k) / (2 * clip[3]);
}

void RB_AddLightFlares() {
  if (!r_flares->integer) return;
  const sceneDef_t &scene = backEnd.refdef;
  for (int i = 0; i < scene.numDlights; i++) {
    const dlight_t &light = scene.dlights[i];
    int fog = 0;
    // Index 0 means no fog, so the search starts at 1; the first volume holding the light wins.
    for (int k = 1; tr.world && k < tr.world->numFogs && !fog; k++) {
      const worldFog_t &volume = tr.world->fogs[k];
      bool inside = true;
      for (int j = 0; j < 3; j++)
        inside &= light.origin[j] >= volume.bounds[0][j] && light.origin[j] <= volume.bounds[1][j];
      if (inside) fog = k;
    }
    // The light's address identifies it, so a fade carries on only while the light keeps its slot
    // in the array.
    RB_RegisterFlare(&light, fog, light.origin, light.color, nullptr);
  }
}

void RB_ProbeFlare(flare_t *flare) {
  tr.pc.c_flareTests++;
  glState.finishCalled = 0;
  float depth = 0;
  qgl.glReadPixels(flare->windowX, flare->windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  bool visibleNow = depth > flare->drawZ;
  int now = backEnd.refdef.time;
  if (visibleNow != (flare->visible != 0)) {
    flare->visible = visibleNow;
    // One millisecond back rather than now: a flare just come into sight then gets an intensity
    // above 0, and TestFlares does not free it.
    flare->fadeTime = now - 1;
  }
  // With r_flareFade at 4 a fade takes 250 ms; 100 ms in, a flare coming into sight is at 0.4 and
  // one just hidden at 0.6.
  float ramp = (float)(now - flare->fadeTime) / 1000 * r_flareFade->value;
  float fade = visibleNow ? ramp : 1 - ramp;
  flare->drawIntensity = ClampFloat(0, 1, fade);
}

void RB_DrawFlares() {
  if (!r_flares->integer || (backEnd.refdef.sceneFlags & RDF_HYPERSPACE)) return;
  backEnd.currentEntity = &tr.worldEntity;
  backEnd.orientation = backEnd.viewParms.world;
  // The depth test reads the resolved copy of a multisampled scene.
  bool multisampled = tr.framebuffersInUse && fbo.msaaActive;
  if (multisampled) FBO_ResolveMSAA(1);
  // All probes come before all drawing, so one switch to the resolved copy and back serves the
  // whole view.
  bool anyVisible = TestFlares();
  if (multisampled) FBO_BindMain();
  if (anyVisible) DrawVisibleFlares();
}

void RB_DrawFlare(flare_t *flare) {
  tr.pc.c_flareRenders++;
  const viewParams_t &view = backEnd.viewParms;
  float distance = flare->eyeZ > -1 ? 1 : -flare->eyeZ;
  // Half the quad's edge in pixels: a part fixed to the screen plus one that shrinks with
  // distance. At width 640, r_flareSize 40 and distance 200 it is 40 + 25.6.
  float size = view.viewportWidth * (r_flareSize->value / 640 + 8 / distance);
  double coeff = r_flareCoeff->value;
  double factor = distance + size * sqrt(coeff);
  // Falls off with distance but stays below 1: coeff 4, size 100 and distance 200 give 40000 /
  // 400², or 0.25, before the fade.
  double intensity = coeff * size * size / (factor * factor) * flare->drawIntensity;
  byte fog[4];
  FogFactors(*flare, fog);
  if (!fog[0] && !fog[1] && !fog[2]) return;  // the fog hides it
  byte colour[4] = {0, 0, 0, 255};
  for (int i = 0; i < 3; i++) colour[i] = R_ClampByte(flare->colour[i] * intensity * fog[i]);
  RB_StartSurface(tr.flareShader, flare->fogIndex);
  // Each row holds an offset in units of size, then the texture coordinates.
  const float corners[4][4] = {{-1, -1, 0, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}, {1, -1, 1, 0}};
  for (int i = 0; i < 4; i++) {
    tess.xyz[i][0] = flare->windowX + corners[i][0] * size;
    tess.xyz[i][1] = flare->windowY + corners[i][1] * size;
    tess.xyz[i][2] = 0;
    tess.texCoords[i][0] = corners[i][2];
    tess.texCoords[i][1] = corners[i][3];
    memcpy(tess.vertexColors[i], colour, 4);
  }
  const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
  memcpy(tess.indexes, order, sizeof(order));
  tess.numVertexes = 4;
  tess.numIndexes = 6;
  RB_EndSurface();
}
