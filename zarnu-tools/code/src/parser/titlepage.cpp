#include "zarnu-tools/code/src/parser/titlepage.h"

#include <vector>

#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/cues.h"
#include "zarnu-tools/code/src/parser/heading.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

// The longest line the title-page reader holds; a longer line ends the
// reading as if the title page had ended there.
constexpr size_t kMaxLine = 65536;

// Reads the head of a text line by line up to the first line that is empty
// after trimming (or an over-long line, or the end).
class HeadReader {
 public:
  explicit HeadReader(std::string_view text) : text_(text) {}

  // The next line without its line feed and a carriage return before it;
  // false at the stop.
  bool Next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view l = text_.substr(pos_, end - pos_);
    if (l.size() > kMaxLine) {
      pos_ = text_.size();
      return false;
    }
    pos_ = end + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (base::TrimWhiteSpace(l).empty()) {
      pos_ = text_.size();
      return false;
    }
    *line = l;
    return true;
  }

  // The next line without consuming it.
  bool Peek(std::string_view* line) {
    size_t saved = pos_;
    bool ok = Next(line);
    pos_ = saved;
    return ok;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool IsTitlePageContinuation(std::string_view line) { return line.starts_with("\t") || line.starts_with("   "); }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

// Upper-cases the first character of s.
std::string UpperFirst(std::string_view s) {
  if (s.empty()) return {};
  char32_t r;
  size_t n = base::DecodeRune(s, &r);
  std::string first(s.substr(0, n));
  return ToUpper(first) + std::string(s.substr(n));
}

}  // namespace

std::string ExtractTitle(std::string_view text) {
  HeadReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    std::string lower = ToLower(line);
    if (!std::string_view(lower).starts_with("title:")) continue;
    std::string title = StripFountainEmphasis(base::TrimWhiteSpace(line.size() >= 6 ? line.substr(6) : ""));
    if (!title.empty()) return title;
    std::vector<std::string> parts;
    std::string_view next;
    while (reader.Peek(&next) && IsTitlePageContinuation(next)) {
      reader.Next(&next);
      std::string part = StripFountainEmphasis(base::TrimWhiteSpace(next));
      if (!part.empty()) parts.push_back(part);
    }
    if (parts.empty()) return "Untitled";
    return Join(parts);
  }
  return "Untitled";
}

std::map<std::string, std::string> ExtractTitlePage(std::string_view text) {
  std::map<std::string, std::string> page;
  std::string key;
  std::vector<std::string> parts;
  auto flush = [&] {
    if (key.empty()) return;
    std::string value(base::TrimWhiteSpace(Join(parts)));
    if (!value.empty() && key != "title") page[key] = value;
    parts.clear();
  };
  HeadReader reader(text);
  std::string_view line;
  while (reader.Next(&line)) {
    if (IsTitlePageContinuation(line)) {
      parts.push_back(StripFountainEmphasis(base::TrimWhiteSpace(line)));
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    // A heading ends the title page even when it holds a colon
    // ("EXT. DOCKS - 4:30 AM"): it is the screenplay's first scene.
    if (ParseSceneHeading(base::TrimWhiteSpace(line))) break;
    flush();
    key = CamelKey(line.substr(0, colon));
    std::string value = StripFountainEmphasis(base::TrimWhiteSpace(line.substr(colon + 1)));
    if (!value.empty()) parts.push_back(value);
  }
  flush();
  return page;
}

std::string CamelKey(std::string_view label) {
  std::vector<std::string_view> words = Fields(base::TrimWhiteSpace(label));
  std::string key;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string lower = ToLower(words[i]);
    key += i == 0 ? lower : UpperFirst(lower);
  }
  return key;
}

}  // namespace tools::parser
