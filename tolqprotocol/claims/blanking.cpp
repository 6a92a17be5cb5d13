/*
 * Overwrites delimited comments in place, so byte offsets and line breaks stay as they were.
 */
#include "tolqprotocol/claims/blanking.h"

#include <string_view>

namespace tolq {
namespace {

void blankRange(std::string& text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\n') text[i] = ' ';
  }
}

void blank(std::string& text, std::string_view open, std::string_view close) {
  size_t pos = 0;
  for (;;) {
    size_t start = text.find(open, pos);
    if (start == std::string::npos) return;
    size_t end = text.find(close, start + 2);
    if (end == std::string::npos) {
      blankRange(text, start, text.size());
      return;
    }
    blankRange(text, start, end + 2);
    pos = end + 2;
  }
}

}  // namespace

void BlankBoneyards(std::string& text) { blank(text, "/*", "*/"); }

void BlankNotes(std::string& text) { blank(text, "[[", "]]"); }

std::string BlankedFountain(std::string text) {
  BlankBoneyards(text);
  BlankNotes(text);
  return text;
}

}  // namespace tolq
