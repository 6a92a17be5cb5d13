// The diagnostics writer of a run: every log record, progress bar, live-clock
// redraw and JSON progress line of a run goes through it to the error stream.
// Write never waits on the reader: it copies the bytes into a queue of 256
// entries that one drain thread empties in order into the target, and a line
// that finds the queue full is dropped whole and counted. Each Write is one
// entry, so a line is queued or dropped as a unit. Safe from several threads.
//
// A writer told that its target is a terminal keeps the run's progress line
// below its records (progressline.h): the drain thread, which writes every
// line in order, clears the bar's row before a record and draws the bar
// again after it. Over a pipe or a file every line is written as given.
// Either way a line takes one entry of the queue, so what is dropped and
// counted does not depend on the target.
//
// The drain thread is detached and shares ownership of the queue and the
// target, so a reader that never drains (a blocked pipe) cannot hold up the
// end of the process: closeWithin gives up after its limit and what is left
// is lost. A write after Close is dropped silently. flushWithin waits, just
// as boundedly, for what was queued before it, so that a run can end its
// progress line on the error stream before it writes its summary to the
// output stream, which a terminal shows on the same screen.
//
//   std::shared_ptr<nonBlockingWriter> diag = newNonBlockingWriter(logging::Stderr(), isTerminal(STDERR_FILENO));
//   logger->SetOutput(diag);
//   ...
//   diag->closeWithin(std::chrono::seconds(5));
#ifndef TOOLS_BOTCMD_COMMANDS_DIAGWRITER_H_
#define TOOLS_BOTCMD_COMMANDS_DIAGWRITER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::botcmd::commands {

// Lines the queue holds before it drops.
inline constexpr size_t kDiagQueueLines = 256;

class nonBlockingWriter : public logging::Writer {
 public:
  ~nonBlockingWriter() override;

  // Queues a copy of bytes, or counts it as dropped when the queue is full;
  // always reports success.
  base::Error Write(std::string_view bytes) override;
  // Lines refused because the queue was full.
  uint64_t Dropped() const;
  // Closes the queue once; the drain thread writes what is queued and ends.
  void Close();
  // Closes, then waits at most limit for the drain thread to end; true when
  // everything queued was written in time.
  bool closeWithin(std::chrono::nanoseconds limit);
  // Waits at most limit until every line queued before the call has been
  // written to the target (the queue stays open); true when they were.
  bool flushWithin(std::chrono::nanoseconds limit);

  // The queue and target shared by the writer and its drain thread.
  struct State;

 private:
  friend std::shared_ptr<nonBlockingWriter> newNonBlockingWriter(std::shared_ptr<logging::Writer> target,
                                                                 bool terminal);
  explicit nonBlockingWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A writer over target (absent: standard error) with its drain thread
// started; terminal says that target is a terminal, where the progress line
// is kept below the records. Write failures of target are ignored.
std::shared_ptr<nonBlockingWriter> newNonBlockingWriter(std::shared_ptr<logging::Writer> target, bool terminal = false);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_DIAGWRITER_H_
