// Where the endpoint handlers write their degraded reads and failures: one
// line each, through the function the daemon sets to its standard log
// (the error stream until one is set). A line quotes outside text (a
// request's path or id), so each goes out as logging::LogLineText makes
// it: one line, escaped and bounded. Safe from any thread.
#ifndef ZARNUD_INTERNAL_API_LOG_H_
#define ZARNUD_INTERNAL_API_LOG_H_

#include <functional>
#include <string>

namespace zarnud::api {

// Sends later lines to log; an empty function restores the error stream.
void SetLog(std::function<void(const std::string&)> log);

// Writes one line, made fit by logging::LogLineText.
void logLine(const std::string& line);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_LOG_H_
