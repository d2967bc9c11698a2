// The renderer's variables: the whole table in registration order, with
// validation, descriptions and the group whose change the end of the frame
// reacts to.
#include <cstdio>

#include "renderer/tr_local.h"

// Drives the creation of every renderer variable from one constant table, so that adding or
// changing a variable is a matter of editing a row. The global pointers defined first are the link
// to the rest of the renderer: a row may carry the address of one, and R_RegisterVariables writes
// the registered variable through it. Until that call has run the pointers are null, so it has to
// come before any code that reads them. Rows are handled strictly from top to bottom, and one
// row's upper limit is computed from a variable registered further up. R_VariableTable hands out
// the same rows for reading.
#define RENDERER_VARIABLE(name) cvar_t *name;
// The list macro applies RENDERER_VARIABLE to the names it holds, and each becomes a plain global
// definition. The semicolon comes from the macro body, which is why none follows here. Being
// globals without an initialiser, the pointers start out null.
RENDERER_VARIABLE_POINTERS(RENDERER_VARIABLE)
#undef RENDERER_VARIABLE

namespace {

// The upper end of r_bloom_blend_base follows r_bloom_passes.
constexpr const char *kBloomPassesLess1 = "<r_bloom_passes - 1>";

// The columns are name, default, flags, kind of validation, lower and upper bound, group,
// description and the address of the global pointer to fill in. Bounds are text, like the
// defaults. r_picmip, for example, defaults to "1", must be an integer from "0" to "16", has no
// group, carries a description and lands in the global r_picmip. A null last column means that
// registration stores no pointer for the row. Order matters in one place: r_bloom_passes has to
// stay above r_bloom_blend_base, whose upper bound is read from it during the same walk.
const rendererVariable_t kVariables[] = {
    {"r_fullbright", "0", CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_overBrightBits", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_overBrightBits},
    {"r_mapOverBrightBits", "2", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_intensity", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "1", "255", 0, nullptr, nullptr},
    {"r_singleShader", "0", CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_defaultImage", "", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_simpleMipMaps", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_vertexLight", "0", CVAR_ARCHIVE | CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_vertexLight},
    {"r_picmip", "1", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "0", "16", 0, "Set texture quality, lower is better", &r_picmip},
    {"r_nomip", "0", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "0", "1", 0, "Apply picmip only on worldspawn textures", &r_nomip},
    {"r_neatsky", "0", CVAR_ARCHIVE | CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_roundImagesDown", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_colorMipLevels", "0", CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_detailtextures", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_texturebits", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_texturebits},
    {"r_mergeLightmaps", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_vbo", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_mapGreyScale", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "-1", "1", 0, nullptr, nullptr},
    {"r_subdivisions", "4", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_maxpolys", "8192", CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_maxpolys},
    {"r_maxpolyverts", "32768", CVAR_LATCH, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_maxpolyverts},
    {"r_lodCurveError", "250", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "-1", "8192", 0, "Level of detail error on curved surface grids.", nullptr},
    {"r_lodbias", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_znear", "4", CVAR_CHEAT, CVAL_FLOAT, "0.001", "200", 0, nullptr, &r_znear},
    {"r_zproj", "64", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_stereoSeparation", "64", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_ignoreGLErrors", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_ignoreGLErrors},
    {"r_fastsky", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_fastsky},
    {"r_drawSun", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_drawSun},
    {"r_dynamiclight", "1", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_dlightMode", "1", CVAR_ARCHIVE, CVAL_INTEGER, "0", "2", 0, nullptr, &r_dlightMode},
    {"r_dlightScale", "0.5", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "0.1", "1", 0, nullptr, nullptr},
    {"r_dlightSpecPower", "8", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "1", "32", 1, nullptr, nullptr},
    {"r_dlightSpecColor", "-0.25", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "-1", "1", 1, nullptr, nullptr},
    {"r_dlightIntensity", "1.0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "0.1", "1", 0, nullptr, nullptr},
    {"r_dlightSaturation", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "0", "1", 0, nullptr, nullptr},
    {"r_ext_multisample", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "0", "8", 1, nullptr, &r_ext_multisample},
    {"r_hdr", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 1, nullptr, &r_hdr},
    {"r_bloom", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_bloom},
    {"r_bloom_threshold", "0.6", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 1, nullptr, nullptr},
    {"r_bloom_threshold_mode", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 1, nullptr, nullptr},
    {"r_bloom_intensity", "0.5", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_bloom_passes", "5", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "3", "8", 0, nullptr, &r_bloom_passes},
    {"r_bloom_blend_base", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "0", kBloomPassesLess1, 1, nullptr, nullptr},
    {"r_bloom_modulate", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 1, nullptr, nullptr},
    {"r_bloom_filter_size", "6", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "1", "20", 1, nullptr, nullptr},
    {"r_bloom_reflection", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "-4", "4", 0, nullptr, nullptr},
    {"r_dlightBacks", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_finish", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_finish},
    {"r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_ARCHIVE, CVAL_NONE, nullptr, nullptr, 1, nullptr, &r_textureMode},
    {"r_gamma", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "0.5", "3", 1, nullptr, &r_gamma},
    {"r_facePlaneCull", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_railWidth", "16", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_railCoreWidth", "6", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_railSegmentLength", "32", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_ambientScale", "0.6", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_directedScale", "1", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_anaglyphMode", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_anaglyphMode},
    {"r_greyscale", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_FLOAT, "-1", "1", 1, nullptr, nullptr},
    {"r_showImages", "0", CVAR_TRANSIENT, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_showImages},
    {"r_debuglight", "0", CVAR_TRANSIENT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_debugSort", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_printShaders", "0", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_saveFontData", "0", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_nocurves", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_drawworld", "1", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_lightmap", "0", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_portalOnly", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_flareSize", "40", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_flareFade", "10", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_flareCoeff", "150", CVAR_CHEAT, CVAL_FLOAT, "0.1", nullptr, 0, nullptr, nullptr},
    {"r_skipBackEnd", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_skipBackEnd},
    {"r_lodscale", "5", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_norefresh", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_drawentities", "1", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_nocull", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_novis", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_showcluster", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_speeds", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_speeds},
    {"r_debugSurface", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_debugSurface},
    {"r_nobind", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_nobind},
    {"r_showtris", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_showsky", "0", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_shownormals", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_clear", "0", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_clear},
    {"r_offsetfactor", "-1", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_offsetunits", "-2", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_drawBuffer", "GL_BACK", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_drawBuffer},
    {"r_lockpvs", "0", CVAR_CHEAT, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_noportals", "0", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"cg_shadows", "1", 0, CVAL_NONE, nullptr, nullptr, 0, nullptr, &cg_shadows},
    {"r_marksOnTriangleMeshes", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_aviMotionJpegQuality", "90", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_screenshotJpegQuality", "90", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_allowExtensions", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_allowExtensions},
    {"r_ext_compressed_textures", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_ext_compressed_textures},
    {"r_ext_multitexture", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_ext_multitexture},
    {"r_ext_compiled_vertex_array", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_ext_compiled_vertex_array},
    {"r_ext_texture_env_add", "1", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_ext_texture_env_add},
    {"r_ext_texture_filter_anisotropic", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "0", "1", 0, nullptr, &r_ext_texture_filter_anisotropic},
    {"r_ext_max_anisotropy", "2", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "1", nullptr, 0, nullptr, &r_ext_max_anisotropy},
    {"r_stencilbits", "8", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_ignorehwgamma", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_ignorehwgamma},
    {"r_flares", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, nullptr},
    {"r_fbo", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_NONE, nullptr, nullptr, 0, nullptr, &r_fbo},
    {"r_ext_supersample", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "0", "1", 0, nullptr, &r_ext_supersample},
    {"r_renderWidth", "800", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "96", nullptr, 0, nullptr, &r_renderWidth},
    {"r_renderHeight", "600", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "72", nullptr, 0, nullptr, &r_renderHeight},
    {"r_renderScale", "0", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED, CVAL_INTEGER, "0", "4", 0, "Scaling mode to be used with custom render resolution:\n 0 - disabled\n 1 - nearest filtering, stretch to full size\n 2 - nearest filtering, preserve aspect ratio (black bars on sides)\n 3 - linear filter", &r_renderScale},
};
// Ties the number of rows to the constant that other code can see. A row added or removed without
// adjusting RENDERER_VARIABLE_COUNT stops the build here, rather than letting a loop over that
// count run past the table or miss its end.
static_assert(sizeof(kVariables) / sizeof(kVariables[0]) == RENDERER_VARIABLE_COUNT);

}  // namespace

// Gives out the first row only. There is no terminating row, so a caller has to stop after
// RENDERER_VARIABLE_COUNT entries. The table is static, so the pointer stays good for as long as
// the renderer is loaded. The upper bound of r_bloom_blend_base appears in it as the placeholder
// text, not as a number, because registration substitutes the number in a local buffer and leaves
// the row alone.
const rendererVariable_t *R_VariableTable() { return kVariables; }

// Takes each row through the same steps: register, then validation, description and group where
// the row has them, and last the global pointer. Running it again repeats all of this and
// overwrites the pointers with what Cvar_Get returns then.
void R_RegisterVariables() {
  for (const rendererVariable_t &v : kVariables) {
    // The later steps all work on the handle returned here, so registration has to come first.
    cvar_t *var = ri.Cvar_Get(v.name, v.value, v.flags);
    // Rows with CVAL_NONE have null in both bounds and get no validation call at all.
    if (v.validate != CVAL_NONE) {
      // Declared outside the inner block because maxs may point into it when Cvar_SetValidation is
      // called below. Sixteen bytes are enough for any 32-bit int: at most eleven characters with
      // the sign, plus the terminator.
      char passesLess1[16];
      const char *maxs = v.maxs;
      // Compares addresses, not text. The row was built from this very constant, so the pointers
      // are equal for it. Writing the same words as a new literal in a row would not be a
      // dependable match, so a row that wants this limit must use kBloomPassesLess1 itself.
      if (maxs == kBloomPassesLess1) {
        // Reads the global that the r_bloom_passes row filled in on an earlier turn of this loop;
        // with the rows swapped it would still be null on the first run. With the default of 5
        // passes the text becomes "4", so r_bloom_blend_base may go from 0 to 4. The limit is
        // worked out only here, so a later change of r_bloom_passes does not move it until this
        // function runs again.
        snprintf(passesLess1, sizeof(passesLess1), "%d", r_bloom_passes->integer - 1);
        maxs = passesLess1;
      }
      // A bound left null in the table is passed on as null. r_flareCoeff, for instance, has the
      // lower bound "0.1" and no upper one, and r_renderWidth starts at "96" with nothing above.
      ri.Cvar_SetValidation(var, v.mins, maxs, v.validate);
    }
    if (v.description) ri.Cvar_AttachDescription(var, v.description);
    // Group 0 stands for no group, so those rows skip the call. The rows marked 1, such as r_gamma
    // and r_bloom_threshold, share a single group.
    if (v.group) ri.Cvar_AssignGroup(var, v.group);
    // The target is the address of a global pointer, so the write changes that global and not the
    // constant table. It has to happen within the row's own turn, since the limit for
    // r_bloom_blend_base is read through r_bloom_passes before the loop ends.
    if (v.target) *v.target = var;
  }
}
