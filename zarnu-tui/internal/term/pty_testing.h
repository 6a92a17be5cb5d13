// Test support: a pseudo-terminal pair for running terminal code in a test.
// The program under test uses the slave side as its terminal; the test types
// into the master side and reads what the program draws, which a reader
// thread collects at once so that the program never blocks on a full pty.
// Output() and the waits are safe from any thread.
//
//   term::Pty pty(80, 24);
//   pty.Type("\x1b[A");
//   ASSERT_TRUE(pty.WaitForOutput("drawn", std::chrono::seconds(5)));
#ifndef ZARNU_TUI_INTERNAL_TERM_PTY_TESTING_H_
#define ZARNU_TUI_INTERNAL_TERM_PTY_TESTING_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tui::term {

class Pty {
 public:
  // Opens a pair of the given size; a failure fails the test and aborts.
  Pty(int width, int height);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The program's side.
  int slave() const { return slave_; }

  // Writes bytes to the master side, as if typed.
  void Type(std::string_view bytes);

  // Sets the window size the slave side reports.
  void Resize(int width, int height);

  // Everything the program wrote so far.
  std::string Output();
  // The output written since the last call (all of it the first time).
  std::string TakeNewOutput();

  // Waits until the output not yet taken holds text; false after timeout,
  // scaled by base::ScaledBound (an upper bound, never what the test checks).
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // Waits until no output arrived for quiet; false after timeout (scaled).
  bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

 private:
  void read();

  int master_ = -1;
  int slave_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  size_t taken_ = 0;
  std::chrono::steady_clock::time_point last_output_;
  std::thread reader_;
};

}  // namespace tui::term

#endif  // ZARNU_TUI_INTERNAL_TERM_PTY_TESTING_H_
