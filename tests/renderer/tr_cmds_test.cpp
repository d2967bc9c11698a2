// The render command list and the frame operations that fill and issue it.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

using RenderCommands = RendererTest;

// Five calls of three kinds give five records back to back, read before any FinishFrame issues
// them. Reading the fields of the last one shows that the walk stepped over the earlier records by
// their right sizes.
TEST_F(RenderCommands, RecordsKeepTheirBoundariesAndDrawColorDefaultsToWhite) {
  Start();
  const float red[4] = {1, 0, 0, 0.5f};
  re_->SetDrawColor(red);
  re_->DrawStretchedImage(1, 2, 3, 4, 0, 0, 1, 1, 0);
  // A null colour is queued as a record of its own holding white, which is why commands[2] exists
  // and reads 1 in red and alpha.
  re_->SetDrawColor(nullptr);
  re_->ApplyBloomNow();
  re_->DrawStretchedImage(5, 6, 7, 8, 0.25f, 0.5f, 0.75f, 1, 2);
  auto commands = QueuedCommands();
  EXPECT_EQ(CommandIds(commands), (std::vector<int>{RC_SET_COLOR, RC_STRETCH_PIC, RC_SET_COLOR,
                                                    RC_FINISHBLOOM, RC_STRETCH_PIC}));
  auto *white = (const setColorCommand_t *)commands[2].record;
  EXPECT_EQ(white->color[0], 1);
  EXPECT_EQ(white->color[3], 1);
  auto *first = (const setColorCommand_t *)commands[0].record;
  EXPECT_EQ(first->color[3], 0.5f);
  auto *pic = (const stretchPicCommand_t *)commands[4].record;
  // The image call took the handle 2, but its record holds the shader pointer: the lookup is done
  // when the command is queued, not when it is issued.
  EXPECT_EQ(pic->shader, tr.shaders[2]);
  EXPECT_EQ(pic->x, 5);
  EXPECT_EQ(pic->h, 8);
  EXPECT_EQ(pic->s1, 0.25f);
  EXPECT_EQ(pic->t2, 1);
}

TEST_F(RenderCommands, AFullListDropsCommandsSilentlyButTheSwapFits) {
  Start();
  // The back end has to run here, otherwise the swap counted below would not happen.
  Cvar_SetString("r_skipBackEnd", "0");
  const int size = R_CommandSize(RC_SET_COLOR);
  // A command fits while used + size + 12 <= the list's size.
  const int fitting = (MAX_RENDER_COMMANDS - 12) / size;
  // Five calls more than fit. With a list of 100 bytes and records of 20, fitting would be (100 -
  // 12) / 20 = 4 and used would stop at 80, since 80 + 20 + 12 = 112 is past the end.
  for (int i = 0; i < fitting + 5; i++) re_->SetDrawColor(nullptr);
  EXPECT_EQ(backEndData->commands.used, fitting * size);
  EXPECT_GT(backEndData->commands.used + size + 12, MAX_RENDER_COMMANDS);
  // The 12 bytes that a colour command must leave free are the 8 + 4 added here, so the swap
  // queued by FinishFrame still has room in a list that refuses further colours.
  EXPECT_LE(backEndData->commands.used + 8 + 4, MAX_RENDER_COMMANDS);
  re_->FinishFrame(nullptr, nullptr);
  // Read back after FinishFrame: the colours that fitted plus the swap. The five surplus calls
  // left neither a record nor, as the empty log shows, a message.
  auto commands = QueuedCommands(true);
  ASSERT_EQ((int)commands.size(), fitting + 1);
  EXPECT_EQ(commands.back().id, RC_SWAP_BUFFERS);
  EXPECT_EQ(log_.swaps, 1);
  EXPECT_EQ(backEndData->commands.used, 0);
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(RenderCommands, NothingIsQueuedBeforeTheStart) {
  gfxConfig_t config;
  // Starting and shutting down again gives a renderer that is not registered while backEndData can
  // still be read, so the check of used below has something to look at.
  re_->StartLevelAssets(&config);
  re_->Shutdown(REF_KEEP_CONTEXT);  // registered no more; the block stays
  re_->SetDrawColor(nullptr);
  re_->DrawStretchedImage(0, 0, 1, 1, 0, 0, 1, 1, 0);
  re_->BeginFrame(0);
  re_->ApplyBloomNow();
  re_->FinishFrame(nullptr, nullptr);
  EXPECT_EQ(backEndData->commands.used, 0);
  EXPECT_EQ(log_.swaps, 0);
}

// One mode and eye with the red, green and blue mask bytes expected for it, 1 meaning that the
// channel is written. Alpha is not listed because it is expected to be 1 in all cases.
struct MaskCase {
  int mode, eye;
  byte r, g, b;
};

TEST_F(RenderCommands, AnaglyphModesMaskEachEye) {
  Start();
  Cvar_SetString("r_skipBackEnd", "1");
  // Within a mode the two eyes share no channel, so the second picture cannot overwrite the first.
  // Modes 5 to 8 are modes 1 to 4 with the eyes exchanged: mode 1 gives red then green and blue,
  // mode 5 gives green and blue then red.
  const MaskCase cases[] = {
      {1, 1, 1, 0, 0}, {1, 2, 0, 1, 1}, {2, 1, 1, 0, 0}, {2, 2, 0, 0, 1},
      {3, 1, 1, 0, 0}, {3, 2, 0, 1, 0}, {4, 1, 0, 1, 0}, {4, 2, 1, 0, 1},
      {5, 1, 0, 1, 1}, {5, 2, 1, 0, 0}, {6, 1, 0, 0, 1}, {6, 2, 1, 0, 0},
      {7, 1, 0, 1, 0}, {7, 2, 1, 0, 0}, {8, 1, 1, 0, 1}, {8, 2, 0, 1, 0},
  };
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " eye " << c.eye);
    Cvar_SetString("r_anaglyphMode", std::to_string(c.mode).c_str());
    re_->BeginFrame(c.eye);
    auto commands = QueuedCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].id, RC_DRAW_BUFFER);
    EXPECT_EQ(((const drawBufferCommand_t *)commands[0].record)->buffer, GL_BACK);
    const colorMaskCommand_t *mask = nullptr;
    bool clearedDepth = false;
    // The mask is looked up by id, not by position, because a changed mode and the second eye both
    // queue clears of their own beside it.
    for (auto &cmd : commands) {
      if (cmd.id == RC_COLORMASK) mask = (const colorMaskCommand_t *)cmd.record;
      if (cmd.id == RC_CLEARDEPTH) clearedDepth = true;
    }
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->rgba[0], c.r);
    EXPECT_EQ(mask->rgba[1], c.g);
    EXPECT_EQ(mask->rgba[2], c.b);
    EXPECT_EQ(mask->rgba[3], 1);
    EXPECT_EQ(clearedDepth, c.eye == 2);  // the right eye starts a new depth
    EXPECT_EQ(tr.stereoFrame, c.eye);
    re_->FinishFrame(nullptr, nullptr);
  }
}

