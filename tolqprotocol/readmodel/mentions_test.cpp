/*
 * Checks which committed references become mentions, and what the model records when they cannot
 * be read. The tests write or commit a fixture package, then call Read, which obtains the mentions
 * twice, through ReadModel and through a direct readMentions, and expects both to agree. Tests
 * then check the directly read mentions and entries.
 */
#include "tolqprotocol/readmodel/mentions.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"

namespace tolq {
namespace {

using readmodeltest::ID;
using readmodeltest::ReferenceJSON;
using readmodeltest::ReferencePath;
using readmodeltest::Story;

// Pairs of strings can be compared and printed by EXPECT_EQ without asking either of
// IncompleteRead.
std::vector<std::pair<std::string, std::string>> Entries(const std::vector<IncompleteRead>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const IncompleteRead& e : entries) out.emplace_back(e.id, e.reason);
  return out;
}

class MentionsTest : public ::testing::Test {
 protected:
  void SetUp() override { readmodeltest::BindTypes(); }

  // The model of the package and the mentions read for it without a hold
  // of the caller's.
  MentionsMap Read(Model* model) {
    base::Result<Model> m = ReadModel(base::Background(), dir_.path());
    // ASSERT_TRUE needs a void function, so the failure is recorded here and the early return is
    // written out.
    EXPECT_TRUE(m.ok()) << m.error().message();
    if (!m.ok()) return {};
    *model = std::move(*m);
    // readMentions appends to the model's list, so the entries of ReadModel are set aside first.
    // The comparison below holds only for packages whose sole incomplete entries come from
    // references.
    const std::vector<IncompleteRead> in_model = std::move(model->incomplete);
    model->incomplete.clear();
    // With a null lock the last path is not used, so it can be empty.
    MentionsMap mentions = readMentions(base::Background(), dir_.path(), nullptr, "", *model);
    // The model's own read of the references gives the same entries, in
    // the same order, and the same mentions.
    EXPECT_EQ(Entries(in_model), Entries(model->incomplete));
    // Only characters are compared with the model. A referent without mentions has no key in the
    // map, which has to match an empty list.
    for (const ModelCharacter& c : model->characters) {
      auto it = mentions.find(c.id);
      EXPECT_EQ(c.mentioned_scene_ids, it == mentions.end() ? std::vector<std::string>() : it->second) << c.id;
    }
    return mentions;
  }

  base::ScopedTempDir dir_;
};

TEST_F(MentionsTest, BoundCommittedReferencesMentionTheirScenesInModelOrder) {
  Story s = readmodeltest::MakeStory();
  // ref 1 (fixture): Owen bound in scene 2; ref 2 (fixture): Mara pending.
  s.files[ReferencePath(ID("ref_", 3))] = ReferenceJSON(ID("ref_", 3), s.scene2, s.action2, s.owen);
  s.files[ReferencePath(ID("ref_", 4))] = ReferenceJSON(ID("ref_", 4), s.scene1, s.action1, s.mara);
  // Bound, but to a scene the model does not have, so it adds nothing for the lantern.
  s.files[ReferencePath(ID("ref_", 5))] = ReferenceJSON(ID("ref_", 5), ID("scene_", 9), s.action1, s.lantern);
  // The dock has only this refused reference and the unresolved one below, so it must be missing
  // from the result.
  s.files[ReferencePath(ID("ref_", 6))] = ReferenceJSON(ID("ref_", 6), s.scene1, s.action1, s.dock, "refused");
  s.files[ReferencePath(ID("ref_", 7))] = ReferenceJSON(ID("ref_", 7), s.scene1, s.action1, s.dock, "unresolved");
  // Owen's reference to scene 1 is added after those to scene 2, yet scene 1 is expected first.
  s.files[ReferencePath(ID("ref_", 8))] = ReferenceJSON(ID("ref_", 8), s.scene1, s.action1, s.owen);
  s.files[ReferencePath(ID("ref_", 9))] = ReferenceJSON(ID("ref_", 9), s.scene1, s.action1, s.lantern);
  // Two that do not decode or validate, and a file that is no JSON document.
  s.files["story/reference/zz_broken.json"] = "{\"id\": \n";
  s.files[ReferencePath(ID("ref_", 10))] = ReferenceJSON(ID("ref_", 10), s.scene1, s.dialogue1, s.owen);
  s.files["story/reference/notes.txt"] = "not a reference\n";
  base::Error err = readmodeltest::CommitFiles(dir_.path(), s.files, 1);
  ASSERT_FALSE(err) << err.message();

  Model model;
  MentionsMap mentions = Read(&model);
  // Owen is bound twice in scene 2, by refs 1 and 3, and the scene appears once.
  EXPECT_EQ(mentions, (MentionsMap{{s.owen, {s.scene1, s.scene2}}, {s.mara, {s.scene1}}, {s.lantern, {s.scene1}}}));
  ASSERT_EQ(model.incomplete.size(), 2u);
  // A dialogue reference without its speaker does not validate.
  EXPECT_EQ(model.incomplete[0].id, ID("ref_", 10));
  EXPECT_EQ(model.incomplete[0].reason, "reference does not decode");
  // The entries follow path order, and the text file yields none.
  EXPECT_EQ(model.incomplete[1].id, "zz_broken");
  EXPECT_EQ(model.incomplete[1].reason, "reference does not decode");
}

TEST_F(MentionsTest, WithoutLedgerThereAreNoMentionsAndNoEntry) {
  Story s = readmodeltest::MakeStory();
  readmodeltest::WriteFiles(dir_.path(), s.files);
  Model model;
  // The fixture holds a bound reference for Owen, but without a ledger it is not looked at.
  EXPECT_TRUE(Read(&model).empty());
  EXPECT_TRUE(model.incomplete.empty());
}

TEST_F(MentionsTest, FailedCommittedReadIsOneEntry) {
  Story s = readmodeltest::MakeStory();
  // The file exists, so the read is attempted and fails, unlike in the test above.
  s.files["story/ledger.json"] = "{}\n";
  readmodeltest::WriteFiles(dir_.path(), s.files);
  Model model;
  EXPECT_TRUE(Read(&model).empty());
  ASSERT_EQ(model.incomplete.size(), 1u);
  EXPECT_EQ(model.incomplete[0].id, "story/reference");
  // Only the start of the message is fixed; the detail after it may vary.
  EXPECT_TRUE(model.incomplete[0].reason.starts_with("the committed references could not be read: tolq: "))
      << model.incomplete[0].reason;
}

}  // namespace
}  // namespace tolq
