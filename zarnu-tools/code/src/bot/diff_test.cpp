/*
 * Tests the artifact diff, the fixture evaluation and the mock prompt registry. Most tests build a
 * small prompt tree in a temporary folder, or write out the shipped one, open a file system
 * registry on it and compare exact texts and error codes. The line diff is also checked against
 * Python's difflib on generated input, which needs /usr/bin/python3. The folder test changes
 * process-wide environment variables, so it must not run alongside other code in the process that
 * reads them.
 */
#include "zarnu-tools/code/src/bot/diff.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <random>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/testtree_testing.h"
#include "zarnu-tools/code/src/bot/unified.h"

namespace tools::bot {
namespace {

const base::Context ctx;

// Diffs two texts the way DiffArtifacts does, with three context lines. The labels x@1 and x@2
// must equal those in the Python script below, or every pair that differs would fail on its
// header.
std::string unified(const std::string& a, const std::string& b) {
  std::string la, lb;
  return UnifiedDiff(SplitDiffLines(a, &la), SplitDiffLines(b, &lb), "x@1", "x@2", 3);
}

// Covers the three outcomes of a diff: identical contents, changed contents and a refused or
// unresolved request.
TEST(DiffTest, ArtifactDiffs) {
  base::ScopedTempDir tmp;
  // Prompt p has two versions in separate files with the same text, which shows that contents and
  // not file names are compared. Prompt lf has two versions that differ only in the final line
  // feed.
  const char* manifest = R"({"prompts":{
    "p":{"templateFile":"templates/p2.md","schemaFile":"schemas/s-schema.json","version":"2.0.0",
         "versions":[{"version":"1.0.0","file":"templates/p1.md"},{"version":"2.0.0"}]},
    "lf":{"templateFile":"templates/b.md","version":"2","versions":[{"version":"1","file":"templates/a.md"}]}}})";
  writeTree(tmp.path(), {{"registry.json", manifest},
                         {"templates/p1.md", "same\n"},
                         {"templates/p2.md", "same\n"},
                         {"templates/a.md", "only line\n"},
                         {"templates/b.md", "only line"},
                         {"schemas/s-schema.json", "{}"}});
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  auto same = DiffArtifacts(ctx, reg.get(), "p", "1.0.0", "2.0.0");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->changed);
  EXPECT_EQ(FormatArtifactDiff(*same), "p@1.0.0 and p@2.0.0 are identical\n");
  auto lf = DiffArtifacts(ctx, reg.get(), "lf", "1", "2");
  ASSERT_TRUE(lf.ok());
  EXPECT_TRUE(lf->changed);
  // Splitting at line feeds makes "only line\n" two lines, the second one empty, and "only line" a
  // single line. The hunk therefore goes from 1,2 to 1 and removes one empty line, shown as a bare
  // "-".
  EXPECT_EQ(lf->unified, "--- lf@1\n+++ lf@2\n@@ -1,2 +1 @@\n only line\n-\n");
  // Neither side has a layer here, so the text form is the unified diff with no line before it.
  EXPECT_EQ(FormatArtifactDiff(*lf), lf->unified);
  // Setting a layer on a copy tests the formatter alone, without needing a catalog that reports
  // layers.
  ArtifactDiff layered = *lf;
  layered.to.layer = "user";
  EXPECT_EQ(FormatArtifactDiff(layered), "layers: unknown -> user\n" + lf->unified);
  // Each row breaks one rule. In the last one version 1.0.0 resolves, so the failure has to come
  // from the --to side.
  struct Bad {
    const char* id;
    const char* from;
    const char* to;
    const char* prefix;
  } bad[] = {
      {"", "1", "2", "artifact id required"},
      {"p", "", "2", "both --from and --to versions are required"},
      {"s-schema", "1", "2", "resolving --from version \"1\" of \"s-schema\": artifact s-schema has no version 1"},
      {"p", "1.0.0", "9", "resolving --to version \"9\" of \"p\": artifact p has no version 9"}};
  for (const Bad& c : bad) {
    auto r = DiffArtifacts(ctx, reg.get(), c.id, c.from, c.to);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix. The rows with a lookup failure also pin the cause
    // that follows the outer message.
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
    EXPECT_EQ(errors::CodeOf(r.error()), 2999);
  }
}

// Two version numbers of the shipped prompt must give the same content, so an edit that separates
// them fails here.
TEST(DiffTest, ShippedScenePromptVersionsShareOneFile) {
  base::ScopedTempDir tmp;
  ASSERT_FALSE(prompts::WriteTo(tmp.path()));
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  auto d = DiffArtifacts(ctx, reg.get(), "scene-analysis-nth", "1.0.0", "2.1.0");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(FormatArtifactDiff(*d), "scene-analysis-nth@1.0.0 and scene-analysis-nth@2.1.0 are identical\n");
}

