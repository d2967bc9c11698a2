// Screenshot requests without a window: the mask, names and silent flags a
// command queues, the generated names and their counter, and the refusals.
// The files themselves are read back in tr_screenshot_window_test.cpp.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

// Runs the screenshot commands without drawing and checks what they leave in
// backEnd.screenshotMask and backEnd.shots. Run splits a line into arguments and calls
// R_ScreenShot_f directly; a request sets a bit in the mask and fills slot 0 for TGA, 1 for JPEG
// or 2 for BMP. A fixed clock and a set of names standing for files on disk make the generated
// names predictable. Pending requests are served by RB_TakeScreenshots, which the clipboard test
// calls itself. Tests that replace an import pass the table through R_ExchangeRefAPI again.
class ScreenshotRequests : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The set is static and outlives a test, so names left by an earlier one are removed.
    existing().clear();
    // The imports are plain function pointers, so this lambda can capture nothing and has to reach
    // the names through a static function.
    imports_.FS_HomeFileExists = [](const char *name) { return (int)existing().count(name); };
    imports_.Com_LocalTime = [](localTime_t *t) -> int64_t {
      *t = {};
      // Years count from 1900 and months from 0, so the generated name must add 1900 and 1. The
      // single-digit time fields show that they are padded to two digits.
      t->yearsSince1900 = 126;
      t->month = 11;  // December
      t->dayOfMonth = 28;
      t->hours = 9;
      t->minutes = 5;
      t->seconds = 7;
      return 0;
    };
    re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
    Start();
  }
  static std::set<std::string> &existing() {
    static std::set<std::string> names;
    return names;
  }
  // One function serves all three command names and tells them apart by the first word, whatever
  // its case, so the whole line has to be split first.
  static void Run(const char *line) {
    Cmd_SplitLine(line);
    R_ScreenShot_f();
  }
};

// What the fixed clock yields for a TGA when no file of that name exists.
constexpr const char *kGenerated = "screenshots/shot-20261228-090507.tga";

