// The console's scroll-back: a ring of character cells cut into lines as
// wide as the window allows, filled by every print with word wrapping,
// time stamps and the times at which lines completed; re-wrapped when the
// window or the character size changes; scrolled and dumped to a file.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "client/cl_local.h"

console_t con;
int consoleColumns = 78;
int showTimeOnEditLine;

namespace {

// The layout of the last re-wrap.
struct conLayout_t {
  int lastCharWidth;
  int lastPageRows;
  int lastLineWidth;
  int64_t (*localTime)(localTime_t *out);
  int64_t stampSecond;  // the second the time strings were last read in
};
conLayout_t layout;

uint16_t *Row(int line) { return con.text + (line % con.totalLines) * con.lineWidth; }

void Blank(uint16_t *cells, int count) { std::fill(cells, cells + count, CON_BLANK); }

// A fresh time stamp at the start of the current line; text goes on after it.
void WriteStamp() {
  Con_RenewTimeStrings();
  uint16_t *row = Row(con.current);
  for (int i = 0; i < CON_STAMP_CELLS - 1; i++) {
    row[i] = uint16_t((CON_STAMP_COLOR << 8) | (unsigned char)con.timeString[i]);
  }
  row[CON_STAMP_CELLS - 1] = CON_BLANK;
  con.x = CON_STAMP_CELLS;
}

void AdvanceLine() {
  if (con.display == con.current) con.display++;
  con.current++;
  con.x = 0;
  if (Con_StampCells()) WriteStamp();
  Blank(Row(con.current) + con.x, con.lineWidth - con.x);
}

// A line feed waits until the next character, so that a print ending in
// one leaves the current line on its text; a second one gives an empty line.
void LineFeed(bool skipNotify) {
  if (con.current >= 0)
    con.times[con.current & (NUM_CON_TIMES - 1)] = skipNotify ? 0 : cls.realtime;
  if (!con.lfPending) {
    con.lfPending = 1;
  } else {
    AdvanceLine();
  }
  con.x = 0;
  Con_ClampDisplay();
}

// Characters of the word at text up to the first byte below '!' (bytes with
// the top bit set count as below), colour codes not counted; at least 1.
int WordLength(const char *text) {
  int length = 0;
  while ((signed char)*text >= '!') {
    if (Com_IsColorCode(text)) {
      text += 2;
      continue;
    }
    length++;
    text++;
  }
  return length ? length : 1;
}

// No window: the 78 columns the console starts with.
void LayOutWithoutWindow() {
  con.lineWidth = layout.lastLineWidth = 78;
  con.totalLines = CON_TEXTSIZE / con.lineWidth;
  con.visPage = layout.lastPageRows = 4;
  Blank(con.text, con.lineWidth);
  con.x = con.display = con.current = 0;
  con.crPending = 0;
  con.lfPending = 1;
}

// Keeps the newest lines, each cut to the new width.
void Rewrap(int lineWidth, int rows) {
  std::vector<uint16_t> old(con.text, con.text + CON_TEXTSIZE);
  int oldWidth = con.lineWidth, oldTotal = con.totalLines, oldCurrent = con.current;
  con.lineWidth = lineWidth;
  con.totalLines = CON_TEXTSIZE / lineWidth;
  con.visPage = rows;
  Blank(con.text, CON_TEXTSIZE);
  // A buffer never laid out has nothing to keep and starts as without a
  // window: the first text goes to line 1.
  int kept = 1;
  if (oldWidth > 0) {
    kept = std::min({oldCurrent + 1, oldTotal, con.totalLines});
  } else {
    con.lfPending = 1;
  }
  int width = std::min(oldWidth, lineWidth);
  for (int k = 0; oldWidth > 0 && k < kept; k++) {
    const uint16_t *from = old.data() + ((oldCurrent - k) % oldTotal) * oldWidth;
    std::copy(from, from + width, con.text + (kept - 1 - k) * lineWidth);
  }
  Con_ClearNotify_f();
  con.current = con.display = kept - 1;
  con.x = std::min(con.x, lineWidth);
}

void FirstPrint() {
  std::fill(con.color, con.color + 4, 1.0f);
  con.lastVidWidth = -9999;
  Con_Resize();
  con.initialized = 1;
}

// Stores one character (not a line break) with the wrapping rules; returns
// how many bytes of text it consumed (0: handle the same character again).
int PutChar(const char *text, int colour, int *wordLeft, bool skipNotify) {
  if (con.x >= con.lineWidth) LineFeed(skipNotify);
  if (con.lfPending) {
    AdvanceLine();
    con.crPending = con.lfPending = 0;
  } else if (con.crPending) {
    if (Con_StampCells()) WriteStamp();
    con.crPending = 0;
  }
  if (*wordLeft <= 0) {
    int length = WordLength(text);
    if (con.x + length > con.lineWidth && length + Con_StampCells() < con.lineWidth) {
      LineFeed(skipNotify);  // the word moves whole to the next line
      return 0;
    }
    *wordLeft = length;
  }
  Row(con.current)[con.x++] = uint16_t((colour << 8) | (unsigned char)*text);
  --*wordLeft;
  return 1;
}

// A page scroll keeps two rows of context; at least one line moves.
int PageLines() { return std::max(con.visPage - 2, 1); }

}  // namespace

