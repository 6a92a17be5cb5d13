// The current place and object views of the decisions' two-scene package:
// a bound place appearance and a bound object, each refusal from one change
// to the committed files, and the current ID of a location.
#include "tolqprotocol/stageone/current_places.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {
namespace {

using storetest::TestID;
using Files = std::map<std::string, std::string>;

const base::Context kCtx = base::Background();

// Commits an edited copy of the whole file map on top of the current state. The edit may add,
// change or drop entries. The ASSERTs return from Edit alone, so the calling test goes on after a
// failure here.
void Edit(const std::string& root, uint64_t n, const std::function<void(Files&)>& edit) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(kCtx, root);
  ASSERT_TRUE(data.ok()) << data.error().message();
  Files files = data->files;
  edit(files);
  // n goes into the change record, and each edit of one package passes a different number.
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      kCtx, root, files, {}, std::nullopt, 0, {}, drafttest::Change(n, "authoredEdit"), nullptr);
  ASSERT_TRUE(c.ok()) << c.error().message();
}

// Folds success and failure into one string, so a test can compare exact error text and an
// unexpected error shows up in the output.
template <class T>
std::string Message(const base::Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

// The package with the garden wall bound to the garden and the cellar door
// bound to the door, both by a person.
struct BoundPackage {
  decisiontest::Package pkg;
  BoundPackage() {
    base::Result<LedgerChange> l = AdjudicateLocationAppearance(
        kCtx, pkg.root(), pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden, "person", 10));
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_TRUE(l.ok()) << l.error().message();
    base::Result<LedgerChange> o = AdjudicateObjectAppearance(
        kCtx, pkg.root(), pkg.Object(pkg.cellar.id, "bound", "existing", pkg.door, "person", 11));
    EXPECT_TRUE(o.ok()) << o.error().message();
  }
  std::string WallPath() const { return "story/location/appearance/" + pkg.wall.id + ".json"; }
  std::string CellarPath() const { return "story/object/appearance/" + pkg.cellar.id + ".json"; }
};

TEST(CurrentStageOnePlaces, BoundAppearancesAreListedWithTheirCurrentPlace) {
  decisiontest::Package pending;
  base::Result<std::vector<CurrentStageOneLocationAppearance>> none =
      ReadCurrentStageOneLocationAppearances(kCtx, pending.root());
  ASSERT_TRUE(none.ok()) << none.error().message();
  // No verdict has been given in this package, and the view is expected to be empty and not an
  // error.
  EXPECT_TRUE(none->empty());

  BoundPackage b;
  base::Result<std::vector<CurrentStageOneLocationAppearance>> places =
      ReadCurrentStageOneLocationAppearances(kCtx, b.pkg.root());
  ASSERT_TRUE(places.ok()) << places.error().message();
  ASSERT_EQ(places->size(), 1u);
  EXPECT_EQ((*places)[0].appearance.id, b.pkg.wall.id);
  EXPECT_EQ((*places)[0].resolved_location_id, b.pkg.garden);

  base::Result<std::vector<CurrentStageOneObjectOccurrence>> objects =
      ReadCurrentStageOneObjectOccurrences(kCtx, b.pkg.root());
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  ASSERT_EQ(objects->size(), 1u);
  EXPECT_EQ((*objects)[0].appearance.id, b.pkg.cellar.id);
  EXPECT_EQ((*objects)[0].resolved_location_id, "");  // no place recorded yet

  // A retired location resolves to the one it was merged into.
  const std::string retired = TestID("location_", 77);
  // The redirect and the old-style claim go in with one commit, so the view is read with both in
  // place.
  Edit(b.pkg.root(), 20, [&](Files& f) {
    LocationRedirects r;
    r.targets = std::map<std::string, std::string>{{retired, b.pkg.garden}};
    f["story/location/redirects.json"] = claimstest::Encode(r);
    LocationAppearance wall;
    // Unmarshal returns an error that tests true on failure, so ASSERT_FALSE means the document
    // decoded.
    ASSERT_FALSE(jsonx::Unmarshal(f[b.WallPath()], &wall));
    wall.location_id = retired;  // as stored before the merge
    // The candidates are changed along with location_id, so the stored claim does not name a
    // location outside its own list.
    wall.candidate_location_ids = std::vector<std::string>{retired};
    f[b.WallPath()] = claimstest::Encode(wall);
  });
  places = ReadCurrentStageOneLocationAppearances(kCtx, b.pkg.root());
  ASSERT_TRUE(places.ok()) << places.error().message();
  ASSERT_EQ(places->size(), 1u);
  // The appearance keeps the id it was stored with; only the resolved id shows the merge.
  EXPECT_EQ((*places)[0].appearance.location_id, retired);
  EXPECT_EQ((*places)[0].resolved_location_id, b.pkg.garden);
  EXPECT_EQ(Message(ReadCurrentLocationID(kCtx, b.pkg.root(), retired)), "ok");
  EXPECT_EQ(*ReadCurrentLocationID(kCtx, b.pkg.root(), retired), b.pkg.garden);
  // Two separate refusals: this id is malformed and fails in Resolve, while the next one is well
  // formed, resolves, and is then not found in the index.
  EXPECT_EQ(Message(ReadCurrentLocationID(kCtx, b.pkg.root(), "location_1")),
            "tolq: document does not conform: invalid location ID \"location_1\"");
  EXPECT_EQ(Message(ReadCurrentLocationID(kCtx, b.pkg.root(), TestID("location_", 78))),
            "tolq: document does not conform: location " + TestID("location_", 78) + " has no current indexed ID");
}

