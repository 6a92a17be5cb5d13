#include "zarnu-tui/internal/loop/program.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "zarnu-tui/internal/look/color.h"
#include "zarnu-tui/internal/loop/renderer.h"
#include "zarnu-tui/internal/term/background.h"
#include "zarnu-tui/internal/term/keys.h"
#include "zarnu-tui/internal/term/signals.h"
#include "zarnu-tui/internal/term/terminal.h"

namespace tui::loop {

using Clock = std::chrono::steady_clock;

// What the loop shares with command threads and the timer: the queue of
// messages, the descriptor that wakes the loop, and the count of the
// command threads still at work. Command threads hold it by shared pointer,
// so it lives until the last of them returns.
namespace internal {
struct Inbox {
  std::mutex mu;
  std::deque<Msg> inbox;
  bool open = true;  // false once the run is over: messages are dropped
  int wake_fd = -1;
  int running = 0;                     // command threads started and not ended
  std::vector<std::thread::id> ended;  // ended command threads not yet joined
  std::condition_variable idle;        // signalled as each command thread ends

  Inbox() { wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Inbox() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void Push(Msg msg) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!open) return;
      inbox.push_back(std::move(msg));
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd, &one, sizeof one);
    (void)ignored;
  }

  std::deque<Msg> TakeAll() {
    std::lock_guard<std::mutex> lock(mu);
    std::deque<Msg> out;
    out.swap(inbox);
    return out;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu);
    open = false;
    inbox.clear();
  }

  void CommandStarting() {
    std::lock_guard<std::mutex> lock(mu);
    ++running;
  }

  // Called by a command thread as the last thing it does; without an id, a
  // thread that could not start.
  void CommandEnded(std::optional<std::thread::id> id) {
    {
      std::lock_guard<std::mutex> lock(mu);
      --running;
      if (id) ended.push_back(*id);
    }
    idle.notify_all();
  }
};
}  // namespace internal

using internal::Inbox;

namespace {

// The one timer thread of a run: ticks wait in a queue ordered by their
// time, and each fires by pushing its message.
class Timer {
 public:
  explicit Timer(std::shared_ptr<Inbox> state) : state_(std::move(state)) {}
  ~Timer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Queues the tick; the model is told CommandFailedMsg in its place when
  // the timer thread cannot start (a later tick tries again).
  void Add(Clock::time_point due, Cmd::TickFn fn) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!thread_.joinable()) {
        base::Result<std::thread> t = base::StartThread([this] { run(); });
        if (!t.ok()) {
          state_->Push(CommandFailedMsg{base::Sprintf("start the timer: %v", t.error())});
          return;
        }
        thread_ = std::move(*t);
      }
      ticks_.push(Entry{due, seq_++, std::move(fn)});
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point due;
    uint64_t seq;  // keeps ticks of one time in the order they were asked for
    Cmd::TickFn fn;
    bool operator>(const Entry& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (ticks_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Clock::time_point due = ticks_.top().due;
      if (Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      Cmd::TickFn fn = ticks_.top().fn;
      ticks_.pop();
      lock.unlock();
      Msg msg = fn(std::chrono::system_clock::now());
      if (msg.has_value()) state_->Push(std::move(msg));
      lock.lock();
    }
  }

  std::shared_ptr<Inbox> state_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ticks_;
  uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// The command threads of a run, on the loop's thread: each is joined once it
// has ended, and the end of the run waits a bounded time for the rest.
class Commands {
 public:
  explicit Commands(std::shared_ptr<Inbox> state) : state_(std::move(state)) {}
  ~Commands() {
    for (auto& [id, t] : threads_) t.detach();  // past the wait: left running
  }

  // Runs fn on a thread of its own; its message goes to the model, or
  // CommandFailedMsg when no thread can be started.
  void Start(Cmd::Fn fn) {
    state_->CommandStarting();
    base::Result<std::thread> t = base::StartThread([state = state_, fn = std::move(fn)]() mutable {
      {
        // What the command holds is let go before it counts as ended, so
        // that nothing of it outlives the wait for it.
        Cmd::Fn run = std::move(fn);
        Msg msg = run();
        if (msg.has_value()) state->Push(std::move(msg));
      }
      state->CommandEnded(std::this_thread::get_id());
    });
    if (!t.ok()) {
      state_->CommandEnded(std::nullopt);
      state_->Push(CommandFailedMsg{base::Sprintf("start command: %v", t.error())});
      return;
    }
    const std::thread::id id = t->get_id();
    threads_.emplace(id, std::move(*t));
  }

  // Joins the threads that have ended.
  void Reap() {
    std::vector<std::thread::id> ended;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      ended.swap(state_->ended);
    }
    for (const std::thread::id& id : ended) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();
      threads_.erase(it);
    }
  }

  // Waits until every command thread has ended or bound has passed, and
  // joins those that ended.
  void Finish(std::chrono::milliseconds bound) {
    {
      std::unique_lock<std::mutex> lock(state_->mu);
      state_->idle.wait_for(lock, bound, [&] { return state_->running == 0; });
    }
    Reap();
  }

 private:
  std::shared_ptr<Inbox> state_;
  std::unordered_map<std::thread::id, std::thread> threads_;
};

