// The draft commit on the committed two-scene package: change kinds, the
// scope of the validation as the cost counters show it, the stale-claim
// rule and the claim slots.
#include "tolqprotocol/draft/draft_commit.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "base/context.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/scene_document.h"

namespace tolq {
namespace {

using claimstest::Encode;
using drafttest::TwoScenePackage;
using storetest::TestID;

// The text of err, or "" when there is no error, so one EXPECT_EQ covers both success and the
// exact refusal.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// The text that ErrNotConform puts before each refusal, spelled out so the tests compare whole
// messages.
const std::string kNC = "tolq: document does not conform: ";

// Each test gets its own imported package and a draft opened on it. The tests then edit the
// draft's files and base maps directly and commit, or call one validation step.
class DraftCommitTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    Reopen();
  }
  // Drops the current draft with its edits and begins another on what the package now holds, so
  // after a successful commit it starts from that commit. A failed assertion here returns only
  // from this function, not from the test.
  void Reopen() {
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx_, pkg_.root());
    ASSERT_TRUE(d.ok()) << d.error().message();
    draft_ = std::move(*d);
  }

  // The costs of committing the draft as an authored edit.
  struct Costs {
    // Holds an error until CommitCounted stores the real outcome, so a run that never happened
    // cannot pass for a success.
    base::Result<LedgerChange> result = base::Errorf("not run");
    int64_t grounded = 0, prepared = 0, validations = 0;
  };
  // The cost record is installed around Commit alone, so reading and encoding in the test are not
  // counted. It must be uninstalled before returning because the installed pointer is to a local.
  // A test that commits again after a success passes a higher n.
  Costs CommitCounted(uint64_t n = 2) {
    StoryCostRecord cost;
    InstallStoryCostRecord(&cost);
    Costs c;
    c.result = draft_->Commit(ctx_, drafttest::Change(n, "authoredEdit"));
    InstallStoryCostRecord(nullptr);
    c.grounded = cost.Count(StoryCost::kSourceEvidenceCheck);
    c.prepared = cost.Count(StoryCost::kSceneSourcePreparation);
    c.validations = cost.Count(StoryCost::kCommitValidation);
    return c;
  }

  // Uses EXPECT because an ASSERT cannot return from a function that has a value. A decode failure
  // marks the test failed but still returns doc; a missing path throws from at().
  template <class T>
  T Read(const std::string& path) {
    T doc;
    EXPECT_FALSE(jsonx::Unmarshal(draft_->files.at(path), &doc));
    return doc;
  }

  const base::Context ctx_ = base::Background();
  TwoScenePackage pkg_;
  // Declared after pkg_ and so destroyed before it: the draft goes while the package it was begun
  // on still exists.
  std::unique_ptr<StoryDataDraft> draft_;
};

TEST_F(DraftCommitTest, ChangeKindsAndTheScreenplayProjection) {
  const std::string kind = kNC + "generic story draft only commits an import or an authored edit";
  EXPECT_EQ(Msg(draft_->Commit(ctx_, drafttest::Change(2, "adjudication")).error()), kind);
  // The refusal above left the draft open, so the same one serves for the second refusal.
  draft_->files.erase("story/screenplay.json");
  EXPECT_EQ(Msg(draft_->Commit(ctx_, drafttest::Change(2, "authoredEdit")).error()),
            kNC + "story draft lacks required screenplay projection");
  EXPECT_FALSE(draft_->committed);

  storetest::TestPackage empty;
  base::Result<std::unique_ptr<StoryDataDraft>> initial = BeginStoryDataDraft(ctx_, empty.root());
  ASSERT_TRUE(initial.ok()) << initial.error().message();
  EXPECT_EQ((*initial)->base_seq, 0);
  EXPECT_TRUE((*initial)->files.empty());
  // This draft has no screenplay either, yet the message is about the kind: the change kind is
  // checked before the projection. "authoredEdit" passes on a committed base but not on an initial
  // draft.
  EXPECT_EQ(Msg((*initial)->Commit(ctx_, drafttest::Change(1, "authoredEdit")).error()), kind);
}

