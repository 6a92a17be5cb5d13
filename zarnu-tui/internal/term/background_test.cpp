/*
 * Runs QueryBackground against a pseudo-terminal, with the test playing the terminal's part, and
 * checks IsDarkColor separately on plain strings. Both outcomes are covered, an answer in time and
 * silence until the timeout, along with what happens to keys typed meanwhile.
 */
#include "zarnu-tui/internal/term/background.h"

#include <gtest/gtest.h>

#include <thread>

#include "zarnu-tui/internal/term/pty_testing.h"
#include "zarnu-tui/internal/term/terminal.h"

namespace tui::term {
namespace {

using std::chrono::milliseconds;

TEST(BackgroundTest, AnswerOnAPty) {
  Pty pty(80, 24);
  auto raw = Terminal::Open(pty.slave(), pty.slave(), {false});
  ASSERT_TRUE(raw.ok());
  // QueryBackground blocks while it waits, so the answer has to come from a second thread, which
  // replies only once the query has been seen.
  std::thread terminal([&] {
    ASSERT_TRUE(pty.WaitForOutput("\x1b]11;?\x07", milliseconds(5000)));
    pty.Type("k\x1b]11;rgb:ffff/ffff/ffff\x07q");  // keys around the answer
  });
  std::string other;
  Background bg = QueryBackground(pty.slave(), pty.slave(), milliseconds(5000), &other);
  // Joined before the checks, so that the thread is done with pty when the test ends.
  terminal.join();
  EXPECT_TRUE(bg.answered);
  EXPECT_FALSE(bg.dark);
  // Bytes before the answer stay input, and so do those after it when they
  // came in the same read.
  EXPECT_TRUE(other == "k" || other == "kq") << other;
}

TEST(BackgroundTest, SilenceIsDarkAfterTheTimeoutAndKeepsTypedKeys) {
  Pty pty(80, 24);
  auto raw = Terminal::Open(pty.slave(), pty.slave(), {false});
  ASSERT_TRUE(raw.ok());
  // Typed before the query is sent: input already waiting must be handed on too.
  pty.Type("ab");
  std::string other;
  auto start = std::chrono::steady_clock::now();
  Background bg = QueryBackground(pty.slave(), pty.slave(), milliseconds(100), &other);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(bg.answered);
  EXPECT_TRUE(bg.dark);
  EXPECT_EQ(other, "ab");
  // The lower bound shows that typed keys do not end the wait early; the upper one leaves room for
  // a slow machine.
  EXPECT_GE(waited, milliseconds(100));
  EXPECT_LT(waited, milliseconds(2000));
}

TEST(BackgroundTest, ColourSpecs) {
  struct Case {
    const char* spec;
    bool ok, dark;
  };
  const Case cases[] = {
      {"rgb:ffff/ffff/ffff", true, false}, {"rgb:0000/0000/0000", true, true},        {"rgb:1e/1e/2e", true, true},
      {"rgb:ff/ff/00", true, false},  // yellow is light
      {"rgb:0/0/f", true, true},           {"rgba:ffff/ffff/ffff/ffff", true, false}, {"#ffffff", false, true},
      {"rgb:zz/00/00", false, true},
  };
  for (const Case& c : cases) {
    bool ok;
    bool dark = IsDarkColor(c.spec, &ok);
    EXPECT_EQ(ok, c.ok) << c.spec;
    // The dark value is compared only for colours that could be read.
    if (ok) {
      EXPECT_EQ(dark, c.dark) << c.spec;
    }
  }
}

}  // namespace
}  // namespace tui::term
