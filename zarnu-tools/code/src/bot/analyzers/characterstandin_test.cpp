// The analyses through the providers' stand-in on 127.0.0.1: the
// "openrouter" client's requests (temperature 0 on every call, reasoning
// only on the ties call), the repair call after an invalid answer, and the
// decision questions as the decision client sends them.
#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/analyzers/characteranalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/placeconnections.h"
#include "zarnu-tools/code/src/bot/analyzers/placementions.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

namespace tools::bot::analyzers {
namespace {

using providers::StandIn;

// A story answer the analyzer accepts with its lists empty; the bare "{}" pushed before it in the
// test is the one that fails validation.
const char kStory[] =
    R"({"summary":"s","arc":{"start":{"state":"a","scenes":[]},"turns":[],"end":{"state":"b","scenes":[]},"shape":"holds"},)"
    R"("relationships":[],"want":{"goal":"g","obstacle":"o","scenes":[]},"role":{"weight":"main","function":"f"}})";
const char kCasting[] =
    R"({"appearance":{"stated":[],"changes":[],"casting_note":"n","suggested":[]},"voice":null,"voice_profile":null,)"
    R"("demographics":{"gender":{"value":"","basis":"not stated","scenes":[]},"age":{"value":"","basis":"not stated","scenes":[]}}})";
const char kTies[] = R"({"pending":[]})";

// One scene, one other character and one "mother" slot holding a single mention; the slot gives
// the ties call something to ask about.
characterWork work() {
  characterWork w;
  w.rec.name = "ANNA";
  w.rec.scenes = {{"scene_1", "S1", "INT. ROOM", "speaking", 0, {}}};
  w.rec.others.of("BOB");
  tieSlot slot{"mother", {}};
  slot.add({"", "S1", "", "her mother", "Anna calls her mother.", ""});
  w.slots = {slot};
  return w;
}

TEST(StandInTest, DeterministicRequestsAndTiesReasoning) {
  StandIn s;
  // Replies are used up in this order: "{}" fails as a story answer, kStory answers the repair,
  // then come kCasting and kTies. That makes the ties call request 3, counting from zero.
  for (const char* answer : {"{}", kStory, kCasting, kTies}) s.Push(StandIn::Events(StandIn::ChatEvents(answer)));
  providers::ProviderConfig config;
  config.api_key = "key-1";
  config.model = "m1";
  config.base_url = s.URL("/v1/chat/completions");
  base::Result<std::shared_ptr<providers::Provider>> provider =
      providers::ProcessFactory().CreateProvider(base::Background(), "openrouter", config);
  ASSERT_TRUE(provider.ok()) << provider.error().message();
  base::Result<std::shared_ptr<FileSystemPromptRegistry>> prompts = OpenPromptRegistry();
  ASSERT_TRUE(prompts.ok());
  CharacterAnalyzer a = NewCharacterAnalyzer(*provider, nullptr, nullptr,
                                             {WithCharacterPromptRegistry(*prompts), WithCharacterTiesReasoning(500)});
  // Waiting is replaced by an immediate return without error, so a retry adds no real delay.
  a.base.sleeper = [](const base::Context&, std::chrono::milliseconds) { return base::Error(); };
  characterWork w = work();
  // A returned error counts as true, hence ASSERT_FALSE. The calls are prepared on w before
  // analyzeCharacter runs on the same object.
  ASSERT_FALSE(buildCharacterCalls(a.base, base::Background(), &w));
  base::Result<CharacterAnalysis> r = analyzeCharacter(a, base::Background(), "character_anna", "ANNA", &w);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<StandIn::Recorded> requests = s.Requests();
  // The invalid story answer ({}) is repaired by one more call.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].body.find("[RETRY INSTRUCTION]"), std::string::npos);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].body.find("\"temperature\":0"), std::string::npos) << i;
    const bool ties = i == 3;
    // Comparing with ties checks both sides: the reasoning block with the 500 tokens set above
    // must be in request 3 and absent from the other three.
    EXPECT_EQ(requests[i].body.find("\"reasoning\":{\"enabled\":true,\"max_tokens\":500}") != std::string::npos, ties)
        << i << " " << requests[i].body.substr(0, 400);
  }
}

// Answers every decision question with its first option.
TEST(StandInTest, DecisionQuestionsReachTheEndpoint) {
  StandIn s;
  // One reply for each of the three decide calls below; they accept an empty answers object as a
  // result.
  for (int i = 0; i < 3; ++i) s.Push(StandIn::JSON(200, R"({"model":"d1","answers":{}})"));
  decision::HTTPClient client(s.URL("/v1/decide"), "key-2", "d1");

  characterWork w = work();
  // BOB is already the first name, so CAROL and DORA become the second and third. Together with
  // the second mention added to the slot, that yields the question p1_l2_c3.
  w.rec.others.of("CAROL");
  w.rec.others.of("DORA");
  w.slots[0].add({"", "S1", "", "my mom", "Mom!", ""});
  base::Result<tieDecisions> ties = decideTies(base::Background(), client, w.rec, w.slots);
  ASSERT_TRUE(ties.ok()) << ties.error().message();

  placeRecord place;
  place.name = "HOUSE";
  place.scenes.resize(1);
  place.scenes[0].label = "S1";
  place.others.of("KITCHEN");
  place.others.of("MAYA'S APARTMENT");
  // Two lines under one mention, so the second is asked about as w1_l2.
  place.mentions = {{"the roof", {{"L1", "S1", "Up.", ""}, {"L2", "S1", "Up again.", ""}}}};
  // Only the third text names one of the other places, KITCHEN, though in different case.
  // Questions keep the entry's position, so it is asked as n3 and nothing is asked for n1.
  place.connecting = {{"S1", "", "a"}, {"S1", "", "b"}, {"S1", "", "The kitchen upstairs."}};
  ASSERT_TRUE(decidePlaceMentions(base::Background(), client, place).ok());
  ASSERT_TRUE(decideConnections(base::Background(), client, place).ok());

  std::vector<StandIn::Recorded> requests = s.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].body.find("\"p1_l2_c3\":{"), std::string::npos);
  EXPECT_NE(requests[1].body.find("\"w1_l2\":{"), std::string::npos);
  EXPECT_NE(requests[2].body.find("\"n3_this_o1\":{"), std::string::npos);
  EXPECT_EQ(requests[2].body.find("\"n1_"), std::string::npos);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer key-2");
}

}  // namespace
}  // namespace tools::bot::analyzers
