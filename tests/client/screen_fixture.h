// A started client with the recording renderer, a window of chosen size and
// the 2D calls read back as a short trace: "{r g b a}" for a colour set,
// "{}" for the colour reset, the character itself for a cell of the
// character sheet, "[x y w h shader]" for any other picture.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/client_fixture.h"

namespace xorm_test {

class ScreenFixture : public ClientFixture {
 protected:
  static constexpr assetHandle_t kCharSet = 7, kWhite = 9;

  void SetUp() override {
    ClientFixture::SetUp();
    renderer_.SetHandle("gfx/2d/bigchars", kCharSet);
    renderer_.SetHandle("white", kWhite);
    StartClient();
    Window(640, 480);
    renderer_.ClearLog();
  }

  static void Window(int width, int height) {
    cls.glconfig.vidWidth = width;
    cls.glconfig.vidHeight = height;
  }

  struct Pic {
    float x, y, w, h, s1, t1, s2, t2;
    int shader;
    int Char() const { return (int)(t1 * 16 + 0.5f) * 16 + (int)(s1 * 16 + 0.5f); }
  };
  static Pic ParsePic(const std::string &args) {
    Pic p{};
    sscanf(args.c_str(), "%g %g %g %g %g %g %g %g %d", &p.x, &p.y, &p.w, &p.h, &p.s1, &p.t1, &p.s2,
           &p.t2, &p.shader);
    return p;
  }
  std::vector<Pic> Pics() const {
    std::vector<Pic> pics;
    for (const std::string &args : renderer_.ArgsOf(18)) pics.push_back(ParsePic(args));
    return pics;
  }

  // The 2D calls since the log was cleared, as the trace described above.
  std::string Trace() const {
    std::string out;
    for (const RendererCall &c : renderer_.Calls()) {
      if (c.slot == 17) {
        out += c.args == "null" ? "{}" : "{" + c.args + "}";
      } else if (c.slot == 18) {
        Pic p = ParsePic(c.args);
        if (p.shader == kCharSet) {
          out += (char)p.Char();
        } else {
          char box[96];
          snprintf(box, sizeof(box), "[%g %g %g %g %d]", p.x, p.y, p.w, p.h, p.shader);
          out += box;
        }
      }
    }
    return out;
  }
};

}  // namespace xorm_test
