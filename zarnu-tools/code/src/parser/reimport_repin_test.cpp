// Claims and stage-one attempts on a re-imported screenplay: moved with
// their scene when its lines are unchanged; in a changed scene a pending
// claim is dropped and only a person's decision on a unique line moves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/fileio.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "base/ulid.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/commit.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace tools::parser {
namespace {

const char kAction[] = "Anna opens the door.";

// The kitchen's action is on line 5; the kettle's line is what changes.
const char kScript[] =
    "INT. KITCHEN - NIGHT\n"  // 1
    "\n"                      // 2
    "The kettle sings.\n"     // 3
    "\n"                      // 4
    "Anna opens the door.\n"  // 5
    "\n"                      // 6
    "ANNA\n"                  // 7
    "Hello.\n"                // 8
    "\n"                      // 9
    "EXT. GARDEN - DAY\n"     // 10
    "\n"                      // 11
    "Rain falls.\n";          // 12

// Reads a JSON document of the package. A file that cannot be read gives nullopt without failing
// the test, so callers assert on the result; a file that does not parse fails the test as well.
template <class T>
std::optional<T> readDoc(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  if (!data.ok()) return std::nullopt;
  T doc;
  if (base::Error err = jsonx::Unmarshal(*data, &doc, jsonx::Lenient())) {
    ADD_FAILURE() << path << ": " << err.message();
    return std::nullopt;
  }
  return doc;
}

class ReimportRepinTest : public ::testing::Test {
 protected:
  // The import generates the identifiers, so they cannot be written as constants. They are looked
  // up in the files of a draft, which is only read here and not committed.
  void SetUp() override {
    tolq::InitLibrary();
    ASSERT_TRUE(Import(kScript).ok());
    base::Result<std::unique_ptr<tolq::StoryDataDraft>> d = tolq::BeginStoryDataDraft(ctx_, Pkg());
    ASSERT_TRUE(d.ok()) << d.error().message();
    // The kitchen's scene, its action event on line 5 and Anna.
    for (const auto& [path, bytes] : (*d)->files) {
      if (path.rfind("story/event/", 0) == 0) {
        tolq::Event e;
        // Unmarshal returns an error, so the negation means the event parsed. The text picks out
        // the action, as no other line of the script has it.
        if (!jsonx::Unmarshal(bytes.str(), &e, jsonx::Lenient()) && e.text == kAction) action_ = e.id;
      } else if (path == "story/story.json") {
        tolq::StoryIndex index;
        ASSERT_FALSE(jsonx::Unmarshal(bytes.str(), &index, jsonx::Lenient()));
        // ANNA is the only cue in the script, which makes the first character the right one.
        ASSERT_EQ(index.characters.size(), 1u);
        anna_ = index.characters[0];
      } else if (path == "story/scene-source.json") {
        tolq::SceneSourceMap map;
        ASSERT_FALSE(jsonx::Unmarshal(bytes.str(), &map, jsonx::Lenient()));
        // The kitchen is the first scene of the script, hence entry 0.
        kitchen_ = map.scenes->at(0).scene_id;
      }
    }
    ASSERT_FALSE(action_.empty());
    ASSERT_FALSE(anna_.empty());
    // The digest covers the whole script, so even an added blank line gives a new one. Claims and
    // attempts carry it to say which text they were read from.
    hash_ = tolq::SourceDigest(kScript);
  }

  std::string Pkg() const { return dir_.path() + "/film.tolq"; }

  // Each call writes a new script file but targets the same package, so every call after the one
  // in SetUp is a re-import.
  base::Result<StoryImportResult> Import(const std::string& text) {
    const std::string path = dir_.path() + "/script-" + std::to_string(++scripts_) + ".fountain";
    std::ofstream(path, std::ios::binary) << text;
    return ImportStory(ctx_, path, Pkg(), std::nullopt);
  }

  // "Anna" in the kitchen's action on line 5 of the first import, pending.
  tolq::EntityAppearance Anna() const {
    tolq::EntityAppearance a;
    // A new identifier on each call: two claims made here are separate records in separate files,
    // even though they point at the same words.
    a.id = *base::GenerateEntityID("appear_");
    a.scene_id = kitchen_;
    a.event_id = action_;
    a.source_hash = hash_;
    a.line_number = 5;
    a.line_text = kAction;
    // The range is counted within the line and its end is exclusive: bytes 0 to 3 hold "Anna".
    a.start_byte = 0;
    a.end_byte = 4;
    a.source_phrase = "Anna";
    a.name = "Anna";
    a.entity_kind = "individual";
    a.status = "pending";
    return a;
  }

