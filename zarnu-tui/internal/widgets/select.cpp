/*
 * Keeps a cursor over a fixed list of options and a form state that leaves kRunning once, on enter
 * or esc. After that Update ignores keys, so Value() stays what it was at that moment, also after
 * an abort.
 */
#include "zarnu-tui/internal/widgets/select.h"

#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::widgets {

Select::Select(std::string title, std::vector<SelectOption> options, const std::string& preset)
    : title_(std::move(title)), options_(std::move(options)) {
  // When several options share the preset value, the first one wins.
  for (size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].value == preset) {
      cursor_ = i;
      break;
    }
  }
}

const std::string& Select::Value() const {
  // Returned by reference, so the result for an empty list must outlive the call.
  static const std::string kNone;
  return options_.empty() ? kNone : options_[cursor_].value;
}

loop::Cmd Select::Update(const loop::Msg& msg) {
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  if (key == nullptr || state_ != FormState::kRunning) return {};
  const std::string& k = key->String();
  if (k == "up" || k == "k") {
    if (cursor_ > 0) --cursor_;
  } else if (k == "down" || k == "j") {
    // Adding on the left avoids size() - 1, which would wrap round for an empty list.
    if (cursor_ + 1 < options_.size()) ++cursor_;
  } else if (k == "enter") {
    state_ = FormState::kCompleted;
  } else if (k == "esc") {
    state_ = FormState::kAborted;
  }
  return {};
}

std::string Select::View() const {
  const look::Style title = styles::TitleStyle.MarginBottom(0).Width(width_);
  const look::Style chosen = look::Style().Foreground(styles::ColorPrimary);
  std::string out = title.Render(title_);
  for (size_t i = 0; i < options_.size(); ++i) {
    out += "\n";
    // Both prefixes are two columns wide, so labels do not shift as the cursor moves.
    out += i == cursor_ ? chosen.Render("> " + options_[i].label) : "  " + options_[i].label;
  }
  return width_ > 0 ? look::Place(width_, 0, out) : out;
}

}  // namespace tui::widgets
