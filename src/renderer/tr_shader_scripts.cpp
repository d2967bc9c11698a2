// Shader script files: reading them, repairing two known stock files,
// checking their braces, joining them into one text and indexing the
// definitions by name.
#include <cstring>
#include <vector>

#include "core/parse.h"
#include "core/strings.h"
#include "renderer/tr_local.h"

namespace {

constexpr int kMaxListed = 16384;
constexpr int kMaxScriptPath = 71;  // "scripts/" and the name

// The joined text, the start of its extended part and the index: per
// bucket, text positions ending in a null entry, the last definition first.
char *scriptText;
const char *extendedStart;
const char **textIndex[SHADER_TEXT_HASH_SIZE];

struct stockFix_t {
  const char *name;
  int length;
  int markerAt;
  const char *marker;
  int markerLength;
  int commentAt[4];  // "/*" and "*/" pairs; 0 ends the list
};

// Both only turn known-broken definitions into comments.
const stockFix_t kStockFixes[] = {
    {"sfx.shader", 116073, 93457, "textures/sfx/xfinalfog\r\n", 24, {93457, 93663, 0, 0}},
    {"sky.shader", 35910, 15678, "\tcloudparms ", 12, {10199, 10899, 15529, 16322}},
};

void ApplyStockFixes(const char *name, char *text, int length) {
  for (const stockFix_t &fix : kStockFixes) {
    if (strcmp(name, fix.name) || length != fix.length) continue;
    if (memcmp(text + fix.markerAt, fix.marker, fix.markerLength)) continue;
    for (int i = 0; i < 4 && fix.commentAt[i]; i++)
      memcpy(text + fix.commentAt[i], i & 1 ? "*/" : "/*", 2);
  }
}

// Checks that every definition is a name and a closed brace block. A
// broken front is cut (the new beginning returned through start); a
// later error drops the file (false).
bool CheckBraces(const char *path, char *text, const char **start) {
  Com_StartParse(path);
  const char *p = text;
  bool accepted = false;
  *start = text;
  for (;;) {
    char name[MAX_TOKEN_CHARS];
    Orv_strncpyz(name, Com_ParseTokenEx(&p, 1), sizeof(name));
    if (!name[0] || !p) return true;
    int nameLine = Com_CurrentParseLine();
    const char *token = Com_ParseTokenEx(&p, 1);
    if (strcmp(token, "{")) {
      if (token[0])
        ri.RendererPrint(PRINT_DEVELOPER,
                         "File %s: shader \"%s\" on line %d missing opening brace (found \"%s\" on "
                         "line %d)\n",
                         path, name, nameLine, token, Com_CurrentParseLine());
      else
        ri.RendererPrint(PRINT_DEVELOPER,
                         "File %s: shader \"%s\" on line %d missing opening brace\n", path, name,
                         nameLine);
      if (accepted) {
        ri.RendererPrint(PRINT_WARNING, "Ignoring entire file '%s' due to error.\n", path);
        return false;
      }
      if (!p) return true;
      Com_SkipLine(&p);
      *start = p;
      continue;
    }
    accepted = true;
    if (!Com_SkipBraces(&p, 1)) {
      ri.RendererPrint(PRINT_WARNING,
                       "WARNING: Ignoring shader file %s. Shader \"%s\" on line %d missing closing "
                       "brace.\n",
                       path, name, nameLine);
      return false;
    }
  }
}

char *ReadOne(const char *name, int *lengthOut) {
  char path[MAX_TOKEN_CHARS];
  if (strlen("scripts/") + strlen(name) > (size_t)kMaxScriptPath) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: shader file name too long, skipped: scripts/%s\n",
                     name);
    return nullptr;
  }
  Com_sprintf(path, sizeof(path), "scripts/%s", name);
  void *buffer = nullptr;
  int length = ri.FS_ReadFile(path, &buffer);
  if (length < 0 || !buffer) {
    R_ContentError("Couldn't load %s", path);
    return nullptr;
  }
  auto *text = (char *)buffer;
  ApplyStockFixes(name, text, length);
  const char *start;
  if (!CheckBraces(path, text, &start)) {
    ri.FS_FreeFile(buffer);
    return nullptr;
  }
  if (start != text) memmove(text, start, strlen(start) + 1);
  *lengthOut = Com_SqueezeScript(text);
  return text;
}

