/*
 * Keeps one process-wide sink behind the logging functions, created on first use.
 */
#include "zarnud/internal/synthd/log.h"

#include "base/log_sink.h"
#include "zarnud/internal/logging/line_text.h"

namespace zarnud::synthd {

namespace {

base::LogSink& sink() {
  // Never deleted, so code that logs during exit still finds it.
  static auto* s = new base::LogSink;
  return *s;
}

}  // namespace

void SetLogSink(LogSink s) { sink().Set(std::move(s)); }

void LogLine(const std::string& line) { sink().Write(logging::LogLineText(line)); }

}  // namespace zarnud::synthd
