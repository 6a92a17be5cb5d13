// Spinner is a small animation: frames shown one after the other at a fixed
// interval. It advances one frame per tick message that carries its own
// identity and the number of its current tick chain, and asks for the next
// tick each time; a tick of another spinner, or of an older chain, is
// dropped. So starting it again on every visit (Tick() from Init) never
// doubles its speed, and a spinner that is passed no tick stops. A Spinner
// is a value owned by one screen and used on the loop's thread; copies share
// the identity.
//
//   widgets::Spinner s = widgets::DotSpinner().WithStyle(look::Style().Foreground(styles::ColorPrimary));
//   loop::Cmd Init() { return s.Tick(); }
//   loop::Cmd Update(const loop::Msg& m) { return s.Update(m); }
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_SPINNER_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_SPINNER_H_

#include <chrono>
#include <string>
#include <vector>

#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/loop/cmd.h"

namespace tui::widgets {

// The tick of one spinner.
struct SpinnerTickMsg {
  int id = 0;   // the spinner's identity
  int tag = 0;  // the tick chain it belongs to
  std::chrono::system_clock::time_point time;
};

class Spinner {
 public:
  // A new spinner with an identity of its own.
  Spinner(std::vector<std::string> frames, std::chrono::nanoseconds interval);

  // A copy drawn in style.
  Spinner WithStyle(look::Style style) const;

  // The command that asks for this spinner's next tick.
  loop::Cmd Tick() const;

  // On its own current tick: the next frame and the next tick. Anything else:
  // no change and no command.
  loop::Cmd Update(const loop::Msg& msg);

  // The current frame in the spinner's style.
  std::string View() const;

  int id() const { return id_; }
  size_t frame() const { return frame_; }
  std::chrono::nanoseconds interval() const { return interval_; }
  const std::vector<std::string>& frames() const { return frames_; }

 private:
  std::vector<std::string> frames_;
  std::chrono::nanoseconds interval_;
  look::Style style_;
  int id_;
  int tag_ = 0;
  size_t frame_ = 0;
};

// Eight braille frames ("⣾ " .. "⣷ ", each with a blank) at ten a second.
Spinner DotSpinner();
// Ten small braille frames ("⠋" .. "⠏") at twelve a second.
Spinner MiniDotSpinner();

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_SPINNER_H_
