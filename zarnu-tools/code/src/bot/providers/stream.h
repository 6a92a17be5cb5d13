// StreamAssembler reads a chat-completions event stream as it arrives, in
// pieces of any size, and assembles the same completion a one-piece answer
// gives: text and index-0 tool-call fragments in arrival order, the last
// finish reason, usage and served-by. Lines longer than 4 MiB are refused.
// One per attempt; not shared between threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_STREAM_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_STREAM_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/providers/completion.h"

namespace tools::bot::providers {

// The longest event line accepted.
inline constexpr size_t kMaxStreamLine = 4 << 20;

// Cuts pieces of a body into lines at line feeds, keeping an unfinished line
// for the next piece; a line longer than kMaxStreamLine is refused.
class LineReader {
 public:
  using LineFunc = std::function<base::Error(std::string_view line)>;
  // Hands every whole line of piece to on_line while more() holds; returns
  // the first error, or ErrLineTooLong().
  base::Error Feed(std::string_view piece, const LineFunc& on_line, const std::function<bool()>& more);
  // The unfinished last line, emptied.
  std::string TakeRest();

 private:
  std::string partial_;
};

// "event line too long": a line above kMaxStreamLine.
const base::Error& ErrLineTooLong();

class StreamAssembler {
 public:
  // secret is masked in texts taken from the stream.
  StreamAssembler(std::string provider, std::string secret);

  // Handles every whole line of piece; an error ends the stream.
  base::Error Feed(std::string_view piece);
  // At the end of the body: handles the last unterminated line, then the
  // completion, or 3001 "%s stream ended before [DONE]; the response is incomplete".
  base::Result<CompletionResponse> Finish();
  // Whether "[DONE]" was read.
  bool done() const { return done_; }
  // The completion once done.
  CompletionResponse Result() const;

 private:
  base::Error line(std::string_view line);

  std::string provider_;
  std::string secret_;
  LineReader lines_;
  bool done_ = false;
  std::string text_;
  std::string tool_args_;
  CompletionResponse got_;
};

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_STREAM_H_
