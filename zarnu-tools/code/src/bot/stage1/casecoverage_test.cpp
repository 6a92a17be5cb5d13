// Case coverage over the imported sample: a faithful extraction scripted
// scene by scene completes every built-in case, another screenplay text
// fails before any case, and the defect texts of the check's rules on the
// same package. (The mock's extraction completing none is checked with the
// producer's mock run.)
#include "zarnu-tools/code/src/bot/stage1/casecoverage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/bot/stage1/producer.h"
#include "zarnu-tools/code/src/bot/stage1/stage1_extract_testing.h"

namespace tools::bot::stage1 {
namespace {

// The name goes into the JSON unescaped, here and in the helpers below, so it must not contain
// quotes or backslashes.
std::string entity(const std::string& name) {
  return R"({"name":")" + name + R"(","entity_kind":"individual","presence":"present"})";
}
// ids is spliced in as it stands and must already be a comma-separated list of quoted span ids,
// such as "L40C2","L60C2" with the quotes included.
std::string object(const std::string& name, const std::string& ids) {
  return R"({"name":")" + name + R"(","evidence_span_ids":[)" + ids + "]}";
}
std::string location(const std::string& name) { return R"({"name":")" + name + R"("})"; }
// Each argument is the inside of a JSON array: the caller puts commas between items, and an empty
// string gives an empty array.
std::string reply(const std::string& entities, const std::string& objects, const std::string& locations,
                  const std::string& relations = "") {
  return R"({"entities":[)" + entities + R"(],"objects":[)" + objects + R"(],"locations":[)" + locations +
         R"(],"relations":[)" + relations + "]}";
}

// What a faithful extraction answers for the scenes the cases cite, by
// scene position.
const std::map<int, std::string>& faithful() {
  static const auto* m = new std::map<int, std::string>{
      {0, reply("", object("a tall radio mast", R"("L25C1")"), "")},
      {1, reply("",
                object("the folder", R"("L40C2","L60C2")") + "," + object("a framed photograph", R"("L60C2")") + "," +
                    object("the photograph", R"("L68C1")") + "," + object("THE MARCONI", R"("L36C3")") + "," +
                    object("the Marconi", R"("L70C1")") + "," + object("a cold mug", R"("L36C2")"),
                "")},
      {2, reply(entity("ROBIN VALE") + "," + entity("Robin"), object("a mug", R"("L78C1")"),
                location("The lifeboat station") + "," + location("the quay"))},
      {3, reply("",
                object("a laptop", R"("L120C3")") + "," + object("the laptop", R"("L131C1")") + "," +
                    object("Kestrel", R"("L129C1")"),
                "")},
      {4, reply("",
                object("the bar", R"("L162C1","L186C2","L203C1")") + "," + object("this bar", R"("L212C2")") + "," +
                    object("the last-orders bell", R"("L212C2")") + "," + object("the brass bell", R"("L216C1")"),
                "")},
      {5,
       reply(entity("Martin"), object("the handset", R"("L245C1")") + "," + object("Kestrel", R"("L230C1","L230C2")"),
             "", R"({"from":"Martin","to":"the handset","relation":"keys","evidence_span_ids":["L245C1"]})")},
      {6, reply(entity("THOMAS") + "," + entity("Young Robin"),
                object("a ledger", R"("L271C2")") + "," + object("a small brass compass", R"("L273C1")"), "")},
      {7, reply("",
                object("Charts", R"("L286C2")") + "," + object("a desk", R"("L286C4")") + "," +
                    object("The brass compass", R"("L286C5")") + "," + object("the filing cabinets", R"("L303C1")") +
                    "," + object("a drawer", R"("L303C1")") + "," + object("the drawer", R"("L311C1")"),
                location("the lifeboat slip"))},
      {8, reply("", "", location("A garden shed"))},
      {9, reply("", "", location("consulting room"))},
      {10, reply("",
                 object("The sale agreement", R"("L361C3")") + "," + object("the agreement", R"("L367C1")") + "," +
                     object("the mast", R"("L365C3")"),
                 location("the coast road"))},
      {11, reply("", "", location("the shed"))},
      {13, reply("",
                 object("the desk", R"("L441C3")") + "," + object("the drawer", R"("L456C1")") + "," +
                     object("the ledger", R"("L456C2")"),
                 "")},
  };
  return *m;
}

// Holds one imported sample package per test, so records published by one test are not seen by
// another.
class CaseCoverageTest : public ::testing::Test {
 protected:
  // Scripts one chat reply and then publishes one scene, in scene order. The reply has to be
  // queued before the publish call that consumes it, otherwise the answers would not line up with
  // their scenes.
  void publishFaithfully() {
    unmeasuredPresence gate;
    keepExtractedKinds kinds;
    std::vector<std::string> scenes = fx_.SceneIDs();
    for (const auto& [index, text] : faithful()) {
      fx_.chat().Push(testing::ChatReply(text));
      base::Result<StageOneScenePublication> pub =
          PublishStageOneSceneClaims(base::Background(), gate, kinds, fx_.root(), scenes[static_cast<size_t>(index)],
                                     fx_.Provider(), fx_.registry(), "1", "c");
      // On failure this leaves the helper at once, before pub is dereferenced, and names the scene
      // index.
      ASSERT_TRUE(pub.ok()) << index << ": " << pub.error().message();
      // A dropped claim or relation would surface later as a puzzling coverage defect, so it is
      // reported here with the reason for the drop.
      for (const DroppedClaim& d : pub->dropped_claims) ADD_FAILURE() << index << ": " << d.reason;
      for (const DroppedRelation& d : pub->dropped_relations) ADD_FAILURE() << index << ": " << d.reason;
    }
  }

