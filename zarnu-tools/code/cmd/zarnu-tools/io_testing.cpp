/*
 * Starts each capture with an already ended input and two separate output writers.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/io_testing.h"

namespace tools::cmd {

CapturedIO::CapturedIO()
    : in_(Input::FromBytes("")),
      out_(std::make_shared<logging::CaptureWriter>()),
      err_(std::make_shared<logging::CaptureWriter>()) {}

}  // namespace tools::cmd
