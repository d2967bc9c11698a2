// Records read from and written as "{ name value ... }" blocks, guided by
// tables of field descriptors.
#include <cstring>

#include "botlib/bl_precomp.h"
#include "core/strings.h"
#include "core/types.h"

namespace {

// Scans the table in order up to the entry with a null name, so a table lacking that entry would
// be read past its end. Names match by exact case, and the first of two equal names wins.
const fieldDef_t *FindField(const fieldDef_t *fields, const char *name) {
  for (const fieldDef_t *f = fields; f->name; ++f) {
    if (!strcmp(f->name, name)) return f;
  }
  return nullptr;
}

// Both ends belong to the range. They are 64 bits wide so that a value is compared before it is
// narrowed to its field.
struct range_t {
  int64_t low, high;
};

// The width sets the starting range: a char field spans 8 bits, and an int field only 16 although
// it is stored in four bytes. Bounds can narrow that range but never widen it: a signed char
// bounded to 0 and 200 accepts 0 to 127.
range_t IntegerRange(const fieldDef_t *fd) {
  bool isUnsigned = fd->type & FT_UNSIGNED;
  range_t range = (fd->type & FT_TYPE) == FT_CHAR
                      ? (isUnsigned ? range_t{0, 255} : range_t{-128, 127})
                      : (isUnsigned ? range_t{0, 65535} : range_t{-32768, 32767});
  if (fd->type & FT_BOUNDED) {
    if (fd->floatmin > float(range.low)) range.low = int64_t(fd->floatmin);
    if (fd->floatmax < float(range.high)) range.high = int64_t(fd->floatmax);
  }
  return range;
}

// A minus sign arrives as a punctuation token of its own, so "-5" takes two reads. An unsigned
// field refuses it before looking at the number. The field is written only after its checks pass,
// so a refused value leaves the old contents.
bool ReadNumber(scriptSource_t *source, const fieldDef_t *fd, void *p) {
  scriptToken_t token;
  if (!Source_RequireToken(source, &token)) return false;
  bool negative = false;
  if (token.type == TT_PUNCTUATION) {
    if (fd->type & FT_UNSIGNED) {
      Source_ReportError(source, "expected unsigned value, found %s", token.string);
      return false;
    }
    if (strcmp(token.string, "-")) {
      Source_ReportError(source, "unexpected punctuation %s", token.string);
      return false;
    }
    negative = true;
    if (!Source_RequireToken(source, &token)) return false;
  }
  if (token.type != TT_NUMBER) {
    Source_ReportError(source, "expected number, found %s", token.string);
    return false;
  }
  const int kind = fd->type & FT_TYPE;
  const bool bounded = fd->type & FT_BOUNDED;
  // Text with a fraction fits float fields only, while a whole number is accepted by both kinds
  // and converted further down.
  if (token.subtype & TT_FLOAT) {
    if (kind != FT_FLOAT) {
      Source_ReportError(source, "unexpected float");
      return false;
    }
    float value = negative ? -token.floatvalue : token.floatvalue;
    if (bounded && (value < fd->floatmin || value > fd->floatmax)) {
      Source_ReportError(source, "float out of range [%f, %f]", double(fd->floatmin),
                         double(fd->floatmax));
      return false;
    }
    memcpy(p, &value, sizeof(value));
    return true;
  }
  // The negation is done on the unsigned 64-bit value, where wrapping is defined, and the cast
  // then gives the signed result: 5 becomes 2^64 - 5, read back as -5.
  int64_t value = int64_t(negative ? 0 - token.intvalue : token.intvalue);
  if (kind == FT_FLOAT) {
    float f = float(value);
    if (bounded && (f < fd->floatmin || f > fd->floatmax)) {
      Source_ReportError(source, "value %lld out of range [%f, %f]", (long long)value,
                         double(fd->floatmin), double(fd->floatmax));
      return false;
    }
    memcpy(p, &f, sizeof(f));
    return true;
  }
  range_t range = IntegerRange(fd);
  // This must come before the narrowing below: 65537 is refused here for an int field instead of
  // being cut down to fit.
  if (value < range.low || value > range.high) {
    Source_ReportError(source, "value %lld out of range [%lld, %lld]", (long long)value,
                       (long long)range.low, (long long)range.high);
    return false;
  }
  if (kind == FT_CHAR) {
    *(int8_t *)p = int8_t(value);
  } else {
    int32_t word = int32_t(value);
    memcpy(p, &word, sizeof(word));
  }
  return true;
}

bool ReadChar(scriptSource_t *source, const fieldDef_t *fd, void *p) {
  scriptToken_t token;
  if (!Source_RequireToken(source, &token)) return false;
  // A literal token keeps its quotes, so for 'a' the character is at index 1.
  if (token.type == TT_LITERAL) {
    *(char *)p = token.string[1];
    return true;
  }
  // The token is already taken, so it goes back for ReadNumber to read again, together with any
  // minus sign it may be.
  Source_UnreadToken(source, &token);
  return ReadNumber(source, fd, p);
}

// One element at p; *size tells how far the next one lies.
bool ReadElement(scriptSource_t *source, const fieldDef_t *fd, byte *p, int *size) {
  scriptToken_t token;
  switch (fd->type & FT_TYPE) {
    case FT_CHAR:
      *size = 1;
      return ReadChar(source, fd, p);
    case FT_INT:
    case FT_FLOAT:
      *size = 4;
      return ReadNumber(source, fd, p);
    case FT_STRING:
      *size = MAX_STRINGFIELD;
      if (!Source_RequireKind(source, TT_STRING, 0, &token)) return false;
      // The quotes go first so that they don't use up room: the 80-byte field holds up to 79
      // characters and the terminator, and longer text is cut.
      Token_StripQuotes(token.string);
      Orv_strncpyz((char *)p, token.string, MAX_STRINGFIELD);
      return true;
    case FT_STRUCT:
      if (!fd->substruct) {
        Source_ReportError(source, "BUG: no sub structure defined");
        return false;
      }
      *size = fd->substruct->size;
      return Record_ReadBlock(source, fd->substruct, p) != 0;
    default:
      *size = 0;
      return true;
  }
}

// The value (or array of values) of one field.
bool ReadField(scriptSource_t *source, const fieldDef_t *fd, byte *p) {
  const bool array = fd->type & FT_ARRAY;
  int count = 1;
  if (array) {
    if (!Source_RequireString(source, "{")) return false;
    count = fd->maxarray;
  }
  scriptToken_t token;
  for (int i = 0; i < count; ++i) {
    // Checked before each element, so "{}" is an empty array and a comma may stand before the
    // closing brace when there is room for more elements.
    if (array && Source_AcceptString(source, "}")) break;
    int size = 0;
    if (!ReadElement(source, fd, p, &size)) return false;
    p += size;
    if (!array) continue;
    if (!Source_RequireToken(source, &token)) return false;
    if (!strcmp(token.string, "}")) break;
    if (strcmp(token.string, ",")) {
      Source_ReportError(source, "expected a comma, found %s", token.string);
      return false;
    }
  }
  return true;
}

bool Tabs(FILE *file, int depth) {
  for (int i = 0; i < depth; ++i) {
    if (fputc('\t', file) == EOF) return false;
  }
  return true;
}

// "%f" without its trailing zeros and point: 1.5, 2, 0.25.
bool WriteFloat(FILE *file, float value) {
  char text[128];
  // "%f" gives six decimals, so 2 starts as "2.000000". The zeros are removed up to the point and
  // then the point itself, which leaves the zeros of a whole part alone: "10.000000" ends as "10".
  snprintf(text, sizeof(text), "%f", double(value));
  size_t length = strlen(text);
  while (length > 1 && text[length - 1] == '0') text[--length] = '\0';
  if (length > 1 && text[length - 1] == '.') text[--length] = '\0';
  return fputs(text, file) >= 0;
}

bool WriteElement(FILE *file, const fieldDef_t *fd, const byte *p, int depth, int *size) {
  switch (fd->type & FT_TYPE) {
    case FT_CHAR:
      *size = 1;
      return fprintf(file, "%d", int(*(const int8_t *)p)) >= 0;
    case FT_INT: {
      *size = 4;
      int32_t value;
      memcpy(&value, p, sizeof(value));
      return fprintf(file, "%d", value) >= 0;
    }
    case FT_FLOAT: {
      *size = 4;
      float value;
      memcpy(&value, p, sizeof(value));
      return WriteFloat(file, value);
    }
    case FT_STRING:
      *size = MAX_STRINGFIELD;
      // The precision stops the read after 79 characters, even if the field has no terminator.
      return fprintf(file, "\"%.*s\"", MAX_STRINGFIELD - 1, (const char *)p) >= 0;
    case FT_STRUCT:
      *size = fd->substruct ? fd->substruct->size : 0;
      // A struct field without a sub structure fails the whole write. Otherwise the nested block
      // calls back into this code one level deeper.
      return fd->substruct && Record_WriteBlockIndented(file, fd->substruct, p, depth + 1);
    default:
      *size = 0;
      return true;
  }
}

// An array is written with all its maxarray elements, used or not, since the record carries no
// count: three give "{1,2,3}".
bool WriteField(FILE *file, const fieldDef_t *fd, const byte *record, int depth) {
  const bool array = fd->type & FT_ARRAY;
  if (!Tabs(file, depth + 1) || fprintf(file, "%s\t", fd->name) < 0) return false;
  if (array && fputc('{', file) == EOF) return false;
  int count = array ? fd->maxarray : 1;
  const byte *p = record + fd->offset;
  for (int i = 0; i < count; ++i) {
    int size = 0;
    if (!WriteElement(file, fd, p, depth, &size)) return false;
    p += size;
    if (array && fputc(i < count - 1 ? ',' : '}', file) == EOF) return false;
  }
  return fputs("\r\n", file) >= 0;
}

}  // namespace