TEST_F(RenderCommands, AChangedAnaglyphModeClearsBothBuffersAndFastSkyClearsTheScreen) {
  Start();
  Cvar_SetString("r_skipBackEnd", "1");
  Cvar_SetString("r_anaglyphMode", "1");
  Cvar_SetString("r_fastsky", "1");
  re_->BeginFrame(1);
  auto commands = QueuedCommands();
  // glClear obeys the colour mask, so the order counts. Here the clear comes before the eye's
  // mask; when the mode is switched off below, the full mask comes first so that the clear reaches
  // every channel.
  EXPECT_EQ(CommandIds(commands), (std::vector<int>{RC_DRAW_BUFFER, RC_CLEARCOLOR, RC_COLORMASK}));
  auto *clear = (const clearColorCommand_t *)commands[1].record;
  EXPECT_EQ(clear->fullscreen, 1);  // fast sky took over the anaglyph clear
  EXPECT_EQ(clear->frontAndBack, 1);
  EXPECT_EQ(clear->colorMask, 1);
  re_->FinishFrame(nullptr, nullptr);
  // Switched off: every channel on again, and fast sky's own clear.
  Cvar_SetString("r_anaglyphMode", "0");
  Cvar_SetString("r_drawBuffer", "gl_front");
  re_->BeginFrame(0);
  commands = QueuedCommands();
  EXPECT_EQ(CommandIds(commands), (std::vector<int>{RC_DRAW_BUFFER, RC_COLORMASK, RC_CLEARCOLOR}));
  EXPECT_EQ(((const drawBufferCommand_t *)commands[0].record)->buffer, GL_FRONT);
  auto *mask = (const colorMaskCommand_t *)commands[1].record;
  EXPECT_EQ(memcmp(mask->rgba, "\1\1\1\1", 4), 0);
  clear = (const clearColorCommand_t *)commands[2].record;
  EXPECT_EQ(clear->fullscreen, 1);
  EXPECT_EQ(clear->frontAndBack, 0);
  EXPECT_EQ(clear->colorMask, 0);
}