// A changed info.json sets only info_changed, so no claim is grounded and no scene source is
// prepared. The second half shows that the identity check still ran, although the counters do not
// show it.
TEST_F(DraftCommitTest, InfoEditRunsOnlyTheIdentityCheck) {
  Info info = Read<Info>("info.json");
  info.title = "Three Rooms";
  draft_->files["info.json"] = Encode(info);
  Costs c = CommitCounted();
  ASSERT_TRUE(c.result.ok()) << c.result.error().message();
  EXPECT_EQ(c.grounded, 0);
  EXPECT_EQ(c.prepared, 0);
  EXPECT_EQ(c.validations, 0);

  Reopen();
  // The title is already committed, so the ID is the only difference left. The screenplay keeps
  // the old one, and the two no longer agree.
  info.id = TestID("story_", 2);
  draft_->files["info.json"] = Encode(info);
  EXPECT_EQ(Msg(CommitCounted(3).result.error()), kNC + "info and screenplay story IDs differ");
}

TEST_F(DraftCommitTest, EventEditGroundsTheClaimsThatNameIt) {
  const claimstest::TwoScene& s = pkg_.story();
  for (const std::string& id : {s.action1, s.dialogue1, s.action2}) {
    // The previous round committed, so the next edit needs a draft on the new base, and its change
    // number is taken from that draft's base_seq.
    Reopen();
    Event e = Read<Event>("story/event/" + id + "/event.json");
    // Changes the event document but not text.fountain, so the source hash of each claim still
    // matches and none becomes stale.
    e.text += " Still.";
    draft_->files["story/event/" + id + "/event.json"] = Encode(e);
    Costs c = CommitCounted(static_cast<uint64_t>(draft_->base_seq) + 1);
    ASSERT_TRUE(c.result.ok()) << id << ": " << c.result.error().message();
    EXPECT_EQ(c.grounded, 1) << id;  // one claim names each event
    EXPECT_EQ(c.prepared, 1) << id;
    EXPECT_EQ(c.validations, 0) << id;
  }
  // A claim whose event cannot be told is validated too, and so it fails.
  Reopen();
  draft_->files["story/reference/" + s.she.id + ".json"] = "{";
  // With the same bytes in both maps the broken claim is not itself a change. It is reached only
  // because claimsByEvent files it under "", and an edited event brings those claims into the
  // scope too.
  draft_->base["story/reference/" + s.she.id + ".json"] = "{";
  Event e = Read<Event>("story/event/" + s.action2 + "/event.json");
  e.text += " Again.";
  draft_->files["story/event/" + s.action2 + "/event.json"] = Encode(e);
  EXPECT_EQ(Msg(CommitCounted(9).result.error()), kNC + "invalid reference story/reference/" + s.she.id + ".json");
}

// The scope comes from the paths written to the draft's maps while their
// logs are exact, and from the whole maps once a whole-map write ends that.
TEST_F(DraftCommitTest, ScopeFollowsTheWrittenPaths) {
  const claimstest::TwoScene& s = pkg_.story();
  // One change serves for every case, since validationScope only computes a scope and nothing is
  // committed.
  const LedgerChange change = drafttest::Change(2, "authoredEdit");
  const std::string event = "story/event/" + s.action1 + "/event.json";
  const std::string ref = "story/reference/" + s.she.id + ".json";
  const std::function<void(StoryDataDraft&)> editEvent = [&](StoryDataDraft& d) {
    Event e;
    ASSERT_FALSE(jsonx::Unmarshal(d.files.at(event), &e));
    e.text += " Still.";
    d.files[event] = Encode(e);
  };
  struct Case {
    const char* name;
    std::function<void(StoryDataDraft&)> edit;
    bool exact, info_changed;
    std::set<std::string> claims;
  };
  // Rewriting info.json with str() makes a new buffer with equal bytes: the path is logged, but
  // the comparison drops it. A write to base alone counts just like a write to files, because the
  // scope is the difference between the two maps.
  const Case cases[] = {
      {"same bytes written",
       [](StoryDataDraft& d) { d.files["info.json"] = d.files.at("info.json").str(); },
       true,
       false,
       {}},
      {"info written",
       [](StoryDataDraft& d) { d.files["info.json"] = d.files.at("info.json").str() + " "; },
       true,
       true,
       {}},
      {"base written", [&](StoryDataDraft& d) { d.base[ref] = "{"; }, true, false, {ref}},
      {"both maps written, one path alike in both",
       [&](StoryDataDraft& d) {
         d.files["info.json"] = d.files.at("info.json").str() + " ";
         d.files[ref] = "{";
         // Both logs now hold this path, but the maps agree on it, so it stays out of the expected
         // claims.
         d.base[ref] = "{";
         // Only the base has this path, so it counts as removed by the draft. It still enters the
         // scope; the slot checks later skip names that files lacks.
         d.base["story/reference/zz.json"] = "{}";
       },
       true,
       true,
       {"story/reference/zz.json"}},
      {"whole map assigned",
       [](StoryDataDraft& d) {
         StoryFileMap all = d.files;
         all["info.json"] = all.at("info.json").str() + " ";
         // Assigning a whole map ends the log's exactness. The scope then comes from comparing all
         // files, and must still find just info.json.
         d.files = all;
       },
       false,
       true,
       {}},
      {"event written", editEvent, true, false, {"story/entity/appearance/" + s.anna.id + ".json"}},
      {"event and a claim named after it written",
       [&](StoryDataDraft& d) {
         editEvent(d);
         // This claim is in the scope twice over, as a changed path and as a claim naming the
         // edited event; the set keeps it once. The appearance claim is there only through the
         // event.
         d.files["story/reference/late.json"] = "{\"eventId\":\"" + s.action1 + "\"}";
       },
       true,
       false,
       {"story/entity/appearance/" + s.anna.id + ".json", "story/reference/late.json"}},
  };
  for (const Case& c : cases) {
    Reopen();
    c.edit(*draft_);
    EXPECT_EQ(draft_->files.exact(), c.exact) << c.name;
    CommitScope scope = validationScope(*draft_, change);
    EXPECT_FALSE(scope.full) << c.name;
    EXPECT_EQ(scope.info_changed, c.info_changed) << c.name;
    EXPECT_EQ(scope.claims, c.claims) << c.name;
  }
}

