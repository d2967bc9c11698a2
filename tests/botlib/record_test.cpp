// Records read from and written as blocks: every field kind and flag, the
// ranges and messages, and a record written and read back.
#include <random>

#include "botlib/bl_precomp.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"

namespace {

using xorm_test::BotLibHost;

// Text blocks are read into a plain struct and written out again, guided by tables that give each
// field's name, offset, kind and limits. A block passes through an in-memory script source into
// the record reader, which looks each name up in the table and stores the value at that offset;
// the writer walks the same table in order. The tests compare the return value, the stored bytes
// and the exact message. A member without a table row is unknown to both directions, so struct and
// table must be changed together.
struct point_t {
  int32_t x;
  float y;
};

// Holds one member for each case the tables can describe. The integers are 32 bits wide although
// their fields accept only 16-bit ranges, and tail sits behind the zero-length array to show that
// reading goes on after it.
struct record_t {
  char c;
  uint8_t uc;
  int32_t i;
  int32_t u;
  float f;
  float unit;
  int32_t bounded;
  char s[MAX_STRINGFIELD];
  int32_t arr[3];
  point_t point;
  float none[1];
  char tail;
};

// A row gives name, offset, kind with flags, array length, lowest and highest value, and the
// nested structure. The empty row ends the table, since no row count is kept anywhere.
const fieldDef_t POINT_FIELDS[] = {{"x", offsetof(point_t, x), FT_INT, 0, 0, 0, nullptr},
                                   {"y", offsetof(point_t, y), FT_FLOAT, 0, 0, 0, nullptr},
                                   {}};
const structDef_t POINT = {sizeof(point_t), POINT_FIELDS};

// The limits count only with FT_BOUNDED and the length only with FT_ARRAY. Row order is also the
// order in which fields are written.
const fieldDef_t FIELDS[] = {
    {"c", offsetof(record_t, c), FT_CHAR, 0, 0, 0, nullptr},
    {"uc", offsetof(record_t, uc), FT_CHAR | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"i", offsetof(record_t, i), FT_INT, 0, 0, 0, nullptr},
    {"u", offsetof(record_t, u), FT_INT | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"f", offsetof(record_t, f), FT_FLOAT, 0, 0, 0, nullptr},
    {"unit", offsetof(record_t, unit), FT_FLOAT | FT_BOUNDED, 0, 0, 1, nullptr},
    {"bounded", offsetof(record_t, bounded), FT_INT | FT_BOUNDED, 0, -5, 5, nullptr},
    {"s", offsetof(record_t, s), FT_STRING, 0, 0, 0, nullptr},
    {"arr", offsetof(record_t, arr), FT_INT | FT_ARRAY, 3, 0, 0, nullptr},
    {"point", offsetof(record_t, point), FT_STRUCT, 0, 0, 0, &POINT},
    {"none", offsetof(record_t, none), FT_FLOAT | FT_ARRAY, 0, 0, 0, nullptr},
    {"tail", offsetof(record_t, tail), FT_CHAR, 0, 0, 0, nullptr},
    {}};
const structDef_t RECORD = {sizeof(record_t), FIELDS};

class RecordTest : public BotLibHost {
 protected:
  // Reads the block into record; the messages after "file r, line 1: ".
  int ReadBlock(const std::string &text, record_t *record) {
    // The source's name appears in the messages as "file r". It is closed whether or not the read
    // succeeds.
    scriptSource_t *source = Source_OpenMemory(text.data(), int(text.size()), "r");
    int ok = Record_ReadBlock(source, &RECORD, record);
    Source_Close(source);
    return ok;
  }
};

TEST_F(RecordTest, FieldsRangesAndMessages) {
  // A bounded float has two messages: 1.5 is reported without its value, the whole number 2 with
  // it. An array stops after its declared length, so in { 1, 2, 3, 4 } the 4 is taken for a field
  // name.
  const struct {
    std::string block;
    const char *error;
  } cases[] = {
      {"{ nothing 1 }", "unknown structure field nothing"},
      {"{ i 40000 }", "value 40000 out of range [-32768, 32767]"},
      {"{ i -32769 }", "value -32769 out of range [-32768, 32767]"},
      {"{ u -1 }", "expected unsigned value, found -"},
      {"{ u 65536 }", "value 65536 out of range [0, 65535]"},
      {"{ c 300 }", "value 300 out of range [-128, 127]"},
      {"{ uc 256 }", "value 256 out of range [0, 255]"},
      {"{ unit 1.5 }", "float out of range [0.000000, 1.000000]"},
      {"{ unit 2 }", "value 2 out of range [0.000000, 1.000000]"},
      {"{ bounded 6 }", "value 6 out of range [-5, 5]"},
      {"{ i 2.5 }", "unexpected float"},
      {"{ i + 2 }", "unexpected punctuation +"},
      {"{ i x }", "expected number, found x"},
      {"{ s 5 }", "expected a string, found 5"},
      {"{ arr { 1, 2, 3, 4 } }", "unknown structure field 4"},
      {"{ arr { 1 2 } }", "expected a comma, found 2"},
      {"{ arr 1 }", "expected {, found 1"},
      {"x", "expected {, found x"},
      {"{ i", "couldn't read expected token"},
  };
  for (const auto &c : cases) {
    record_t record{};
    EXPECT_EQ(ReadBlock(c.block, &record), 0) << c.block;
    EXPECT_EQ(TakePrintText(), std::string("3:file r, line 1: ") + c.error + "\n") << c.block;
  }

  record_t record{};
  // The limits themselves are accepted, such as 255, -32768 and 65535. The zero-length array takes
  // its opening brace and nothing more, so tail follows directly without a closing one.
  ASSERT_EQ(ReadBlock("{ c 'A' uc 255 i -32768 u 65535 f -2 unit 0.5 bounded -5 "
                      "s \"" +
                          std::string(100, 'z') +
                          "\" arr { 1, 2 } point { x 3 y 0.25 } "
                          "none { tail -7 }",
                      &record),
            1);
  EXPECT_EQ(TakePrintText(), "");
  EXPECT_EQ(record.c, 'A');
  EXPECT_EQ(record.uc, 255);
  EXPECT_EQ(record.i, -32768);
  EXPECT_EQ(record.u, 65535);
  EXPECT_FLOAT_EQ(record.f, -2);
  EXPECT_FLOAT_EQ(record.unit, 0.5f);
  EXPECT_EQ(record.bounded, -5);
  // The field keeps 79 of the 100 characters and its terminator; the rest is dropped without an
  // error.
  EXPECT_EQ(std::string(record.s), std::string(79, 'z'));
  EXPECT_EQ(record.arr[0], 1);
  EXPECT_EQ(record.arr[1], 2);
  // A list may be shorter than the array; the element left out keeps the zero it started with.
  EXPECT_EQ(record.arr[2], 0);
  EXPECT_EQ(record.point.x, 3);
  EXPECT_FLOAT_EQ(record.point.y, 0.25f);
  EXPECT_EQ(record.tail, -7);

  record_t full{};
  ASSERT_EQ(ReadBlock("{ arr { 1, 2, 3 } }", &full), 1);
  EXPECT_EQ(full.arr[2], 3);
}

TEST_F(RecordTest, WrittenBlockIsExactAndReadsBack) {
  record_t record;
  // Clears padding and the unused end of the string as well, because the final comparison covers
  // every byte of the record.
  memset(&record, 0, sizeof(record));
  record.c = -3;
  record.uc = 200;
  record.i = 12;
  record.u = 7;
  record.f = 0.25f;
  record.unit = 1;
  record.bounded = 3;
  strcpy(record.s, "model.md3");
  record.arr[0] = 1;
  record.arr[1] = -2;
  record.arr[2] = 3;
  record.point = {4, 1.5f};
  record.tail = 65;
  char *text = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&text, &size);
  ASSERT_EQ(Record_WriteBlock(file, &RECORD, &record), 1);
  // The stream's buffer and size are final only after closing, and the buffer then belongs to the
  // caller, who frees it.
  fclose(file);
  const std::string written(text, size);
  free(text);
  EXPECT_EQ(
      written,
      "{\r\n\tc\t-3\r\n\tuc\t-56\r\n\ti\t12\r\n\tu\t7\r\n\tf\t0.25\r\n\tunit\t1\r\n"
      "\tbounded\t3\r\n\ts\t\"model.md3\"\r\n\tarr\t{1,-2,3}\r\n"
      "\tpoint\t\t{\r\n\t\tx\t4\r\n\t\ty\t1.5\r\n\t}\r\n\r\n\tnone\t{\r\n\ttail\t65\r\n}\r\n");

