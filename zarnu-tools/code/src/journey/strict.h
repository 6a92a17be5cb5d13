// Helpers shared by the summarizer and the merger: strict decoding of the
// first JSON value of an answer, the list form of missing members, and
// storing a result.
#ifndef TOOLS_JOURNEY_STRICT_H_
#define TOOLS_JOURNEY_STRICT_H_

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/journey/summary.h"

namespace tools::journey {

// Decodes the first JSON value of text into *out, refusing members the
// record does not have; what follows the value is not read.
template <class T>
base::Error decodeFirstStrict(std::string_view text, T* out) {
  std::istringstream in{std::string(text)};
  jsonx::DecodeOptions options;
  options.reject_unknown = true;
  jsonx::Decoder decoder(in, options);
  return decoder.Decode(out);
}

// "[a b c]"
inline std::string listText(const std::vector<std::string>& names) { return "[" + base::Join(names, " ") + "]"; }

// Stores result under key with PutResult, or ReplaceResult when asked.
inline base::Error storeResult(const ModelStep& s, const base::Context& ctx, const artifacts::Key& key,
                               const artifacts::Result& result) {
  return s.replace ? s.store->ReplaceResult(ctx, key, result) : s.store->PutResult(ctx, key, result);
}

}  // namespace tools::journey

#endif  // TOOLS_JOURNEY_STRICT_H_
