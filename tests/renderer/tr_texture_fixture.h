// The renderer in a real window for the image and world tests: errors a
// second apart, the start-up window closed by a first frame, and the
// textures read back through GL queries the renderer itself never makes.
#pragma once

#include <SDL.h>

#include <vector>

#include "renderer/tr_image.h"
#include "support/render_harness.h"

namespace xorm_test {

using Pixels = std::vector<byte>;

// The GL queries the renderer never makes, for reading textures back.
struct TextureReader {
  void(APIENTRY *getTexImage)(GLenum, GLint, GLenum, GLenum, void *);
  void(APIENTRY *getLevelParameter)(GLenum, GLint, GLenum, GLint *);
  void(APIENTRY *getParameter)(GLenum, GLenum, GLint *);
  void(APIENTRY *bindTexture)(GLenum, GLuint);
  void(APIENTRY *activeTexture)(GLenum);

  // Looks the functions up; the window's context must exist.
  void Init() {
    getTexImage = (decltype(getTexImage))SDL_GL_GetProcAddress("glGetTexImage");
    getLevelParameter =
        (decltype(getLevelParameter))SDL_GL_GetProcAddress("glGetTexLevelParameteriv");
    getParameter = (decltype(getParameter))SDL_GL_GetProcAddress("glGetTexParameteriv");
    bindTexture = (decltype(bindTexture))SDL_GL_GetProcAddress("glBindTexture");
    activeTexture = (decltype(activeTexture))SDL_GL_GetProcAddress("glActiveTextureARB");
  }
  // Binds the image's texture on unit 0 and forgets the renderer's cache
  // of that unit, so that the next bind of the renderer really binds.
  void Bind(const image_t *image) {
    activeTexture(GL_TEXTURE0_ARB);
    bindTexture(GL_TEXTURE_2D, image->texnum);
    glState.currenttextures[0] = (GLuint)-1;
    GL_SelectTexture(0);
  }
  GLint Level(const image_t *image, int level, GLenum what) {
    Bind(image);
    GLint value = -1;
    getLevelParameter(GL_TEXTURE_2D, level, what, &value);
    return value;
  }
  GLint Parameter(const image_t *image, GLenum what) {
    Bind(image);
    GLint value = -1;
    getParameter(GL_TEXTURE_2D, what, &value);
    return value;
  }
  Pixels Texels(const image_t *image, int level) {
    Pixels p((size_t)Level(image, level, GL_TEXTURE_WIDTH) *
             Level(image, level, GL_TEXTURE_HEIGHT) * 4);
    Bind(image);
    getTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
};

class TextureTest : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Com_SetErrorClock(SpacedErrorClock);
  }
  void TearDown() override {
    Com_SetErrorClock(nullptr);
    RenderHarness::TearDown();
  }
  // Starts the renderer and ends its start-up window, as the first frame
  // does.
  void StartRenderer() {
    Start();
    Frame();
    Printed();
    gl.Init();
  }
  TextureReader gl;
};

}  // namespace xorm_test
