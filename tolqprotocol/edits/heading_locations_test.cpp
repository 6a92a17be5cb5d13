// The heading-pair digests against an independent script, the
// different-places declaration (its records and refusals) and the heading
// read of declarations.
#include "tolqprotocol/edits/heading_locations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/child.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/scene_document.h"

namespace tolq {
namespace {

using editstest::kAt;
using editstest::TestID;

// A case of the digest script: a source hash and the two spans.
struct DigestCase {
  std::string source_hash;
  SourceSpan canonical, retired;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("sourceHash", &DigestCase::source_hash),
        jsonx::Field("canonical", &DigestCase::canonical),
        jsonx::Field("retired", &DigestCase::retired),
    });
    return *d;
  }
};

// The digests testdata/heading_digest.py computes for cases.
std::vector<ProposalDigestPair> ScriptDigests(const std::vector<DigestCase>& cases) {
  // The cases go to the script as one JSON array, and it answers with digest pairs separated by
  // white space, source digest first. The script's path is relative, so the test has to run from
  // the directory that holds testdata.
  base::ChildSpec spec;
  spec.argv = {"/usr/bin/python3", "testdata/heading_digest.py"};
  spec.input = *jsonx::Marshal(cases);
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  // An ASSERT would not compile here, since it needs a function that returns void. After a failure
  // the function goes on with whatever was printed, and the caller's size check stops the test if
  // pairs are missing.
  EXPECT_FALSE(err) << err.message() << " " << run.err_tail;
  std::vector<ProposalDigestPair> out;
  std::istringstream lines(run.out);
  ProposalDigestPair p;
  while (lines >> p.source_digest >> p.equivalence_digest) out.push_back(p);
  return out;
}

TEST(HeadingDigestTest, AgreesWithTheScriptAndIgnoresLineMoves) {
  const std::string hash = "sha256:" + std::string(64, 'a');
  const std::string other = "sha256:" + std::string(64, 'b');
  const SourceSpan kitchen{1, "INT. KITCHEN - NIGHT", 0, 20, "INT. KITCHEN - NIGHT"};
  const SourceSpan garden{9, "EXT. GARDEN - DAY", 0, 17, "EXT. GARDEN - DAY"};
  const SourceSpan cafe{4, "EXT. CAFÉ \"SOL\" — DAY", 5, 11, "CAFÉ \""};
  auto moved = [](SourceSpan s, int64_t line) {
    s.line_number = line;
    return s;
  };
  const std::vector<DigestCase> cases = {
      {hash, kitchen, garden},
      {other, moved(kitchen, 31), moved(garden, 12)},  // both moved, the order of lines turned round
      {hash, garden, kitchen},                         // the retired heading comes first
      {hash, cafe, moved(cafe, 4)},                    // one line: the canonical first
      {hash, kitchen, cafe},
  };
  const std::vector<ProposalDigestPair> want = ScriptDigests(cases);
  ASSERT_EQ(want.size(), cases.size());
  std::vector<ProposalDigestPair> got;
  for (const DigestCase& c : cases) {
    // Only the source hash and the spans are filled in: the digest reads nothing else and does not
    // validate the declaration.
    HeadingPlacesDeclaration d;
    d.source_hash = c.source_hash;
    d.canonical.span = c.canonical;
    d.retired.span = c.retired;
    base::Result<ProposalDigestPair> r = headingLocationProposalDigest(d);
    ASSERT_TRUE(r.ok()) << r.error().message();
    got.push_back(*r);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[0].equivalence_digest, got[1].equivalence_digest);
  EXPECT_NE(got[0].source_digest, got[1].source_digest);
  EXPECT_EQ(got[0].equivalence_digest, got[2].equivalence_digest);
}

// Scenes whose headings name no place have no occurrence; the read does not
// fail on them.
TEST(HeadingReadTest, ScenesPlacedNowhereAreNoOccurrences) {
  editstest::Package pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  // Taken straight after the import, when neither scene has a location yet: the headings exist but
  // the report stays empty.
  base::Result<HeadingLocations> read = ReadHeadingLocations(base::Background(), pkg.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->occurrences.empty());
  const std::string kitchen = TestID("location_", 2);
  // base::Error is true when it holds a failure, so ASSERT_FALSE means that the setup step worked.
  ASSERT_FALSE(editstest::PlaceScenes(pkg, kitchen, TestID("location_", 1)));
  ASSERT_FALSE(pkg.Edit([&](StoryDataDraft* d) -> base::Error {
    // Stages the committed document with nothing changed but the location. The slugline still
    // matches its heading line, so the missing occurrence can come only from the empty location.
    SceneDocument second = pkg.Read<SceneDocument>(pkg.story().scene2);
    second.location_id.clear();
    return editstest::Stage(d, second.id, second);
  }));
  read = ReadHeadingLocations(base::Background(), pkg.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->occurrences.size(), 1u);
  EXPECT_EQ(read->occurrences[0].location_id, kitchen);
}

