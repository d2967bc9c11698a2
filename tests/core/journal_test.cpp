// Console lines and the journal through the running program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/engine_runner.h"

using namespace xorm_test;

namespace {

constexpr int kTimeoutMs = 30000;
void PutInt32(std::string *out, int32_t value) {
  for (int i = 0; i < 4; i++) out->push_back((char)(((uint32_t)value >> (8 * i)) & 0xff));
}

int32_t GetInt32(const std::string &in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)(unsigned char)in[at + i] << (8 * i);
  return (int32_t)v;
}

// One 32-byte journal record followed by its data.
std::string Record(int32_t time, int32_t type, int32_t ptrLength, const std::string &data = "") {
  std::string out;
  for (int32_t field : {time, type, 0, 0, ptrLength}) PutInt32(&out, field);
  out.append(12, '\0');
  return out + data;
}

std::string NoneRecords(int count, int32_t time) {
  std::string out;
  for (int i = 0; i < count; i++) out += Record(time + 100 * i, 0, 0);
  return out;
}

TEST(ConsoleInput, PipedLinesRunWithoutLeadingSlashes) {
  EngineSandbox box;
  RunResult r = box.Run({}, "echo piped\n/echo slash\n\\echo back\nquit\n", kTimeoutMs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r, "\npiped\n")) << r.err;
  EXPECT_TRUE(Has(r, "\nslash\n")) << r.err;
  EXPECT_TRUE(Has(r, "\nback\n")) << r.err;
}

// Run 1 records; the configuration files then change on disk; run 2 replays
// the same console lines and the recorded file contents, and ignores its
// own standard input.
TEST(Journal, ReplayRepeatsLinesAndRecordedConfigurationFiles) {
  EngineSandbox box;
  box.WriteBase("rodave3/autoexec.cfg", "echo cfg-original\n");
  RunResult rec =
      box.Run({"+set", "journal", "1"}, "echo line1\nexec autoexec.cfg\nquit\n", kTimeoutMs);
  ASSERT_EQ(rec.status, 0) << rec.err;
  EXPECT_TRUE(Has(rec, "Journaling events\n"));
  ASSERT_TRUE(box.dir().Exists("home/.ov3a/velmo/journal.dat"));
  ASSERT_TRUE(box.dir().Exists("home/.ov3a/velmo/journaldata.dat"));

  box.WriteBase("rodave3/autoexec.cfg", "echo cfg-CHANGED\n");
  box.WriteBase("rodave3/ov3config.cfg", "echo was-missing\n");
  RunResult rep = box.Run({"+set", "journal", "2"}, "echo not-journaled\n", kTimeoutMs);
  EXPECT_EQ(rep.status, 0) << rep.err;
  EXPECT_TRUE(Has(rep, "Replaying journaled events\n"));
  EXPECT_TRUE(Has(rep, "\nline1\n")) << rep.err;
  EXPECT_FALSE(Has(rep, "cfg-CHANGED")) << rep.err;
  EXPECT_FALSE(Has(rep, "was-missing")) << rep.err;
  EXPECT_FALSE(Has(rep, "not-journaled")) << rep.err;
  EXPECT_TRUE(Has(rep, "couldn't exec ov3config.cfg")) << rep.err;
  // Once at start-up and once from the console line.
  size_t first = Find(rep.err, "cfg-original\n");
  ASSERT_NE(first, std::string::npos) << rep.err;
  EXPECT_NE(Find(rep.err, "cfg-original\n", first + 1), std::string::npos) << rep.err;
}

