/*
 * Runs the writer, the daemon logger and the reader against real files in temporary folders.
 * Entries go in through Write or Log and are checked as raw bytes or through ReadLogFile, so
 * encoding and parsing are tested against each other. The error stream is captured around Log to
 * check its printed form. frozen() fixes the clock for exact stamps, and sixty() gives lines of
 * known size, so that the moment of each rotation can be counted.
 */
#include "zarnud/internal/logging/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::logging {
namespace {

// The instant is 2026-12-26T17:00:00Z, which the tests expect as "ts"; the 5 must not show, since
// FormatLogTime keeps the seconds only.
base::Clock frozen() {
  return [] { return base::Time{1798304400, 5, 0}; };
}

// A line whose JSON form is 60 bytes with its newline.
LogEntry sixty(char c) {
  LogEntry e;
  e.Timestamp = "t";
  e.Level = "i";
  // The names, punctuation, one-letter values, empty "component" and newline take 47 bytes, so 13
  // letters make 60.
  e.Msg = std::string(13, c);
  return e;
}

TEST(FileWriterTest, RotationByCountedSize) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/logs/zarnud.log";
  LogEntry line = sixty('a');
  // The counts below all rest on this size, so it is checked first.
  ASSERT_EQ(jsonx::Marshal(line)->size() + 1, 60u) << *jsonx::Marshal(line);
  auto fw = NewFileWriter(path, 100, 3);
  ASSERT_TRUE(fw.ok());
  ASSERT_FALSE((*fw)->Write(line));
  EXPECT_EQ(base::ReadFile(path)->size(), 60u);
  // The first 60 bytes stay under the limit of 100; the second line makes 120 and triggers the
  // rotation, so path.1 holds both lines and the live file is empty.
  ASSERT_FALSE((*fw)->Write(sixty('b')));
  EXPECT_EQ(base::ReadFile(path + ".1")->size(), 120u);
  EXPECT_EQ(base::ReadFile(path)->size(), 0u);
  ASSERT_FALSE((*fw)->Write(sixty('c')));
  EXPECT_EQ(base::ReadFile(path)->size(), 60u);
  // Nine more lines, d to l, rotate after every second one: c and d, e and f, up to k and l. The
  // newest pair is then in path.1, g and h are in path.3, and the older pairs are gone.
  for (char c = 'd'; c < 'm'; c++) ASSERT_FALSE((*fw)->Write(sixty(c)));
  for (int n = 1; n <= 3; n++) EXPECT_EQ(access((path + "." + std::to_string(n)).c_str(), F_OK), 0);
  EXPECT_NE(access((path + ".4").c_str(), F_OK), 0);
  EXPECT_NE(base::ReadFile(path + ".1")->find("kkkk"), std::string::npos);
  ASSERT_FALSE((*fw)->Close());
  EXPECT_EQ((*fw)->Write(line).message().rfind("write log entry: ", 0), 0u);

  // A file already at the limit is rotated before it is opened.
  std::string full = dir.path() + "/full.log";
  std::ofstream(full) << std::string(100, 'x');
  auto again = NewFileWriter(full, 100, 3);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(base::ReadFile(full)->size(), 0u);
  EXPECT_EQ(base::ReadFile(full + ".1")->size(), 100u);
}

TEST(FileWriterTest, KeepsGivenStampAndRefusesLinksAndBadText) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/a.log";
  auto fw = NewFileWriter(path, 1 << 20, 3, frozen());
  ASSERT_TRUE(fw.ok());
  LogEntry e{"", "warn", "zarnud", "GET /x 404 1ms", "", "", "", "", "NOT_FOUND", "no route"};
  ASSERT_FALSE((*fw)->Write(e));
  e.Timestamp = "given";
  ASSERT_FALSE((*fw)->Write(e));
  EXPECT_EQ(*base::ReadFile(path),
            "{\"ts\":\"2026-12-26T17:00:00Z\",\"level\":\"warn\",\"component\":\"zarnud\",\"msg\":\"GET /x 404 1ms\","
            "\"code\":\"NOT_FOUND\",\"message\":\"no route\"}\n"
            "{\"ts\":\"given\",\"level\":\"warn\",\"component\":\"zarnud\",\"msg\":\"GET /x 404 1ms\","
            "\"code\":\"NOT_FOUND\",\"message\":\"no route\"}\n");
  // A lone 0xff is not UTF-8, so the encoder refuses the entry before anything is written.
  e.Msg = "\xff";
  EXPECT_EQ((*fw)->Write(e).message().rfind("marshal log entry: ", 0), 0u);

  std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "keep";
  std::string link = dir.path() + "/zarnud.log";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The link is not a regular file to Lstat, so no rotation moves it; the open then fails without
  // following it, and the target keeps its text.
  auto refused = NewFileWriter(link, 100, 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("open log file: ", 0), 0u);
  EXPECT_EQ(*base::ReadFile(victim), "keep");

  // A file that another user owns is refused (the fallback folder is
  // shared): a writer for another user than the file's owner refuses it on
  // any machine, and where this process may give a file away it refuses a
  // file that really is another user's.
  std::string foreign = dir.path() + "/foreign.log";
  std::ofstream(foreign) << "";
  auto others = NewFileWriter(foreign, 100, 3, {}, geteuid() + 1);
  ASSERT_FALSE(others.ok());
  EXPECT_EQ(others.error().message(), "open log file: open " + foreign + ": operation not permitted");
  // The same file opens for its real owner, which shows that the refusal above came from the owner
  // check.
  ASSERT_TRUE(NewFileWriter(foreign, 100, 3, {}, geteuid()).ok());
  if (chown(foreign.c_str(), 65534, 65534) == 0) {
    EXPECT_FALSE(NewFileWriter(foreign, 100, 3).ok());
  }
}

