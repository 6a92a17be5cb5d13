/*
 * Checks the embedded tree against its source folder, then uses that tree as the reference for
 * what WriteTo and Get produce, and finally checks that the job table names prompts Get can serve.
 * The error cases of the bundle lookup use small trees built by hand. File counts, names and a
 * prompt version are written out here, so a change to the shipped prompts can require a change in
 * these tests.
 */
#include "zarnu-tools/code/src/bot/prompts/embedded.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/prompts/bundle.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::bot::prompts {
namespace {

TEST(EmbeddedTreeTest, HoldsTheShippedFilesInOrder) {
  const Tree& tree = EmbeddedTree();
  // The manifest is held apart in registry and is not counted. The check is fatal because front
  // and back need a non-empty vector.
  ASSERT_EQ(tree.entries.size(), 62u);
  EXPECT_EQ(tree.entries.front().path, "eval-fixtures/scene-analysis.json");
  EXPECT_EQ(tree.entries.back().path, "templates/summarize-character-journey-chunk.md");
  // Strictly ascending order also rules out duplicate paths, of which FindFile could return only
  // one.
  for (size_t i = 1; i < tree.entries.size(); ++i) EXPECT_LT(tree.entries[i - 1].path, tree.entries[i].path);
  // The embedded bytes are the source files byte for byte.
  base::Result<std::string> reg = base::ReadFile(std::string(ZARNU_PROMPT_TREE_DIR) + "/registry.json");
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(tree.registry, *reg);
  for (const RawFile& f : tree.entries) {
    base::Result<std::string> src = base::ReadFile(std::string(ZARNU_PROMPT_TREE_DIR) + "/" + std::string(f.path));
    ASSERT_TRUE(src.ok()) << f.path;
    EXPECT_EQ(f.bytes, *src) << f.path;
  }
}

TEST(EmbeddedTreeTest, FingerprintIsStableAndSeesEveryByteAndName) {
  const Tree& tree = EmbeddedTree();
  std::string fp = Fingerprint();
  ASSERT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp, FingerprintOf(tree));
  // A tree only views its bytes, so the changed texts live in strings that outlast the trees using
  // them.
  std::string changed_byte(tree.entries[3].bytes);
  // Flips the lowest bit of the first byte, which needs an entry that is not empty.
  changed_byte[0] ^= 1;
  std::string renamed(tree.entries[3].path);
  renamed += "x";
  std::string changed_registry(tree.registry);
  changed_registry += " ";
  // Each copy has its own entries vector but still views the same static bytes, so the edits below
  // do not touch the embedded tree.
  Tree a = tree, b = tree, c = tree, d = tree;
  a.entries[3].bytes = changed_byte;
  b.entries[3].path = renamed;
  c.entries.pop_back();
  d.registry = changed_registry;
  for (const Tree* t : {&a, &b, &c, &d}) EXPECT_NE(FingerprintOf(*t), fp);
  // Moving bytes between a name and its content changes the digest too.
  Tree e;
  e.registry = "";
  e.entries = {{"templates/a", "bc"}};
  Tree f;
  f.registry = "";
  f.entries = {{"templates/ab", "c"}};
  EXPECT_NE(FingerprintOf(e), FingerprintOf(f));
}

TEST(EmbeddedTreeTest, WriteToWritesEveryFileAndLeavesOthersAlone) {
  base::ScopedTempDir tmp;
  std::string dir = tmp.path() + "/a/b/prompts";
  ASSERT_FALSE(MkdirAll(dir + "/templates", 0755));
  // One foreign file and one stale manifest are put in place first: the former must survive, the
  // latter must be replaced.
  ASSERT_FALSE(tolq::atomicWrite(dir + "/templates/mine.md", "kept"));
  ASSERT_FALSE(tolq::atomicWrite(dir + "/registry.json", "old"));
  ASSERT_FALSE(WriteTo(dir));
  base::Result<std::string> reg = base::ReadFile(dir + "/registry.json");
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(*reg, EmbeddedTree().registry);
  for (const RawFile& f : EmbeddedTree().entries) {
    base::Result<std::string> got = base::ReadFile(dir + "/" + std::string(f.path));
    ASSERT_TRUE(got.ok()) << f.path;
    EXPECT_EQ(*got, f.bytes);
  }
  EXPECT_EQ(*base::ReadFile(dir + "/templates/mine.md"), "kept");
  // A folder path that is a file fails with the create message.
  ASSERT_FALSE(tolq::atomicWrite(tmp.path() + "/file", "x"));
  // MkdirAll cannot stat the path, climbs to its parent and finds a regular file there;
  // WriteTreeTo then adds the prefix checked below.
  base::Error err = WriteTo(tmp.path() + "/file/sub");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("create prompts dir: ", 0), 0u) << err.message();
}

