/*
 * Tests the prompt builder as a plain function and the endpoint through a test server whose runner
 * starts a fake tool. The fixture makes a story package and gives one character an appearance.
 * Endpoint tests script the fake's output by command, post a request and mostly compare the whole
 * reply. The fake also records its runs, so a test can check the exact arguments passed, or that a
 * refused request started no tool at all.
 */
#include "zarnud/internal/routes/story/field_suggestions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using tolq::storetest::TestID;

// A parse failure marks the test as failed but does not stop it, because a function that returns a
// value cannot use ASSERT.
tolq::JsonObject object(const std::string& json) {
  tolq::JsonValue v;
  EXPECT_FALSE(v.UnmarshalJSON(json, jsonx::Strict())) << json;
  return v.object;
}

// The input puts zeta before alpha and, inside alpha, b before a; the expected text has both
// levels sorted. It also fixes that "<x>" is not escaped and that an empty object prints as "{}"
// on one line.
TEST(SuggestionPromptTest, PiecesIndentedInNameOrder) {
  std::vector<EntityContext> pieces = {
      {"analysis", object(R"({"zeta":1,"alpha":{"b":[1,"<x>"],"a":true}})")},
      {"graph", object(R"({})")},
  };
  EXPECT_EQ(buildSuggestionPrompt("character", "age", pieces, ""),
            "Based on the following character data, suggest a value for the field 'age'.\n\n"
            "--- analysis data ---\n{\n  \"alpha\": {\n    \"a\": true,\n    \"b\": [\n      1,\n      \"<x>\"\n"
            "    ]\n  },\n  \"zeta\": 1\n}\n\n"
            "--- graph data ---\n{}\n\n"
            "Provide a concise, appropriate value for 'age'. Respond with just the value, no explanation.");
  // With no pieces the text goes straight from the opening line to the extra context. The first
  // call covers the opposite case, where empty extra context leaves out that paragraph altogether.
  EXPECT_EQ(buildSuggestionPrompt("scene", "mood", {}, "a storm is coming"),
            "Based on the following scene data, suggest a value for the field 'mood'.\n\n"
            "Additional context: a storm is coming\n\n"
            "Provide a concise, appropriate value for 'mood'. Respond with just the value, no explanation.");
}

// The read model's small story, Mara with an appearance and no analysis,
// over the keyed stand-in of the tool.
class SuggestTest : public testing::Test {
 protected:
  SuggestTest()
      : fake_(FAKE_TOOLS_BINARY), runner_(FAKE_TOOLS_BINARY), srv_({{"/api/suggest", SuggestHandler(&runner_)}}) {}
  void SetUp() override {
    tolqdatatest::BindTypes();
    pkg_ = std::make_unique<tolqdatatest::StoryPackage>();
    ASSERT_FALSE(pkg_->imported()) << pkg_->imported().message();
    tolq::CharacterAppearance a;
    a.physical_description = "tall";
    // The write returns an error that is true on failure, hence ASSERT_FALSE. Without this
    // appearance the character would have no context and the requests for her would end in 404.
    ASSERT_FALSE(tolqdata::WriteAppearance(base::Background(), root(), mara(), a, {}, {}, tolqdatatest::Change(2)));
  }
  const std::string& root() const { return pkg_->root(); }
  const std::string& mara() const { return pkg_->story().mara; }
  // The oddly cased names and the trailing word are deliberate: each request built here depends on
  // case_blind and first_value in the handler. The root is encoded as a JSON string because a path
  // may hold characters that need escaping; the other arguments are pasted in as they are, so they
  // must need none.
  std::string body(const std::string& type, const std::string& id, const std::string& extra = "") {
    base::Result<std::string> p = jsonx::Marshal(root());
    return R"({"PROJECTPATH":)" + *p + R"(,"entitytype":")" + type + R"(","entityId":")" + id + R"(","field":"look")" +
           (extra.empty() ? "" : R"(,"context":")" + extra + "\"") + "} trailing";
  }

  childenv::InstalledStore store_;
  querytest::FakeTool fake_;
  // Must stay above srv_: members are built in the order declared, and the server's endpoint takes
  // this runner's address. Teardown runs in reverse, so the server goes first.
  query::Runner runner_;
  TestServer srv_;
  // A pointer, so that the package is made in SetUp after BindTypes and not along with the
  // fixture.
  std::unique_ptr<tolqdatatest::StoryPackage> pkg_;
};

