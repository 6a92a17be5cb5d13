// Re-pinning of object appearances, relation candidates and stage-one
// results on a re-import, and the described appearances of profiles.
#include "tolqprotocol/entity/repinners.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Decision numbers that SetUp enters in the draft's ledger, one by a person and one by a model.
// Which of them a record's decision_seq names decides whether the record may follow its line into
// a changed scene.
constexpr int64_t kPersonSeq = 7;
constexpr int64_t kModelSeq = 8;

// Moves the kitchen scene's cue line: the first scene changes, the garden
// scene only moves.
void renameBob(std::string& text) { text.replace(text.find("BOB\n"), 4, "ROB\n"); }

// Holds an imported two-scene package and an open draft on it. A test puts records straight into
// the draft's files, changes the text with drafttest::ShiftText, calls repinForReimport and reads
// the records back; nothing is committed. base_hash_ stays the digest of the imported text while
// now() follows the draft, so comparing a record with the two tells whether it moved.
class EntityRepinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entitytest::BindTypes();
    pkg_ = std::make_unique<drafttest::TwoScenePackage>();
    ASSERT_TRUE(pkg_->import().ok()) << pkg_->import().error().message();
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx_, pkg_->root());
    ASSERT_TRUE(d.ok()) << d.error().message();
    draft_ = std::move(*d);
    // A person's decision and a model's, as if the ledger held them.
    auto ledger = std::make_shared<Ledger>(*draft_->ledger);
    // The ledger is held through a shared pointer, so a copy is extended and swapped in below; the
    // ledger the draft was opened with stays unchanged.
    for (auto [seq, type] : {std::pair<int64_t, const char*>{kPersonSeq, "person"}, {kModelSeq, "model"}}) {
      LedgerAction a;
      a.seq = seq;
      a.actor_type = type;
      ledger->actions.push_back(a);
    }
    draft_->ledger = ledger;
    base_hash_ = SourceDigest(claimstest::kFountain);
  }

  const claimstest::TwoScene& story() const { return pkg_->story(); }
  // Computed anew from the draft's text on each call, so a call before ShiftText and one after it
  // give different digests.
  std::string now() const { return SourceDigest(draft_->files.at("text.fountain").str()); }

  template <class T>
  void Put(const std::string& path, const T& doc) {
    draft_->files[path] = claimstest::Encode(doc);
  }

  template <class T>
  std::optional<T> Get(const std::string& path) {
    // An absent path gives nullopt, which is how a dropped record shows; a record that does not
    // decode fails the test instead.
    auto it = draft_->files.find(path);
    if (it == draft_->files.end()) return std::nullopt;
    T doc;
    EXPECT_FALSE(jsonx::Unmarshal(it->second.str(), &doc)) << path;
    return doc;
  }

  // The cellar door, bound to an object with the decision seq.
  ObjectAppearance BoundDoor(uint64_t n, int64_t seq) {
    // The source hash stays the fixture's, so a test that wants the binding to be current has to
    // set it to now().
    ObjectAppearance a = entitytest::CellarDoor(story(), n);
    a.status = "bound";
    a.object_id = TestID("object_", 1);
    a.candidate_object_ids = std::vector<std::string>{a.object_id};
    a.decision_seq = seq;
    return a;
  }

  // Anna in the kitchen, bound to Bob's profile by the decision seq.
  EntityAppearance BoundAnna(uint64_t n, int64_t seq, const std::string& hash) {
    EntityAppearance a = story().anna;
    a.id = TestID("appear_", n);
    a.status = "bound";
    // Bob, not Anna, because PutCharacter writes Bob's profile, the one whose entries the tests
    // follow.
    a.character_id = story().bob;
    a.decision_seq = seq;
    // With base_hash_ the claim still has to be re-pinned; with now() it is current already.
    a.source_hash = hash;
    return a;
  }

  std::string CharacterPath() const { return "story/character/" + story().bob + "/character.json"; }
  std::string ObjectPath() const { return "story/object/" + TestID("object_", 1) + "/object.json"; }

  void PutCharacter(const std::vector<SceneAppearance>& appearances) {
    CharacterProfile p;
    p.id = story().bob;
    p.name = "Bob";
    p.appearances = appearances;
    Put(CharacterPath(), p);
  }

  void PutObject() {
    ObjectProfile p;
    p.schema_version = std::string(kObjectProfileVersion);
    p.identity_kind = "individual";
    p.id = TestID("object_", 1);
    p.name = "cellar door";
    Put(ObjectPath(), p);
  }

  // A result of scene with two attempts on the base text.
  std::string PutResult(const std::string& scene, uint64_t n) {
    StageOneSceneResult r;
    r.schema_version = std::string(kStageOneSceneResultVersion);
    r.scene_id = scene;
    // The attempts take identifiers n and n + 1, so two results in one test need starting numbers
    // at least 2 apart, as 1 and 3 are.
    r.attempts = {entitytest::EmptyAttempt(TestID("attempt_", n), base_hash_, "2026-05-01T10:00:00Z"),
                  entitytest::EmptyAttempt(TestID("attempt_", n + 1), base_hash_, "2026-05-01T10:05:00Z")};
    r.attempts[1].retry_of = r.attempts[0].id;
    const std::string path = "story/stage1/scene/" + scene + ".json";
    Put(path, r);
    return path;
  }

  const base::Context ctx_ = base::Background();
  // Declared before draft_, so the draft is destroyed first, while the package it was opened on
  // still exists.
  std::unique_ptr<drafttest::TwoScenePackage> pkg_;
  std::unique_ptr<StoryDataDraft> draft_;
  std::string base_hash_;
};

