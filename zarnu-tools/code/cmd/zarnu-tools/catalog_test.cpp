// The catalog group through the built program, on a small prompt folder and
// fixture folder (testdata/catalog) and once on the embedded tree, with the
// command lines the daemon builds.
#include <gtest/gtest.h>

#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

const std::string kTestdata = std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/cmd/zarnu-tools/testdata/catalog";

// A scratch setup whose two folder variables point at the test data. Tests that need other folders
// change the environment through s or use Scratch directly.
struct CatalogScratch {
  Scratch s;
  CatalogScratch() {
    s.env()["ZARNU_PROMPTS_DIR"] = kTestdata + "/prompts";
    s.env()["ZARNU_EVAL_FIXTURES_DIR"] = kTestdata + "/fixtures";
  }
  ChildOutcome catalog(std::vector<std::string> args) const {
    args.insert(args.begin(), "catalog");
    return s.Tool(args);
  }
};

// Whether the top-level members of a pretty object come in the order given.
void expectMembers(const std::string& json, const std::vector<std::string>& names) {
  // The pattern holds a newline and exactly two spaces, so only members at the outermost level
  // match and a nested member of the same name is passed over.
  size_t at = 0;
  for (const std::string& n : names) {
    size_t found = json.find("\n  \"" + n + "\": ", at);
    // A failed assertion leaves only this helper; the calling test goes on with its next
    // statement.
    ASSERT_NE(found, std::string::npos) << n << " after " << at << " in\n" << json;
    // The next search starts at this match, so a name that stands earlier in the text is not found
    // and the order is proved.
    at = found;
  }
  EXPECT_EQ(json.back(), '\n');
}

TEST(CatalogGroupTest, DispatchAndUsage) {
  CatalogScratch c;
  // The usage is taken from the program, pinned by its opening and closing lines, and then serves
  // as the expected text for the rows below.
  const std::string usage = c.catalog({"help"}).err;
  ASSERT_EQ(usage.rfind("zarnu-tools catalog - text artifact catalog\n\nUsage:\n", 0), 0u) << usage;
  ASSERT_NE(usage.find("2 = error (missing id, fixture not found / malformed, prompt not found).\n"),
            std::string::npos);
  // Each row holds the words, the exit status, the standard output and the error stream. The
  // "-help" and "eval --help" rows fix the two places where a help word does not print the usage.
  std::vector<RunCase> cases = {
      {{}, 1, "", usage},
      {{"help"}, 0, "", usage},
      {{"-h"}, 0, "", usage},
      {{"--help"}, 0, "", usage},
      {{"-help"}, 1, "", "✗ unknown catalog command: -help\n"},
      {{"publish", "x"}, 1, "", "✗ unknown catalog command: publish\n"},
      {{"eval", "--help"}, 2, "", "✗ catalog eval requires <id>\n"},
      {{"get"}, 1, "", "✗ catalog get requires <id>\n"},
      {{"versions", "--json"}, 1, "", "✗ catalog versions requires <id>\n"},
      {{"system"}, 1, "", "✗ catalog system requires <entityType>\n"},
      {{"render"}, 1, "", "✗ catalog render requires <id>\n"},
      {{"validate"}, 1, "", "✗ catalog validate requires <id>\n"},
      {{"diff"}, 1, "", "✗ usage: zarnu-tools catalog diff <id> --from <version> --to <version> [--json]\n"},
  };
  // "help" as a later word of every other subcommand, even as its id.
  for (const char* sub : {"get", "diff", "list", "render", "system", "validate", "versions"}) {
    // The first row puts the help word behind an id, the second directly behind the subcommand, so
    // a test of one fixed position would fail.
    cases.push_back({{sub, "hello", "help"}, 0, "", usage});
    cases.push_back({{sub, "-h"}, 0, "", usage});
  }
  ExpectRuns(c.s, {"catalog"}, cases);
}