TEST(DaemonLoggerTest, StampsAndComponent) {
  base::ScopedTempDir dir;
  auto fw = NewFileWriter(dir.path() + "/d.log", 1 << 20, 3);
  ASSERT_TRUE(fw.ok());
  DaemonLogger log(*fw, "zarnud", frozen());
  testing::internal::CaptureStderr();
  // The stamp "old" and the component "x" must give way to the logger's own.
  log.Log(LogEntry{"old", "warn", "x", "GET /api/nope 404 2ms", "", "", "", "", "NOT_FOUND", "no \"route\""});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" GET /api/nope 404 2ms code=NOT_FOUND message=\"no \\\"route\\\"\"\n"), std::string::npos) << err;
  // The stamp is 19 characters and a space. Only its length is checked, since its text depends on
  // the machine's time zone.
  EXPECT_EQ(err.size(), 20 + std::string("GET /api/nope 404 2ms code=NOT_FOUND message=\"no \\\"route\\\"\"\n").size());
  auto page = ReadLogFile(dir.path() + "/d.log", 0, 10, "", "", false);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].Timestamp, "2026-12-26T17:00:00Z");
  EXPECT_EQ(page->entries[0].Component, "zarnud");
  EXPECT_EQ(page->entries[0].Message, "no \"route\"");
}

TEST(CutLogTextTest, FitsTheEncodedBoundAndMarksTheCut) {
  const std::string mark = kLogCutMark;
  const size_t m = mark.size();
  // Longer than the mark, so that a text with this tail passes its bound and is cut.
  const std::string tail(20, 'z');
  // The bounds are written as budget plus mark. For the control byte the budget is 7: "ab" takes 2
  // and the escape 6, one too many, so "ab" is kept. For the whole character it is 4: "x", one
  // two-byte letter and the first byte of the next fit, and the cut steps back over that half
  // letter.
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"fits", "abc", 3, "abc"},
      {"a quote takes two", "a\"" + tail, 3 + m, "a\"" + mark},
      {"a control byte takes six", "ab\x01" + tail, 2 + 5 + m, "ab" + mark},
      {"the mark alone", tail, 3, mark},
      {"a character stays whole", "x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1 + 2 + 1 + m,
       "x\xc3\xa9" + mark},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CutLogText(c.text, c.max), c.want) << c.name;

  // Whatever a line holds, its encoded form stays far below the reader's
  // 64 KiB, and it still reads back.
  LogEntry e;
  e.Msg = std::string(70000, '\x01');
  e.Message = std::string(70000, '"');
  e.Error = std::string(70000, 'e');
  BoundLogEntry(&e);
  base::Result<std::string> line = jsonx::Marshal(e);
  ASSERT_TRUE(line.ok());
  // Three members reach the bound; the 200 bytes leave room for names, punctuation and the empty
  // members.
  EXPECT_LT(line->size(), 3 * kMaxLogTextBytes + 200);
  EXPECT_TRUE(e.Msg.ends_with(mark));
  EXPECT_EQ(ParseLogLine(*line).Error.substr(0, 10), "eeeeeeeeee");
}

TEST(FileWriterTest, EveryLineIsBoundedWhoeverWritesIt) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/b.log";
  auto fw = NewFileWriter(path, 1 << 30, 3, frozen());
  ASSERT_TRUE(fw.ok());
  LogEntry e;
  e.Level = "warn";
  e.Msg = "GET /api/" + std::string(20000, '\x01') + " 401 1ms";
  e.Message = std::string(70000, 'x');
  ASSERT_FALSE((*fw)->Write(e));
  DaemonLogger log(*fw, "zarnud", frozen());
  testing::internal::CaptureStderr();
  log.Log(e);
  std::string err = testing::internal::GetCapturedStderr();
  // The cut counts a \x01 as six bytes, so 679 of them stay in Msg, and each takes four when
  // printed; with Message the line stays below the limit.
  EXPECT_LT(err.size(), 3 * kMaxLogTextBytes);
  auto page = ReadLogFile(path, 0, 10, "", "", true);
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->entries.size(), 2u);
  for (const LogEntry& read : page->entries) {
    EXPECT_TRUE(read.Msg.starts_with("GET /api/\x01"));
    EXPECT_TRUE(read.Message.ends_with(kLogCutMark));
  }
}

