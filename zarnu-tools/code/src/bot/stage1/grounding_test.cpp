// Span grounding, evidence clauses and relation grounding over small
// in-memory scenes.
#include "zarnu-tools/code/src/bot/stage1/grounding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnu-tools/code/src/bot/stage1/evidence.h"

namespace tools::bot::stage1 {
namespace {

constexpr char kAction[] = "action_01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr char kDialogue[] = "dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAV";

// Builds an event covering lines first to last. A cue of 0 stands for no cue line and leaves the
// speaker empty.
claimEvent event(const std::string& id, int64_t first, int64_t last, int64_t cue = 0,
                 std::vector<int64_t> parentheticals = {}) {
  claimEvent e;
  e.id = id;
  // The kind keeps the underscore, so an id starting "action_" has the kind "action_".
  e.kind = id.substr(0, id.find('_') + 1);
  e.speaker = cue ? "character_01ARZ3NDEKTSV4RRFFQ69G5FAV" : "";
  e.lines.first_line = first;
  e.lines.last_line = last;
  e.lines.cue_line = cue;
  e.lines.parenthetical_lines = std::move(parentheticals);
  return e;
}

std::vector<std::string> phrases(const std::vector<claimSpan>& spans) {
  std::vector<std::string> out;
  for (const claimSpan& s : spans) {
    std::string p = std::to_string(s.head.line_number) + ":" + s.head.source_phrase;
    for (const auto& c : s.continuation) p += "|" + std::to_string(c.line_number) + ":" + c.source_phrase;
    out.push_back(p);
  }
  return out;
}

TEST(Grounding, SceneLines) {
  tolq::SceneSourceEntry entry;
  entry.heading_line = 2;
  entry.content_ranges = {{2, 4}, {6, 9}};
  std::vector<claimLine> lines = claimSceneLines("a\nHEAD\nb\r\r\nc\nd\ne\n", entry);
  std::vector<std::string> got;
  for (const claimLine& l : lines) got.push_back(std::to_string(l.number) + "=" + l.text);
  EXPECT_EQ(got, (std::vector<std::string>{"3=b\r", "4=c", "6=e", "7="}));
  // The heading is found by its own number, whatever the content ranges say.
  EXPECT_EQ(claimHeadingLine("a\nHEAD\n", entry), (std::pair<int64_t, std::string>{2, "HEAD"}));
}

TEST(Grounding, SearchCases) {
  struct Case {
    std::string name;
    std::vector<claimLine> lines;
    std::string phrase;
    std::vector<std::string> want;
  };
  // An empty want means no occurrence in either pass. The wanted phrases are raw source text, so
  // they keep the line's own quotes, case and inner markup, not those of the phrase searched for.
  // "Two spaces at the break" finds nothing because wrapped lines are joined by one space.
  const std::vector<Case> cases = {
      {"inside a word", {{1, "The doorway. A door, open."}}, "door", {"1:door"}},
      {"point needs no boundary", {{1, "Dr.Smith and Dr. Jones"}}, "Dr.", {"1:Dr.", "1:Dr."}},
      {"curly finds straight", {{1, "Ann's hat"}}, "Ann\xE2\x80\x99s hat", {"1:Ann's hat"}},
      {"straight finds curly", {{1, "Ann\xE2\x80\x99s hat"}}, "Ann's hat", {"1:Ann\xE2\x80\x99s hat"}},
      {"exact suppresses folded", {{1, "PHONE rings"}, {2, "the phone"}}, "phone", {"2:phone"}},
      {"folded when no exact", {{1, "PHONE rings"}}, "phone", {"1:PHONE"}},
      {"only ASCII folds", {{1, "\xC3\x89t\xC3\xA9"}}, "\xC3\xA9t\xC3\xA9", {}},
      {"wrapped lines", {{1, "He lifts the red"}, {2, "phone slowly."}}, "the red phone", {"1:the red|2:phone"}},
      {"two spaces at the break", {{1, "He lifts the red"}, {2, "phone slowly."}}, "the red  phone", {}},
      {"markup after the word", {{1, "He lifts the *red*"}, {2, "phone"}}, "red phone", {}},
      {"no run over a gap", {{1, "He lifts the red"}, {3, "phone."}}, "red phone", {}},
      {"markup invisible", {{1, "the *red* phone"}}, "red phone", {"1:red* phone"}},
      {"no overlaps", {{1, "ha ha ha"}}, "ha ha", {"1:ha ha"}},
      {"empty phrase", {{1, "text"}}, "  ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through findClaimSpans, so the cases also cover the trimming of the phrase and the
    // choice between exact and folded pass.
    EXPECT_EQ(phrases(findClaimSpans(c.lines, c.phrase)), c.want);
  }
}

TEST(Grounding, EventTies) {
  std::vector<claimLine> lines = {{1, "Ann waits."}, {3, "ANN"}, {4, "(to Bob)"}, {5, "Ann is late."}};
  std::vector<claimEvent> events = {event(kAction, 1, 1), event(kDialogue, 4, 5, 3, {4})};
  auto [spans, found] = groundedClaimSpansWhere(lines, events, "Ann", nullptr, 0, 0);
  EXPECT_TRUE(found);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].event.id, kAction);
  EXPECT_EQ(spans[1].event.id, kDialogue);
  EXPECT_EQ(spans[1].span.head.line_number, 5);
  // Only a parenthetical holds it: found, nothing tied, the folded pass tried.
  auto [none, seen] = groundedClaimSpansWhere(lines, events, "to Bob", nullptr, 0, 0);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(none.empty());
  // The cue line ties only when given.
  auto [cue, cue_found] = groundedClaimSpansWhere({{3, "ANN"}}, events, "ANN", nullptr, 3, 0);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0].event.id, kDialogue);
  EXPECT_TRUE(groundedClaimSpansWhere({{3, "ANN"}}, events, "ANN", nullptr, 0, 0).first.empty());
}

