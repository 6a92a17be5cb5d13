// The lines that quote outside text, through the sinks the daemon's
// packages share (the synthesis log, the daemon log, the endpoints' and the
// story-data layer's): a value with a line feed and one of 900 KB give one
// line each, escaped and bounded; an ordinary value prints byte for byte.
#include "zarnud/internal/synthd/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/logging/daemon_log.h"
#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/tolqdata/access.h"

namespace zarnud::synthd {
namespace {

// Every line written through any of the sinks while it lives.
class Captured {
 public:
  // Each sink holds a lambda with a pointer to this object, so a Captured must stay where it was
  // built; a copy or move would leave the sinks writing to the old one.
  Captured() {
    auto keep = [this](const std::string& line) { lines.push_back(line); };
    SetLogSink(keep);
    logging::SetDaemonLog(keep);
    api::SetLog(keep);
    tolqdata::SetLog(keep);
  }
  ~Captured() {
    // The sinks outlive this object, so each is emptied before lines goes away; otherwise the next
    // log call would write into a destroyed vector.
    SetLogSink({});
    logging::SetDaemonLog({});
    api::SetLog({});
    tolqdata::SetLog({});
  }
  std::vector<std::string> lines;
};

// The search goes on after the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, or the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(LogLineTest, OutsideTextStaysOneBoundedLine) {
  const base::Error cause = base::Errorf("exit status 128");
  // One row for each kind of message: log sends it through a real sink, raw builds the same text
  // by hand. The two wordings must be changed together, as the test compares them byte for byte.
  struct Line {
    const char* name;
    std::function<void(const std::string& value)> log;
    std::function<std::string(const std::string& value)> raw;  // the line as formatted
  } lines[] = {
      {"scene read plan refused",
       [](const std::string& v) {
         Logf("synth: scene read plan refused: %v", base::Errorf("scene %s has no elements in %s", v, "/s/k.tolq"));
       },
       [](const std::string& v) {
         return "synth: scene read plan refused: scene " + v + " has no elements in /s/k.tolq";
       }},
      {"scene read not run", [&](const std::string& v) { Logf("synth: scene read %s: not run: %v", v, cause); },
       [](const std::string& v) { return "synth: scene read " + v + ": not run: exit status 128"; }},
      {"import re-check",
       [&](const std::string& v) {
         logging::DaemonLogLine(base::Sprintf("import: re-check of pending mentions in %s: %v", v, cause));
       },
       [](const std::string& v) { return "import: re-check of pending mentions in " + v + ": exit status 128"; }},
      {"git init failed",
       [&](const std::string& v) {
         logging::DaemonLogLine(base::Sprintf("warning: git init failed for %s: %v", v, cause));
       },
       [](const std::string& v) { return "warning: git init failed for " + v + ": exit status 128"; }},
      {"dashboard detail",
       [&](const std::string& v) { api::logLine(base::Sprintf("dashboard detail: scene %s events: %v", v, cause)); },
       [](const std::string& v) { return "dashboard detail: scene " + v + " events: exit status 128"; }},
      {"composition omitted",
       [&](const std::string& v) {
         tolqdata::logLine(
             base::Sprintf("dashboard: composition %s in %s could not be read and is omitted: %v", "c1", v, cause));
       },
       [](const std::string& v) {
         return "dashboard: composition c1 in " + v + " could not be read and is omitted: exit status 128";
       }},
  };
  // Spaces, quotes and characters outside ASCII are all ordinary text, so none of them may be
  // escaped.
  const std::string ordinary = "/tmp/my stories/Été ☃ \"q\" x.tolq";
  // Without escaping, the part after the line feed would look like a log line of its own.
  const std::string forged = "s1\nFAKE zarnud line: token=abc";
  const std::string huge(900 * 1024, 'A');
  const std::string mark = logging::kLogCutMark;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    // Made anew for each row, so the three lines counted below come from this row alone.
    Captured got;
    l.log(ordinary);
    l.log(forged);
    l.log(huge);
    // Asserted, not expected, because the indexes below need all three lines. A value split at its
    // line feed would give four.
    ASSERT_EQ(got.lines.size(), 3u);
    EXPECT_EQ(got.lines[0], l.raw(ordinary));
    EXPECT_EQ(got.lines[1], replaceAll(l.raw(forged), "\n", "\\n"));
    const std::string& cut = got.lines[2];
    // The limit includes the mark: the text is cut further so that both together come to exactly
    // kMaxLogTextBytes.
    EXPECT_EQ(cut.size(), logging::kMaxLogTextBytes);
    // Keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(cut.size(), mark.size());
    EXPECT_EQ(cut.substr(cut.size() - mark.size()), mark);
    // What stands before the mark must be an unchanged prefix of the full line.
    EXPECT_EQ(l.raw(huge).substr(0, cut.size() - mark.size()), cut.substr(0, cut.size() - mark.size()));
  }
}

TEST(LogLineTest, WithoutASinkOneEscapedLineGoesToStandardError) {
  // Empties the sink explicitly, so the test does not depend on what ran before it.
  SetLogSink({});
  testing::internal::CaptureStderr();
  Logf("synth: scene read %s: recovering (%s)", std::string("s1\r\nFAKE zarnud line"), "running");
  // The carriage return and the line feed are escaped one by one; the single real line feed is the
  // one that ends the line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "synth: scene read s1\\r\\nFAKE zarnud line: recovering (running)\n");
}

}  // namespace
}  // namespace zarnud::synthd
