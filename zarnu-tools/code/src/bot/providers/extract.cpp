#include "zarnu-tools/code/src/bot/providers/extract.h"

#include <re2/re2.h>

namespace tools::bot::providers {
namespace {

const RE2& thinkPattern() {
  static const RE2* re = new RE2("(?s)<think>.*?</think>\\s*");
  return *re;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string StripThinkTags(std::string_view text) {
  if (text.find("<think>") == std::string_view::npos) return std::string(text);
  std::string out(text);
  RE2::GlobalReplace(&out, thinkPattern(), "");
  return trim(out);
}

std::string ExtractFromCodeFences(std::string_view text) {
  static const std::string_view kMarkers[] = {"```json\n", "```json", "```\n", "```"};
  const size_t end = text.rfind("```");
  if (end == std::string_view::npos) return std::string(text);
  for (std::string_view marker : kMarkers) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) continue;
    size_t start = at + marker.size();
    while (start < text.size() && (text[start] == ' ' || text[start] == '\n')) ++start;
    if (start < end) return trim(text.substr(start, end - start));
  }
  return std::string(text);
}

std::string ExtractFirstJSONObject(std::string_view text) {
  size_t start = text.find('{');
  if (start == std::string_view::npos) return "";
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return std::string(text.substr(start, i - start + 1));
    }
  }
  return "";
}

std::string ExtractJSONResponse(std::string_view text) {
  if (text.empty()) return "";
  std::string stripped = StripThinkTags(text);
  if (stripped.find("```") != std::string::npos) {
    std::string fenced = ExtractFromCodeFences(stripped);
    if (fenced != stripped) return fenced;
  }
  const size_t first = stripped.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos || stripped[first] == '{' || stripped[first] == '[') return stripped;
  std::string object = ExtractFirstJSONObject(stripped);
  return object.empty() ? stripped : object;
}

}  // namespace tools::bot::providers
