/*
 * Sends the background query to the terminal and collects input until a complete answer is in the
 * buffer or the deadline passes. findAnswer cuts the colour out of the bytes, IsDarkColor judges
 * it, and everything around the answer goes to the caller as ordinary input.
 */
#include "zarnu-tui/internal/term/background.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "zarnu-tui/internal/term/terminal.h"

namespace tui::term {
namespace {

constexpr std::string_view kQuery = "\x1b]11;?\x07";
constexpr std::string_view kAnswerStart = "\x1b]11;";

// One component of "rgb:...": 1 to 4 hex digits scaled to [0, 1].
bool component(std::string_view hex, double* value) {
  if (hex.empty() || hex.size() > 4) return false;
  // The divisor is the largest value for the number of digits, so "f", "ff" and "ffff" all give 1,
  // and "1e" gives 30 / 255, about 0.12.
  unsigned v = 0;
  for (char ch : hex) {
    unsigned d;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      d = static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      d = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  *value = static_cast<double>(v) / static_cast<double>((1u << (4 * hex.size())) - 1);
  return true;
}

// Finds a whole answer in buf: its start and the position after its end.
bool findAnswer(std::string_view buf, size_t* start, size_t* end, std::string_view* spec) {
  size_t s = buf.find(kAnswerStart);
  if (s == std::string_view::npos) return false;
  for (size_t i = s + kAnswerStart.size(); i < buf.size(); ++i) {
    // The answer may end in BEL or in ESC and a backslash. An ESC that is the last byte so far
    // does not count yet; the search runs again after the next read.
    if (buf[i] == '\a' || (buf[i] == 0x1b && i + 1 < buf.size() && buf[i + 1] == '\\')) {
      *start = s;
      *spec = buf.substr(s + kAnswerStart.size(), i - s - kAnswerStart.size());
      *end = buf[i] == '\a' ? i + 1 : i + 2;
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsDarkColor(std::string_view spec, bool* ok) {
  *ok = false;
  if (spec.substr(0, 4) == "rgba") {
    spec.remove_prefix(5);
  } else if (spec.substr(0, 4) == "rgb:") {
    spec.remove_prefix(4);
  } else {
    return true;
  }
  double c[3];
  for (int i = 0; i < 3; ++i) {
    size_t slash = spec.find('/');
    // A missing component arrives as an empty string and is refused. A fourth one, the alpha of
    // rgba, is never looked at.
    if (!component(spec.substr(0, slash), &c[i])) return true;
    spec = slash == std::string_view::npos ? std::string_view() : spec.substr(slash + 1);
  }
  *ok = true;
  // Green weighs most and blue least: full red and green give 0.9278, which is light, while full
  // blue alone gives 0.0722, which is dark.
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2] < 0.5;
}

Background QueryBackground(int in_fd, int out_fd, std::chrono::milliseconds timeout, std::string* other_input) {
  Background bg;
  if (WriteAll(out_fd, kQuery)) return bg;
  // A fixed deadline keeps interrupted or partial reads from extending the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buf;
  while (true) {
    size_t start, end;
    std::string_view spec;
    if (findAnswer(buf, &start, &end, &spec)) {
      bool ok;
      bool dark = IsDarkColor(spec, &ok);
      bg.answered = ok;
      // An answer with an unreadable colour counts as dark and unanswered, but is still removed
      // from the input.
      bg.dark = ok ? dark : true;
      other_input->append(buf, 0, start);
      other_input->append(buf, end);
      return bg;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {in_fd, POLLIN, 0};
    // The cast above rounds down, so one millisecond is added to keep poll from giving up before
    // the deadline.
    int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char chunk[1024];
    ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  other_input->append(buf);
  return bg;
}

}  // namespace tui::term