TEST(BundleTest, GetServesEmbeddedPromptsByIdAndAlias) {
  base::Result<Bundle> alias = Get("scene-analysis");
  ASSERT_TRUE(alias.ok()) << alias.error().message();
  base::Result<Bundle> nth = Get("scene-analysis-nth");
  ASSERT_TRUE(nth.ok());
  // The bundle keeps the name that was asked for, while its template is the one served for
  // "scene-analysis-nth".
  EXPECT_EQ(alias->kind, "scene-analysis");
  EXPECT_EQ(alias->version, "2.1.0");
  EXPECT_EQ(alias->templ, nth->templ);
  EXPECT_EQ(alias->templ, *FindFile(EmbeddedTree(), "templates/analyze-scene-nth.md"));
  EXPECT_EQ(alias->schema, *FindFile(EmbeddedTree(), "schemas/scene-schema.json"));
  std::string system(*FindFile(EmbeddedTree(), "system-prompts/scene-v2.md"));
  // Get strips the final newline of a system prompt, so the expected text loses its last character
  // as well.
  system.pop_back();
  EXPECT_EQ(alias->system, system);
  base::Result<Bundle> missing = Get("no-such-prompt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "prompt kind \"no-such-prompt\" not in registry");
}

TEST(BundleTest, GetReportsDeclaredFilesThatAreMissing) {
  // Entry a is found only after its path is cleaned, b names an unknown system prompt, c a known
  // one whose file is absent, and d an absent schema. The string must outlive the tree that views
  // it.
  std::string registry = R"({"systemPrompts":{"s-v1":{"file":"system-prompts/s.md","version":"1"}},
    "prompts":{"a":{"templateFile":"templates/./a.md","version":"1.0.0"},
               "b":{"systemPromptKey":"nope"},
               "c":{"systemPromptKey":"s-v1"},
               "d":{"schemaFile":"schemas/d.json"}}})";
  Tree tree;
  tree.registry = registry;
  tree.entries = {{"templates/a.md", "A"}};
  base::Result<Bundle> a = GetFrom(tree, "a");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->templ, "A");
  EXPECT_EQ(a->system, "");
  struct Case {
    const char* kind;
    const char* prefix;
  } cases[] = {{"b", "system prompt \"nope\" not in registry (referenced by \"b\")"},
               {"c", "read system prompt \"system-prompts/s.md\" for \"c\": "},
               {"d", "read schema schemas/d.json: readEmbedded schemas/d.json: "}};
  for (const Case& c : cases) {
    base::Result<Bundle> b = GetFrom(tree, c.kind);
    ASSERT_FALSE(b.ok()) << c.kind;
    EXPECT_EQ(b.error().message().rfind(c.prefix, 0), 0u) << b.error().message();
  }
  // The repeated member name must be refused while decoding. Were it accepted, the error would say
  // that kind "a" is not in the registry.
  tree.registry = "{\"prompts\":{},\"prompts\":{}}";
  base::Result<Bundle> dup = GetFrom(tree, "a");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message().rfind("decode prompt registry: ", 0), 0u);
}

TEST(JobsTest, TableLookups) {
  std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 18u);
  EXPECT_EQ(jobs.front().id, "scene-opening");
  EXPECT_EQ(jobs[6].name, "Stage 1 reading \u00b7 scene claims");
  EXPECT_EQ(PromptFor("scene-run-record"), "scene-analysis");
  EXPECT_EQ(PromptFor("stage1-scene-claims"), "scene-stage1-claims");
  // An unknown job gives an empty string, not an error.
  EXPECT_EQ(PromptFor("nope"), "");
  EXPECT_EQ(DefaultDomainFor("scene-opening"), "sceneFirst");
  EXPECT_EQ(DefaultDomainFor("scene-continuing"), "scene");
  EXPECT_EQ(DefaultDomainFor("scene-closing"), "sceneLast");
  // A job that is in the table but has no default domain also gives an empty string.
  EXPECT_EQ(DefaultDomainFor("scene-relations"), "");
  // Every job's prompt is served by Get.
  for (const Job& j : jobs) EXPECT_TRUE(Get(j.prompt).ok()) << j.prompt;
}

}  // namespace
}  // namespace tools::bot::prompts
