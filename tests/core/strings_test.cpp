// Bounded copies and formatting, compares, colour codes, file names,
// fields, the name hash, CRC-32 and byte order.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/print_capture.h"

namespace {

using xorm_test::PrintCapture;

// Filling dest with 'x' first shows which bytes the copy touches. A size of 5 takes "abcd" and
// puts the terminator in dest[4], so dest[5] must keep its 'x'. With "ab" and size 8, strncpy
// would have zeroed dest[3].
TEST(BoundedCopy, CopiesAtMostSizeMinusOneAndNeverPads) {
  char dest[8];
  memset(dest, 'x', sizeof(dest));
  Orv_strncpyz(dest, "abcdef", 5);
  EXPECT_STREQ(dest, "abcd");
  EXPECT_EQ(dest[5], 'x');
  // Size 1 is the smallest legal size and leaves room for the terminator alone; size 0 is fatal,
  // as MisuseIsFatal checks.
  Orv_strncpyz(dest, "abcdef", 1);
  EXPECT_STREQ(dest, "");
  memset(dest, 'x', sizeof(dest));
  Orv_strncpyz(dest, "ab", 8);
  EXPECT_STREQ(dest, "ab");
  EXPECT_EQ(dest[3], 'x');
}

TEST(BoundedCopy, ConcatenationCutsAtTheBufferEnd) {
  char dest[8] = "abc";
  // The size is that of the whole buffer, not the room left: three of the eight bytes are used and
  // one goes to the terminator, so four of the seven new characters fit.
  Orv_strcat(dest, sizeof(dest), "defghij");
  EXPECT_STREQ(dest, "abcdefg");
  // A full buffer is still a legal target as long as its terminator lies inside the size.
  Orv_strcat(dest, sizeof(dest), "");
  EXPECT_STREQ(dest, "abcdefg");
}

// Each call ends its process with status 1, so EXPECT_EXIT runs it in a child and matches the
// message, as a regular expression, against the child's stderr. Wrapping the calls in functions
// delays them until they are in that child.
TEST(BoundedCopyDeathTest, MisuseIsFatal) {
  struct Case {
    const char *message;
    std::function<void()> run;
  };
  // The buffers are static so that the lambdas can use them without a capture.
  static char full[4] = {'a', 'b', 'c', 'd'};  // no terminator inside its size
  static char small[4] = "";
  // A null source given to Orv_strcat is reported under the name Orv_strncpyz, because the check
  // that catches it is there. The last case pads its output to 32000 characters, which is too long
  // even for the internal buffer; that is fatal, unlike text that is merely too long for dest.
  const Case cases[] = {
      {"Sys_Error: Orv_strncpyz: NULL dest", [] { Orv_strncpyz(nullptr, "a", 4); }},
      {"Sys_Error: Orv_strncpyz: NULL src", [] { Orv_strncpyz(small, nullptr, 4); }},
      {"Sys_Error: Orv_strncpyz: destsize < 1", [] { Orv_strncpyz(small, "a", 0); }},
      {"Sys_Error: Orv_strcat: already overflowed", [] { Orv_strcat(full, 4, "x"); }},
      {"Sys_Error: Orv_strncpyz: NULL src", [] { Orv_strcat(small, 4, nullptr); }},
      {"Sys_Error: Com_sprintf: NULL dest", [] { Com_sprintf(nullptr, 4, "x"); }},
      {"Sys_Error: Com_sprintf: destsize < 1", [] { Com_sprintf(small, 0, "x"); }},
      {"Sys_Error: Com_sprintf: overflowed bigbuffer",
       [] { Com_sprintf(small, 4, "%32000s", "x"); }},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), c.message) << c.message;
  }
}

// Reading stops at the first character that does not belong to the number, and text without digits
// gives 0. Out of range, where atoi is undefined, the value clamps: 2147483648 is one above
// INT_MAX and gives INT_MAX, and the twenty-digit cases do not fit in 64 bits either.
TEST(Numbers, ParseIntReadsLikeAtoiAndSaturates) {
  struct Case {
    const char *text;
    int value;
  };
  for (Case c : {Case{"42", 42}, Case{"  -17x", -17}, Case{"+8", 8}, Case{"", 0}, Case{"-", 0},
                 Case{"abc", 0}, Case{"2147483647", INT_MAX}, Case{"2147483648", INT_MAX},
                 Case{"-2147483648", INT_MIN}, Case{"-99999999999999999999", INT_MIN},
                 Case{"99999999999999999999", INT_MAX}}) {
    EXPECT_EQ(Com_ParseInt(c.text), c.value) << c.text;
  }
}

