// Staleness verdicts: whether each stored analysis is still current, decided
// without a model by comparing the "_provenance" a document recorded with the
// package's present state. Each verdict carries fixed reason words and one
// sentence of detail per reason. The evaluations only read the package, read
// each scene document once, and never fail: an unreadable document becomes a
// verdict. Safe from several threads.
//
//   StalenessResult r = EvaluateStaleness(root, inputs, resolver);
//   for (const SceneState& s : r.scenes) if (s.Stale()) ...
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STALENESS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STALENESS_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "zarnu-tools/code/src/bot/provenance.h"

namespace tools::bot {

// One of the reason words below.
using StalenessReason = std::string;

inline constexpr std::string_view kReasonNotValid = "analysis is not valid";
inline constexpr std::string_view kReasonNoFingerprint = "no recorded fingerprint";
inline constexpr std::string_view kReasonSceneText = "scene text changed";
inline constexpr std::string_view kReasonPrompt = "prompt version changed";
inline constexpr std::string_view kReasonStoryData = "stage 1 story data changed";
inline constexpr std::string_view kReasonUpstream = "context changed upstream";
inline constexpr std::string_view kReasonEvidence = "evidence changed";

// The current state of one scene.
struct SceneInput {
  std::string scene_id;
  int64_t index = 0;              // position in story order, from 0
  std::string slugline;           // may be empty
  std::string text;               // the composed text whose digest an analysis records
  std::string story_data_sha256;  // the stage-one digest; empty when it could not be read
  std::string text_sha256;        // HashText(text) when already computed, else empty
};

// The verdict on one scene; details[i] explains reasons[i].
struct SceneState {
  std::string scene_id;
  int64_t index = 0;
  std::string slugline;
  bool analyzed = false;
  std::vector<StalenessReason> reasons;
  std::vector<std::string> details;

  // Analysed with at least one reason.
  bool Stale() const { return analyzed && !reasons.empty(); }
};

// A scene an entity is present in now.
struct SceneEvidence {
  std::string fingerprint;  // of that scene's current analysis envelope; empty without one
  bool stale = false;       // the scene has no analysis, or a stale one
};

// The current state of one character or location.
struct EntityInput {
  std::string entity_id;
  std::string name;
  std::map<std::string, SceneEvidence> scenes;  // by scene id
};

// The verdict on one character or location analysis.
struct EntityState {
  std::string entity_id;
  std::string name;
  bool analyzed = false;
  std::vector<StalenessReason> reasons;
  std::vector<std::string> details;

  bool Stale() const { return analyzed && !reasons.empty(); }
};

// The prompt a new analysis of the scene would use now, given the input and
// the number of scenes.
using ScenePromptResolverFunc = std::function<PromptFingerprint(const SceneInput& input, int64_t scenes)>;

// The scene verdicts and the analysis domain's staleness marker.
struct StalenessResult {
  std::vector<SceneState> scenes;  // one per input, in input order
  bool flagged = false;            // the "analysis" marker exists
  base::Time flagged_at;           // its time; zero when it does not parse
};

// "scene %d (%s)" with index + 1 and the slugline, or "scene %d".
std::string SceneLabel(int64_t index, const std::string& slugline);

// The verdict on every input, in order. Without a resolver no prompt change
// is reported. With evaluated, only the first evaluated inputs are judged,
// each as it is when every input is (a verdict rests on the scene and the
// ones before it alone).
StalenessResult EvaluateStaleness(const std::string& root, const std::vector<SceneInput>& inputs,
                                  const ScenePromptResolverFunc& resolver,
                                  size_t evaluated = std::numeric_limits<size_t>::max());

// The verdict on every character or location input of kind, against the
// prompt a new analysis of that kind would use now. scene_labels names the
// scenes in details ("scene <id>" when a label is missing).
std::vector<EntityState> EvaluateEntityStaleness(const std::string& root, const std::string& kind,
                                                 const std::vector<EntityInput>& inputs,
                                                 const std::map<std::string, std::string>& scene_labels,
                                                 const std::string& prompt_id, const std::string& prompt_version,
                                                 const std::string& prompt_hash);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STALENESS_H_
