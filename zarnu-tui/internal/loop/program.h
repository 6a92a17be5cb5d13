// Program runs a Model in the terminal: it owns the terminal for the run
// (term::Terminal), reads keys and pastes, answers signals and window
// changes, runs commands and draws frames.
//
// Init, Update and View run on the thread that calls Run, one message at a
// time. A command function runs on a thread of its own (no fixed pool: it may
// block for hours); timers share one timer thread. Messages return through a
// locked queue that wakes the loop; a burst of them is drawn once, at most
// once per frame interval. When the run ends, however it ends, the model's
// Stop is called, the terminal is restored, and the run waits up to
// stop_wait for the command threads still running to end (the model's Stop
// having ended what they wait on) and joins them, so that none is still at
// work when the program ends. A command that outlives the wait is left
// running: what a command uses must live until it returns (capture it by
// value or by shared pointer). SIGTERM, SIGHUP and SIGINT end the run as a
// quit would; the terminal is restored on every way out.
//
//   MyModel model;
//   loop::Program program(&model, {});
//   if (base::Error err = program.Run()) ...
#ifndef ZARNU_TUI_INTERNAL_LOOP_PROGRAM_H_
#define ZARNU_TUI_INTERNAL_LOOP_PROGRAM_H_

#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/error.h"
#include "zarnu-tui/internal/loop/cmd.h"
#include "zarnu-tui/internal/loop/model.h"

namespace tui::loop {

namespace internal {
struct Inbox;  // the queue that command threads and the timer push into
}  // namespace internal

struct ProgramOptions {
  int in_fd = STDIN_FILENO;
  int out_fd = STDOUT_FILENO;
  bool alt_screen = true;
  // Ask the terminal for its background and read the colour depth from TERM
  // and COLORTERM, and set them as look's output before the first frame;
  // when false the output set before Run stays.
  bool detect_output = true;
  std::chrono::milliseconds background_timeout{100};
  // How long a lone ESC waits for the rest of a sequence before it is "esc".
  std::chrono::milliseconds escape_timeout{50};
  // The least time between two frames.
  std::chrono::milliseconds frame_interval{16};
  // How long the end of a run waits for the commands still running: longer
  // than a child process takes to end once stopped (base::kChildStopGrace
  // and the wait for its pipes), so that a quit ends the tool runs it
  // cancels, and short enough that a quit stays prompt.
  std::chrono::milliseconds stop_wait{3000};
};

class Program {
 public:
  // model must outlive Run.
  Program(Model* model, ProgramOptions options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the model until a quit (the Quit command, a quit signal, or the end
  // of input). Fails when the terminal cannot be set up or written.
  base::Error Run();

  // Gives msg to the model, from any thread; dropped once the run is over.
  void Send(Msg msg);

 private:
  Model* model_;
  ProgramOptions options_;
  std::shared_ptr<internal::Inbox> state_;
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_PROGRAM_H_
