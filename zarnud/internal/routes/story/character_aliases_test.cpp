/*
 * Exercises the alias and bind-correction endpoints over a small package, with a replaceable
 * binder in place of the real re-check so that its count and its failure are under the test's
 * control. Each test starts from the same fixture: "Anna" bound to BOB and a second character,
 * Robert, with no aliases. Requests go through the server, and the results are read back from the
 * answers and from the package's stored profiles and ledger.
 */
#include "zarnud/internal/routes/story/character_aliases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/edits/characters.h"
#include "tolqprotocol/edits/edits_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/pending_binding.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using editstest::TestID;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using tolq::JsonValue;

// The two-scene package with the first scene's "Anna" bound to BOB by the
// system, and an authored character Robert.
class AliasesTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    // A sequence above 0 shows that the bind was accepted; the removal and correction tests depend
    // on this record.
    ASSERT_GT(editstest::BindAnnaToBob(pkg_).accept_seq, 0);
    robert_ = TestID("character_", 3);
    ASSERT_TRUE(tolq::CreateCharacter(base::Background(), pkg_.root(), {robert_, "Robert", pkg_.NextChange("")}).ok());
    // The path check makes a handler that passes the wrong root show up as a recheckError. The
    // count of 2 is arbitrary and just has to reach the answer unchanged.
    SetPendingBinder([this](const base::Context&, const std::string& path) -> base::Result<int64_t> {
      if (path != pkg_.root()) return base::Error::New("wrong package");
      if (binder_fails_) return base::Error::New("query failed: no tool");
      return int64_t{2};
    });
  }
  // The binder is shared beyond this fixture and its lambda captures this, so it must be cleared
  // before the fixture is destroyed.
  void TearDown() override { SetPendingBinder({}); }

  // The alias is marshalled because it is free text; the character id is spliced in raw and must
  // hold nothing that needs escaping.
  server::Reply alias(const std::string& method, const std::string& character, const std::string& name) {
    return srv_.Do(method, "/api/dashboard/characters/aliases",
                   R"({"projectPath":)" + jsonx::Marshal(pkg_.root()).value() + R"(,"characterId":")" + character +
                       R"(","alias":)" + jsonx::Marshal(name).value() + "}");
  }
  server::Reply correct(const std::string& record, const std::string& target) {
    return srv_.Do("POST", "/api/dashboard/characters/bind-correction",
                   R"({"projectPath":)" + jsonx::Marshal(pkg_.root()).value() + R"(,"recordId":")" + record +
                       R"(","newCharacterId":")" + target + R"(","note":"wrong one"})");
  }
  // Writes the registry directly, which lets a test plant an "introduced" name without going
  // through an endpoint. The whole registry is read, changed at one key and staged again, so the
  // other names are kept.
  void registerName(const std::string& key, const tolq::CharacterNameEntry& entry) {
    ASSERT_FALSE(pkg_.Edit([&](tolq::StoryDataDraft* d) -> base::Error {
      tolq::CharacterRegistry registry = pkg_.Read<tolq::CharacterRegistry>("");
      registry.names[key] = entry;
      return editstest::Stage(d, "", registry);
    }));
  }

  editstest::Package pkg_;
  std::string robert_;
  // The binder reads this through the captured fixture at each call, so a test can change it
  // between two requests.
  bool binder_fails_ = false;
  TestServer srv_{{{"/api/dashboard/characters/aliases", CharacterAliasesHandler()},
                   {"/api/dashboard/characters/bind-correction", CharacterBindCorrectionHandler()}}};
};

TEST_F(AliasesTest, AddRechecksThePendingMentions) {
  server::Reply added = alias("POST", robert_, "Bobby");
  ASSERT_EQ(added.status, 200) << added.body;
  JsonValue a = ParseJSON(added.body);
  EXPECT_EQ(a.object["bound"].number, 2);
  EXPECT_EQ(a.object["change"].object["actor"].string, personActor());
  // An empty recheckError is left out altogether, so clients can test for its presence.
  EXPECT_EQ(a.object.count("recheckError"), 0u);
  EXPECT_THAT(pkg_.Read<tolq::CharacterProfile>(robert_).authored_aliases, ElementsAre("Bobby"));

  // Nothing changes the second time; a failing re-check is reported, not
  // failed.
  binder_fails_ = true;
  server::Reply same = alias("POST", robert_, "bobby");
  ASSERT_EQ(same.status, 200) << same.body;
  // "bobby" normalizes to the alias Robert already has, so no change is listed, while bound is
  // still written as 0.
  EXPECT_EQ(same.body, R"({"bound":0,"recheckError":"query failed: no tool"})"
                       "\n");
  EXPECT_EQ(alias("POST", pkg_.story().bob, "Bobby").status, 409) << "the name is Robert's";
}

