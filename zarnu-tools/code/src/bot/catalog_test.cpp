/*
 * Exercises the file-system registry and the JSON forms of the catalog and report records. The
 * first test writes the embedded prompts to a temporary directory and looks up, lists and renders
 * what they declare. The second builds a small tree by hand, with entries whose files are absent
 * and files no entry names, to pin down digests, error codes and variable checks. Each registry is
 * opened only after its tree is written. The last test needs no registry and compares marshalled
 * records with exact strings.
 */
#include "zarnu-tools/code/src/bot/catalog.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/diff.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/testtree_testing.h"

namespace tools::bot {
namespace {

using errors::CodeOf;
const base::Context ctx;

// The id alone is not enough, since a listing may hold one id under two kinds. The result points
// into list, so the list has to outlive it, and it is null when nothing matches.
const ArtifactMetadata* findListed(const std::vector<ArtifactMetadata>& list, const std::string& id,
                                   const std::string& kind) {
  for (const ArtifactMetadata& a : list) {
    if (a.id == id && a.kind == kind) return &a;
  }
  return nullptr;
}

TEST(CatalogTest, ShippedAliasResolvesToThePromptAndListingShowsBoth) {
  base::ScopedTempDir tmp;
  ASSERT_FALSE(prompts::WriteTo(tmp.path()));
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  // The id asked for and the id returned differ: the alias leads to scene-analysis-nth, and the
  // metadata carries the resolved name.
  auto a = reg->GetArtifact(ctx, "scene-analysis", "");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->metadata.id, "scene-analysis-nth");
  EXPECT_EQ(a->metadata.kind, "prompt");
  EXPECT_EQ(a->metadata.hash, base::DigestText(a->content));
  auto old = reg->GetArtifact(ctx, "scene-analysis-nth", "1.0.0");
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->metadata.version, "1.0.0");
  auto list = *reg->ListArtifacts(ctx);
  // The same name is also listed as an eval fixture in its own right, so the alias does not hide
  // it from the listing.
  EXPECT_NE(findListed(list, "scene-analysis", "eval_fixture"), nullptr);
  const ArtifactMetadata* nth = findListed(list, "scene-analysis-nth", "prompt");
  ASSERT_NE(nth, nullptr);
  EXPECT_EQ(nth->system_message_id, "scene-v2");
  EXPECT_EQ(nth->schema_id, "scene-schema");
  EXPECT_EQ(nth->family, "scene-analysis-nth");
  EXPECT_EQ(nth->used_for,
            (std::vector<std::string>{"Scene analysis \u00b7 continuing scene", "Scene analysis \u00b7 run record"}));
  ASSERT_EQ(nth->versions.size(), 4u);
  EXPECT_EQ(nth->versions.front().version, "2.1.0");  // last declared first
  const ArtifactMetadata* scene_schema = findListed(list, "scene-schema", "schema");
  ASSERT_NE(scene_schema, nullptr);
  EXPECT_EQ(scene_schema->used_by, (std::vector<std::string>{"scene-analysis-first", "scene-analysis-last",
                                                             "scene-analysis-nth", "scene-analysis-v2"}));
  const ArtifactMetadata* system = findListed(list, "character-v2", "system_message");
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->used_by.size(), 3u);
  // 19 prompts, 16 schemas, 12 system messages, 3 declared files.
  EXPECT_EQ(list.size(), 50u);
  for (size_t i = 1; i < list.size(); ++i) {
    // Strict order by id and then kind, which also rules out two entries with the same pair.
    EXPECT_TRUE(list[i - 1].id < list[i].id || (list[i - 1].id == list[i].id && list[i - 1].kind < list[i].kind));
  }
  // Asking for a version the schema does not have is an error; there is no fallback to the current
  // text.
  auto schema = reg->GetArtifact(ctx, "scene-schema", "1.0.0");
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().message(), "artifact scene-schema has no version 1.0.0");
  auto rendered = reg->RenderArtifact(ctx, "coverage-summary", "", {{"STORY_TITLE", prompts::Value::String("Noir")}});
  ASSERT_TRUE(rendered.ok());
  // The given title fills the heading, while a variable with no value prints as <no value> instead
  // of failing the render.
  EXPECT_EQ(rendered->text.rfind("# Coverage summary: Noir\n\nStory: <no value>\n", 0), 0u);
  EXPECT_EQ(rendered->provenance.kind, "report_template");
}

