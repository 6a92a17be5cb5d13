// The terminal layer in a real terminal: the probe program run in tmux.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "base/timescale_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/tmux_testing.h"

namespace tui {
namespace {

using loop::TmuxSession;

// The probe run by a shell that, once the probe ends, prints the terminal's
// line-editing and echo modes one per line and stays.
TmuxSession::Options probeOptions() {
  TmuxSession::Options o;
  // $0 is the first argument after the script, so the shell runs the probe's path as its own
  // child. tr puts each word of stty's report on a line of its own, and grep -x keeps whole lines
  // only: "icanon" or "-icanon", "echo" or "-echo". The final sleep keeps the pane alive so that
  // the screen can still be read.
  o.argv = {"sh", "-c",
            "\"$0\"; echo probe-ended; stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?(icanon|echo)'; "
            "exec sleep 600",
            PROBE_BINARY};
  o.env = {"PATH=/usr/bin:/bin", "TERM=screen", "COLORTERM=truecolor"};
  return o;
}

// The terminal modes the shell printed after the probe ended.
std::string modesAfter(TmuxSession& tmux) {
  EXPECT_TRUE(tmux.WaitFor("probe-ended"));
  // The marker is printed before stty has run, so the modes need a wait of their own. "-echo"
  // satisfies this wait as well; the caller's comparison tells the two apart.
  EXPECT_TRUE(tmux.WaitFor("echo\n"));
  std::string screen = tmux.Capture();
  std::smatch m;
  std::regex modes("probe-ended\n((?:-?(?:icanon|echo)\n)+)");
  // Without a match the whole screen is returned, so the caller's failed comparison prints what
  // was there.
  return std::regex_search(screen, m, modes) ? m[1].str() : screen;
}

int probePid(TmuxSession& tmux) {
  std::smatch m;
  std::string screen = tmux.Capture();
  std::regex pid("pid (\\d+)");
  return std::regex_search(screen, m, pid) ? std::stoi(m[1].str()) : -1;
}

TEST(ProbeTest, DrawsStyledBoxAndFollowsTheWindow) {
  TmuxSession tmux(probeOptions());
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("size 80x24"));
  tmux.Keep("start");
  look::Cells cells = look::ReadCells(tmux.CaptureStyled());
  EXPECT_EQ(cells[0][0].text, "╭");
  // Find's row is checked before it is used as an index into cells.
  auto [row, col] = look::Find(cells, "Terminal probe");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].fg, "38;2;155;143;255");  // the primary colour on a dark background
  EXPECT_TRUE(cells[row][col].bold);

  // Outside text reaches the screen as text; it set no title and cleared nothing.
  EXPECT_NE(tmux.Capture().find("outside: \xef\xbf\xbd]2;pwned\xef\xbf\xbdtitle"), std::string::npos);
  // The outside text holds the sequence that would set this title.
  EXPECT_NE(tmux.Display("#{pane_title}"), "pwned");
  EXPECT_NE(tmux.Capture().find("Terminal probe"), std::string::npos);

  tmux.Resize(100, 30);
  EXPECT_TRUE(tmux.WaitFor("size 100x30"));
  tmux.Keep("resized");

  tmux.SendKeys({"Up"});
  EXPECT_TRUE(tmux.WaitFor("key up"));
  // The line feed and the q must arrive as one paste, not as keys; the probe prints it quoted, so
  // the line feed shows as \n.
  tmux.Paste("fo o\nq");
  EXPECT_TRUE(tmux.WaitFor("paste \"fo o\\nq\""));
  tmux.Keep("key-and-paste");
}

TEST(ProbeTest, LightBackgroundDrawsTheLightColours) {
  TmuxSession::Options o = probeOptions();
  o.tmux_options = {{"window-style", "bg=#ffffff"}};
  TmuxSession tmux(o);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("size 80x24"));
  tmux.Keep("light");
  look::Cells cells = look::ReadCells(tmux.CaptureStyled());
  auto [row, col] = look::Find(cells, "Terminal probe");
  ASSERT_GE(row, 0);
  EXPECT_EQ(cells[row][col].fg, "38;2;90;79;207");
}

TEST(ProbeTest, TerminalIsRestoredAfterCtrlCAndAfterSigterm) {
  {
    TmuxSession tmux(probeOptions());
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(tmux.WaitFor("size 80x24"));
    // The probe takes this as the key "ctrl+c" and quits by itself. A terminal left raw would give
    // "-icanon" and "-echo" below.
    tmux.SendKeys({"C-c"});
    EXPECT_EQ(modesAfter(tmux), "icanon\necho\n");
    tmux.Keep("after-ctrl-c");
  }
  {
    TmuxSession tmux(probeOptions());
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(tmux.WaitFor("size 80x24"));
    int pid = probePid(tmux);
    // This must stop the test before kill: probePid gives -1 when no pid is found, and kill(-1)
    // would signal every process the user may signal.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(modesAfter(tmux), "icanon\necho\n");
    tmux.Keep("after-sigterm");
  }
}

TEST(ProbeTest, WidgetsTakeFilterPasteAndTicks) {
  TmuxSession tmux(probeOptions());
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.WaitFor("Harbour Lights"));
  tmux.SendText("/kes");
  ASSERT_TRUE(tmux.WaitFor("Filter: kes"));
  tmux.Keep("filtering");
  std::string screen = tmux.Capture();
  EXPECT_EQ(screen.find("Harbour Lights"), std::string::npos);
  EXPECT_EQ(screen.find("Night Ferry"), std::string::npos);
  // The items were given in the other order, so this also checks that the filter ranks the
  // unbroken "Kes" above letters scattered through "Kitchen Stories".
  EXPECT_LT(screen.find("The Kestrel Station"), screen.find("Kitchen Stories"));
  // Enter must come before Tab: the probe moves the focus only while the list is not filtering.
  tmux.SendKeys({"Enter"});
  EXPECT_TRUE(tmux.WaitFor("\u201ckes\u201d 2 of 4 items"));

  tmux.SendKeys({"Tab"});
  tmux.Paste("fo o\nq");
  // The one-line field shows the line feed as a replacement character, while the probe's record of
  // the paste keeps it.
  EXPECT_TRUE(tmux.WaitFor("Name > fo o\xef\xbf\xbdq"));
  EXPECT_TRUE(tmux.WaitFor("paste \"fo o\\nq\""));
  tmux.Keep("pasted");

  // The spinner turns between two captures.
  auto frame = [&] {
    std::smatch m;
    std::string s = tmux.Capture();
    std::regex busy("(\\S+)\\s+working");
    return std::regex_search(s, m, busy) ? m[1].str() : "";
  };
  std::string first = frame();
  ASSERT_FALSE(first.empty());
  bool turned = false;
  // Polls until the frame differs from the first one, so a quick turn ends the loop early and a
  // slow machine gets the scaled bound.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(2));
       !turned && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    turned = frame() != first;
  }
  EXPECT_TRUE(turned);
  tmux.Keep("spinner");
}

}  // namespace
}  // namespace tui
