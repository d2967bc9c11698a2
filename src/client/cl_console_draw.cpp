// The console on screen: the pulled-down panel, the recent lines over the
// game with the chat line, the slide towards the wanted height.
#include <cstring>

#include "client/cl_local.h"

namespace {

constexpr int kCyan = 5;
constexpr int kStampColour = 8;
constexpr int kPmIntermission = 5;  // the player state's pm_type at an intermission

// The background colour of the last cl_conColor text read.
struct panelColour_t {
  char text[256];
  vec4_t rgba;
};
panelColour_t panelColour;

const float *PanelColour(const char *text) {
  if (strcmp(text, panelColour.text) != 0) {
    Orv_strncpyz(panelColour.text, text, sizeof(panelColour.text));
    char fields[sizeof(panelColour.text)];
    Orv_strncpyz(fields, text, sizeof(fields));
    char *field[4];
    Com_SplitFields(fields, field, 4, ' ');
    for (int i = 0; i < 4; i++) {
      float v = Orv_atof(field[i]) / 255.0f;
      panelColour.rgba[i] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
  }
  return panelColour.rgba;
}

// Draws one stored line's cells from column first, each drawn column one
// character width further right; colours follow the cells.
void DrawLine(int line, int first, int x, int y, int *colour) {
  const uint16_t *row = con.text + (line % con.totalLines) * con.lineWidth;
  for (int column = first; column < con.lineWidth; column++) {
    int ch = row[column] & 0xff;
    if (ch == ' ') continue;
    int index = (row[column] >> 8) & 63;
    if (index != *colour && index < 36) {
      *colour = index;
      SCR_SetColor(colorTable[index]);
    }
    SCR_DrawConsoleChar(x + (column - first + 1) * smallCharWidth, y, ch);
  }
}

void DrawBackground(float width, float height) {
  const char *colourText = Cvar_StringValue("cl_conColor");
  if (!*colourText) {
    SCR_SetColor(colorTable[7]);
    SCR_StretchPic(0, 0, width, height, 0, 0, 1, 1, cls.consoleShader);
  } else {
    SCR_SetColor(PanelColour(colourText));
    SCR_StretchPic(0, 0, width, height, 0, 0, 1, 1, cls.whiteShader);
  }
}

// The clock at the right of the input line, when there is room for it.
void DrawClock(int lines) {
  int timeDisplay = Cvar_IntegerValue("con_timedisplay");
  if (!showTimeOnEditLine || !timeDisplay) return;
  Con_RenewTimeStrings();
  if (!(timeDisplay & 2)) return;
  int width = cls.glconfig.vidWidth, y = lines - 2 * smallCharHeight;
  SCR_DrawConsoleString(width - 20 * smallCharWidth, y, con.timeString, 8);
  SCR_DrawConsoleString(width - 11 * smallCharWidth, y, con.dateString, 10);
}

// The text rows from the bottom up; with the view scrolled back the bottom
// row is a row of markers instead.
void DrawRows(int rows, int y, int versionRow) {
  int line = con.display;
  if (con.display != con.current) {
    for (int column = 0; column < con.lineWidth; column += 4) {
      SCR_DrawConsoleChar((column + 1) * smallCharWidth + (int)con.xadjust, y, '^');
    }
    y -= smallCharHeight;
    line--;
  }
  // A map download's progress, still in cyan, on the version's row.
  const char *progress = Com_DL_ProgressText();
  if (*progress) SCR_DrawConsoleString(smallCharWidth, versionRow, progress, (int)strlen(progress));
  SCR_SetColor(colorTable[7]);
  int colour = 7;
  if (line < 0 || rows < 2) return;
  // Rows wholly above the top would draw nothing.
  for (int i = 0; i < rows - 1 && line >= 0 && y >= -smallCharHeight;
       i++, line--, y -= smallCharHeight) {
    if (con.current - line >= con.totalLines) continue;
    DrawLine(line, 0, (int)con.xadjust, y, &colour);
  }
}

void DrawChatLine(int y) {
  if (Key_CatcherMask() & (CATCH_UI | CATCH_CGAME) || !(Key_CatcherMask() & CATCH_MESSAGE)) return;
  if (cls.glconfig.vidHeight <= 0) return;
  int top = y * 480 / cls.glconfig.vidHeight;
  const char *prompt = chatField.chatTeam ? "say_team:" : "say:";
  SCR_DrawLargeText(smallCharWidth, top, prompt, 1, 1.0f);
  Field_DrawBig(&chatField.field, chatField.chatTeam ? 160 : 80, top, 0, 1, 1);
}

}  // namespace

void Con_DrawEditLine() {
  if (cls.state != CLS_DISCONNECTED && !(Key_CatcherMask() & CATCH_CONSOLE)) return;
  int y = con.visLines - 2 * smallCharHeight, x = (int)con.xadjust, offset = 0;
  if (showTimeOnEditLine && (Cvar_IntegerValue("con_timedisplay") & 1)) {
    SCR_SetColor(colorTable[kStampColour]);
    SCR_DrawConsoleString(smallCharWidth + x, y, con.timeString, 8);
    offset = 9;
  }
  SCR_SetColor(con.color);
  SCR_DrawConsoleChar((offset + 1) * smallCharWidth + x, y, ']');
  Field_DrawSmall(&consoleField, (offset + 2) * smallCharWidth + x, y, 0, 1, 1);
}

void Con_DrawPanel(float frac) {
  int height = cls.glconfig.vidHeight;
  int lines = (int)(height * frac);
  if (lines <= 0) return;
  if (clg.re.ApplyBloomNow) clg.re.ApplyBloomNow();
  if (lines > height) lines = height;

  float y = frac * 480, width = 640;
  SCR_ScaleRectFrom640(nullptr, &y, &width, nullptr);
  con.xadjust = 0;
  if (y < 1) {
    y = 0;
  } else {
    DrawBackground(width, y);
  }
  SCR_SetColor(colorTable[kCyan]);
  SCR_StretchPic(0, y, width, 2, 0, 0, 0, 0, cls.whiteShader);
  int versionRow = lines - smallCharHeight;
  SCR_DrawConsoleString(cls.glconfig.vidWidth - 14 * smallCharWidth, versionRow, XORM_PRODUCT, 13);
  DrawClock(lines);

  con.visLines = lines;
  DrawRows(lines / smallCharWidth, lines - 3 * smallCharHeight, versionRow);
  Con_DrawEditLine();
  SCR_SetColor(nullptr);
}

void Con_DrawRecentLines() {
  float x = Cvar_FloatValue("con_notifyX"), y = Cvar_FloatValue("con_notifyY");
  SCR_ScaleRectFrom640(&x, &y, nullptr, nullptr);
  int v = 0, colour = 7;
  SCR_SetColor(colorTable[7]);
  float notifyTime = Cvar_FloatValue("con_notifyTime");
  bool overlay = Key_CatcherMask() & (CATCH_UI | CATCH_CGAME);
  int first = Con_StampCells();
  for (int i = con.current - Cvar_IntegerValue("con_notifyLines") + 1; i <= con.current; i++) {
    if (i < 0) continue;
    int time = con.times[i & (NUM_CON_TIMES - 1)];
    if (!time || (notifyTime != -1 && cls.realtime - time >= notifyTime * 1000)) continue;
    if (cl.snap.ps.pm_type != kPmIntermission && overlay) continue;
    DrawLine(i, first, (int)x + (int)con.xadjust, (int)y + v, &colour);
    v += smallCharHeight;
  }
  SCR_SetColor(nullptr);
  DrawChatLine((int)y + v);
}

void Con_Draw() {
  Con_Resize();
  if (cls.state == CLS_DISCONNECTED && !(Key_CatcherMask() & (CATCH_UI | CATCH_CGAME))) {
    Con_DrawPanel(1.0f);
  } else if (con.displayFrac != 0) {
    Con_DrawPanel(con.displayFrac);
  } else if (cls.state == CLS_ACTIVE) {
    Con_DrawRecentLines();
  }
}

void Con_Slide() {
  con.finalFrac = (Key_CatcherMask() & CATCH_CONSOLE) ? con.targetFrac : 0.0f;
  float step = Cvar_FloatValue("con_togglespeed") * float(cls.realFrametime) * 0.001f;
  if (con.finalFrac < con.displayFrac) {
    con.displayFrac -= step;
    if (con.displayFrac < con.finalFrac) con.displayFrac = con.finalFrac;
  } else if (con.finalFrac > con.displayFrac) {
    con.displayFrac += step;
    if (con.displayFrac > con.finalFrac) con.displayFrac = con.finalFrac;
  }
}

void Con_Dismiss() {
  if (!Cvar_IntegerValue("cl_running")) return;
  Field_Reset(&consoleField);
  Con_ClearNotify_f();
  Key_SetCatcherMask(Key_CatcherMask() & ~CATCH_CONSOLE);
  con.displayFrac = con.finalFrac = 0.0f;
}

void Con_ForgetPanelColour() { panelColour = {}; }
