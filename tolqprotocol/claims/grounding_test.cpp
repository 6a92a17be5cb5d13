/*
 * Exercises grounding against the two-scene story, then the shared record rules on their own. The
 * tables compare whole error messages, so they pin which check fires first as well as the fact of
 * a refusal. The cache test watches cost counters to tell a reused preparation from a fresh one.
 * Each grounding case builds its own story, since the cases edit it in place.
 */
#include "tolqprotocol/claims/grounding.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"

namespace tolq {
namespace {

using claimstest::Encode;
using claimstest::MakeTwoScene;
using claimstest::TwoScene;
using storetest::TestID;

// Success becomes "", so a table can state success and failure in the same column.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Every refusal expected in this file starts with this text, so a change to the shared wording is
// made here once.
const std::string kNC = "tolq: document does not conform: ";

// An Error is true on failure, hence EXPECT_FALSE for a clean decode. at() throws if the fixture
// has no such event.
Event ReadEvent(const TwoScene& s, const std::string& id) {
  Event e;
  EXPECT_FALSE(jsonx::Unmarshal(s.files.at("story/event/" + id + "/event.json"), &e));
  return e;
}

void WriteEvent(TwoScene& s, const Event& e) { s.files["story/event/" + e.id + "/event.json"] = Encode(e); }

TEST(GroundingTest, ClaimsAreGroundedInTheirEvents) {
  // Each case changes the fixture or one claim's grounding; the claim is
  // then grounded against the fixture's files.
  struct Case {
    const char* name;
    // May edit the story before returning the grounding; the check then runs on the edited files.
    std::function<ExtractionGrounding(TwoScene&)> claim;
    std::string want;
  } cases[] = {
      {"entity appearance", [](TwoScene& s) { return s.anna.grounding(); }, ""},
      {"location appearance with a continuation", [](TwoScene& s) { return s.wall.grounding(); }, ""},
      {"reference in dialogue with its speaker", [](TwoScene& s) { return s.she.grounding(); }, ""},
      {"appearance on a dialogue event",
       [](TwoScene& s) {
         // Asks of a dialogue event what an appearance would ask. The kind is tested before the
         // speaker, so the message is about the kind.
         ExtractionGrounding g = s.she.grounding();
         g.event_prefixes = {"action_"};
         g.speaker.clear();
         return g;
       },
       kNC + "extraction record event \"" + TestID("dialogue_", 1) + "\" is not a kind it may lie in"},
      {"event of no kind",
       [](TwoScene& s) {
         ExtractionGrounding g = s.anna.grounding();
         // The prefix looks right, but the ULID alphabet has no letter I, so the identifier is
         // classified as no kind at all.
         g.event_id = "action_0000000000000000000000000I";
         return g;
       },
       kNC + "extraction record event \"action_0000000000000000000000000I\" is not a kind it may lie in"},
      {"reference on a dialogue without the speaker",
       [](TwoScene& s) {
         ExtractionGrounding g = s.she.grounding();
         // A well-formed character ID that is not the dialogue's speaker. All earlier checks pass,
         // which leaves the speaker comparison, the last one, to refuse it.
         g.speaker = TestID("character_", 7);
         return g;
       },
       kNC + "record speaker \"" + TestID("character_", 7) + "\" is not event " + TestID("dialogue_", 1) +
           "'s speaker"},
      {"span on a parenthetical line",
       [](TwoScene& s) {
         ExtractionGrounding g = s.she.grounding();
         // Bytes 1 to 8 of "(quietly)" are exactly "quietly", so the span matches its line and the
         // refusal comes from the event's parenthetical lines.
         g.spans = {SourceSpan{6, "(quietly)", 1, 8, "quietly"}};
         return g;
       },
       kNC + "span on line 6 is not one of event " + TestID("dialogue_", 1) + "'s text lines"},
      {"span on the cue line",
       [](TwoScene& s) {
         ExtractionGrounding g = s.she.grounding();
         // The cue belongs to the scene's text but not to the event's lines, so a correctly quoted
         // "BOB" is still refused.
         g.spans = {SourceSpan{5, "BOB", 0, 3, "BOB"}};
         return g;
       },
       kNC + "span on line 5 is not one of event " + TestID("dialogue_", 1) + "'s text lines"},
      {"event without source lines",
       [](TwoScene& s) {
         Event e = ReadEvent(s, s.action1);
         e.source_lines.reset();
         WriteEvent(s, e);
         return s.anna.grounding();
       },
       kNC + "event " + TestID("action_", 1) +
           " carries no source lines; the package predates RFC 0089 and must be regenerated"},
      {"event lines of another source",
       [](TwoScene& s) {
         Event e = ReadEvent(s, s.action1);
         // The claim's own hash still fits the Fountain text, so the source half passes. The
         // mismatch shows up in the event half, under the message about the span's line.
         e.source_lines->source_hash = SourceDigest("older text");
         WriteEvent(s, e);
         return s.anna.grounding();
       },
       kNC + "span on line 3 is not one of event " + TestID("action_", 1) + "'s text lines"},
      {"event placed only in another scene",
       [](TwoScene& s) {
         // Line 3 lies in scene 1's content, but the composition places the
         // event only in scene 2.
         Composition c;
         EXPECT_FALSE(jsonx::Unmarshal(s.files.at("story/composition/" + s.composition + ".json"), &c));
         // The first placed event of the first segment is action1. Removing it and adding it to
         // the second segment leaves it placed, but under the other scene.
         c.segments[0].events.erase(c.segments[0].events.begin());
         c.segments[1].events.push_back({s.action1, 0, 0});
         s.files["story/composition/" + s.composition + ".json"] = Encode(c);
         return s.anna.grounding();
       },
       kNC + "event " + TestID("action_", 1) + " is not placed in scene " + TestID("scene_", 1)},
      {"event document missing",
       [](TwoScene& s) {
         // The composition still places the event, so the index lookup succeeds and the missing
         // document is what gets reported.
         s.files.erase("story/event/" + s.action1 + "/event.json");
         return s.anna.grounding();
       },
       kNC + "extraction record event " + TestID("action_", 1) + " does not exist"},
      {"stale source hash fails before the event is read",
       [](TwoScene& s) {
         // Two faults at once: the missing event would give a different message, so the expected
         // text proves that the hash is compared first.
         s.files.erase("story/event/" + s.action1 + "/event.json");
         ExtractionGrounding g = s.anna.grounding();
         g.source_hash = SourceDigest("older text");
         return g;
       },
       kNC + "source hash does not match Fountain bytes"},
  };
  for (const Case& c : cases) {
    // A fresh story for each case keeps one case's edits from reaching the next.
    TwoScene s = MakeTwoScene();
    ExtractionGrounding g = c.claim(s);
    EXPECT_EQ(Msg(validateGroundedFiles(s.files, g)), c.want) << c.name;
  }
  // The null test comes before anything is read, so an empty file map and a blank claim are
  // enough.
  EXPECT_EQ(Msg(checkGrounded(nullptr, {}, ExtractionGrounding{})),
            kNC + "extraction grounding needs prepared source evidence");
}

// Follows one cache through reuse, an edit that must not invalidate it, an edit that must, and a
// failed preparation. The preparation count goes 1, 1, 2.
TEST(GroundingTest, DraftCacheIsKeyedByEvidenceInputs) {
  TwoScene s = MakeTwoScene();
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  DraftEvidence cache;
  EXPECT_FALSE(validateGrounded(cache, s.files, s.anna.grounding()));
  EXPECT_FALSE(validateGrounded(cache, s.files, s.she.grounding()));
  // Two claims share one preparation, while the check counter rises once per claim.
  EXPECT_EQ(cost.Count(StoryCost::kSceneSourcePreparation), 1);
  EXPECT_EQ(cost.Count(StoryCost::kSourceEvidenceCheck), 2);
  // An event or claim document is no evidence input.
  Event e = ReadEvent(s, s.action2);
  // The check uses the event's source lines and speaker and does not compare its text with the
  // spans, so the wall claim still passes after this edit.
  e.text += " Again.";
  WriteEvent(s, e);
  s.files["story/reference/" + s.she.id + ".json"] = s.files["story/reference/" + s.she.id + ".json"].str() + " ";
  EXPECT_FALSE(validateGrounded(cache, s.files, s.wall.grounding()));
  EXPECT_EQ(cost.Count(StoryCost::kSceneSourcePreparation), 1);
  // A scene document is: the next check prepares again.
  s.files["story/scene/" + s.scene1 + "/scene.json"] = s.files["story/scene/" + s.scene1 + "/scene.json"].str() + "\n";
  // The newline added to the scene document does not alter its JSON meaning, but the inputs are
  // compared byte for byte, so the count rises to 2.
  EXPECT_FALSE(validateGrounded(cache, s.files, s.anna.grounding()));
  EXPECT_EQ(cost.Count(StoryCost::kSceneSourcePreparation), 2);
  // A failed preparation keeps the old cache.
  StoryFileMap broken = s.files;
  // The scene source map is an evidence input, so removing it forces a new preparation, which then
  // fails for want of it.
  broken.erase("story/scene-source.json");
  EXPECT_EQ(Msg(validateGrounded(cache, broken, s.anna.grounding())),
            kNC + "scene source map is required for a verdict");
  EXPECT_NE(cache.prepared, nullptr);
  // The inputs must still be those of s.files and not of broken; otherwise the cache would pair
  // new inputs with old evidence.
  EXPECT_EQ(cache.inputs, evidenceInputs(s.files));
  // cost is a local variable, so it has to be uninstalled before the test returns and its storage
  // goes away.
  InstallStoryCostRecord(nullptr);
  EXPECT_EQ(evidenceInputs(s.files).size(), 7u);  // text, map, view, index, two scenes, composition
}

TEST(ContinuationTest, WrapsFromTheLineBefore) {
  // The words end at byte 29 and the tab is byte 29 itself, so a span ending at 29 reaches the end
  // of the trimmed line. On the next line the tab is byte 0 and the text runs from 1 to 14.
  const SourceSpan primary{11, "Rain falls on the garden wall\t", 18, 29, "garden wall"};
  const SourceSpan next{12, "\tand the gate.", 1, 14, "and the gate."};
  const std::string want = kNC + "an appearance's continuation span does not wrap from the line before it";
  struct Case {
    const char* name;
    SourceSpan primary;
    std::vector<SourceSpan> spans;
    std::string want;
  } cases[] = {
      {"none", primary, {}, ""},
      {"trailing and leading tabs", primary, {next}, ""},
      {"two lines below", primary, {SourceSpan{13, "\tand the gate.", 1, 14, "and the gate."}}, want},
      {"primary stops early", SourceSpan{11, "Rain falls on the garden wall\t", 18, 24, "garden"}, {next}, want},
      {"starts after the blanks", primary, {SourceSpan{12, "\tand the gate.", 2, 14, "nd the gate."}}, want},
      {"end splits a character", primary, {SourceSpan{12, "caf\xc3\xa9", 0, 4, "caf\xc3"}}, want},
      {"end at the line's end", primary, {SourceSpan{12, "caf\xc3\xa9", 0, 5, "caf\xc3\xa9"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Msg(validateContinuation(c.primary, c.spans)), c.want) << c.name;
}

// A link must differ from the record's own ID and carry the same prefix, which is why self and a
// "ref_" identifier both fail.
TEST(ReclassificationLinkTest, Rules) {
  const std::string self = TestID("appear_", 1), other = TestID("appear_", 2);
  const std::string want = kNC + "invalid reclassification link";
  EXPECT_EQ(Msg(validateReclassificationLinks("appear_", self, other, "", "pending")), "");
  // The same record may stand on both sides; this is accepted because the status is "refused".
  EXPECT_EQ(Msg(validateReclassificationLinks("appear_", self, other, other, "refused")), "");
  EXPECT_EQ(Msg(validateReclassificationLinks("appear_", self, "", other, "bound")), want);
  EXPECT_EQ(Msg(validateReclassificationLinks("appear_", self, "", other, "pending")), want);
  EXPECT_EQ(Msg(validateReclassificationLinks("appear_", self, self, "", "pending")), want);
  EXPECT_EQ(Msg(validateReclassificationLinks("appear_", self, TestID("ref_", 1), "", "pending")), want);
}

// For "system", the verdict and the existing identity are both required, so either one missing is
// refused. Other actor types pass whatever the remaining arguments are.
TEST(SystemDecisionTest, OnlyBindsExisting) {
  const std::string want = kNC + "a system decision may only bind to an existing identity (RFC 0089 §6)";
  EXPECT_EQ(Msg(validateSystemDecision("system", "bound", true)), "");
  EXPECT_EQ(Msg(validateSystemDecision("system", "bound", false)), want);
  EXPECT_EQ(Msg(validateSystemDecision("system", "refused", true)), want);
  EXPECT_EQ(Msg(validateSystemDecision("system", "unresolved", true)), want);
  EXPECT_EQ(Msg(validateSystemDecision("person", "refused", false)), "");
  EXPECT_EQ(Msg(validateSystemDecision("model", "unresolved", false)), "");
}

}  // namespace
}  // namespace tolq
