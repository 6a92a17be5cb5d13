#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/diagwriter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/progressline.h"

namespace tools::botcmd::commands {

// Everything the drain thread touches; owned jointly by the writer and the
// thread, so a thread left blocked in the target outlives the writer safely.
struct nonBlockingWriter::State {
  std::shared_ptr<logging::Writer> target;
  std::mutex mu;
  std::condition_variable wake;     // a line was queued or the queue closed
  std::condition_variable ended;    // the drain thread has ended
  std::condition_variable written;  // a queued line was written
  std::deque<std::string> queue;
  uint64_t queued = 0;   // lines accepted into the queue so far
  uint64_t flushed = 0;  // of those, lines written to the target
  bool closed = false;
  bool done = false;
  bool direct = false;  // no drain thread: Write writes to target itself
  bool terminal = false;
  progressLine line;  // touched only by the one that writes to target
  std::atomic<uint64_t> dropped{0};
};

namespace {

// Writes one queued line to the target; called by one thread at a time.
void writeOut(nonBlockingWriter::State& s, const std::string& line) {
  (void)s.target->Write(s.terminal ? s.line.Next(line) : line);
}

void drain(const std::shared_ptr<nonBlockingWriter::State>& s) {
  std::unique_lock<std::mutex> lock(s->mu);
  while (true) {
    s->wake.wait(lock, [&] { return !s->queue.empty() || s->closed; });
    if (s->queue.empty()) break;
    std::string line = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    writeOut(*s, line);
    lock.lock();
    ++s->flushed;
    s->written.notify_all();
  }
  s->done = true;
  s->ended.notify_all();
  s->written.notify_all();
}

}  // namespace

std::shared_ptr<nonBlockingWriter> newNonBlockingWriter(std::shared_ptr<logging::Writer> target, bool terminal) {
  auto state = std::make_shared<nonBlockingWriter::State>();
  state->target = target ? std::move(target) : logging::Stderr();
  state->terminal = terminal;
  base::Result<std::thread> t = base::StartThread([state] { drain(state); });
  if (t.ok()) {
    t->detach();
  } else {
    state->direct = true;
    state->done = true;
  }
  return std::shared_ptr<nonBlockingWriter>(new nonBlockingWriter(std::move(state)));
}

nonBlockingWriter::~nonBlockingWriter() { Close(); }

base::Error nonBlockingWriter::Write(std::string_view bytes) {
  std::string copy(bytes);
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->closed) return {};
    if (state_->direct) {
      writeOut(*state_, copy);
      return {};
    }
    if (state_->queue.size() >= kDiagQueueLines) {
      state_->dropped.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    state_->queue.push_back(std::move(copy));
    ++state_->queued;
  }
  state_->wake.notify_one();
  return {};
}

uint64_t nonBlockingWriter::Dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

void nonBlockingWriter::Close() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
  }
  state_->wake.notify_all();
}

bool nonBlockingWriter::closeWithin(std::chrono::nanoseconds limit) {
  Close();
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->ended.wait_for(lock, limit, [&] { return state_->done; });
}

bool nonBlockingWriter::flushWithin(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(state_->mu);
  const uint64_t upto = state_->queued;
  return state_->written.wait_for(lock, limit, [&] { return state_->flushed >= upto; });
}

}  // namespace tools::botcmd::commands
