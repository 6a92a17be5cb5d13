// First-pass readiness: whether every scene of a package has a current
// scene analysis and every character and place an analysis, and the coded
// refusal the analyses that read those results give when it is not so. The
// refusal is an ordinary error value carrying a NotReadyError, so the bot
// front end finds it anywhere in the error chain and, under the JSON log
// format, writes its event as one line for the daemon. Every check reads the
// package afresh; nothing is kept between calls. Command thread only.
//
//   if (base::Error err = requireScenesReady(*run, "Character", "The characters", "analysed")) return err;
//   if (const NotReadyError* nr = AsNotReadyError(err)) ux::WriteRefusalJSON(out, nr->Refusal());
#ifndef TOOLS_BOTCMD_COMMANDS_READINESS_H_
#define TOOLS_BOTCMD_COMMANDS_READINESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/staleness.h"
#include "zarnu-tools/code/src/common/ux/refusal.h"

namespace tools::botcmd::commands {

// The first-pass state of a package.
struct Readiness {
  int64_t ScenesUnanalyzed = 0;   // scenes with no recorded analysis
  int64_t ScenesStale = 0;        // recorded, with at least one staleness reason
  int64_t CharactersMissing = 0;  // characters without a readable analysis
  int64_t LocationsMissing = 0;   // locations without a readable analysis
  // The unanalysed and stale scenes, in the package's scene order.
  std::vector<tools::bot::SceneState> Scenes;

  // All four counts are zero.
  bool Ready() const;
  // "%d scenes have no analysis", "%d scenes are stale", "%d characters have
  // no analysis", "%d locations have no analysis", each when its count is
  // above zero, in that order.
  std::vector<std::string> Problems() const;
};

// One scene row of a refusal or of the staleness report: scene_id, index,
// slugline (omitted when empty), analyzed, stale, reasons and details
// (omitted when empty).
using stalenessSceneRow = ux::RefusalScene;
stalenessSceneRow sceneRowOf(const tools::bot::SceneState& state);

// The structured refusal; "type" is omitted when empty, "scenes" is [] when
// there are none.
struct RefusalEvent {
  std::string Type;  // "refusal" in the event form
  std::string Code = "not_ready";
  std::string Message;
  std::vector<stalenessSceneRow> Scenes;
  int64_t CharactersMissing = 0;
  int64_t LocationsMissing = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// The refusal of an analysis whose upstream is not ready: the counts, the
// one-sentence message for people and the coded 2999 error whose text is
// the multi-line explanation.
class NotReadyError {
 public:
  Readiness readiness;
  std::string Message;
  base::Error wrapped;

  // The wrapped error's text.
  const std::string& Error() const { return wrapped.message(); }
  base::Error Unwrap() const { return wrapped; }
  // The event without a type.
  RefusalEvent Verdict() const;
  // The event with the type "refusal".
  RefusalEvent Event() const;
  // The event form as the refusal the front end writes.
  ux::Refusal Refusal() const;
};

// The not-ready refusal as an error value: its text is the explanation, its
// cause the coded 2999 error, and AsNotReadyError finds it after any
// wrapping.
base::Error notReadyError(const Readiness& r, const std::string& package_path, const std::string& explanation,
                          const std::string& subject, const std::string& verb);
const NotReadyError* AsNotReadyError(const base::Error& err);

// "%s can't be %s yet: %s." with subject, verb and the stale and missing
// clauses.
std::string notReadyMessage(const std::string& subject, const std::string& verb, const Readiness& r);

// "", "a", "a and b", "a, b and c".
std::string joinAnd(const std::vector<std::string>& items);

// The readiness of scene states: unanalysed and stale counts, no entity
// counts, and the states needing work in order.
Readiness scenesReadiness(const std::vector<tools::bot::SceneState>& states);

// The scene counts of the package; "readiness: %w" when its scene inputs
// cannot be read. An empty resolver judges no prompt change.
base::Result<Readiness> checkScenes(const std::string& package_path,
                                    const tools::bot::ScenePromptResolverFunc& resolver);

// checkScenes, then withEntityPresence over store.
base::Result<Readiness> checkFirstPass(const base::Context& ctx, const std::string& package_path,
                                       const tools::bot::ScenePromptResolverFunc& resolver,
                                       const tools::bot::AnalysisStore& store);

// r with one missing character (location) per model character (location)
// whose analysis document does not load from the store's root. 2999 "failed
// to read the TOLQ package" with the cause when the model cannot be read.
base::Result<Readiness> withEntityPresence(const base::Context& ctx, const std::string& package_path,
                                           const tools::bot::AnalysisStore& store, Readiness r);

// The resolver of the scene prompt that applies at each position, over a
// prompt registry; empty without one.
tools::bot::ScenePromptResolverFunc scenePromptResolverOver(const std::shared_ptr<tools::bot::PromptRegistry>& registry);

// The gate of the analyses that read scene results: no error when the
// command may go on (always with --allow-incomplete, after a warning, and
// when the check cannot read the package), the not-ready refusal when a
// scene is unanalysed or stale.
base::Error requireScenesReady(RunDeps& run, const std::string& kind, const std::string& subject,
                               const std::string& verb);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_READINESS_H_
