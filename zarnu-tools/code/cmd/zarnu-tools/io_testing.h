// Test support: a command's output streams captured in memory and its input
// given as bytes (empty unless set), so a test can run a command line in
// process and compare both outputs. One per test.
//
//   tools::cmd::CapturedIO c;
//   c.SetInput("actor_1\n");
//   int status = tools::cmd::run({"parser", "help"}, c.io());
//   EXPECT_EQ(c.out(), ...);
#ifndef TOOLS_CMD_IO_TESTING_H_
#define TOOLS_CMD_IO_TESTING_H_

#include <memory>
#include <string>

#include "zarnu-tools/code/cmd/zarnu-tools/io.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::cmd {

class CapturedIO {
 public:
  CapturedIO();
  // The input the next commands read.
  void SetInput(std::string bytes) { in_ = Input::FromBytes(std::move(bytes)); }
  // The streams to hand to a command.
  IO io() const { return IO{in_, out_, err_}; }
  // Everything written so far to standard output and to the error stream.
  std::string out() const { return out_->Text(); }
  std::string err() const { return err_->Text(); }

 private:
  std::shared_ptr<Input> in_;
  std::shared_ptr<logging::CaptureWriter> out_;
  std::shared_ptr<logging::CaptureWriter> err_;
};

}  // namespace tools::cmd

#endif  // TOOLS_CMD_IO_TESTING_H_
