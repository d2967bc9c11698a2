// Framebuffer objects: the scene target and its multisampled twin, the
// render-scale rectangle, the blits to the window and to captures, and the
// small blurred copy of the view that screen-map stages sample.
#include <cstdio>
#include <cstring>

#include "renderer/tr_local.h"

// Renders the scene into off-screen targets and copies the result on to the window, a capture or a
// small blurred map. R_InitPostProcessing sets the scaling rectangle and builds the targets; after
// that FBO_BindMain selects the scene target, the multisampled one when it exists, and
// FBO_ResolveMSAA brings its samples into record 0, which the blits can read. The state is shared
// in fbo, where current tells which record holds the picture. Bindings go through FBO_Bind, which
// skips repeats by remembering the last names; ~0u marks them unknown, so the first bind always
// reaches the driver.
fboState_t fbo = {.boundDraw = ~0u, .boundRead = ~0u};

namespace {

// This record exists only when supersampling is on; FBO_Init creates it at the capture size.
constexpr int kCaptureRecord = 4;
// FBO_Create gives records below this index the scene's colour format and later ones GL_RGB10_A2.
constexpr int kBloomFirst = 5;

// The attachment point has to agree with the storage, so CreateDepthTexture and
// AttachMultisampleDepth choose their formats by the same variable.
GLenum DepthAttachment() {
  return r_stencilbits->integer ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

GLint ColorFormatFor(int hdr) {
  // -1 asks for 4 bits a channel and 0 for 8; any other value gives 16.
  if (hdr == -1) return GL_RGBA4;
  return hdr == 0 ? GL_RGBA8 : GL_RGBA16;
}

bool IsWide(GLint internal) { return internal == GL_RGBA12 || internal == GL_RGBA16; }

void DrainErrors() {
  // glGetError hands back one recorded error a call, so it is repeated until none is left. The
  // bound of 32 ends the loop even if the driver never stops reporting.
  for (int i = 0; i < 32 && qgl.glGetError() != GL_NO_ERROR; i++) {
  }
}

// The pixel format and type the texture of that internal format takes.
void PixelFormatOf(GLint internal, GLenum *format, GLenum *type) {
  GLenum narrow = IsWide(internal) ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
  // These texture queries belong to OpenGL 4.3, so having the entry point is not enough. The
  // errors are drained first so that the check below judges these two calls alone.
  if (qglext.glGetInternalformativ && glFeatures.versionNumber >= 43) {
    GLint f = 0, t = 0;
    DrainErrors();
    qglext.glGetInternalformativ(GL_TEXTURE_2D, internal, GL_TEXTURE_IMAGE_FORMAT, 1, &f);
    qglext.glGetInternalformativ(GL_TEXTURE_2D, internal, GL_TEXTURE_IMAGE_TYPE, 1, &t);
    // On an error both answers are dropped and the fixed pair below is used.
    // GL_UNSIGNED_NORMALIZED describes how components are read, not a type glTexImage2D accepts,
    // so it is replaced by the byte or short type that fits the format.
    if (qgl.glGetError() == GL_NO_ERROR) {
      *format = f ? (GLenum)f : GL_RGBA;
      *type = t == GL_UNSIGNED_NORMALIZED ? narrow : (GLenum)t;
      return;
    }
  }
  *format = GL_RGBA;
  *type = narrow;
}

// The current draw target cleared to opaque black, and its depth.
void ClearRecord(int width, int height, bool depth) {
  // glClear is limited by the scissor box, so a box left by an earlier view would keep part of the
  // new storage uncleared. The box stays changed afterwards.
  qgl.glScissor(0, 0, width, height);
  qgl.glClearColor(0, 0, 0, 1);
  qgl.glClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0));
}