TEST(Formatting, SprintfCutsWithAWarning) {
  PrintCapture printed;
  char dest[8];
  // The return value is the length stored, 7, and not the 10 that snprintf would report. The
  // wanted length appears only in the warning.
  EXPECT_EQ(Com_sprintf(dest, sizeof(dest), "%s", "0123456789"), 7);
  EXPECT_STREQ(dest, "0123456");
  EXPECT_EQ(printed.Take(), "^3Com_sprintf: overflow of 10 in 8\n");
  // Seven digits and the terminator fill the eight bytes exactly, which is not an overflow and so
  // must print nothing.
  EXPECT_EQ(Com_sprintf(dest, sizeof(dest), "%d", 1234567), 7);
  EXPECT_STREQ(dest, "1234567");
  EXPECT_EQ(printed.Take(), "");
}

// The warning's print may format again (a capture's flush, the log's first
// opening): the cut text must already be in dest by then.
char nestedOut[64];
// Stands in for a print handler that itself formats. It ignores the captured text and writes to a
// buffer of its own, so the inner and the outer result can be checked separately.
void FlushFormatting(const char *) { Com_sprintf(nestedOut, sizeof(nestedOut), "%s", "nested"); }

TEST(Formatting, SprintfWarningThatFormatsAgainLeavesTheResult) {
  char capture[8];  // the warning does not fit: it flushes at once
  Com_StartCapture(capture, sizeof(capture), FlushFormatting);
  char dest[8];
  EXPECT_EQ(Com_sprintf(dest, sizeof(dest), "%s", "0123456789"), 7);
  Com_StopCapture();
  // This proves that the callback ran; without it the check of dest would pass even if nothing had
  // been nested.
  EXPECT_STREQ(nestedOut, "nested");
  EXPECT_STREQ(dest, "0123456");
}

// Two buffers are used in turn, so a result lasts only until the second call after it. The third
// call returns the address of a and overwrites "a-1" with "c".
TEST(Formatting, TempBuffersAlternateAndCutLongText) {
  const char *a = Com_FormatTemp("%s-%d", "a", 1);
  const char *b = Com_FormatTemp("%s-%d", "b", 2);
  EXPECT_STREQ(a, "a-1");
  EXPECT_STREQ(b, "b-2");
  EXPECT_NE(a, b);
  const char *c = Com_FormatTemp("c");
  EXPECT_EQ(c, a);
  std::string big(40000, 'y');
  const char *cut = Com_FormatTemp("%s", big.c_str());
  // The text of 40000 characters is cut to 31999 plus the terminator, without an error.
  EXPECT_EQ(strlen(cut), 31999u);
}

// The function takes no size, and its longest result here is 63 characters and a terminator, so
// dest needs 64 bytes. The text of 64 characters just loses its last one. The text of 70 keeps 28
// from the front and 29 from the end around the five characters of " ... ", 62 in all.
TEST(Formatting, TruncateMiddleKeepsBothEnds) {
  char dest[64];
  std::string sixtyFour(64, 'a');
  Com_TruncateMiddle(dest, sixtyFour.c_str());
  EXPECT_EQ(std::string(dest), std::string(63, 'a'));
  std::string longer = std::string(30, 'h') + std::string(10, 'm') + std::string(30, 't');
  Com_TruncateMiddle(dest, longer.c_str());
  EXPECT_EQ(std::string(dest), std::string(28, 'h') + " ... " + std::string(29, 't'));
  EXPECT_EQ(strlen(dest), 62u);
}

