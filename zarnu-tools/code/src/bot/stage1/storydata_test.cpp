// Reply decoding and the failure values: the codes each malformed reply
// gets, every breach of the contract by its path, the report text, the
// model answer drawn from a reply, and the classification of an attempt's
// error.
#include "zarnu-tools/code/src/bot/stage1/storydata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/stage1/failure.h"

namespace tools::bot::stage1 {
namespace {

const StageOneFailure& failureOf(const base::Result<SceneStoryData>& r) {
  static const StageOneFailure none;
  if (r.ok()) return none;
  const StageOneFailure* f = AsStageOneFailure(r.error());
  return f ? *f : none;
}

constexpr char kEmpty[] = R"({"entities":[],"objects":[],"locations":[],"relations":[]})";

TEST(DecodeSceneStoryData, RefusalCodes) {
  struct Case {
    std::string name;
    std::string reply;
    std::string code;
    std::string response;
  };
  const std::vector<Case> cases = {
      {"blank", "  \n ", "empty_response", "  \n "},
      {"wrapped blanks", R"({"raw_response":"   "})", "empty_response", "   "},
      {"null", " null ", "empty_response", " null "},
      {"wrapped JSON", R"({"raw_response":"{\"entities\":[]}"})", "unparseable_response", R"({"entities":[]})"},
      {"cut off", R"({"entities":[{"name":"An)", "unparseable_response", R"({"entities":[{"name":"An)"},
      {"repeated member", R"({"entities":[],"entities":[],"objects":[],"locations":[],"relations":[]})",
       "unparseable_response", R"({"entities":[],"entities":[],"objects":[],"locations":[],"relations":[]})"},
      {"array", "[1]", "contract_violation", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<SceneStoryData> r = DecodeSceneStoryData(c.reply);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(failureOf(r).code, c.code);
    EXPECT_EQ(failureOf(r).response, c.response);
    EXPECT_EQ(failureOf(r).contract.has_value(), c.code == "contract_violation");
  }
}

TEST(DecodeSceneStoryData, ContractBreachesByPath) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> missing;
    std::vector<std::string> unexpected;
    std::vector<std::string> wrong;    // field/expected/actual
    std::vector<std::string> invalid;  // field: reason
  };
  const std::vector<Case> cases = {
      {"array reply", "[]", {}, {}, {"$/object/array"}, {}},
      {"extra members",
       R"({"entities":[],"objects":[],"locations":[],"relations":[],"notes":1,"confidence":2})",
       {},
       {"confidence", "notes"},
       {},
       {}},
      {"no relations",
       R"({"entities":[{"name":"","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[]})",
       {"relations"},
       {},
       {},
       {"entities[0].name: must not be empty"}},
      {"null entities",
       R"({"entities":null,"objects":[],"locations":[],"relations":[]})",
       {},
       {},
       {"entities/array/null"},
       {}},
      {"bad values",
       R"({"entities":[{"name":"Ann","entity_kind":"person","presence":"Present"}],"objects":[],"locations":[],"relations":[]})",
       {},
       {},
       {},
       {"entities[0].entity_kind: must be one of individual, group",
        "entities[0].presence: must be one of present, absent"}},
      {"missing presence",
       R"({"entities":[{"name":"Ann","entity_kind":"group"}],"objects":[],"locations":[],"relations":[]})",
       {"entities[0].presence"},
       {},
       {},
       {}},
      {"empty citation",
       R"({"entities":[],"objects":[{"name":"gun","evidence_span_ids":[]}],"locations":[],"relations":[]})",
       {},
       {},
       {},
       {"objects[0].evidence_span_ids: must cite at least one clause"}},
      {"text citation",
       R"({"entities":[],"objects":[{"name":"gun","evidence_span_ids":"L1C1"}],"locations":[],"relations":[]})",
       {},
       {},
       {"objects[0].evidence_span_ids/array/string"},
       {}},
      {"extra relation member",
       R"({"entities":[],"objects":[],"locations":[],"relations":[{"from":"a","statement":"x"}]})",
       {},
       {"relations[0].statement"},
       {},
       {}},
      {"unknown members sorted",
       R"({"entities":[{"name":"A","entity_kind":"group","presence":"absent","zeta":1,"alpha":2}],"objects":[],"locations":[],"relations":[]})",
       {},
       {"entities[0].alpha", "entities[0].zeta"},
       {},
       {}},
      {"locations object",
       R"({"entities":[],"objects":[],"locations":{},"relations":[]})",
       {},
       {},
       {"locations/array/object"},
       {}},
      {"element not object",
       R"({"entities":[3],"objects":[],"locations":[],"relations":[]})",
       {},
       {},
       {"entities[0]/object/number"},
       {}},
      {"null name",
       R"({"entities":[],"objects":[],"locations":[{"name":null}],"relations":[]})",
       {},
       {},
       {},
       {"locations[0].name: must not be empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<SceneStoryData> r = DecodeSceneStoryData(c.reply);
    ASSERT_FALSE(r.ok());
    const StageOneFailure& f = failureOf(r);
    ASSERT_EQ(f.code, "contract_violation") << r.error().message();
    ASSERT_TRUE(f.contract.has_value());
    EXPECT_EQ(f.contract->missing_fields, c.missing);
    EXPECT_EQ(f.contract->unexpected_fields, c.unexpected);
    std::vector<std::string> wrong;
    for (const auto& w : f.contract->wrong_types) wrong.push_back(w.field + "/" + w.expected + "/" + w.actual);
    EXPECT_EQ(wrong, c.wrong);
    std::vector<std::string> invalid;
    for (const auto& v : f.contract->invalid_values) invalid.push_back(v.field + ": " + v.reason);
    EXPECT_EQ(invalid, c.invalid);
    EXPECT_EQ(f.response, c.reply);
  }
}

TEST(DecodeSceneStoryData, AcceptedReplies) {
  base::Result<SceneStoryData> empty = DecodeSceneStoryData(kEmpty);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->entities.empty() && empty->objects.empty() && empty->locations.empty() &&
              empty->relations.empty());
  base::Result<SceneStoryData> r = DecodeSceneStoryData(
      R"({"entities":[{"name":"Ann","entity_kind":"individual","presence":"present","confidence":1}],)"
      R"("objects":[{"name":"the gun","evidence_span_ids":["L3C1"]}],"locations":[{"name":"the pier"}],)"
      R"("relations":[{"from":"Ann","to":"the gun"}]})");
  ASSERT_FALSE(r.ok());  // the extra member is a breach, reported but the element is kept
  EXPECT_EQ(failureOf(r).contract->unexpected_fields, std::vector<std::string>{"entities[0].confidence"});
  r = DecodeSceneStoryData(
      R"({"entities":[{"name":"Ann","entity_kind":"individual","presence":"present"}],)"
      R"("objects":[{"name":"the gun","evidence_span_ids":["L3C1"]}],"locations":[{"name":"the pier"}],)"
      R"("relations":[{"from":"Ann","to":"the gun"}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->entities[0].presence, "present");
  EXPECT_EQ(r->objects[0].evidence_span_ids, std::vector<std::string>{"L3C1"});
  EXPECT_EQ(r->relations[0].relation, "");
  EXPECT_TRUE(r->relations[0].evidence_span_ids.empty());
}

TEST(StageOneFailure, DescribeAndError) {
  StageOneFailure f;
  f.code = "contract_violation";
  f.contract = tolq::StageOneContractViolation{};
  f.contract->missing_fields = {"entities[0].presence", "objects[1].name"};
  f.contract->unexpected_fields = {"entities[2].confidence"};
  f.contract->wrong_types = {{"relations", "array", "object"}};
  EXPECT_EQ(f.Describe(),
            "contract violation, missing fields `entities[0].presence` `objects[1].name`, unexpected field "
            "`entities[2].confidence`, wrong type `relations` (expected array, got object)");
  StageOneFailure auth{"provider_auth", std::nullopt, "", base::Error::New("401 denied")};
  EXPECT_EQ(auth.Describe(), "provider auth");
  EXPECT_EQ(auth.Error(), "provider auth: 401 denied");
  base::Error wrapped = base::Errorf("outer: %w", auth.ToError());
  ASSERT_NE(AsStageOneFailure(wrapped), nullptr);
  EXPECT_EQ(AsStageOneFailure(wrapped)->code, "provider_auth");
  EXPECT_EQ(wrapped.message(), "outer: provider auth: 401 denied");
}

TEST(StageOneFailure, RulesTable) {
  for (const char* code : {"contract_violation", "unparseable_response", "empty_response", "timeout"}) {
    EXPECT_TRUE(stageOneFailureRules(code).retry_in_run) << code;
    EXPECT_TRUE(stageOneFailureRules(code).retryable) << code;
  }
  for (const char* code : {"provider_error", "processing_failed", "inference_accounting_failed"}) {
    EXPECT_FALSE(stageOneFailureRules(code).retry_in_run) << code;
    EXPECT_TRUE(stageOneFailureRules(code).retryable) << code;
  }
  for (const char* code : {"provider_auth", "refusal", "no_such_code"}) {
    EXPECT_FALSE(stageOneFailureRules(code).retry_in_run) << code;
    EXPECT_FALSE(stageOneFailureRules(code).retryable) << code;
  }
}

TEST(ModelAnswer, PassedThroughOnlyForALoneStringMember) {
  EXPECT_EQ(modelAnswer(R"({"raw_response":"hi"})").text, "hi");
  EXPECT_TRUE(modelAnswer(R"({"raw_response":"hi"})").passed_through);
  for (const char* raw : {R"({"raw_response":3})", R"({"raw_response":"hi","x":1})", "[1]", "nope"}) {
    EXPECT_EQ(modelAnswer(raw).text, raw);
    EXPECT_FALSE(modelAnswer(raw).passed_through) << raw;
  }
}

// A provider that reports a scripted outcome and error.
class scriptedProvider : public providers::Provider, public providers::CallObserver {
 public:
  std::optional<providers::CallOutcome> outcome;
  base::Result<std::string> answer = std::string("{}");
  base::Result<std::string> Call(const base::Context&, std::string_view, std::string_view, std::string_view) override {
    return answer;
  }
  base::Result<std::string> CallObserved(const base::Context&, std::string_view, std::string_view, std::string_view,
                                         const providers::CallObserverFunc& observer) override {
    if (outcome) observer(*outcome);
    return answer;
  }
  base::Error Close() override { return base::Error(); }
};

TEST(ClassifyStageOneFailure, CodesByWhatHappened) {
  auto inner = std::make_shared<scriptedProvider>();
  inner->outcome = providers::CallOutcome{};
  inner->outcome->finish_reason = "content_filter";
  inner->outcome->content = "I cannot";
  {
    stageOneObservedProvider w(inner);
    ASSERT_TRUE(w.Call(base::Background(), "s", "u", "").ok());
    StageOneFailure contract{"contract_violation", tolq::StageOneContractViolation{}, "x", base::Error()};
    std::optional<StageOneFailure> f = classifyStageOneFailure(contract.ToError(), w);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, "refusal");
    EXPECT_EQ(f->err.message(), "finish reason content_filter");
    EXPECT_FALSE(classifyStageOneFailure(base::Error(), w));
    EXPECT_EQ(w.calls().size(), 1u);
    EXPECT_EQ(w.calls()[0].outcome.finish_reason, "content_filter");
  }
  inner->outcome->finish_reason = "stop";
  {
    stageOneObservedProvider w(inner);
    ASSERT_TRUE(w.Call(base::Background(), "s", "u", "").ok());
    std::optional<StageOneFailure> f = classifyStageOneFailure(base::Error::New("decide presence: boom"), w);
    EXPECT_EQ(f->code, "processing_failed");
    EXPECT_EQ(f->response, "{}");
    StageOneFailure decoded{"unparseable_response", std::nullopt, "kept", base::Error()};
    EXPECT_EQ(classifyStageOneFailure(decoded.ToError(), w)->response, "kept");
  }
  inner->answer = base::Error::New("upstream broke");
  inner->outcome.reset();
  {
    stageOneObservedProvider w(inner);
    base::Result<std::string> r = w.Call(base::Background(), "s", "u", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "observed Stage 1 provider call: upstream broke");
    std::optional<StageOneFailure> f = classifyStageOneFailure(base::Errorf("extract: %w", r.error()), w);
    EXPECT_EQ(f->code, "provider_error");
    EXPECT_EQ(f->err.message(), "upstream broke");
  }
}

}  // namespace
}  // namespace tools::bot::stage1
