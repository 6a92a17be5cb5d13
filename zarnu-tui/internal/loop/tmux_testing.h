// Test support: a program run in tmux, the way a person would see it. Each
// session has a private server (its own socket in a temporary folder, one
// under /tmp when that folder is too deep for a socket's address; no
// configuration file, no status line), a fixed size and the program's
// environment given whole. Tests type keys, paste text as a terminal pastes
// it (bracketed, when the program asked for that), resize the window, wait
// for a text with a bound, and read the screen plain or with its colours.
// Keep(step) saves both captures under tui-captures/<test>/ in the build
// tree for review; a wait that times out keeps them too. One session belongs
// to one test thread.
//
//   loop::TmuxSession tmux({.argv = {probe}, .env = {"TERM=screen-256color", "COLORTERM=truecolor"}});
//   ASSERT_TRUE(tmux.WaitFor("size 80x24"));
//   tmux.SendKeys({"C-c"});
//   tmux.Keep("after-ctrl-c");
#ifndef ZARNU_TUI_INTERNAL_LOOP_TMUX_TESTING_H_
#define ZARNU_TUI_INTERNAL_LOOP_TMUX_TESTING_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/tempdir_testing.h"

namespace tui::loop {

class TmuxSession {
 public:
  struct Options {
    std::vector<std::string> argv;  // the program and its arguments
    std::vector<std::string> env;   // its whole environment, "NAME=value"
    int width = 80;
    int height = 24;
    // tmux options set globally before the program starts, such as
    // {"window-style", "bg=#ffffff"}.
    std::vector<std::pair<std::string, std::string>> tmux_options;
  };

  // Starts the server and the program; a failure fails the test (ok() is
  // then false).
  explicit TmuxSession(Options options);
  // Ends the server and with it the program.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool ok() const { return ok_; }

  // Sends keys by tmux's names ("C-c", "Enter", "Escape", "Up", "q").
  void SendKeys(const std::vector<std::string>& keys);
  // Types text literally.
  void SendText(std::string_view text);
  // Pastes text as it stands through a tmux buffer ("paste-buffer -p -r":
  // bracketed when the program asked for that, line feeds kept).
  void Paste(std::string_view text);
  // Resizes the window.
  void Resize(int width, int height);

  // The screen as text ("capture-pane -p").
  std::string Capture();
  // The screen with its SGR sequences ("capture-pane -p -e").
  std::string CaptureStyled();
  // A tmux format about the pane ("display-message -p"), e.g. "#{pane_title}".
  std::string Display(std::string_view format);

  // Waits until the screen shows text; false (and the captures kept) after
  // timeout, scaled by base::ScaledBound (an upper bound, never what the
  // test checks).
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for a text the program may wrap (look::ShowsWrapped), such as
  // one holding a path: it may run on from one row to the next.
  bool WaitForWrapped(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Saves both captures as <NN>-<step>.txt and <NN>-<step>.ansi under
  // tui-captures/<Suite.Test>/.
  void Keep(std::string_view step);

  // The folder the captures of this test go to.
  std::string CaptureDir() const;

 private:
  // Runs "tmux -S <socket> -f /dev/null args..." with input on its standard
  // input into *out (when given); a failure fails the test and gives false.
  bool run(const std::vector<std::string>& args, std::string_view input, std::string* out);
  // The same, giving the output.
  std::string tmux(const std::vector<std::string>& args, std::string_view input = {});
  // Captures the screen until shows holds for it, or keeps the captures
  // and gives false after timeout.
  bool waitUntil(const std::function<bool(const std::string&)>& shows, std::chrono::milliseconds timeout);

  base::ScopedTempDir dir_;
  std::string socket_dir_;  // the socket's own folder when dir_ is too deep for it, else ""
  std::string socket_;
  bool ok_ = false;
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_TMUX_TESTING_H_
