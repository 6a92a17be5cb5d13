#include "zarnud/internal/synthd/log.h"

#include <cstdio>
#include <mutex>

namespace zarnud::synthd {

namespace {

std::mutex& sinkMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

LogSink& sink() {
  static auto* s = new LogSink;
  return *s;
}

}  // namespace

void SetLogSink(LogSink s) {
  std::lock_guard<std::mutex> hold(sinkMutex());
  sink() = std::move(s);
}

void LogLine(const std::string& line) {
  LogSink s;
  {
    std::lock_guard<std::mutex> hold(sinkMutex());
    s = sink();
  }
  if (s) {
    s(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace zarnud::synthd