TEST_F(EntityRepinTest, AMovedSceneTakesEveryRecordWithIt) {
  const ObjectAppearance door = entitytest::CellarDoor(story());
  const std::string door_path = "story/object/appearance/" + door.id + ".json";
  Put(door_path, door);
  const RelationCandidate rel = entitytest::AnnaOpensDoor(story());
  const std::string rel_path = "story/relation/candidate/" + rel.id + ".json";
  Put(rel_path, rel);
  const std::string result_path = PutResult(story().scene1, 1);
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "\n\n\n\n\n", 5));

  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  std::optional<ObjectAppearance> moved_door = Get<ObjectAppearance>(door_path);
  ASSERT_TRUE(moved_door);
  EXPECT_EQ(moved_door->line_number, 8);
  EXPECT_EQ(moved_door->source_hash, now());
  EXPECT_EQ(moved_door->line_text, door.line_text);
  std::optional<RelationCandidate> moved_rel = Get<RelationCandidate>(rel_path);
  ASSERT_TRUE(moved_rel);
  EXPECT_EQ(moved_rel->source_hash, now());
  ASSERT_EQ(moved_rel->source_spans.size(), 2u);
  EXPECT_EQ(moved_rel->source_spans[0].line_number, 8);
  EXPECT_EQ(moved_rel->source_spans[1].line_number, 8);
  std::optional<StageOneSceneResult> result = Get<StageOneSceneResult>(result_path);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->attempts[0].source_hash, base_hash_) << "an earlier attempt keeps its text";
  EXPECT_EQ(result->attempts[1].source_hash, now());
}

