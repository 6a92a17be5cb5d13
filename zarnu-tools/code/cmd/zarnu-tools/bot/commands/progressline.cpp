#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/progressline.h"

namespace tools::botcmd::commands {

namespace {

bool isProgress(std::string_view bytes) {
  return !bytes.empty() && bytes.front() == '\r' && bytes.find('\n') == std::string_view::npos;
}

}  // namespace

std::string progressLine::Next(std::string_view bytes) {
  if (isProgress(bytes)) {
    // A shorter draw over a longer one would leave the old tail standing.
    std::string out = shown() ? std::string(kClearRow) : std::string();
    out += bytes;
    bar_.assign(bytes);
    return out;
  }
  if (!shown() || bytes.empty()) return std::string(bytes);
  if (bytes.front() == '\n') {
    bar_.clear();
    return std::string(bytes);
  }
  std::string out(kClearRow);
  out += bytes;
  if (out.back() != '\n') out.push_back('\n');
  out += bar_;
  return out;
}

}  // namespace tools::botcmd::commands
