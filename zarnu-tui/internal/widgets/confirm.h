// Confirm is a one-field yes/no form: the title in bold ColorPrimary above
// the two answers, the one in focus drawn reversed on ColorPrimary. "left",
// "right", "h" and "l" move the focus, "y" and "n" answer at once, "enter"
// answers with the focused one, "esc" aborts. A value owned by one screen
// and used on the loop's thread.
//
//   widgets::Confirm ok("Import to /p/x.tolq?", true);
//   ok.Update(msg);
//   if (ok.State() == widgets::FormState::kCompleted && ok.Value()) Start();
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_CONFIRM_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_CONFIRM_H_

#include <string>

#include "zarnu-tui/internal/loop/cmd.h"
#include "zarnu-tui/internal/widgets/field.h"

namespace tui::widgets {

class Confirm {
 public:
  // preset: whether the affirmative answer has the focus at first.
  Confirm(std::string title, bool preset, std::string affirmative = "Yes", std::string negative = "No");

  // The width the title wraps at and the lines are padded to (0: none).
  void SetWidth(int width) { width_ = width; }

  // Handles a key while running. Never a command.
  loop::Cmd Update(const loop::Msg& msg);

  std::string View() const;

  FormState State() const { return state_; }
  // The focused answer: true for the affirmative one.
  bool Value() const { return value_; }

 private:
  std::string title_, affirmative_, negative_;
  bool value_;
  int width_ = 0;
  FormState state_ = FormState::kRunning;
};

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_CONFIRM_H_
