/*
 * Passes handler lines through logging::LogLineText into one process-wide sink, never destroyed,
 * so that lines written during exit still find it.
 */
#include "zarnud/internal/api/log.h"

#include "base/log_sink.h"
#include "zarnud/internal/logging/line_text.h"

namespace zarnud::api {

namespace {

base::LogSink& sink() {
  static auto* s = new base::LogSink;
  return *s;
}

}  // namespace

void SetLog(std::function<void(const std::string&)> log) { sink().Set(std::move(log)); }

void logLine(const std::string& line) { sink().Write(logging::LogLineText(line)); }

}  // namespace zarnud::api
