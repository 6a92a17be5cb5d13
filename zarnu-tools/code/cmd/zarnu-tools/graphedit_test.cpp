// The graph group's person edits through the built program on the imported
// sample: each is one ledger change that the graph queries see at once, and
// every refusal leaves the package as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "tolqprotocol/readmodel/model.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph_testing.h"

namespace tools::cmd {
namespace {

// The names the graph's node of the entity carries.
std::vector<std::string> graphAliases(const Scratch& s, const std::string& pkg, const std::string& kind,
                                      const std::string& id) {
  ChildOutcome o = s.Tool({"graph", "query", kind, pkg, "--id", id});
  EXPECT_EQ(o.code, 0) << o.err;
  auto answer = DecodeJSON<std::map<std::string, jsonx::RawValue>>(o.out);
  auto data = DecodeJSON<std::map<std::string, jsonx::RawValue>>(DecodeJSON<NodeJSON>(answer[kind].text).data.text);
  return data.count("aliases") ? DecodeJSON<std::vector<std::string>>(data["aliases"].text)
                               : std::vector<std::string>{};
}

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

TEST(GraphEditTest, CharacterCreateAliasUpdateAndDeleteRoundTrip) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  size_t changes = LedgerChanges(pkg).size();

  ChildOutcome created =
      s.Tool({"graph", "write", "character", R"({"name":"Mara Voss","aliases":["Mars"]})", "--tolq", pkg});
  ASSERT_EQ(created.code, 0) << created.err;
  const auto c = DecodeJSON<tolq::ModelCharacter>(created.out);
  ASSERT_TRUE(c.id.starts_with("character_")) << created.out;
  EXPECT_EQ(c.name, "Mara Voss");
  EXPECT_EQ(c.authored_aliases, std::vector<std::string>{"Mars"});
  ASSERT_EQ(LedgerChanges(pkg).size(), ++changes);
  EXPECT_EQ(LedgerChanges(pkg).back().kind, "authoredEdit");
  EXPECT_TRUE(has(graphAliases(s, pkg, "character", c.id), "Mars"));

  ChildOutcome updated =
      s.Tool({"graph", "update", "character", R"({"name":"mara voss","aliases":["Em"]})", "--tolq", pkg, "--id", c.id});
  ASSERT_EQ(updated.code, 0) << updated.err;
  EXPECT_EQ(DecodeJSON<tolq::ModelCharacter>(updated.out).authored_aliases, std::vector<std::string>{"Em"});
  ASSERT_EQ(LedgerChanges(pkg).size(), ++changes);
  std::vector<std::string> aliases = graphAliases(s, pkg, "character", c.id);
  EXPECT_TRUE(has(aliases, "Em"));
  EXPECT_FALSE(has(aliases, "Mars"));

  ChildOutcome same = s.Tool({"graph", "update", "character", R"({"aliases":["EM"]})", "--tolq", pkg, "--id", c.id});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(LedgerChanges(pkg).size(), changes);

  ChildOutcome deleted = s.Tool({"graph", "delete", "character", "--tolq", pkg, "--id", c.id});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "{\n  \"deleted\": true,\n  \"id\": \"" + c.id + "\"\n}\n");
  ASSERT_EQ(LedgerChanges(pkg).size(), ++changes);
  ChildOutcome gone = s.Tool({"graph", "query", "character", pkg, "--id", c.id});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.err, "✗ [VALIDATION_ERROR] node not found\n");
}

TEST(GraphEditTest, LocationCreateAliasUpdateAndDelete) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  size_t changes = LedgerChanges(pkg).size();
  ChildOutcome created = s.Tool({"graph", "write", "location", R"({"name":"Lighthouse Annex"})", "--tolq", pkg});
  ASSERT_EQ(created.code, 0) << created.err;
  const auto l = DecodeJSON<tolq::ModelLocation>(created.out);
  ASSERT_TRUE(l.id.starts_with("location_")) << created.out;
  ChildOutcome updated =
      s.Tool({"graph", "update", "location", R"({"aliases":["The Annex"]})", "--tolq", pkg, "--id", l.id});
  ASSERT_EQ(updated.code, 0) << updated.err;
  EXPECT_EQ(DecodeJSON<tolq::ModelLocation>(updated.out).authored_aliases, std::vector<std::string>{"The Annex"});
  ChildOutcome deleted = s.Tool({"graph", "delete", "location", "--tolq", pkg, "--id", l.id});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(LedgerChanges(pkg).size(), changes + 3);
}

// Every refusal, with its status and the start of its one error line;
// nothing reaches the ledger.
TEST(GraphEditTest, RefusalsWriteNothing) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  const EntitiesJSON nodes = DecodeJSON<EntitiesJSON>(s.Tool({"graph", "query", "entities", pkg}).out);
  const std::string scripted = FirstOfType(nodes, "Character");
  const std::string scene = FirstOfType(nodes, "Scene");
  const size_t changes = LedgerChanges(pkg).size();
  const std::string refused = "✗ scenes come from the screenplay: edit it and import it again\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the error stream's beginning
  };
  const std::vector<Case> cases = {
      {{"write", "scene", R"({"name":"X"})", "--tolq", pkg}, 1, refused},
      {{"delete", "scene", "--tolq", pkg, "--id", scene}, 1, refused},
      {{"write"}, 2, "✗ [INVALID_ARGS] graph write requires <kind>\n"},
      {{"write", "object", "{}", "--tolq", pkg}, 2, "✗ [INVALID_ARGS] unknown entity kind \"object\""},
      {{"write", "character"}, 2, "✗ [INVALID_ARGS] graph write requires <json>\n"},
      {{"write", "character", R"({"name":"X"})"}, 2, "✗ [INVALID_ARGS] graph write requires --tolq <tolq-path>\n"},
      {{"write", "character", "[1]", "--tolq", pkg}, 2, "✗ [INVALID_ARGS] invalid character data: "},
      {{"write", "character", R"("Mara")", "--tolq", pkg}, 2, "✗ [INVALID_ARGS] invalid character data: "},
      {{"write", "character", R"({"name":"X","role":"lead"})", "--tolq", pkg},
       2,
       "✗ [INVALID_ARGS] invalid character data: "},
      {{"write", "character", R"({"name":" ","aliases":[]})", "--tolq", pkg},
       2,
       "✗ [INVALID_ARGS] character data requires a \"name\"\n"},
      {{"update", "character", "{}", "--tolq", pkg}, 2, "✗ [INVALID_ARGS] graph update requires --id <character-id>\n"},
      {{"update", "location", "{}", "--tolq", pkg, "--id", scripted},
       2,
       "✗ [INVALID_ARGS] invalid location id: \"" + scripted + "\"\n"},
      {{"update", "character", R"({"name":"Somebody Else"})", "--tolq", pkg, "--id", scripted},
       2,
       "✗ [INVALID_ARGS] the character's name is "},
      {{"delete", "character", "--tolq", pkg, "--id", scripted},
       1,
       "✗ graph delete: tolq: document does not conform: "},
      {{"write", "character", R"({"name":"Mara","aliases":["  "]})", "--tolq", pkg}, 1, "✗ graph write: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"graph"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(base::Join(c.args, " "));
    ChildOutcome o = s.Tool(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with(c.err)) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  EXPECT_EQ(LedgerChanges(pkg).size(), changes);
}

}  // namespace
}  // namespace tools::cmd
