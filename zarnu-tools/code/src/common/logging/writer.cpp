#include "zarnu-tools/code/src/common/logging/writer.h"

#include <unistd.h>

#include "base/fsys.h"

namespace tools::logging {

Writer::~Writer() = default;

FdWriter::FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

base::Error FdWriter::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  return base::Fs().WriteAll(base::File{fd_, name_}, bytes);
}

std::shared_ptr<Writer> Stderr() {
  static const auto* writer = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(STDERR_FILENO, "/dev/stderr"));
  return *writer;
}

}  // namespace tools::logging
