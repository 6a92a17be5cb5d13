#include "zarnu-tools/code/src/parser/blanking.h"

#include <string_view>

namespace tools::parser {
namespace {

void BlankRange(std::string& text, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\n') text[i] = ' ';
  }
}

void Strip(std::string& text, std::string_view open, std::string_view close) {
  size_t pos = 0;
  for (;;) {
    size_t start = text.find(open, pos);
    if (start == std::string::npos) return;
    size_t end = text.find(close, start + 2);
    if (end == std::string::npos) {
      BlankRange(text, start, text.size());
      return;
    }
    BlankRange(text, start, end + 2);
    pos = end + 2;
  }
}

}  // namespace

void StripBoneyard(std::string& text) { Strip(text, "/*", "*/"); }

void StripNotes(std::string& text) { Strip(text, "[[", "]]"); }

}  // namespace tools::parser
