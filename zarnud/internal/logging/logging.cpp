/*
 * Bounds log entries, appends them as JSON lines to a file rotated by size, and reads such files
 * back in filtered pages. DaemonLogger::Log stamps and cuts an entry, prints an escaped form to
 * the error stream, then hands the unescaped entry to FileWriter::Write. Write encodes before it
 * takes the lock, then appends, counts and rotates under it. ReadLogFile sends each non-blank line
 * through ParseLogLine and pages over those that pass the filters.
 */
#include "zarnud/internal/logging/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/logging/line_text.h"

namespace zarnud::logging {

const jsonx::RecordDesc& LogEntry::JsonFields() {
  // The table's order is the order of the members in a written line; the first four appear even
  // when empty.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("ts", &LogEntry::Timestamp),
      jsonx::Field("level", &LogEntry::Level),
      jsonx::Field("component", &LogEntry::Component),
      jsonx::Field("msg", &LogEntry::Msg),
      jsonx::Field("topic", &LogEntry::Topic, jsonx::kOmitEmpty),
      jsonx::Field("trace_id", &LogEntry::TraceID, jsonx::kOmitEmpty),
      jsonx::Field("error", &LogEntry::Error, jsonx::kOmitEmpty),
      jsonx::Field("job_id", &LogEntry::JobID, jsonx::kOmitEmpty),
      jsonx::Field("code", &LogEntry::Code, jsonx::kOmitEmpty),
      jsonx::Field("message", &LogEntry::Message, jsonx::kOmitEmpty),
  });
  return *d;
}

std::string DefaultLogsDir() {
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return "/tmp";
  return base::filepath::Join({*home, ".zarnu", "logs"});
}

std::string FormatLogTime(const base::Time& t) {
  base::Time whole{t.unix_seconds, 0, 0};
  return base::FormatRFC3339(whole);
}

namespace {

// The bytes one byte of a text takes in the log's JSON: the two-letter
// escapes, \u00XX for the other control characters, one byte otherwise.
size_t encodedSize(char byte) {
  // Where char is signed, a UTF-8 byte such as 0xC3 would compare below 0x20 and count six bytes
  // instead of one.
  unsigned char c = static_cast<unsigned char>(byte);
  if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

}  // namespace

// Measures the JSON form but cuts the raw text. The default 4096 less the eight-byte mark leaves
// 4088: that many plain letters, or 681 control bytes at six each.
std::string CutLogText(std::string_view text, size_t max_bytes) {
  size_t total = 0;
  for (char c : text) total += encodedSize(c);
  if (total <= max_bytes) return std::string(text);
  const size_t mark = sizeof kLogCutMark - 1;
  // A bound smaller than the mark yields the mark alone, longer than max_bytes. The total exceeds
  // the budget in either case, so end stays below text.size() and text[end] can be read.
  const size_t budget = max_bytes > mark ? max_bytes - mark : 0;
  size_t used = 0, end = 0;
  while (end < text.size() && used + encodedSize(text[end]) <= budget) used += encodedSize(text[end++]);
  // A character is kept whole or not at all.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return std::string(text.substr(0, end)) + kLogCutMark;
}

// 4096 / 6 is 682, and 682 bytes encode to at most 4092. A text once cut fits the bound, so Log
// and Write can both bound the same entry.
void BoundLogEntry(LogEntry* line) {
  for (std::string* text : {&line->Timestamp, &line->Level, &line->Component, &line->Msg, &line->Topic, &line->TraceID,
                            &line->Error, &line->JobID, &line->Code, &line->Message}) {
    // A text this short fits even when every byte needs a six-byte escape.
    if (text->size() > kMaxLogTextBytes / 6) *text = CutLogText(*text);
  }
}

namespace {

std::string rotated(const std::string& path, int n) { return path + "." + std::to_string(n); }

// Shifts the oldest first, so that no rename overwrites a file still to be moved. With max_files
// 3, path.3 is removed, then path.2 becomes path.3, path.1 path.2 and path path.1. Early rotations
// find some numbers missing, and those failures are ignored.
void rotate(const std::string& path, int max_files) {
  base::FileSystem& fs = base::Fs();
  (void)fs.Remove(rotated(path, max_files));
  for (int n = max_files - 1; n >= 1; n--) (void)fs.Rename(rotated(path, n), rotated(path, n + 1));
  if (max_files >= 1) {
    (void)fs.Rename(path, rotated(path, 1));
  } else {
    (void)fs.Remove(path);
  }
}

// Opens the live file for appending. The folder may be the shared temporary
// folder, so a link is never followed and a file of another user than owner
// (-1: the process's effective user) is refused.
base::Result<base::File> openLog(const std::string& path, uid_t owner) {
  base::Result<base::File> f = base::Fs().Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (!f.ok()) return f.error();
  // Checked on the open descriptor, so the file judged is the one written, even if the name
  // changes meanwhile.
  base::Result<struct stat> st = base::Fs().Fstat(*f);
  if (owner == static_cast<uid_t>(-1)) owner = geteuid();
  if (st.ok() && (st->st_uid != owner || !S_ISREG(st->st_mode))) {
    base::File file = *f;
    (void)base::Fs().Close(file);
    return base::SysError("open", path, EPERM);
  }
  return f;
}

}  // namespace

FileWriter::FileWriter(std::string path, int64_t max_bytes, int max_files, base::File file, int64_t size,
                       base::Clock clock, uid_t owner)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      max_files_(max_files),
      file_(std::move(file)),
      size_(size),
      clock_(std::move(clock)),
      owner_(owner) {}

FileWriter::~FileWriter() { (void)Close(); }

base::Result<std::shared_ptr<FileWriter>> NewFileWriter(const std::string& path, int64_t max_bytes, int max_files,
                                                        base::Clock clock, uid_t owner) {
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0755)) {
    return base::Errorf("create log directory: %w", err);
  }
  base::Result<struct stat> st = base::Fs().Lstat(path);
  // Lstat reports a link as a link, so one is not rotated here and openLog refuses it. A file of
  // exactly max_bytes counts as full, as in Write.
  if (st.ok() && S_ISREG(st->st_mode) && st->st_size >= max_bytes) rotate(path, max_files);
  base::Result<base::File> f = openLog(path, owner);
  if (!f.ok()) return base::Errorf("open log file: %w", f.error());
  int64_t size = 0;
  // Lines from an earlier run count towards max_bytes, so the count starts at the file's present
  // size.
  if (base::Result<struct stat> now = base::Fs().Fstat(*f); now.ok()) size = now->st_size;
  return std::make_shared<FileWriter>(path, max_bytes, max_files, *f, size, std::move(clock), owner);
}