// Generated pairs under 200 lines, diffed here and by Python's difflib.
TEST(DiffTest, EqualsPythonDifflib) {
  base::ScopedTempDir tmp;
  // The fixed seed yields the same numbers on each run, so a failing pair can be reproduced by its
  // index.
  std::mt19937 rng(20261226);
  // Repeated, empty and brace-only lines give the matcher many equal candidates, where two diff
  // algorithms are most likely to choose differently. The array must keep eight entries to fit the
  // modulus used below.
  const char* words[] = {"alpha", "beta", "gamma", "", "delta", "alpha", "}", "{"};
  std::string script = tmp.path() + "/check.py";
  // The script splits at "\n" and puts a line feed back on every part, including the empty one
  // after a final line feed, because SplitDiffLines treats the text the same way. Opening with
  // newline='' stops Python from translating line endings, so both sides see the same bytes.
  ASSERT_FALSE(tolq::atomicWrite(script, R"PY(import difflib, sys
def lines(t):
    parts = t.split('\n')
    return [p + '\n' for p in parts]
for n in range(int(sys.argv[2])):
    a = open('%s/a%d' % (sys.argv[1], n), newline='').read()
    b = open('%s/b%d' % (sys.argv[1], n), newline='').read()
    out = ''.join(difflib.unified_diff(lines(a), lines(b), 'x@1', 'x@2', n=3))
    open('%s/want%d' % (sys.argv[1], n), 'w', newline='').write(out)
)PY"));
  const int pairs = 60;
  std::vector<std::string> got;
  for (int n = 0; n < pairs; ++n) {
    // Gives 1 to 190 lines for the first text; the second is derived from it line by line.
    int size = 1 + static_cast<int>(rng() % 190);
    std::string a, b;
    for (int i = 0; i < size; ++i) {
      std::string line = std::string(words[rng() % 8]) + (rng() % 3 ? "" : std::to_string(rng() % 5));
      a += line + "\n";
      // Of the six values, 0, 1 and 2 drop, replace or insert, and the other three keep the line,
      // so about half of the lines stay common to both texts.
      switch (rng() % 6) {
        case 0:
          break;  // dropped
        case 1:
          b += line + " changed\n";
          break;  // replaced
        case 2:
          b += "new " + line + "\n" + line + "\n";
          break;  // inserted before
        default:
          b += line + "\n";
      }
    }
    if (rng() % 2) b.pop_back();  // sometimes no final line feed
    ASSERT_FALSE(tolq::atomicWrite(tmp.path() + "/a" + std::to_string(n), a));
    ASSERT_FALSE(tolq::atomicWrite(tmp.path() + "/b" + std::to_string(n), b));
    // Results are kept in memory by index, to be matched with the want file of the same number
    // once the script has handled all pairs.
    got.push_back(unified(a, b));
  }
  // Without a shell, so that the temporary folder's path reaches the script whole.
  base::ChildSpec spec;
  spec.argv = {"/usr/bin/python3", script, tmp.path(), std::to_string(pairs)};
  // Puts a Python traceback into run.out, which the assertion below prints if the script fails.
  spec.merge_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  ASSERT_FALSE(err) << err.message() << "\n" << run.out;
  for (int n = 0; n < pairs; ++n) {
    base::Result<std::string> want = base::ReadFile(tmp.path() + "/want" + std::to_string(n));
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(got[n], *want) << "pair " << n;
  }
}

// Takes the prompt and version from the fixture itself, so the shipped file has to name an
// artifact and cases that fit together.
TEST(EvalTest, ShippedFixturePassesAllCases) {
  base::ScopedTempDir tmp;
  ASSERT_FALSE(prompts::WriteTo(tmp.path()));
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  auto fixture = LoadEvalFixture(tmp.path() + "/eval-fixtures/scene-analysis.json");
  ASSERT_TRUE(fixture.ok()) << fixture.error().message();
  EXPECT_EQ(fixture->prompt, "scene-analysis-nth");
  EXPECT_EQ(fixture->version, "1.0.0");
  auto report = EvalArtifact(ctx, reg.get(), fixture->prompt, fixture->version, fixture->cases);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok);
  EXPECT_EQ(report->total, 3);
  EXPECT_EQ(report->passed, 3);
  EXPECT_EQ(report->failed, 0);
  for (const EvalCaseResult& c : report->cases) EXPECT_EQ(c.mode, "schema");
}

