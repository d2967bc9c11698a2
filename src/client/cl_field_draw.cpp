// Drawing an edit field: its visible window of text, the marks of hidden
// text on either side and the blinking cursor.
#include <cstring>

#include "client/cl_local.h"

namespace {

// The first character shown. A line restored from the history file or a
// module's field may carry a scroll outside its text, or a width of 0: the
// window is kept inside the text either way.
int FirstShown(field_t *f, int len, int drawLen) {
  if (len < f->widthInChars) return 0;
  if (f->scroll + drawLen > len) f->scroll = len - drawLen > 0 ? len - drawLen : 0;
  if (f->scroll < 0) return 0;
  return f->scroll < len ? f->scroll : len;
}

// The colour number in force at position end: the last colour code before it.
int ColourBefore(const char *text, int end) {
  int colour = 7;
  for (int i = 0; i < end; i++) {
    if (Com_IsColorCode(text + i)) colour = ColorIndexForChar(text[++i]);
  }
  return colour;
}

void DrawCursor(int x, int y, int charWidth, int column) {
  if (cls.realtime & 256) return;
  char cursor[2] = {Key_OverstrikeOn() ? '\x0b' : '\x0a', 0};
  if (charWidth == smallCharWidth) {
    SCR_DrawConsoleChar(x + column * smallCharWidth, y, cursor[0]);
  } else {
    SCR_DrawLargeText(x + column * 16, y, cursor, 1, 1.0f);
  }
}

}  // namespace

void Field_DrawScaled(field_t *f, int x, int y, int charWidth, int showCursor, int noColorEscape) {
  int drawLen = f->widthInChars - 1;
  int len = (int)strnlen(f->buffer, sizeof(f->buffer) - 1);
  int prestep = FirstShown(f, len, drawLen);
  if (prestep + drawLen > len) drawLen = len - prestep;
  if (drawLen < 0) drawLen = 0;
  if (drawLen >= MAX_STRING_CHARS) Com_Raise(ERROR_DROP, "drawLen >= MAX_STRING_CHARS");

  char shown[MAX_STRING_CHARS];
  memcpy(shown, f->buffer + prestep, (size_t)drawLen);
  shown[drawLen] = 0;
  if (prestep > 0 && drawLen > 0) shown[0] = '<';
  const float *colour = colorTable[ColourBefore(f->buffer, prestep)];
  bool hiddenRight = len > prestep + drawLen;

  if (charWidth == smallCharWidth) {
    SCR_DrawConsoleColorString(x, y, shown, colour, 0, noColorEscape);
    if (hiddenRight) SCR_DrawConsoleChar(x + (f->widthInChars - 1) * smallCharWidth, y, '>');
  } else {
    if (hiddenRight) {
      SCR_DrawTextEx(x + f->widthInChars * 16 - 16, y, ">", colorTable[7], 0, 0, (float)charWidth);
    }
    SCR_DrawTextEx(x, y, shown, colour, 0, noColorEscape, 16);
  }
  if (showCursor) DrawCursor(x, y, charWidth, f->cursor - prestep);
}

void Field_DrawSmall(field_t *f, int x, int y, int, int showCursor, int noColorEscape) {
  Field_DrawScaled(f, x, y, smallCharWidth, showCursor, noColorEscape);
}

void Field_DrawBig(field_t *f, int x, int y, int, int showCursor, int noColorEscape) {
  Field_DrawScaled(f, x, y, bigCharWidth, showCursor, noColorEscape);
}
