// Where the projects package writes its degraded reads and background
// failures: one line each, through the function the daemon sets to its
// standard log (nothing is written until one is set). Safe from any thread.
#ifndef ZARNUD_INTERNAL_PROJECTS_LOG_H_
#define ZARNUD_INTERNAL_PROJECTS_LOG_H_

#include <functional>
#include <string>

namespace zarnud::projects {

// Sets the log function; call before the service is used.
void SetLog(std::function<void(const std::string&)> log);

// Writes one line to the log function, when there is one.
void logLine(const std::string& line);

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_LOG_H_
