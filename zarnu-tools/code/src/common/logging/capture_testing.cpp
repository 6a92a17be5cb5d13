/*
 * Keeps writes in memory for tests; the readers return copies made under the writers' lock, so a
 * test can look while other threads still log.
 */
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::logging {

base::Error CaptureWriter::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.emplace_back(bytes);
  return base::Error();
}

std::vector<std::string> CaptureWriter::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

std::string CaptureWriter::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string all;
  for (const std::string& w : writes_) all += w;
  return all;
}

}  // namespace tools::logging
