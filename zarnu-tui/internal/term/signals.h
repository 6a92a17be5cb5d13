// The signals a terminal program answers, delivered through a pipe so that
// the event loop's poll wakes for them: SIGWINCH (the window changed size)
// and SIGTERM, SIGHUP and SIGINT (end the run as a quit would). SIGPIPE is
// ignored for the rest of the process. One SignalPipe may exist at a time;
// its handlers are those of the process, and the previous ones come back
// when it is destroyed. Take() belongs to the loop's thread.
#ifndef ZARNU_TUI_INTERNAL_TERM_SIGNALS_H_
#define ZARNU_TUI_INTERNAL_TERM_SIGNALS_H_

#include <signal.h>

#include <memory>
#include <vector>

#include "base/result.h"

namespace tui::term {

class SignalPipe {
 public:
  // Installs the handlers; fails when another SignalPipe is installed or the
  // pipe cannot be made.
  static base::Result<std::unique_ptr<SignalPipe>> Install();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // The descriptor that becomes readable when a signal arrived.
  int fd() const { return read_fd_; }

  // The signals delivered since the last call, in order of arrival.
  std::vector<int> Take();

 private:
  SignalPipe(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}

  int read_fd_;
  int write_fd_;
  struct sigaction previous_[4];
};

}  // namespace tui::term

#endif  // ZARNU_TUI_INTERNAL_TERM_SIGNALS_H_
