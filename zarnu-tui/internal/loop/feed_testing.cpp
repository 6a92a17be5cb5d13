/*
 * Turns names and text into key messages and runs commands synchronously, so a test decides when
 * each thing happens. RunCommand fires ticks at once, while FakeTimers holds them until Advance
 * moves its clock past their due time and hands other work to RunCommand. Both walk batches
 * recursively, keeping the order of the messages.
 */
#include "zarnu-tui/internal/loop/feed_testing.h"

#include <algorithm>

#include "base/utf8.h"

namespace tui::loop {

std::vector<term::KeyMsg> Keys(std::initializer_list<std::string_view> names) {
  std::vector<term::KeyMsg> out;
  for (std::string_view name : names) out.push_back(term::Key(name));
  return out;
}

std::vector<term::KeyMsg> TypeText(std::string_view text) {
  std::vector<term::KeyMsg> out;
  char32_t rune;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = base::DecodeRune(text.substr(pos), &rune);
    // The key is made from the bytes of the code point; the decoded rune itself isn't used.
    out.push_back(term::Key(text.substr(pos, n)));
    pos += n;
  }
  return out;
}

std::vector<Msg> RunCommand(const Cmd& cmd, std::chrono::system_clock::time_point now) {
  std::vector<Msg> out;
  switch (cmd.kind()) {
    case Cmd::Kind::kNone:
      break;
    case Cmd::Kind::kRun:
      out.push_back(cmd.fn()());
      break;
    case Cmd::Kind::kTick:
      out.push_back(cmd.tick_fn()(now));
      break;
    case Cmd::Kind::kMessage:
      out.push_back(cmd.message());
      break;
    case Cmd::Kind::kBatch:
      for (const Cmd& c : cmd.batch()) {
        std::vector<Msg> more = RunCommand(c, now);
        out.insert(out.end(), more.begin(), more.end());
      }
      break;
  }
  // A function or tick may return an empty Msg, which means there is nothing to deliver.
  std::erase_if(out, [](const Msg& m) { return !m.has_value(); });
  return out;
}

std::vector<Msg> FakeTimers::Add(const Cmd& cmd) {
  std::vector<Msg> out;
  switch (cmd.kind()) {
    case Cmd::Kind::kTick:
      ticks_.push_back(Waiting{now_ + cmd.delay(), seq_++, cmd.tick_fn()});
      break;
    case Cmd::Kind::kBatch:
      for (const Cmd& c : cmd.batch()) {
        std::vector<Msg> more = Add(c);
        out.insert(out.end(), more.begin(), more.end());
      }
      break;
    default:
      out = RunCommand(cmd);
      break;
  }
  return out;
}

std::vector<Msg> FakeTimers::Advance(std::chrono::nanoseconds d) {
  // The clock moves before anything fires, so a tick added again afterwards counts from the new
  // time: a 40ms tick fires once in Advance(100ms), and its successor is due at 140ms.
  now_ += d;
  std::vector<Waiting> due;
  std::erase_if(ticks_, [&](Waiting& w) {
    if (w.due > now_) return false;
    due.push_back(std::move(w));
    return true;
  });
  // std::sort isn't stable, so seq keeps ticks due together in the order they were added.
  std::sort(due.begin(), due.end(),
            [](const Waiting& a, const Waiting& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
  std::vector<Msg> out;
  auto epoch = std::chrono::system_clock::time_point();
  for (const Waiting& w : due) {
    // Each tick is given its own due time, counted from the epoch, not the time Advance reached.
    Msg m = w.fn(epoch + std::chrono::duration_cast<std::chrono::system_clock::duration>(w.due));
    if (m.has_value()) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tui::loop
