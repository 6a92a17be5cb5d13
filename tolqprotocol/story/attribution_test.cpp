/*
 * Pins down the exact messages ValidateAttribution returns for combinations of source, confidence,
 * model and evidence count, and with them the order in which its rules run. The later tests work
 * on Attributed<T>: Validate() must feed the size of the evidence list into the same rules,
 * Produced() must answer from the source alone, and the JSON form must survive a round trip
 * through jsonx.
 */
#include "tolqprotocol/story/attribution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

TEST(AttributionTest, RulesBySource) {
  struct Case {
    std::string source, confidence, model;
    int64_t evidence;
    std::string want;  // empty: legal
  };
  // Rows that break several rules at once fix the precedence. For example, derived/none with model
  // m1 and 0 evidence reports the confidence, so that rule runs before the evidence and model
  // rules.
  const std::vector<Case> cases = {
      {"", "high", "", 0, "source is empty: absence of provenance is not a provenance, use \"none\""},
      {"none", "none", "", 0, ""},
      {"none", "none", "m", 2, ""},  // nothing else is examined
      {"none", "low", "", 0,
       "source \"none\" requires confidence \"none\", got \"low\": nothing was produced to be confident about"},
      {"llm", "medium", "", 0, ""},
      {"llm", "low", "gpt-x", 3, ""},
      {"llm", "none", "", 0, "confidence \"none\" is legal only with source \"none\"; source \"llm\" produced a value"},
      {"llm", "certain", "", 0,
       "unrecognised confidence \"certain\": RFC 0007 declares \"high\", \"medium\", \"low\", \"none\""},
      {"derived", "medium", "", 1, ""},
      {"derived", "medium", "", 0,
       "source \"derived\" requires evidence identifying the artifacts it was derived from"},
      {"derived", "medium", "m1", 0,  // evidence is tested before the model
       "source \"derived\" requires evidence identifying the artifacts it was derived from"},
      {"derived", "medium", "m1", 1,
       "source \"derived\" must not carry a model (\"m1\"): code produced this value from model-authored inputs, "
       "whose own model ids belong on their _provenance blocks"},
      {"derived", "none", "m1", 0,
       "confidence \"none\" is legal only with source \"none\"; source \"derived\" produced a value"},
      {"deterministic", "high", "", 4, ""},
      {"deterministic", "high", "m", 0,
       "source \"deterministic\" must not carry a model (\"m\"): code produced this value"},
      {"deterministic", "medium", "m", 0,
       "source \"deterministic\" requires confidence \"high\", got \"medium\": a measurement that is not certain "
       "is not a measurement"},
      {"LLM", "high", "", 0,
       "unrecognised source \"LLM\": RFC 0007 declares \"deterministic\", \"llm\", \"derived\", \"none\""},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateAttribution(c.source, c.confidence, c.model, c.evidence);
    EXPECT_EQ(err.message(), c.want) << c.source << "/" << c.confidence;
    // The messages must not wrap ErrNotConform(), unlike those of the document validators. A legal
    // row passes here too, as it carries no error to match.
    EXPECT_FALSE(base::Is(err, ErrNotConform())) << "attribution errors are plain";
  }
}

TEST(AttributionTest, ValidateCountsEvidenceAndProducedLooksOnlyAtTheSource) {
  Attributed<double> a{0.5, "derived", "high", {}, ""};
  EXPECT_EQ(a.Validate().message(),
            "source \"derived\" requires evidence identifying the artifacts it was derived from");
  a.evidence.push_back({"scene_1", "INT. HOUSE"});
  EXPECT_FALSE(a.Validate());

  for (const char* source : {"", "none"}) {
    // The value 1 has no influence: the source decides. The extra parentheses keep the commas
    // inside the braces from splitting the macro's argument.
    EXPECT_FALSE((Attributed<int64_t>{1, source, "none", {}, ""}.Produced())) << source;
  }
  // An unrecognised source such as made-up still counts as produced, so Produced() cannot stand in
  // for Validate().
  for (const char* source : {"llm", "derived", "deterministic", "made-up"}) {
    EXPECT_TRUE((Attributed<int64_t>{1, source, "high", {}, ""}.Produced())) << source;
  }
}

TEST(AttributionTest, JsonLeavesOutEmptyEvidenceAndModel) {
  Attributed<std::vector<std::string>> bare{{"a", "b"}, "none", "none", {}, ""};
  auto bytes = jsonx::Marshal(bare);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, R"({"value":["a","b"],"source":"none","confidence":"none"})");

  // The empty value is still written as "value":""; being left out when empty applies to evidence
  // and model.
  Attributed<std::string> full{"", "llm", "low", {{"scene_1", "INT. HOUSE - DAY"}}, "m-1"};
  bytes = jsonx::Marshal(full);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, R"({"value":"","source":"llm","confidence":"low","evidence":[{"ref":"scene_1",)"
                    R"("citation":"INT. HOUSE - DAY"}],"model":"m-1"})");
  Attributed<std::string> back;
  // Unmarshal returns an error, so false means success; the ASSERT stops the test before a
  // half-read value is compared.
  ASSERT_FALSE(jsonx::Unmarshal(*bytes, &back));
  EXPECT_EQ(back, full);
}

}  // namespace
}  // namespace tolq