  // The unsigned character is written as a signed value; everything else
  // reads back as it was.
  record_t back;
  memset(&back, 0, sizeof(back));
  // Cuts out the uc line: 200 was written as 200 - 256 = -56, and an unsigned field accepts no
  // minus sign. The value is put back by hand before the comparison.
  const std::string readable =
      written.substr(0, written.find("\tuc")) + written.substr(written.find("\ti\t"));
  ASSERT_EQ(ReadBlock(readable, &back), 1) << TakePrintText();
  back.uc = record.uc;
  EXPECT_EQ(memcmp(&back, &record, sizeof(record)), 0);
}

// Damaged blocks read inside the sanitizers.
TEST_F(RecordTest, MutatedBlocks) {
  const std::string good =
      "{ c 'A' uc 9 i -3 u 4 f 1.5 unit 0.5 bounded 2 s \"x\" arr { 1, 2, 3 } "
      "point { x 3 y 0.25 } none { tail 1 }";
  // The fixed seed gives the same 500 blocks on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    record_t record;
    memset(&record, 0, sizeof(record));
    // The result is ignored, as a damaged block may be either refused or still readable.
    ReadBlock(xorm_test::MutateBytes(good, rng, {'{', '}', ',', '-', '"'}, 1), &record);
  }
  TakePrints();
}

}  // namespace