// A scene.json is a full validation input, so this one edit grounds all three claims of the
// package, where an event edit grounds one.
TEST_F(DraftCommitTest, SceneEditGroundsEveryClaim) {
  const claimstest::TwoScene& s = pkg_.story();
  SceneDocument scene = Read<SceneDocument>("story/scene/" + s.scene2 + "/scene.json");
  scene.scene_number = "2";
  draft_->files["story/scene/" + s.scene2 + "/scene.json"] = Encode(scene);
  Costs c = CommitCounted();
  ASSERT_TRUE(c.result.ok()) << c.result.error().message();
  EXPECT_EQ(c.grounded, 3);
  EXPECT_EQ(c.prepared, 1);  // once per commit, for all claims
  EXPECT_EQ(c.validations, 7);
}

TEST_F(DraftCommitTest, TextEditRefusesPendingClaimsThatAreNoLongerCurrent) {
  const claimstest::TwoScene& s = pkg_.story();
  std::string text = draft_->files.at("text.fountain");
  // Both words have three bytes, so later byte offsets in the text do not move and only the digest
  // changes.
  text.replace(text.find("old"), 3, "new");
  draft_->files["text.fountain"] = text;
  SceneSourceMap map = Read<SceneSourceMap>("story/scene-source.json");
  // The scene source proof runs before the claim slots. Without the new hash here it would be
  // comparing the map with other text, and the claims might not be reached.
  map.source_hash = SourceDigest(text);
  draft_->files["story/scene-source.json"] = Encode(map);
  base::Error err = CommitCounted().result.error();
  EXPECT_EQ(Msg(err), kNC + "pending claim story/entity/appearance/" + s.anna.id + ".json is not current");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
}

// The erased path is a change and so in the scope, but files no longer holds it, so there is
// nothing to ground.
TEST_F(DraftCommitTest, RemovedClaimIsNotValidated) {
  const claimstest::TwoScene& s = pkg_.story();
  draft_->files.erase("story/reference/" + s.she.id + ".json");
  Costs c = CommitCounted();
  ASSERT_TRUE(c.result.ok()) << c.result.error().message();
  EXPECT_EQ(c.grounded, 0);
}

