/*
 * Turns key messages into a yes/no answer and draws it. Update changes the answer and the form
 * state together, and View reads only the answer to decide which button is reversed, so the look
 * stays the same once the form has ended.
 */
#include "zarnu-tui/internal/widgets/confirm.h"

#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::widgets {

Confirm::Confirm(std::string title, bool preset, std::string affirmative, std::string negative)
    : title_(std::move(title)), affirmative_(std::move(affirmative)), negative_(std::move(negative)), value_(preset) {}

loop::Cmd Confirm::Update(const loop::Msg& msg) {
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  // Other messages and late keys stop here, which freezes the answer: "n" followed by "y" stays
  // false.
  if (key == nullptr || state_ != FormState::kRunning) return {};
  const std::string& k = key->String();
  if (k == "left" || k == "right" || k == "h" || k == "l") {
    // With two answers either direction is the same toggle, so "left" twice returns to the start.
    value_ = !value_;
  } else if (k == "y" || k == "Y") {
    value_ = true;
    state_ = FormState::kCompleted;
  } else if (k == "n" || k == "N") {
    value_ = false;
    state_ = FormState::kCompleted;
  } else if (k == "enter") {
    state_ = FormState::kCompleted;
  } else if (k == "esc") {
    // The focused answer stays as it was, so a caller must look at State() before trusting
    // Value().
    state_ = FormState::kAborted;
  }
  return {};
}

std::string Confirm::View() const {
  const look::Style title = styles::TitleStyle.MarginBottom(0).Width(width_);
  const look::Style focused = look::Style().Reverse(true).Foreground(styles::ColorPrimary).Padding(0, 1);
  const look::Style blurred = look::Style().Padding(0, 1);
  std::string buttons =
      (value_ ? focused : blurred).Render(affirmative_) + "  " + (value_ ? blurred : focused).Render(negative_);
  std::string out = title.Render(title_) + "\n" + buttons;
  return width_ > 0 ? look::Place(width_, 0, out) : out;
}

}  // namespace tui::widgets
