// CaptureWriter keeps every Write it is given, separately and in order, so a
// test can check both the bytes and that each line came in one call. Safe
// from several threads.
#ifndef TOOLS_COMMON_LOGGING_CAPTURE_TESTING_H_
#define TOOLS_COMMON_LOGGING_CAPTURE_TESTING_H_

#include <mutex>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::logging {

class CaptureWriter : public Writer {
 public:
  base::Error Write(std::string_view bytes) override;
  // Every write so far, one entry each.
  std::vector<std::string> Writes() const;
  // Everything written, joined.
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

}  // namespace tools::logging

#endif  // TOOLS_COMMON_LOGGING_CAPTURE_TESTING_H_
