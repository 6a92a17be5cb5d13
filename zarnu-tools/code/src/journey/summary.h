// ChunkSummarizer turns one JourneyChunk into a ChunkSummary: it renders the
// chunk prompt, asks the model, decodes the answer strictly, holds it to the
// chunk's own scene ids, retries once with a fixed note, stamps the identity
// fields and stores the summary in the result store. One call at a time.
#ifndef TOOLS_JOURNEY_SUMMARY_H_
#define TOOLS_JOURNEY_SUMMARY_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "zarnu-tools/code/src/artifacts/artifacts.h"
#include "zarnu-tools/code/src/journey/appearances.h"
#include "zarnu-tools/code/src/llm/llm.h"

namespace tools::journey {

// The settings shared by the summarizer and the merger.
struct ModelStep {
  const llm::Client* client = nullptr;
  const artifacts::Store* store = nullptr;
  artifacts::Prefix prefix;
  std::string api_key;
  std::string model;
  base::Clock clock;     // empty: the system clock
  int retry_limit = 1;   // at most retry_limit + 1 model calls
  bool replace = false;  // store with ReplaceResult instead of PutResult
};

// Changes a summarizer's or merger's settings.
using Option = std::function<void(ModelStep&)>;
// Reads the current time from clock.
Option WithClock(base::Clock clock);
// Allows retry_limit retries after an unusable answer.
Option WithRetryLimit(int retry_limit);
// Stores results with ReplaceResult, over a stale stored one.
Option WithReplace();

// The SHA-256 (hex) of the compact JSON array [name, chunk]: what a stored
// summary of the chunk was made from.
std::string ChunkInputDigest(const std::string& character_name, const JourneyChunk& chunk);

class ChunkSummarizer {
 public:
  ChunkSummarizer(ModelStep settings) : s_(std::move(settings)) {}
  // The stamped summary and the answer bytes of the successful attempt; the
  // summary is stored before it is returned.
  base::Result<std::pair<ChunkSummary, std::string>> SummarizeChunk(const base::Context& ctx,
                                                                    const std::string& character_name,
                                                                    const JourneyChunk& chunk) const;
  const ModelStep& settings() const { return s_; }

 private:
  ModelStep s_;
};

// A summarizer with the system clock and retry limit 1, then the options.
ChunkSummarizer NewChunkSummarizer(const llm::Client& client, const artifacts::Store& store, artifacts::Prefix prefix,
                                   std::string api_key, std::string model, const std::vector<Option>& options = {});

// The user prompt of a chunk from the template text.
base::Result<std::string> RenderChunkPrompt(const std::string& character_name, const std::string& template_text,
                                            const JourneyChunk& chunk);

// Decodes the first JSON value of an answer strictly (unknown members
// refused) and checks the required members and cited scene ids.
base::Result<ChunkSummary> ParseChunkSummary(std::string_view answer, const JourneyChunk& chunk);

}  // namespace tools::journey

#endif  // TOOLS_JOURNEY_SUMMARY_H_
