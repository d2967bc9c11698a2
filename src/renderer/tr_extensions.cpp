// The extension probe: the driver's strings, and each extension the driver
// offers and the variables allow, with its entry points.
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"

// Reads the driver's strings, then settles feature by feature what the renderer may use, leaving
// the answers in glConfig, glFeatures and the entry points of qglext. R_ProbeExtensions is the way
// in: it copies the extension list, sets defaults and runs the probes, which search that copy
// through R_HasExtension. Several features have no flag of their own: a null entry point means
// off, as the framebuffer code expects of glGenProgramsARB and glGenFramebuffers. Order matters,
// since the list must be copied before the first search and the vertex buffer probe reads what the
// multitexture probe left.
glExtensionPoints_t qglext;
glFeatures_t glFeatures;

namespace {

void Say(const char *text) { ri.RendererPrint(PRINT_ALL, "%s", text); }

template <typename T>
T Lookup(const char *name) {
  // The cast gives the untyped address the signature the caller names; nothing checks that T fits
  // the name, so the two must be kept in step by hand.
  return reinterpret_cast<T>(ri.GLimp_LookupProc(name));
}

// Copies a driver string bounded, without a trailing line feed.
void CopyString(char *out, int size, GLenum name) {
  const char *text = (const char *)qgl.glGetString(name);
  // A driver that returns NULL gives an empty string, and the copy is capped at 1024 bytes even
  // when the destination is larger.
  Orv_strncpyz(out, text ? text : "", size < 1024 ? size : 1024);
  size_t length = strlen(out);
  if (length && out[length - 1] == '\n') out[length - 1] = 0;
}

// A case-insensitive search for name in text; the first match or NULL.
const char *FindIgnoringCase(const char *text, const char *name) {
  size_t n = strlen(name);
  for (; *text; text++)
    if (!Orv_stricmpn(text, name, (int)n)) return text;
  return nullptr;
}

// Leaves 2 in textureCompression for the EXT form, 1 for the older S3 form and 0 for neither. The
// S3 form is tried only when the first was not taken and the variable allows compression.
void ProbeCompression() {
  if (R_HasExtension("GL_ARB_texture_compression") &&
      R_HasExtension("GL_EXT_texture_compression_s3tc")) {
    if (r_ext_compressed_textures->integer) {
      glConfig.textureCompression = 2;
      Say("...using GL_EXT_texture_compression_s3tc\n");
    } else {
      Say("...ignoring GL_EXT_texture_compression_s3tc\n");
    }
  } else {
    Say("...GL_EXT_texture_compression_s3tc not found\n");
  }
  if (glConfig.textureCompression || !r_ext_compressed_textures->integer) return;
  if (R_HasExtension("GL_S3_s3tc")) {
    glConfig.textureCompression = 1;
    Say("...using GL_S3_s3tc\n");
  } else {
    Say("...GL_S3_s3tc not found\n");
  }
}

void ProbeEnvAdd() {
  // Asked for without the GL_ prefix, which still matches inside the full name because
  // R_HasExtension does not look at what stands before the match.
  if (!R_HasExtension("EXT_texture_env_add")) {
    Say("...GL_EXT_texture_env_add not found\n");
  } else if (r_ext_texture_env_add->integer) {
    glConfig.textureEnvAddAvailable = 1;
    Say("...using GL_EXT_texture_env_add\n");
  } else {
    glConfig.textureEnvAddAvailable = 0;
    Say("...ignoring GL_EXT_texture_env_add\n");
  }
}

void ProbeMultitexture() {
  if (!R_HasExtension("GL_ARB_multitexture")) {
    Say("...GL_ARB_multitexture not found\n");
    return;
  }
  if (!r_ext_multitexture->integer) {
    Say("...ignoring GL_ARB_multitexture\n");
    return;
  }
  qglext.glMultiTexCoord2fARB = Lookup<PFNGLMULTITEXCOORD2FARBPROC>("glMultiTexCoord2fARB");
  qglext.glActiveTextureARB = Lookup<PFNGLACTIVETEXTUREARBPROC>("glActiveTextureARB");
  qglext.glClientActiveTextureARB =
      Lookup<PFNGLCLIENTACTIVETEXTUREARBPROC>("glClientActiveTextureARB");
  // Later code reads glActiveTextureARB as the sign that multitexture works, ProbeVertexBuffers
  // among it.
  if (!qglext.glActiveTextureARB || !qglext.glClientActiveTextureARB) return;
  GLint units = 0;
  qgl.glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
  glConfig.numTextureUnits = units;
  // Multitexture needs at least two units. With one, the pointers just found are cleared again, so
  // a test of the pointer gives the same answer as a test of the count.
  if (units < 2) {
    qglext.glMultiTexCoord2fARB = nullptr;
    qglext.glActiveTextureARB = nullptr;
    qglext.glClientActiveTextureARB = nullptr;
    Say("...not using GL_ARB_multitexture, < 2 texture units\n");
  } else {
    Say("...using GL_ARB_multitexture\n");
  }
}

void ProbeCompiledArrays() {
  if (!R_HasExtension("GL_EXT_compiled_vertex_array")) {
    Say("...GL_EXT_compiled_vertex_array not found\n");
  } else if (r_ext_compiled_vertex_array->integer) {
    Say("...using GL_EXT_compiled_vertex_array\n");
    qglext.glLockArraysEXT = Lookup<PFNGLLOCKARRAYSEXTPROC>("glLockArraysEXT");
    qglext.glUnlockArraysEXT = Lookup<PFNGLUNLOCKARRAYSEXTPROC>("glUnlockArraysEXT");
    // A driver that lists this extension but lacks its entry points stops start-up with a fatal
    // error, where the program, buffer and framebuffer probes only warn and do without.
    if (!qglext.glLockArraysEXT || !qglext.glUnlockArraysEXT)
      ri.Raise(ERROR_FATAL, "bad getprocaddress");
  } else {
    Say("...ignoring GL_EXT_compiled_vertex_array\n");
  }
}

void ProbeAnisotropy() {
  if (!R_HasExtension("GL_EXT_texture_filter_anisotropic")) {
    Say("...GL_EXT_texture_filter_anisotropic not found\n");
    return;
  }
  if (!r_ext_texture_filter_anisotropic->integer) {
    Say("...ignoring GL_EXT_texture_filter_anisotropic\n");
    return;
  }
  // Starts at zero, so a query that writes nothing falls into the not properly supported branch
  // below.
  GLint driverMax = 0;
  qgl.glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driverMax);
  if (driverMax < 1) {
    Say("...GL_EXT_texture_filter_anisotropic not properly supported!\n");
    return;
  }
  ri.RendererPrint(PRINT_ALL, "...using GL_EXT_texture_filter_anisotropic (max: %i)\n", driverMax);
  glFeatures.anisotropyAvailable = 1;
  int wanted = r_ext_max_anisotropy->integer;
  // The smaller of the two limits wins: a driver maximum of 16 with the variable at 8 gives 8, and
  // a maximum of 4 with the variable at 8 gives 4.
  glFeatures.maxAnisotropy = driverMax < wanted ? driverMax : wanted;
}

