/*
 * Checks the grouping rules on hand-made references, then both character queries against story
 * packages built by the test helpers. The grouping test calls groupMentions directly, so its
 * expected order follows from the numbers given to ref. The package tests go through the root
 * directory and also pin error messages and exact JSON, so a renamed or reordered key fails them.
 */
#include "zarnud/internal/tolqdata/mentions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

using readmodeltest::ID;
using readmodeltest::Story;
using testing::ElementsAre;
using tolqdatatest::StoryPackage;

const base::Context kCtx = base::Background();

// Fixture of the tests that read a package; SetUp runs BindTypes before each of them.
class MentionsTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }
};

tolq::Reference ref(uint64_t n, std::string scene, int64_t line, int64_t start, std::string name) {
  tolq::Reference r;
  r.id = ID("ref_", n);
  r.scene_id = std::move(scene);
  r.line_number = line;
  r.start_byte = start;
  r.name = std::move(name);
  r.line_text = "line " + std::to_string(line);
  return r;
}

// Reduces a mention to its reference ids, so that one matcher can check the whole order of its
// occurrences.
std::vector<std::string> occurrenceIDs(const Mention& m) {
  std::vector<std::string> ids;
  for (const MentionOccurrence& o : m.occurrences) ids.push_back(o.reference_id);
  return ids;
}

TEST(GroupMentionsTest, StoryOrderWithinAWordingAndWordingsByUse) {
  const std::string s1 = ID("scene_", 1), s2 = ID("scene_", 2), s3 = ID("scene_", 3), lost = ID("scene_", 9);
  const std::vector<std::string> order = {s1, s2, s3};
  // Scene 2 before scene 1 in the input; line 10 before line 3; two on one
  // line told apart by start byte; one in a scene the index lacks.
  std::vector<tolq::Reference> refs = {ref(1, lost, 1, 0, "she"), ref(2, s2, 3, 0, "she"), ref(3, s1, 10, 0, "she"),
                                       ref(4, s1, 3, 9, "she"), ref(5, s1, 3, 2, "she")};
  const std::vector<tolq::Reference> given = refs;
  std::vector<Mention> m = groupMentions(refs, order);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].count, 5);
  EXPECT_THAT(occurrenceIDs(m[0]),
              ElementsAre(ID("ref_", 5), ID("ref_", 4), ID("ref_", 3), ID("ref_", 2), ID("ref_", 1)));
  EXPECT_THAT(m[0].scene_ids, ElementsAre(s1, s2, lost)) << "each scene once, in story order";
  EXPECT_EQ(refs[0].id, given[0].id) << "the input keeps its order";

  // Ties on count go by wording; a wording used four times comes first.
  refs.clear();
  uint64_t n = 1;
  for (const char* w : {"the doctor", "mara", "the doctor", "mara", "the doctor", "mara"}) {
    refs.push_back(ref(n, s1, static_cast<int64_t>(n), 0, w));
    ++n;
  }
  m = groupMentions(refs, order);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].wording, "mara");
  EXPECT_EQ(m[1].wording, "the doctor");
  for (int i = 0; i < 4; ++i, ++n) refs.push_back(ref(n, s3, 1, i, "her"));
  m = groupMentions(refs, order);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].wording, "her");
  EXPECT_THAT(m[0].scene_ids, ElementsAre(s3));
  // Reference 7 has start byte 0 and so comes first. The whole string is compared, which fixes the
  // key order and shows the line number written as a number.
  EXPECT_EQ(jsonx::Marshal(m[0].occurrences[0]).value(), R"({"referenceId":")" + ID("ref_", 7) + R"(","sceneId":")" +
                                                             s3 + R"(","lineNumber":1,"lineText":"line 1"})");
}

TEST_F(MentionsTest, CharacterMentionsReadTheCommittedReferences) {
  StoryPackage pkg([](Story& s) {
    s.files[readmodeltest::ReferencePath(ID("ref_", 3))] =
        readmodeltest::ReferenceJSON(ID("ref_", 3), s.scene1, s.action1, s.owen);
  });
  // imported() converts to true when it holds an error, so false here means the import succeeded.
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  const Story& s = pkg.story();
  base::Result<std::vector<Mention>> m = CharacterMentions(kCtx, pkg.root(), s.owen);
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].wording, "He");
  EXPECT_THAT((*m)[0].scene_ids, ElementsAre(s.scene1, s.scene2));

  // Well formed but referred to by nothing: the result is a success and is written as [] rather
  // than null.
  base::Result<std::vector<Mention>> none = CharacterMentions(kCtx, pkg.root(), ID("character_", 9));
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(jsonx::Marshal(*none).value(), "[]");

  // A real id of the story, but with the wrong prefix, is refused. The sentinel stays recognisable
  // through base::Is, and its text precedes the quoted id.
  base::Result<std::vector<Mention>> scene = CharacterMentions(kCtx, pkg.root(), s.scene1);
  ASSERT_FALSE(scene.ok());
  EXPECT_TRUE(base::Is(scene.error(), tolq::ErrInvalidEntityID()));
  EXPECT_EQ(scene.error().message(), "tolq: invalid entity ID: \"" + s.scene1 + "\" is not a character id");
}

TEST_F(MentionsTest, DialogueLinesCarryEveryKey) {
  StoryPackage pkg({}, tolqdatatest::Form::kWritten);
  const Story& s = pkg.story();
  base::Result<std::vector<DialogueLine>> owen = CharacterDialogue(kCtx, pkg.root(), s.owen);
  ASSERT_TRUE(owen.ok()) << owen.error().message();
  // An empty parenthetical and an empty emphasis list still have their keys, as "" and [].
  EXPECT_EQ(jsonx::Marshal(*owen).value(), R"([{"element_id":")" + s.dialogue3 + R"(","scene_id":")" + s.scene1 +
                                               R"(","scene_slugline":"EXT. DOCK - NIGHT","character_id":")" + s.owen +
                                               R"(","text":"Never.","parenthetical":"","emphasis":[]}])");
  base::Result<std::vector<DialogueLine>> mara = CharacterDialogue(kCtx, pkg.root(), s.mara);
  ASSERT_TRUE(mara.ok());
  ASSERT_EQ(mara->size(), 2u);
  EXPECT_EQ((*mara)[1].parenthetical, "quietly");

  // The same kind of id that gives CharacterMentions an empty list is an error here, since
  // CharacterDialogue looks the character up in the model.
  base::Result<std::vector<DialogueLine>> unknown = CharacterDialogue(kCtx, pkg.root(), ID("character_", 9));
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(base::Is(unknown.error(), ErrCharacterNotFound()));
  EXPECT_EQ(unknown.error().message(), "character " + ID("character_", 9) + ": character not found");
}

}  // namespace
}  // namespace zarnud::tolqdata
