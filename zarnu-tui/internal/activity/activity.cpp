/*
 * Turns a level, a message and key-value pairs into one text line and hands it to the process's
 * single HistoryStore, which keeps the history and feeds the log file. The level functions that
 * keep their lines meet in log, which formats first and writes after, so the store's lock is not
 * held while text is built. The clock has a lock of its own. Lines logged before EnableFileLogging
 * succeeds reach the history but not the file.
 */
#include "zarnu-tui/internal/activity/activity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/activity/history_store.h"

namespace tui::activity {

namespace {

constexpr int64_t kRotateAbove = 10 * 1024 * 1024;

// The process's one log: made on first use and never destroyed, so that a
// thread may log while the process ends.
struct Logger {
  HistoryStore history;
  std::mutex clock_mu;
  std::function<std::chrono::system_clock::time_point()> clock;  // guarded by clock_mu; empty: the system's
};

Logger& logger() {
  static std::once_flag once;
  static Logger* l = nullptr;
  std::call_once(once, [] { l = new Logger(); });
  return *l;
}

HistoryStore& store() { return logger().history; }

// Calls the clock with clock_mu held, so a clock set by a test must not log: it would wait for the
// lock its own thread holds.
std::chrono::system_clock::time_point now() {
  Logger& l = logger();
  std::lock_guard<std::mutex> hold(l.clock_mu);
  return l.clock ? l.clock() : std::chrono::system_clock::now();
}

// "3:04PM" in local time.
std::string clockText(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  // Hours 0 and 12 both give 0 here and are shown as 12: 0:07 reads 12:07AM, 23:59 reads 11:59PM.
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  return base::Sprintf("%d:%02d%s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

bool needsQuotes(std::string_view value) {
  if (value.empty()) return true;
  std::string_view rest = value;
  while (!rest.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(rest, &r);
    if (r == '=' || r == '"' || r < 0x20 || r == 0x7f || base::IsWhiteSpace(r)) return true;
    rest.remove_prefix(n);
  }
  return false;
}

std::string formatLine(std::string_view level, std::string_view message, const std::vector<KV>& pairs) {
  std::string line = clockText(now());
  line += ' ';
  line += level;
  line += ' ';
  line += message;
  bool after_block = false;
  for (const KV& kv : pairs) {
    line += after_block ? "\n    " : " ";
    line += kv.key;
    line += '=';
    // A value with a line end becomes a block, and the flag puts the next pair on its own line: an
    // output of "a\nb\n" followed by code=1 gives "output=", "a", "b", "code=1".
    after_block = kv.value.find('\n') != std::string::npos;
    if (!after_block) {
      line += needsQuotes(kv.value) ? base::Quote(kv.value) : kv.value;
      continue;
    }
    // A final line end leaves rest empty and adds no blank line; a blank line inside the value
    // stays, as four spaces.
    std::string_view rest = kv.value;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      line += "\n    ";
      line += rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  line += '\n';
  return line;
}

void log(std::string_view level, std::string_view message, const std::vector<KV>& pairs) {
  store().Write(formatLine(level, message, pairs));
}

}  // namespace

void Info(std::string_view message, const std::vector<KV>& pairs) { log("INFO", message, pairs); }
void Warn(std::string_view message, const std::vector<KV>& pairs) { log("WARN", message, pairs); }
void Error(std::string_view message, const std::vector<KV>& pairs) { log("ERRO", message, pairs); }
void Debug(std::string_view, const std::vector<KV>&) {}

std::vector<std::string> History() { return store().History(); }

void Clear() { store().Clear(); }

base::Error EnableFileLogging() {
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return home.error();
  std::string dir = base::filepath::Join({*home, ".zarnu", "logs"});
  if (base::Error err = base::MkdirAll(dir, 0755)) return err;
  std::string path = base::filepath::Join({dir, "zarnu-tui.log"});
  base::Result<struct stat> st = base::Fs().Stat(path);
  // Must come before the open, so that new lines start a fresh file. A file of exactly 10485760
  // bytes stays; when there is none yet, Stat fails and nothing is renamed.
  if (st.ok() && st->st_size > kRotateAbove) {
    base::Error err = base::Fs().Rename(path, path + ".1");
    (void)err;
  }
  base::Result<base::File> opened = base::Fs().Open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!opened.ok()) return opened.error();
  store().SetFile(*opened);
  return base::Error();
}

void Close() { store().Close(); }

void SetClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
  Logger& l = logger();
  std::lock_guard<std::mutex> hold(l.clock_mu);
  l.clock = std::move(clock);
}

}  // namespace tui::activity