TEST(Grounding, LongestOnlyAndDisplayNoun) {
  // Sets only the line and the byte range, which are all that coveredByLonger compares.
  auto span = [](int64_t line, int64_t s, int64_t e) {
    tolq::SourceSpan x;
    x.line_number = line;
    x.start_byte = s;
    x.end_byte = e;
    return x;
  };
  std::vector<tolq::SourceSpan> items = {span(1, 5, 10), span(1, 0, 10), span(1, 0, 10), span(2, 5, 10)};
  std::vector<tolq::SourceSpan> kept = longestOnly(items, [](const tolq::SourceSpan& s) { return s; });
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(claimDisplayNoun("the gun"), "gun");
  EXPECT_EQ(claimDisplayNoun("Her   old car"), "old car");
  EXPECT_EQ(claimDisplayNoun("someone's hat"), "hat");
  EXPECT_EQ(claimDisplayNoun("someone\xE2\x80\x99s hat"), "hat");
  EXPECT_EQ(claimDisplayNoun("gun"), "gun");
  // One word alone is never dropped, though "my" is in the list; the next case shows that a phrase
  // which loses no word also keeps its double space.
  EXPECT_EQ(claimDisplayNoun("my"), "my");
  EXPECT_EQ(claimDisplayNoun("old  car"), "old  car");
}

