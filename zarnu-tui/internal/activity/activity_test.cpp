/*
 * Checks the log from the formatted line down to the history and the file on disk. The fixture
 * resets the process-wide store and clock around each of its tests, since both outlive a single
 * test, and points HOME at a temporary folder so that real log files are written and read back.
 * The splitting of chunks and the history limit are tested on a HistoryStore of their own, without
 * the shared log.
 */
#include "zarnu-tui/internal/activity/activity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/env_testing.h"
#include "base/fileio.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "zarnu-tui/internal/activity/history_store.h"

namespace tui::activity {
namespace {

// Counts whole days from the epoch before adding the time, so hour and minute are the UTC time of
// day and the date does not matter.
std::chrono::system_clock::time_point utc(int hour, int minute) {
  return std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000 + hour) + std::chrono::minutes(minute));
}

// The process's log in a known state: an empty history, the clock at 9:05
// in UTC, log files under a temporary home.
class ActivityTest : public ::testing::Test {
 protected:
  // dir_ is declared before home_, so its path exists when HOME is set from it. tzset makes the C
  // library take up the new TZ, as localtime_r need not read it again by itself.
  ActivityTest() : tz_("TZ", "UTC"), home_("HOME", dir_.path().c_str()) {
    tzset();
    SetClockForTesting([this] { return at_; });
    Clear();
  }
  ~ActivityTest() override {
    // The file is closed while its folder still exists, and the clock is reset before at_ goes,
    // because the lambda set in the constructor reads at_ through this.
    Close();
    SetClockForTesting(nullptr);
    Clear();
  }
  std::string logPath() const { return dir_.path() + "/.zarnu/logs/zarnu-tui.log"; }

  std::chrono::system_clock::time_point at_ = utc(9, 5);
  base::ScopedTempDir dir_;

 private:
  base::ScopedEnv tz_;
  base::ScopedEnv home_;
};

TEST_F(ActivityTest, LinesReadAsTheConsoleShowsThem) {
  ASSERT_FALSE(EnableFileLogging());
  Info("zarnu-tools cmd start", {{"op", "analyze-scene"}, {"args", "bot analyze-scene --json"}});
  at_ = utc(12, 0);
  Warn("daemon call failed", {{"error", base::Error::New("dial: refused")}, {"path", "/tmp/a b.tolq"}});
  at_ = utc(0, 7);
  Error("odd values", {{"eq", "a=b"}, {"quote", "say \"hi\""}, {"empty", ""}, {"n", 42}, {"ok", true}});
  Debug("not shown", {{"k", "v"}});
  at_ = utc(23, 59);
  Info("zarnu-tools stderr", {{"op", "parse"}, {"output", "line one\nline two\n"}, {"code", 1}});
  // Four logged lines make seven history entries: the history splits the block at its line ends
  // and trims the indentation, which only the file keeps.
  const std::vector<std::string> want = {
      "9:05AM INFO zarnu-tools cmd start op=analyze-scene args=\"bot analyze-scene --json\"",
      "12:00PM WARN daemon call failed error=\"dial: refused\" path=\"/tmp/a b.tolq\"",
      "12:07AM ERRO odd values eq=\"a=b\" quote=\"say \\\"hi\\\"\" empty=\"\" n=42 ok=true",
      "11:59PM INFO zarnu-tools stderr op=parse output=",
      "line one",
      "line two",
      "code=1",
  };
  EXPECT_EQ(History(), want);
  Close();
  EXPECT_EQ(*base::ReadFile(logPath()),
            want[0] + "\n" + want[1] + "\n" + want[2] + "\n" + want[3] + "\n    line one\n    line two\n    code=1\n");

  // Clear empties the history; the file keeps its lines.
  Clear();
  Info("activity log cleared");
  EXPECT_EQ(History(), std::vector<std::string>{"11:59PM INFO activity log cleared"});
  EXPECT_NE(base::ReadFile(logPath())->find("code=1"), std::string::npos);
}

TEST(HistoryStoreTest, ChunksLinesAndTheLimit) {
  HistoryStore store;
  store.Write("half a ");
  EXPECT_TRUE(store.History().empty());
  // The first line end completes "half a line" across two chunks, the blank lines are dropped, and
  // "third" waits for a line end until Clear discards it.
  store.Write("line\n  second  \n\n   \nthird");
  EXPECT_EQ(store.History(), (std::vector<std::string>{"half a line", "second"}));
  store.Clear();
  store.Write("\n");
  EXPECT_TRUE(store.History().empty()) << "Clear drops the waiting text too";

  for (int i = 1; i <= 2001; ++i) store.Write("line " + std::to_string(i) + "\n");
  std::vector<std::string> h = store.History();
  ASSERT_EQ(h.size(), 2000u);
  EXPECT_EQ(h.front(), "line 2");
  EXPECT_EQ(h.back(), "line 2001");
}

TEST_F(ActivityTest, RotatesOnlyAFileAboveTenMebibytes) {
  std::string logs = dir_.path() + "/.zarnu/logs";
  ASSERT_EQ(::mkdir((dir_.path() + "/.zarnu").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  // The sizes are the limit itself and one byte more, the two sides of the strict comparison. The
  // .1 file is removed each round so that an earlier one cannot pass for a rotation.
  for (off_t size : {off_t{10485760}, off_t{10485761}}) {
    SCOPED_TRACE(size);
    ::unlink((logPath() + ".1").c_str());
    int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    ASSERT_FALSE(EnableFileLogging());
    Info("started");
    Close();
    struct stat log, old;
    ASSERT_EQ(::stat(logPath().c_str(), &log), 0);
    bool rotated = ::stat((logPath() + ".1").c_str(), &old) == 0;
    EXPECT_EQ(rotated, size > 10485760);
    if (rotated) {
      EXPECT_EQ(old.st_size, size);
      EXPECT_EQ(*base::ReadFile(logPath()), "9:05AM INFO started\n");
    } else {
      // The line "9:05AM INFO started" is 19 characters and its line end makes 20, appended to the
      // old content.
      EXPECT_EQ(log.st_size, size + 20);
    }
  }
}

TEST_F(ActivityTest, EnableFailsWhenTheFolderCannotBeMade) {
  // A plain file where the .zarnu folder belongs makes the folder creation fail, whatever rights
  // the test runs with.
  std::ofstream(dir_.path() + "/.zarnu") << "a file, not a folder";
  EXPECT_TRUE(EnableFileLogging());
  Info("still logged");
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(ActivityTest, ConcurrentLinesArriveWhole) {
  ASSERT_FALSE(EnableFileLogging());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  const std::regex whole("9:05AM INFO worker line n=[0-9]+ thread=[0-9] text=\"a b c d e f\"");
  std::thread reader([&] {
    while (!done.load()) {
      for (const std::string& line : History()) {
        if (!std::regex_match(line, whole)) torn++;
      }
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) Info("worker line", {{"n", i}, {"thread", t}, {"text", "a b c d e f"}});
    });
  }
  for (std::thread& w : workers) w.join();
  // Set only after the workers are joined, so the reader keeps copying the history for as long as
  // lines are being written.
  done = true;
  reader.join();
  Close();
  EXPECT_EQ(torn.load(), 0);
  // 8 threads write 1000 lines each: the file holds all 8000, while the history is cut to its
  // limit.
  EXPECT_EQ(History().size(), 2000u);
  std::istringstream file(*base::ReadFile(logPath()));
  int lines = 0;
  for (std::string line; std::getline(file, line); ++lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(lines, 8000);
}

}  // namespace
}  // namespace tui::activity
