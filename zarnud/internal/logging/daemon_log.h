// The daemon's standard log as the internal packages reach it: one line
// each for degraded reads and background failures, through the function the
// daemon sets at start-up (until then, and when it is cleared, lines go
// nowhere). A line quotes outside text (a request's path, a child's
// error), so each goes out as LogLineText makes it: one line, its control
// characters escaped, bounded as the JSON log bounds its text. Safe from
// any thread: a line is written through the function set when it began.
#ifndef ZARNUD_INTERNAL_LOGGING_DAEMON_LOG_H_
#define ZARNUD_INTERNAL_LOGGING_DAEMON_LOG_H_

#include <functional>
#include <string>

namespace zarnud::logging {

// Sets the function lines go through; an empty one drops them.
void SetDaemonLog(std::function<void(const std::string&)> log);

// Writes one line to the daemon's log, made fit by LogLineText.
void DaemonLogLine(const std::string& line);

}  // namespace zarnud::logging

#endif  // ZARNUD_INTERNAL_LOGGING_DAEMON_LOG_H_
