#include "zarnu-tools/code/src/decision/client.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

namespace tools::decision {
namespace {

using bot::providers::StandIn;

// Costs the prompt's estimate plus 7 tokens in integer division: present gives 7/4 + 1/4 + 2 = 3
// and mentioned gives 9/4 + 1/4 + 2 = 4. The chunking test depends on these sizes.
Question q(std::string prompt) {
  return Question{"decision.presence", std::move(prompt), {{"present", "p"}, {"mentioned", "m"}}};
}

TEST(DecisionTest, StateLimit) {
  StandIn s;
  s.Push(
      StandIn::JSON(200, R"({"answers":{"a":{"choice":"present","probabilities":{"present":1},"confidence":0.9}}})"));
  HTTPClient c(s.URL("/v1/systemone"), "", "dm");
  // 127995 / 4 + 1 = 31999 tokens, the largest state accepted. The question's 8 tokens take the
  // total past 32000, yet the exchange still goes out.
  Request r{NewState(std::string(127995, 'x')), {{"a", q("?")}}};
  base::Result<Response> ok = c.Choice(base::Background(), r);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->answers.at("a").option, "present");
  // One more byte gives 127996 / 4 + 1 = 32000, and a state equal to the window is already
  // refused.
  r.state = NewState(std::string(127996, 'x'));
  base::Result<Response> refused = c.Choice(base::Background(), r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "decision: the scene is 32000 tokens against a 32000-token window, and the scene is never chunked");
  // Still one request, because the refusal comes before anything is sent.
  EXPECT_EQ(s.Requests().size(), 1u);
  EXPECT_EQ(s.Requests()[0].Header("Authorization"), "");
  // Without questions a default State is accepted; with one question the same State is an error.
  EXPECT_TRUE(c.Choice(base::Background(), Request{}).ok());
  EXPECT_EQ(c.Choice(base::Background(), Request{State(), {{"a", q("?")}}}).error().message(),
            "decision: the request carries an unconstructed State");
}

TEST(DecisionTest, ChunksAndMerge) {
  StandIn s;
  s.Push(StandIn::JSON(
      200,
      R"({"model":"m1","answers":{"a":{"choice":"present","probabilities":{"present":1}}},"usage":{"cost":0.5},"id":"g1"})"));
  s.Push(StandIn::JSON(
      201,
      R"({"model":"m2","answers":{"b":{"choice":"mentioned"},"c":{"choice":"present"}},"usage":{"cost":0.25},"id":"g2","provider":"up"})"));
  HTTPClient c(s.URL("/d"), "key-1", "dm");
  c.SetTokenBudget(100);
  const std::string state(40, 's');  // 11 tokens
  // Each question: 40/4+1 = 11, plus 2 options of 2+... tokens.
  Request r{NewState(state), {{"b", q(std::string(160, 'b'))}, {"a", q(std::string(160, 'a'))}, {"c", q("c")}}};
  // The state counts in every chunk: a and b cost 41 + 7 = 48 each, so together they need 11 + 48
  // + 48 = 107, above 100. b and c need only 11 + 48 + 8 = 67.
  base::Result<std::vector<std::vector<std::string>>> chunks = ChunkQuestions(state, r.questions, 100);
  ASSERT_TRUE(chunks.ok());
  EXPECT_EQ(*chunks, (std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}}));
  base::Result<Response> got = c.Choice(base::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->answers.size(), 3u);
  // Costs add up over the exchanges, while the model and id are those of the last one.
  EXPECT_DOUBLE_EQ(got->cost, 0.75);
  EXPECT_EQ(got->model, "m2");
  EXPECT_EQ(got->generation_id, "g2");
  EXPECT_EQ(got->provider, "up");
  ASSERT_EQ(s.Requests().size(), 2u);
  EXPECT_EQ(s.Requests()[0].Header("Authorization"), "Bearer key-1");
  EXPECT_EQ(s.Requests()[0].body, R"({"model":"dm","state":")" + state +
                                      R"(","questions":{"a":{"type":"choice","instructions":")" +
                                      std::string(160, 'a') + R"(","criteria":{"mentioned":"m","present":"p"}}}})");
  // A single question above the budget still travels, alone.
  chunks = ChunkQuestions(state, {{"x", q(std::string(1000, 'x'))}, {"y", q("y")}}, 100);
  // x alone costs 251 + 7 = 258 tokens; y opens its own chunk instead of joining one already over
  // budget.
  EXPECT_EQ(*chunks, (std::vector<std::vector<std::string>>{{"x"}, {"y"}}));
}

TEST(DecisionTest, ErrorsAndRouting) {
  StandIn s;
  s.Push(StandIn::JSON(422, "bad\nthing key-9"));
  HTTPClient c(s.URL("/d"), "key-9", "dm");
  base::Result<Response> r = c.Choice(base::Background(), Request{NewState("s"), {{"a", q("?")}}});
  ASSERT_FALSE(r.ok());
  // The line feed is dropped from the quoted body and the echoed API key is masked.
  EXPECT_EQ(r.error().message(), "decision: " + s.URL("/d") + " returned 422: badthing [REDACTED]");

  base::Result<std::string> e = Endpoint("openrouter", "decision.presence");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_EQ(e->substr(e->size() - 10), "/systemone");
  EXPECT_EQ(e->find("//systemone"), std::string::npos);
  EXPECT_TRUE(base::Is(Endpoint("nosuch", "decision.presence").error(), ErrProviderNotInCatalog()));
  EXPECT_TRUE(base::Is(Endpoint("openrouter", "decision.nothing").error(), ErrNoCapabilityPath()));
  Router router(std::make_shared<CatalogLookup>());
  EXPECT_EQ(*router.Route("openrouter", "presence"), "decision.presence");
  // A known provider lacking the capability gives a different sentinel from an unknown provider.
  base::Result<std::string> missing = router.Route("ollama", "presence");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrNoSuchCapability()));
  EXPECT_EQ(missing.error().message(),
            "decision: provider declares no such capability: ollama does not declare decision.presence");
  EXPECT_TRUE(base::Is(router.Route("nosuch", "presence").error(), ErrProviderNotInCatalog()));
}

}  // namespace
}  // namespace tools::decision
