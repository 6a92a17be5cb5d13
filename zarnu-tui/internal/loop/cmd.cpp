/*
 * Builds each kind of command as a constant Rep behind a shared pointer, so copies of a Cmd share
 * one Rep. Input that asks for no work leaves the pointer null.
 */
#include "zarnu-tui/internal/loop/cmd.h"

namespace tui::loop {

Cmd Cmd::of(Rep rep) {
  Cmd c;
  c.rep_ = std::make_shared<const Rep>(std::move(rep));
  return c;
}

Cmd::Cmd(Fn fn) {
  if (fn) *this = of(Rep{.kind = Kind::kRun, .fn = std::move(fn)});
}

Cmd Cmd::Tick(std::chrono::nanoseconds delay, TickFn fn) {
  if (!fn) return Cmd();
  return of(Rep{.kind = Kind::kTick, .delay = delay, .tick_fn = std::move(fn)});
}

Cmd Cmd::Message(Msg msg) { return of(Rep{.kind = Kind::kMessage, .message = std::move(msg)}); }

Cmd Cmd::Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  for (Cmd& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return Cmd();
  // A lone survivor keeps its own kind, so callers can't count on kBatch.
  if (kept.size() == 1) return kept[0];
  return of(Rep{.kind = Kind::kBatch, .batch = std::move(kept)});
}

Cmd Quit() { return Cmd::Message(QuitMsg{}); }

}  // namespace tui::loop
