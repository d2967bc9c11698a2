// The renderer without a window for the shader tests: script files held in
// memory behind the import table, images registered under the names the
// scripts use, and helpers to parse a definition or look a shader up.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "renderer/tr_image.h"
#include "renderer/tr_shader.h"
#include "renderer_imports.h"

namespace xorm_test {

class ShaderTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    files = &files_;
    imports_.FS_ReadFile = ReadFile;
    imports_.FS_FreeFile = free;
    imports_.FS_ListFilesByExtension = List;
    imports_.FS_ReleaseFileList = Release;
    re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  }
  void TearDown() override {
    qglext.glActiveTextureARB = nullptr;
    qglext.glGenProgramsARB = nullptr;
    arb.available = 0;
    RendererTest::TearDown();
    files = nullptr;
  }

  // A script file of the "scripts" directory.
  void Script(const std::string &name, const std::string &text) {
    files_["scripts/" + name] = text;
  }
  // Starts the renderer over the scripts written so far, with the images
  // the definitions name, and clears what the start printed.
  void StartShaders() {
    Start();
    for (const char *name :
         {"img/a", "img/b", "img/c", "img/d", "img/e", "img/f", "img/g", "img/h", "img/i", "img/j"})
      Image(name);
    log_.Take();
  }
  // Reads the scripts again, ".shaderx" files too.
  void ReloadWithPrograms() {
    qglext.glGenProgramsARB = kSomeProgramFunction;
    arb.available = 1;
    R_LoadShaderScripts();
    log_.Take();
  }
  // A mip-mapped image under that name, as script stages look them up.
  static image_t *Image(const char *name, int flags = IMGFLAG_MIPMAP | IMGFLAG_PICMIP) {
    static const byte pixels[4 * 4 * 4] = {};
    return R_CreateImage(name, nullptr, pixels, 4, 4, flags);
  }
  // count world lightmaps (at most 8), each an image of its own.
  static void Lightmaps(int count) {
    static image_t *images[8];
    for (int i = 0; i < count; i++)
      images[i] = Image(("*lightmap" + std::to_string(i)).c_str(), IMGFLAG_CLAMPTOEDGE);
    tr.lightmaps = images;
    tr.numLightmaps = count;
  }
  // Parses a definition body ("{ ... }") into the scratch as shader "test".
  static int Parse(const std::string &body, int extended = 0, int lightmapIndex = LIGHTMAP_NONE) {
    R_ClearShaderScratch("test", lightmapIndex);
    const char *text = body.c_str();
    return R_ParseShaderBody(&text, extended);
  }
  // The texture units and the programs present.
  static void MultitextureAndPrograms() {
    qglext.glActiveTextureARB = kSomeActiveTexture;
    qglext.glGenProgramsARB = kSomeProgramFunction;
    glConfig.textureEnvAddAvailable = 1;
  }
  // The texts printed at warning level since the last call, joined.
  std::string Warnings() {
    std::string all;
    for (auto &p : log_.prints)
      if (p.first == PRINT_WARNING) all += p.second;
    log_.prints.clear();
    return all;
  }

  static void APIENTRY NoPrograms(GLsizei, GLuint *) {}
  static void APIENTRY NoActiveTexture(GLenum) {}
  static constexpr PFNGLGENPROGRAMSARBPROC kSomeProgramFunction = NoPrograms;
  static constexpr PFNGLACTIVETEXTUREARBPROC kSomeActiveTexture = NoActiveTexture;

  std::map<std::string, std::string> files_;
  static inline std::map<std::string, std::string> *files;

 private:
  static int ReadFile(const char *name, void **buffer) {
    auto it = files->find(name);
    if (it == files->end()) {
      if (buffer) *buffer = nullptr;
      return -1;
    }
    if (!buffer) return (int)it->second.size();
    char *copy = (char *)malloc(it->second.size() + 1);
    memcpy(copy, it->second.c_str(), it->second.size() + 1);
    *buffer = copy;
    return (int)it->second.size();
  }
  // The names in the directory with the extension, in name order.
  static char **List(const char *dir, const char *extension, int *count) {
    std::string prefix = std::string(dir) + "/";
    std::string ext = extension;
    char **list = (char **)calloc(files->size() + 1, sizeof(char *));
    *count = 0;
    for (auto &[path, text] : *files) {
      if (path.compare(0, prefix.size(), prefix)) continue;
      std::string name = path.substr(prefix.size());
      if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext))
        continue;
      list[(*count)++] = strdup(name.c_str());
    }
    return list;
  }
  static void Release(char **list) {
    for (char **p = list; p && *p; p++) free(*p);
    free(list);
  }
};

}  // namespace xorm_test