// Appends the accepted texts, the last listed first, each with a line end.
char *Append(char *at, std::vector<char *> &texts) {
  for (size_t i = texts.size(); i-- > 0;) {
    if (!texts[i]) continue;
    size_t length = strlen(texts[i]);
    memcpy(at, texts[i], length);
    at += length;
    *at++ = '\n';
    ri.FS_FreeFile(texts[i]);
  }
  *at = 0;
  return at;
}

// Calls visit with each definition's position and name, in text order.
template <typename F>
void WalkDefinitions(F &&visit) {
  const char *p = scriptText;
  for (;;) {
    const char *at = p;
    const char *name = Com_ParseTokenEx(&p, 1);
    if (!name[0] || !p) return;
    visit(at, Com_HashName(name, SHADER_TEXT_HASH_SIZE));
    if (!Com_SkipBraces(&p, 0)) return;
  }
}

void BuildIndex() {
  static int counts[SHADER_TEXT_HASH_SIZE];
  memset(counts, 0, sizeof(counts));
  int total = 0;
  WalkDefinitions([&](const char *, int hash) {
    counts[hash]++;
    total++;
  });
  auto *slots = (const char **)ri.Hunk_Alloc(
      (int)(sizeof(const char *) * ((size_t)total + SHADER_TEXT_HASH_SIZE)), HUNK_LOW);
  for (int i = 0; i < SHADER_TEXT_HASH_SIZE; i++) {
    textIndex[i] = slots;
    slots += counts[i] + 1;  // the null end stays from the cleared block
  }
  // The highest free slot first: the last definition leads its bucket.
  WalkDefinitions([&](const char *at, int hash) { textIndex[hash][--counts[hash]] = at; });
}

char **ListScripts(const char *extension, int *count) {
  char **list = ri.FS_ListFilesByExtension("scripts", extension, count);
  if (*count > kMaxListed) *count = kMaxListed;
  if (!list) *count = 0;
  return list;
}

}  // namespace

int R_ReadShaderScripts(char **names, int count, char **buffers) {
  int total = 0;
  for (int i = 0; i < count; i++) {
    int length = 0;
    buffers[i] = ReadOne(names[i], &length);
    total += length;
  }
  return total;
}

void R_LoadShaderScripts() {
  scriptText = nullptr;
  extendedStart = nullptr;
  memset(textIndex, 0, sizeof(textIndex));
  int numPlain = 0, numExtended = 0;
  char **plain = ListScripts(".shader", &numPlain);
  char **extended = ARB_ProgramsAvailable() ? ListScripts(".shaderx", &numExtended) : nullptr;
  if (!numPlain && !numExtended) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: no shader files found\n");
    if (plain) ri.FS_ReleaseFileList(plain);
    if (extended) ri.FS_ReleaseFileList(extended);
    return;
  }
  std::vector<char *> plainTexts(numPlain), extendedTexts(numExtended);
  int64_t sum = R_ReadShaderScripts(extended, numExtended, extendedTexts.data());
  sum += R_ReadShaderScripts(plain, numPlain, plainTexts.data());
  sum += 1 + 2 * ((int64_t)numPlain + numExtended);
  scriptText = (char *)ri.Hunk_Alloc((int)sum, HUNK_LOW);
  char *end = Append(scriptText, plainTexts);
  extendedStart = end;
  Append(end, extendedTexts);
  if (plain) ri.FS_ReleaseFileList(plain);
  if (extended) ri.FS_ReleaseFileList(extended);
  BuildIndex();
}

const char *R_FindShaderText(const char *strippedName, int *isExtended) {
  if (!scriptText) return nullptr;
  const char **bucket = textIndex[Com_HashName(strippedName, SHADER_TEXT_HASH_SIZE)];
  for (; bucket && *bucket; bucket++) {
    const char *p = *bucket;
    if (Orv_stricmp(Com_ParseTokenEx(&p, 1), strippedName)) continue;
    // The position may stand on the line end before the extended part;
    // the name itself tells which part it lies in.
    if (isExtended) *isExtended = p && p - strlen(strippedName) >= extendedStart;
    return *bucket;
  }
  return nullptr;
}