TEST(DaemonLoggerTest, ControlCharactersCannotSplitTheErrorStreamLine) {
  base::ScopedTempDir dir;
  auto fw = NewFileWriter(dir.path() + "/d.log", 1 << 20, 3);
  ASSERT_TRUE(fw.ok());
  DaemonLogger log(*fw, "zarnud", frozen());
  testing::internal::CaptureStderr();
  // U+2028 and U+2029 (a scene id's, say) end a line for a Unicode reader.
  const std::string msg =
      "GET /x\r\n2026/01/01 00:00:00 forged\t\x01\x7f /s1\xe2\x80\xa8"
      "2026/01/01 00:00:00 forged\xe2\x80\xa9 404 1ms";
  log.Log(LogEntry{"", "warn", "", msg, "", "", "", "", "C\nD\xe2\x80\xa8", "m\nn\xe2\x80\xa9"});
  std::string err = testing::internal::GetCapturedStderr();
  // The one line feed left is the line's own end.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(
      err.find(" GET /x\\r\\n2026/01/01 00:00:00 forged\\t\\x01\\x7f /s1\\u20282026/01/01 00:00:00 forged\\u2029 404 "
               "1ms code=C\\nD\\u2028 message=\"m\\nn\\u2029\"\n"),
      std::string::npos)
      << err;
  // Both separators begin with these two bytes. The cut mark does too, but nothing here is long
  // enough to be cut.
  EXPECT_EQ(err.find("\xe2\x80"), std::string::npos) << err;
  // The file keeps the message as it was, its JSON escaping the controls
  // and writing the two separators as themselves.
  auto page = ReadLogFile(dir.path() + "/d.log", 0, 10, "", "", false);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].Msg, msg);
  std::string file = *base::ReadFile(dir.path() + "/d.log");
  EXPECT_NE(file.find(" /s1\xe2\x80\xa8"
                      "2026/01/01 00:00:00 forged\xe2\x80\xa9 404 1ms\""),
            std::string::npos)
      << file;
}

TEST(ReadLogFileTest, PagingFiltersAndPlainText) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/m.log";
  {
    std::ofstream out(path);
    for (int i = 1; i <= 250; i++) out << "{\"level\":\"info\",\"msg\":\"Disk line " << i << "\"}\n";
    out << "\n2026-01-01 10:00:00 WRN  careful \r\n";
    out << "x ERR first INF second\n";
    out << "{broken WRN json\n";
    out << "{\"level\":\"WARN\",\"msg\":\"upper\"}\n";
  }
  auto tail = ReadLogFile(path, 0, 100, "info", "disk", true);
  ASSERT_TRUE(tail.ok());
  ASSERT_EQ(tail->entries.size(), 100u);
  EXPECT_EQ(tail->entries.front().Msg, "Disk line 151");
  // The 250 numbered lines and the four odd ones; the blank line is not counted, and the filters
  // do not lower the total.
  EXPECT_EQ(tail->total, 254);
  auto end = ReadLogFile(path, 240, 100, "", "disk", false);
  ASSERT_EQ(end->entries.size(), 10u);
  EXPECT_EQ(end->entries.front().Msg, "Disk line 241");
  EXPECT_TRUE(ReadLogFile(path, 250, 100, "", "disk", false)->entries.empty());
  auto warn = ReadLogFile(path, 0, 0, "warn", "", false);
  // The plain line and the broken JSON line. "WARN" does not equal "warn", and the line with two
  // markers is read as info. The limit 0 stands for 100.
  ASSERT_EQ(warn->entries.size(), 2u);
  EXPECT_EQ(warn->entries[0].Timestamp, "2026-01-01 10:00:00");
  EXPECT_EQ(warn->entries[0].Msg, "careful");
  // The line begins with a brace but does not decode, so it is read as plain text and what
  // precedes the marker becomes the stamp.
  EXPECT_EQ(warn->entries[1].Timestamp, "{broken");
  LogEntry mixed = ParseLogLine("x ERR first INF second");
  EXPECT_EQ(mixed.Level, "info");
  EXPECT_EQ(mixed.Msg, "second");

  // A page whose end would pass what an int64 holds ends at the last line.
  auto far = ReadLogFile(path, 250, INT64_MAX, "", "", false);
  ASSERT_TRUE(far.ok());
  // Without filters 254 lines are kept, so four remain after offset 250.
  ASSERT_EQ(far->entries.size(), 4u);
  EXPECT_EQ(far->entries.back().Msg, "upper");
  EXPECT_EQ(ReadLogFile(path, INT64_MAX - 1, INT64_MAX, "", "", false)->entries.size(), 0u);

  std::ofstream(dir.path() + "/long.log") << std::string(70000, 'a') << "\n";
  // 70000 bytes without a line feed pass the reader's limit, which fails the whole read.
  EXPECT_FALSE(ReadLogFile(dir.path() + "/long.log", 0, 10, "", "", false).ok());
  EXPECT_FALSE(ReadLogFile(dir.path() + "/none.log", 0, 10, "", "", false).ok());
}

}  // namespace
}  // namespace zarnud::logging
