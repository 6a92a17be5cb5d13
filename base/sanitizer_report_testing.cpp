#include "base/sanitizer_report_testing.h"

namespace base {

namespace {

// Whether line opens a sanitizer's report: "==<pid>==ERROR: <Name>Sanitizer:
// ..." for AddressSanitizer and LeakSanitizer, "<place>: runtime error: ..."
// for UndefinedBehaviorSanitizer.
bool opensReport(std::string_view line) {
  if (line.starts_with("==") && line.find("==ERROR: ") != std::string_view::npos &&
      line.find("Sanitizer") != std::string_view::npos) {
    return true;
  }
  return line.find(": runtime error: ") != std::string_view::npos;
}

}  // namespace

std::string SanitizerReport(std::string_view text) {
  constexpr size_t kMaxReport = 64 << 10;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (opensReport(text.substr(at, end - at))) return std::string(text.substr(at, kMaxReport));
    at = end + 1;
  }
  return "";
}

}  // namespace base
