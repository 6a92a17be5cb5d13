// Where the synthesis surface logs: one line per call, to the sink the
// daemon installs at start-up (its standard log), else standard error. A
// line quotes outside text (a scene id, a voice id, an engine's answer), so
// each goes out as logging::LogLineText makes it: its control characters
// escaped, so that it stays one line, and bounded as the JSON log bounds
// its text; an ordinary line passes byte for byte. Safe from any thread.
#ifndef ZARNUD_INTERNAL_SYNTHD_LOG_H_
#define ZARNUD_INTERNAL_SYNTHD_LOG_H_

#include <functional>
#include <string>

#include "base/format.h"

namespace zarnud::synthd {

using LogSink = std::function<void(const std::string& line)>;

// Installs the sink (empty: standard error); for start-up and tests.
void SetLogSink(LogSink sink);
// Writes one line, made fit by logging::LogLineText.
void LogLine(const std::string& line);

template <class... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(base::Sprintf(format, args...));
}

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_LOG_H_
