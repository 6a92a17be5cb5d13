/*
 * Checks the logger by the exact bytes it produces: records go through real Logger objects into an
 * in-memory capture writer, a file or a redirected standard error, and the result is compared with
 * a literal line or parsed back. Most cases build their logger with testLogger, whose fixed clock
 * keeps the expected timestamps constant. The case on the default logger expects the initial one
 * still in place and leaves its replacement installed, so a case that calls ConfigureDefault must
 * not run before it in the same process.
 */
#include "zarnu-tools/code/src/common/logging/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::logging {
namespace {

// Returns the same instant on every call, so records made at different moments, even on different
// threads, carry equal times.
base::Clock fixedClock() {
  return [] { return base::FromUnixMillis(1767225600000); };  // 2026-01-01T00:00:00Z
}

// A small record to pass through JSON() as a field value. The descriptor lists name before count,
// and the encoded object has its keys in that order.
struct Record {
  std::string name;
  int64_t count = 0;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once on first use and kept for the life of the process; later calls return the same
    // descriptor.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("name", &Record::name),
        jsonx::Field("count", &Record::count),
    });
    return *d;
  }
};

// Sets the level to debug so that no record is dropped, and leaves timestamps at their default,
// on. Cases that need either setting changed fill in Options themselves.
std::shared_ptr<Logger> testLogger(std::shared_ptr<Writer> out, Format format, bool caller,
                                   std::string prefix = "zarnu-tools") {
  Logger::Options o;
  o.out = std::move(out);
  o.format = format;
  o.level = Level::kDebug;
  o.prefix = std::move(prefix);
  o.caller = caller;
  o.clock = fixedClock();
  return std::make_shared<Logger>(std::move(o));
}

TEST(LoggerTest, LevelAndFormatWords) {
  // "  WARN \n" is trimmed and lowered to "warn" and matches, while "warning" is not one of the
  // five words and so falls back to info, not to warn.
  const struct {
    const char* text;
    Level level;
  } levels[] = {
      {"", Level::kInfo},       {"debug", Level::kDebug},  {"  WARN \n", Level::kWarn}, {"Error", Level::kError},
      {"fatal", Level::kFatal}, {"warning", Level::kInfo}, {"trace", Level::kInfo},     {"info", Level::kInfo},
  };
  for (const auto& c : levels) EXPECT_EQ(parseLevel(c.text), c.level) << c.text;
  const struct {
    const char* text;
    Format format;
  } formats[] = {
      {"JSON", Format::kJSON}, {" json ", Format::kJSON}, {"logfmt", Format::kLogfmt}, {"LogFmt", Format::kLogfmt},
      {"yaml", Format::kText}, {"", Format::kText},       {"text", Format::kText},
  };
  for (const auto& c : formats) EXPECT_EQ(parseFormatter(c.text), c.format) << c.text;
  // The numbers behind the lowest and highest level are pinned too, since renumbering the enum
  // would not disturb the comparisons by name above.
  EXPECT_EQ(static_cast<int>(Level::kDebug), -4);
  EXPECT_EQ(static_cast<int>(Level::kFatal), 12);
}

