#include "zarnu-tools/code/src/common/logging/redact.h"

#include <re2/re2.h>

namespace tools::logging {

namespace {

// A quote may come escaped, once or more ("{\"api_key\":\"x\"}" is a JSON
// body inside a JSON string), and a value ends at an escaped quote; any
// other backslash is part of it.
struct Patterns {
  RE2 openai_key{"sk-[A-Za-z0-9_-]{8,}"};
  RE2 api_key{R"re((?i)(api[_-]?key\\*["']?\s*[:=]\s*\\*["']?)((?:[^"'\s,\\]|\\[^"'\\])+))re"};
  RE2 bearer{R"re((?i)(authorization\\*["']?\s*[:=]\s*\\*["']?bearer\s+)((?:[^"'\s,\\]|\\[^"'\\])+))re"};
};

// Compiled on first use, once per process.
const Patterns& patterns() {
  static const auto* p = new Patterns();
  return *p;
}

}  // namespace

std::string RedactSensitive(std::string_view text) {
  const Patterns& p = patterns();
  std::string out(text);
  RE2::GlobalReplace(&out, p.openai_key, "***");
  RE2::GlobalReplace(&out, p.api_key, "\\1***");
  RE2::GlobalReplace(&out, p.bearer, "\\1***");
  return out;
}

}  // namespace tools::logging