// Fields may come in any order. One that is missing keeps its earlier contents, and one given
// twice is read twice into the same place. Struct fields come back here through ReadElement, and
// each call takes its own closing brace.
int Record_ReadBlock(scriptSource_t *source, const structDef_t *def, void *record) {
  scriptToken_t token;
  if (!Source_RequireString(source, "{")) return 0;
  if (!Source_RequireToken(source, &token)) return 0;
  for (;;) {
    if (!strcmp(token.string, "}")) return 1;
    const fieldDef_t *fd = FindField(def->fields, token.string);
    if (!fd) {
      Source_ReportError(source, "unknown structure field %s", token.string);
      return 0;
    }
    if (!ReadField(source, fd, (byte *)record + fd->offset)) return 0;
    if (!Source_RequireToken(source, &token)) return 0;
  }
}

// Fields go out in table order with one more tab than the braces. The first failed write ends the
// work, leaving a partial block in the file.
int Record_WriteBlockIndented(FILE *file, const structDef_t *def, const void *record, int depth) {
  if (!Tabs(file, depth) || fputs("{\r\n", file) < 0) return 0;
  for (const fieldDef_t *fd = def->fields; fd->name; ++fd) {
    if (!WriteField(file, fd, (const byte *)record, depth)) return 0;
  }
  if (!Tabs(file, depth) || fputs("}\r\n", file) < 0) return 0;
  return 1;
}

int Record_WriteBlock(FILE *file, const structDef_t *def, const void *record) {
  return Record_WriteBlockIndented(file, def, record, 0);
}
