// Where the synthesis surface logs: one line per call, to the sink the
// daemon installs at start-up (its standard log), else standard error.
// Safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_LOG_H_
#define ZARNUD_INTERNAL_SYNTHD_LOG_H_

#include <functional>
#include <string>

#include "base/format.h"

namespace zarnud::synthd {

using LogSink = std::function<void(const std::string& line)>;

// Installs the sink (empty: standard error); for start-up and tests.
void SetLogSink(LogSink sink);
// Writes one line.
void LogLine(const std::string& line);

template <class... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(base::Sprintf(format, args...));
}

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_LOG_H_
