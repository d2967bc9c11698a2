// Shader records built by hand for the batch tests, as shader completion
// would leave them: named, with their stages, registered in the registry.
#pragma once

#include <cstring>
#include <vector>

#include "renderer/tr_shade.h"

namespace xorm_test {

// One stage over a bundle of images (several: animated at fps).
inline shaderStage_t ImageStage(std::vector<image_t *> images, uint32_t stateBits,
                                rgbGen_t rgbGen = RGBGEN_IDENTITY,
                                alphaGen_t alphaGen = ALPHAGEN_IDENTITY, double fps = 0) {
  shaderStage_t stage{};
  stage.active = 1;
  for (size_t i = 0; i < images.size(); i++) stage.bundle[0].images[i] = images[i];
  stage.bundle[0].numImages = (int)images.size();
  stage.bundle[0].imageAnimationSpeed = fps;
  stage.bundle[0].tcGen = TCGEN_TEXTURE;
  stage.rgbGen = rgbGen;
  stage.alphaGen = alphaGen;
  stage.stateBits = stateBits;
  return stage;
}

// A shader of those stages, its sort opaque unless given.
inline shaderRecord_t *HandShader(const char *name, const std::vector<shaderStage_t> &stages,
                                  float sort = SORT_OPAQUE) {
  shaderRecord_t scratch{};
  strncpy(scratch.name, name, sizeof(scratch.name) - 1);
  scratch.lightmapSearchIndex = scratch.lightmapIndex = LIGHTMAP_2D;
  scratch.sort = sort;
  scratch.cullType = CULL_TWO_SIDED;
  scratch.lightingStage = -1;
  scratch.numUnfoggedPasses = (int)stages.size();
  for (const shaderStage_t &stage : stages)
    if (stage.mtEnv) scratch.multitextureEnv = 1;
  return GeneratePermanentShader(&scratch, stages.data());
}

// A 2 x 2 image all of one colour, given as r, g, b, a bytes.
inline image_t *SolidImage(const char *name, const byte rgba[4],
                           int flags = IMGFLAG_NOLIGHTSCALE | IMGFLAG_CLAMPTOEDGE) {
  byte texels[4 * 4];
  for (int i = 0; i < 4; i++) memcpy(texels + 4 * i, rgba, 4);
  return R_CreateImage(name, nullptr, texels, 2, 2, flags);
}

// An opaque shader of one stage over such an image, drawn with those state bits.
inline shaderRecord_t *FlatShader(const char *name, const char *imageName, const byte rgba[4],
                                  uint32_t stateBits) {
  return HandShader(name, {ImageStage({SolidImage(imageName, rgba)}, stateBits)});
}

// The flat red and black pair the window scenes draw with: red writes depth,
// black is drawn over everything.
inline constexpr byte kFlatRed[4] = {255, 0, 0, 255};
inline constexpr byte kFlatBlack[4] = {0, 0, 0, 255};
inline shaderRecord_t *FlatRedShader() {
  return FlatShader("flatred", "*red", kFlatRed, GLS_DEPTHMASK_TRUE);
}
inline shaderRecord_t *FlatBlackShader() {
  return FlatShader("black", "*black", kFlatBlack, GLS_DEPTHTEST_DISABLE);
}

}  // namespace xorm_test
