// Binding evaluation: for every scene, character and location a package
// holds now, whether the analysis filed under its id still describes that
// entity, judged only by what the document recorded about its subject (the
// digest of the scene text in "_provenance", else the subject text embedded
// in the stored user prompt), and where it belongs instead when the evidence
// points to exactly one other entity. It reads and never writes; every
// document problem becomes a verdict. Safe from several threads.
//
//   base::Result<PackageBindingReport> r = EvaluatePackageBinding(root);
//   for (const BindingVerdict& v : r->scenes) if (v.state == "mis-bound") ... v.resolves_to ...
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_BINDING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_BINDING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace tools::bot {

// "current", "stale", "mis-bound", "orphaned", "unanalyzed", "undecidable".
using BindingState = std::string;
// "provenance" or "embedded-prompt".
using EvidenceKind = std::string;
// "exact" (provenance) or "heuristic" (embedded prompt).
using Confidence = std::string;
// "equal" or "prefix".
using MatchRelation = std::string;

// The verdict on one entity.
struct BindingVerdict {
  std::string entity_type;  // "scene", "character" or "location"
  std::string entity_id;
  BindingState state;
  EvidenceKind evidence;    // empty when none
  std::string detail;       // one sentence
  std::string resolves_to;  // for "mis-bound": the id the evidence matches now
  Confidence confidence;    // empty without evidence
};

// One piece of evidence about what an analysis described.
struct Recorded {
  EvidenceKind kind;
  std::string hash;        // for "provenance"
  std::string text;        // for "embedded-prompt"
  MatchRelation relation;  // for "embedded-prompt"
};

// A source of evidence; stateless.
class BindingEvidence {
 public:
  virtual ~BindingEvidence() = default;
  virtual std::optional<bot::Recorded> Recorded(const std::string& root, const std::string& kind,
                                                const std::string& id) const = 0;
};

// Scenes only: the recorded "scene_text_sha256" of the envelope, unless it
// is empty or the digest of the empty text.
class EvidenceProvenance : public BindingEvidence {
 public:
  std::optional<bot::Recorded> Recorded(const std::string& root, const std::string& kind,
                                        const std::string& id) const override;
};

// The subject text embedded in the stored user prompt ("user_prompt", else
// "analysis"."user_prompt"): the scene text section (relation "prefix") or
// the first line of the character or location context ("equal").
class EvidenceEmbeddedPrompt : public BindingEvidence {
 public:
  std::optional<bot::Recorded> Recorded(const std::string& root, const std::string& kind,
                                        const std::string& id) const override;
};

// The evidence an embedded-prompt reader takes from one user prompt of
// kind; none when the kind has no markers or the section is not there.
std::optional<Recorded> EmbeddedPromptEvidence(std::string_view kind, std::string_view user_prompt);

// Every run of white space made one space, ends trimmed.
std::string CollapseWhiteSpace(std::string_view text);

// The verdicts of one package, each list in the read model's order.
struct PackageBindingReport {
  std::string path;
  std::vector<BindingVerdict> scenes;
  std::vector<BindingVerdict> characters;
  std::vector<BindingVerdict> locations;
};

// Evaluates every scene, character and location of the package's model;
// "EvaluatePackageBinding: %w" with an empty report when the model cannot
// be read.
base::Result<PackageBindingReport> EvaluatePackageBinding(const std::string& root);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_BINDING_H_
