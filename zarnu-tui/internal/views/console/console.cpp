/*
 * Shows the activity history in a scrolling pane and keeps it current with a self-renewing timer.
 * Init loads the history, opens a new generation and returns the first tick; Update answers that
 * tick by comparing the history with what reload last stored and asking for the next one. Messages
 * that Update does not handle itself reach the pane. View draws nothing until a window size has
 * arrived.
 */
#include "zarnu-tui/internal/views/console/console.h"

#include <algorithm>

#include "base/strings.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::console {

namespace {

constexpr std::chrono::milliseconds kRefresh{350};
constexpr char kHelp[] = "j/k scroll  |  pgup/pgdown page  |  r refresh  |  c clear  |  b/esc back  |  q quit";

}  // namespace

Model::Model(app::ConsoleServices& services) : services_(services), pane_(80, 20) {}

void Model::reload(bool jump) {
  std::vector<std::string> lines = services_.GetActivityHistory();
  // Read before SetContent, because the new text may move the end away from a pane that was
  // following it.
  const bool at_bottom = pane_.AtBottom();
  last_count_ = lines.size();
  last_entry_ = lines.empty() ? "" : lines.back();
  pane_.SetContent(lines.empty() ? "No activity yet." : base::Join(lines, "\n"));
  if (jump || at_bottom) pane_.GotoBottom();
}

loop::Cmd Model::tick() const {
  const uint64_t generation = generation_;
  return loop::Tick(kRefresh, [generation](auto) { return loop::Msg(RefreshTickMsg{generation}); });
}

loop::Cmd Model::Init() {
  reload(false);
  ++generation_;
  return tick();
}

loop::Cmd Model::Update(const loop::Msg& msg) {
  if (const auto* t = std::any_cast<RefreshTickMsg>(&msg)) {
    if (t->generation != generation_) return loop::Cmd();  // an older visit's chain ends here
    std::vector<std::string> lines = services_.GetActivityHistory();
    // Comparing with what reload stored keeps a quiet history from moving a pane the user has
    // scrolled up.
    if (lines.size() != last_count_ || (lines.empty() ? "" : lines.back()) != last_entry_) reload(true);
    return tick();
  }
  if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    width_ = size->width;
    height_ = size->height;
    ready_ = true;
    // At height 20 this gives 13 rows; a help line wrapped to two rows then takes one more,
    // leaving 12. The floors below keep 20 x 6 on tiny windows.
    int rows = height_ - 7;
    // From 72 x 20 on, the pane leaves the help line the rows it wraps to.
    if (width_ >= 72 && height_ >= 20) rows -= look::Height(look::WrapItems(kHelp, "  |  ", width_ - 2)) - 1;
    pane_.SetSize(std::max(width_ - 4, 20), std::max(rows, 6));
    reload(false);
    return loop::Cmd();
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    if (key->name == "b" || key->name == "esc") return loop::Cmd::Message(messages::ConsoleBackMsg{});
    if (key->name == "c") {
      services_.ClearActivityHistory();
      reload(true);
      return loop::Cmd();
    }
    if (key->name == "r") {
      reload(false);
      return loop::Cmd();
    }
  }
  return pane_.Update(msg);
}

std::string Model::View() {
  if (!ready_) return "";
  // From 72 x 20 on this equals width_ - 2, the width Update wrapped the help to when it counted
  // its rows.
  const int w = pane_.width() + 2;
  std::string title = styles::TitleStyle.Render("Activity Console");
  std::string sub = styles::MutedStyle.Render("Session activity and command history");
  std::string box = styles::BoxStyle.Width(w).Render(pane_.View());
  std::string help = styles::RenderHelp(kHelp, w);
  return look::Place(width_, height_, look::JoinVertical({title, sub, box, help}));
}

}  // namespace tui::console
