/*
 * Checks the manifest reader on small literal manifests and then on the one built into the
 * program. The literal cases fix what is refused with an error and what is silently dropped, and
 * they compare the alias messages word for word. The last test follows the references in the
 * embedded manifest to files and to other sections, so an entry that points nowhere fails here.
 */
#include "zarnu-tools/code/src/bot/manifest.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"

namespace tools::bot {
namespace {

TEST(ManifestTest, MemberOrderDoesNotMatterAndRepeatsAndBadUTF8AreRefused) {
  auto a = ParseRegistryMetadata(R"({"version":"1","prompts":{"p":{"version":"2","templateFile":"t"}}})");
  auto b = ParseRegistryMetadata(R"({"prompts":{"p":{"templateFile":"t","version":"2"}},"version":"1"})");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)->version, (*b)->version);
  EXPECT_EQ((*a)->prompts.at("p").version, (*b)->prompts.at("p").version);
  EXPECT_EQ((*a)->prompts.at("p").template_file, (*b)->prompts.at("p").template_file);
  // Four inputs that must fail with the same code and message prefix: a repeated member name in a
  // nested object, a byte that is not valid UTF-8, a root that is an array, and truncated JSON.
  for (std::string bad : {std::string(R"({"prompts":{"p":{"version":"1","version":"2"}}})"),
                          std::string("{\"description\":\"\xff\"}"), std::string("[1]"), std::string("{")}) {
    auto r = ParseRegistryMetadata(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeMalformed);
    EXPECT_EQ(r.error().message().rfind("failed to parse registry metadata JSON", 0), 0u);
  }
}

// One manifest mixes good and wrongly typed members; parsing must succeed and keep just the good
// ones.
TEST(ManifestTest, WrongTypedMembersCountAsAbsent) {
  auto r = ParseRegistryMetadata(R"({"defaults":{"sceneAnalyzer":3,"x":"y"},"prompts":{
      "p":{"version":2,"aliases":"q","requiredVariables":["A",1,"B"],"graphOptimized":"yes",
           "versions":[{"file":"f"},{"version":"1.0.0","status":"deprecated"},{"version":"2.0.0","deprecated":true}]},
      "skipped":"not an object"},"systemPrompts":[]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const PromptRegistryEntry& p = (*r)->prompts.at("p");
  EXPECT_EQ(p.version, "");
  EXPECT_TRUE(p.aliases.empty());
  EXPECT_EQ(p.required_variables, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(p.graph_optimized);
  // Three entries are listed, but the first has a file and no version and is dropped.
  ASSERT_EQ(p.versions.size(), 2u);
  // Deprecated through its status alone, while the next entry is deprecated through its boolean
  // alone.
  EXPECT_TRUE(p.versions[0].deprecated);
  EXPECT_TRUE(p.versions[1].deprecated);
  EXPECT_EQ((*r)->prompts.count("skipped"), 0u);
  // Only "x" is left, because the value of "sceneAnalyzer" is a number.
  EXPECT_EQ((*r)->defaults.size(), 1u);
  // The section is an array here, which reads as an empty map.
  EXPECT_TRUE((*r)->system_prompts.empty());
}

// Whole messages are compared, so the claimant order and the choice of the reported alias are
// fixed as well. In the third case "z" comes first in the manifest, yet the message says (a, z).
TEST(ManifestTest, AliasCheck) {
  struct Case {
    const char* manifest;
    const char* want;  // empty: accepted
  } cases[] = {
      {R"({"prompts":{"a":{"aliases":["x"]},"b":{"aliases":[]}}})", ""},
      {R"({"prompts":{"a":{"aliases":["b"]},"b":{}}})",
       "registry alias \"b\" collides with the prompt id of the same name; it could never resolve (claimed by: a)"},
      {R"({"prompts":{"z":{"aliases":["x"]},"a":{"aliases":["x"]}}})",
       "registry alias \"x\" is claimed by more than one prompt (a, z); which one it resolves to is not deterministic"},
      {R"({"prompts":{"a":{"aliases":["x","x"]}}})",
       "registry alias \"x\" is claimed by more than one prompt (a, a); which one it resolves to is not deterministic"},
      // Both faults: the alias that sorts first is reported.
      {R"({"prompts":{"m":{"aliases":["n","c"]},"n":{},"o":{"aliases":["c"]}}})",
       "registry alias \"c\" is claimed by more than one prompt (m, o); which one it resolves to is not deterministic"},
  };
  for (const Case& c : cases) {
    auto r = ParseRegistryMetadata(c.manifest);
    // An accepted manifest has no error to look at, so the checks below are skipped for it.
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(r.ok()) << c.manifest;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.manifest;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(errors::CodeOf(r.error()), errors::kCodeMalformed);
  }
}

// The version, date and counts are exact, so a change to the embedded manifest that alters them
// needs a matching change here.
TEST(ManifestTest, ShippedManifestIsComplete) {
  auto r = ParseRegistryMetadata(prompts::EmbeddedTree().registry);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const RegistryMetadata& m = **r;
  EXPECT_EQ(m.version, "3.0.0");
  EXPECT_EQ(m.last_updated, "2026-08-22");
  EXPECT_EQ(m.prompts.size(), 19u);
  EXPECT_EQ(m.system_prompts.size(), 12u);
  std::string id;
  // The name is an alias, so the lookup must return the entry and also report the id of the prompt
  // that owns it.
  ASSERT_NE(m.LookupPrompt("scene-analysis", &id), nullptr);
  EXPECT_EQ(id, "scene-analysis-nth");
  auto has = [](std::string_view path) { return prompts::FindFile(prompts::EmbeddedTree(), path) != nullptr; };
  // Each prompt must have a template file, a schema file and a known system prompt. The output
  // template and instruction block are optional, but a key that is given must exist in its
  // section.
  for (const auto& [pid, p] : m.prompts) {
    EXPECT_TRUE(has(p.template_file)) << pid;
    EXPECT_TRUE(has(p.schema_file)) << pid;
    EXPECT_EQ(m.system_prompts.count(p.system_prompt_key), 1u) << pid;
    if (!p.output_template_key.empty()) {
      EXPECT_EQ(m.output_templates.count(p.output_template_key), 1u) << pid;
    }
    if (!p.instruction_block_key.empty()) {
      EXPECT_EQ(m.instruction_blocks.count(p.instruction_block_key), 1u) << pid;
    }
    // A version entry may leave its file empty; a file that is named must be in the tree.
    for (const PromptVersion& v : p.versions) EXPECT_TRUE(v.file.empty() || has(v.file)) << pid << " " << v.version;
    EXPECT_EQ(p.output_format, "JSON");
    EXPECT_FALSE(p.description.empty());
    EXPECT_FALSE(p.notes.empty());
  }
  for (const auto& [key, s] : m.system_prompts) {
    EXPECT_TRUE(has(s.file)) << key;
    EXPECT_EQ(s.status, "primary");
  }
  // These five sections share one entry type, so a single loop over pointers to the maps covers
  // them without copying.
  for (const auto* section :
       {&m.output_templates, &m.instruction_blocks, &m.report_templates, &m.rubrics, &m.eval_fixtures}) {
    for (const auto& [key, f] : *section) EXPECT_TRUE(has(f.file)) << key;
  }
  EXPECT_EQ(m.defaults.at("sceneFirstAnalyzer"), "scene-analysis-first");
  EXPECT_EQ(m.notes.size(), 6u);
}

}  // namespace
}  // namespace tools::bot
