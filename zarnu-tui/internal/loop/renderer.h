// Renderer turns frames into the bytes that change the screen from the last
// frame to the next: only lines that changed are written, each placed with a
// cursor move and cut to the terminal's width by display columns with its
// SGR state closed at the cut. A frame taller than the terminal shows its
// top lines. Each line passes the filter of look::CleanLine, so text from
// outside (a screenplay, a model's answer, a tool's output) can colour the
// screen but never move the cursor, clear it, set the title or reach the
// clipboard. Not shared between threads.
//
//   loop::Renderer r;
//   r.Resize({80, 24});
//   std::string bytes = r.Frame(model.View());  // written with one write
#ifndef ZARNU_TUI_INTERNAL_LOOP_RENDERER_H_
#define ZARNU_TUI_INTERNAL_LOOP_RENDERER_H_

#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tui/internal/term/terminal.h"

namespace tui::loop {

class Renderer {
 public:
  // Sets the terminal's size; the next frame repaints the whole screen. A
  // size of 0 means unknown: lines are then neither cut nor dropped.
  void Resize(term::Size size);

  // The bytes that draw view over the last frame; empty when nothing changed.
  std::string Frame(std::string_view view);

  // Forgets the last frame, so that the next one repaints everything.
  void Repaint() { repaint_ = true; }

 private:
  term::Size size_;
  std::vector<std::string> lines_;  // the lines on the screen, as written
  bool repaint_ = true;
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_RENDERER_H_
