// Test support: driving a model without a terminal. Keys are made from their
// names, fed to a model one by one, and the commands a model gives are run on
// the test's thread (a tick fires at once, with a time the test gives), so
// tests see the messages that would come back.
//
//   loop::Cmd cmd = loop::FeedKeys(list, {"/", "k", "e", "s", "enter"});
//   for (const loop::Msg& m : loop::RunCommand(cmd)) list.Update(m);
#ifndef ZARNU_TUI_INTERNAL_LOOP_FEED_TESTING_H_
#define ZARNU_TUI_INTERNAL_LOOP_FEED_TESTING_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "zarnu-tui/internal/loop/cmd.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::loop {

// The key messages of the names, in order ("ctrl+c", "é", "enter").
std::vector<term::KeyMsg> Keys(std::initializer_list<std::string_view> names);

// One key message per code point of text, as typing it would give.
std::vector<term::KeyMsg> TypeText(std::string_view text);

// Updates model (a Model, or a widget with Cmd Update(const Msg&)) with each
// key in turn and returns the batch of the commands it gave.
template <class M>
Cmd FeedKeys(M& model, const std::vector<term::KeyMsg>& keys) {
  std::vector<Cmd> cmds;
  for (const term::KeyMsg& key : keys) cmds.push_back(model.Update(Msg(key)));
  return Batch(std::move(cmds));
}
template <class M>
Cmd FeedKeys(M& model, std::initializer_list<std::string_view> names) {
  return FeedKeys(model, Keys(names));
}

// Runs cmd on this thread and returns the messages it yields, in order: a
// function is called, a tick is fired at once with the time now (its delay
// is not waited), a batch runs each of its commands, a message is itself.
std::vector<Msg> RunCommand(const Cmd& cmd,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Timers on a clock of the test's own: Add keeps the ticks of a command and
// Advance fires those that fall due, so tests count ticks without sleeping.
//
//   loop::FakeTimers timers;
//   timers.Add(spinner.Tick());
//   for (const loop::Msg& m : timers.Advance(100ms)) timers.Add(spinner.Update(m));
class FakeTimers {
 public:
  // Keeps the ticks in cmd (a batch's too) and returns the messages of its
  // other parts at once (functions are called, messages are themselves).
  std::vector<Msg> Add(const Cmd& cmd);

  // Moves the clock on by d and returns the messages of the ticks that fell
  // due, earliest first.
  std::vector<Msg> Advance(std::chrono::nanoseconds d);

  // The ticks waiting.
  size_t Pending() const { return ticks_.size(); }

 private:
  struct Waiting {
    std::chrono::nanoseconds due;
    uint64_t seq;
    Cmd::TickFn fn;
  };
  std::chrono::nanoseconds now_{0};
  uint64_t seq_ = 0;
  std::vector<Waiting> ticks_;
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_FEED_TESTING_H_