TEST(CatalogTest, ResolutionDigestsAndFailures) {
  base::ScopedTempDir tmp;
  // Neither gone.md nor lost.md is written below, and no entry names free.json or secret.json.
  // Both versions of old are deprecated, and it shares its template and schema with live.
  const char* manifest = R"({
    "systemPrompts":{"sys-v1":{"file":"system-prompts/sys.md","version":"1.0.0"},
                     "gone-v1":{"file":"system-prompts/gone.md","version":"1.0.0"}},
    "prompts":{
      "live":{"templateFile":"templates/live.md","schemaFile":"schemas/shared-schema.json","version":"2.0.0",
              "versions":[{"version":"1.0.0","file":""},{"version":"2.0.0","file":"templates/live.md"}],
              "requiredVariables":["A","B"],"optionalVariables":["C"]},
      "old":{"templateFile":"templates/live.md","schemaFile":"schemas/shared-schema.json","version":"1.0.0",
             "versions":[{"version":"1.0.0","deprecated":true},{"version":"0.9.0","deprecated":true}]},
      "lost":{"templateFile":"templates/lost.md","version":"1.0.0"}},
    "rubrics":{"r":{"file":"rubrics/r.md","version":"1.0.0"}}})";
  writeTree(tmp.path(), {{"registry.json", manifest},
                         {"templates/live.md", "<!-- note -->\nHello {{.A}}\n"},
                         {"schemas/shared-schema.json", "{}"},
                         {"schemas/free.json", "{\"free\":true}"},
                         {"secret.json", "{}"},
                         {"system-prompts/sys.md", "System\r\n"},
                         {"rubrics/r.md", "Rubric\n"}});
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  auto live = reg->GetArtifact(ctx, "live", "1.0.0");
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->metadata.source, "templates/live.md");      // an empty version file reads the template
  EXPECT_EQ(live->content, "<!-- note -->\nHello {{.A}}\n");  // the note stays in the catalogue's text
  auto sys = reg->GetArtifact(ctx, "sys-v1", "");
  ASSERT_TRUE(sys.ok());
  // Exactly one line feed comes off the end of a system message: "System\r\n" becomes "System\r",
  // and the digest covers that shortened text.
  EXPECT_EQ(sys->content, "System\r");
  EXPECT_EQ(sys->metadata.hash, base::DigestText("System\r"));
  auto rubric = reg->GetArtifact(ctx, "r", "1.0.0");
  ASSERT_TRUE(rubric.ok());
  // A rubric keeps its final newline in the content, yet its hash equals the digest of the text
  // without it.
  EXPECT_EQ(rubric->content, "Rubric\n");
  EXPECT_EQ(rubric->metadata.hash, base::DigestText("Rubric"));
  // A schema file is found by its base name even though the manifest does not mention it.
  auto free = reg->GetArtifact(ctx, "free", "");
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(free->metadata.kind, "schema");
  EXPECT_EQ(free->metadata.source, "schemas/free.json");
  // The tree does hold a secret.json one level above schemas, so the first id shows that a path in
  // an id is refused rather than followed. Every id here gets the same message and code as an
  // unknown one.
  for (const char* id : {"../secret", "a/b", "..", "nothing"}) {
    auto r = reg->GetArtifact(ctx, id, "");
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().message(), std::string("artifact not found: ") + id);
    EXPECT_EQ(CodeOf(r.error()), 2999);
  }
  auto lost = reg->GetArtifact(ctx, "lost", "");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(CodeOf(lost.error()), 2999);
  EXPECT_EQ(lost.error().message().rfind("failed to read artifact content: lost: ", 0), 0u);
  // Identity can still be had when the text cannot be read: a prompt with no template file has an
  // empty hash.
  EXPECT_EQ(reg->GetArtifactProvenance(ctx, "lost", "")->hash, "");
  auto gone = reg->GetArtifact(ctx, "gone-v1", "");
  ASSERT_FALSE(gone.ok());
  // A missing system message file has its own code, 3003 instead of 2999, and its identity carries
  // the digest of empty text, not an empty hash.
  EXPECT_EQ(CodeOf(gone.error()), 3003);
  EXPECT_EQ(reg->GetArtifactProvenance(ctx, "gone-v1", "")->hash, base::DigestText(""));
  EXPECT_EQ(reg->GetArtifact(ctx, "sys-v1", "2.0.0").error().message(), "artifact sys-v1 has no version 2.0.0");

  auto list = *reg->ListArtifacts(ctx);
  const ArtifactMetadata* shared = findListed(list, "shared-schema", "schema");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->used_by, (std::vector<std::string>{"live", "old"}));  // live prompts first
  const ArtifactMetadata* old = findListed(list, "old", "prompt");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->retained);
  EXPECT_EQ(old->family, "live");
  // Unreadable files do not fail the listing; the entries appear with the same hashes that the
  // provenance calls gave.
  EXPECT_EQ(findListed(list, "lost", "prompt")->hash, "");
  const ArtifactMetadata* freeListed = findListed(list, "free", "schema");
  ASSERT_NE(freeListed, nullptr);
  EXPECT_TRUE(freeListed->used_by.empty());
  EXPECT_EQ(findListed(list, "gone-v1", "system_message")->hash, base::DigestText(""));

  // Presence goes by key, not by value: A is null and C is an empty string, yet both count as
  // present. Only B has no key, and that one missing required name makes the result invalid.
  auto vv = reg->ValidateVariables(ctx, "live", "", {{"A", prompts::Value::Null()}, {"C", prompts::Value::String("")}});
  ASSERT_TRUE(vv.ok());
  EXPECT_FALSE(vv->valid);
  EXPECT_EQ(vv->required.present, std::vector<std::string>{"A"});
  EXPECT_EQ(vv->required.missing, std::vector<std::string>{"B"});
  EXPECT_EQ(vv->optional.present, std::vector<std::string>{"C"});
  EXPECT_EQ(reg->ValidateVariables(ctx, "nope", "", {}).error().message(), "prompt not found: nope");
  // Rendering does not enforce required variables, so an empty set still succeeds and A prints as
  // <no value>.
  auto rendered = reg->RenderArtifact(ctx, "live", "", {});
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(rendered->text, "<!-- note -->\nHello <no value>\n");
  // The file changes after the registry was opened, and the next render sees the new text. The
  // name has no leading dot, so the failure comes at the parse step.
  writeTree(tmp.path(), {{"templates/live.md", "{{TITLE}}"}});
  auto broken = reg->RenderArtifact(ctx, "live", "", {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("failed to render artifact: live: parse artifact template: ", 0), 0u);
}

}  // namespace
}  // namespace tools::bot