class HeadingDeclarationTest : public editstest::PlacedScenesTest {
 protected:
  // A valid declaration with the kitchen as canonical and the garden as retired. Each call takes
  // an unused change ID, so one test can build several.
  HeadingPlacesDeclaration Pair() {
    HeadingPlacesDeclaration d = editstest::HeadingPair(pkg_, kitchen_, garden_);
    d.change_id = pkg_.NextChangeID();
    return d;
  }
};

TEST_F(HeadingDeclarationTest, LandsAsARefusalWithItsEvidence) {
  // The action and its change draw from one sequence: if the last change was 7, the action is 8
  // and the change 9.
  const int64_t highest = pkg_.ReadLedger().changes.back().seq;
  const HeadingPlacesDeclaration d = Pair();
  base::Result<LedgerChange> c = DeclareDifferentHeadingPlaces(base::Background(), pkg_.root(), d);
  ASSERT_TRUE(c.ok()) << c.error().message();
  const Ledger ledger = pkg_.ReadLedger();
  const LedgerAction& action = ledger.actions.back();
  EXPECT_EQ(action.seq, highest + 1);
  EXPECT_EQ(action.kind, "refuse");
  EXPECT_EQ(action.target, (LedgerActionTarget{"location", kitchen_}));
  // The expected digests come from the production function, which HeadingDigestTest checks on its
  // own against the script.
  const ProposalDigestPair digests = *headingLocationProposalDigest(d);
  EXPECT_EQ(action.proposal, (LedgerProposal{"location", garden_, digests.source_digest, digests.equivalence_digest}));
  // Compares the stored text itself, so the extension must be written in normalized form and not
  // merely decode to the same record.
  EXPECT_EQ(action.extensions.at("headingEvidence").text,
            normalizedExtension(headingEvidenceRecord{d.source_hash, d.canonical, d.retired})->text);
  EXPECT_EQ(c->seq, highest + 2);
  EXPECT_EQ(c->kind, "adjudication");
  EXPECT_EQ(c->action_seq, 0);
  EXPECT_TRUE(ledger.outcomes.empty() || ledger.outcomes.back().seq < action.seq);  // a refusal has no outcome

  base::Result<HeadingLocations> read = ReadHeadingLocations(base::Background(), pkg_.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->decisions.size(), 1u);
  EXPECT_EQ(read->decisions[0].state, "declaredDifferent");
  EXPECT_EQ(read->decisions[0].canonical_id, kitchen_);
  EXPECT_EQ(read->decisions[0].retired_id, garden_);
  EXPECT_TRUE(read->decisions[0].in_effect);
  // The report's JSON: merge seq left out, both lists written.
  const std::string json = *jsonx::Marshal(*read);
  EXPECT_EQ(json.find("mergeSeq"), std::string::npos);
  EXPECT_NE(json.find("\"inEffect\":true"), std::string::npos);
}