TEST(CatalogGroupTest, ReadingTheCatalogue) {
  CatalogScratch c;
  ChildOutcome list = c.catalog({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  expectMembers(list.out, {"artifacts", "ok"});
  // Looked for one by one, so the order of the artifacts and further entries in the folder do not
  // matter.
  for (const char* id : {"\"id\": \"hello\"", "\"id\": \"greeter-v2\"", "\"id\": \"steady\""}) {
    EXPECT_NE(list.out.find(id), std::string::npos) << id;
  }

  // No version is named here, and the answer is 2.0.0; the next call shows that 1.0.0 can still be
  // reached by name.
  ChildOutcome current = c.catalog({"get", "hello"});
  ASSERT_EQ(current.code, 0) << current.err;
  expectMembers(current.out, {"artifact", "ok"});
  EXPECT_NE(current.out.find("\"content\": \"Hello {{.NAME}}!\\n\""), std::string::npos) << current.out;
  EXPECT_NE(current.out.find("\"version\": \"2.0.0\""), std::string::npos);
  ChildOutcome older = c.catalog({"get", "hello", "--version", "1.0.0"});
  EXPECT_NE(older.out.find("\"content\": \"Hi {{.NAME}}.\\n\""), std::string::npos) << older.out;
  // A flag's value before the id is the id.
  ChildOutcome named_two = c.catalog({"get", "--version", "2", "hello"});
  // "2" serves twice, as the value of --version and as the first word without a dash, so the
  // lookup is for an artifact called 2.
  EXPECT_EQ(named_two.code, 1);
  EXPECT_EQ(named_two.err, "✗ get artifact \"2\": artifact not found: 2\n");

  ChildOutcome versions = c.catalog({"versions", "hello"});
  ASSERT_EQ(versions.code, 0) << versions.err;
  expectMembers(versions.out, {"id", "ok", "versions"});
  // released is followed directly by deprecated, which proves that an empty status is left out
  // while a false deprecated is kept.
  EXPECT_NE(versions.out.find("{\n      \"version\": \"1.0.0\",\n      \"file\": \"templates/hello-v1.md\",\n"
                              "      \"released\": \"2026-01-01\",\n      \"deprecated\": false\n    }"),
            std::string::npos)
      << versions.out;
  // rfind with position 0 tests for a prefix. The rest of the message comes from the registry and
  // is left open.
  EXPECT_EQ(c.catalog({"versions", "nope"}).err.rfind("✗ list versions for \"nope\": ", 0), 0u);

  // Compared whole, so the spelling of the member names, their order and the final newline are all
  // fixed.
  EXPECT_EQ(
      c.catalog({"system", "greeter"}).out,
      "{\n  \"entityType\": \"greeter\",\n  \"ok\": true,\n  \"systemPrompt\": \"You greet people warmly.\"\n}\n");
  EXPECT_EQ(c.catalog({"system", "greeter", "--version", "v1"}).out,
            "{\n  \"entityType\": \"greeter\",\n  \"ok\": true,\n  \"systemPrompt\": \"You greet people.\"\n}\n");
  EXPECT_EQ(c.catalog({"system", "villain"}).err.rfind("✗ get system prompt for \"villain\": ", 0), 0u);
}

TEST(CatalogGroupTest, RenderValidateAndDiff) {
  CatalogScratch c;
  ChildOutcome rendered = c.catalog({"render", "hello", "--version", "2.0.0", "--vars", R"({"NAME":"Ada"})"});
  ASSERT_EQ(rendered.code, 0) << rendered.err;
  expectMembers(rendered.out, {"ok", "provenance", "rendered"});
  EXPECT_NE(rendered.out.find("\"rendered\": \"Hello Ada!\\n\""), std::string::npos) << rendered.out;
  // The layer is left out: a prompt folder on disk names none.
  for (const char* member : {"\"id\": \"hello\"", "\"kind\": \"prompt\"", "\"version\": \"2.0.0\"",
                             "\"hash\": \"sha256:", "\"source\": \"templates/hello.md\""}) {
    EXPECT_NE(rendered.out.find(member), std::string::npos) << member << "\n" << rendered.out;
  }
  // --vars stands last and has no value, which counts as no variables. Rendering still succeeds
  // and marks the gap in the text.
  ChildOutcome bare = c.catalog({"render", "hello", "--vars"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_NE(bare.out.find("\"rendered\": \"Hello <no value>!\\n\""), std::string::npos) << bare.out;
  // The first two parse but are not objects, the third does not parse. All three must give the
  // same prefix and status 1.
  for (const char* vars : {"[1]", "3", "{"}) {
    ChildOutcome bad = c.catalog({"render", "hello", "--vars", vars});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err.rfind("✗ invalid --vars JSON: ", 0), 0u) << vars << ": " << bad.err;
  }
  // The variables are read before the catalogue is opened.
  CatalogScratch broken;
  const std::string dir = broken.s.work() + "/prompts";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Not valid JSON, so opening the registry has to fail.
  WriteFile(dir + "/registry.json", "{broken");
  broken.s.env()["ZARNU_PROMPTS_DIR"] = dir;
  // Two things are wrong at once, and the message shows which is found first. The list call after
  // it proves that the folder really is unusable; without it this check would say nothing about
  // order.
  EXPECT_EQ(broken.catalog({"render", "hello", "--vars", "[]"}).err.rfind("✗ invalid --vars JSON: ", 0), 0u);
  EXPECT_EQ(broken.catalog({"list"}).err.rfind("✗ open prompt registry: ", 0), 0u);

  // NAME is required and missing, MOOD is optional and given. The status is still 0 and ok still
  // true, as only "valid" carries the verdict.
  ChildOutcome invalid = c.catalog({"validate", "hello", "--vars", R"({"MOOD":"calm"})"});
  ASSERT_EQ(invalid.code, 0) << invalid.err;
  EXPECT_EQ(
      invalid.out,
      "{\n  \"ok\": true,\n  \"validation\": {\n    \"valid\": false,\n    \"required\": {\n      \"present\": [],\n"
      "      \"missing\": [\n        \"NAME\"\n      ]\n    },\n    \"optional\": {\n      \"present\": [\n"
      "        \"MOOD\"\n      ],\n      \"missing\": []\n    }\n  }\n}\n");

  ChildOutcome text = c.catalog({"diff", "hello", "--from", "1.0.0", "--to", "2.0.0"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("-Hi {{.NAME}}.\n+Hello {{.NAME}}!\n"), std::string::npos) << text.out;
  ChildOutcome json = c.catalog({"diff", "hello", "--from", "1.0.0", "--to", "2.0.0", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  expectMembers(json.out, {"diff", "ok"});
  EXPECT_NE(json.out.find("\"changed\": true"), std::string::npos);
  // The two versions differ in number but not in text, and the comparison looks at the text. The
  // JSON form reports the same as "changed": false.
  EXPECT_EQ(c.catalog({"diff", "steady", "--from", "1.0.0", "--to", "1.1.0"}).out,
            "steady@1.0.0 and steady@1.1.0 are identical\n");
  // --json stands before the other flags here and behind them above, so its place must not matter.
  EXPECT_NE(c.catalog({"diff", "steady", "--json", "--from", "1.0.0", "--to", "1.1.0"}).out.find("\"changed\": false"),
            std::string::npos);
  // The prefix shows that the missing --to is found by the comparison itself, not by the reading
  // of the words.
  EXPECT_EQ(c.catalog({"diff", "hello", "--from", "1.0.0"}).err,
            "✗ catalog diff: both --from and --to versions are required\n");
}

TEST(CatalogGroupTest, Eval) {
  CatalogScratch c;
  ChildOutcome pass = c.catalog({"eval", "pass"});
  EXPECT_EQ(pass.code, 0) << pass.err;
  expectMembers(pass.out, {"eval", "ok"});
  EXPECT_NE(pass.out.find("\"total\": 2,\n    \"passed\": 2,\n    \"failed\": 0,"), std::string::npos) << pass.out;
  // The last 15 characters are the closing member, the brace and the newline, so this is the outer
  // ok and not one inside the report.
  EXPECT_EQ(pass.out.substr(pass.out.size() - 15), "  \"ok\": true\n}\n");

  // The daemon's line: --version replaces the fixture's, --fixtures its folder.
  ChildOutcome fail = c.catalog({"eval", "fail", "--version", "2.0.0", "--fixtures", kTestdata + "/fixtures"});
  // A failed case is a result: the report goes to standard output, the error stream stays empty
  // and only the status tells. Both cases are searched for, so one failure must not hide the
  // other's pass.
  EXPECT_EQ(fail.code, 1) << fail.err;
  EXPECT_EQ(fail.err, "");
  EXPECT_NE(fail.out.find("\"name\": \"old wording\",\n        \"mode\": \"render\",\n        \"pass\": false,\n"
                          "        \"detail\": \"rendered output does not match golden"),
            std::string::npos)
      << fail.out;
  EXPECT_NE(fail.out.find("\"name\": \"new wording\",\n        \"mode\": \"render\",\n        \"pass\": true\n"),
            std::string::npos);
  EXPECT_EQ(c.catalog({"eval", "fail"}).code, 1);  // at its own version the new case fails

  // A render that fails counts as a failed case, status 1, not as an error, status 2. The other
  // case in the fixture still runs and is reported.
  ChildOutcome unknown = c.catalog({"eval", "unknown"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.out.find("\"detail\": \"render failed: "), std::string::npos) << unknown.out;
  EXPECT_NE(unknown.out.find("\"name\": \"fields\",\n        \"mode\": \"schema\",\n        \"pass\": true"),
            std::string::npos)
      << unknown.out;

  // Not created in this test, so the fixture asked for further down cannot be found there.
  const std::string dir = c.s.work() + "/fixtures";
  // The first three ids are refused for their characters alone. The backslash is doubled in the
  // message because the id is printed quoted. "empty" is found and read, but has nothing to run.
  ExpectRuns(c.s, {"catalog", "eval"},
             {
                 {{"a/b"}, 2, "", "✗ invalid fixture id: \"a/b\" (no path traversal)\n"},
                 {{".."}, 2, "", "✗ invalid fixture id: \"..\" (no path traversal)\n"},
                 {{"a\\b"}, 2, "", "✗ invalid fixture id: \"a\\\\b\" (no path traversal)\n"},
                 {{"empty"}, 2, "", "✗ eval fixture has no cases: hello\n"},
             });
  ChildOutcome missing = c.catalog({"eval", "nothing", "--fixtures", dir});
  EXPECT_EQ(missing.code, 2);
  // Only the start is compared, which shows the path built from the folder, the id and ".json".
  EXPECT_EQ(missing.err.rfind("✗ failed to read eval fixture: " + dir + "/nothing.json", 0), 0u) << missing.err;
}

TEST(CatalogGroupTest, TheEmbeddedTree) {
  Scratch s;
  // Scratch is used directly and both variables are blanked, as CatalogScratch would lead to the
  // test data instead.
  s.env()["ZARNU_PROMPTS_DIR"] = "";
  s.env()["ZARNU_EVAL_FIXTURES_DIR"] = "";
  ChildOutcome list = s.Tool({"catalog", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("\"id\": \"scene-analysis-nth\""), std::string::npos);
  // Status 0 needs every case to pass, so a change to the embedded prompt or its fixture can break
  // this test.
  ChildOutcome eval = s.Tool({"catalog", "eval", "scene-analysis"});
  EXPECT_EQ(eval.code, 0) << eval.out << eval.err;
}

}  // namespace
}  // namespace tools::cmd