// One changed line in the kitchen scene: what happens to each claim there
// by its status and who decided it; the garden scene's claims all move.
TEST_F(EntityRepinTest, AChangedSceneMovesOnlyPersonDecidedClaims) {
  struct Case {
    const char* name;
    std::string scene;  // empty: the kitchen
    const char* status;
    int64_t seq;
    int64_t want_line;  // 0: dropped, -1: left stale
  };
  const std::vector<Case> cases = {
      {"pending", "", "pending", 0, 0},
      {"person bound", "", "bound", kPersonSeq, 5},
      {"model bound", "", "bound", kModelSeq, -1},
      {"person refused", "", "refused", kPersonSeq, 5},
      {"model refused", "", "refused", kModelSeq, -1},
  };
  std::vector<std::string> object_paths, relation_paths;
  uint64_t n = 100;
  // Each case makes an object appearance and a relation with the same decision, and both must meet
  // the same fate; n keeps their identifiers apart.
  for (const Case& c : cases) {
    ObjectAppearance a = entitytest::CellarDoor(story(), ++n);
    a.status = c.status;
    a.decision_seq = c.seq;
    if (a.status == "bound") {
      a.object_id = TestID("object_", 1);
      a.candidate_object_ids = std::vector<std::string>{a.object_id};
    }
    object_paths.push_back("story/object/appearance/" + a.id + ".json");
    Put(object_paths.back(), a);
    RelationCandidate rel = entitytest::AnnaOpensDoor(story(), ++n);
    // A relation has no binding: "refused" stands for both decided cases.
    rel.status = c.seq == 0 ? "pending" : "refused";
    rel.decision_seq = c.seq;
    relation_paths.push_back("story/relation/candidate/" + rel.id + ".json");
    Put(relation_paths.back(), rel);
  }
  // The bound doors make the recomputation read this profile; without it the run would end in
  // ErrNotFound.
  PutObject();
  const std::string kitchen = PutResult(story().scene1, 1);
  const std::string garden = PutResult(story().scene2, 3);
  // renameBob swaps four bytes for four and adds no line, so the shift is the two newlines alone,
  // while the kitchen's lines no longer match the old ones.
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "\n\n", 2, renameBob));
  // Taken after the text change, so that a difference from it is the work of the re-pinning.
  const StoryFileMap before = draft_->files;

  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (const std::string& path : {object_paths[i], relation_paths[i]}) {
      if (cases[i].want_line == 0) {
        EXPECT_EQ(draft_->files.count(path), 0u) << path;
      } else if (cases[i].want_line < 0) {
        ASSERT_EQ(draft_->files.count(path), 1u) << path;
        EXPECT_EQ(draft_->files.at(path).str(), before.at(path).str()) << path;
      }
    }
    if (cases[i].want_line > 0) {
      std::optional<ObjectAppearance> a = Get<ObjectAppearance>(object_paths[i]);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->line_number, cases[i].want_line);
      EXPECT_EQ(a->source_hash, now());
      std::optional<RelationCandidate> rel = Get<RelationCandidate>(relation_paths[i]);
      ASSERT_TRUE(rel);
      EXPECT_EQ(rel->source_spans[0].line_number, cases[i].want_line);
      EXPECT_EQ(rel->source_hash, now());
    }
  }
  // A stage-one result follows its scene's lines, whoever decided anything.
  EXPECT_EQ(draft_->files.at(kitchen).str(), before.at(kitchen).str());
  std::optional<StageOneSceneResult> moved = Get<StageOneSceneResult>(garden);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->attempts[1].source_hash, now());
}

TEST_F(EntityRepinTest, ALastAttemptOnAnUnknownTextStays) {
  const std::string path = PutResult(story().scene1, 1);
  StageOneSceneResult r = *Get<StageOneSceneResult>(path);
  // A digest of no known text. Under the real hash the attempt would have moved, as an added
  // newline leaves the scene's lines equal; here there are no old lines to compare with.
  r.attempts[1].source_hash = "sha256:" + std::string(64, 'c');
  Put(path, r);
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "\n", 1));
  const std::string before = draft_->files.at(path).str();
  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  EXPECT_EQ(draft_->files.at(path).str(), before);
}

// A bound appearance that was current and stays behind takes its
// "described" entry with it; entries of other origins and other scenes
// stay where they are.
TEST_F(EntityRepinTest, AStaleBindingRemovesItsDescribedEntry) {
  const EntityAppearance anna = BoundAnna(200, kModelSeq, base_hash_);
  Put("story/entity/appearance/" + anna.id + ".json", anna);
  // Only the entry that matches in both scene and origin may go: of the three, the first. The
  // second shares its scene, the third its origin.
  PutCharacter({{story().scene1, "described"}, {story().scene1, "observed"}, {story().scene2, "described"}});
  // No line shifts here; the changed cue in the first scene is enough to leave the model's binding
  // behind.
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "", 0, renameBob));

  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  std::optional<CharacterProfile> bob = Get<CharacterProfile>(CharacterPath());
  ASSERT_TRUE(bob);
  const std::vector<SceneAppearance> want = {{story().scene1, "observed"}, {story().scene2, "described"}};
  ASSERT_EQ(bob->appearances.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(bob->appearances[i].scene_id, want[i].scene_id);
    EXPECT_EQ(bob->appearances[i].origin, want[i].origin);
  }
}