TEST(CurrentStageOnePlaces, Refusals) {
  BoundPackage b;
  const std::string bad = "tolq: document does not conform: ";
  const std::string garden_profile = "story/location/" + b.pkg.garden + "/location.json";
  // Gives the cellar door a recorded place at the garden. The location decision check comes before
  // any comparison of headings, so the read stops there, whether or not the scene is set in the
  // garden.
  const auto with_place = [&](Files& f, const std::string& kind) {
    ObjectAppearance cellar;
    ASSERT_FALSE(jsonx::Unmarshal(f[b.CellarPath()], &cellar));
    ObjectAppearanceLocation where;
    where.evidence_kind = kind;
    where.location_id = b.pkg.garden;
    where.decision_seq = cellar.decision_seq;  // the identity decision, not a location one
    cellar.appearance_location = where;
    f[b.CellarPath()] = claimstest::Encode(cellar);
  };
  struct Case {
    const char* name;
    std::function<void(Files&)> change;
    bool objects;  // which view fails
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an invalid appearance file", [&](Files& f) { f["story/location/appearance/x.json"] = "{}"; }, false,
       bad + "invalid committed location appearance story/location/appearance/x.json"},
      {"a place no longer indexed",
       [&](Files& f) {
         // Only the index entries go. The garden's profile stays, but the index is checked first,
         // so the message is about the location and not the profile.
         StoryIndex index;
         ASSERT_FALSE(jsonx::Unmarshal(f["story/story.json"], &index));
         index.locations.clear();
         f["story/story.json"] = claimstest::Encode(index);
       },
       false, bad + "bound location appearance " + b.pkg.wall.id + " has no current location"},
      {"a profile naming another place",
       [&](Files& f) {
         // The garden stays indexed here, so the read gets past that check and fails on the
         // profile's differing id.
         LocationProfile p;
         ASSERT_FALSE(jsonx::Unmarshal(f[garden_profile], &p));
         p.id = TestID("location_", 79);
         f[garden_profile] = claimstest::Encode(p);
       },
       false, bad + "bound location appearance " + b.pkg.wall.id + " has no valid profile"},
      {"a place without a location decision", [&](Files& f) { with_place(f, "scene-heading"); }, true,
       bad + "object occurrence " + b.pkg.cellar.id + " lacks a linked location decision"},
      {"an invalid object file", [&](Files& f) { f["story/object/appearance/y.json"] = "[]"; }, true,
       bad + "invalid committed object appearance story/object/appearance/y.json"},
  };
  // Taken once, before the first case, so each case can start from the same files.
  base::Result<CommittedStoryData> saved = ReadCommittedStoryData(kCtx, b.pkg.root());
  ASSERT_TRUE(saved.ok());
  // Every case uses two numbers, one for the change and one for the restore: five cases take 30 to
  // 39, and the last edit below gets 40.
  uint64_t n = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Edit(b.pkg.root(), n++, c.change);
    // Only the view named by the case is read, since a change to a place file need not fail the
    // object view.
    const std::string got = c.objects ? Message(ReadCurrentStageOneObjectOccurrences(kCtx, b.pkg.root()))
                                      : Message(ReadCurrentStageOneLocationAppearances(kCtx, b.pkg.root()));
    // Not fatal, so the restore below runs even after a mismatch and the next case is not
    // disturbed by this one's change.
    EXPECT_EQ(got, c.message);
    // Replaces the whole map, which also drops files a case added, such as x.json and y.json.
    Edit(b.pkg.root(), n++, [&](Files& f) { f = saved->files; });
  }

  // A profile without an id is accepted.
  Edit(b.pkg.root(), n++, [&](Files& f) {
    LocationProfile p;
    ASSERT_FALSE(jsonx::Unmarshal(f[garden_profile], &p));
    // The counterpart to the case of a profile naming another place: the id comparison is skipped
    // when the profile's id is empty.
    p.id.clear();
    f[garden_profile] = claimstest::Encode(p);
  });
  EXPECT_EQ(Message(ReadCurrentStageOneLocationAppearances(kCtx, b.pkg.root())), "ok");
}

}  // namespace
}  // namespace tolq
