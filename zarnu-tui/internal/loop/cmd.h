// Messages and commands of the event loop. A message is any value (std::any);
// a command is work that yields one message: a function run on a thread of
// its own (it may block for hours: a tool run, a queue wait), a timer, a
// batch of commands, or a message delivered as it is. An empty Cmd is no
// command. Cmd is a plain value, cheap to copy and safe to pass between
// threads; the functions it holds must be safe to call on another thread.
//
//   loop::Cmd load = [path] { return loop::Msg(LoadedMsg{Read(path)}); };
//   return loop::Batch({load, spinner.Tick(), loop::Cmd()});  // the empty one is dropped
//   return loop::Tick(std::chrono::milliseconds(350), [](auto) { return loop::Msg(RefreshMsg{}); });
#ifndef ZARNU_TUI_INTERNAL_LOOP_CMD_H_
#define ZARNU_TUI_INTERNAL_LOOP_CMD_H_

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace tui::loop {

using Msg = std::any;

class Cmd {
 public:
  using Fn = std::function<Msg()>;
  using TickFn = std::function<Msg(std::chrono::system_clock::time_point)>;

  enum class Kind { kNone, kRun, kTick, kBatch, kMessage };

  // No command.
  Cmd() = default;
  // fn, run on a thread of its own; its message (when it has a value) goes
  // to the model. An empty fn is no command.
  Cmd(Fn fn);  // NOLINT: implicit, so that a lambda is a command
  template <class F>
  requires std::is_invocable_r_v<Msg, F> &&
      (!std::is_same_v<std::decay_t<F>, Cmd>)&&(!std::is_same_v<std::decay_t<F>, Fn>)Cmd(F f)
      : Cmd(Fn(std::move(f))) {}  // NOLINT: implicit, so that a lambda is a command

  // fn called with the time once delay has passed, on the loop's one timer
  // thread (so it must be quick: it only makes the message).
  static Cmd Tick(std::chrono::nanoseconds delay, TickFn fn);
  // msg delivered to the model as it is, after the message being handled.
  static Cmd Message(Msg msg);
  // The commands together; absent ones are dropped, none is no command and
  // one is that command.
  static Cmd Batch(std::vector<Cmd> cmds);

  explicit operator bool() const { return rep_ != nullptr; }
  Kind kind() const { return rep_ ? rep_->kind : Kind::kNone; }

  // The parts of each kind, for the loop and for tests.
  const Fn& fn() const { return rep_->fn; }
  std::chrono::nanoseconds delay() const { return rep_->delay; }
  const TickFn& tick_fn() const { return rep_->tick_fn; }
  const std::vector<Cmd>& batch() const { return rep_->batch; }
  const Msg& message() const { return rep_->message; }

 private:
  struct Rep {
    Kind kind = Kind::kNone;
    Fn fn{};
    std::chrono::nanoseconds delay{0};
    TickFn tick_fn{};
    std::vector<Cmd> batch{};
    Msg message{};
  };
  static Cmd of(Rep rep);

  std::shared_ptr<const Rep> rep_;
};

// Cmd::Batch.
inline Cmd Batch(std::vector<Cmd> cmds) { return Cmd::Batch(std::move(cmds)); }
// Cmd::Tick.
inline Cmd Tick(std::chrono::nanoseconds delay, Cmd::TickFn fn) { return Cmd::Tick(delay, std::move(fn)); }

// The message that ends the run.
struct QuitMsg {};
// The command that ends the run once the current message is handled.
Cmd Quit();

// The terminal's size: sent once at start and after every change.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// Given to the model in place of a command's message when no thread could be
// started for the command.
struct CommandFailedMsg {
  std::string error;
};

}  // namespace tui::loop

#endif  // ZARNU_TUI_INTERNAL_LOOP_CMD_H_
