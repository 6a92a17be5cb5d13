// The split of a hand-made heading merge: what it restores and what it
// leaves, its ledger records, a second split, the heading read around it,
// and its refusals.
#include "tolqprotocol/edits/location_split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/edits/heading_locations.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using editstest::kAt;
using editstest::TestID;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Each test starts from an imported package in which a heading merge has already landed, so
// merged_ names the merge decision, the canonical location and the retired one. The tests differ
// only in what they do after that.
class LocationSplitTest : public ::testing::Test {
 protected:
  // The checks here are fatal, and a fatal failure in SetUp keeps the test body from running. The
  // tests can therefore use the sequence number and identifiers in merged_ without checking them
  // again.
  void SetUp() override {
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    merged_ = editstest::MergeHeadings(pkg_);
    ASSERT_GT(merged_.merge_seq, 0);
  }

  // Asks the package for a change id on every call, so a test that splits the same merge twice
  // does not pass the same id by hand. Actor, time and note are fixed, which leaves the merge
  // number as the only input a test chooses.
  base::Result<LedgerChange> Split(int64_t seq) {
    return SplitHeadingLocation(base::Background(), pkg_.root(), seq, "ana", kAt, pkg_.NextChangeID(), "not one place");
  }

  editstest::Package pkg_;
  editstest::MergedHeadings merged_;
};

TEST_F(LocationSplitTest, RestoresWhatTheMergeMoved) {
  const claimstest::TwoScene& s = pkg_.story();
  // Read before the split, because actions, changes and outcomes draw their numbers from one
  // counter. The last outcome holds the highest number so far, and the three new records must
  // follow it as +1, +2 and +3.
  const int64_t before_seq = pkg_.ReadLedger().outcomes.back().seq;
  base::Result<LedgerChange> c = Split(merged_.merge_seq);
  ASSERT_TRUE(c.ok()) << c.error().message();

  // One "split" action N, its change N+1 and a "landed" outcome N+2.
  const Ledger ledger = pkg_.ReadLedger();
  const LedgerAction& action = ledger.actions.back();
  EXPECT_EQ(action.seq, before_seq + 1);
  EXPECT_EQ(action.kind, "split");
  EXPECT_EQ(action.actor_type, "person");
  EXPECT_EQ(action.target, (LedgerActionTarget{"location", merged_.retired}));
  // The split repeats the proposal it undoes. The index is a position, not a sequence number: it
  // takes the action recorded just before the split, so a further action added to the fixture
  // after the merge would shift it.
  EXPECT_EQ(action.proposal, ledger.actions[ledger.actions.size() - 2].proposal);
  EXPECT_EQ(c->seq, before_seq + 2);
  EXPECT_EQ(c->kind, "identityCorrection");
  EXPECT_EQ(c->action_seq, action.seq);
  EXPECT_EQ(ledger.outcomes.back().seq, before_seq + 3);
  EXPECT_EQ(ledger.outcomes.back().status, "landed");
  EXPECT_EQ(ledger.outcomes.back().change_seq, c->seq);

  // The extensions: the merge's heading evidence unchanged, and the record.
  ASSERT_EQ(action.extensions.size(), 2u);
  // The merge is looked up by its sequence number because the shared counter leaves gaps in the
  // actions list, so a number cannot serve as an index.
  const LedgerAction& merge = *std::find_if(ledger.actions.begin(), ledger.actions.end(),
                                            [&](const LedgerAction& a) { return a.seq == merged_.merge_seq; });
  EXPECT_EQ(action.extensions.at("headingEvidence"), merge.extensions.at("headingEvidence"));
  // Compared as text, so the member order, the order inside the lists and the number format are
  // pinned too. The registry names are the normalised keys, not the display forms. "cookhouse" is
  // absent because that key stays with the canonical location, as the registry checks below show.
  EXPECT_EQ(action.extensions.at("locationSplit").text,
            "{\"appearances\":[\"" + s.wall.id + "\"],\"canonicalId\":\"" + merged_.canonical +
                "\",\"mergeSeq\":" + std::to_string(merged_.merge_seq) + ",\"registryNames\":[\"garden\",\"yard\"]," +
                "\"relationCandidates\":[\"" + merged_.relation_id + "\"],\"retiredId\":\"" + merged_.retired +
                "\",\"scenes\":[\"" + s.scene2 + "\"]}");

  // Index entry, profiles, registry names, scenes and pending candidates.
  EXPECT_THAT(pkg_.Read<StoryIndex>("").locations, ElementsAre(merged_.canonical, merged_.retired));
  // The redirect must be gone and not merely unused: while it exists the retired identifier still
  // resolves to the canonical one, and its absence is what turns a second split into a conflict.
  EXPECT_EQ(pkg_.Read<LocationRedirects>("").targets->size(), 0u);
  const LocationProfile garden = pkg_.Read<LocationProfile>(merged_.retired);
  EXPECT_EQ(garden.name, "Garden");
  // The retired profile comes back with both of its aliases, although the registry key "cookhouse"
  // still names the kitchen. The profile list and the registry are restored by separate rules and
  // may differ after a split.
  EXPECT_THAT(garden.authored_aliases, ElementsAre("Yard", "Cookhouse"));
  // The kitchen keeps its own alias, which the garden also had.
  EXPECT_THAT(pkg_.Read<LocationProfile>(merged_.canonical).authored_aliases, ElementsAre("Cookhouse"));
  const LocationRegistry registry = pkg_.Read<LocationRegistry>("");
  EXPECT_EQ(registry.names.at("garden").location_id, merged_.retired);
  // The origin must come back along with the identifier: refuseUndeletableLocation looks for
  // "parsed" entries, so a garden restored with another origin would lose that protection against
  // deletion.
  EXPECT_EQ(registry.names.at("garden").origin, "parsed");
  EXPECT_EQ(registry.names.at("yard").location_id, merged_.retired);
  EXPECT_EQ(registry.names.at("kitchen").location_id, merged_.canonical);
  EXPECT_EQ(registry.names.at("cookhouse").location_id, merged_.canonical);
  EXPECT_EQ(pkg_.Read<SceneDocument>(s.scene2).location_id, merged_.retired);
  // The first scene pointed at the canonical location without any help from the merge, so the
  // split must not touch it.
  EXPECT_EQ(pkg_.Read<SceneDocument>(s.scene1).location_id, merged_.canonical);
  // The canonical identifier is gone and not just joined by the retired one. Following
  // restoreRetiredLocationIDs, it is removed when the list before the merge lacked it.
  EXPECT_THAT(*pkg_.Read<LocationAppearance>(s.wall.id).candidate_location_ids, ElementsAre(merged_.retired));
  const RelationCandidate relation = pkg_.Read<RelationCandidate>(merged_.relation_id);
  EXPECT_THAT(*relation.candidate_to_ids, ElementsAre(merged_.retired));
  // The single chosen end is a separate field from the candidate list, so it needs its own check:
  // a split that restored only the list would leave the relation pointing at the kitchen.
  EXPECT_EQ(relation.to_id, merged_.retired);
}