// A blit clipped to nothing but its destination: the scissor box applies.
void Blit(int sx0, int sy0, int sx1, int sy1, int dx0, int dy0, int dx1, int dy1, GLbitfield mask,
          GLenum filter) {
  // The size is a plain difference, so the destination corners must be given in ascending order; a
  // negative width or height is an error for glScissor.
  qgl.glScissor(dx0, dy0, dx1 - dx0, dy1 - dy0);
  qglext.glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
}

// One depth texture serves the records created with depth. It takes the size of the first of them,
// so they must share one size.
void CreateDepthTexture(int width, int height) {
  qgl.glGenTextures(1, &fbo.depthTexture);
  GL_BindToUnit(0, fbo.depthTexture);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (r_stencilbits->integer)
    qgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, nullptr);
  else
    qgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32, width, height, 0, GL_DEPTH_COMPONENT,
                     GL_FLOAT, nullptr);
}

// ---- Multisampling ----

// Colour storage of the multisample record, stepping the count down by
// two while the driver refuses it; false when 2 is refused too.
bool AllocateSamples(int width, int height) {
  // Starting from 8, a driver that allows 4 is asked for 8, 6 and then 4. The count that worked
  // stays in fbo.samples for the depth storage. No old error may be pending on entry, since it
  // would be read as the answer to the first request; FBO_Init drains them.
  for (;;) {
    qglext.glRenderbufferStorageMultisample(GL_RENDERBUFFER, fbo.samples, fbo.colorFormat, width,
                                            height);
    if (qgl.glGetError() != GL_INVALID_VALUE) {
      ri.RendererPrint(PRINT_ALL, "...using %ix MSAA\n", fbo.samples);
      return true;
    }
    ri.RendererPrint(PRINT_ALL, "...%ix MSAA is not available\n", fbo.samples);
    if (fbo.samples <= 2) return false;
    fbo.samples -= 2;
  }
}

bool AttachMultisampleDepth(int width, int height) {
  fboRecord_t &ms = fbo.multisample;
  GLenum format = r_stencilbits->integer ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT32;
  qglext.glGenRenderbuffers(1, &ms.depth);
  qglext.glBindRenderbuffer(GL_RENDERBUFFER, ms.depth);
  // Uses the count AllocateSamples settled on, so it must run after it: a framebuffer whose
  // attachments differ in sample count is not complete.
  qglext.glRenderbufferStorageMultisample(GL_RENDERBUFFER, fbo.samples, format, width, height);
  if (qgl.glGetError() != GL_NO_ERROR) return false;
  qglext.glFramebufferRenderbuffer(GL_FRAMEBUFFER, DepthAttachment(), GL_RENDERBUFFER, ms.depth);
  return true;
}

bool CreateMultisample(int width, int height) {
  fboRecord_t &ms = fbo.multisample;
  // Rounds up to an even count: 1 becomes 2, 3 becomes 4, and 4 stays 4.
  fbo.samples = (r_ext_multisample->integer + 1) & ~1;
  // Set before anything is created, because FBO_Destroy goes by it to delete renderbuffers instead
  // of textures, also when this function gives up halfway and FBO_Init clears the record.
  ms.multiSampled = 1;
  qglext.glGenFramebuffers(1, &ms.fbo);
  FBO_Bind(GL_FRAMEBUFFER, ms.fbo);
  qglext.glGenRenderbuffers(1, &ms.color);
  qglext.glBindRenderbuffer(GL_RENDERBUFFER, ms.color);
  if (!AllocateSamples(width, height)) return false;
  qglext.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ms.color);
  if (!AttachMultisampleDepth(width, height)) return false;
  GLenum status = qglext.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    ri.RendererPrint(PRINT_WARNING, "Failed to create MS FBO (status %s, error %s)\n",
                     GL_EnumName(status), GL_EnumName(qgl.glGetError()));
    return false;
  }
  ms.width = width;
  ms.height = height;
  ClearRecord(width, height, true);
  FBO_Bind(GL_FRAMEBUFFER, 0);
  // Reached only when the whole target is complete; FBO_Init and FBO_BindMain take their choice of
  // target from this flag.
  fbo.msaaAvailable = 1;
  return true;
}