  static std::string PathOf(const tolq::EntityAppearance& a) { return "story/entity/appearance/" + a.id + ".json"; }

  // Commits one decision by actor_type that binds a copy of claim to Anna,
  // together with the extra files; the bound record as written.
  tolq::EntityAppearance Decide(const tolq::EntityAppearance& claim, const std::string& actor_type,
                                const std::map<std::string, std::string>& extra = {}) {
    base::Result<std::unique_ptr<tolq::StoryDataDraft>> d = tolq::BeginStoryDataDraft(ctx_, Pkg());
    EXPECT_TRUE(d.ok()) << d.error().message();
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and the
    // claim goes back unbound.
    if (!d.ok()) return claim;
    std::map<std::string, std::string> files;
    // The commit is given the draft's files with the extra ones laid over them, so on an equal
    // path the extra file wins.
    for (const auto& [path, bytes] : (*d)->files) files[path] = bytes.str();
    for (const auto& [path, bytes] : extra) files[path] = bytes;
    tolq::LedgerAction action;
    action.at = "2026-01-02T03:04:05Z";
    action.actor = actor_type == "person" ? "ana" : "judge";
    action.actor_type = actor_type;
    action.kind = "accept";
    action.target = {"entity", claim.id};
    // The digests are of fixed words; no test here compares them.
    action.proposal =
        tolq::LedgerProposal{"entity", claim.id, base::DigestText("source"), base::DigestText("equivalence")};
    tolq::LedgerChange change;
    change.id = *base::GenerateEntityID("change_");
    change.at = action.at;
    change.kind = "merge";
    change.actor = action.actor;
    tolq::EntityAppearance bound = claim;
    bound.status = "bound";
    bound.character_id = anna_;
    // The base sequence and observed state come from the draft opened above, so each decision
    // builds on the one committed before it.
    base::Result<tolq::LedgerChange> c = tolq::commitExistingStoryDataWithPreparedActionAtBase(
        ctx_, Pkg(), files, (*d)->carried, action, (*d)->base_seq, (*d)->observed, change,
        [&](const tolq::Ledger&, int64_t seq, std::map<std::string, std::string>& out) {
          // The decision's sequence number is known only inside this callback, so the bound record
          // is completed and written here. bound is captured by reference, which is why the
          // returned copy has the number too.
          bound.decision_seq = seq;
          out[PathOf(bound)] = *jsonx::MarshalIndent(bound, "  ") + "\n";
          return base::Error();
        });
    EXPECT_TRUE(c.ok()) << c.error().message();
    return bound;
  }

  // A stage-one result of the kitchen with two attempts on the first text.
  std::map<std::string, std::string> Result() const {
    tolq::StageOneSceneResult r;
    r.schema_version = std::string(tolq::kStageOneSceneResultVersion);
    r.scene_id = kitchen_;
    for (const char* at : {"2026-01-02T03:00:00Z", "2026-01-02T03:05:00Z"}) {
      r.attempts.push_back(entitytest::EmptyAttempt(*base::GenerateEntityID("attempt_"), hash_, at));
    }
    // Links the second attempt to the first as its retry; the moved scene test relies on this
    // order, with the last attempt at index 1.
    r.attempts[1].retry_of = r.attempts[0].id;
    return {{ResultPath(), *jsonx::MarshalIndent(r, "  ") + "\n"}};
  }
  std::string ResultPath() const { return "story/stage1/scene/" + kitchen_ + ".json"; }

