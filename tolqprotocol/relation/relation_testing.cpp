/*
 * Assembles the story files in memory and commits them to a package on disk. RelationStory builds
 * the identities, profiles and candidate; RelationPackage starts from an imported package and adds
 * those files through Edit as change 2, so tests continue with change 3. Edit, ReadLedger and
 * Committed each start from a new committed read, so no file content is cached between calls.
 * AddRun differs from Edit in that it rewrites the ledger file directly instead of committing.
 * Acceptance and Verdict only fill in requests from the story and touch no files.
 */
#include "tolqprotocol/relation/relation_testing.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/commit_shape.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace relationtest {

using tolq::storetest::TestID;
using namespace tolq;

void BindTypes() { entitytest::BindTypes(); }

std::string CandidatePath(const std::string& id) { return "story/relation/candidate/" + id + ".json"; }

// The candidate is built from s, so s has to stay declared before it in the class.
RelationStory::RelationStory(bool bind_anna)
    : s(claimstest::MakeTwoScene()),
      anna(TestID("character_", 2)),
      door(TestID("object_", 1)),
      candidate(entitytest::AnnaOpensDoor(s)),
      bind_anna_(bind_anna) {
  candidate.candidate_from_ids = std::vector<std::string>{anna};
  candidate.candidate_to_ids = std::vector<std::string>{door};
}

StoryFileMap RelationStory::Files() const {
  StoryFileMap files = s.files;
  // The index is decoded and encoded again rather than replaced, so what the two-scene story
  // already lists stays in it.
  StoryIndex index;
  (void)jsonx::Unmarshal(files.at("story/story.json").str(), &index);
  index.characters.push_back(anna);
  index.objects.push_back(door);
  files["story/story.json"] = claimstest::Encode(index);
  CharacterProfile anna_profile;
  anna_profile.id = anna;
  anna_profile.name = "Anna";
  files["story/character/" + anna + "/character.json"] = claimstest::Encode(anna_profile);
  ObjectProfile door_profile;
  door_profile.schema_version = std::string(kObjectProfileVersion);
  door_profile.identity_kind = "individual";
  door_profile.id = door;
  door_profile.name = "cellar door";
  files["story/object/" + door + "/object.json"] = claimstest::Encode(door_profile);
  files[CandidatePath(candidate.id)] = claimstest::Encode(candidate);
  if (bind_anna_) {
    // Only the written copy is bound; s.anna stays pending, so tests can derive further pending
    // appearances from it.
    EntityAppearance bound = s.anna;
    bound.status = "bound";
    bound.character_id = anna;
    bound.decision_seq = 1;
    files["story/entity/appearance/" + bound.id + ".json"] = claimstest::Encode(bound);
  }
  return files;
}

RelationPackage::RelationPackage(bool bind_anna) : story_(bind_anna) {
  BindTypes();
  EXPECT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
  Edit(2, [&](std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : story_.Files()) files[path] = bytes.str();
  });
}

void RelationPackage::Edit(uint64_t n, const std::function<void(std::map<std::string, std::string>&)>& edit) const {
  const base::Context ctx = base::Background();
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, root());
  // A failed ASSERT returns from this function only; the calling test is marked as failed but runs
  // on.
  ASSERT_TRUE(data.ok()) << data.error().message();
  std::map<std::string, std::string> files = data->files;
  edit(files);
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      ctx, root(), files, {}, std::nullopt, 0, {}, drafttest::Change(n, "authoredEdit"), nullptr);
  ASSERT_TRUE(c.ok()) << c.error().message();
}

Ledger RelationPackage::ReadLedger() const {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(base::Background(), root());
  EXPECT_TRUE(data.ok()) << data.error().message();
  return data.ok() ? *data->ledger : Ledger{};
}

void RelationPackage::AddRun(LedgerRun run) const {
  Ledger ledger = ReadLedger();
  if (run.seq == 0) run.seq = nextStorySequence(ledger);
  ledger.runs.push_back(std::move(run));
  // The temporary stream is flushed and closed at the end of the statement, so the next committed
  // read sees the whole ledger.
  std::ofstream(root() + "/story/ledger.json", std::ios::binary | std::ios::trunc) << *jsonx::Marshal(ledger);
}

// top has to exceed every sequence number in the ledger to become the highest, and 0 would not be
// kept, because AddRun replaces it with the next number.
void RelationPackage::RaiseTop(int64_t top) const {
  LedgerRun run;
  run.seq = top;
  run.id = TestID("run_", static_cast<uint64_t>(top));
  run.at = "2026-01-03T00:00:00Z";
  run.producer = "zarnu-tools";
  run.provider = "stand-in";
  run.model = "judge-1";
  run.calls = 1;
  AddRun(run);
}

// A failed read and an absent file both give "", so a caller cannot tell them apart.
std::string RelationPackage::Committed(const std::string& rel) const {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(base::Background(), root());
  if (!data.ok()) return "";
  auto it = data->files.find(rel);
  return it == data->files.end() ? "" : it->second;
}

RelationCandidate RelationPackage::ReadCandidate(const std::string& id) const {
  RelationCandidate c;
  EXPECT_FALSE(jsonx::Unmarshal(Committed(CandidatePath(id)), &c));
  return c;
}

// n goes into both the assertion id and the change id, so acceptances that are to differ need
// different numbers.
RelationCandidateAcceptance RelationPackage::Acceptance(uint64_t n) const {
  RelationCandidateAcceptance a;
  a.candidate_id = story_.candidate.id;
  a.assertion_id = TestID("edge_", n);
  a.from_id = story_.anna;
  a.to_id = story_.door;
  a.support = {"supported", {0, 1}};
  a.actor = "ana";
  a.actor_type = "person";
  a.at = "2026-01-03T04:05:06Z";
  a.change_id = TestID("change_", n);
  a.note = "reads right";
  return a;
}

// The verdict is passed on as given, without a check here.
RelationCandidateAdjudication RelationPackage::Verdict(uint64_t n, const std::string& verdict) const {
  RelationCandidateAdjudication a;
  a.candidate_id = story_.candidate.id;
  a.verdict = verdict;
  a.actor = "ana";
  a.actor_type = "person";
  a.at = "2026-01-03T04:05:06Z";
  a.change_id = TestID("change_", n);
  a.note = "not in the text";
  return a;
}

}  // namespace relationtest