base::Error FileWriter::Write(LogEntry line) {
  if (line.Timestamp.empty()) line.Timestamp = FormatLogTime(base::Now(clock_));
  BoundLogEntry(&line);
  base::Result<std::string> bytes = jsonx::Marshal(line);
  if (!bytes.ok()) return base::Errorf("marshal log entry: %w", bytes.error());
  bytes->push_back('\n');
  // The append, the count and the swap of file_ form one step; without the lock another thread
  // could write to the file while it is closed for rotation.
  std::lock_guard<std::mutex> lock(mu_);
  if (!file_.is_open()) {
    return base::Errorf("write log entry: %w", base::SysError("write", path_, EBADF));
  }
  if (base::Error err = base::Fs().WriteAll(file_, *bytes)) return base::Errorf("write log entry: %w", err);
  size_ += static_cast<int64_t>(bytes->size());
  // Rotation follows the write, so no line is split over two files, and a full file may run past
  // max_bytes.
  if (size_ >= max_bytes_) {
    (void)base::Fs().Close(file_);
    rotate(path_, max_files_);
    base::Result<base::File> f = openLog(path_, owner_);
    if (!f.ok()) return base::Errorf("reopen log file after rotation: %w", f.error());
    file_ = *f;
    size_ = 0;
  }
  return {};
}

base::Error FileWriter::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!file_.is_open()) return {};
  return base::Fs().Close(file_);
}

DaemonLogger::DaemonLogger(std::shared_ptr<FileWriter> fw, std::string component, base::Clock clock)
    : fw_(std::move(fw)), component_(std::move(component)), clock_(std::move(clock)) {}

