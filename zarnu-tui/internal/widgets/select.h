// Select is a one-field form that picks one of a list of options: the title
// in bold ColorPrimary, then one option a line with "> " at the one under the
// cursor. "up"/"k" and "down"/"j" move, "enter" completes with the option
// under the cursor, "esc" aborts. A value owned by one screen and used on
// the loop's thread.
//
//   widgets::Select choice("Choose an action:", {{"Overwrite", "overwrite"}, {"Go back", "back"}}, "overwrite");
//   choice.Update(msg);
//   if (choice.State() == widgets::FormState::kCompleted) Use(choice.Value());
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_SELECT_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_SELECT_H_

#include <string>
#include <vector>

#include "zarnu-tui/internal/loop/cmd.h"
#include "zarnu-tui/internal/widgets/field.h"

namespace tui::widgets {

struct SelectOption {
  std::string label;
  std::string value;
};

class Select {
 public:
  // The cursor starts on the option whose value is preset (else the first).
  Select(std::string title, std::vector<SelectOption> options, const std::string& preset);

  // The width the title wraps at and the lines are padded to (0: none).
  void SetWidth(int width) { width_ = width; }

  // Handles a key while running. Never a command.
  loop::Cmd Update(const loop::Msg& msg);

  std::string View() const;

  FormState State() const { return state_; }
  // The value of the option under the cursor (the chosen one once completed).
  const std::string& Value() const;

 private:
  std::string title_;
  std::vector<SelectOption> options_;
  size_t cursor_ = 0;
  int width_ = 0;
  FormState state_ = FormState::kRunning;
};

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_SELECT_H_