// Resolves names into slots in order; the first missing one is named in
// the warning, and the result says whether all were found.
bool ResolveAll(void **slots[], const char *const names[], int count, const char *warning) {
  // Slots filled before a failure keep their addresses, so a caller must clear the one pointer
  // that others test for the feature. The names and slots arrays must have the same order and
  // length, and warning must hold one %s for the name.
  for (int i = 0; i < count; i++) {
    *slots[i] = ri.GLimp_LookupProc(names[i]);
    if (!*slots[i]) {
      ri.RendererPrint(PRINT_WARNING, warning, names[i]);
      return false;
    }
  }
  return true;
}

// The entry points have different function types; taking each one's address as void ** lets a
// single array and loop fill them.
#define SLOT(name) reinterpret_cast<void **>(&qglext.name)

void ProbePrograms() {
  if (!R_HasExtension("GL_ARB_vertex_program") || !R_HasExtension("GL_ARB_fragment_program"))
    return;
  void **slots[] = {SLOT(glGenProgramsARB),
                    SLOT(glDeleteProgramsARB),
                    SLOT(glProgramStringARB),
                    SLOT(glBindProgramARB),
                    SLOT(glProgramLocalParameter4fARB),
                    SLOT(glProgramLocalParameter4fvARB)};
  const char *const names[] = {
      "glGenProgramsARB", "glDeleteProgramsARB",          "glProgramStringARB",
      "glBindProgramARB", "glProgramLocalParameter4fARB", "glProgramLocalParameter4fvARB"};
  // On failure only glGenProgramsARB is cleared, because that is the pointer R_SetupRenderScale
  // and FBO_Init test before they use programs.
  if (ResolveAll(slots, names, 6, "Error resolving ARB program function '%s'\n"))
    Say("...using ARB vertex/fragment programs\n");
  else
    qglext.glGenProgramsARB = nullptr;
}

void ProbeVertexBuffers() {
  // Buffers are taken only along with multitexture, so ProbeMultitexture has to run first; it
  // leaves glActiveTextureARB null when that feature is missing or switched off.
  if (!R_HasExtension("ARB_vertex_buffer_object") || !qglext.glActiveTextureARB) return;
  void **slots[] = {SLOT(glGenBuffersARB), SLOT(glDeleteBuffersARB), SLOT(glBindBufferARB),
                    SLOT(glBufferDataARB)};
  const char *const names[] = {"glGenBuffersARB", "glDeleteBuffersARB", "glBindBufferARB",
                               "glBufferDataARB"};
  if (ResolveAll(slots, names, 4, "Error resolving VBO function '%s'\n"))
    Say("...using ARB vertex buffer objects\n");
  else
    qglext.glBindBufferARB = nullptr;
}