void DaemonLogger::Log(LogEntry line) const {
  base::Time now = base::Now(clock_);
  line.Timestamp = FormatLogTime(now);
  line.Component = component_;
  BoundLogEntry(&line);
  // Escaped on a copy after the cut: the file gets the unescaped text, and the printed one may
  // pass 4096 bytes. Topic, TraceID, Error and JobID are not printed.
  std::string text = EscapeLogControls(line.Msg);
  if (!line.Code.empty() || !line.Message.empty()) {
    text += base::Sprintf(" code=%s message=%q", EscapeLogControls(line.Code), line.Message);
  }
  time_t secs = static_cast<time_t>(now.unix_seconds);
  struct tm tm;
  localtime_r(&secs, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  // One write call takes the whole line, since no lock here keeps threads apart.
  std::string out = std::string(stamp) + " " + text + "\n";
  (void)!write(STDERR_FILENO, out.data(), out.size());
  if (fw_) (void)fw_->Write(std::move(line));
}

namespace {

// Changes ASCII letters only, so a search for other letters stays case-sensitive.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n' || s[b] == '\v' || s[b] == '\f')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n' || s[e - 1] == '\v' ||
                   s[e - 1] == '\f'))
    e--;
  return std::string(s.substr(b, e - b));
}

}  // namespace

LogEntry ParseLogLine(const std::string& line) {
  if (!line.empty() && line[0] == '{') {
    LogEntry e;
    if (!jsonx::Unmarshal(line, &e)) return e;
  }
  // A fresh entry, so nothing a failed decode filled in reaches the plain-text result.
  LogEntry e;
  e.Level = "info";
  e.Msg = line;
  static const std::pair<const char*, const char*> kMarkers[] = {
      {" INF ", "info"}, {" WRN ", "warn"}, {" ERR ", "error"}, {" DBG ", "debug"}, {" FTL ", "fatal"}};
  // Table order decides, not the place in the line: "x ERR first INF second" is info, stamped "x
  // ERR first", with the message "second". Without a marker the whole line is the message.
  for (const auto& [marker, level] : kMarkers) {
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    e.Timestamp = trim(std::string_view(line).substr(0, at));
    e.Level = level;
    e.Msg = trim(std::string_view(line).substr(at + 5));
    break;
  }
  return e;
}

base::Result<LogPage> ReadLogFile(const std::string& path, int64_t offset, int64_t limit, const std::string& level,
                                  const std::string& search, bool tail) {
  base::Result<base::File> f = base::Fs().Open(path, O_RDONLY, 0);
  if (!f.ok()) return f.error();
  base::File file = *f;
  if (limit <= 0) limit = 100;
  std::string needle = lower(search);
  LogPage page;
  std::vector<LogEntry> kept;
  std::string pending;
  char buf[65536];
  base::Error failure;
  auto take = [&](std::string_view raw) {
    std::string line = trim(raw);
    if (line.empty()) return;
    LogEntry e = ParseLogLine(line);
    // Counted before the filters, while offset and limit count only the lines that pass them.
    page.total++;
    if (!level.empty() && e.Level != level) return;
    if (!needle.empty() && lower(e.Msg).find(needle) == std::string::npos) return;
    kept.push_back(std::move(e));
  };
  for (;;) {
    base::Result<size_t> n = base::Fs().Read(file, buf, sizeof buf);
    if (!n.ok()) {
      failure = n.error();
      break;
    }
    if (*n == 0) break;
    pending.append(buf, *n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // A line of 65536 bytes, line feed included, still passes. A longer one is left in pending,
      // whose size then fails the check after the loop.
      if (nl - start + 1 > 65536) break;
      take(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
    if (pending.size() >= 65536) {
      failure = base::Errorf("read %s: token too long", path);
      break;
    }
  }
  (void)base::Fs().Close(file);
  if (failure) return failure;
  if (!pending.empty()) take(pending);
  if (tail) {
    size_t from = kept.size() > static_cast<size_t>(limit) ? kept.size() - static_cast<size_t>(limit) : 0;
    page.entries.assign(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end());
  } else if (offset >= 0 && static_cast<size_t>(offset) < kept.size()) {
    // offset + limit may pass what an int64 holds: compare with what is left.
    size_t left = kept.size() - static_cast<size_t>(offset);
    // With 250 lines kept, offset 240 and limit 100, left is 10 and the page ends at 250. The sum
    // is formed only when it stays below kept.size().
    size_t end = static_cast<uint64_t>(limit) >= left ? kept.size() : static_cast<size_t>(offset + limit);
    page.entries.assign(kept.begin() + offset, kept.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return page;
}

}  // namespace zarnud::logging