// What changed after the merge stays: a scene moved by hand to a third
// place is not moved back and not listed.
TEST_F(LocationSplitTest, LeavesASceneMovedSinceTheMerge) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string shed = TestID("location_", 7);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the edit
  // succeeded. The same form is used for the other edits made through the package.
  ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
    base::Result<SceneDocument> scene = ReadStoryDraftDocument<SceneDocument>(d, s.scene2);
    if (!index.ok() || !scene.ok()) return base::Errorf("missing");
    index->locations.push_back(shed);
    // The merge left this scene at the canonical location. With a third value in its place the
    // split can tell that someone has changed it since.
    scene->location_id = shed;
    if (base::Error err = editstest::Stage(d, "", *index)) return err;
    if (base::Error err = editstest::Stage(d, shed, LocationProfile{shed, "Shed", {}})) return err;
    return editstest::Stage(d, s.scene2, *scene);
  }));
  base::Result<LedgerChange> c = Split(merged_.merge_seq);
  // A later change to one scene is not a conflict: the split still lands and restores the rest.
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(pkg_.Read<SceneDocument>(s.scene2).location_id, shed);
  // Looks for the empty array and not for a missing member, since the record writes a list even
  // when nothing was restored.
  EXPECT_NE(pkg_.ReadLedger().actions.back().extensions.at("locationSplit").text.find("\"scenes\":[]"),
            std::string::npos);
}

