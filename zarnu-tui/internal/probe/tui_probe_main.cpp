// A small program that runs the terminal layer before any screen exists, for
// the tests that drive it in tmux: a styled box with the terminal's size, the
// last key's name, the last paste and the program's process id, and a line
// of outside text holding escape sequences, which must reach the screen as
// harmless text; beside it a filtering list of titles, and below a text
// field and a spinner. tab moves the focus between the list and the field;
// ctrl+c ends it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/format.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/loop/program.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"
#include "zarnu-tui/internal/widgets/list.h"
#include "zarnu-tui/internal/widgets/spinner.h"
#include "zarnu-tui/internal/widgets/textinput.h"

namespace tui {
namespace {

// Text from outside the program, as a screenplay or a model might send it.
constexpr std::string_view kOutsideText = "outside: \x1b]2;pwned\x07title \x1b[2Jclear \a bell";

class Probe : public loop::Model {
 public:
  Probe() : list_(30, 14), spinner_(widgets::DotSpinner().WithStyle(look::Style().Foreground(styles::ColorPrimary))) {
    list_.SetTitle("Titles");
    list_.Styles().title = styles::TitleStyle;
    list_.SetShowHelp(false);
    std::vector<widgets::ListItem> items;
    for (const char* title : {"Kitchen Stories", "Harbour Lights", "The Kestrel Station", "Night Ferry"}) {
      items.push_back({title, "", ""});
    }
    list_.SetDelegate(1, 0);
    list_.SetItems(std::move(items));
    input_.SetPlaceholder("type or paste here");
  }

  loop::Cmd Init() override { return spinner_.Tick(); }

  loop::Cmd Update(const loop::Msg& msg) override {
    if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
      if (key->String() == "ctrl+c") return loop::Quit();
      last_key_ = key->String();
      if (key->String() == "tab" && !list_.Filtering()) return toggleFocus();
    } else if (const auto* paste = std::any_cast<term::PasteMsg>(&msg)) {
      last_paste_ = paste->text;
    } else if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
      width_ = size->width;
      height_ = size->height;
      return {};
    } else if (std::any_cast<widgets::SpinnerTickMsg>(&msg)) {
      return spinner_.Update(msg);
    }
    return input_.Focused() ? input_.Update(msg) : list_.Update(msg);
  }

  std::string View() override {
    std::string body = styles::TitleStyle.Render("Terminal probe") + "\n" +
                       base::Sprintf("size %dx%d\nkey %s\npaste %q\npid %d\n", width_, height_, last_key_, last_paste_,
                                     static_cast<int>(::getpid())) +
                       styles::MutedStyle.Render(std::string(kOutsideText));
    std::string top = look::JoinHorizontal({styles::BoxStyle.Width(44).Render(body), "  ", list_.View()});
    std::string field = "Name " + input_.View();
    std::string busy = spinner_.View() + " working";
    return look::JoinVertical({top, field, busy, styles::HelpStyle.Render("tab focus  |  ctrl+c quit")});
  }

 private:
  loop::Cmd toggleFocus() {
    if (input_.Focused()) {
      input_.Blur();
      return {};
    }
    return input_.Focus();
  }

  widgets::List list_;
  widgets::TextInput input_;
  widgets::Spinner spinner_;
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