// Records 0 to 3; record 0 reports its pixel format and type.
bool CreateRecords(int width, int height, int withDepth, GLenum *format, GLenum *type) {
  fboRecord_t *r = fbo.records;
  // Stops at the first failure. The failed record has already cleaned itself up, and FBO_Init then
  // shuts down those made before it. The two screen-map records never take depth.
  return FBO_Create(&r[0], width, height, withDepth, format, type) &&
         FBO_Create(&r[1], width, height, withDepth, nullptr, nullptr) &&
         FBO_Create(&r[2], FBO_SCREENMAP_WIDTH, FBO_SCREENMAP_HEIGHT, 0, nullptr, nullptr) &&
         FBO_Create(&r[3], FBO_SCREENMAP_WIDTH, FBO_SCREENMAP_HEIGHT, 0, nullptr, nullptr);
}

// Sets both flags together so that they cannot disagree; FBO_BindMain and FBO_CopyScreenMap test
// the one in tr.
void SetFramebuffersOn(int on) { tr.framebuffersInUse = fbo.enabled = on; }

// Leaves an identity modelview matrix current, so that the quad's pixel coordinates pass through
// the given projection alone.
void LoadProjection(const float *matrix) {
  qgl.glMatrixMode(GL_PROJECTION);
  qgl.glLoadMatrixf(matrix);
  qgl.glMatrixMode(GL_MODELVIEW);
  qgl.glLoadIdentity();
}

// One blur pass of the screen map: six taps along (dx, dy) texels.
void BlurInto(const fboRecord_t &target, const fboRecord_t &source, float dx, float dy) {
  // The weights add up to 32 and are divided by 32 below, so the blur keeps the picture's
  // brightness.
  static const float kWeights[6] = {1, 5, 10, 10, 5, 1};
  // Target and source must be different records, since drawing into a texture while sampling it
  // has undefined results. That is why the map is blurred through a second record.
  FBO_Bind(GL_FRAMEBUFFER, target.fbo);
  GL_BindToUnit(0, source.color);
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_BLUR6]);
  for (int i = 0; i < 6; i++) {
    // The taps lie at -2.5, -1.5, -0.5, 0.5, 1.5 and 2.5 texels, and dividing by the source's size
    // turns them into texture coordinates. A horizontal pass over a source 256 wide puts the first
    // at -2.5 / 256 with weight 1/32.
    float offset = i - 2.5f;
    qglext.glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, i, offset * dx / source.width,
                                        offset * dy / source.height, 0, kWeights[i] / 32.0f);
  }
  FBO_DrawFullscreenQuad();
}

}  // namespace

// ---- Names and matrices ----

const char *GL_EnumName(GLenum value) {
  static const struct {
    GLenum value;
    const char *name;
  } kNames[] = {
#define NAME(e) {e, #e}
      NAME(GL_NO_ERROR),
      NAME(GL_INVALID_ENUM),
      NAME(GL_INVALID_VALUE),
      NAME(GL_INVALID_OPERATION),
      NAME(GL_STACK_OVERFLOW),
      NAME(GL_STACK_UNDERFLOW),
      NAME(GL_OUT_OF_MEMORY),
      NAME(GL_FRAMEBUFFER_COMPLETE),
      NAME(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT),
      NAME(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT),
      NAME(GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER),
      NAME(GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER),
      NAME(GL_FRAMEBUFFER_UNSUPPORTED),
      NAME(GL_RGB),
      NAME(GL_BGR),
      NAME(GL_RGBA),
      NAME(GL_BGRA),
      NAME(GL_RGBA4),
      NAME(GL_RGBA8),
      NAME(GL_RGB10_A2),
      NAME(GL_RGBA12),
      NAME(GL_RGBA16),
      NAME(GL_R11F_G11F_B10F),
      NAME(GL_BYTE),
      NAME(GL_UNSIGNED_BYTE),
      NAME(GL_SHORT),
      NAME(GL_UNSIGNED_SHORT),
      NAME(GL_INT),
      NAME(GL_UNSIGNED_INT),
      NAME(GL_FLOAT),
      NAME(GL_DOUBLE),
      NAME(GL_UNSIGNED_SHORT_4_4_4_4),
      NAME(GL_UNSIGNED_SHORT_4_4_4_4_REV),
      NAME(GL_UNSIGNED_INT_8_8_8_8),
      NAME(GL_UNSIGNED_INT_8_8_8_8_REV),
      NAME(GL_UNSIGNED_INT_10_10_10_2),
      NAME(GL_UNSIGNED_INT_2_10_10_10_REV),
      NAME(GL_UNSIGNED_NORMALIZED),
#undef NAME
  };
  for (const auto &entry : kNames)
    if (entry.value == value) return entry.name;
  // Unknown values are written as hex into eight buffers used in turn, so one print call can hold
  // several results; the warning in FBO_Create asks for five. The ninth unknown value overwrites
  // the first.
  static char buffers[8][32];
  static int next;
  char *out = buffers[next++ & 7];
  snprintf(out, sizeof(buffers[0]), "0x%04x", (unsigned)value);
  return out;
}

