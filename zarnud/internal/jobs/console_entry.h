// FormatConsoleEntry decides whether a job event deserves a console line
// and what the line says. Stateless.
#ifndef ZARNUD_INTERNAL_JOBS_CONSOLE_ENTRY_H_
#define ZARNUD_INTERNAL_JOBS_CONSOLE_ENTRY_H_

#include <optional>
#include <string>

#include "zarnud/internal/events/events.h"

namespace zarnud::jobs {

struct ConsoleEntry {
  std::string Level;  // "info", "warn" or "error"
  std::string Topic;
  std::string Text;
  std::string TraceID;  // the job id
  std::string ProjectPath;
  std::string Source;  // always "job"
};

// The console line of a job event, or nothing.
std::optional<ConsoleEntry> FormatConsoleEntry(const events::Envelope& e);

}  // namespace zarnud::jobs

#endif  // ZARNUD_INTERNAL_JOBS_CONSOLE_ENTRY_H_
