/*
 * Passes each chunk of bytes on to a file descriptor or to several writers in turn. FdWriter does
 * the actual writing under its own mutex, and the log file writer adds only the closing of its
 * descriptor. The tee takes no lock itself and relies on the writers below it to keep chunks
 * whole.
 */
#include "zarnu-tools/code/src/common/logging/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "base/format.h"
#include "base/fsys.h"

namespace tools::logging {

Writer::~Writer() = default;

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

base::Error FdWriter::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  return base::Fs().WriteAll(base::File{fd_, name_}, bytes);
}

std::shared_ptr<Writer> Stderr() {
  // The shared pointer is never deleted, so the writer stays usable while static objects are
  // destroyed at exit.
  static const auto* writer = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr"));
  return *writer;
}

namespace {

// An FdWriter that owns its descriptor.
class FileWriter : public FdWriter {
 public:
  // The base is initialised first and copies the path, so file is still intact when it is moved
  // into file_.
  explicit FileWriter(base::File file) : FdWriter(file.fd, file.path), file_(std::move(file)) {}
  // A destructor cannot return an error, so the result of closing is dropped.
  ~FileWriter() override { (void)base::Fs().Close(file_); }

 private:
  base::File file_;
};

class Tee : public Writer {
 public:
  explicit Tee(std::vector<std::shared_ptr<Writer>> writers) : writers_(std::move(writers)) {}
  base::Error Write(std::string_view bytes) override {
    base::Error first;
    for (const std::shared_ptr<Writer>& w : writers_) {
      base::Error err = w->Write(bytes);
      if (err && !first) first = std::move(err);
    }
    return first;
  }

 private:
  const std::vector<std::shared_ptr<Writer>> writers_;
};

}  // namespace

base::Result<std::shared_ptr<Writer>> OpenLogFile(const std::string& path) {
  base::Result<base::File> file = base::Fs().Open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!file.ok()) return base::Errorf("failed to open log file %s: %w", path, file.error());
  return std::shared_ptr<Writer>(std::make_shared<FileWriter>(std::move(*file)));
}

std::shared_ptr<Writer> MultiWriter(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<Tee>(std::move(writers));
}

}  // namespace tools::logging