const float *R_OrthoMatrix(float left, float right, float bottom, float top, float zNear,
                           float zFar) {
  // One static matrix is reused, so the result holds only until the next call. The layout is
  // OpenGL's column order, with the translation in elements 12 to 14. Opposite sides must differ,
  // or the divisions below have a zero divisor.
  static float m[16];
  memset(m, 0, sizeof(m));
  m[0] = 2 / (right - left);
  // Passing the height as bottom and 0 as top turns y downward: for a height of 480 this is -2/480
  // and m[13] is 1, so y = 0 lands on 1, the top, and y = 480 on -1.
  m[5] = 2 / (top - bottom);
  m[10] = -2 / (zFar - zNear);
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -(zFar + zNear) / (zFar - zNear);
  m[15] = 1;
  return m;
}

// ---- Start-up and shutdown ----

void R_InitPostProcessing() {
  // The order counts: FBO_Init asks whether the programs are available, and reads the supersample
  // and windowAdjusted flags that R_SetupRenderScale sets.
  ARB_UpdatePrograms();
  R_SetupRenderScale(1);
  FBO_Init();
  ri.Cvar_ClearGroupModified(1, 1);
}

void R_ShutdownPostProcessing() {
  FBO_Shutdown();
  ARB_DeletePrograms();
}

void R_SetupRenderScale(int verbose) {
  int winW = glFeatures.windowWidth, winH = glFeatures.windowHeight;
  // The plain case comes first, the whole window without filtering, so that each early return
  // below leaves a usable rectangle.
  fbo.windowAdjusted = 0;
  fbo.x0 = fbo.y0 = 0;
  fbo.x1 = winW;
  fbo.y1 = winH;
  fbo.filter = GL_NEAREST;
  fbo.supersample = 0;
  if (!qglext.glGenProgramsARB || !qglext.glGenFramebuffers) return;
  if (!r_fbo->integer) {
    if (verbose && r_renderScale->integer)
      ri.RendererPrint(PRINT_ALL, "...ignoring \\r_renderScale due to disabled FBO\n");
    return;
  }
  if (r_ext_supersample->integer) {
    fbo.supersample = 1;
    fbo.filter = GL_LINEAR;
  }
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  // With equal sizes nothing is scaled and no bars are needed; the linear filter chosen for
  // supersampling stays in force.
  if (w == winW && h == winH) return;
  int mode = r_renderScale->integer;
  if (mode > 0) {
    // The mode less one is read as two bits, the low one for keeping the aspect and the next for
    // linear filtering: 1 stretches with nearest, 2 adds bars, 3 stretches with linear, and 4 does
    // both.
    int k = mode - 1;
    if (k & 1) {  // keep the aspect ratio: black bars
      // The window is narrower in proportion than the picture, so the bars go above and below. A
      // 640x360 picture in a 1280x1024 window uses 1280 / 640 * 360 = 720 rows, from y0 = 152 to
      // y1 = 872.
      if ((float)winW / winH < (float)w / h) {
        float used = (float)winW / w * h;
        fbo.y0 = (int)((winH - used) * 0.5f);
        fbo.y1 = winH - fbo.y0;
      } else {
        // Here the bars go left and right: a 640x480 picture in a 1920x1080 window uses 1440
        // columns, from 240 to 1680.
        float used = (float)winH / h * w;
        fbo.x0 = (int)((winW - used) * 0.5f);
        fbo.x1 = winW - fbo.x0;
      }
    }
    fbo.filter = (k & 2) ? GL_LINEAR : GL_NEAREST;
  }
  fbo.windowAdjusted = 1;
}

