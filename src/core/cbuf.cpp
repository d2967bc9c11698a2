// The command buffer: console text waiting to run, cut into lines.
#include <cstring>

#include "core/cmd.h"
#include "core/cmd_local.h"
#include "core/print.h"

int cmdWaitCount;

namespace {

char cbufData[CBUF_SIZE];  // held without a terminator
int cbufSize;

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Comment states of the line scan; they last only while a line runs to the
// end of the buffer without a separator.
struct LineScan {
  bool lineComment;
  bool blockComment;
};

// The index of the first line's separator, or cbufSize when there is none.
int FindLineEnd(LineScan &scan) {
  int quotes = 0;
  for (int i = 0; i < cbufSize; i++) {
    char c = cbufData[i];
    if (c == '"') quotes++;
    if (quotes & 1) {
      if (IsLineBreak(c) && !scan.blockComment) return i;
      continue;
    }
    if (i + 1 < cbufSize) {
      char next = cbufData[i + 1];
      if (!scan.blockComment && c == '/' && next == '/') {
        scan.lineComment = true;
      } else if (!scan.lineComment && c == '/' && next == '*') {
        scan.blockComment = true;
      } else if (scan.blockComment && c == '*' && next == '/') {
        return i + 1;  // the line keeps the '*'; the '/' is the separator
      }
    }
    if (!scan.lineComment && !scan.blockComment && c == ';') return i;
    if (!scan.blockComment && IsLineBreak(c)) return i;
  }
  return cbufSize;
}

// Removes the first `count` bytes and the empty lines after them.
void Consume(int count) {
  while (count < cbufSize && (IsLineBreak(cbufData[count]) || cbufData[count] == ';')) count++;
  cbufSize -= count;
  memmove(cbufData, cbufData + count, (size_t)cbufSize);
}

}  // namespace

void Cbuf_Setup() { cbufSize = 0; }

void Cbuf_AddText(const char *text) {
  size_t length = strlen(text);
  if ((uint64_t)cbufSize + length >= (uint64_t)CBUF_SIZE) {
    Com_Print("Cbuf_AddText: overflow\n");
    return;
  }
  memcpy(cbufData + cbufSize, text, length);
  cbufSize += (int)length;
}

void Cbuf_InsertText(const char *text) {
  size_t length = strlen(text);
  if ((uint64_t)cbufSize + length + 1 > (uint64_t)CBUF_SIZE) {
    Com_Print("Cbuf_InsertText overflowed\n");
    return;
  }
  memmove(cbufData + length + 1, cbufData, (size_t)cbufSize);
  memcpy(cbufData, text, length);
  cbufData[length] = '\n';
  cbufSize += (int)length + 1;
}

void Cbuf_ExecuteText(execWhen_t when, const char *text) {
  switch (when) {
    case EXEC_NOW:
      if (text && *text) {
        Com_DevPrint("^3EXEC_NOW %s\n", text);
        Cmd_ExecuteLine(text);
      } else {
        Cbuf_RunLines();
        Com_DevPrint("^3EXEC_NOW %.*s\n", cbufSize, cbufData);
      }
      break;
    case EXEC_INSERT:
      Cbuf_InsertText(text);
      break;
    case EXECUTE_APPEND:
      Cbuf_AddText(text);
      break;
    default:
      Com_Raise(ERROR_FATAL, "Cbuf_ExecuteText: bad exec_when");
  }
}

void Cbuf_RunLines() {
  LineScan scan = {};
  while (cbufSize > 0) {
    if (cmdWaitCount > 0) {
      cmdWaitCount--;
      return;
    }
    int end = FindLineEnd(scan);
    bool separated = end < cbufSize;
    if (separated) scan = {};
    // A cut line would run its tail as a command of its own, so a line
    // that does not fit is dropped whole.
    if (end > CMD_LINE_LIMIT) {
      Consume(separated ? end + 1 : cbufSize);
      Com_Print("^3WARNING: dropped a command line of %i characters (at most %i)\n", end,
                CMD_LINE_LIMIT);
      continue;
    }
    char line[CMD_LINE_LIMIT + 1];
    memcpy(line, cbufData, (size_t)end);
    line[end] = 0;
    Consume(separated ? end + 1 : cbufSize);
    Cmd_ExecuteLine(line);
  }
}

void Cbuf_CopyPending(char *out, int size) {
  if (size <= 0) return;
  int n = cbufSize < size - 1 ? cbufSize : size - 1;
  memcpy(out, cbufData, n);
  out[n] = 0;
}