TEST(LoggerTest, JSONKeysInTheirFixedOrder) {
  auto out = std::make_shared<CaptureWriter>();
  auto log = testLogger(out, Format::kJSON, /*caller=*/true)->With({{"command", "bot"}});
  // The caller field must show the line where the log call starts, so that call has to stay
  // directly below this one.
  const int line = __LINE__ + 1;
  log->Info("entity extraction complete", {{"total", 3},
                                           {"failed", JSON(std::vector<Record>{{"a<b", 1}})},
                                           {"ratio", 0.5},
                                           {"ok", true},
                                           {"left", uint64_t{7}},
                                           {"error", base::Error::New("boom")},
                                           {"took", std::chrono::milliseconds(1500)}});
  // Stops the test here if nothing was written, before the first element is read.
  ASSERT_EQ(out->Writes().size(), 1u);
  // The field given to With comes before those of the call. The caller path is cut to its last
  // directory and file name, "<" stays unescaped in the nested JSON, and 1500 ms is written as
  // "1.5s".
  EXPECT_EQ(out->Writes()[0],
            base::Sprintf(R"({"time":"2026-01-01T00:00:00Z","level":"info","caller":"logging/logger_test.cpp:%d",)"
                          R"("prefix":"zarnu-tools","msg":"entity extraction complete","command":"bot","total":3,)"
                          R"("failed":[{"name":"a<b","count":1}],"ratio":0.5,"ok":true,"left":7,"error":"boom",)"
                          R"("took":"1.5s"})"
                          "\n",
                          line));

  // Without timestamp, caller and prefix those keys are left out; level words are lower case.
  auto plain = std::make_shared<CaptureWriter>();
  Logger::Options o;
  o.out = plain;
  o.format = Format::kJSON;
  o.timestamp = false;
  o.level = Level::kDebug;
  Logger bare(o);
  bare.Debug("d");
  bare.Warn("w");
  bare.Error("e");
  bare.Fatal("f");
  // The bytes 0xff and 0xfe never occur in UTF-8; each comes out as U+FFFD, in the message and in
  // a field value alike, so the line stays valid JSON.
  bare.Info("bad \xff byte", {{"k", "\xfe"}});
  EXPECT_EQ(plain->Text(),
            "{\"level\":\"debug\",\"msg\":\"d\"}\n"
            "{\"level\":\"warn\",\"msg\":\"w\"}\n"
            "{\"level\":\"error\",\"msg\":\"e\"}\n"
            "{\"level\":\"fatal\",\"msg\":\"f\"}\n"
            "{\"level\":\"info\",\"msg\":\"bad \uFFFD byte\",\"k\":\"\uFFFD\"}\n");
}

TEST(LoggerTest, TextAndLogfmtLines) {
  auto text = std::make_shared<CaptureWriter>();
  auto log = testLogger(text, Format::kText, false);
  // A value with a space or with no characters is put in quotes, the others are bare. The text
  // format leaves the message unquoted; logfmt below quotes it, because there it is a value as
  // well.
  log->Warn("Skipping (no evidence)", {{"entity_id", "scene_1"}, {"index", 2}, {"note", "two words"}, {"empty", ""}});
  EXPECT_EQ(text->Text(),
            "2026-01-01T00:00:00Z WARN zarnu-tools: Skipping (no evidence) entity_id=scene_1 index=2 "
            "note=\"two words\" empty=\"\"\n");

  auto logfmt = std::make_shared<CaptureWriter>();
  testLogger(logfmt, Format::kLogfmt, false)->Error("call failed", {{"provider", "mock"}, {"attempt", 3}});
  EXPECT_EQ(logfmt->Text(),
            "time=2026-01-01T00:00:00Z level=error prefix=zarnu-tools msg=\"call failed\" provider=mock attempt=3\n");
}

TEST(LoggerTest, LevelsWithAndOutputsAreSeparate) {
  auto a = std::make_shared<CaptureWriter>();
  auto b = std::make_shared<CaptureWriter>();
  Logger::Options o;
  o.out = a;
  o.timestamp = false;
  o.format = Format::kJSON;
  auto parent = std::make_shared<Logger>(o);
  // Debug is -4 and the default level info is 0, so this record is below the limit and never
  // reaches the writer.
  parent->Debug("dropped below info");
  auto child = parent->With({{"story_id", "story_1"}});
  // Both changes come after With, so the checks below show that they stay with the child: the
  // parent still writes to a and still drops debug records.
  child->SetOutput(b);
  child->SetLevel(Level::kDebug);
  child->Debug("child debug", {{"index", 1}});
  parent->Info("parent info");
  parent->Debug("still dropped");
  EXPECT_EQ(a->Text(), "{\"level\":\"info\",\"msg\":\"parent info\"}\n");
  EXPECT_EQ(b->Text(), "{\"level\":\"debug\",\"msg\":\"child debug\",\"story_id\":\"story_1\",\"index\":1}\n");
  EXPECT_EQ(parent->level(), Level::kInfo);
  EXPECT_EQ(child->format(), Format::kJSON);
}