void FBO_Init() {
  // Frees what an earlier call built and resets the binding cache, so calling this again does not
  // leak the old targets.
  FBO_Shutdown();
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  fbo.msaaAvailable = fbo.msaaActive = 0;
  if (!r_fbo->integer) return;
  // Without the programs nothing could present the picture.
  if (!qglext.glGenProgramsARB || !qglext.glGenFramebuffers || !ARB_ProgramsAvailable()) {
    ri.RendererPrint(PRINT_WARNING, "...FBO is not available\n");
    return;
  }
  DrainErrors();
  fbo.windowClears = fbo.windowAdjusted ? 2 : 0;
  // Must be set before any target is made, since both the multisample storage and FBO_Create read
  // it.
  fbo.colorFormat = ColorFormatFor(r_hdr->integer);
  bool msaa = false;
  if (r_ext_multisample->integer > 0 && qglext.glRenderbufferStorageMultisample) {
    msaa = CreateMultisample(w, h);
    // Losing multisampling is not a failure: the half-built target is freed and the scene is drawn
    // straight into record 0.
    if (!msaa) FBO_Destroy(&fbo.multisample);
  }
  GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
  // With multisampling the scene's depth lives in the multisample target, so these records get
  // depth only when flares are on. Without it they always need depth, as the scene is drawn there.
  bool ok = CreateRecords(w, h, msaa ? r_flares->integer : 1, &format, &type);
  if (ok && fbo.supersample)
    ok = FBO_Create(&fbo.records[kCaptureRecord], glFeatures.captureWidth, glFeatures.captureHeight,
                    0, nullptr, nullptr);
  if (!ok) {
    FBO_Shutdown();
    return;
  }
  SetFramebuffersOn(1);
  fbo.msaaActive = fbo.msaaAvailable;
  FBO_Bind(GL_FRAMEBUFFER, fbo.msaaActive ? fbo.multisample.fbo : fbo.records[0].fbo);
  fbo.current = 0;
  ri.RendererPrint(PRINT_ALL, "...using %s (%s:%s) FBO\n", GL_EnumName(fbo.colorFormat),
                   GL_EnumName(format), GL_EnumName(type));
}

void FBO_Shutdown() {
  // Without this entry point no framebuffer can be bound, so the GL calls are skipped and just the
  // fields are reset.
  if (qglext.glBindFramebuffer) {
    FBO_Bind(GL_FRAMEBUFFER, 0);
    FBO_Destroy(&fbo.multisample);
    for (int i = 0; i < BLOOM_FIRST_RECORD; i++) FBO_Destroy(&fbo.records[i]);
    FBO_DestroyBloom();
    // Comes after the records are destroyed, because they share this texture and FBO_Destroy
    // leaves it alone.
    if (fbo.depthTexture) qgl.glDeleteTextures(1, &fbo.depthTexture);
  }
  memset(fbo.records, 0, sizeof(fbo.records));
  memset(&fbo.multisample, 0, sizeof(fbo.multisample));
  fbo.depthTexture = 0;
  fbo.msaaAvailable = fbo.msaaActive = 0;
  fbo.bloomOn = 0;
  // The next context starts unknown to the cache.
  fbo.boundDraw = fbo.boundRead = ~0u;
  SetFramebuffersOn(0);
}