TEST_F(LocationSplitTest, ASecondSplitIsAConflictAndWritesNothing) {
  ASSERT_TRUE(Split(merged_.merge_seq).ok());
  // Taken after the first split, so the comparison at the end counts only what the refused call
  // might have added.
  const Ledger before = pkg_.ReadLedger();
  base::Result<LedgerChange> again = Split(merged_.merge_seq);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  // The message shows which check refused. The merge decision is still in the ledger and still
  // counts as landed, so the second call gets as far as the redirect check and stops there.
  EXPECT_EQ(again.error().message(), "tolq: document changed since it was loaded: location " + merged_.retired +
                                         " no longer redirects to " + merged_.canonical);
  EXPECT_EQ(pkg_.ReadLedger().changes.size(), before.changes.size());
}

TEST_F(LocationSplitTest, HeadingReadReportsTheMergeAndTheSplit) {
  const claimstest::TwoScene& s = pkg_.story();
  // The heading read runs once before the split and once after it, so the same two occurrences can
  // be compared in both states.
  base::Result<HeadingLocations> merged = ReadHeadingLocations(base::Background(), pkg_.root());
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  ASSERT_EQ(merged->occurrences.size(), 2u);
  EXPECT_EQ(merged->occurrences[1].location_id, merged_.canonical);  // the garden scene resolves through the redirect
  ASSERT_EQ(merged->decisions.size(), 1u);
  EXPECT_EQ(merged->decisions[0].state, "merged");
  EXPECT_TRUE(merged->decisions[0].in_effect);

  base::Result<LedgerChange> c = Split(merged_.merge_seq);
  ASSERT_TRUE(c.ok()) << c.error().message();
  base::Result<HeadingLocations> split = ReadHeadingLocations(base::Background(), pkg_.root());
  ASSERT_TRUE(split.ok()) << split.error().message();
  EXPECT_EQ(split->occurrences[0].location_id, merged_.canonical);
  EXPECT_EQ(split->occurrences[1].location_id, merged_.retired);
  EXPECT_EQ(split->occurrences[1].evidence.scene_id, s.scene2);
  // "EXT. GARDEN - DAY" has 17 characters, so the range from 0 to 17 covers the whole heading. The
  // split changes the location of the occurrence but not the evidence taken from the script.
  EXPECT_EQ(split->occurrences[1].evidence.span, (SourceSpan{9, "EXT. GARDEN - DAY", 0, 17, "EXT. GARDEN - DAY"}));
  // The split adds a decision and does not replace the merge. Both stay listed in ledger order,
  // and only in_effect moves from the first to the second.
  ASSERT_EQ(split->decisions.size(), 2u);
  EXPECT_EQ(split->decisions[0].state, "merged");
  EXPECT_EQ(split->decisions[0].decision_seq, merged_.merge_seq);
  EXPECT_FALSE(split->decisions[0].in_effect);
  EXPECT_EQ(split->decisions[1].state, "split");
  EXPECT_EQ(split->decisions[1].merge_seq, merged_.merge_seq);
  EXPECT_EQ(split->decisions[1].canonical_id, merged_.canonical);
  EXPECT_EQ(split->decisions[1].retired_id, merged_.retired);
  EXPECT_TRUE(split->decisions[1].in_effect);
}

// Each case changes one input of an otherwise valid call, so the expected message identifies the
// check that refused it. As none of the calls commits, the cases can share one change id.
TEST_F(LocationSplitTest, Refusals) {
  const Ledger ledger = pkg_.ReadLedger();
  struct Case {
    int64_t seq;
    std::string actor, at, change_id, want;
  };
  const std::string ok_change = TestID("change_", 300);
  const std::string not_landed =
      "tolq: document does not conform: decision %d is not a landed same-place heading decision";
  const std::vector<Case> cases = {
      {0, "ana", kAt, ok_change, "tolq: document does not conform: invalid location split"},
      {merged_.merge_seq, " \t", kAt, ok_change, "tolq: document does not conform: invalid location split"},
      {merged_.merge_seq, "ana", kAt, "change_1", "tolq: document does not conform: invalid location split"},
      {merged_.merge_seq, "ana", "yesterday", ok_change,
       "tolq: document does not conform: location split time is not RFC 3339"},
      // The merge change, and a sequence number no action has.
      {merged_.merge_seq + 1, "ana", kAt, ok_change, base::Sprintf(not_landed, merged_.merge_seq + 1)},
      {ledger.changes.front().seq, "ana", kAt, ok_change, base::Sprintf(not_landed, ledger.changes.front().seq)},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r =
        SplitHeadingLocation(base::Background(), pkg_.root(), c.seq, c.actor, c.at, c.change_id, "");
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    // Bad input and a wrong decision number wrap ErrNotConform, while a merge that can no longer
    // be undone wraps ErrChanged. Callers can tell the two apart by the sentinel alone.
    EXPECT_TRUE(base::Is(r.error(), ErrNotConform()));
  }
}

