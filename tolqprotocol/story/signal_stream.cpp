#include "tolqprotocol/story/signal_stream.h"

#include <sstream>
#include <string>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docread.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {

namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

base::Result<SignalStream> ParseSignalStream(std::istream& in) {
  SignalStream stream;
  std::string line;
  // Each line is decoded on its own, so a line that does not decode costs
  // only itself: the reader starts afresh at the next "\n".
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBlank(line)) continue;
    SignalEvent event;
    if (jsonx::Unmarshal(line, &event)) {
      ++stream.skipped;
      continue;
    }
    stream.events.push_back(std::move(event));
  }
  if (in.bad()) return base::Error::New("tolq: reading signal stream: the stream failed");
  return stream;
}

base::Result<SignalStream> ReadSignalStream(const base::Context& ctx, std::string_view root) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::string> bytes = internal::ReadDocumentFile("feedback/signals", SignalsPath(root));
  if (!bytes.ok()) return bytes.error();
  std::istringstream in(std::move(*bytes));
  return ParseSignalStream(in);
}

}  // namespace tolq