TEST_F(ScreenshotRequests, EachCommandQueuesItsTypeNameAndSilentFlag) {
  // One argument is a file name unless it is a keyword. Two arguments fit no form and fall back to
  // a generated name that is not silent. The clipboard request for a BMP sets two mask bits, keeps
  // an empty name and is silent.
  struct Case {
    const char *line;
    int mask, slot;
    const char *name;
    int silent;
  } cases[] = {
      {"screenshot x", SCREENSHOT_TGA, 0, "screenshots/x.tga", 0},
      {"screenshotJPEG x", SCREENSHOT_JPEG, 1, "screenshots/x.jpg", 0},
      {"SCREENSHOTbmp x", SCREENSHOT_BMP, 2, "screenshots/x.bmp", 0},
      {"screenshot", SCREENSHOT_TGA, 0, kGenerated, 0},
      {"screenshot silent", SCREENSHOT_TGA, 0, kGenerated, 1},
      {"screenshot a b", SCREENSHOT_TGA, 0, kGenerated, 0},
      {"screenshotJPEG", SCREENSHOT_JPEG, 1, "screenshots/shot-20261228-090507.jpg", 0},
      {"screenshotBMP clipboard", SCREENSHOT_BMP | SCREENSHOT_CLIPBOARD, 2, "", 1},
      // "clipboard" means nothing to the other types: it is a file name.
      {"screenshot clipboard", SCREENSHOT_TGA, 0, "screenshots/clipboard.tga", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // A type still pending would refuse the next request, so each case starts with nothing queued.
    backEnd.screenshotMask = 0;
    Run(c.line);
    EXPECT_EQ(backEnd.screenshotMask, c.mask);
    EXPECT_STREQ(backEnd.shots.names[c.slot], c.name);
    EXPECT_EQ(backEnd.shots.silent[c.slot], c.silent);
  }
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(ScreenshotRequests, AGeneratedNameTakesTheFirstFreeNumberUpTo999) {
  struct Case {
    const char *name;
    int taken;  // numbered names present besides the plain one; -1 none at all
    const char *expected;
  } cases[] = {
      {"none present", -1, kGenerated},
      {"the plain name present", 0, "screenshots/shot-20261228-090507-1.tga"},
      {"up to -4 present", 4, "screenshots/shot-20261228-090507-5.tga"},
      {"all 999 present", 999, "screenshots/shot-20261228-090507-999.tga"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    existing().clear();
    if (c.taken >= 0) existing().insert(kGenerated);
    // With 4 taken this adds -1 to -4, so the search must stop at -5. With 999 taken there is no
    // free number left, and the name ends on -999 although it exists.
    for (int n = 1; n <= c.taken; n++)
      existing().insert("screenshots/shot-20261228-090507-" + std::to_string(n) + ".tga");
    backEnd.screenshotMask = 0;
    Run("screenshot");
    EXPECT_STREQ(backEnd.shots.names[0], c.expected);
  }
}

TEST_F(ScreenshotRequests, APendingTypeIsNotQueuedTwiceAndAMinimizedWindowRefuses) {
  Run("screenshot first");
  // Dropped without a message, because a TGA is already pending: slot 0 keeps the first name. The
  // JPEG after it has its own bit and slot and is accepted.
  Run("screenshot second");
  Run("screenshotJPEG third");
  EXPECT_EQ(backEnd.screenshotMask, SCREENSHOT_TGA | SCREENSHOT_JPEG);
  EXPECT_STREQ(backEnd.shots.names[0], "screenshots/first.tga");
  EXPECT_EQ(log_.Take(), "");
  // Emptied so that a refusal shows as a mask that stays 0.
  backEnd.screenshotMask = 0;
  log_.minimized = 1;
  Run("screenshot x");
  // The level shot is refused like the ordinary one, with the same warning.
  Run("screenshot levelshot");
  EXPECT_EQ(backEnd.screenshotMask, 0);
  EXPECT_EQ(log_.Take(),
            "WARNING: unable to take screenshot when minimized because FBO is not "
            "available/enabled.\n"
            "WARNING: unable to take screenshot when minimized because FBO is not "
            "available/enabled.\n");
}

// The clipboard takes the BMP's information header and rows, without the
// 14-byte file header; no file is written and nothing printed.
TEST_F(ScreenshotRequests, TheClipboardGetsTheBitmapWithoutItsFileHeader) {
  // Static because the import lambdas cannot capture locals; both are reset below for the case of
  // a repeated run.
  static std::vector<byte> clipboard;
  static int writes;
  clipboard.clear();
  writes = 0;
  imports_.GLimp_SetClipboardImage = [](const byte *bitmap, int length) {
    clipboard.assign(bitmap, bitmap + length);
  };
  imports_.FS_WriteFile = [](const char *, const void *, int) { writes++; };
  re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  Run("screenshotBMP clipboard");
  // No frame is drawn here, so the pending request is served by hand.
  RB_TakeScreenshots();
  const int width = glFeatures.captureWidth, height = glFeatures.captureHeight;
  ASSERT_EQ(width, 640);
  // 640 pixels make rows of 1920 bytes, already a multiple of four, so the size is the 40-byte
  // header plus the pixels without padding.
  ASSERT_EQ(clipboard.size(), 40u + (size_t)width * 3 * height);
  // The top byte is widened to unsigned before the shift, so a value of 128 or more does not run
  // into the sign bit.
  auto le32 = [](const byte *at) {
    return at[0] | at[1] << 8 | at[2] << 16 | (uint32_t)at[3] << 24;
  };
  EXPECT_EQ(le32(&clipboard[0]), 40u);
  EXPECT_EQ(le32(&clipboard[4]), (uint32_t)width);
  EXPECT_EQ(le32(&clipboard[8]), (uint32_t)height);
  EXPECT_EQ(clipboard[14], 24);
  // Offsets here are 14 less than in a BMP file: the image size, at 34 in the file, is at 20.
  EXPECT_EQ(le32(&clipboard[20]), (uint32_t)width * 3 * height);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(log_.Take(), "");
  // Serving the request also clears it.
  EXPECT_EQ(backEnd.screenshotMask, 0);
}

TEST_F(ScreenshotRequests, ALevelShotWithoutAWorldWritesNothing) {
  static int writes;
  writes = 0;
  imports_.FS_WriteFile = [](const char *, const void *, int) { writes++; };
  re_ = R_ExchangeRefAPI(REF_API_VERSION, &imports_);
  // The refusal comes from the command itself and nothing is queued, so the results can be checked
  // without serving requests.
  Run("screenshot levelshot");
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(log_.Take(), "WARNING: no world map loaded for a level shot\n");
  EXPECT_EQ(backEnd.screenshotMask, 0);
}

}  // namespace
}  // namespace xorm_test