bool FBO_Create(fboRecord_t *record, int width, int height, int withDepth, GLenum *format,
                GLenum *type) {
  // Sends a later FBO_Destroy down its texture branch, even for a record that fails before it is
  // complete.
  record->multiSampled = 0;
  record->depth = 0;
  qgl.glGenTextures(1, &record->color);
  GL_BindToUnit(0, record->color);
  // The default minifying filter expects mipmaps, and without them the texture would be incomplete
  // for sampling. Linear filtering also lets the blur's taps fall between texels.
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glFeatures.clampMode);
  qgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glFeatures.clampMode);
  // The format depends on where the record lies: inside the first five of fbo.records it takes the
  // scene's format.
  bool main = record >= fbo.records && record < fbo.records + kBloomFirst;
  GLint internal = main ? fbo.colorFormat : GL_RGB10_A2;
  GLenum pixelFormat, pixelType;
  PixelFormatOf(internal, &pixelFormat, &pixelType);
  qgl.glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, pixelFormat, pixelType, nullptr);
  if (format) *format = pixelFormat;
  if (type) *type = pixelType;
  qglext.glGenFramebuffers(1, &record->fbo);
  FBO_Bind(GL_FRAMEBUFFER, record->fbo);
  qglext.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, record->color,
                                0);
  if (withDepth) {
    if (!fbo.depthTexture) CreateDepthTexture(width, height);
    record->depth = fbo.depthTexture;
    qglext.glFramebufferTexture2D(GL_FRAMEBUFFER, DepthAttachment(), GL_TEXTURE_2D, record->depth,
                                  0);
  }
  // Unbinds the texture, so that it is not left as a sampling source while the framebuffer is
  // drawn to.
  GL_BindToUnit(0, 0);
  GLenum status = qglext.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // The blits and the blur take their rectangles from these fields, which are filled in only
    // once the framebuffer is complete. The clear follows because storage allocated without data
    // has undefined contents.
    record->width = width;
    record->height = height;
    ClearRecord(width, height, withDepth);
    FBO_Bind(GL_FRAMEBUFFER, 0);
    return true;
  }
  ri.RendererPrint(PRINT_WARNING, "Failed to create %s (%s:%s) FBO (status %s, error %s)\n",
                   GL_EnumName(internal), GL_EnumName(pixelFormat), GL_EnumName(pixelType),
                   GL_EnumName(status), GL_EnumName(qgl.glGetError()));
  FBO_Destroy(record);
  return false;
}

void FBO_Destroy(fboRecord_t *record) {
  // A record already zeroed returns here, so destroying one twice or before its creation does
  // nothing.
  if (!record->fbo && !record->color && !record->depth) return;
  FBO_Bind(GL_FRAMEBUFFER, record->fbo);
  if (record->multiSampled) {
    if (record->color) qglext.glDeleteRenderbuffers(1, &record->color);
    if (record->depth) qglext.glDeleteRenderbuffers(1, &record->depth);
  } else {
    GL_BindToUnit(0, 0);
    // Attachments can be removed only from a real framebuffer object; with name 0 the default
    // framebuffer is bound, and the call would be an error.
    if (record->fbo)
      qglext.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    if (record->color) qgl.glDeleteTextures(1, &record->color);
    if (record->depth && record->fbo)
      qglext.glFramebufferTexture2D(GL_FRAMEBUFFER, DepthAttachment(), GL_TEXTURE_2D, 0, 0);
    // The shared depth texture is only detached, since another record may still use it;
    // FBO_Shutdown deletes it.
    if (record->depth && record->depth != fbo.depthTexture) qgl.glDeleteTextures(1, &record->depth);
  }
  // Must come before the deletion. Deleting a bound framebuffer makes GL fall back to 0 while the
  // cache keeps the old name, and if that name were given out again FBO_Bind would skip a bind
  // that is needed.
  FBO_Bind(GL_FRAMEBUFFER, 0);
  if (record->fbo) qglext.glDeleteFramebuffers(1, &record->fbo);
  memset(record, 0, sizeof(*record));
}

