// Settling a scene answer against the stage-one context its prompt carried:
// each pending suggestion reviewed against what the block offered, the
// block's labels turned back into ids, plot beats that only repeat a
// transition dropped, and character names settled against the stage-one
// characters of the scene. A scene analyzer calls the three in this order on
// one answer; none of them is called without a context. The context is only
// read, so one context serves several threads.
//
//   base::Result<std::vector<SuggestionReview>> r = ReviewPendingSuggestions(*ctx, answer);
//   base::Result<std::string> resolved = ResolveResponse(*ctx, answer);
//   base::Result<CanonicalNames> settled = CanonicalCharacterNames(*ctx, *resolved);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_REVIEW_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_REVIEW_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"

namespace tools::bot::stage1 {

// One review per "pending_suggestions" entry of answer, in answer order,
// with its labels resolved. A suggestion never fails: every problem is a
// "rejected" outcome with its reason. Error: "read pending_suggestions: %w".
base::Result<std::vector<SuggestionReview>> ReviewPendingSuggestions(const SceneStage1Context& context,
                                                                     std::string_view answer);

// answer with its suggestions' labels resolved (unknown labels kept as
// written; each suggestion with its four members in their declared order)
// and the transition beats of "narrative"."plot_beats" removed, in the
// deterministic encoding. Errors: "read the scene response: %w", "read
// pending_suggestions: %w", and the encoder's.
base::Result<std::string> ResolveResponse(const SceneStage1Context& context, std::string_view answer);

// An answer with its character names settled, and what was done with each
// name that was not.
struct CanonicalNames {
  std::string answer;
  std::vector<ResponseReview> reviews;
};

// answer with every character name of "speaking_characters", the two ends
// of "character_interactions" and "arc_moments" that names exactly one
// character of the scene replaced by that character's name; an interaction
// naming nobody removed, and interactions that repeat an earlier one exactly
// merged. Errors: "read the scene response: %w" and the encoder's.
base::Result<CanonicalNames> CanonicalCharacterNames(const SceneStage1Context& context, std::string_view answer);

// What resolve gives back: the suggestion with its labels replaced and the
// first label the block never gave (empty when none).
struct resolvedSuggestion {
  PendingSuggestion suggestion;
  std::string unknown_label;
};
resolvedSuggestion resolve(const SceneStage1Context& context, const PendingSuggestion& s);

// The review of one resolved suggestion; named_before tells whether an
// earlier suggestion of the answer named the same record.
SuggestionReview review(const SceneStage1Context& context, const resolvedSuggestion& r, bool named_before);

// "event %s is not in this scene" for the first id that is not one of the
// scene's events; empty when every one is.
std::string evidenceOutsideScene(const SceneStage1Context& context, const std::vector<std::string>& ids);

// Whether text, trimmed of white space, is exactly the trimmed text of one
// of the scene's transition events.
bool isTransition(const SceneStage1Context& context, std::string_view text);

// The interactions without the removed positions and without exact repeats
// of an earlier kept one, with a "merged" review for each repeat.
std::vector<tolq::JsonValue> keepDistinctInteractions(const std::vector<tolq::JsonValue>& interactions,
                                                      const std::set<size_t>& removed,
                                                      std::vector<ResponseReview>* reviews);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_REVIEW_H_
