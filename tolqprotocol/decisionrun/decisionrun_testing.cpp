/*
 * Builds the package that the decision tests run on and the decisions to apply to it. The
 * constructor commits an imported story and then a second change that adds a character, a location
 * and the wanted number of appearances. Decide and All then make decisions on those appearances,
 * with change IDs taken from a number the caller picks. PadLedger can lengthen the ledger in
 * between, before any decision is landed.
 */
#include "tolqprotocol/decisionrun/decisionrun_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/commit.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace decisionruntest {

using namespace tolq;
using storetest::TestID;

void BindTypes() { entitytest::BindTypes(); }

RunPackage::RunPackage(int appearances) : anna_(TestID("character_", 2)), location_(TestID("location_", 1)) {
  BindTypes();
  EXPECT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
  const base::Context ctx = base::Background();
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, root());
  EXPECT_TRUE(data.ok()) << data.error().message();
  // A constructor cannot use the ASSERT macros, which return a value-less statement on failure, so
  // it leaves by hand; appearances_ is then empty.
  if (!data.ok()) return;
  std::map<std::string, std::string> files = data->files;
  StoryIndex index;
  EXPECT_FALSE(jsonx::Unmarshal(files.at("story/story.json"), &index));
  // The index entry and the profile file are added together, so that the character a bind names
  // exists in both places.
  index.characters.push_back(anna_);
  index.locations.push_back(location_);
  files["story/story.json"] = claimstest::Encode(index);
  CharacterProfile anna;
  anna.id = anna_;
  anna.name = "Anna";
  files["story/character/" + anna_ + "/character.json"] = claimstest::Encode(anna);
  LocationProfile garden;
  garden.id = location_;
  garden.name = "Garden";
  files["story/location/" + location_ + "/location.json"] = claimstest::Encode(garden);
  appearances_.push_back(story().anna.id);
  // Starts at 1 because the story's own appearance is the first. For 3, two copies with the
  // numbers 1001 and 1002 join it.
  for (int i = 1; i < appearances; ++i) {
    EntityAppearance copy = story().anna;
    copy.id = TestID("appear_", 1000 + static_cast<uint64_t>(i));
    files["story/entity/appearance/" + copy.id + ".json"] = claimstest::Encode(copy);
    appearances_.push_back(copy.id);
  }
  // All follows this order, so position i in a run is also position i in the sorted IDs.
  std::sort(appearances_.begin(), appearances_.end());
  base::Result<LedgerChange> c = commitExistingStoryDataWithPreparedActionAtBase(
      ctx, root(), files, {}, std::nullopt, 0, {}, drafttest::Change(2, "authoredEdit"), nullptr);
  EXPECT_TRUE(c.ok()) << c.error().message();
}

void RunPackage::PadLedger(int64_t top) const {
  Ledger ledger = ReadLedger();
  // A copy, since push_back may move the vector's storage. Numbering goes on from the last change,
  // so actions or outcomes with higher numbers would collide.
  const LedgerChange head = ledger.changes.back();
  for (int64_t seq = head.seq + 1; seq <= top; ++seq) {
    LedgerChange c = drafttest::Change(static_cast<uint64_t>(seq), "authoredEdit");
    c.seq = seq;
    c.parent_seq = seq - 1;
    // The padding shares the head's snapshot, so no new history objects are needed. With the head
    // at 2, a top of 40 adds changes 3 to 40.
    c.snapshot = head.snapshot;
    ledger.changes.push_back(c);
  }
  std::ofstream(root() + "/story/ledger.json", std::ios::binary | std::ios::trunc) << *jsonx::Marshal(ledger);
}

Ledger RunPackage::ReadLedger() const {
  Ledger ledger;
  EXPECT_FALSE(jsonx::Unmarshal(LedgerBytes(), &ledger));
  return ledger;
}

std::string RunPackage::LedgerBytes() const {
  std::ifstream in(root() + "/story/ledger.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

EntityAppearanceAdjudication RunPackage::Decide(const std::string& id, uint64_t n, const std::string& verdict) const {
  EntityAppearanceAdjudication a;
  a.appearance_id = id;
  // Any verdict but "bound" gets an undecided proposal without an ID.
  a.proposal = verdict == "bound" ? EntityIdentityProposal{"existing", anna_} : EntityIdentityProposal{"undecided", ""};
  a.verdict = verdict;
  a.actor = "ana";
  a.actor_type = "person";
  a.at = "2026-01-03T04:05:06Z";
  a.change_id = TestID("change_", n);
  a.note = "checked";
  return a;
}

std::vector<EntityAppearanceAdjudication> RunPackage::All(uint64_t n, const std::string& verdict) const {
  std::vector<EntityAppearanceAdjudication> out;
  for (const std::string& id : appearances_) out.push_back(Decide(id, n++, verdict));
  return out;
}

std::map<std::string, std::string> Served(const std::string& root) { return txntest::ServedFiles(root); }

}  // namespace decisionruntest
