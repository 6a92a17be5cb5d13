/*
 * Pins down which schema leads to which canned answer, and how the mock's queue, override, reset
 * and counters behave. Two helpers build a schema from its two varying parts and make a call that
 * is expected to succeed. Most tests compare the exact text or its beginning, so a changed key
 * order or wording in the answers shows up here. The last tests cover failing calls and concurrent
 * ones.
 */
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::mock {
namespace {

// Both arguments are pasted in as raw JSON: required is a comma-separated list of quoted names,
// properties a list of key and value pairs. Passing "" for required gives an empty array, which
// leaves the choice to the property keys.
std::string schema(const std::string& required, const std::string& properties) {
  return R"({"type":"object","required":[)" + required + R"(],"properties":{)" + properties + "}}";
}

// A failed call is recorded without stopping the test, and the empty string returned then makes a
// comparison with a non-empty answer fail too. Tests that expect an error call the mock directly.
std::string call(MockProvider& m, const std::string& s) {
  base::Result<std::string> r = m.Call(base::Background(), "sys", "user", s);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

TEST(MockProviderTest, RuleTable) {
  struct Case {
    const char* name;
    std::string schema;
    // The answer, or its beginning when prefix is set.
    std::string want;
    bool prefix;
  };
  // Each name begins with the expected row. "9 falls through" lists Minor first, so it reaches row
  // 17, where importance is no known key and the answer is {}. In "17 generic" the keys come back
  // sorted and "other" is dropped.
  const Case cases[] = {
      {"1 claims", schema(R"("entities","objects","locations","relations")", R"("entities":{})"),
       R"({"entities":[],"objects":[],"locations":[],"relations":[]})", false},
      {"2 entities", schema(R"("entities","objects")", R"("entities":{})"),
       R"({"entities":[{"entity_kind":"individual","name":"PROTAGONIST"},{"entity_kind":"individual","name":"PAST SELF"}],"objects":[{"name":"hidden object"}]})",
       false},
      {"3 relations", schema(R"("relations")", R"("relations":{})"),
       R"({"relations":[{"from":"PROTAGONIST","relation":"his PAST SELF",)", true},
      {"5 characters", schema("", R"("characters":{})"), R"({"characters":[{"confidence":0.95,"name":)", true},
      {"6 variants", schema("", R"("variants":{})"), R"({"variants":[{"confidence":0.25,)", true},
      {"7 consolidation", schema("", R"("is_same_character":{})"), R"({"confidence":0.85,"is_same_character":true,)",
       true},
      {"8 relationship", schema("", R"("relationship_type":{})"), R"({"confidence":0.82,"description":)", true},
      {"9 importance", schema("", R"("importance":{"enum":["Main","Minor"]})"),
       R"({"confidence":0.92,"importance":"Main",)", true},
      {"9 falls through", schema("", R"("importance":{"enum":["Minor","Main"]})"), "{}", false},
      {"10 scene", schema(R"("narrative","arc_moments","character_interactions")", R"("x":{})"),
       R"({"arc_moments":[{"arc_type":"revelation","character":"PROTAGONIST",)", true},
      {"11 location story", schema(R"("summary","events","change","role")", R"("x":{})"),
       R"({"summary":"A quiet place)", true},
      {"12 location setting", schema(R"("stated","changes","atmosphere","suggested")", R"("x":{})"),
       R"({"stated":[],"changes":[],"atmosphere":)", true},
      {"13 wordings", schema(R"("wordings")", R"("x":{})"), R"({"wordings":[]})", false},
      {"14 character story", schema(R"("summary","arc","relationships","want","role")", R"("x":{})"),
       R"({"arc":{"end":{"scenes":[],"state":"open"},"shape":"holds",)", true},
      {"15 casting", schema(R"("appearance","voice","voice_profile","demographics")", R"("x":{})"),
       R"({"appearance":{"casting_note":)", true},
      {"16 pending", schema(R"("pending")", R"("x":{})"), R"({"pending":[]})", false},
      {"17 generic",
       schema(R"("summary")", R"("summary":{},"tone":{},"goals":{},"is_main":{},"relationships":{},"other":{})"),
       R"({"goals":["mock_item_1","mock_item_2"],"is_main":true,"relationships":{"entity_1":"relationship_type"},"summary":"Mock analysis summary","tone":"mock_value"})",
       false},
      {"17 empty", schema("", R"("logline":{},"synopsis":{})"), "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mock for each case keeps one row's state from reaching the next.
    MockProvider m;
    std::string got = call(m, c.schema);
    if (c.prefix) {
      // substr stops at the end of a short answer instead of throwing, so an answer shorter than
      // the expected beginning is an ordinary mismatch.
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// Both schemas ask for the same scene analysis; the second also requires "closure". The first
// answer must lack that key and the second must hold it as an empty array.
TEST(MockProviderTest, SceneAnalysisAndClosingVariant) {
  MockProvider m;
  const std::string scene = call(m, schema(R"("narrative","arc_moments","character_interactions")", R"("x":{})"));
  EXPECT_EQ(scene.find("closure"), std::string::npos);
  EXPECT_NE(scene.find(R"("story_role":"reversal")"), std::string::npos);
  const std::string closing =
      call(m, schema(R"("narrative","arc_moments","character_interactions","closure")", R"("x":{})"));
  EXPECT_NE(closing.find(R"("closure":[])"), std::string::npos);
}

TEST(MockProviderTest, QueueOverrideAndReset) {
  MockProvider m;
  const std::string generic = schema("", R"("logline":{})");
  const std::string entities = schema(R"("entities","objects")", R"("x":{})");
  const std::string claims = schema(R"("entities","objects","locations","relations")", R"("x":{})");
  m.AddResponse(R"({"q":1})");
  m.AddResponse(R"({"q":2})");
  // The claims schema is row 1, which leaves the queue alone, so q 1 is still there for the
  // generic call that follows.
  EXPECT_EQ(call(m, claims), R"({"entities":[],"objects":[],"locations":[],"relations":[]})");
  EXPECT_EQ(call(m, generic), R"({"q":1})");
  EXPECT_EQ(call(m, generic), R"({"q":2})");
  // Two answers were queued and both are used up, so the third generic call falls back to the
  // canned row 17 answer. Logline is not a known key, hence {}.
  EXPECT_EQ(call(m, generic), "{}");
  m.AddResponse("a");
  m.AddResponse("b");
  // Neither a nor b has been read yet; the next two calls show that both are gone and that the new
  // answer is given once.
  m.SetResponse(R"({"only":1})");
  EXPECT_EQ(call(m, generic), R"({"only":1})");
  EXPECT_EQ(call(m, generic), "{}");
  m.SetSceneEntityExtractionResponse(R"({"override":true})");
  // The override is set before the reset on purpose of order: the entities call below must still
  // return it, while count and prompt are back to zero and empty.
  m.ResetCallCount();
  EXPECT_EQ(m.GetCallCount(), 0);
  EXPECT_EQ(m.GetLastPrompt(), "");
  EXPECT_EQ(call(m, entities), R"({"override":true})");
  EXPECT_EQ(m.GetName(), "mock");
  EXPECT_EQ(m.GetModel(), "mock");
}

TEST(MockProviderTest, FailuresStillCount) {
  MockProvider m;
  // Text that is not JSON fails at the parser, so only the start of the message is compared; the
  // rest is the parser's own wording.
  base::Result<std::string> bad = m.Call(base::Background(), "", "first", "not json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("Call: unmarshal: ", 0), 0u);
  // This schema parses as an object but has no properties, so it passes the first two checks in
  // Call and fails the third, with an error code and a fixed message.
  base::Result<std::string> noProps = m.Call(base::Background(), "", "second", R"({"type":"object"})");
  ASSERT_FALSE(noProps.ok());
  EXPECT_EQ(errors::CodeOf(noProps.error()), errors::kCodeMalformed);
  EXPECT_EQ(noProps.error().message(), "invalid response schema: missing properties");
  // Both failed calls are counted, and the prompt kept is that of the later one.
  EXPECT_EQ(m.GetCallCount(), 2);
  EXPECT_EQ(m.GetLastPrompt(), "second");
}

TEST(MockProviderTest, EightThreadsCount800) {
  MockProvider m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads share m by reference, so they must be joined before it goes out of scope. An
    // empty properties object is enough to reach row 17, and the answers themselves are ignored.
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) (void)m.Call(base::Background(), "", "p", R"({"properties":{}})");
    });
  }
  // Joining first makes the total final: 8 threads times 100 calls is 800, and a lost update would
  // leave it lower.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(m.GetCallCount(), 800);
}

}  // namespace
}  // namespace tools::bot::mock
