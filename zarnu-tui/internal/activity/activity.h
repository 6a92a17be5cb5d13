// The one log of the terminal UI. Every part of the program records what it
// does with Info, Warn, Error and Debug: a short lower-case message and
// key-value pairs. Each line goes to the history of this run, which the
// activity console shows, and, once EnableFileLogging has run, to
// ~/.zarnu/logs/zarnu-tui.log. Nothing is ever written to the terminal.
//
// A line reads "3:04PM INFO message key=value ...": the local time (hour
// without a leading zero), the level ("INFO", "WARN", "ERRO"), the message,
// then each pair. A value holding blanks, "=" or a quote mark is quoted with
// escapes; an empty one is written as ""; a value holding line ends is
// written as "key=" followed by each of its lines on a line of its own,
// indented by four spaces, and a pair after it starts a new line indented
// the same way. Debug lines are dropped before they are formatted.
//
// The store behind these functions is made once per process, on first use,
// and never destroyed, so a command task may still log after the event loop
// has ended. Every function is safe from several threads; a line is written
// whole, never interleaved with another.
//
//   activity::Info("zarnu-tools cmd start", {{"op", "analyze-scene"}, {"args", args}});
//   activity::Warn("daemon call failed, using zarnu-tools", {{"error", err}});
#ifndef ZARNU_TUI_INTERNAL_ACTIVITY_ACTIVITY_H_
#define ZARNU_TUI_INTERNAL_ACTIVITY_ACTIVITY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tui::activity {

// One key and its value as text.
struct KV {
  KV(std::string_view k, std::string_view v) : key(k), value(v) {}
  KV(std::string_view k, const char* v) : key(k), value(v) {}
  KV(std::string_view k, const std::string& v) : key(k), value(v) {}
  KV(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  KV(std::string_view k, int64_t v) : key(k), value(std::to_string(v)) {}
  KV(std::string_view k, uint64_t v) : key(k), value(std::to_string(v)) {}
  KV(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  // An error as its message ("<nil>" for none).
  KV(std::string_view k, const base::Error& v) : key(k), value(v ? v.message() : "<nil>") {}

  std::string key;
  std::string value;
};

// Logs at info, warning, error or debug level (debug lines are discarded).
void Info(std::string_view message, const std::vector<KV>& pairs = {});
void Warn(std::string_view message, const std::vector<KV>& pairs = {});
void Error(std::string_view message, const std::vector<KV>& pairs = {});
void Debug(std::string_view message, const std::vector<KV>& pairs = {});

// A copy of the history lines of this run, oldest first: each line's
// non-blank lines, trimmed, at most the last 2,000.
std::vector<std::string> History();

// Empties the history and the text still waiting for its line end; the log
// file keeps its content.
void Clear();

// Opens ~/.zarnu/logs/zarnu-tui.log for appending (the folder made with mode
// 0755, the file with 0644). A file larger than 10 MiB is first renamed to
// zarnu-tui.log.1, replacing an older one; a failed rename is ignored. A
// failure to find the home folder, make the folder or open the file is
// returned and leaves file logging off.
base::Error EnableFileLogging();

// Closes the log file, when one is open; later lines go to the history only.
void Close();

// The clock of the line times; the system clock unless a test set another.
// Not for use while other threads log.
void SetClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tui::activity

#endif  // ZARNU_TUI_INTERNAL_ACTIVITY_ACTIVITY_H_
