// What the back end draws by itself: raw cinematic frames and their
// uploads, the image overview and the collision debug polygons.
#include <cmath>
#include <cstdio>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

namespace {

// Turns pixel data, the loaded images and debug polygons into textured or flat quads and fans.
// Cinematic frames take two steps: the pixels go to a per-handle scratch texture at once, while
// Draw_StretchRaw only queues the quad that shows them through the command list. The image
// overview and the debug polygons issue their GL calls directly, so they belong where the back end
// is already running.
bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The scratch image of a cinematic handle; a handle outside the 16 is a
// drop error rather than an index past them.
image_t *&ScratchImage(const char *caller, int client) {
  if (client < 0 || client >= MAX_VIDEO_HANDLES)
    ri.Raise(ERROR_DROP, "%s: bad cinematic handle %i", caller, client);
  // Returned by reference, so RE_UploadCinematicFrame can store a newly created image straight
  // into the slot.
  return tr.scratchImage[client];
}

// The normal of the polygon from its first point and the first following
// pair that spans a plane; false when none does.
bool PolygonNormal(int numPoints, const float *points, vec3_t normal) {
  const float *p0 = points;
  // A triangle gets one try; a quad whose first three points lie on a line gets a second with
  // points 2 and 3. The normal is not scaled to unit length, so only its direction is usable.
  for (int i = 1; i + 1 < numPoints; i++) {
    vec3_t a, b;
    Vector_Subtract(points + 3 * i, p0, a);
    Vector_Subtract(points + 3 * (i + 1), p0, b);
    R_Cross(a, b, normal);
    if (sqrtf(Vector_Dot(normal, normal)) > 0.00001f) return true;
  }
  return false;
}

// The grid has 20 columns: at 640 by 480 a cell is 32 by 32, and image 45 lands in column 5, row
// 2, at (160, 64). In mode 2 the cell is scaled by the upload size, so a 256 wide image fills half
// the cell's width.
void OverviewCell(image_t *image, int i, float cellWidth, float cellHeight) {
  float x = (float)(i % 20) * cellWidth, y = (float)(i / 20) * cellHeight;
  float w = cellWidth, h = cellHeight;
  if (r_showImages->integer == 2) {
    w *= image->uploadWidth / 512.0f;
    h *= image->uploadHeight / 512.0f;
  }
  const float xyz[4][3] = {{x, y, 0}, {x + w, y, 0}, {x, y + h, 0}, {x + w, y + h, 0}};
  const float st[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  GL_Bind(image);
  qgl.glVertexPointer(3, GL_FLOAT, 0, xyz);
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, st);
  qgl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

void RE_UploadCinematicFrame(int, int, int cols, int rows, const byte *data, int client,
                             int dirty) {
  if (!tr.registered) return;
  image_t *&image = ScratchImage("RE_UploadCinematicFrame", client);
  if (!image) {
    char name[32];
    snprintf(name, sizeof(name), "*scratch%i", client);
    image = R_CreateImage(name, nullptr, nullptr, 256, 256,
                          IMGFLAG_CLAMPTOEDGE | IMGFLAG_NOSCALE | IMGFLAG_RGB);
  }
  GL_Bind(image);
  // A new size needs new texture storage, so this path uploads whatever dirty says; at an
  // unchanged size only a dirty frame replaces the texels.
  if (cols != image->width || rows != image->height) {
    image->width = image->uploadWidth = cols;
    image->height = image->uploadHeight = rows;
    qgl.glTexImage2D(GL_TEXTURE_2D, 0, image->internalFormat, cols, rows, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, data);
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glFeatures.clampMode);
    qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glFeatures.clampMode);
  } else if (dirty) {
    qgl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
  }
}

void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                     int dirty) {
  if (!tr.registered) return;
  // Called only for its range check, which has to come before the slot is indexed below.
  ScratchImage("Draw_StretchRaw", client);
  if (!PowerOfTwo(cols) || !PowerOfTwo(rows))
    ri.Raise(ERROR_DROP, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
  int start = ri.TimescaledMilliseconds();
  RE_UploadCinematicFrame(w, h, cols, rows, data, client, dirty);
  if (r_speeds->integer)
    ri.RendererPrint(PRINT_ALL, "qglTexSubImage2D %i, %i: %i msec\n", cols, rows,
                     ri.TimescaledMilliseconds() - start);
  tr.cinematicShader->stages[0]->bundle[0].images[0] = tr.scratchImage[client];
  // The coordinates are inset by half a texel, so linear filtering stays on the edge texels'
  // centres: 256 columns give 0.00195 to 0.99805.
  RE_DrawStretchedImage((float)x, (float)y, (float)w, (float)h, 0.5f / cols, 0.5f / rows,
                        1.0f - 0.5f / cols, 1.0f - 0.5f / rows, tr.cinematicShader->index);
}

void RB_DrawImageOverview() {
  if (!backEnd.projection2D) RB_Setup2D();
  qgl.glClear(GL_COLOR_BUFFER_BIT);
  // Waits for earlier GL work, so that the time measured covers only the images; the second
  // glFinish makes their drawing count.
  qgl.glFinish();
  int start = ri.TimescaledMilliseconds();
  GL_SelectTexture(0);
  GL_SetClientArrays(0, CLS_TEXCOORD_ARRAY);
  float cellWidth = (float)(glConfig.vidWidth / 20), cellHeight = (float)(glConfig.vidHeight / 15);
  for (int i = 0; i < tr.numImages; i++) OverviewCell(tr.images[i], i, cellWidth, cellHeight);
  qgl.glFinish();
  ri.RendererPrint(PRINT_ALL, "%i msec to draw all images\n", ri.TimescaledMilliseconds() - start);
}

void RB_DrawDebugPolygon(int color, int numPoints, const float *points) {
  if (numPoints < 3) return;
  vec3_t normal, toViewer;
  if (!PolygonNormal(numPoints, points, normal)) return;
  Vector_Subtract(backEnd.viewParms.orientation.origin, points, toViewer);
  // The viewer must be on the side the normal points to, so the winding of the points decides
  // visibility.
  if (Vector_Dot(normal, toViewer) <= 0) return;  // faces away
  GL_SelectTexture(0);
  qgl.glDisable(GL_TEXTURE_2D);
  GL_SetClientArrays(0, 0);
  qgl.glVertexPointer(3, GL_FLOAT, 0, points);
  GL_State(GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
  // The low three bits of color switch red, green and blue: 5 gives magenta.
  qgl.glColor4f((float)(color & 1), (float)((color >> 1) & 1), (float)((color >> 2) & 1), 1);
  qgl.glDrawArrays(GL_TRIANGLE_FAN, 0, numPoints);
  // Flattens the outline to the nearest depth so that it shows over the scene; the full range must
  // be restored afterwards.
  qgl.glDepthRange(0, 0);
  qgl.glColor4f(1, 1, 1, 1);
  qgl.glDrawArrays(GL_LINE_LOOP, 0, numPoints);
  qgl.glDepthRange(0, 1);
  qgl.glEnable(GL_TEXTURE_2D);
}
