#include "zarnu-tui/internal/loop/feed_testing.h"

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
  std::erase_if(out, [](const Msg& m) { return !m.has_value(); });
  return out;
}

}  // namespace tui::loop
