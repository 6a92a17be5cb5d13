// Model is what the event loop runs: a screen, a widget holder or the whole
// application. Init gives the first command, Update takes one message and
// gives a command, View gives the text to draw. The loop calls all three on
// its one thread, one message at a time; a model changes its state only in
// Update (View may note sizes it computes, but draws the same frame when
// called twice). When the run ends the loop calls Stop, once, and then
// waits a bounded time for the commands still running.
#ifndef ZARNU_TUI_INTERNAL_LOOP_MODEL_H_
#define ZARNU_TUI_INTERNAL_LOOP_MODEL_H_

#include <string>

#include "zarnu-tui/internal/loop/cmd.h"

namespace tui::loop {

class Model {
 public:
  virtual ~Model() = default;

  // The first command, run when the loop starts; may be empty.
  virtual Cmd Init() = 0;
  // Handles one message and gives the command it asks for; may be empty.
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole frame: lines joined by line feeds.
  virtual std::string View() = 0;
  // The run is over (after the last Update): ends what the model started
  // that would otherwise go on, so that its commands can end: cancels the
  // context its reads and runs take, ends the waits its commands hold and
  // stops its own threads. A write it started is left to run whole.
  virtual void Stop() {}
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_MODEL_H_
