/*
 * Stamps a line with local time, writes it straight to the error stream, and passes it on to a
 * shared file writer when one is set. One mutex covers both swapping the writer and logging
 * through it, so lines do not interleave and the writer cannot be replaced in the middle of a
 * line.
 */
#include "zarnud/cmd/zarnud/stdlog.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace zarnud::cmd {

namespace {

std::mutex& mu() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<logging::FileWriter>& file() {
  static auto* f = new std::shared_ptr<logging::FileWriter>;
  return *f;
}

}  // namespace

void SetStdLogFile(std::shared_ptr<logging::FileWriter> fw) {
  std::lock_guard<std::mutex> lock(mu());
  file() = std::move(fw);
}

void StderrAndFile(logging::FileWriter* fw, const std::string& line) {
  (void)!write(STDERR_FILENO, line.data(), line.size());
  if (fw == nullptr) return;
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The stamp "2024/05/06 07:08:09 " is 20 characters, with slashes at 4 and 7 and a space at 10;
  // text of another shape is filed whole.
  if (text.size() > 20 && text[4] == '/' && text[7] == '/' && text[10] == ' ') text = text.substr(20);
  std::string level = "info";
  // Tested first, so a line holding both "warning:" and "error:" is filed as warn.
  if (text.find("warning:") != std::string::npos || text.find("WARNING") != std::string::npos) {
    level = "warn";
  } else if (text.find("error:") != std::string::npos || text.find("ERROR") != std::string::npos ||
             text.find("fatal:") != std::string::npos) {
    level = "error";
  }
  logging::LogEntry e;
  e.Level = level;
  e.Component = "zarnud";
  e.Msg = text;
  (void)fw->Write(std::move(e));
}

void StdLog(const std::string& text) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + text;
  if (line.empty() || line.back() != '\n') line += "\n";
  std::lock_guard<std::mutex> lock(mu());
  StderrAndFile(file().get(), line);
}

}  // namespace zarnud::cmd