namespace tools::bot {
namespace {

TEST(RecordsTest, JsonFormsLeaveOutEmptyMembers) {
  ArtifactContent c;
  c.metadata.id = "p";
  c.metadata.kind = "prompt";
  c.metadata.versions = {ListedVersion{"1.0.0", "", false, ""}};
  c.content = "";
  // The empty released and status members vanish, but deprecated and content are written even when
  // false or empty.
  EXPECT_EQ(*jsonx::Marshal(c),
            R"({"id":"p","kind":"prompt","versions":[{"version":"1.0.0","deprecated":false}],"content":""})");
  c.metadata.retained = true;
  // The retained member was absent above while false and appears once it is true.
  EXPECT_NE(jsonx::Marshal(c.metadata)->find(R"("retained":true)"), std::string::npos);
  // Empty lists here are written as [] and not left out, so a reader can count on both lists.
  EXPECT_EQ(*jsonx::Marshal(VariableValidation{}),
            R"({"valid":false,"required":{"present":[],"missing":[]},"optional":{"present":[],"missing":[]}})");
  ArtifactDiff d;
  d.id = "p";
  d.from.version = "1";
  d.to.version = "2";
  // An unchanged diff still states changed as false, while unset members of from and to are
  // dropped.
  EXPECT_EQ(*jsonx::Marshal(d), R"({"id":"p","from":{"version":"1"},"to":{"version":"2"},"changed":false})");
  EvalReport r;
  r.prompt = "p";
  // The zero counts stay in the output; only the empty last member of the case is left out.
  r.cases = {EvalCaseResult{"a", "schema", true, ""}};
  EXPECT_EQ(
      *jsonx::Marshal(r),
      R"({"prompt":"p","ok":false,"total":0,"passed":0,"failed":0,"cases":[{"name":"a","mode":"schema","pass":true}]})");
}

}  // namespace
}  // namespace tools::bot