int Con_StampCells() {
  return Cvar_IntegerValue("con_timestamp") && con.lineWidth > CON_STAMP_CELLS ? CON_STAMP_CELLS
                                                                               : 0;
}

void Con_RenewTimeStrings() {
  // The calendar is read once a second at most: a flood of lines must not
  // pay for a time-zone conversion each.
  if (!layout.localTime) {
    int64_t second = (int64_t)time(nullptr);
    if (second == layout.stampSecond && con.timeString[0]) return;
    layout.stampSecond = second;
  }
  localTime_t now = {};
  (layout.localTime ? layout.localTime : Com_LocalTime)(&now);
  Com_sprintf(con.timeString, sizeof(con.timeString), "%02d:%02d:%02d", now.hours, now.minutes,
              now.seconds);
  Com_sprintf(con.dateString, sizeof(con.dateString), "%04d-%02d-%02d", now.yearsSince1900 + 1900,
              now.month + 1, now.dayOfMonth);
}

void Con_SetLocalTimeSource(int64_t (*source)(localTime_t *out)) { layout.localTime = source; }

void Con_AppendText(const char *text) {
  if (Cvar_IntegerValue("cl_noprint")) return;
  if (Cvar_IntegerValue("con_filter") && Con_PrintIsFiltered(text)) return;
  bool skipNotify = !strncmp(text, "[skipnotify]", 12);
  if (skipNotify) text += 12;
  if (!con.initialized) FirstPrint();

  int colour = 7, wordLeft = 0;
  while (*text) {
    if (Com_IsColorCode(text)) {
      colour = ColorIndexForChar(text[1]);
      text += 2;
    } else if (*text == '\r') {
      con.crPending = 1;
      con.x = 0;
      text++;
    } else if (*text == '\n') {
      LineFeed(skipNotify);
      text++;
    } else {
      text += PutChar(text, colour, &wordLeft, skipNotify);
    }
  }
  // The line the print ended on; a hidden print keeps its unfinished line
  // hidden too, whatever an older line of that slot left there.
  if (con.current >= 0)
    con.times[con.current & (NUM_CON_TIMES - 1)] = skipNotify ? 0 : cls.realtime;
}

void Con_ClampDisplay() {
  int stored = con.current >= con.totalLines ? con.totalLines : con.current + 1;
  if (stored <= con.visPage) {
    con.display = con.current;
  } else if (con.current - con.display > stored - con.visPage) {
    con.display = con.current - (stored - con.visPage);
  } else if (con.display > con.current) {
    con.display = con.current;
  }
}

void Con_Resize() {
  if (smallCharWidth <= 0) {
    smallCharWidth = 8;
    smallCharHeight = 16;
    bigCharWidth = bigCharHeight = 16;
  }
  int width = cls.glconfig.vidWidth;
  if (width == con.lastVidWidth && smallCharWidth == layout.lastCharWidth) return;
  con.lastVidWidth = width;
  layout.lastCharWidth = smallCharWidth;
  if (width <= 0) {
    LayOutWithoutWindow();
    return;
  }
  int columns = width / smallCharWidth;
  // At least one column, however narrow the window or large the characters.
  int lineWidth = columns > 122 ? 120 : std::max(columns - 2, 1);
  int rows = cls.glconfig.vidHeight / (2 * std::max(smallCharHeight, 1)) - 1;
  if (rows == layout.lastPageRows && lineWidth == layout.lastLineWidth) return;
  layout.lastPageRows = rows;
  layout.lastLineWidth = lineWidth;
  Rewrap(lineWidth, rows);
}

void Con_ClearNotify_f() { std::fill(con.times, con.times + NUM_CON_TIMES, 0); }

void Con_Wipe_f() {
  if (con.lineWidth > 0) Blank(con.text, con.lineWidth);
  con.x = con.display = con.current = 0;
  con.crPending = 0;
  con.lfPending = 1;
}

void Con_DumpLines(fsHandle_t file) {
  if (con.lineWidth <= 0) return;
  char *line = (char *)Hunk_AllocateTempMemory(con.lineWidth + 2);
  int first = 0, last = con.current;
  if (con.current >= con.totalLines) first = con.current + 1, last = con.current + con.totalLines;
  for (int n = first; n <= last; n++) {
    const uint16_t *row = Row(n);
    int length = con.lineWidth;
    for (int i = 0; i < length; i++) line[i] = char(row[i] & 0xff);
    while (length > 0 && line[length - 1] == ' ') length--;
    line[length++] = '\n';
    FS_Write(line, length, file);
  }
  Hunk_FreeTempMemory(line);
}

void Con_ScrollBack(int lines) {
  con.display -= lines ? lines : PageLines();
  Con_ClampDisplay();
}

void Con_ScrollForward(int lines) {
  con.display += lines ? lines : PageLines();
  Con_ClampDisplay();
}

void Con_ScrollToOldest() {
  con.display = con.current - con.totalLines;
  Con_ClampDisplay();
}

void Con_ScrollToNewest() { con.display = con.current; }

void Con_ResetForTests() {
  memset(&con, 0, sizeof(con));
  layout = {};
  consoleColumns = 78;
  showTimeOnEditLine = 0;
  Con_ReleaseFilters();
  Con_ForgetPanelColour();
}