// Every record is 32 bytes with zero padding and pointer, followed by
// exactly its data; the records fill the file.
TEST(Journal, RecordsHoldNoPointerOrPaddingBytes) {
  EngineSandbox box;
  RunResult rec = box.Run({"+set", "journal", "1"}, "echo one\necho two\nquit\n", kTimeoutMs);
  ASSERT_EQ(rec.status, 0) << rec.err;
  std::string file = box.dir().Read("home/.ov3a/velmo/journal.dat");
  size_t at = 0;
  int consoles = 0;
  while (at + 32 <= file.size()) {
    int32_t type = GetInt32(file, at + 4), length = GetInt32(file, at + 16);
    EXPECT_GE(type, 0);
    EXPECT_LE(type, 5);
    EXPECT_EQ(file.substr(at + 20, 12), std::string(12, '\0')) << "record at " << at;
    ASSERT_GE(length, 0);
    if (type == 5) {
      consoles++;
      ASSERT_GT(length, 0);
      EXPECT_EQ(file[at + 32 + length - 1], '\0');  // the line's terminator
    }
    at += 32 + (size_t)length;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_GE(consoles, 1);
}

TEST(Journal, MissingFilesTurnJournalingOff) {
  EngineSandbox box;
  RunResult r = box.Run({"+set", "journal", "2"}, "journal\nquit\n", kTimeoutMs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r, "Replaying journaled events\nCouldn't open journal files\n")) << r.err;
  EXPECT_TRUE(Has(r, "\"journal\" is:\"0^7\"")) << r.err;
}

TEST(Journal, RecordCutInTheMiddleIsFatal) {
  EngineSandbox box;
  RunResult rec = box.Run({"+set", "journal", "1"}, "echo one\nquit\n", kTimeoutMs);
  ASSERT_EQ(rec.status, 0) << rec.err;
  std::string file = box.dir().Read("home/.ov3a/velmo/journal.dat");
  ASSERT_GT(file.size(), 40u);
  // Cut inside the console record's data, before the quit arrives.
  size_t cut = 0;
  for (size_t at = 0; at + 32 <= file.size(); at += 32 + (size_t)GetInt32(file, at + 16)) {
    if (GetInt32(file, at + 4) == 5) {
      cut = at + 32 + 3;
      break;
    }
  }
  ASSERT_GT(cut, 0u);
  box.WriteHome("velmo/journal.dat", file.substr(0, cut));
  RunResult rep = box.Run({"+set", "journal", "2"}, "", kTimeoutMs);
  EXPECT_NE(rep.status, 0);
  EXPECT_TRUE(Has(rep, "Error reading from journal file")) << rep.err;
  EXPECT_FALSE(Has(rep, "\none\n")) << rep.err;
}

// Replay trusts nothing in the file: each of these is refused the same way.
TEST(Journal, BrokenRecordsAreRefused) {
  const struct {
    const char *what;
    std::string record;
  } cases[] = {
      {"negative type", Record(300, -1, 0)},
      {"unknown type", Record(300, 6, 0)},
      {"negative data length", Record(300, 5, -4)},
      {"data beyond the file", Record(300, 5, 0x7fffffff, "echo x")},
  };
  for (const auto &c : cases) {
    EngineSandbox box;
    box.WriteHome("velmo/journal.dat", NoneRecords(2, 100) + c.record + NoneRecords(50, 400));
    box.WriteHome("velmo/journaldata.dat", "");
    RunResult r = box.Run({"+set", "journal", "2"}, "", kTimeoutMs);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_TRUE(Has(r, "Error reading from journal file")) << c.what << "\n" << r.err;
  }
}

// Console data without a terminator in the file still runs as one line.
TEST(Journal, ReplayedConsoleLineGetsATerminator) {
  EngineSandbox box;
  std::string journal = NoneRecords(1, 100) + Record(150, 5, 9, "echo abcd") +
                        Record(160, 5, 4, "quit") + NoneRecords(50, 200);
  box.WriteHome("velmo/journal.dat", journal);
  box.WriteHome("velmo/journaldata.dat", "");
  RunResult r = box.Run({"+set", "journal", "2"}, "", kTimeoutMs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r, "\nabcd\n")) << r.err;
}

// A configuration read whose recorded length lies beyond the data file.
TEST(Journal, BrokenDataFileIsFatal) {
  EngineSandbox box;
  box.WriteHome("velmo/journal.dat", NoneRecords(50, 100));
  std::string data;
  PutInt32(&data, 1000);
  PutInt32(&data, 0);
  box.WriteHome("velmo/journaldata.dat", data + "short");
  RunResult r = box.Run({"+set", "journal", "2"}, "", kTimeoutMs);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r, "Read from journalDataFile failed")) << r.err;
}

}  // namespace
