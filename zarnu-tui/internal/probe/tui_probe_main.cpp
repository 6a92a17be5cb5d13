// A small program that runs the terminal layer before any screen exists, for
// the tests that drive it in tmux: a styled box with the terminal's size, the
// last key's name, the last paste and the program's process id, and a line
// of outside text holding escape sequences, which must reach the screen as
// harmless text. ctrl+c ends it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/format.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/loop/program.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui {
namespace {

// Text from outside the program, as a screenplay or a model might send it.
constexpr std::string_view kOutsideText = "outside: \x1b]2;pwned\x07title \x1b[2Jclear \a bell";

class Probe : public loop::Model {
 public:
  loop::Cmd Init() override { return {}; }

  loop::Cmd Update(const loop::Msg& msg) override {
    if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
      if (key->String() == "ctrl+c") return loop::Quit();
      last_key_ = key->String();
    } else if (const auto* paste = std::any_cast<term::PasteMsg>(&msg)) {
      last_paste_ = paste->text;
    } else if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
      width_ = size->width;
      height_ = size->height;
    }
    return {};
  }

  std::string View() override {
    std::string body = styles::TitleStyle.Render("Terminal probe") + "\n" +
                       base::Sprintf("size %dx%d\nkey %s\npaste %q\npid %d\n", width_, height_, last_key_, last_paste_,
                                     static_cast<int>(::getpid())) +
                       styles::MutedStyle.Render(std::string(kOutsideText));
    return look::JoinVertical({styles::BoxStyle.Width(60).Render(body), styles::HelpStyle.Render("ctrl+c quit")});
  }

 private:
  int width_ = 0, height_ = 0;
  std::string last_key_ = "none";
  std::string last_paste_;
};

}  // namespace
}  // namespace tui

int main() {
  tui::Probe probe;
  tui::loop::Program program(&probe, {});
  if (base::Error err = program.Run()) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
