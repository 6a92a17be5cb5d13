// The daemon's log files: FileWriter appends one JSON line per LogEntry and
// rotates by size keeping a fixed number of older files (path.1 newest);
// DaemonLogger writes each line to the error stream for people and to a
// FileWriter as JSON; ReadLogFile pages through a log file, the daemon's own
// JSON lines or other programs' plain text. A FileWriter is safe from several
// threads (lines never interleave); DaemonLogger adds no lock of its own.
//
//   auto fw = logging::NewFileWriter(dir + "/zarnud.log", 10 << 20, 3);
//   logging::DaemonLogger log(fw.ok() ? *fw : nullptr, "zarnud");
//   log.Log({.Level = "warn", .Msg = "GET /api/x 404 1ms"});
#ifndef ZARNUD_INTERNAL_LOGGING_LOGGING_H_
#define ZARNUD_INTERNAL_LOGGING_LOGGING_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/fsys.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/fields.h"

namespace zarnud::logging {

// One log line; every member is text, the optional ones left out when empty.
struct LogEntry {
  std::string Timestamp;  // "ts", RFC 3339 UTC whole seconds
  std::string Level;      // "level"
  std::string Component;  // "component"
  std::string Msg;        // "msg"
  std::string Topic;      // "topic", optional
  std::string TraceID;    // "trace_id", optional
  std::string Error;      // "error", optional
  std::string JobID;      // "job_id", optional
  std::string Code;       // "code", optional
  std::string Message;    // "message", optional

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const LogEntry&) const = default;
};

// The most bytes one text member of a log line takes once JSON-encoded
// (quotes excluded). With ten members a line stays far below the 64 KiB a
// reader takes, whatever a request or a child echoes into it.
inline constexpr size_t kMaxLogTextBytes = 4096;

// What ends a text that was cut to fit a log line.
inline constexpr char kLogCutMark[] = "…[cut]";

// text as it stands when its JSON form fits max_bytes; else its longest
// prefix, ended at a character boundary, whose JSON form with kLogCutMark
// after it fits, and then the mark.
std::string CutLogText(std::string_view text, size_t max_bytes = kMaxLogTextBytes);

// Cuts every text member of line with CutLogText.
void BoundLogEntry(LogEntry* line);

// home/.zarnu/logs; the shared "/tmp" without a home folder.
std::string DefaultLogsDir();

class FileWriter {
 public:
  FileWriter(std::string path, int64_t max_bytes, int max_files, base::File file, int64_t size, base::Clock clock,
             uid_t owner);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Appends the line (its "ts" set to now when empty, each text member cut
  // by BoundLogEntry): "marshal log entry: %w", "write log entry: %w",
  // "reopen log file after rotation: %w".
  base::Error Write(LogEntry line);
  // Closes the file; later writes fail.
  base::Error Close();

  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  std::string path_;
  int64_t max_bytes_;
  int max_files_;
  base::File file_;
  int64_t size_;
  base::Clock clock_;
  uid_t owner_;  // the user whose file is written (-1: the process's)
};

// Creates the folder (0755), rotates a file already at max_bytes, opens path
// for appending (0644). The file is opened without following a link, and
// one owned by another user than owner (-1: the process's effective user;
// tests name another) is refused, since the fallback folder is shared.
// Errors "create log directory: %w", "open log file: %w".
base::Result<std::shared_ptr<FileWriter>> NewFileWriter(const std::string& path, int64_t max_bytes, int max_files,
                                                        base::Clock clock = {}, uid_t owner = static_cast<uid_t>(-1));

// A component logger over an optional FileWriter.
class DaemonLogger {
 public:
  DaemonLogger(std::shared_ptr<FileWriter> fw, std::string component, base::Clock clock = {});
  // Stamps the line (now, the component), cuts its members (BoundLogEntry),
  // prints "yyyy/mm/dd hh:mm:ss msg" (with " code=%s message=%q" when either
  // is set) on the error stream, the control characters of msg and code
  // escaped so that one line stays one line, and writes it to the file,
  // ignoring a write error.
  void Log(LogEntry line) const;

 private:
  std::shared_ptr<FileWriter> fw_;
  std::string component_;
  base::Clock clock_;
};

// What ReadLogFile answers.
struct LogPage {
  std::vector<LogEntry> entries;
  int64_t total = 0;  // every non-empty line of the file
};

// Reads path line by line, keeps lines whose level equals level (when set)
// and whose lowered message holds the lowered search (when set), then pages
// by tail or by offset and limit (limit <= 0 means 100; a page that would
// end past the last line ends there). A line over 64 KiB fails the read; an
// open error is returned unchanged.
base::Result<LogPage> ReadLogFile(const std::string& path, int64_t offset, int64_t limit, const std::string& level,
                                  const std::string& search, bool tail);

// Parses one trimmed line: JSON when it begins with "{" and decodes, else
// plain text with the " INF ", " WRN ", " ERR ", " DBG ", " FTL " markers.
LogEntry ParseLogLine(const std::string& line);

// The time as RFC 3339 in UTC to whole seconds.
std::string FormatLogTime(const base::Time& t);

}  // namespace zarnud::logging

#endif  // ZARNUD_INTERNAL_LOGGING_LOGGING_H_