TEST_F(DraftCommitTest, StaleClaimRule) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string path = "story/entity/appearance/" + s.anna.id + ".json";
  // Any digest other than that of the draft's text.fountain makes a claim stale.
  const std::string older = SourceDigest("an older screenplay");
  EntityAppearance decided = s.anna;
  decided.source_hash = older;
  decided.status = "bound";
  decided.character_id = TestID("character_", 2);
  decided.decision_seq = 1;
  draft_->base[path] = Encode(decided);

  struct Case {
    const char* name;
    std::function<void(EntityAppearance&)> change;
    bool in_base;
    std::string want;  // "" for stale and accepted
  } cases[] = {
      {"unchanged decided claim", [](EntityAppearance&) {}, true, ""},
      {"other decision fields", [](EntityAppearance& e) { e.name = "Annie"; }, true, ""},
      {"moved span",
       [](EntityAppearance& e) {
         // The span and phrase are kept consistent, 10 - 5 = 5 bytes for "opens", so the refusal
         // is for differing from the base copy's evidence, not for a malformed span.
         e.start_byte = 5;
         e.end_byte = 10;
         e.source_phrase = "opens";
       },
       true, kNC + "stale claim " + path + " changes an evidence field"},
      {"not in the base", [](EntityAppearance&) {}, false, kNC + "stale claim " + path + " is not in the base"},
      {"pending",
       [](EntityAppearance& e) {
         // Clears the decision fields along with the status. The base copy stays bound, which does
         // not help: a stale pending claim is refused whatever the base holds.
         e.status = "pending";
         e.character_id.clear();
         e.decision_seq = 0;
       },
       true, kNC + "pending claim " + path + " is not current"},
  };
  for (const Case& c : cases) {
    EntityAppearance rec = decided;
    c.change(rec);
    draft_->files[path] = Encode(rec);
    if (c.in_base) {
      // Set again in each round, because a case that erases the path would otherwise affect the
      // next one.
      draft_->base[path] = Encode(decided);
    } else {
      draft_->base.erase(path);
    }
    base::Result<bool> stale = isStaleClaim(*draft_, path);
    if (c.want.empty()) {
      ASSERT_TRUE(stale.ok()) << c.name << ": " << stale.error().message();
      EXPECT_TRUE(*stale) << c.name;
    } else {
      EXPECT_EQ(Msg(stale.error()), c.want) << c.name;
    }
  }
  // A current claim and a file that does not decode are not stale.
  draft_->files[path] = Encode(s.anna);
  EXPECT_FALSE(*isStaleClaim(*draft_, path));
  // The rule answers false here and leaves the decode error to the validation of the claim's slot.
  draft_->files[path] = "{";
  EXPECT_FALSE(*isStaleClaim(*draft_, path));

  // Committing a stale decided claim that the base holds unchanged skips its grounding.
  draft_->files[path] = Encode(decided);
  draft_->base[path] = Encode(decided);
  SceneDocument scene = Read<SceneDocument>("story/scene/" + s.scene1 + "/scene.json");
  scene.scene_number = "1";
  draft_->files["story/scene/" + s.scene1 + "/scene.json"] = Encode(scene);
  // With the scene missing from the base, its path counts as added, which forces the full scope
  // and so brings in every claim, the stale one included.
  draft_->base.erase("story/scene/" + s.scene1 + "/scene.json");
  StoryCostRecord cost;
  InstallStoryCostRecord(&cost);
  base::Error err = validateCommit(*draft_, drafttest::Change(2, "authoredEdit"));
  InstallStoryCostRecord(nullptr);
  EXPECT_EQ(Msg(err), "");
  // Two of the three claims are grounded; the stale one is accepted without its evidence check.
  EXPECT_EQ(cost.Count(StoryCost::kSourceEvidenceCheck), 2);
}