// A merge accept without heading evidence, and one that no "merge" change
// applied, are not heading merges.
TEST_F(LocationSplitTest, LandedHeadingMergeNeedsEvidenceAndAMergeChange) {
  // landedHeadingMerge takes the ledger as an argument, so the test can alter copies of it in
  // memory while the stored package, from which the files are read, stays as it is.
  Ledger ledger = pkg_.ReadLedger();
  auto merge = std::find_if(ledger.actions.begin(), ledger.actions.end(),
                            [&](const LedgerAction& a) { return a.seq == merged_.merge_seq; });
  const std::string want = base::Sprintf(
      "tolq: document does not conform: decision %d is not a landed same-place heading decision", merged_.merge_seq);
  Ledger no_evidence = ledger;
  // The iterator points into ledger, not into the copy, so it is turned into an index before it is
  // used on no_evidence.
  no_evidence.actions[merge - ledger.actions.begin()].extensions.clear();
  base::Result<HeadingMerge> r = landedHeadingMerge(base::Background(), pkg_.root(), no_evidence, merged_.merge_seq);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), want);
  Ledger unapplied = ledger;
  for (LedgerChange& c : unapplied.changes) {
    // The change still refers to the merge action, so only its kind can cause the refusal.
    if (c.action_seq == merged_.merge_seq) c.kind = "adjudication";
  }
  r = landedHeadingMerge(base::Background(), pkg_.root(), unapplied, merged_.merge_seq);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), want);
  // The unaltered ledger is accepted, which shows that the two refusals above come from the
  // alterations and not from the fixture.
  r = landedHeadingMerge(base::Background(), pkg_.root(), ledger, merged_.merge_seq);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The retired location's profile is present, so the map holds the state before the merge and not
  // the one after it.
  EXPECT_EQ(r->before.count("story/location/" + merged_.retired + "/location.json"), 1u);
  EXPECT_EQ(r->before.count("text.fountain"), 0u);  // only story files
}

TEST(RestoreRetiredLocationIDsTest, Cases) {
  LocationSplitRecord record;
  record.canonical_id = "location_B";
  record.retired_id = "location_A";
  struct Case {
    std::vector<std::string> before, current, want;
  };
  const std::vector<Case> cases = {
      {{"location_A"}, {"location_B"}, {"location_A"}},                              // the merge moved it
      {{"location_B", "location_A"}, {"location_B"}, {"location_A", "location_B"}},  // both before
      {{"location_C"}, {"location_B"}, {"location_B"}},                              // never the retired one
      {{"location_A"}, {"location_A", "location_B"}, {"location_A", "location_B"}},  // already back
      {{"location_A"}, {"location_Z", "location_B", "location_B"}, {"location_A", "location_Z"}},
  };
  // In the last case location_A is added to Z, B, B; the list before lacked location_B, so both
  // copies go and sorting gives A, Z. In the second case location_B was there before, so it stays
  // and the result is A, B.
  for (const Case& c : cases) EXPECT_EQ(restoreRetiredLocationIDs(record, c.before, c.current), c.want);
}

// Lists are written as arrays when empty, members in name order once
// normalised; the heading report likewise writes both of its lists.
TEST(LocationSplitRecordTest, EmptyListsAreWritten) {
  LocationSplitRecord record;
  // A number other than zero shows that the value itself reaches the text, while the other members
  // keep their defaults.
  record.merge_seq = 7;
  base::Result<jsonx::RawValue> text = normalizedExtension(record);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text,
            "{\"appearances\":[],\"canonicalId\":\"\",\"mergeSeq\":7,\"registryNames\":[],\"relationCandidates\":[],"
            "\"retiredId\":\"\",\"scenes\":[]}");
  // Plain Marshal does not sort members: "sourceHash" comes before "decisions" here, unlike in the
  // normalised record above.
  EXPECT_EQ(*jsonx::Marshal(HeadingLocations()), "{\"sourceHash\":\"\",\"occurrences\":[],\"decisions\":[]}");
}

}  // namespace
}  // namespace tolq
