// What only some positions of a story may say, enforced around the scene
// model call: the threads the closing scene must close (built from every
// earlier scene's record and labelled H1, H2, ...), the answer schema
// adjusted so that only the closing scene is asked for closure, the closure
// guard (closure removed elsewhere; the closing scene's closure checked
// against the threads offered and the scene's own events) and the milestone
// guard. Every decision is a ResponseReview. Stateless; answers that break
// the rules are corrected, never errors.
//
//   std::vector<std::shared_ptr<const PromptThread>> t = *closureThreads(records);
//   guardedAnswer g = *guardClosure(answer, stage1.get(), first, last, t);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CLOSURE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CLOSURE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/bot/stage1/context.h"

namespace tools::bot::analyzers {

// One thread the closing scene must close.
struct PromptThread {
  std::string label;  // "H%d" from 1
  std::string text;   // as the prompt shows it
  bool operator==(const PromptThread&) const = default;
};

using closureThread = PromptThread;

// One earlier scene's stored analysis: its number (index + 1) and document.
struct earlierRecord {
  int64_t number = 0;
  std::string artifact;
};

// What an earlier scene's record and threads read of its stored analysis;
// other members are ignored, absent ones read as empty.
struct recordNarrative {
  std::string story_role;
  std::string emotional_tone;
  std::vector<std::string> plot_beats;
  std::vector<std::string> themes;
  static const jsonx::RecordDesc& JsonFields();
};
struct recordSpeaker {
  std::string name, goal, emotional_state;
  static const jsonx::RecordDesc& JsonFields();
};
struct recordInteraction {
  std::string from, to, interaction_type, description;
  static const jsonx::RecordDesc& JsonFields();
};
struct recordArcMoment {
  std::string character, arc_type, description, emotional_shift;
  static const jsonx::RecordDesc& JsonFields();
};
struct sceneRecordFields {
  std::string title;
  std::string summary;
  recordNarrative narrative;
  std::vector<recordSpeaker> speaking_characters;
  std::vector<recordInteraction> character_interactions;
  std::vector<recordArcMoment> arc_moments;
  static const jsonx::RecordDesc& JsonFields();
};

// The fields of scene number's stored analysis. Error: "scene %d's analysis
// does not read as a scene analysis: %w".
base::Result<sceneRecordFields> readSceneRecord(int64_t number, std::string_view artifact);

// A goal as a sentence reads it: a leading "To " becomes "to ".
std::string goalText(const std::string& goal);

// The threads of the records, in story order: each character's latest
// want, each pair's latest interaction, each distinct change at its first
// mention, ordered by when they were last (changes: first) recorded.
// Error: "scene %d's analysis does not read as a scene analysis: %w".
base::Result<std::vector<std::shared_ptr<const PromptThread>>> closureThreads(
    const std::vector<earlierRecord>& records);

// One "%s. %s\n" line per thread; empty for none.
std::string renderClosureThreads(const std::vector<std::shared_ptr<const PromptThread>>& threads);

// The schema for the position: without "closure" for every scene but the
// closing one, with "closure" appended to "required" for it. Errors: "read
// the scene schema: %w", "the scene schema declares no closure list for the
// closing scene".
base::Result<std::string> sceneSchemaFor(std::string_view schema, bool is_first, bool is_last);

// An answer after a guard, with the guard's decisions.
struct guardedAnswer {
  std::string answer;
  std::vector<ResponseReview> reviews;
};

// The closure guard. Errors: "read the scene response: %w", "read closure:
// %w", "the closing scene's answer carries no closure list", "the closing
// scene's closure cannot be checked without its Stage 1 events".
base::Result<guardedAnswer> guardClosure(std::string_view answer, const SceneStage1Context* stage1, bool is_first,
                                         bool is_last,
                                         const std::vector<std::shared_ptr<const PromptThread>>& threads);

// The entries of a closing scene's closure that stay, settled (thread text,
// event ids), and the reviews of the removed and the missing ones.
std::vector<ClosureThread> settleClosure(const std::vector<ClosureThread>& entries, const SceneStage1Context& stage1,
                                         const std::vector<std::shared_ptr<const PromptThread>>& offered,
                                         std::vector<ResponseReview>* reviews);

// One entry: the event ids of its evidence and the reason it is removed
// (empty when it stays).
struct settledThread {
  std::vector<std::string> evidence;
  std::string reason;
};
settledThread settleThread(const ClosureThread& entry, const SceneStage1Context& stage1);

// The milestone guard: milestone types the position may not carry cleared.
// Error: "read the scene response: %w".
base::Result<guardedAnswer> guardArcMilestones(std::string_view answer, bool is_first, bool is_last);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CLOSURE_H_
