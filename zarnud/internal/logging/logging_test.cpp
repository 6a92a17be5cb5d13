#include "zarnud/internal/logging/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::logging {
namespace {

base::Clock frozen() {
  return [] { return base::Time{1798304400, 5, 0}; };
}

// A line whose JSON form is 60 bytes with its newline.
LogEntry sixty(char c) {
  LogEntry e;
  e.Timestamp = "t";
  e.Level = "i";
  e.Msg = std::string(13, c);
  return e;
}

TEST(FileWriterTest, RotationByCountedSize) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/logs/zarnud.log";
  LogEntry line = sixty('a');
  ASSERT_EQ(jsonx::Marshal(line)->size() + 1, 60u) << *jsonx::Marshal(line);
  auto fw = NewFileWriter(path, 100, 3);
  ASSERT_TRUE(fw.ok());
  ASSERT_FALSE((*fw)->Write(line));
  EXPECT_EQ(base::ReadFile(path)->size(), 60u);
  ASSERT_FALSE((*fw)->Write(sixty('b')));
  EXPECT_EQ(base::ReadFile(path + ".1")->size(), 120u);
  EXPECT_EQ(base::ReadFile(path)->size(), 0u);
  ASSERT_FALSE((*fw)->Write(sixty('c')));
  EXPECT_EQ(base::ReadFile(path)->size(), 60u);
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
  e.Msg = "\xff";
  EXPECT_EQ((*fw)->Write(e).message().rfind("marshal log entry: ", 0), 0u);

  std::string victim = dir.path() + "/victim";
  std::ofstream(victim) << "keep";
  std::string link = dir.path() + "/zarnud.log";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  auto refused = NewFileWriter(link, 100, 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("open log file: ", 0), 0u);
  EXPECT_EQ(*base::ReadFile(victim), "keep");

  // A file that another user owns is refused (the fallback folder is shared).
  std::string foreign = dir.path() + "/foreign.log";
  std::ofstream(foreign) << "";
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0) << "the test needs to give a file to another user";
  EXPECT_FALSE(NewFileWriter(foreign, 100, 3).ok());
}

TEST(DaemonLoggerTest, StampsAndComponent) {
  base::ScopedTempDir dir;
  auto fw = NewFileWriter(dir.path() + "/d.log", 1 << 20, 3);
  ASSERT_TRUE(fw.ok());
  DaemonLogger log(*fw, "zarnud", frozen());
  testing::internal::CaptureStderr();
  log.Log(LogEntry{"old", "warn", "x", "GET /api/nope 404 2ms", "", "", "", "", "NOT_FOUND", "no \"route\""});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" GET /api/nope 404 2ms code=NOT_FOUND message=\"no \\\"route\\\"\"\n"), std::string::npos) << err;
  EXPECT_EQ(err.size(), 20 + std::string("GET /api/nope 404 2ms code=NOT_FOUND message=\"no \\\"route\\\"\"\n").size());
  auto page = ReadLogFile(dir.path() + "/d.log", 0, 10, "", "", false);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].Timestamp, "2026-12-26T17:00:00Z");
  EXPECT_EQ(page->entries[0].Component, "zarnud");
  EXPECT_EQ(page->entries[0].Message, "no \"route\"");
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
  EXPECT_EQ(tail->total, 254);
  auto end = ReadLogFile(path, 240, 100, "", "disk", false);
  ASSERT_EQ(end->entries.size(), 10u);
  EXPECT_EQ(end->entries.front().Msg, "Disk line 241");
  EXPECT_TRUE(ReadLogFile(path, 250, 100, "", "disk", false)->entries.empty());
  auto warn = ReadLogFile(path, 0, 0, "warn", "", false);
  ASSERT_EQ(warn->entries.size(), 2u);
  EXPECT_EQ(warn->entries[0].Timestamp, "2026-01-01 10:00:00");
  EXPECT_EQ(warn->entries[0].Msg, "careful");
  EXPECT_EQ(warn->entries[1].Timestamp, "{broken");
  LogEntry mixed = ParseLogLine("x ERR first INF second");
  EXPECT_EQ(mixed.Level, "info");
  EXPECT_EQ(mixed.Msg, "second");

  std::ofstream(dir.path() + "/long.log") << std::string(70000, 'a') << "\n";
  EXPECT_FALSE(ReadLogFile(dir.path() + "/long.log", 0, 10, "", "", false).ok());
  EXPECT_FALSE(ReadLogFile(dir.path() + "/none.log", 0, 10, "", "", false).ok());
}

}  // namespace
}  // namespace zarnud::logging
