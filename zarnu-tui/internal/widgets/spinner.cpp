/*
 * Each accepted tick advances the frame and returns the command for the next one, so the animation
 * runs while its messages keep coming back to Update.
 */
#include "zarnu-tui/internal/widgets/spinner.h"

#include <atomic>

namespace tui::widgets {
namespace {

std::atomic<int> g_next_id{1};

}  // namespace

Spinner::Spinner(std::vector<std::string> frames, std::chrono::nanoseconds interval)
    : frames_(std::move(frames)), interval_(interval), id_(g_next_id.fetch_add(1)) {}

Spinner Spinner::WithStyle(look::Style style) const {
  Spinner s = *this;
  s.style_ = style;
  return s;
}

loop::Cmd Spinner::Tick() const {
  // Copied out so that the callback does not depend on this Spinner still existing.
  int id = id_, tag = tag_;
  return loop::Tick(interval_, [id, tag](std::chrono::system_clock::time_point t) {
    return loop::Msg(SpinnerTickMsg{id, tag, t});
  });
}

loop::Cmd Spinner::Update(const loop::Msg& msg) {
  const auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  if (tick == nullptr || tick->id != id_ || tick->tag != tag_ || frames_.empty()) return {};
  frame_ = (frame_ + 1) % frames_.size();
  // Must come before Tick(), which captures the number. If two ticks with tag 0 are pending, the
  // first makes it 1 and the second is dropped.
  ++tag_;
  return Tick();
}

std::string Spinner::View() const {
  if (frames_.empty()) return "";
  return style_.Render(frames_[frame_]);
}

Spinner DotSpinner() {
  return Spinner({"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100));
}

Spinner MiniDotSpinner() {
  return Spinner({"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"},
                 std::chrono::nanoseconds(std::chrono::seconds(1)) / 12);
}

}  // namespace tui::widgets
