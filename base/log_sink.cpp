/*
 * Routes log lines through one atomically replaced function.
 */
#include "base/log_sink.h"

#include <cstdio>

namespace base {

void LogSink::Set(Func log) { log_.store(log ? std::make_shared<const Func>(std::move(log)) : nullptr); }

void LogSink::Write(const std::string& line) const {
  // This copy keeps the function alive through the call, even if Set replaces it meanwhile.
  if (std::shared_ptr<const Func> log = log_.load()) {
    (*log)(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace base
