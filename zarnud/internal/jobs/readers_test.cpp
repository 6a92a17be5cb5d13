/*
 * Feeds literal log lines to the readers and compares the records they return, mostly as encoded
 * JSON text. The analysis test drives one AnalysisProgress through a whole run, so its lines
 * depend on their order; the remaining tests parse each line independently. Near misses stand
 * beside accepted lines to pin down where each reader draws its limit.
 */
#include "zarnud/internal/jobs/readers.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {
namespace {

std::string encoded(const std::optional<Progress>& p) {
  if (!p) return "<none>";
  return *jsonx::Marshal(*p);
}

// The same object is used from the early progress line to Failure, so inserting or moving a line
// changes the counts expected after it.
TEST(AnalysisProgressTest, PlanProgressAndFailures) {
  AnalysisProgress a;
  EXPECT_EQ(encoded(a.Read(R"j({"type":"progress","status":"completed","entity_type":"scene","entity_id":"s0"})j")),
            "<none>");
  // A plan lacking to_run is refused and must not prevent the full plan that follows from being
  // taken.
  EXPECT_EQ(encoded(a.Read(R"j({"type":"plan","entity_type":"scene"})j")), "<none>");
  EXPECT_EQ(encoded(a.Read(R"j({"type":"plan","entity_type":"scene","to_run":10})j")),
            R"j({"completed":0,"current":"","reason":"analysing 10 scenes","toDo":10,"total":10})j");
  EXPECT_EQ(encoded(a.Read(R"j({"type":"progress","status":"analyzing","entity_type":"scene","entity_id":"s1"})j")),
            R"j({"completed":0,"current":"s1","reason":"analysing scene 1 of 10","total":10})j");
  // This skip yields no record and does not count, which is why the next completed unit is number
  // 1 and not 2.
  EXPECT_EQ(
      encoded(a.Read(R"j({"type":"progress","status":"skipped","reason":"already analyzed","entity_type":"scene"})j")),
      "<none>");
  EXPECT_EQ(encoded(a.Read(R"j({"type":"progress","status":"completed","entity_type":"scene","entity_id":"s1"})j")),
            R"j({"completed":1,"current":"","outcome":"analyzed","reason":"scene s1: analyzed","total":10})j");
  // Skipped for another reason, so it counts as done and moves completed to 2.
  EXPECT_EQ(
      encoded(a.Read(
          R"j({"type":"progress","status":"skipped","reason":"no text","entity_type":"scene","entity_id":"s2"})j")),
      R"j({"completed":2,"current":"","outcome":"skipped","reason":"scene s2: skipped","total":10})j");
  // No error text: the record has no error member and the reason keeps its general form, yet the
  // class auth is remembered.
  EXPECT_EQ(
      encoded(a.Read(
          R"j({"type":"progress","status":"failed","entity_type":"scene","entity_id":"s3","failure_class":"auth"})j")),
      R"j({"completed":3,"current":"","outcome":"failed","reason":"scene s3: failed","total":10})j");
  EXPECT_EQ(
      encoded(a.Read(
          R"j({"type":"progress","status":"failed","entity_type":"scene","entity_id":"s4","error":"bad key","failure_class":"timeout"})j")),
      R"j({"completed":4,"current":"","error":"bad key","outcome":"failed","reason":"scene s4 failed: bad key","total":10})j");
  // Contains the marker but is no JSON, so it gets past the substring test and is rejected by
  // decoding.
  EXPECT_EQ(encoded(a.Read("not json \"type\"")), "<none>");
  auto failure = a.Failure();
  ASSERT_TRUE(failure);
  // The text comes from s4, the first failure with an error, while the class checked next comes
  // from s3, the first failure of all.
  EXPECT_EQ(failure->first, "2 of 10 scenes were not analysed. First: bad key");
  EXPECT_EQ(failure->second, "auth");
  EXPECT_FALSE(AnalysisProgress().Failure());
  AnalysisProgress zero;
  // A plan for 0 units is valid and gives a record, unlike a plan without a count.
  EXPECT_NE(encoded(zero.Read(R"j({"type":"plan","entity_type":"scene","to_run":0})j")), "<none>");
}

TEST(ReadersTest, CallUsageAndExtractionLines) {
  auto usage = ParseCallUsage(R"j({"level":"info","msg":"<- openai call end (1.2s, 300 tokens)"})j");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->first, "info");
  // Differs from the accepted line in the direction of the arrow, so the marker alone is not
  // enough.
  EXPECT_FALSE(ParseCallUsage(R"j({"level":"info","msg":"-> openai call end (x)"})j"));