// ---- Binding and blits ----

void FBO_Bind(GLenum target, GLuint framebuffer) {
  // GL_FRAMEBUFFER means both targets. When both differ from the cache one call sets them; when
  // just one differs, only that one is bound. A glBindFramebuffer made around this function would
  // leave the cache wrong.
  bool draw = target != GL_READ_FRAMEBUFFER, read = target != GL_DRAW_FRAMEBUFFER;
  if (draw && read && fbo.boundDraw != framebuffer && fbo.boundRead != framebuffer) {
    qglext.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    fbo.boundDraw = fbo.boundRead = framebuffer;
    return;
  }
  if (draw && fbo.boundDraw != framebuffer) {
    qglext.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    fbo.boundDraw = framebuffer;
  }
  if (read && fbo.boundRead != framebuffer) {
    qglext.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    fbo.boundRead = framebuffer;
  }
}

void FBO_BindMain() {
  if (!tr.framebuffersInUse) return;
  fbo.msaaActive = fbo.msaaAvailable;
  FBO_Bind(GL_FRAMEBUFFER, fbo.msaaActive ? fbo.multisample.fbo : fbo.records[0].fbo);
  fbo.current = 0;
}

// Copies the multisampled colour or depth into record 0. The two rectangles must be equal, as GL
// does not scale while resolving, and depth may be copied only with GL_NEAREST. A depth copy also
// needs record 0 to have depth, which with multisampling depends on r_flares.
void FBO_ResolveMSAA(int depthOnly) {
  const fboRecord_t &target = fbo.records[0];
  fbo.current = 0;
  FBO_Bind(GL_READ_FRAMEBUFFER, fbo.multisample.fbo);
  FBO_Bind(GL_DRAW_FRAMEBUFFER, target.fbo);
  Blit(0, 0, target.width, target.height, 0, 0, target.width, target.height,
       depthOnly ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Reading now follows drawing to record 0, so a later blit takes the resolved picture and not
  // the samples.
  FBO_Bind(GL_READ_FRAMEBUFFER, target.fbo);
}

void FBO_BlitToWindow(int index) {
  const fboRecord_t &source = fbo.records[index];
  int winW = glFeatures.windowWidth, winH = glFeatures.windowHeight;
  FBO_Bind(GL_READ_FRAMEBUFFER, source.fbo);
  FBO_Bind(GL_DRAW_FRAMEBUFFER, 0);
  // The draw buffer belongs to the bound framebuffer, so this has to follow the bind of 0.
  qgl.glDrawBuffer(GL_BACK);
  if (fbo.windowAdjusted) {
    if (fbo.windowClears > 0) {  // both buffers of the swap get their black bars
      fbo.windowClears--;
      qgl.glViewport(0, 0, winW, winH);
      qgl.glScissor(0, 0, winW, winH);
      qgl.glClearColor(0, 0, 0, 1);
      qgl.glClear(GL_COLOR_BUFFER_BIT);
    }
    // The blit ignores the viewport; it is set for whatever is drawn into the window afterwards.
    qgl.glViewport(fbo.x0, fbo.y0, fbo.x1 - fbo.x0, fbo.y1 - fbo.y0);
  }
  Blit(0, 0, source.width, source.height, fbo.x0, fbo.y0, fbo.x1, fbo.y1, GL_COLOR_BUFFER_BIT,
       fbo.filter);
  // Source stays bound for reading, and current names it, which is what FBO_BlitToCapture relies
  // on.
  fbo.current = index;
}

void FBO_BlitToCapture() {
  // Only the size is taken from this record. The read binding is not set here, so the record that
  // current names must still be bound for reading, as FBO_BlitToWindow leaves it.
  const fboRecord_t &source = fbo.records[fbo.current];
  const fboRecord_t &capture = fbo.records[kCaptureRecord];
  FBO_Bind(GL_DRAW_FRAMEBUFFER, capture.fbo);
  Blit(0, 0, source.width, source.height, 0, 0, capture.width, capture.height, GL_COLOR_BUFFER_BIT,
       GL_LINEAR);
  // Leaves the capture bound for reading, so pixels read next come from the scaled copy.
  FBO_Bind(GL_READ_FRAMEBUFFER, capture.fbo);
}

// ---- The screen map ----

void FBO_DrawFullscreenQuad() {
  // Corners are in pixels of the scene's size, so a projection of that size must be loaded; the
  // viewport then scales the quad to the target. Texture row 1 goes with y = 0, which the downward
  // projection puts at the top, so the picture stays upright.
  float w = (float)glConfig.vidWidth, h = (float)glConfig.vidHeight;
  const float xyz[4][3] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
  const float st[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
  if (glConfig.numTextureUnits > 1) GL_SetClientArrays(1, 0);
  GL_SetClientArrays(0, CLS_TEXCOORD_ARRAY);
  // The pointers refer to arrays on the stack, valid for this draw only, and are read as addresses
  // only while no vertex buffer is bound. Later draws must set their own.
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, st);
  qgl.glVertexPointer(3, GL_FLOAT, 0, xyz);
  qgl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The second blur pass ends in record 2, so this is the finished map; it is 0 while no targets
// exist.
GLuint FBO_ScreenMapTexture() { return fbo.records[2].color; }

void FBO_CopyScreenMap() {
  if (!tr.framebuffersInUse || !arb.available) return;
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  const viewParams_t &view = backEnd.viewParms;
  qgl.glViewport(0, 0, w, h);
  qgl.glScissor(0, 0, w, h);
  // The samples are resolved at full size first, because a multisampled source cannot be scaled in
  // the same blit that shrinks it to the map.
  if (fbo.msaaActive) {
    FBO_Bind(GL_READ_FRAMEBUFFER, fbo.multisample.fbo);
    FBO_Bind(GL_DRAW_FRAMEBUFFER, fbo.records[0].fbo);
    Blit(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  const fboRecord_t &map = fbo.records[2], &temp = fbo.records[3];
  FBO_Bind(GL_READ_FRAMEBUFFER, fbo.records[0].fbo);
  FBO_Bind(GL_DRAW_FRAMEBUFFER, map.fbo);
  int x = view.viewportX, y = view.viewportY, vw = view.viewportWidth, vh = view.viewportHeight;
  // Rows count from the bottom, so the lowest quarter of the view is left out: with y = 0 and a
  // height of 480, rows 120 to 480 are squeezed into the map.
  Blit(x, y + vh / 4, x + vw, y + vh, 0, 0, map.width, map.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  LoadProjection(R_OrthoMatrix(0, (float)w, (float)h, 0, 0, 1));
  GL_SetCullMode(CULL_TWO_SIDED);
  qgl.glDisable(GL_CLIP_PLANE0);
  qgl.glColor4f(1, 1, 1, 1);
  GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ZERO | GLS_DEPTHTEST_DISABLE);
  // The projection still spans the scene's size, so this smaller viewport is what makes the quad
  // cover exactly the map.
  qgl.glViewport(0, 0, map.width, map.height);
  qgl.glScissor(0, 0, map.width, map.height);
  // Blurs across into the spare record, then down and back into the map; two passes of six taps
  // stand in for 36 taps in one.
  BlurInto(temp, map, 1, 0);
  BlurInto(map, temp, 0, 1);
  ARB_DisablePrograms();
  // The blits and the blur moved the viewport and scissor, so the view's own are put back before
  // drawing goes on in the main target.
  qgl.glViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
  qgl.glScissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
  FBO_BindMain();
}