TEST_F(RenderCommands, StereoFramesThatDoNotFitTheContextAreFatal) {
  Start();
  // Stereo counts as enabled when either the context or the anaglyph mode is set. The frame must
  // then be 1 or 2, and without stereo it must be 0; each row breaks one side of that rule.
  struct {
    int stereoContext, anaglyph, frame;
    const char *text;
  } cases[] = {
      {0, 0, 1, "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1"},
      {0, 0, 2, "RE_BeginFrame: Stereo is disabled, but stereoFrame was 2"},
      {0, 3, 0, "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0"},
      {1, 0, 0, "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0"},
      {1, 0, 3, "RE_BeginFrame: Stereo is enabled, but stereoFrame was 3"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    glConfig.stereoEnabled = c.stereoContext;
    Cvar_SetString("r_anaglyphMode", std::to_string(c.anaglyph).c_str());
    RendererRaised raised = RaisedBy([&] { re_->BeginFrame(c.frame); });
    EXPECT_EQ(raised.code, ERROR_FATAL);
    EXPECT_EQ(raised.text, c.text);
    R_ResetFrameScenes();
  }
  // A stereo context draws each eye into its own back buffer.
  glConfig.stereoEnabled = 1;
  Cvar_SetString("r_anaglyphMode", "0");
  for (int eye : {1, 2}) {
    re_->BeginFrame(eye);
    auto commands = QueuedCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(((const drawBufferCommand_t *)commands[0].record)->buffer,
              eye == 1 ? GL_BACK_LEFT : GL_BACK_RIGHT);
    // This takes the place of FinishFrame, so no eye is issued or swapped. The next round reads
    // commands[0] as its own draw buffer and so relies on a list that starts empty.
    R_ResetFrameScenes();
  }
  glConfig.stereoEnabled = 0;
}

TEST_F(RenderCommands, SpeedLinesByMode) {
  Start();
  Cvar_SetString("r_skipBackEnd", "1");
  // The built-in images were bound when they were made: none counts as
  // used in the frames below.
  for (int i = 0; i < tr.numImages; i++) tr.images[i]->frameUsed = -1;
  struct {
    const char *mode;
    int dlightVertexes;
    const char *printed;
  } cases[] = {
      {"1", 0, "3/5 shaders/surfs 7 leafs 11 verts 4/6 tris 0.00 mtex 0.00 dc\n"},
      {"2", 0,
       "(patch) 1 sin 2 sclip  3 sout 0 bin 0 bclip 0 bout\n"
       "(md3) 0 sin 0 sclip  0 sout 4 bin 5 bclip 6 bout\n"},
      {"3", 0, "viewcluster: -1\n"},
      {"4", 0, ""},
      {"4", 9, "dlight srf:2  culled:1  verts:9  tris:3\n"},
      {"5", 0, "zFar: 2048\n"},
      {"6", 0, "flare adds:1 tests:2 renders:3\n"},
      {"7", 0, ""},
      {"0", 0, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.mode);
    Cvar_SetString("r_speeds", c.mode);
    // The last two values are index counts, printed as triangles: 12 / 3 = 4 and 18 / 3 = 6 give
    // "4/6 tris". Counters not named in the braces become 0, so nothing carries over from the case
    // before.
    backEnd.pc = {3, 5, 11, 12, 18};
    // This count decides whether mode 4 prints: with 0 the line is left out although the other
    // dynamic light counters are set. With 9, the 9 indexes below give 3 triangles.
    backEnd.pc.c_dlightVertexes = c.dlightVertexes;
    backEnd.pc.c_dlightIndexes = 9;
    tr.pc = {7, 1, 2, 3};
    tr.pc.c_box_cull_md3_in = 4;
    tr.pc.c_box_cull_md3_clip = 5;
    tr.pc.c_box_cull_md3_out = 6;
    tr.pc.c_dlightSurfaces = 2;
    tr.pc.c_dlightSurfacesCulled = 1;
    tr.pc.c_flareAdds = 1;
    tr.pc.c_flareTests = 2;
    tr.pc.c_flareRenders = 3;
    tr.viewParms.farDistance = 2048;
    re_->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(log_.Take(), c.printed);
    // The counters are cleared in the modes that print nothing too, so each case has to fill them
    // again.
    EXPECT_EQ(backEnd.pc.c_shaders, 0);  // counters cleared
    EXPECT_EQ(tr.pc.c_leafs, 0);
  }
}

TEST_F(RenderCommands, AMinimizedWindowSkipsTheBackEndUnlessACaptureIsPending) {
  Start();
  // An ordinary frame first, so that the swap count is known to move before it is expected to
  // stand still.
  re_->BeginFrame(0);
  re_->FinishFrame(nullptr, nullptr);
  EXPECT_EQ(log_.swaps, 1);
  log_.minimized = 1;
  Cvar_SetString("r_gamma", "1.5");
  // Without this precondition the check further down that the group is no longer modified would
  // pass even if FinishFrame did nothing about it.
  ASSERT_TRUE(Cvar_GroupModified(1));
  re_->BeginFrame(0);
  re_->SetDrawColor(nullptr);
  // Planted times: FinishFrame must hand out 5 and 7 and reset both counters even though the back
  // end is skipped.
  tr.frontEndMsec = 5;
  backEnd.backEndMsec = 7;
  int front = -1, back = -1;
  re_->FinishFrame(&front, &back);
  EXPECT_EQ(log_.swaps, 1);  // no back end
  EXPECT_EQ(backEndData->commands.used, 0);
  EXPECT_EQ(front, 5);
  EXPECT_EQ(back, 7);
  EXPECT_EQ(tr.frontEndMsec, 0);
  EXPECT_EQ(backEnd.backEndMsec, 0);
  EXPECT_FALSE(Cvar_GroupModified(1));
  EXPECT_FALSE(r_gamma->modified);
  // A pending capture draws the frame anyway.
  std::vector<byte> capture(64 * 64 * 4), encode(64 * 64 * 4, 0xff);
  re_->CaptureVideoFrame(5, 3, capture.data(), encode.data(), 0);
  re_->BeginFrame(0);
  re_->FinishFrame(nullptr, nullptr);
  EXPECT_EQ(log_.swaps, 2);
  EXPECT_EQ(log_.videoLength, 16 * 3);  // rows of 15 bytes padded to 16
  // The encode buffer was filled with 0xff, so a sum of 0 shows that the captured bytes replaced
  // the filler.
  EXPECT_EQ(log_.videoSum, 0u);
  // A limited frame skips the back end once.
  log_.minimized = 0;
  re_->LimitBackEndRate();
  re_->BeginFrame(0);
  re_->FinishFrame(nullptr, nullptr);
  EXPECT_EQ(log_.swaps, 2);
  re_->BeginFrame(0);
  re_->FinishFrame(nullptr, nullptr);
  EXPECT_EQ(log_.swaps, 3);
}

TEST_F(RenderCommands, CapturesWaitForTheSecondFrameAndNeedARegisteredRenderer) {
  std::vector<byte> capture(64 * 64 * 4), encode(64 * 64 * 4, 0xff);
  // Before the start the request is dropped, not kept for later: the mask stays 0.
  re_->CaptureVideoFrame(5, 3, capture.data(), encode.data(), 0);
  EXPECT_EQ(backEnd.screenshotMask, 0);
  Start();
  // The call just notes the size and the buffer pointers and sets a bit in the mask. The pixels
  // are read in a later FinishFrame, so both buffers must outlive the frames below.
  re_->CaptureVideoFrame(5, 3, capture.data(), encode.data(), 0);
  EXPECT_EQ(backEnd.screenshotMask, SCREENSHOT_VIDEO);
  EXPECT_EQ(backEnd.videoCapture.width, 5);
  EXPECT_EQ(backEnd.videoCapture.encodeBuffer, encode.data());
  re_->BeginFrame(0);  // frame 1: the capture stays pending
  re_->FinishFrame(nullptr, nullptr);
  // A length of -1 means that no video frame has been handed over yet.
  EXPECT_EQ(log_.videoLength, -1);
  EXPECT_EQ(backEnd.screenshotMask, SCREENSHOT_VIDEO);
  re_->BeginFrame(0);
  re_->FinishFrame(nullptr, nullptr);
  EXPECT_EQ(log_.videoLength, 16 * 3);
  EXPECT_EQ(backEnd.screenshotMask, 0);
}

TEST_F(RenderCommands, BackEndDataSizeIsCheckedBeforeTheHunkIsAsked) {
  Start();
  // Negative limits count as 0: the polygon arrays start where the block ends.
  R_AllocBackEndData(-5, -1);
  EXPECT_EQ(tr.maxPolys, 0);
  EXPECT_EQ(tr.maxPolyVerts, 0);
  EXPECT_EQ((byte *)backEndData->polys, (byte *)backEndData + sizeof(backEndData_t));
  // A size past 2 GB is the hunk's own refusal, not a wrapped small block.
  std::string message = DropMessage([] { R_AllocBackEndData(0x7FFFFFFF, 0x7FFFFFFF); });
  EXPECT_NE(message.find("Hunk_Alloc"), std::string::npos) << message;
}

}  // namespace
}  // namespace xorm_test