// Runs one case for each way the mode can be chosen, then the error paths of evaluating and
// loading.
TEST(EvalTest, CaseModesAndDetails) {
  base::ScopedTempDir tmp;
  // The second case has both a golden and requiredFields, to show that the golden wins. The third
  // has a null golden and an empty list, which leaves it with no mode. The fourth has a null
  // title, which must still count as present.
  writeTree(tmp.path(), {{"registry.json", R"({"prompts":{"p":{"templateFile":"templates/p.md","version":"1.0.0"},
                                              "e":{"templateFile":"templates/e.md","version":"1.0.0"}}})"},
                         {"templates/p.md", "Hi {{.NAME}}"},
                         {"templates/e.md", ""},
                         {"fixture.json", R"({"prompt":"p","cases":[
                            {"name":"render ok","vars":{"NAME":"Ann"},"golden":"Hi Ann"},
                            {"name":"render differs","vars":{"NAME":"Bo"},"golden":"Hi Ann","requiredFields":["x"]},
                            {"name":"null golden","golden":null,"requiredFields":[]},
                            {"name":"schema","output":{"summary":"s","title":null},"requiredFields":["pacing","title","objects"]}]})"},
                         {"broken.json", R"({"cases":"many"})"}});
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  auto fixture = LoadEvalFixture(tmp.path() + "/fixture.json");
  ASSERT_TRUE(fixture.ok()) << fixture.error().message();
  auto report = *EvalArtifact(ctx, reg.get(), "p", "", fixture->cases);
  ASSERT_EQ(report.cases.size(), 4u);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.passed, 1);
  EXPECT_EQ(report.failed, 3);
  EXPECT_TRUE(report.cases[0].pass);
  EXPECT_EQ(report.cases[1].mode, "render");
  // The template gives "Hi Bo", 5 bytes, against the golden "Hi Ann", 6 bytes.
  EXPECT_EQ(report.cases[1].detail, "rendered output does not match golden (got 5 bytes, want 6)");
  EXPECT_EQ(report.cases[2].mode, "unknown");
  EXPECT_EQ(report.cases[2].detail, "case declares neither a golden (render mode) nor requiredFields (schema mode)");
  // title is left out of the message because its key exists, and the two others keep the fixture's
  // order.
  EXPECT_EQ(report.cases[3].detail, "missing required field(s): pacing, objects");
  // An empty golden against an empty template must pass as a render case; if "" were taken as
  // absent, the mode would be unknown and the case would fail.
  EvalCase empty;
  empty.golden = "";
  EXPECT_TRUE(EvalArtifact(ctx, reg.get(), "e", "", {empty})->ok);
  // A version that does not exist is reported inside the case, so the outer result still holds a
  // report and can be dereferenced.
  auto wrong_version = *EvalArtifact(ctx, reg.get(), "p", "9.9.9", {fixture->cases[0]});
  EXPECT_EQ(wrong_version.cases[0].detail, "render failed: artifact p has no version 9.9.9");
  EXPECT_EQ(EvalArtifact(ctx, nullptr, "p", "", fixture->cases).error().message(), "eval requires an artifact catalog");
  EXPECT_EQ(EvalArtifact(ctx, reg.get(), "p", "", {}).error().message(), "eval fixture has no cases: p");
  // "cases" is a string in this file: the JSON is valid but has the wrong shape, which gives the
  // parse code 3002. An unreadable path gives 2999 instead.
  auto broken = LoadEvalFixture(tmp.path() + "/broken.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(errors::CodeOf(broken.error()), 3002);
  EXPECT_EQ(broken.error().message().rfind("failed to parse eval fixture: " + tmp.path() + "/broken.json: ", 0), 0u);
  auto missing = LoadEvalFixture(tmp.path() + "/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(errors::CodeOf(missing.error()), 2999);
}

// Walks down the order of precedence by disabling one source at a time.
TEST(EvalTest, FixturesFolderFollowsTheEnvironment) {
  setenv("ZARNU_EVAL_FIXTURES_DIR", "  /somewhere/fixtures  ", 1);
  EXPECT_EQ(*EvalFixturesDir(), "/somewhere/fixtures");
  // Blanks are trimmed to nothing, so the variable counts as unset and the prompt directory
  // override is consulted next.
  setenv("ZARNU_EVAL_FIXTURES_DIR", "   ", 1);
  base::ScopedTempDir tmp;
  setenv("ZARNU_PROMPTS_DIR", tmp.path().c_str(), 1);
  // No eval-fixtures folder was created under tmp, so this also shows that the joined path is
  // returned without checking that it exists.
  EXPECT_EQ(*EvalFixturesDir(), tmp.path() + "/eval-fixtures");
  // An override that does not exist is passed over, and the path must then lie in the embedded
  // tree.
  setenv("ZARNU_PROMPTS_DIR", (tmp.path() + "/missing").c_str(), 1);
  auto embedded = EvalFixturesDir();
  ASSERT_TRUE(embedded.ok());
  EXPECT_NE(embedded->find("/zarnu-tools/prompts@"), std::string::npos) << *embedded;
  // Variables outlive the test body, so they are cleared for later tests in the same process.
  unsetenv("ZARNU_PROMPTS_DIR");
  unsetenv("ZARNU_EVAL_FIXTURES_DIR");
}

// The opener given to the registry always fails, so these expectations describe what it answers
// with no prompt directory behind it.
TEST(MockRegistryTest, BuiltInPromptsAndCatalogue) {
  MockPromptRegistry reg(
      []() -> base::Result<std::shared_ptr<PromptRegistry>> { return base::Error::New("no prompt directory"); });
  auto nth = reg.GetPrompt(ctx, "scene-analysis-nth", "latest");
  ASSERT_TRUE(nth.ok());
  EXPECT_EQ(nth->name, "scene-analysis");
  // The id that was found under "latest" is refused with an explicit version, with its own code
  // 3003.
  auto versioned = reg.GetPrompt(ctx, "scene-analysis-nth", "2.1.0");
  ASSERT_FALSE(versioned.ok());
  EXPECT_EQ(errors::CodeOf(versioned.error()), 3003);
  EXPECT_EQ(versioned.error().message(), "prompt not found in mock registry: scene-analysis-nth (version 2.1.0)");
  EXPECT_EQ(reg.GetCacheStats().entries, 9);
  EXPECT_EQ(reg.GetArtifact(ctx, "scene-analysis", "")->metadata.version, "latest");
  EXPECT_EQ(reg.GetArtifact(ctx, "scene-analysis", "v3").error().message(), "artifact not found: scene-analysis");
  // These two built-in texts can be fetched but do not parse as templates, so rendering must
  // return an error.
  for (const char* id : {"screenplay-analysis", "character-detection"}) {
    auto r = reg.RenderArtifact(ctx, id, "", {});
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().message().rfind("parse artifact template: ", 0), 0u) << r.error().message();
  }
  auto scene = reg.RenderArtifact(ctx, "scene-analysis", "", {});
  ASSERT_TRUE(scene.ok());
  // A variable with no value renders as this marker and does not fail the call.
  EXPECT_NE(scene->text.find("Scene heading: <no value>"), std::string::npos);
  EXPECT_EQ(*reg.GetSystemPrompt(ctx, "scene", "2"),
            "You are a scene analyzer (v2). Analyze the input and provide structured JSON output.");
  // The version is pasted after the "v" as given, so an empty one leaves "(v)".
  EXPECT_EQ(*reg.GetSystemPrompt(ctx, "scene", ""),
            "You are a scene analyzer (v). Analyze the input and provide structured JSON output.");
  EXPECT_EQ(*reg.GetDefaultPromptID(ctx, "character"), "character-analysis");
  EXPECT_EQ(*reg.GetDefaultPromptID(ctx, "sceneLast"), "scene-analysis-last");
  auto list = *reg.ListArtifacts(ctx);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[4].id, "screenplay-analysis");
  // Ties the listing to the fetched prompt: the hash is computed from the template text, and this
  // prompt comes first in the list.
  EXPECT_EQ(list[0].hash, ArtifactHash(nth->templ));
  EXPECT_EQ(
      *reg.LoadSchemaJSON(ctx, "scene"),
      R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object","properties":{"name":{"type":"string"},"analysis":{"type":"object"}},"required":["name","analysis"]})");
  auto rows = *reg.ListPrompts(ctx);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].path, "mock://screenplay-analysis-latest.yaml");
  EXPECT_TRUE(reg.ValidateVariables(ctx, "character-detection", "", {})->valid);
  EXPECT_FALSE(reg.ValidateVariables(ctx, "nope", "", {}).ok());
  // With no variables and kZero for missing keys, the part that mentions the outline position must
  // be absent from the output.
  auto outline = prompts::RenderTemplate("t", *reg.LoadPromptTemplate(ctx, "scene-analysis-first"), {},
                                         prompts::MissingKey::kZero);
  ASSERT_TRUE(outline.ok());
  EXPECT_EQ(outline->find("Outline position"), std::string::npos);
  // An id the mock does not know still gets a template, whose heading is made from the id.
  EXPECT_EQ(reg.LoadPromptTemplate(ctx, "x")->rfind("# x Template\n", 0), 0u);
}

// Counterpart to the failing opener above: with a tree that opens, the schema must equal the
// embedded file and not the built-in one.
TEST(MockRegistryTest, SchemaComesFromThePromptDirectoryWhenItOpens) {
  auto reg = NewMockPromptRegistry();  // opens the materialised embedded tree
  EXPECT_EQ(*reg->LoadSchemaJSON(ctx, "scene"),
            *prompts::FindFile(prompts::EmbeddedTree(), "schemas/scene-schema.json"));
}

}  // namespace
}  // namespace tools::bot