TEST_F(EntityRepinTest, AnotherCurrentBindingKeepsTheEntry) {
  // The person's binding moves with its unique line; the model's stays.
  Put("story/entity/appearance/" + TestID("appear_", 200) + ".json", BoundAnna(200, kModelSeq, base_hash_));
  // Both bindings give the pair of Bob and the first scene. The model's goes stale, but the
  // person's moves to the new text and still supports the scene, so the profile is not restaged
  // and its bytes stay equal.
  Put("story/entity/appearance/" + TestID("appear_", 201) + ".json", BoundAnna(201, kPersonSeq, base_hash_));
  PutCharacter({{story().scene1, "described"}});
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "", 0, renameBob));
  const std::string before = draft_->files.at(CharacterPath()).str();
  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  EXPECT_EQ(draft_->files.at(CharacterPath()).str(), before);
}

TEST_F(EntityRepinTest, ANewCurrentBindingAddsOneEntryAtTheEnd) {
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "\n", 1));
  // Two bindings of one identity in one scene, to show that the pair adds a single entry.
  for (uint64_t n : {200, 201}) {
    Put("story/entity/appearance/" + TestID("appear_", n) + ".json", BoundAnna(n, kModelSeq, now()));
  }
  PutCharacter({{story().scene2, "observed"}});
  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  std::optional<CharacterProfile> bob = Get<CharacterProfile>(CharacterPath());
  ASSERT_TRUE(bob);
  ASSERT_EQ(bob->appearances.size(), 2u);
  EXPECT_EQ(bob->appearances[0].scene_id, story().scene2);
  EXPECT_EQ(bob->appearances[1].scene_id, story().scene1);
  EXPECT_EQ(bob->appearances[1].origin, "described");
}

TEST_F(EntityRepinTest, ObjectBindingsUpdateTheObjectProfile) {
  ASSERT_FALSE(drafttest::ShiftText(draft_.get(), "\n", 1));
  ObjectAppearance door = BoundDoor(300, kModelSeq);
  door.source_hash = now();
  Put("story/object/appearance/" + door.id + ".json", door);

  // The binding is current but there is no profile to add the entry to, so the read error comes
  // back from the whole run. The same draft goes through once PutObject supplies the profile.
  base::Error missing = repinForReimport(ctx_, *draft_);
  EXPECT_TRUE(base::Is(missing, ErrNotFound())) << missing.message();

  PutObject();
  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  std::optional<ObjectProfile> got = Get<ObjectProfile>(ObjectPath());
  ASSERT_TRUE(got);
  ASSERT_EQ(got->appearances.size(), 1u);
  EXPECT_EQ(got->appearances[0].scene_id, story().scene1);
  EXPECT_EQ(got->appearances[0].origin, "described");
}

TEST_F(EntityRepinTest, AnUndecodableRecordStopsTheWalk) {
  for (const char* folder : {"story/object/appearance/", "story/relation/candidate/", "story/stage1/scene/"}) {
    SCOPED_TRACE(folder);
    const std::string path = std::string(folder) + "x.json";
    // A lone brace is not a complete JSON document, so each folder's re-pinner must fail in
    // decoding and name the path.
    draft_->files[path] = "{";
    base::Error err = repinForReimport(ctx_, *draft_);
    EXPECT_TRUE(base::Is(err, ErrNotConform())) << err.message();
    EXPECT_NE(err.message().find("decode " + path + ": "), std::string::npos) << err.message();
    // Left in place, this record could stop the next round before its own folder was reached.
    draft_->files.erase(path);
  }
}

}  // namespace
}  // namespace tolq
