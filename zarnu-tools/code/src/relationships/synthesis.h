// Relationship synthesis: for one co-appearance edge, the Synthesizer sends
// the pair evidence to a model and turns the answer into a Synthesis (type,
// trajectory, turning points, dynamics, an arc, grounding scenes and a
// confidence). A pair below the minimum weight gets a skip record instead.
// Each synthesis is one file per edge, replaced atomically. A Synthesizer
// holds no mutable state; its calls run on the caller's thread.
#ifndef TOOLS_RELATIONSHIPS_SYNTHESIS_H_
#define TOOLS_RELATIONSHIPS_SYNTHESIS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/llm/llm.h"
#include "zarnu-tools/code/src/relationships/evidence.h"

namespace tools::relationships {

struct SynthesisTurningPoint {
  std::string scene_id;
  std::string description;
  static const jsonx::RecordDesc& JsonFields();
};

struct SynthesisArc {
  std::string beginning;
  std::string middle;
  std::string end;
  static const jsonx::RecordDesc& JsonFields();
};

// The synthesis file of one edge.
struct Synthesis {
  std::string relationship_id;
  std::vector<std::string> characters;  // a, then b
  std::string relationship_type;
  std::string trajectory;
  std::vector<SynthesisTurningPoint> turning_points;
  std::vector<std::string> emotional_dynamics;
  std::vector<std::string> conflict_patterns;
  SynthesisArc relationship_arc;
  std::vector<std::string> evidence_scene_ids;
  std::string confidence;
  bool skipped = false;
  std::string reason;  // left out when empty
  int64_t min_weight = 0;
  static const jsonx::RecordDesc& JsonFields();
};

class Synthesizer;
// Changes a synthesizer's settings.
using SynthesizerOption = std::function<void(Synthesizer&)>;
// Sets the minimum weight when it is 0 or more; a negative one changes nothing.
SynthesizerOption WithMinWeight(int64_t min_weight);

class Synthesizer {
 public:
  // Whether an edge of this weight is below the minimum.
  bool ShouldSkip(int64_t weight) const { return weight < min_weight_; }
  // The skip record of an edge.
  Synthesis Skip(int64_t weight, const EdgeEvidence& evidence) const;
  // Renders the prompt once and asks the model up to three times until an
  // answer decodes; a failed call ends at once ("Synthesize %s: %w"), three
  // unusable answers give "Synthesize %s: after %d attempts: %w". Writes
  // nothing. Returns the synthesis and the raw answer.
  base::Result<std::pair<Synthesis, std::string>> Synthesize(const base::Context& ctx, const std::string& title,
                                                             const std::string& system_prompt,
                                                             const std::string& user_template,
                                                             const EdgeEvidence& evidence,
                                                             std::string_view schema) const;
  int64_t min_weight() const { return min_weight_; }

 private:
  friend Synthesizer NewSynthesizer(const llm::Client& client, std::string api_key, std::string model,
                                    const std::vector<SynthesizerOption>& options);
  friend SynthesizerOption WithMinWeight(int64_t min_weight);
  const llm::Client* client_ = nullptr;
  std::string api_key_;
  std::string model_;
  int64_t min_weight_ = 2;
  int retry_limit_ = 2;
};

// A synthesizer with minimum weight 2 and retry limit 2, then the options.
Synthesizer NewSynthesizer(const llm::Client& client, std::string api_key, std::string model,
                           const std::vector<SynthesizerOption>& options = {});

// The edge id of the evidence: a, "__", b.
std::string EdgeID(const EdgeEvidence& evidence);

// The user prompt: the template with RELATIONSHIP_ID, CHARACTER_A,
// CHARACTER_B, EDGE_EVIDENCE (indented, standard encoding),
// SHARED_SCENE_COUNT and STORY_TITLE.
base::Result<std::string> RenderSynthesisPrompt(const std::string& title, const std::string& user_template,
                                                const EdgeEvidence& evidence);

// Decodes an answer leniently, stamps the edge, checks the required content
// and drops scene ids outside the evidence.
base::Result<Synthesis> DecodeSynthesis(std::string_view answer, const EdgeEvidence& evidence);

// analysis/relationships/synthesis/<edge id>.json under the package root.
std::string SynthesisPath(const std::string& package_root, const std::string& edge_id);

// Writes the synthesis (two-space indent, one final newline, mode 0644) over
// any earlier file through a temporary file renamed into place, so a crash
// leaves the old file or the new one.
base::Error WriteSynthesis(const std::string& path, const Synthesis& synthesis);

}  // namespace tools::relationships

#endif  // TOOLS_RELATIONSHIPS_SYNTHESIS_H_