TEST_F(HeadingDeclarationTest, Refusals) {
  // Messages are compared in full, which pins both the wrapped error kind and the order of the
  // checks. The "equal ids" case, for one, would also fail validation, so its conflict message
  // proves that the early check runs first.
  const std::string nonconform = "tolq: document does not conform: ";
  struct Case {
    std::string name;
    std::function<void(HeadingPlacesDeclaration&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"equal ids", [&](auto& d) { d.retired_id = d.canonical_id; },
       "tolq: document changed since it was loaded: the two headings are already one place; no operation un-merges "
       "a location"},
      {"bad id", [](auto& d) { d.retired_id = "location_x"; }, nonconform + "invalid heading location decision"},
      {"upper-case hash", [](auto& d) { d.source_hash = "sha256:" + std::string(64, 'A'); },
       nonconform + "invalid heading location decision"},
      {"one scene", [](auto& d) { d.retired.scene_id = d.canonical.scene_id; },
       nonconform + "invalid heading location decision"},
      {"actor type", [](auto& d) { d.actor_type = "robot"; }, nonconform + "invalid heading location decision"},
      {"time", [](auto& d) { d.at = "2026-01-02 03:04"; },
       nonconform + "heading location decision time is not RFC 3339"},
      {"model", [](auto& d) { d.actor_type = "model"; }, nonconform + "a different-places declaration is a person's"},
      {"swapped", [&](auto& d) { std::swap(d.canonical_id, d.retired_id); },
       nonconform + "the headings' current locations are not the named ones"},
      {"not a heading",
       [](auto& d) {
         d.retired.span = SourceSpan{3, "Anna opens the old cellar door.", 0, 4, "Anna"};
         d.retired.scene_id = TestID("scene_", 1);
         d.canonical.scene_id = TestID("scene_", 2);
         d.canonical.span = SourceSpan{9, "EXT. GARDEN - DAY", 0, 17, "EXT. GARDEN - DAY"};
       },
       nonconform + "evidence is not the named scene's heading"},
      {"not the slugline",
       [](auto& d) {
         // Bytes 0 to 12 are a correct quote of the heading line, but they stop before " - NIGHT",
         // so the phrase is not the whole slugline.
         d.canonical.span = SourceSpan{1, "INT. KITCHEN - NIGHT", 0, 12, "INT. KITCHEN"};
       },
       nonconform + "heading evidence must quote the scene's slugline"},
      {"old source", [](auto& d) { d.source_hash = "sha256:" + std::string(64, 'c'); },
       nonconform + "heading declaration source is not current"},
  };
  // Counted before the loop and again after it, to show that no refusal left a change in the
  // ledger.
  const size_t changes = pkg_.ReadLedger().changes.size();
  for (const Case& c : cases) {
    // Starts each case from a fresh valid pair, so one case's alteration cannot leak into the
    // next.
    HeadingPlacesDeclaration d = Pair();
    c.change(d);
    base::Result<LedgerChange> r = DeclareDifferentHeadingPlaces(base::Background(), pkg_.root(), d);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  EXPECT_EQ(pkg_.ReadLedger().changes.size(), changes);
}

TEST(HeadingDeclarationMergedTest, HeadingsOfOnePlaceAreAConflict) {
  editstest::Package pkg;
  const editstest::MergedHeadings merged = editstest::MergeHeadings(pkg);
  // The pair still names two different IDs, so the early check on equal IDs lets it through. The
  // conflict arises later, when both headings resolve to the kitchen through the redirects.
  HeadingPlacesDeclaration d = merged.pair;
  d.change_id = pkg.NextChangeID();
  base::Result<LedgerChange> r = DeclareDifferentHeadingPlaces(base::Background(), pkg.root(), d);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  EXPECT_EQ(r.error().message(),
            "tolq: document changed since it was loaded: the two headings are already one place; no operation "
            "un-merges a location");
}

// A declaration taken on an older text stays in effect while its two
// heading lines are each still unique in both texts.
TEST_F(HeadingDeclarationTest, StaysInEffectAfterTheHeadingsMove) {
  ASSERT_TRUE(DeclareDifferentHeadingPlaces(base::Background(), pkg_.root(), Pair()).ok());
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(base::Background(), pkg_.root());
  ASSERT_TRUE(draft.ok());
  ASSERT_FALSE(drafttest::ShiftText(draft->get(), "\n\n", 2));
  const std::string hash = SourceDigest((*draft)->files.at("text.fountain").str());
  const claimstest::TwoScene& s = pkg_.story();
  // Each event stores the digest and line numbers of the text it was taken from. Two lines now
  // stand in front of that text, so both are brought up to date by hand before the commit.
  for (const std::string& id : {s.action1, s.dialogue1, s.action2}) {
    base::Result<Event> e = ReadStoryDraftDocument<Event>(draft->get(), id);
    ASSERT_TRUE(e.ok());
    EventSourceLines& lines = *e->source_lines;
    lines.source_hash = hash;
    lines.first_line += 2;
    lines.last_line += 2;
    if (lines.cue_line != 0) lines.cue_line += 2;
    for (int64_t& l : lines.parenthetical_lines) l += 2;
    ASSERT_FALSE(editstest::Stage(draft->get(), id, *e));
  }
  base::Result<LedgerChange> reimport = (*draft)->Commit(base::Background(), pkg_.NextChange("import"));
  ASSERT_TRUE(reimport.ok()) << reimport.error().message();
  base::Result<HeadingLocations> read = ReadHeadingLocations(base::Background(), pkg_.root());
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->decisions.size(), 1u);
  // Different digests rule out the shortcut for an unchanged text, so the next expectation really
  // exercises the comparison of heading lines between the old and the current text.
  EXPECT_NE(read->decisions[0].source_hash, read->source_hash);
  EXPECT_TRUE(read->decisions[0].in_effect);
  EXPECT_EQ(read->occurrences[1].evidence.span.line_number, 11);
}

}  // namespace
}  // namespace tolq