// Starts cmd: functions on threads of their own, ticks on the timer,
// messages into the queue.
void execute(const Cmd& cmd, const std::shared_ptr<Inbox>& state, Timer& timer, Commands& commands) {
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      return;
    case Cmd::Kind::kMessage:
      state->Push(cmd.message());
      return;
    case Cmd::Kind::kBatch:
      for (const Cmd& c : cmd.batch()) execute(c, state, timer, commands);
      return;
    case Cmd::Kind::kTick:
      timer.Add(Clock::now() + std::chrono::duration_cast<Clock::duration>(cmd.delay()), cmd.tick_fn());
      return;
    case Cmd::Kind::kRun:
      commands.Start(cmd.fn());
      return;
  }
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Program::Program(Model* model, ProgramOptions options)
    : model_(model), options_(options), state_(std::make_shared<Inbox>()) {}

Program::~Program() { state_->Close(); }

void Program::Send(Msg msg) { state_->Push(std::move(msg)); }

base::Error Program::Run() {
  if (state_->wake_fd < 0) return base::Errorf("start event loop: %s", base::ErrnoText(errno));
  auto signals = term::SignalPipe::Install();
  if (!signals.ok()) return signals.error();
  auto opened = term::Terminal::Open(options_.in_fd, options_.out_fd, {options_.alt_screen});
  if (!opened.ok()) return opened.error();
  std::unique_ptr<term::Terminal> terminal = std::move(*opened);

  std::string early_input;
  if (options_.detect_output) {
    term::Background bg =
        term::QueryBackground(options_.in_fd, options_.out_fd, options_.background_timeout, &early_input);
    look::SetOutput({look::ProfileFromEnv(env("TERM"), env("COLORTERM")), bg.dark});
  }

  Commands commands(state_);
  Timer timer(state_);
  Renderer renderer;
  term::Size size = terminal->GetSize();
  renderer.Resize(size);
  term::KeyDecoder decoder;
  std::deque<Msg> local;  // messages of this thread: input, sizes
  std::vector<term::InputEvent> events;
  auto takeEvents = [&] {
    for (term::InputEvent& e : events) {
      if (auto* key = std::get_if<term::KeyMsg>(&e)) {
        local.push_back(std::move(*key));
      } else {
        local.push_back(std::get<term::PasteMsg>(std::move(e)));
      }
    }
    events.clear();
  };

  execute(model_->Init(), state_, timer, commands);
  local.push_back(WindowSizeMsg{size.width, size.height});
  decoder.Feed(early_input, &events);
  takeEvents();

  base::Error result;
  bool quit = false;
  bool dirty = true;
  Clock::time_point last_frame = Clock::now() - options_.frame_interval;
  Clock::time_point escape_due{};
  while (!quit) {
    commands.Reap();
    std::deque<Msg> queued = state_->TakeAll();
    for (Msg& m : queued) local.push_back(std::move(m));
    while (!local.empty() && !quit) {
      Msg msg = std::move(local.front());
      local.pop_front();
      if (msg.type() == typeid(QuitMsg)) {
        quit = true;
        break;
      }
      execute(model_->Update(msg), state_, timer, commands);
      dirty = true;
    }
    if (quit) break;

    Clock::time_point now = Clock::now();
    if (dirty && now - last_frame >= options_.frame_interval) {
      std::string bytes = renderer.Frame(model_->View());
      if (base::Error err = term::WriteAll(options_.out_fd, bytes)) {
        result = err;
        break;
      }
      last_frame = now;
      dirty = false;
    }

    int timeout = -1;
    auto until = [&](Clock::time_point t) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
      int v = ms < 0 ? 0 : static_cast<int>(ms);
      timeout = timeout < 0 ? v : std::min(timeout, v);
    };
    if (dirty) until(last_frame + options_.frame_interval);
    if (decoder.Pending()) until(escape_due);

    struct pollfd fds[3] = {
        {options_.in_fd, POLLIN, 0},
        {(*signals)->fd(), POLLIN, 0},
        {state_->wake_fd, POLLIN, 0},
    };
    int r = ::poll(fds, 3, timeout);
    if (r < 0 && errno != EINTR) {
      result = base::Errorf("wait for input: %s", base::ErrnoText(errno));
      break;
    }
    now = Clock::now();
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t n = ::read(options_.in_fd, buf, sizeof buf);
      if (n > 0) {
        decoder.Feed(std::string_view(buf, static_cast<size_t>(n)), &events);
        takeEvents();
        if (decoder.Pending()) escape_due = now + options_.escape_timeout;
      } else if (n == 0 || errno == EIO) {
        break;  // the terminal is gone: end as a hang-up would
      } else if (errno != EINTR && errno != EAGAIN) {
        result = base::Errorf("read terminal: %s", base::ErrnoText(errno));
        break;
      }
    }
    if (r > 0 && (fds[1].revents & POLLIN)) {
      for (int sig : (*signals)->Take()) {
        if (sig == SIGWINCH) {
          size = terminal->GetSize();
          renderer.Resize(size);
          local.push_back(WindowSizeMsg{size.width, size.height});
        } else {
          quit = true;
        }
      }
    }
    if (r > 0 && (fds[2].revents & POLLIN)) {
      uint64_t count;
      ssize_t ignored = ::read(state_->wake_fd, &count, sizeof count);
      (void)ignored;
    }
    if (decoder.Pending() && now >= escape_due) {
      decoder.Flush(&events);
      takeEvents();
    }
  }
  model_->Stop();
  state_->Close();
  terminal->Restore();
  commands.Finish(options_.stop_wait);
  return result;
}

}  // namespace tui::loop
