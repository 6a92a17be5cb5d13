// JourneyMerger joins a character's ordered chunk summaries into one
// CharacterJourney: a single summary is projected without a model call;
// more are merged by the model (one retry with a fixed note) and the answer
// is held to the summaries' cited scene ids. The journey is stored in the
// result store before it is returned. One call at a time.
#ifndef TOOLS_JOURNEY_MERGE_H_
#define TOOLS_JOURNEY_MERGE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/src/journey/appearances.h"
#include "zarnu-tools/code/src/journey/summary.h"

namespace tools::journey {

struct TurningPoint {
  std::string Description;
  std::vector<std::string> EvidenceSceneIDs;
  static const jsonx::RecordDesc& JsonFields();
};

struct RelationshipEvolution {
  std::string Counterpart;
  std::string Trajectory;
  std::vector<std::string> EvidenceSceneIDs;
  static const jsonx::RecordDesc& JsonFields();
};

// One character's whole journey. Lists are present when the answer holds
// an array for them.
struct CharacterJourney {
  std::string SchemaVersion;  // stamped "1.0.0"
  std::string CharacterID;    // stamped: the first summary's
  std::string CharacterName;  // stamped: the caller's
  std::string BeginningState;
  std::string FinalState;
  std::string EmotionalProgression;
  std::string ArcQuality;  // "complete", "incomplete" or "ambiguous"
  std::optional<std::vector<TurningPoint>> TurningPoints;
  std::optional<std::vector<RelationshipEvolution>> RelationshipEvolutions;  // "relationship_evolution"
  OptionalList EvidenceSceneIDs;
  static const jsonx::RecordDesc& JsonFields();
};

// "single-chunk projection produced an invalid CharacterJourney"
const base::Error& ErrSingleChunkProjection();
// "character-journey cites scene_id not in any chunk's evidence"
const base::Error& ErrUnknownEvidenceScene();

// The SHA-256 (hex) of the compact JSON array [name, title, the summaries'
// envelopes in order]: what a stored journey was made from.
std::string JourneyInputDigest(const std::string& character_name, const std::string& title,
                               const std::vector<ChunkSummary>& summaries);

class JourneyMerger {
 public:
  JourneyMerger(ModelStep settings) : s_(std::move(settings)) {}
  // The answer bytes (empty when no model was asked) and the stored journey.
  base::Result<std::pair<std::string, CharacterJourney>> MergeJourney(const base::Context& ctx,
                                                                      const std::vector<ChunkSummary>& summaries,
                                                                      const std::string& character_name,
                                                                      const std::string& title) const;

 private:
  base::Error persist(const base::Context& ctx, const CharacterJourney& journey, const std::string& input_digest) const;
  ModelStep s_;
};

// A merger with the system clock and retry limit 1, then the options.
JourneyMerger NewJourneyMerger(const llm::Client& client, const artifacts::Store& store, artifacts::Prefix prefix,
                               std::string api_key, std::string model, const std::vector<Option>& options = {});

// The merge prompt from the template text.
base::Result<std::string> RenderMergePrompt(const std::vector<ChunkSummary>& summaries,
                                            const std::string& character_name, const std::string& title,
                                            const std::string& template_text);

// Decodes the first JSON value of an answer strictly and holds it to the
// allowed scene ids.
base::Result<CharacterJourney> ParseCharacterJourney(std::string_view answer, const std::vector<std::string>& allowed,
                                                     const std::string& character_id);

}  // namespace tools::journey

#endif  // TOOLS_JOURNEY_MERGE_H_
