// 2D drawing: the virtual 640 x 480 screen, text with colour codes and its
// shadow, and console-size characters in window pixels.
#include <cstring>

#include "client/cl_local.h"

// Sends pictures, boxes and text to the renderer's function table; when the entry a call needs is
// null, nothing is drawn. Two coordinate systems meet here: images, boxes and SCR_DrawTextEx take
// 640 x 480 units and scale them to the window, while SCR_StretchPic, SCR_DrawCell and the console
// functions take window pixels. All drawing ends in SCR_StretchPic. The colour is renderer state
// set beforehand, so the box and text functions reset it with null once they finish.
int smallCharWidth = 8, smallCharHeight = 16, bigCharWidth = 16, bigCharHeight = 16;

namespace {

constexpr float kCellSize = 0.0625f;  // one cell of the 16 x 16 sheet

// The axes scale separately, so a window that isn't 4:3 stretches the picture: 1280 x 720 gives
// 2.0 across and 1.5 down.
float XScale() { return (float)(cls.glconfig.vidWidth / 640.0); }
float YScale() { return (float)(cls.glconfig.vidHeight / 480.0); }

}  // namespace

void SCR_SetColor(const float *rgba) {
  if (clg.re.SetDrawColor) clg.re.SetDrawColor(rgba);
}

void SCR_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                    assetHandle_t shader) {
  if (clg.re.DrawStretchedImage) clg.re.DrawStretchedImage(x, y, w, h, s1, t1, s2, t2, shader);
}

void SCR_DrawCell(float x, float y, float w, float h, int ch) {
  // Keeps the low byte, so a negative char still picks a cell: -1 becomes 255, the last one.
  ch &= 255;
  // The low four bits are the column and the high four the row: 'A' (65) is column 1, row 4, so s
  // = 0.0625 and t = 0.25.
  float s = (ch & 15) * kCellSize, t = (ch >> 4) * kCellSize;
  SCR_StretchPic(x, y, w, h, s, t, s + kCellSize, t + kCellSize, cls.charSetShader);
}

namespace {

// The text pass of coloured text: sets colour, hands each drawn character
// to draw, follows colour codes and resets the colour at the end.
template <class Draw>
void WalkColoured(const char *text, const float *colour, int forceColor, int noColorEscape,
                  Draw draw) {
  SCR_SetColor(colour);
  for (const char *s = text; *s; s++) {
    if (Com_IsColorCode(s)) {
      // A forced colour ignores the code's colour, but the code itself stays hidden unless
      // noColorEscape is set.
      if (!forceColor) {
        vec4_t code;
        memcpy(code, colorTable[ColorIndexForChar(s[1])], sizeof(code));
        // The table's alpha is replaced by the caller's, so fading text fades in its code colours
        // too.
        code[3] = colour[3];
        SCR_SetColor(code);
      }
      if (!noColorEscape) {
        s++;
        continue;
      }
    }
    draw(*s);
  }
  SCR_SetColor(nullptr);
}

}  // namespace

void SCR_ScaleRectFrom640(float *x, float *y, float *width, float *height) {
  float xs = XScale(), ys = YScale();
  if (x) *x *= xs;
  if (y) *y *= ys;
  if (width) *width *= xs;
  if (height) *height *= ys;
}

void SCR_DrawImage(float x, float y, float width, float height, assetHandle_t shader) {
  SCR_ScaleRectFrom640(&x, &y, &width, &height);
  SCR_StretchPic(x, y, width, height, 0, 0, 1, 1, shader);
}

void SCR_DrawPicByName(float x, float y, float width, float height, const char *name) {
  if (!clg.re.RegisterShaderName) return;
  SCR_DrawImage(x, y, width, height, clg.re.RegisterShaderName(name));
}

void SCR_FillBox(float x, float y, float width, float height, const float *colour) {
  SCR_SetColor(colour);
  SCR_ScaleRectFrom640(&x, &y, &width, &height);
  // With all four texture coordinates 0 the box is one flat colour.
  SCR_StretchPic(x, y, width, height, 0, 0, 0, 0, cls.whiteShader);
  SCR_SetColor(nullptr);
}

void SCR_DrawTextEx(int x, int y, const char *text, const float *colour, int forceColor,
                    int noColorEscape, float size) {
  float xs = XScale(), ys = YScale();
  const vec4_t shadow = {0, 0, 0, colour[3]};
  SCR_SetColor(shadow);
  int cx = x;
  for (const char *s = text; *s; s++) {
    // Skips codes just as WalkColoured does, or the shadow would drift away from the text.
    if (!noColorEscape && Com_IsColorCode(s)) {
      s++;
      continue;
    }
    if (*s != ' ' && !(y + 2 < -size)) {
      SCR_DrawCell((cx + 2) * xs, (y + 2) * ys, size * xs, size * ys, *s);
    }
    // The fraction is dropped at each step: size 8.5 from 0 gives 8, then 16.
    cx = (int)(cx + size);
  }

  cx = x;
  WalkColoured(text, colour, forceColor, noColorEscape, [&](char ch) {
    if (ch != ' ' && !(y < -size)) SCR_DrawCell(cx * xs, y * ys, size * xs, size * ys, ch);
    cx = (int)(cx + size);
  });
}

void SCR_DrawLargeText(int x, int y, const char *text, int noColorEscape, float alpha) {
  const vec4_t colour = {1, 1, 1, alpha};
  SCR_DrawTextEx(x, y, text, colour, 0, noColorEscape, 16);
}

int SCR_PrintableLength(const char *text) { return 16 * Orv_VisibleLength(text); }

void SCR_DrawConsoleChar(int x, int y, int ch) {
  if ((ch & 255) == ' ' || y < -smallCharHeight) return;
  SCR_DrawCell(x, y, smallCharWidth, smallCharHeight, ch);
}

void SCR_DrawConsoleString(int x, int y, const char *text, int count) {
  if (y < -smallCharHeight || count < 1) return;
  for (int i = 0; i < count && text[i]; i++, x += smallCharWidth) {
    SCR_DrawCell(x, y, smallCharWidth, smallCharHeight, text[i]);
  }
}

void SCR_DrawConsoleColorString(int x, int y, const char *text, const float *colour, int forceColor,
                                int noColorEscape) {
  WalkColoured(text, colour, forceColor, noColorEscape, [&](char ch) {
    if (ch != ' ' && !(y < -smallCharHeight)) {
      SCR_DrawCell(x, y, smallCharWidth, smallCharHeight, ch);
    }
    // Moves on for spaces and clipped characters too, so columns stay aligned.
    x += smallCharWidth;
  });
}
