// Model is what the event loop runs: a screen, a widget holder or the whole
// application. Init gives the first command, Update takes one message and
// gives a command, View gives the text to draw. The loop calls all three on
// its one thread, one message at a time; a model changes its state only in
// Update (View may note sizes it computes, but draws the same frame when
// called twice).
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
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_MODEL_H_