TEST(Evidence, ClausesAndSelection) {
  std::vector<claimLine> lines = {
      {7, "He runs. She stays!"}, {8, "   "}, {9, "Wait... what? Mr. Smith waits. 3.5"}, {10, "Stop!!"}, {11, "Go."}};
  std::vector<claimEvidenceSpan> ev = claimEvidenceSpans(lines);
  std::vector<std::string> ids;
  for (const auto& e : ev) ids.push_back(e.id + "=" + e.span.source_phrase);
  EXPECT_EQ(ids, (std::vector<std::string>{"L7C1=He runs.", "L7C2=She stays!", "L9C1=Wait...", "L9C2=what?", "L9C3=Mr.",
                                           "L9C4=Smith waits.", "L9C5=3.5", "L10C1=Stop!!", "L11C1=Go."}));
  EXPECT_EQ(renderClaimEvidence({ev[0]}), "L7C1 [line 7]: He runs.\n");
  EXPECT_TRUE(selectRelationEvidence(ev, {"L10C1", "L11C1"}).ok());
  // Leaves out L7C2, which lies between the two.
  EXPECT_EQ(selectRelationEvidence(ev, {"L7C1", "L9C1"}).error().message(),
            "relation selected noncontiguous source spans");
  EXPECT_EQ(selectRelationEvidence(ev, {"L9C1", "L9C3"}).error().message(),
            "relation selected noncontiguous source spans");
  // Neighbours given in reverse are refused with the same message, so ids must come in source
  // order.
  EXPECT_EQ(selectRelationEvidence(ev, {"L11C1", "L10C1"}).error().message(),
            "relation selected noncontiguous source spans");
  EXPECT_EQ(selectRelationEvidence(ev, {}).error().message(), "relation has no selected source evidence");
  EXPECT_EQ(selectRelationEvidence(ev, {"L1C9"}).error().message(), "relation selected unknown source span \"L1C9\"");
}

TEST(Evidence, GroundRelation) {
  std::vector<claimLine> lines = {{2, "Ann holds her phone."}, {3, "Ann drops the phone. Ann smiles."}};
  std::vector<claimEvent> events = {event(kAction, 2, 3)};
  std::set<std::string> listed = {"Ann", "her phone", "phone"};
  std::pair<int64_t, std::string> heading{1, "INT. PIER - NIGHT"};
  struct Case {
    std::string name;
    StageOneRelation rel;
    std::string error;
  };
  // Each relation gives its two ends, its label and the chosen clause ids. The first case has
  // neither label nor evidence, yet the unlisted end is what gets reported, so that check comes
  // before the others. In the last case "Ann" stands in both chosen clauses.
  const std::vector<Case> cases = {
      {"unlisted end", {"Bob", "phone", "", {}}, "endpoint \"Bob\" is not a listed entity, object or location"},
      {"no label", {"Ann", "phone", "", {"L2C1"}}, "relation has no label"},
      {"label outside",
       {"Ann", "her phone", "drops", {"L2C1"}},
       "relation label: phrase \"drops\" is absent or ambiguous in selected evidence"},
      {"ambiguous end",
       {"Ann", "phone", "drops", {"L3C1", "L3C2"}},
       "relation source endpoint: phrase \"Ann\" is ambiguous in selected evidence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<tolq::RelationCandidate> r =
        groundRelation("scene_x", "sha256:x", lines, listed, heading, events, c.rel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  base::Result<tolq::RelationCandidate> r =
      groundRelation("scene_x", "sha256:x", lines, listed, heading, events, {"Ann", "her phone", "holds", {"L2C1"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // One evidence clause comes first, followed by the spans of the source end, the target end and
  // the label, hence the indexes 1, 2 and 3 below.
  ASSERT_EQ(r->source_spans.size(), 4u);
  EXPECT_EQ(r->source_spans[0].source_phrase, "Ann holds her phone.");
  EXPECT_EQ(*r->from_span_index, 1);
  EXPECT_EQ(*r->to_span_index, 2);
  EXPECT_EQ(r->source_spans[3].source_phrase, "holds");
  EXPECT_EQ(r->from_phrase, "Ann");
  EXPECT_EQ(r->to_phrase, "her phone");
  // An end named only outside the evidence takes the nearest mention
  // before it: of the two earlier "phone"s, the later one.
  r = groundRelation("scene_x", "sha256:x", lines, listed, heading, events, {"Ann", "phone", "smiles", {"L3C2"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const tolq::SourceSpan& to = r->source_spans[static_cast<size_t>(*r->to_span_index)];
  EXPECT_EQ(to.line_number, 3);
  EXPECT_EQ(to.start_byte, 14);
}

}  // namespace
}  // namespace tools::bot::stage1
