// The activity console (route "console"): the history of this run in a
// scrolling pane that follows new lines. "b"/"esc" go back, "c" clears the
// history, "r" reloads; other keys scroll the pane. A refresh timer runs
// every 350 ms while the console is shown: each Init starts one chain (the
// chain carries the Init's generation, so visits never run two), and a tick
// reloads when the number of lines or the last line changed (so new lines
// show even once the history holds its 2,000). Used on the loop's thread.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_CONSOLE_CONSOLE_H_
#define ZARNU_TUI_INTERNAL_VIEWS_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string>

#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/widgets/viewport.h"

namespace tui::console {

// The console's timer, of one Init's chain.
struct RefreshTickMsg {
  uint64_t generation = 0;
};

class Model : public loop::Model {
 public:
  explicit Model(app::ConsoleServices& services);

  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  std::string View() override;

  const widgets::Viewport& pane() const { return pane_; }

 private:
  void reload(bool jump);
  loop::Cmd tick() const;

  app::ConsoleServices& services_;
  widgets::Viewport pane_;
  int width_ = 0, height_ = 0;
  bool ready_ = false;
  size_t last_count_ = 0;
  std::string last_entry_;
  uint64_t generation_ = 0;
};

}  // namespace tui::console

#endif  // ZARNU_TUI_INTERNAL_VIEWS_CONSOLE_CONSOLE_H_
