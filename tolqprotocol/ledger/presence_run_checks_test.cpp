// The checks of presence and classification runs: a valid run of each and
// a table of single mutations with the exact message of the first failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/ledger/presence_runs.h"

namespace tolq {
namespace {

// Run-level failures begin with this text, while the answer-level errors inside them do not, so it
// appears once at the front of each expected message.
const std::string kNC = "tolq: document does not conform: ";

// Puts the phrase at the very start of its line, so the byte range runs from 0 to the phrase's
// length. The length counts bytes, not letters: "MARÍA" encoded in UTF-8 has five letters but ends
// at byte 6.
SourceSpan Span(int64_t line, std::string phrase) {
  return {.line_number = line,
          .line_text = phrase + " waits.",
          .start_byte = 0,
          .end_byte = static_cast<int64_t>(phrase.size()),
          .source_phrase = phrase};
}

// Builds an answer whose two probabilities add up to 1 for whatever p is given, with the provider
// and build that ValidPresenceRun uses as its policy. The verdict is fixed at true, so the answer
// is consistent only when p reaches the run's cutoff.
PresenceAnswer Present(std::string name, double p) {
  return {.scene_id = "scene_01J0ABCDEFGHJKMNPQRSTVWXS1",
          .name = name,
          .subject = Span(12, name),
          .choice = "present",
          .probabilities = {{"absent", 1 - p}, {"present", p}},
          .reported_provider = "local",
          .model = "judge-q4",
          .present = true};
}

// Three calls, two answers: one present, one absent from another build.
PresenceRun ValidPresenceRun() {
  // Each policy field is filled, so a case that clears one of them fails for that reason alone.
  PresenceRun run{.policy_version = "presence-p1",
                  .reported_provider = "local",
                  .build = "judge-q4",
                  .predicate_version = "present-v2",
                  .evidence_assembly_version = "ea-1",
                  .cutoff = 0.85,
                  .primary_report_digest = "sha256:" + std::string(64, '1'),
                  .holdout_report_digest = "sha256:" + std::string(64, '2'),
                  .answers = {}};
  // 0.875 lies just above the cutoff of 0.85, and both it and its complement 0.125 are exact in
  // binary.
  run.answers.push_back(Present("MARÍA", 0.875));
  // As built, this answer would be refused, since 0.75 is below the cutoff and the verdict is
  // true. The lines below turn it into a consistent "absent" answer.
  PresenceAnswer other = Present("BOB", 0.75);
  other.choice = "absent";
  other.probabilities = {{"absent", 0.75}, {"present", 0.25}};
  // A different build does not invalidate an answer; it only rules out a true verdict.
  other.model = "judge-q8";
  other.present = false;
  run.answers.push_back(other);
  return run;
}

// Cases follow the order of the checks. Where an edit causes two faults, the expected message
// shows which check comes first.
TEST(PresenceRunTest, RulesInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(PresenceRun&, int64_t&)> edit;  // the run and its calls
    std::string want;                                  // empty for no error
  };
  const Case cases[] = {
      {"valid, fewer answers than calls", [](PresenceRun&, int64_t&) {}, ""},
      {"as many answers as calls", [](PresenceRun& r, int64_t&) { r.answers.push_back(Present("ANA", 0.9)); }, ""},
      {"no policy version", [](PresenceRun& r, int64_t&) { r.policy_version.clear(); },
       kNC + "presence run lacks its policy"},
      {"no reported provider", [](PresenceRun& r, int64_t&) { r.reported_provider.clear(); },
       kNC + "presence run lacks its policy"},
      {"no build", [](PresenceRun& r, int64_t&) { r.build.clear(); }, kNC + "presence run lacks its policy"},
      {"no predicate version", [](PresenceRun& r, int64_t&) { r.predicate_version.clear(); },
       kNC + "presence run lacks its policy"},
      {"no evidence assembly version", [](PresenceRun& r, int64_t&) { r.evidence_assembly_version.clear(); },
       kNC + "presence run lacks its policy"},
      {"no primary report", [](PresenceRun& r, int64_t&) { r.primary_report_digest.clear(); },
       kNC + "presence run lacks its policy"},
      {"no holdout report", [](PresenceRun& r, int64_t&) { r.holdout_report_digest.clear(); },
       kNC + "presence run lacks its policy"},
      {"a cutoff above 1", [](PresenceRun& r, int64_t&) { r.cutoff = 1.01; }, kNC + "presence run lacks its policy"},
      {"a negative cutoff", [](PresenceRun& r, int64_t&) { r.cutoff = -0.1; }, kNC + "presence run lacks its policy"},
      {"the policy before the count",
       [](PresenceRun& r, int64_t& calls) {
         // With no calls, the two answers would also break the count rule, so this message proves
         // that the policy is checked earlier.
         calls = 0;
         r.build.clear();
       },
       kNC + "presence run lacks its policy"},
      {"four answers for three calls",
       [](PresenceRun& r, int64_t&) {
         // Two more answers make four, one above the three calls. Both are valid in themselves, so
         // only the count can fail.
         r.answers.push_back(Present("ANA", 0.9));
         r.answers.push_back(Present("EVA", 0.9));
       },
       kNC + "presence run holds 4 answers for 3 calls"},
      {"one answer and no calls",
       [](PresenceRun& r, int64_t& calls) {
         // One answer is left against zero calls. The message keeps the plural "answers" even for
         // one.
         calls = 0;
         r.answers.pop_back();
       },
       kNC + "presence run holds 1 answers for 0 calls"},
      {"no scene", [](PresenceRun& r, int64_t&) { r.answers[1].scene_id.clear(); },
       kNC + "presence answer 1: no scene, name or line"},
      {"no name", [](PresenceRun& r, int64_t&) { r.answers[0].name.clear(); },
       kNC + "presence answer 0: no scene, name or line"},
      {"line zero", [](PresenceRun& r, int64_t&) { r.answers[0].subject.line_number = 0; },
       kNC + "presence answer 0: no scene, name or line"},
      {"the first failing answer is reported",
       [](PresenceRun& r, int64_t&) {
         // Both answers are broken, the later one with a fault that is checked earlier within an
         // answer. Position 0 is still reported, because one answer is checked completely before
         // the next.
         r.answers[1].name.clear();
         r.answers[0].choice = "maybe";
       },
       kNC + R"(presence answer 0: choice "maybe" is absent from its distribution)"},
      {"a probability outside 0 to 1",
       [](PresenceRun& r, int64_t&) {
         // The two values add up to exactly 1, so only the range check can refuse them. The map is
         // sorted by key, so "absent" with -0.25 is reported before "present" with 1.25.
         r.answers[0].probabilities = {{"absent", -0.25}, {"present", 1.25}};
       },
       kNC + "presence answer 0: probability -0.25 outside 0–1"},
      {"probabilities 0.7 and 0.3",
       [](PresenceRun& r, int64_t&) {
         // The second answer chose "absent", so changing its probabilities leaves the false
         // verdict correct and tests the sum alone.
         r.answers[1].probabilities = {{"absent", 0.7}, {"present", 0.3}};
       },
       ""},
      {"probabilities 0.7 and 0.2999",
       [](PresenceRun& r, int64_t&) {
         // The sum misses 1 by 0.0001, a hundred times the tolerance of 0.000001.
         r.answers[1].probabilities = {{"absent", 0.7}, {"present", 0.2999}};
       },
       kNC + "presence answer 1: probabilities sum to 0.9999"},
      {"present below the cutoff",
       [](PresenceRun& r, int64_t&) {
         // The choice, provider and build still match; only 0.8 against the cutoff of 0.85 makes
         // the true verdict wrong.
         r.answers[0].probabilities = {{"absent", 0.2}, {"present", 0.8}};
       },
       kNC + "presence answer 0: present=true contradicts its evidence"},
      {"cutoff 1 with probability 1 requires present",
       [](PresenceRun& r, int64_t&) {
         // The cutoff is inclusive: 1 reaches a cutoff of 1, so the true verdict stands.
         r.cutoff = 1;
         r.answers[0].probabilities = {{"absent", 0}, {"present", 1}};
       },
       ""},
      {"cutoff 1 with probability 0.999 requires not present",
       [](PresenceRun& r, int64_t&) {
         // The counterpart of the case above: 0.999 stays below a cutoff of 1, and no tolerance is
         // applied to this comparison.
         r.cutoff = 1;
         r.answers[0].probabilities = {{"absent", 0.001}, {"present", 0.999}};
       },
       kNC + "presence answer 0: present=true contradicts its evidence"},
      {"not present although the policy's evidence holds",
       [](PresenceRun& r, int64_t&) { r.answers[0].present = false; },
       kNC + "presence answer 0: present=false contradicts its evidence"},
      {"present from another build", [](PresenceRun& r, int64_t&) { r.answers[0].model = "judge-q8"; },
       kNC + "presence answer 0: present=true contradicts its evidence"},
      {"present from another build recorded as not present",
       [](PresenceRun& r, int64_t&) {
         // The same foreign build as in the case before, but with the verdict set to false. The
         // answer passes although it chose "present" with 0.875.
         r.answers[0].model = "judge-q8";
         r.answers[0].present = false;
       },
       ""},
      {"present from another provider", [](PresenceRun& r, int64_t&) { r.answers[0].reported_provider.clear(); },
       kNC + "presence answer 0: present=true contradicts its evidence"},
      {"present without choosing present", [](PresenceRun& r, int64_t&) { r.answers[1].present = true; },
       kNC + "presence answer 1: present=true contradicts its evidence"},
  };
  // A fresh run and call count are made for each case, so edits cannot leak into the next one.
  for (const Case& c : cases) {
    PresenceRun run = ValidPresenceRun();
    // One more than the two answers of the valid run, which leaves room for a case that adds one.
    int64_t calls = 3;
    c.edit(run, calls);
    coretest::ExpectConformance(run.Validate(calls), c.want, c.name);
  }
}

// ValidateAnswer returns a plain error; it is Validate that wraps it with the position and the
// sentinel. Code calling ValidateAnswer directly must not expect ErrNotConform.
TEST(PresenceRunTest, AnswerErrorsCarryNoSentinel) {
  PresenceRun run = ValidPresenceRun();
  // A copy is edited, so the run's own first answer stays valid for the last expectation.
  PresenceAnswer answer = run.answers[0];
  answer.name.clear();
  base::Error err = run.ValidateAnswer(answer);
  EXPECT_EQ(err.message(), "no scene, name or line");
  EXPECT_FALSE(base::Is(err, ErrNotConform()));
  // An error converts to true when it holds a failure, so false here means the answer passed.
  EXPECT_FALSE(run.ValidateAnswer(run.answers[0]));
}

// The distribution is fixed whatever the arguments are. It holds all four classes and adds up to
// exactly 1, so a case may switch to another known choice without touching the probabilities. The
// choice need not be the most probable class: "none" passes with 0.0625.
ClassificationAnswer Classified(std::string kind, std::string choice) {
  return {.scene_id = "scene_01J0ABCDEFGHJKMNPQRSTVWXS1",
          .subject = Span(15, "lamp"),
          .extracted_kind = std::move(kind),
          .choice = choice,
          .probabilities = {{"character", 0.0625}, {"none", 0.0625}, {"object", 0.75}, {"place", 0.125}}};
}

// These cases take no call count, because a classification run is not compared with one.
TEST(ClassificationRunTest, RulesInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(ClassificationRun&)> edit;
    std::string want;
  };
  const Case cases[] = {
      {"valid", [](ClassificationRun&) {}, ""},
      {"no answers", [](ClassificationRun& r) { r.answers.clear(); }, ""},
      {"no question version", [](ClassificationRun& r) { r.question_version.clear(); },
       kNC + "classification run lacks its question version"},
      {"no scene", [](ClassificationRun& r) { r.answers[1].scene_id.clear(); },
       kNC + "classification answer 1: no scene, line or phrase"},
      {"line zero", [](ClassificationRun& r) { r.answers[0].subject.line_number = -1; },
       kNC + "classification answer 0: no scene, line or phrase"},
      {"no phrase", [](ClassificationRun& r) { r.answers[0].subject.source_phrase.clear(); },
       kNC + "classification answer 0: no scene, line or phrase"},
      {"extracted kind none", [](ClassificationRun& r) { r.answers[0].extracted_kind = "none"; },
       kNC + R"(classification answer 0: extracted kind "none" is not character, place or object)"},
      {"choice none", [](ClassificationRun& r) { r.answers[0].choice = "none"; }, ""},
      {"an unknown choice", [](ClassificationRun& r) { r.answers[0].choice = "Object"; },
       kNC + R"(classification answer 0: choice "Object" is not character, place, object or none)"},
      {"a choice missing from the distribution",
       [](ClassificationRun& r) {
         // The three remaining values still add up to 1, so the missing "place" key is the only
         // fault.
         r.answers[0].choice = "place";
         r.answers[0].probabilities = {{"character", 0.125}, {"none", 0.125}, {"object", 0.75}};
       },
       kNC + R"(classification answer 0: choice "place" is absent from its distribution)"},
      {"a probability above 1",
       [](ClassificationRun& r) {
         // The sum of 1.5 would fail too, but the range check runs first and names the single
         // probability.
         r.answers[1].probabilities = {{"object", 1.5}};
       },
       kNC + "classification answer 1: probability 1.5 outside 0–1"},
      {"a sum of 0.98",
       [](ClassificationRun& r) {
         // The lowest whole percentage accepted: 0.98 becomes 98.
         r.answers[0].probabilities = {{"object", 0.9}, {"place", 0.08}};
       },
       ""},
      {"a sum of 0.97",
       [](ClassificationRun& r) {
         // One percent lower, 97 is refused. The message prints the sum itself, not the
         // percentage.
         r.answers[0].probabilities = {{"object", 0.9}, {"place", 0.07}};
       },
       kNC + "classification answer 0: probabilities sum to 0.97"},
      {"a sum of 1.02",
       [](ClassificationRun& r) {
         // The highest whole percentage accepted: 1.02 becomes 102.
         r.answers[0].probabilities = {{"object", 0.9}, {"place", 0.12}};
       },
       ""},
      {"a sum of 1.03",
       [](ClassificationRun& r) {
         // 103 is the first whole percentage refused at the upper end.
         r.answers[0].probabilities = {{"object", 0.9}, {"place", 0.13}};
       },
       kNC + "classification answer 0: probabilities sum to 1.03"},
      {"0.7 and 0.2999 pass here",
       [](ClassificationRun& r) {
         // 0.9999 becomes 99.99 percent and rounds to 100. The presence check refuses the same
         // pair of numbers, so the two sum rules must not be merged.
         r.answers[0].probabilities = {{"object", 0.7}, {"place", 0.2999}};
       },
       ""},
  };
  for (const Case& c : cases) {
    // The provider is left empty in each case, which shows that the check does not require it.
    ClassificationRun run{.question_version = "class-v1", .reported_provider = "", .answers = {}};
    // The second answer was extracted as "place" but classified as "object"; such a disagreement
    // is a valid result.
    run.answers = {Classified("object", "object"), Classified("place", "object")};
    c.edit(run);
    coretest::ExpectConformance(run.Validate(), c.want, c.name);
  }
}

}  // namespace
}  // namespace tolq
