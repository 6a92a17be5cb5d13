// Reading the feedback signal stream, feedback/signals.jsonl: JSON Lines in
// UTF-8, one SignalEvent per line, each line ended by "\n" (a "\r" before it
// is accepted). Blank lines are passed over; a line that does not decode as
// a SignalEvent (a last line torn by an interrupted append, say) is passed
// over and counted, and reading goes on with the next line. Records are
// returned as they stand: Validate is the caller's to apply. Reading takes
// no lock; safe from several threads.
//
//   base::Result<tolq::SignalStream> s = tolq::ReadSignalStream(ctx, root);
//   if (s.ok()) for (const tolq::SignalEvent& e : s->events) { ... }
#ifndef TOLQPROTOCOL_STORY_SIGNAL_STREAM_H_
#define TOLQPROTOCOL_STORY_SIGNAL_STREAM_H_

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/signal_event.h"

namespace tolq {

// The records of a stream, in stream order.
struct SignalStream {
  std::vector<SignalEvent> events;
  // Lines passed over because they do not decode.
  int64_t skipped = 0;
};

// The records of the stream in; fails only when the stream cannot be read
// ("tolq: reading signal stream: ...").
base::Result<SignalStream> ParseSignalStream(std::istream& in);

// The records of the package's stream; "tolq: feedback/signals at <path>:
// tolq: document not found" (wrapping ErrNotFound()) when there is none.
base::Result<SignalStream> ReadSignalStream(const base::Context& ctx, std::string_view root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_SIGNAL_STREAM_H_
