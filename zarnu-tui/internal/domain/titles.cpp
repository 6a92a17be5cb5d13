/*
 * Checks project titles, turns them into file-name stems and formats scene durations, each in a
 * single pass without shared state.
 */
#include "zarnu-tui/internal/domain/titles.h"

#include "base/format.h"
#include "base/utf8.h"

namespace tui::domain {

namespace {

bool forbiddenInFilename(char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// Vertical tab is left out on purpose of the rule, so the locale-dependent isspace is no
// substitute.
bool asciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

base::Error ValidateTitle(std::string_view title) {
  if (base::TrimWhiteSpace(title).empty()) return base::Error::New("title cannot be empty");
  // Measures the title as given: 254 letters between two blanks are 256 bytes and fail.
  if (title.size() > 255) return base::Error::New("title cannot exceed 255 characters");
  return base::Error();
}

std::string NormalizeProjectFilename(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  bool in_blanks = false;
  for (char c : title) {
    if (asciiBlank(c)) {
      // Only the first blank of a run writes "_"; forbidden characters are replaced one by one, so
      // "Act: One" gives "Act__One".
      if (!in_blanks) out.push_back('_');
      in_blanks = true;
      continue;
    }
    in_blanks = false;
    out.push_back(forbiddenInFilename(c) ? '_' : c);
  }
  size_t begin = out.find_first_not_of('_');
  // Covers the empty title too, and keeps npos out of the length computed below.
  if (begin == std::string::npos) return "project";
  size_t end = out.find_last_not_of('_');
  return out.substr(begin, end - begin + 1);
}

std::string FormatSceneDuration(int64_t ms) {
  if (ms <= 0) return "";
  int64_t s = ms / 1000;
  if (s == 0) return base::Sprintf("%dms", ms);
  if (s < 60) return base::Sprintf("%ds", s);
  // 125500 ms is 125 s, hence 125 / 60 = 2 and 125 % 60 = 5: "2m 5s".
  return base::Sprintf("%dm %ds", s / 60, s % 60);
}

}  // namespace tui::domain