  EXPECT_EQ(encoded(ParseExtractionPlan(R"j({"msg":"entity extraction plan","total":10,"to_extract":4})j")),
            R"j({"completed":0,"reason":"extracting entities from 4 of 10 scenes","toDo":4,"total":10})j");
  // Asks for 4 scenes out of 3, which breaks the upper limit on to_extract.
  EXPECT_FALSE(ParseExtractionPlan(R"j({"msg":"entity extraction plan","total":3,"to_extract":4})j"));
  EXPECT_EQ(encoded(ParseExtractionProgress(
                R"j({"msg":"entity extraction progress","scene_id":"s1","index":1,"total":3,"outcome":"extracted"})j")),
            R"j({"completed":1,"outcome":"extracted","reason":"extracted entities from s1 (1 of 3)","total":3})j");
  // Two variations in one line: without scene_id the text names the scene by number, and the
  // unknown outcome is dropped while the record remains.
  EXPECT_EQ(
      encoded(ParseExtractionProgress(R"j({"msg":"entity extraction progress","index":2,"total":3,"outcome":"odd"})j")),
      R"j({"completed":2,"reason":"extracted entities from scene 2 of 3","total":3})j");
  // Index 2 gives nothing, as only the first scene marks the start; the next case shows that a
  // total of 0 is allowed.
  EXPECT_FALSE(ParseExtractionStart(R"j({"msg":"entity extraction scene started","index":2,"total":3})j"));
  EXPECT_EQ(encoded(ParseExtractionStart(R"j({"msg":"entity extraction scene started","index":1,"total":0})j")),
            R"j({"completed":0,"reason":"extracting entities from 0 scenes","total":0})j");
}

TEST(ReadersTest, ExtractionSummary) {
  auto unknown = ParseExtractionSummary(R"j({"msg":"entity extraction complete","characters_minted":0})j");
  ASSERT_TRUE(unknown);
  // Tests that the optional is empty, meaning unknown, and not that it holds false. Payload
  // accordingly has no package_changed.
  EXPECT_FALSE(unknown->PackageChanged());
  EXPECT_EQ(unknown->Payload(), R"j({"characters_minted":0})j");
  // With both counts present and 0 the answer is a known false. The empty failed list is kept in
  // the payload but gives no failure reason.
  auto same = ParseExtractionSummary(
      R"j({"msg":"entity extraction complete","characters_minted":0,"objects_proposed":0,"failed":[]})j");
  EXPECT_EQ(same->Payload(), R"j({"characters_minted":0,"failed":[],"objects_proposed":0,"package_changed":false})j");
  EXPECT_FALSE(same->FailureReason());
  auto failed = ParseExtractionSummary(
      R"j({"msg":"entity extraction complete","total":10,"failed":[{"scene_id":"s1","class":"timeout","reason":"slow"},{"scene_id":"s2","class":"x","reason":"odd"}]})j");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed->FailureReason(), "2 of 10 scenes failed: s1: slow; s2: odd");
  // One negative count is enough to refuse the line, although its message matches.
  EXPECT_FALSE(ParseExtractionSummary(R"j({"msg":"entity extraction complete","object_failures":-1})j"));
  EXPECT_EQ(CauseForExtraction("provider_auth"), "failing");
  EXPECT_EQ(CauseForExtraction("provider_error"), "unavailable");
  EXPECT_EQ(CauseForExtraction(""), "unexpected");
  EXPECT_EQ(CauseFor("rate_limited"), "unavailable");
  EXPECT_EQ(CauseFor(""), "unexpected");
}

TEST(ReadersTest, Refusals) {
  // Complete except for scenes; the line with an empty list further down is accepted, so presence
  // is what matters.
  EXPECT_FALSE(ParseRefusal(
      R"j({"type":"refusal","code":"not_ready","message":"m","characters_missing":0,"locations_missing":0})j"));
  auto nr = ParseRefusal(
      R"j({"type":"refusal","code":"not_ready","message":"Analyse scenes first","scenes":[{"scene_id":"s1","index":1,"analyzed":true,"stale":false},{"scene_id":"s2","index":2,"analyzed":true,"stale":true,"reasons":["text changed"]}],"characters_missing":2,"locations_missing":0})j");
  ASSERT_TRUE(nr);
  EXPECT_EQ(nr->Message, "Analyse scenes first");
  ASSERT_EQ(nr->Scenes.size(), 2u);
  EXPECT_EQ(nr->Scenes[0].State, "current");
  // The first scene has no reasons member in the line, which must turn into an empty list.
  EXPECT_TRUE(nr->Scenes[0].Reasons.empty());
  EXPECT_EQ(nr->Scenes[1].State, "stale");
  EXPECT_EQ(nr->CharactersMissing, 2);
  EXPECT_TRUE(ParseRefusal(
      R"j({"type":"refusal","code":"not_ready","message":"m","scenes":[],"characters_missing":0,"locations_missing":0})j"));
  EXPECT_EQ(AnalysisState(false, false), "none");

  auto busy = ParseImportRefusal(R"j({"type":"refusal","code":"SERVICE_BUSY","message":"busy"})j");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->Unavailable());
  // NO_TEXT is a recognised code, so a refusal is returned, but it does not count as the service
  // being unavailable. An unknown code gives no refusal at all.
  EXPECT_FALSE(ParseImportRefusal(R"j({"type":"refusal","code":"NO_TEXT","message":"none"})j")->Unavailable());
  EXPECT_FALSE(ParseImportRefusal(R"j({"type":"refusal","code":"WHAT","message":"x"})j"));
}

}  // namespace
}  // namespace zarnud::jobs