TEST_F(AliasesTest, RemoveRejectsIntroducedAndRemovesAuthoredNames) {
  registerName("rob", tolq::CharacterNameEntry{robert_, "ROB", "introduced"});
  server::Reply rejected = alias("DELETE", robert_, "Rob");
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  // The rejected list holds the normalized "rob", whereas the authored list above kept "Bobby" as
  // typed.
  EXPECT_THAT(pkg_.Read<tolq::CharacterProfile>(robert_).rejected_aliases, ElementsAre("rob"));
  EXPECT_EQ(ParseJSON(rejected.body).object["downgraded"].boolean, false);

  ASSERT_EQ(alias("POST", robert_, "Bobby").status, 200);
  // Removing under another spelling shows that retirement compares normalized names too.
  ASSERT_EQ(alias("DELETE", robert_, "BOBBY").status, 200);
  EXPECT_THAT(pkg_.Read<tolq::CharacterProfile>(robert_).authored_aliases, IsEmpty());

  // Names the registry lacks, gives another character, or holds as parsed.
  for (const auto& [character, name] : std::vector<std::pair<std::string, std::string>>{
           {robert_, "Nobody"}, {robert_, "Anna"}, {pkg_.story().bob, "Bob"}}) {
    server::Reply r = alias("DELETE", character, name);
    EXPECT_EQ(r.status, 422) << name << ": " << r.body;
  }
  EXPECT_THAT(srv_.Do("PUT", "/api/dashboard/characters/aliases").body, HasSubstr("use POST or DELETE"));
}

// "Anna" is BOB's authored alias and two appearances bound to him carry it:
// removing it keeps the name observed and lists both records.
TEST_F(AliasesTest, RemovingANameBoundRecordsCarryDowngradesIt) {
  const claimstest::TwoScene& s = pkg_.story();
  ASSERT_EQ(alias("POST", s.bob, "Anna").status, 200);
  const std::string second = editstest::AddPendingAppearance(pkg_, 8, 15, 30, "ANNA");
  // The second bound appearance makes the expected list two long, so the order of the records is
  // checked as well.
  ASSERT_GT(editstest::SystemBind(pkg_, second, s.bob).accept_seq, 0);
  server::Reply r = alias("DELETE", s.bob, "anna");
  ASSERT_EQ(r.status, 200) << r.body;
  JsonValue a = ParseJSON(r.body);
  EXPECT_TRUE(a.object["downgraded"].boolean);
  ASSERT_EQ(a.object["boundRecords"].array.size(), 2u);
  const JsonValue& first = a.object["boundRecords"].array[0];
  EXPECT_EQ(first.object.at("id").string, s.anna.id);
  EXPECT_EQ(first.object.at("kind").string, "entityAppearance");
  EXPECT_EQ(first.object.at("lineText").string, s.anna.line_text);

  // A reference id reads as a reference.
  base::Result<std::vector<boundRecord>> refs = readBoundRecords(base::Background(), pkg_.root(), {s.she.id});
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  EXPECT_EQ(refs->front().kind, "reference");
  EXPECT_EQ(refs->front().lineText, s.she.line_text);
}

TEST_F(AliasesTest, BindCorrection) {
  const claimstest::TwoScene& s = pkg_.story();
  EXPECT_THAT(srv_.Do("GET", "/api/dashboard/characters/bind-correction").body, HasSubstr("use POST"));
  // The id is well formed, so the refusal comes from the library finding no such record.
  EXPECT_EQ(correct(robert_, "").status, 422) << "a character id is no record";

  // While "Anna" is BOB's authored alias the correction conflicts.
  ASSERT_EQ(alias("POST", s.bob, "Anna").status, 200);
  EXPECT_EQ(correct(s.anna.id, "").status, 409);
  // Retiring the alias lifts the conflict even though the appearance stays bound to BOB, so the
  // same correction now goes through.
  ASSERT_EQ(alias("DELETE", s.bob, "Anna").status, 200);
  server::Reply moved = correct(s.anna.id, "");
  ASSERT_EQ(moved.status, 200) << moved.body;
  JsonValue m = ParseJSON(moved.body);
  EXPECT_THAT(m.object["characterId"].string, testing::StartsWith("character_"));
  EXPECT_EQ(m.object["change"].object["kind"].string, "identityCorrection");
  // The last ledger entry must bear the person's name, although the bind it corrects was the
  // system's.
  EXPECT_EQ(pkg_.ReadLedger().changes.back().actor, personActor());
}

}  // namespace
}  // namespace zarnud::api