  const base::Context ctx_ = base::Background();
  base::ScopedTempDir dir_;
  int scripts_ = 0;
  std::string action_, anna_, kitchen_, hash_;
};

TEST_F(ReimportRepinTest, AMovedSceneTakesItsClaimsAndLastAttemptWithIt) {
  const tolq::EntityAppearance pending = Anna();
  std::map<std::string, std::string> extra = Result();
  extra[PathOf(pending)] = *jsonx::MarshalIndent(pending, "  ") + "\n";
  // One commit stores the pending claim, the stage-one result and the bound copy, so a single
  // re-import meets all three.
  const tolq::EntityAppearance bound = Decide(Anna(), "model", extra);

  const std::string moved = std::string("\n\n\n\n\n") + kScript;
  base::Result<StoryImportResult> r = Import(moved);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string now = tolq::SourceDigest(moved);
  for (const tolq::EntityAppearance& claim : {pending, bound}) {
    std::optional<tolq::EntityAppearance> got = readDoc<tolq::EntityAppearance>(Pkg() + "/" + PathOf(claim));
    ASSERT_TRUE(got) << claim.status;
    EXPECT_EQ(got->line_number, 10) << claim.status;
    EXPECT_EQ(got->source_hash, now) << claim.status;
    EXPECT_EQ(got->status, claim.status);
  }
  std::optional<tolq::StageOneSceneResult> result = readDoc<tolq::StageOneSceneResult>(Pkg() + "/" + ResultPath());
  ASSERT_TRUE(result);
  // Only the last attempt is pinned to the new text; the earlier one still names the text it ran
  // on.
  EXPECT_EQ(result->attempts[0].source_hash, hash_);
  EXPECT_EQ(result->attempts[1].source_hash, now);
}

TEST_F(ReimportRepinTest, AChangedLineDropsPendingAndMovesOnlyAPersonsBinding) {
  const tolq::EntityAppearance pending = Anna();
  const tolq::EntityAppearance by_person =
      Decide(Anna(), "person", {{PathOf(pending), *jsonx::MarshalIndent(pending, "  ") + "\n"}});
  // Opens a new draft, so this decision is added on top of the person's and both bindings are in
  // the package before the re-import.
  const tolq::EntityAppearance by_model = Decide(Anna(), "model");
  // Kept as raw bytes, so that the comparison below notices a change to any field.
  const std::string before_model = *base::ReadFile(Pkg() + "/" + PathOf(by_model));

  // The kettle's line changes, and a blank line before the heading moves
  // every line down by one.
  std::string changed = std::string("\n") + kScript;
  // 18 is the length of the replaced line with its newline. The action line is untouched, so the
  // claims go stale only because another line of their scene changed.
  changed.replace(changed.find("The kettle sings.\n"), 18, "The kettle boils.\n");
  base::Result<StoryImportResult> r = Import(changed);
  ASSERT_TRUE(r.ok()) << r.error().message();

  EXPECT_FALSE(base::ReadFile(Pkg() + "/" + PathOf(pending)).ok()) << "a pending claim in a changed scene is dropped";
  std::optional<tolq::EntityAppearance> person = readDoc<tolq::EntityAppearance>(Pkg() + "/" + PathOf(by_person));
  ASSERT_TRUE(person);
  EXPECT_EQ(person->line_number, 6);
  EXPECT_EQ(person->source_hash, tolq::SourceDigest(changed));
  EXPECT_EQ(*base::ReadFile(Pkg() + "/" + PathOf(by_model)), before_model) << "a model's binding stays stale";
}

// A binding left stale by one re-import moves again when a later script
// gives its scene back the lines it was read from, found in the first
// import's snapshot.
TEST_F(ReimportRepinTest, AStaleClaimMovesFromTheTextItIsStillPinnedTo) {
  const tolq::EntityAppearance by_model = Decide(Anna(), "model");
  std::string changed = kScript;
  changed.replace(changed.find("The kettle sings.\n"), 18, "The kettle boils.\n");
  ASSERT_TRUE(Import(changed).ok());
  std::optional<tolq::EntityAppearance> stale = readDoc<tolq::EntityAppearance>(Pkg() + "/" + PathOf(by_model));
  ASSERT_TRUE(stale);
  // The claim must still carry the first digest here, or the second re-import would have nothing
  // stale to move.
  ASSERT_EQ(stale->source_hash, hash_);

  const std::string back = std::string("\n\n") + kScript;
  base::Result<StoryImportResult> r = Import(back);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::optional<tolq::EntityAppearance> moved = readDoc<tolq::EntityAppearance>(Pkg() + "/" + PathOf(by_model));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->source_hash, tolq::SourceDigest(back));
  EXPECT_EQ(moved->line_number, 7);
}

}  // namespace
}  // namespace tools::parser