TEST(Compare, FoldingsAndNullOrder) {
  struct Case {
    const char *a, *b;
    int n;
    int stricmp, stricmpn, strncmp;
  };
  // '_' is 95, between 'A' (65) and 'a' (97): Orv_stricmp folds to lower case and puts it before
  // "a", while Orv_stricmpn folds to upper case and puts it after. Byte 0x80 is 128 for
  // Orv_stricmp but -128 for the other two, which again turns the order round. Null sorts before a
  // string and equals null. Code that sorts with one function and searches with another would
  // therefore disagree.
  const Case cases[] = {
      {"_", "a", 1, -1, 1, -1},  // lower-case folding vs upper-case folding
      {"ABC", "abc", 3, 0, 0, -1},  {"abcd", "abcE", 3, -1, 0, 0},  // n limits the compare
      {"\x80", "a", 1, 1, -1, -1},                                  // unsigned vs signed bytes
      {"ab", "abc", 5, -1, -1, -1}, {nullptr, "a", 1, -1, -1, -1},
      {"a", nullptr, 1, 1, 1, 1},   {nullptr, nullptr, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // A std::string must not be built from a null pointer, so the trace names null operands
    // itself.
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(Orv_stricmp(c.a, c.b), c.stricmp);
    EXPECT_EQ(Orv_stricmpn(c.a, c.b, c.n), c.stricmpn);
    EXPECT_EQ(Orv_strncmp(c.a, c.b, c.n), c.strncmp);
  }
  EXPECT_EQ(Orv_streq("a", "a"), 1);
  EXPECT_EQ(Orv_streq("a", "A"), 0);
  EXPECT_EQ(Orv_streq(nullptr, nullptr), 1);
  EXPECT_EQ(Orv_streq("a", nullptr), 0);
}

// A match is returned as a pointer into the searched text, an empty needle matches at its start,
// and no match gives null.
TEST(Search, StristrSuffixAndCount) {
  const char *text = "Hello World";
  EXPECT_EQ(Orv_stristr(text, "WORLD"), text + 6);
  EXPECT_EQ(Orv_stristr(text, ""), text);
  EXPECT_EQ(Orv_stristr(text, "worlds"), nullptr);
  EXPECT_EQ(Orv_stristr("", "a"), nullptr);
  EXPECT_EQ(Com_HasSuffix("maps/Q.BSP", ".bsp"), 1);
  // The name is shorter than the suffix here, which simply counts as no match.
  EXPECT_EQ(Com_HasSuffix("bsp", ".bsp"), 0);
  EXPECT_EQ(Orv_CharCount("a/b/c/", '/'), 3);
}

TEST(Editing, CaseChainedAppendAndReplace) {
  char text[32] = "MiXeD 1_z";
  EXPECT_STREQ(Orv_strlwr(text), "mixed 1_z");
  EXPECT_STREQ(Orv_strupr(text), "MIXED 1_Z");
  char chain[32];
  // Orv_stradd writes at the pointer it is given, so chain needs no initial terminator, and it
  // returns the address of the new terminator for the next call. It takes no size: the caller must
  // know that the text fits.
  char *end = Orv_stradd(chain, "ab");
  end = Orv_stradd(end, "cd");
  EXPECT_STREQ(chain, "abcd");
  EXPECT_EQ(end, chain + 4);

  struct Case {
    const char *pattern, *replacement, *text;
    int size, count;
    const char *result;
  };
  // The size limits the result including its terminator. In the 8-byte case each replacement adds
  // two characters, so "aaa" grows to 5 and then 7; a third would make 9, so the last 'a' stays
  // and the count is 2. An empty pattern replaces nothing.
  const Case cases[] = {
      {"ab", "x", "abcabab", 32, 3, "xcxx"}, {"ab", "yz", "abcab", 32, 2, "yzcyz"},
      {"a", "aa", "aXa", 32, 2, "aaXaa"},    // scanning goes on after the insertion
      {"a", "bbb", "aaa", 8, 2, "bbbbbba"},  // the third would not fit in 8 bytes
      {"", "x", "abc", 32, 0, "abc"},        {"q", "x", "abc", 32, 0, "abc"},
  };
  for (const Case &c : cases) {
    char buffer[32];
    Orv_strncpyz(buffer, c.text, sizeof(buffer));
    EXPECT_EQ(Orv_ReplaceAll(c.pattern, c.replacement, buffer, c.size), c.count) << c.text;
    EXPECT_STREQ(buffer, c.result) << c.text;
  }
}

TEST(ColorCodes, StripAndVisibleLength) {
  struct Case {
    const char *text, *stripped, *printable;
    int visible;
  };
  // A caret followed by another caret or a newline is ordinary text: in "^^1" the first stays and
  // "^1" goes. The visible length counts what colour stripping leaves, control and high bytes
  // included, so the tab case gives 6 although only four characters are printable.
  const Case cases[] = {
      {"^1red^^7", "red^", "red^", 4},
      {"^^1", "^", "^", 1},
      {"a^", "a^", "a^", 2},
      {"a^\nb", "a^\nb", "a^b", 4},
      {"\ttab\x80^3!", "\ttab\x80!", "tab!", 6},
      {"", "", "", 0},
  };
  for (const Case &c : cases) {
    char buffer[32];
    EXPECT_EQ(Orv_VisibleLength(c.text), c.visible) << c.text;
    Orv_strncpyz(buffer, c.text, sizeof(buffer));
    EXPECT_STREQ(Orv_StripColor(buffer), c.stripped) << c.text;
    // Both strip functions edit in place, so the buffer is filled afresh for the second.
    Orv_strncpyz(buffer, c.text, sizeof(buffer));
    EXPECT_STREQ(Orv_StripNonPrintable(buffer), c.printable) << c.text;
  }
  EXPECT_EQ(Orv_VisibleLength(nullptr), 0);
}

TEST(FileNames, PiecesOfPaths) {
  EXPECT_STREQ(Com_FileNameOfPath("maps/sub/q.bsp"), "q.bsp");
  EXPECT_STREQ(Com_FileNameOfPath("q.bsp"), "q.bsp");
  // Only a dot after the last slash starts an extension; the one in "a.b" belongs to a directory.
  EXPECT_STREQ(Com_ExtensionOf("maps/a.b/c"), "");
  EXPECT_STREQ(Com_ExtensionOf("c.tar.gz"), "gz");
  EXPECT_STREQ(Com_ExtensionOf("c."), "");

  char out[16];
  Com_DropExtension("maps/a.b/c.bsp", out, sizeof(out));
  EXPECT_STREQ(out, "maps/a.b/c");
  Com_DropExtension("maps/a.b/c", out, sizeof(out));
  EXPECT_STREQ(out, "maps/a.b/c");
  Com_DropExtension("longname.ext", out, 5);
  EXPECT_STREQ(out, "long");
  char same[16] = "model.md3";
  // Source and destination may be the same buffer.
  Com_DropExtension(same, same, sizeof(same));
  EXPECT_STREQ(same, "model");

  char path[12] = "cfg/auto";
  // The full name needs 13 bytes and the buffer has 12, so the added extension loses its last
  // letter.
  Com_AddMissingExtension(path, sizeof(path), ".cfg");
  EXPECT_STREQ(path, "cfg/auto.cf");  // cut to the buffer
  char named[16] = "auto.txt";
  Com_AddMissingExtension(named, sizeof(named), ".cfg");
  EXPECT_STREQ(named, "auto.txt");
}

TEST(Fields, SplitInPlace) {
  struct Case {
    const char *text;
    int max;
    char separator;
    int count;
    std::vector<std::string> fields;
  };
  // With a comma, leading blanks of a field are skipped and trailing ones kept. A trailing
  // separator adds no field, so "a," counts 1. Empty text counts 0, except with a maximum of 1,
  // where it counts as one empty field.
  const Case cases[] = {
      {" a , b ,c", 4, ',', 3, {"a ", "b ", "c", ""}},
      {"", 1, ',', 1, {""}},
      {"", 3, ',', 0, {"", "", ""}},
      {"a,", 3, ',', 1, {"a", "", ""}},
      {"a,,b", 3, ',', 3, {"a", "", "b"}},
      {"a,b,c,d", 2, ',', 2, {"a", "b"}},        // the last field is cut, the rest ignored
      {" x\n y", 3, '\n', 2, {" x", " y", ""}},  // no white-space skipping
  };
  for (const Case &c : cases) {
    char buffer[64];
    Orv_strncpyz(buffer, c.text, sizeof(buffer));
    char *fields[8];
    EXPECT_EQ(Com_SplitFields(buffer, fields, c.max, c.separator), c.count) << c.text;
    // The loop runs to the maximum and not to the count: unused slots must point to an empty
    // string, so callers may read them all.
    for (int i = 0; i < c.max; i++) EXPECT_EQ(fields[i], c.fields[i]) << c.text << " field " << i;
  }
}

TEST(Fields, SkipFieldsAndChars) {
  const char *text = "one two  three";
  EXPECT_STREQ(Com_SkipFields(text, 2, " "), "three");
  // With too few fields to skip, the result is the start of the text, just as for a count of 0.
  EXPECT_EQ(Com_SkipFields(text, 3, " "), text);
  EXPECT_EQ(Com_SkipFields(text, 0, " "), text);
  EXPECT_STREQ(Com_SkipFields(text, 1, " "), "two  three");
  EXPECT_STREQ(Com_SkipChars("  \tx y", " \t"), "x y");
  EXPECT_EQ(Com_SkipChars(nullptr, " "), nullptr);
}

TEST(Numbers, NumericIntegralAndClasses) {
  struct Case {
    const char *text;
    int numeric;
  };
  const Case cases[] = {{"1.5", 1}, {"-3", 1}, {"1e3", 1}, {"", 0}, {"1x", 0}, {"abc", 0}};
  for (const Case &c : cases) EXPECT_EQ(Orv_IsNumeric(c.text), c.numeric) << c.text;
  EXPECT_EQ(Orv_IsIntegral(3.0f), 1);
  EXPECT_EQ(Orv_IsIntegral(3.5f), 0);
  // The lower limit of int is a valid float, but 2147483648 is one past the upper limit and must
  // be refused, since converting it to int would be undefined.
  EXPECT_EQ(Orv_IsIntegral(-2147483648.0f), 1);
  EXPECT_EQ(Orv_IsIntegral(2147483648.0f), 0);
  EXPECT_EQ(Orv_IsIntegral(1e30f), 0);
  EXPECT_EQ(Orv_IsIntegral(NAN), 0);
  EXPECT_TRUE(Orv_isprint(' ') && Orv_isprint('~') && !Orv_isprint(127) && !Orv_isprint('\t'));
  EXPECT_TRUE(Orv_isalpha('q') && Orv_isalpha('Q') && !Orv_isalpha('1'));
  EXPECT_TRUE(Orv_islower('a') && !Orv_islower('A') && Orv_isupper('Z') && !Orv_isupper('z'));
}

TEST(Hash, FoldsCaseSlashesAndExtension) {
  int index = Com_HashName("models/foo", 1024);
  // The fixed number pins the algorithm itself; the next two checks only prove that spelling
  // variants share its slot.
  EXPECT_EQ(index, 46);
  EXPECT_EQ(Com_HashName("Models/Foo.md3", 1024), index);
  EXPECT_EQ(Com_HashName("models\\foo.tga", 1024), index);
  // Large tables see the high bits of the 64-bit accumulator.
  EXPECT_EQ(Com_HashName("models/players/sarge", 65536), 24856);
  EXPECT_EQ(Com_HashName("textures/base_wall/concrete", 1 << 30), 462345776);
}

TEST(Checksum, Crc32CheckValues) {
  EXPECT_EQ(CRC32_Block("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32_Block("", 0), 0u);
  const char *fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(CRC32_Block(fox, (int)strlen(fox)), 0x414FA339u);
  unsigned char all[256];
  // All byte values take part, including those above 127, which a signed read would make negative.
  for (int i = 0; i < 256; i++) all[i] = (unsigned char)i;
  EXPECT_EQ(CRC32_Block(all, 256), 0x29058C73u);
}

TEST(ByteOrder, SwapsAndCopies) {
  EXPECT_EQ(Swap16(0x0180), (int16_t)-32767);  // 0x8001, sign-extended
  EXPECT_EQ((int)Swap16(0x0180), -32767);
  EXPECT_EQ(Swap32(0x11223344), 0x44332211);
  EXPECT_EQ(Swap64(0x1122334455667788LL), (int64_t)0x8877665544332211ULL);
  float one = 1.0f;  // bytes 00 00 80 3F
  float swapped = SwapFloat(one);
  // The swapped float is a denormal number, so its bytes are checked instead of its value.
  unsigned char bytes[4];
  memcpy(bytes, &swapped, 4);
  EXPECT_EQ(bytes[0], 0x3F);
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(SwapFloat(swapped), 1.0f);
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[4] = {0, 0, 0, 0};
  // The destination comes first, and the source may be a plain byte array.
  CopySwap16(dst, src);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[1], 1);
  CopySwap32(dst, src);
  EXPECT_EQ(memcmp(dst, "\x04\x03\x02\x01", 4), 0);
  EXPECT_EQ(NoSwap32(0x11223344), 0x11223344);
}

}  // namespace