TEST(LoggerTest, EightThreadsNeverMixWithinALine) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/log.jsonl";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  // FdWriter does not close the descriptor, so the test does it itself once the threads are done.
  auto file = std::make_shared<FdWriter>(fd, path);
  auto capture = std::make_shared<CaptureWriter>();
  auto to_file = testLogger(file, Format::kJSON, false);
  auto to_capture = testLogger(capture, Format::kJSON, false);
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  // Makes each file line more than 300 bytes long, which gives a line written in pieces more
  // chance to be broken by another thread.
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread logs through its own child, so the file lines stay whole only if separate
      // loggers made by With do not interleave their output.
      auto mine = to_file->With({{"thread", t}});
      for (int i = 0; i < kRecords; ++i) {
        mine->Info("entity extraction progress", {{"index", i}, {"pad", padding}});
        to_capture->Info("x", {{"thread", t}, {"index", i}});
      }
    });
  }
  // All threads must have finished before the descriptor is closed, or late records would have
  // nowhere to go.
  for (std::thread& th : threads) th.join();
  close(fd);

  for (const std::string& w : capture->Writes()) {
    // When the first newline is also the last byte, the chunk cannot hold a second line.
    ASSERT_EQ(w.find('\n'), w.size() - 1) << "one write is one whole line";
  }
  EXPECT_EQ(capture->Writes().size(), size_t{kThreads * kRecords});

  base::Result<std::string> bytes = base::ReadFile(path);
  ASSERT_TRUE(bytes.ok());
  // A thread's entry starts at 0 on first access. Lines of different threads may come in any
  // order, but thread 3 must show index 0, then 1, and so on up to 199.
  std::map<int64_t, int64_t> next;  // per thread, the next index expected
  size_t start = 0;
  int lines = 0;
  struct Line {
    std::string time, level, prefix, msg, pad;
    int64_t thread = -1, index = -1;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({
          jsonx::Field("time", &Line::time),
          jsonx::Field("level", &Line::level),
          jsonx::Field("prefix", &Line::prefix),
          jsonx::Field("msg", &Line::msg),
          jsonx::Field("thread", &Line::thread),
          jsonx::Field("index", &Line::index),
          jsonx::Field("pad", &Line::pad),
      });
      return *d;
    }
  };
  while (start < bytes->size()) {
    size_t end = bytes->find('\n', start);
    ASSERT_NE(end, std::string::npos);
    Line line;
    // Unmarshal returns an error that tests true on failure, so a line mixed with another one
    // stops the test here.
    ASSERT_FALSE(jsonx::Unmarshal(std::string_view(*bytes).substr(start, end - start), &line))
        << bytes->substr(start, end - start);
    EXPECT_EQ(line.index, next[line.thread]++) << "records of one thread stay in order";
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kRecords);
}

TEST(LoggerTest, DefaultLoggerAndNewWithoutWriter) {
  // Holding the pointer keeps the old default alive, so its address can be compared after the
  // replacement.
  std::shared_ptr<Logger> first = Default();
  EXPECT_EQ(first->level(), Level::kInfo);
  EXPECT_EQ(first->format(), Format::kText);

  auto out = std::make_shared<CaptureWriter>();
  std::shared_ptr<Logger> configured = ConfigureDefault(out, "debug", "json", "zarnu-tools", false, false);
  EXPECT_EQ(Default(), configured);
  EXPECT_NE(Default(), first);
  Default()->Debug("hello");
  EXPECT_EQ(out->Text(), "{\"level\":\"debug\",\"prefix\":\"zarnu-tools\",\"msg\":\"hello\"}\n");

  // A logger made without a writer writes to standard error.
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/stderr";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Keeps a second descriptor for the real standard error, so that it can be put back after
  // descriptor 2 has been pointed at the file.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fd, STDERR_FILENO), 0);
  // The writer for standard error uses the descriptor number, so the record follows the
  // redirection. The empty prefix leaves no prefix key in the line.
  New(nullptr, "info", "logfmt", "", false, false)->Info("to stderr");
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  EXPECT_EQ(*base::ReadFile(path), "level=info msg=\"to stderr\"\n");
}

}  // namespace
}  // namespace tools::logging