  // Any list of cases can be tried, since the name and digest come from the built-in set and thus
  // pass the source check on the unchanged sample.
  base::Result<Stage1CaseCoverage> check(const std::vector<Stage1Case>& cases) {
    CaseSet set = SampleScreenplayCases();
    return CheckStage1CaseCoverage(base::Background(), fx_.root(), set.name, set.sha256, cases);
  }

  testing::ExtractFixture fx_;
};

// Publishes once and checks twice: first the built-in cases, which must all be complete, then
// small cases that each provoke one rule on the same records.
TEST_F(CaseCoverageTest, AFaithfulExtractionCompletesEveryCase) {
  CaseSet set = SampleScreenplayCases();
  ASSERT_EQ(set.cases.size(), 23u);
  publishFaithfully();
  base::Result<Stage1CaseCoverage> cov = check(set.cases);
  ASSERT_TRUE(cov.ok()) << cov.error().message();
  std::string report = FormatCaseCoverage(*cov);
  // Compares the summary line alone, and prints the whole report if it differs.
  EXPECT_EQ(report.substr(0, report.find('\n')),
            "Stage 1 case coverage, The Kestrel Frequency: 23 cases, 23 complete, 0 defects")
      << report;
  EXPECT_EQ(report.find("DEFECT"), std::string::npos);
  EXPECT_NE(report.find("\nNOTE GO01: "), std::string::npos);
  // GO01 precedes KA01 because notes are sorted by case id.
  EXPECT_LT(report.find("\nNOTE GO01: "), report.find("\nNOTE KA01: "));
  // The first 20 characters cover "Complete: " and two ids. OM01 leading, ahead of GO01, shows
  // that this list keeps the set's order and is not sorted.
  EXPECT_EQ(report.substr(report.rfind("Complete: ")).substr(0, 20), "Complete: OM01, OM02");

  // The rules on the same records.
  std::vector<Stage1Case> rules = {
      {"RA01", "", {{"object", 60, "a framed photograph of two", 0, ""}}, {}, {}},
      {"RA02", "", {{"object", 40, "folder", 2, ""}}, {}, {}},
      {"RA03", "", {{"place", 80, "quay", 0, "Atlantis"}}, {}, {}},
      {"RA04", "", {{"character", 40, "folder", 0, ""}}, {}, {}},
      {"RA05", "", {}, {{"the handset keys Martin", {{245}, {"handset"}, ""}, {{245}, {"Martin"}, ""}}}, {}},
      {"RA06", "", {}, {{"nothing", {{245}, {}, ""}, {{245}, {"Martin"}, ""}}}, {}},
      {"RA07", "", {}, {}, {{"object", 36, "mug", 0, ""}}},
  };
  // RA01 asks for more words than the record has, RA02 for two records where there is one, RA03
  // for a place that is not offered, and RA04 for another kind. RA05 names the endpoints in the
  // reverse of the published order, from Martin to the handset, and still matches. RA06 has an
  // endpoint without phrases, which can match nothing. RA07 lists a single apart entry, so its
  // existence is checked but no pair is compared.
  cov = check(rules);
  ASSERT_TRUE(cov.ok()) << cov.error().message();
  std::vector<std::string> found;
  for (const CaseFinding& f : cov->findings) found.push_back(f.case_id + " " + f.defect);
  // Findings come in case order, and RA05 and RA07 are absent because they have no defect.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "RA01 wrong shape: object `a framed photograph of two` on line 60: `a framed photograph` is "
                       "shorter than the case's phrase",
                       "RA02 missing: 1 of 2 object records `folder` on line 40",
                       "RA03 wrong shape: place `quay` on line 80: `the quay` does not offer Atlantis",
                       "RA04 wrong shape: character `folder` on line 40: `the folder` is typed object",
                       "RA06 missing relation candidate: nothing",
                   }));
  EXPECT_EQ(cov->complete, (std::vector<std::string>{"RA05", "RA07"}));
}

// Changes the screenplay text so that its digest no longer equals the one the cases cite. No
// extraction is published: the source check has to fail before the records matter.
TEST_F(CaseCoverageTest, AnotherTextFailsBeforeAnyCase) {
  fx_.Reimport(746, "THE END.");
  CaseSet set = SampleScreenplayCases();
  base::Result<Stage1CaseCoverage> cov =
      CheckStage1CaseCoverage(base::Background(), fx_.root(), set.name, set.sha256, set.cases);
  ASSERT_FALSE(cov.ok());
  EXPECT_EQ(cov.error().message().rfind("package source is sha256 ", 0), 0u);
  // The doubled article is expected, because the message puts "the" before the set's name and this
  // name begins with "The".
  EXPECT_NE(cov.error().message().find("; the The Kestrel Frequency cases cite " + set.sha256), std::string::npos);
}

}  // namespace
}  // namespace tools::bot::stage1