TEST(ChangedStoryFilesTest, ListsAddedChangedAndRemovedInOrder) {
  StoryFileMap before{{"a", "1"}, {"b", "2"}, {"d", "4"}};
  StoryFileMap after{{"b", "2"}, {"c", "3"}, {"d", "5"}};
  // "a" was removed, "c" added and "d" changed from 4 to 5, while "b" is equal and left out. In
  // the calls below a null map counts as an empty one.
  EXPECT_EQ(changedStoryFiles(&before, &after), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(changedStoryFiles(nullptr, &after), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(changedStoryFiles(&before, nullptr), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(changedStoryFiles(nullptr, nullptr).empty());
}

TEST(ScopePathsTest, Classes) {
  EXPECT_TRUE(fullValidationInput("story/scene/x/scene.json"));
  EXPECT_TRUE(fullValidationInput("story/composition/c.json"));
  // An "audio/" folder takes its files out of the full scope even below a scene, so recording a
  // take does not validate the whole package.
  EXPECT_FALSE(fullValidationInput("story/scene/x/audio/selection.json"));
  EXPECT_TRUE(takePath("story/event/e/audio/t.json"));
  EXPECT_FALSE(takePath("story/reference/audio/r.json"));
  EXPECT_TRUE(claimRecordPath("story/reference/ref_1.json"));
  // A claim record lies directly in its folder and ends in ".json"; deeper paths do not count.
  EXPECT_FALSE(claimRecordPath("story/reference/x/ref_1.json"));
  EXPECT_FALSE(claimRecordPath("story/reference/ref_1.txt"));
  EXPECT_EQ(eventDocument("story/event/action_1/event.json"), "action_1");
  // The event ID must be exactly one non-empty path segment, so both this and the empty one below
  // give "".
  EXPECT_EQ(eventDocument("story/event/a/b/event.json"), "");
  EXPECT_EQ(eventDocument("story/event//event.json"), "");
}

// A claim kind of a later folder, standing in the object-appearance slot.
struct ObjectClaimStand {
  std::string id, status;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ObjectClaimStand::id),
        jsonx::Field("status", &ObjectClaimStand::status),
    });
    return *d;
  }
  // Accepts everything, so each refusal in the test below comes from the slot's own hooks.
  base::Error Validate() const { return base::Error(); }
};

TEST_F(DraftCommitTest, StandInKindIsValidatedInItsSlot) {
  static std::once_flag once;
  // The binding of the type to its kind outlasts the test, so it is made once even if the test is
  // repeated in one process.
  std::call_once(once, [] { BindDocumentType<ObjectClaimStand>("story/object-appearance"); });
  std::vector<std::string> seen;
  ClaimSlotBody body;
  body.kind = "story/object-appearance";
  body.folder = "story/object/appearance/";
  body.word = "object appearance";
  body.type = &DocTypeOf<ObjectClaimStand>();
  // Refuses every file and records its path, so seen tells whether the commit reached this slot.
  body.decode = [&](const std::string&, const std::string& path, std::string_view) -> base::Result<DecodedClaim> {
    seen.push_back(path);
    return base::Errorf("%w: stand-in refuses %s", ErrNotConform(), path);
  };
  // Reads the status without using decode, so the overwrite and removal refusals can recognise a
  // terminal claim while seen stays empty.
  body.status = [](std::string_view bytes) -> base::Result<std::string> {
    ObjectClaimStand o;
    if (base::Error err = jsonx::Unmarshal(bytes, &o)) return err;
    return o.status;
  };
  body.check_staged = [](StoryDataDraft&, const void* doc, std::string_view) -> base::Error {
    if (static_cast<const ObjectClaimStand*>(doc)->status != "pending") {
      return base::Errorf("%w: stand-in staged terminal", ErrNotConform());
    }
    return base::Error();
  };
  // Declared after seen, which the decode hook captures by reference, so the slot is released
  // before seen is destroyed.
  ScopedClaimSlotForTesting slot(CommitSlot::kObjectAppearances, body);

  const claimstest::TwoScene& s = pkg_.story();
  const std::string object = "story/object/appearance/" + TestID("appear_", 5) + ".json";
  // Its staging hook and the overwrite refusal apply to it.
  EXPECT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), TestID("appear_", 5), ObjectClaimStand{"x", "bound"})),
            kNC + "stand-in staged terminal");
  // Written straight to the map, past the staging hook that just refused the same "bound" status.
  // The pending document staged next passes that hook and is refused for what it would overwrite.
  draft_->files[object] = R"({"id":"x","status":"bound"})";
  EXPECT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), TestID("appear_", 5), ObjectClaimStand{"x", "pending"})),
            kNC + "terminal object appearance requires a decision-linked correction");
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<ObjectClaimStand>(draft_.get(), TestID("appear_", 5))),
            kNC + "terminal object appearance removal requires a decision-linked correction");

  // Between entity and location appearances: a broken location appearance
  // is not reached, a broken entity appearance comes first.
  const std::string wall = "story/location/appearance/" + s.wall.id + ".json";
  draft_->files[wall] = "{";
  EXPECT_EQ(Msg(CommitCounted().result.error()), kNC + "stand-in refuses " + object);
  EXPECT_EQ(seen, std::vector<std::string>{object});
  const std::string anna = "story/entity/appearance/" + s.anna.id + ".json";
  draft_->files[anna] = "{";
  EXPECT_EQ(Msg(CommitCounted().result.error()), kNC + "invalid entity appearance " + anna);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tolq