void ProbeFramebuffers() {
  if (!R_HasExtension("GL_EXT_framebuffer_object") || !R_HasExtension("GL_EXT_framebuffer_blit"))
    return;
  void **slots[] = {SLOT(glBindRenderbuffer),
                    SLOT(glDeleteFramebuffers),
                    SLOT(glDeleteRenderbuffers),
                    SLOT(glGenRenderbuffers),
                    SLOT(glRenderbufferStorage),
                    SLOT(glGetRenderbufferParameteriv),
                    SLOT(glIsFramebuffer),
                    SLOT(glBindFramebuffer),
                    SLOT(glGenFramebuffers),
                    SLOT(glCheckFramebufferStatus),
                    SLOT(glFramebufferTexture2D),
                    SLOT(glFramebufferRenderbuffer),
                    SLOT(glGetFramebufferAttachmentParameteriv),
                    SLOT(glBlitFramebuffer)};
  const char *const names[] = {"glBindRenderbuffer",
                               "glDeleteFramebuffers",
                               "glDeleteRenderbuffers",
                               "glGenRenderbuffers",
                               "glRenderbufferStorage",
                               "glGetRenderbufferParameteriv",
                               "glIsFramebuffer",
                               "glBindFramebuffer",
                               "glGenFramebuffers",
                               "glCheckFramebufferStatus",
                               "glFramebufferTexture2D",
                               "glFramebufferRenderbuffer",
                               "glGetFramebufferAttachmentParameteriv",
                               "glBlitFramebuffer"};
  // The fourteen functions are needed together. One missing name turns framebuffer objects off
  // through glGenFramebuffers, though the slots before it stay filled.
  if (!ResolveAll(slots, names, 14, "Error resolving FBO function '%s'\n")) {
    qglext.glGenFramebuffers = nullptr;
    return;
  }
  // Optional: without this function framebuffers still work, and FBO_Init just leaves
  // multisampling out. The format query below is optional as well, and PixelFormatOf has fixed
  // answers for when it is null.
  qglext.glRenderbufferStorageMultisample =
      Lookup<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC>("glRenderbufferStorageMultisample");
  if (qglext.glRenderbufferStorageMultisample)
    qglext.glGetInternalformativ = Lookup<PFNGLGETINTERNALFORMATIVPROC>("glGetInternalformativ");
}

#undef SLOT

}  // namespace

int R_HasExtension(const char *name) {
  const char *match = FindIgnoringCase(glFeatures.extensions, name);
  if (!match) return 0;
  char after = match[strlen(name)];
  // The match must end at a space or at the end of the list, so a name that merely begins a longer
  // one is refused.
  return after == 0 || after == ' ';
}

void R_ProbeExtensions() {
  const char *extensions = (const char *)qgl.glGetString(GL_EXTENSIONS);
  if (!extensions)
    ri.Raise(ERROR_FATAL,
             "OpenGL installation is broken. Please fix video drivers and/or restart your system");
  CopyString(glConfig.vendorString, sizeof(glConfig.vendorString), GL_VENDOR);
  CopyString(glConfig.rendererString, sizeof(glConfig.rendererString), GL_RENDERER);
  CopyString(glConfig.versionString, sizeof(glConfig.versionString), GL_VERSION);
  // R_HasExtension searches this copy, so it must be filled before the first probe.
  Orv_strncpyz(glFeatures.extensions, extensions, sizeof(glFeatures.extensions));
  Orv_strncpyz(glConfig.extensionsString, extensions, sizeof(glConfig.extensionsString));
  // Turns the leading number into an integer: "4.3" gives 4.3 * 10.001 = 43.004, cut to 43. The
  // extra thousandth keeps a product that rounds just below a whole number from being cut to the
  // one beneath.
  glFeatures.versionNumber = (int)(atof(glConfig.versionString) * 10.001);

  // Defaults come before the early return below, so a run with extensions switched off, or a
  // second probe, does not keep these answers from an earlier one.
  glConfig.textureCompression = 0;
  glConfig.textureEnvAddAvailable = 0;
  glConfig.numTextureUnits = 1;
  glFeatures.anisotropyAvailable = glFeatures.maxAnisotropy = 0;
  glFeatures.clampMode = GL_CLAMP;
  qglext.glMultiTexCoord2fARB = nullptr;
  qglext.glActiveTextureARB = nullptr;
  qglext.glClientActiveTextureARB = nullptr;
  qglext.glLockArraysEXT = nullptr;
  qglext.glUnlockArraysEXT = nullptr;

  if (!r_allowExtensions->integer) {
    Say("*** IGNORING OPENGL EXTENSIONS ***\n");
    return;
  }
  Say("Initializing OpenGL extensions\n");
  // GL_CLAMP can blend the border colour into a texture's edge under linear filtering, which
  // clamping to the edge avoids. The framebuffer textures take their wrap mode from here.
  if (R_HasExtension("GL_EXT_texture_edge_clamp")) {
    glFeatures.clampMode = GL_CLAMP_TO_EDGE;
    Say("...using GL_EXT_texture_edge_clamp\n");
  }
  ProbeCompression();
  ProbeEnvAdd();
  ProbeMultitexture();
  ProbeCompiledArrays();
  ProbeAnisotropy();
  ProbePrograms();
  ProbeVertexBuffers();
  ProbeFramebuffers();
}
