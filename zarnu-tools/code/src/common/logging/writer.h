// Writer is where log records and event lines go: anything that takes whole
// chunks of bytes. Each record or line is handed over in one Write call, so a
// writer that keeps each call whole (every one here does) never mixes two
// lines. Writers are shared between threads through std::shared_ptr.
//
//   std::shared_ptr<tools::logging::Writer> err = tools::logging::Stderr();
//   err->Write("plain line\n");
#ifndef TOOLS_COMMON_LOGGING_WRITER_H_
#define TOOLS_COMMON_LOGGING_WRITER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tools::logging {

class Writer {
 public:
  virtual ~Writer();
  // Writes all of bytes, or reports why not.
  virtual base::Error Write(std::string_view bytes) = 0;
};

// A writer over an open file descriptor that it does not own or close. Calls
// from several threads are written one after another, each in full.
class FdWriter : public Writer {
 public:
  // name is used in error messages ("/dev/stderr", a log file's path).
  FdWriter(int fd, std::string name);
  base::Error Write(std::string_view bytes) override;

 private:
  int fd_;
  std::string name_;
  std::mutex mu_;
};

// The process's standard error as a shared writer.
std::shared_ptr<Writer> Stderr();

// A log file opened for appending (created with mode 0644 when absent); the
// file is closed when the last owner lets the writer go. Failure: "failed to
// open log file %s: %w".
base::Result<std::shared_ptr<Writer>> OpenLogFile(const std::string& path);

// A writer that hands each Write to every one of writers in order, whole,
// and reports the first failure after trying them all.
std::shared_ptr<Writer> MultiWriter(std::vector<std::shared_ptr<Writer>> writers);

}  // namespace tools::logging

#endif  // TOOLS_COMMON_LOGGING_WRITER_H_
