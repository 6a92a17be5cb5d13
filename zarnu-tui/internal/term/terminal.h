// Terminal owns the terminal for the length of a run: raw input (no echo, no
// line editing, no signal keys, no flow control or carriage-return mapping,
// so ctrl+c, ctrl+s and ctrl+l arrive as keys), the alternate screen, a
// hidden cursor and bracketed paste. Restore() puts all of it back; the
// destructor calls it, so every way out of a run restores the terminal. Not
// shared between threads.
//
//   auto t = term::Terminal::Open(STDIN_FILENO, STDOUT_FILENO, {});
//   if (!t.ok()) return t.error();
//   term::Size size = (*t)->GetSize();
#ifndef ZARNU_TUI_INTERNAL_TERM_TERMINAL_H_
#define ZARNU_TUI_INTERNAL_TERM_TERMINAL_H_

#include <termios.h>

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tui::term {

// A size in columns and lines.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size of the terminal on fd (TIOCGWINSZ), or {0, 0} when it tells none.
Size SizeOf(int fd);

// Writes all of bytes to fd, retrying short writes and interruptions.
base::Error WriteAll(int fd, std::string_view bytes);

class Terminal {
 public:
  struct Options {
    bool alt_screen = true;
  };

  // Puts the terminal on in_fd into raw mode and writes the set-up sequences
  // to out_fd. Fails when in_fd is not a terminal.
  static base::Result<std::unique_ptr<Terminal>> Open(int in_fd, int out_fd, Options options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Shows the cursor, ends bracketed paste, leaves the alternate screen and
  // restores the terminal's modes. Calls after the first do nothing.
  void Restore();

  // The terminal's size, from out_fd or else in_fd.
  Size GetSize() const;

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }

 private:
  Terminal(int in_fd, int out_fd, const termios& saved, Options options)
      : in_fd_(in_fd), out_fd_(out_fd), saved_(saved), options_(options) {}

  int in_fd_;
  int out_fd_;
  termios saved_;  // the modes to restore
  Options options_;
  bool restored_ = false;
};

}  // namespace tui::term

#endif  // ZARNU_TUI_INTERNAL_TERM_TERMINAL_H_