TEST_F(SuggestTest, AnAppearanceIsEnoughContext) {
  // Exit code 1 makes the graph query fail, which leaves the appearance as the only source.
  fake_.Answer("graph query character", "", "graph not ingested", 1);
  // Built by the same function the handler calls, so this test checks that the prompt is passed on
  // unchanged, while its wording is fixed by the prompt test.
  const std::string prompt =
      buildSuggestionPrompt("character", "look", {{"appearance", object(R"({"physicalDescription":"tall"})")}}, "");
  // Each case gives the tool's output, error text and exit code, then the expected reply. Plain
  // text arrives trimmed, and a JSON answer is reduced to its suggestion member; the handler does
  // neither, so both happen in the runner. Empty output with code 0 and a failure with code 1 must
  // give the same pending reply.
  struct Case {
    const char* out;
    const char* err;
    int code;
    std::string answer;
  } cases[] = {
      {"  Tall and wiry \n", "", 0,
       R"({"suggestion":"Tall and wiry","confidence":"medium","context_used":["appearance"]})"},
      {R"({"suggestion":"Lean","model":"m"})", "", 0,
       R"({"suggestion":"Lean","confidence":"medium","context_used":["appearance"]})"},
      {"", "", 0,
       R"({"suggestion":"","confidence":"pending","context_used":["appearance"],"prompt":)" +
           jsonx::Marshal(prompt).value() +
           R"(,"status":"provider_required","message":"LLM suggestion requires a configured analysis provider. Prompt is ready for dispatch."})"},
      {"", "unknown subcommand \"suggest\"", 1,
       R"({"suggestion":"","confidence":"pending","context_used":["appearance"],"prompt":)" +
           jsonx::Marshal(prompt).value() +
           R"(,"status":"provider_required","message":"LLM suggestion requires a configured analysis provider. Prompt is ready for dispatch."})"},
  };
  for (const Case& c : cases) {
    fake_.Answer("bot suggest", c.out, c.err, c.code);
    // Forgets the runs of the previous case, so that the count of one below belongs to this
    // request alone.
    fake_.ClearRuns();
    server::Reply r = srv_.Do("POST", "/api/suggest", body("character", mara()));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, c.answer + "\n");
    std::vector<querytest::FakeRun> asked = fake_.RunsOf("bot suggest");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].args, (query::Args{"bot", "suggest", root(), "--prompt", prompt}));
  }
  // An empty answer forces the pending reply, the only one that carries the prompt. The raw string
  // looks for backslash and n as characters, since the prompt is JSON-encoded in the body.
  fake_.Answer("bot suggest", "");
  server::Reply extra = srv_.Do("POST", "/api/suggest", body("character", mara(), "in the rain"));
  EXPECT_THAT(extra.body, HasSubstr(R"(Additional context: in the rain\n\n)"));
}

TEST_F(SuggestTest, GraphContextAndNone) {
  fake_.Answer("graph query location", R"({"id":"loc","scenes":["s1"]})");
  fake_.Answer("bot suggest", "Misty");
  server::Reply r = srv_.Do("POST", "/api/suggest", body("location", pkg_->story().dock));
  EXPECT_EQ(r.body, "{\"suggestion\":\"Misty\",\"confidence\":\"medium\",\"context_used\":[\"graph\"]}\n");

  // This output is no JSON, so the graph piece is dropped. The dock has no analysis, and locations
  // get no appearance, so nothing is left and the reply is 404.
  fake_.Answer("graph query location", "not an object");
  fake_.ClearRuns();
  EXPECT_EQ(srv_.Do("POST", "/api/suggest", body("location", pkg_->story().dock)).body,
            "{\"error\":{\"code\":\"NO_CONTEXT\",\"message\":\"no analysis or graph data found for entity\"}}\n");
  EXPECT_EQ(srv_.Do("POST", "/api/suggest", body("scene", pkg_->story().scene1)).status, 404);
  // The empty context is refused before the handler reaches the suggestion call.
  EXPECT_TRUE(fake_.RunsOf("bot suggest").empty());
  EXPECT_TRUE(fake_.RunsOf("graph query scene").empty()) << "scenes have no graph context";
}

// Each body passes the checks ahead of the one it aims at. The path "/p" need not exist, since
// these refusals come before the package is looked up.
TEST_F(SuggestTest, Refusals) {
  const std::string invalid = R"({"error":{"code":"INVALID_REQUEST","message":")";
  struct Case {
    const char* method;
    std::string body;
    long status;
    std::string answer;
  } cases[] = {
      {"GET", "", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"POST", "nope", 400, invalid + R"(invalid JSON body"}})"},
      {"POST", R"({"projectPath":"/p","entityType":"scene","entityId":"s"})", 400,
       invalid + R"(projectPath, entityType, entityId, and field are required"}})"},
      {"POST", R"({"projectPath":"/p","entityType":"object","entityId":"o","field":"f"})", 400,
       invalid + R"(entityType must be character, scene, or location"}})"},
      {"POST", R"({"projectPath":"/p","entityType":"character","entityId":"character_1","field":"f"})", 400,
       R"x({"error":{"code":"INVALID_CHARACTER_ID","message":"characterId must be a TOLQ character ID (character_ followed by a 26-character ULID)"}})x"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv_.Do(c.method, "/api/suggest", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer + "\n") << c.body;
  }
  // Covers all the cases at once: no refusal may start the tool, either for context or for a
  // suggestion.
  EXPECT_TRUE(fake_.Runs().empty());
}

}  // namespace
}  // namespace zarnud::api
