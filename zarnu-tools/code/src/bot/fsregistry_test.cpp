/*
 * Drives FileSystemPromptRegistry against directory trees written to temporary folders: either the
 * embedded prompts in full or a small manifest made for one test. Order matters within a test,
 * since files are rewritten or deleted between calls to tell a cached answer from a fresh read,
 * and the hit and miss counters add up from call to call. Expiry is tested with a clock that
 * returns a local variable, so time moves only when the test changes it. Errors are compared by
 * code and by whole message, or by prefix where the tail comes from the system or a parser.
 */
#include "zarnu-tools/code/src/bot/fsregistry.h"

#include <gtest/gtest.h>

#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/bot/testtree_testing.h"

namespace tools::bot {
namespace {

using errors::CodeOf;

// Writes the embedded prompt tree to a temporary directory and opens a registry on it. The clock
// lambda captures this, so the object must stay where it was built for as long as reg is used. If
// opening fails, reg stays null. The checks are EXPECT because the ASSERT macros return from the
// function and cannot be used in a constructor.
struct Shipped {
  base::ScopedTempDir tmp;
  base::Time now{1800000000, 0, 0};
  std::shared_ptr<FileSystemPromptRegistry> reg;
  Shipped() {
    EXPECT_FALSE(prompts::WriteTo(tmp.path()));
    auto r = FileSystemPromptRegistry::Open(tmp.path(), [this] { return now; });
    EXPECT_TRUE(r.ok());
    if (r.ok()) reg = *r;
  }
};

const base::Context ctx;

// Covers the ways opening can fail, in the order they are met: the path does not exist, it is a
// file, the manifest cannot be read, the manifest breaks a rule.
TEST(FileSystemRegistryTest, OpenRefusesMissingDirectoriesFilesAndBadManifests) {
  base::ScopedTempDir tmp;
  // The manifest goes into bad/ and not the top level, so the temporary directory itself serves as
  // the case with no registry.json. In bad/, prompt "a" lists its own id as an alias, which is the
  // collision the last case expects.
  writeTree(tmp.path(), {{"file", "x"}, {"bad/registry.json", "{\"prompts\":{\"a\":{\"aliases\":[\"a\"]}}}"}});
  struct Case {
    std::string dir;
    int code;
    std::string prefix;
  } cases[] = {
      {tmp.path() + "/missing", 2999, "prompt directory does not exist: " + tmp.path() + "/missing: "},
      {tmp.path() + "/file", 2999, "path is not a directory: " + tmp.path() + "/file"},
      {tmp.path(), 2999, "NewFileSystemPromptRegistry: failed to read registry metadata: "},
      {tmp.path() + "/bad", 3002, "NewFileSystemPromptRegistry: loadMetadata: registry alias \"a\" collides"},
  };
  for (const Case& c : cases) {
    auto r = FileSystemPromptRegistry::Open(c.dir);
    ASSERT_FALSE(r.ok()) << c.dir;
    EXPECT_EQ(CodeOf(r.error()), c.code) << r.error().message();
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the prefix. What follows differs by platform and is left unchecked.
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
  }
}

// Checks that each prompt named in the embedded manifest loads with a usable schema, then pins
// versions, domain defaults and one long history. Changing an embedded prompt's version means
// updating the table here too.
TEST(FileSystemRegistryTest, ShippedPromptsResolve) {
  Shipped s;
  ASSERT_TRUE(s.reg);
  // Holding the shared pointer keeps this metadata alive for the whole loop, whatever the registry
  // does with its own reference.
  auto meta = s.reg->metadata();
  for (const auto& [id, e] : meta->prompts) {
    auto p = s.reg->GetPrompt(ctx, id, "latest");
    ASSERT_TRUE(p.ok()) << id << ": " << p.error().message();
    EXPECT_FALSE(p->schema.fields.empty()) << id;
    EXPECT_EQ(p->version, e.version);
  }
  // Expected current version of chosen prompts, written out by hand so that a change in the
  // manifest shows up here.
  struct Latest {
    const char* id;
    const char* version;
  } latest[] = {{"scene-analysis-first", "2.1.0"},
                {"scene-analysis-nth", "2.1.0"},
                {"scene-analysis-last", "2.0.0"},
                {"scene-stage1-claims", "9.0.0"},
                {"scene-analysis-v2", "2.0.0"}};
  for (const Latest& l : latest) EXPECT_EQ(*s.reg->GetLatestVersion(ctx, l.id), l.version) << l.id;
  EXPECT_EQ(*s.reg->GetDefaultPromptID(ctx, "sceneFirst"), "scene-analysis-first");
  EXPECT_EQ(*s.reg->GetDefaultPromptID(ctx, "scene"), "scene-analysis-nth");
  EXPECT_EQ(*s.reg->GetDefaultPromptID(ctx, "sceneLast"), "scene-analysis-last");
  auto none = s.reg->GetDefaultPromptID(ctx, "weather");
  ASSERT_FALSE(none.ok());
  // A domain without a default is an error that names the domain, not an empty id.
  EXPECT_EQ(none.error().message(), "no default prompt found for domain: weather");

  auto versions = s.reg->GetAvailableVersions(ctx, "scene-stage1-claims");
  ASSERT_TRUE(versions.ok());
  // The history is listed newest first: the current 9.0.0 at index 0, then eight older versions.
  ASSERT_EQ(versions->size(), 9u);
  EXPECT_EQ((*versions)[0].version, "9.0.0");
  EXPECT_FALSE((*versions)[0].deprecated);
  for (size_t i = 1; i < 9; ++i) {
    // The expected version counts down with the index: i = 1 gives 8.0.0 and i = 8 gives 1.0.0.
    EXPECT_EQ((*versions)[i].version, std::to_string(9 - i) + ".0.0");
    EXPECT_TRUE((*versions)[i].deprecated);
  }
  EXPECT_FALSE(*s.reg->IsDeprecated(ctx, "scene-analysis-v2", "2.0.0"));  // "superseded" is not deprecated
}

// Shows that an alias resolves to the same template as the real id but takes a cache entry of its
// own, and that asking for another version still returns the current prompt.
TEST(FileSystemRegistryTest, AliasIsCachedApartAndTheVersionSelectsNothing) {
  Shipped s;
  auto alias = s.reg->GetPrompt(ctx, "scene-analysis", "2.1.0");
  ASSERT_TRUE(alias.ok());
  // The prompt carries the id that was asked for, here the alias, not the id it resolves to.
  EXPECT_EQ(alias->name, "scene-analysis");
  EXPECT_EQ(alias->version, "2.1.0");
  auto nth = s.reg->GetPrompt(ctx, "scene-analysis-nth", "2.1.0");
  ASSERT_TRUE(nth.ok());
  EXPECT_EQ(nth->templ, alias->templ);
  // One entry for the alias and one for scene-analysis-nth, although both hold the same template
  // text.
  EXPECT_EQ(s.reg->GetCacheStats().entries, 2);
  // Version 0.0.1 is not refused. The call succeeds and the prompt reports 2.1.0, so callers must
  // read the version from the result.
  auto old = s.reg->GetPrompt(ctx, "scene-analysis-nth", "0.0.1");
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->version, "2.1.0");
  EXPECT_EQ(old->metadata.at("systemPromptKey").string, "scene-v2");
}

// Walks the clock across the expiry limit. The first load at 1000 is good until 1300: a call at
// 1299 is a hit and a call at 1300 is a miss.
TEST(FileSystemRegistryTest, PromptCacheExpiresAfter300Seconds) {
  base::ScopedTempDir tmp;
  const char* manifest =
      R"({"prompts":{"p":{"templateFile":"templates/p.md","schemaFile":"schemas/p.json","version":"1.0.0"}}})";
  writeTree(tmp.path(), {{"registry.json", manifest},
                         {"templates/p.md", "one"},
                         {"schemas/p.json", R"({"properties":{"a":{"type":"string"}}})"}});
  base::Time now{1000, 0, 0};
  auto reg = *FileSystemPromptRegistry::Open(tmp.path(), [&] { return now; });
  EXPECT_EQ(reg->GetPrompt(ctx, "p", "1.0.0")->templ, "one");
  // Changing the file straight after the first load makes the returned text show its source: "one"
  // can come only from the cache, "two" only from a new read.
  writeTree(tmp.path(), {{"templates/p.md", "two"}});
  now.unix_seconds += 299;
  EXPECT_EQ(reg->GetPrompt(ctx, "p", "1.0.0")->templ, "one");  // served from the cache, no file read
  CacheStats st = reg->GetCacheStats();
  // The first call missed and the second hit, so the ratio is 1 / 2 = 0.5.
  EXPECT_EQ(st.hits, 1);
  EXPECT_EQ(st.misses, 1);
  EXPECT_DOUBLE_EQ(st.hit_ratio, 0.5);
  // The clock now reads exactly 1300. An entry whose age equals the limit already counts as
  // expired.
  now.unix_seconds += 1;
  EXPECT_EQ(reg->GetPrompt(ctx, "p", "1.0.0")->templ, "two");
  EXPECT_EQ(reg->GetCacheStats().misses, 2);
  // A failed load removes the stale entry.
  ASSERT_FALSE(base::Fs().Remove(tmp.path() + "/templates/p.md"));
  // The reload at 1300 runs until 1600, and this moves the clock to 1601, so the registry has to
  // go back to the deleted file.
  now.unix_seconds += 301;
  EXPECT_FALSE(reg->GetPrompt(ctx, "p", "1.0.0").ok());
  EXPECT_EQ(reg->GetCacheStats().entries, 0);
}

// Gives each prompt a single defect, so that each message can be tied to one check in the load
// path.
TEST(FileSystemRegistryTest, PromptFailures) {
  base::ScopedTempDir tmp;
  // Some defects are easy to miss. In "noversion" the version is the number 2, which is reported
  // as a missing version. In "nofields" the only property is a string where an object is expected,
  // so it does not count as a field. An empty templateFile is reported as if the prompt were not
  // in the registry.
  const char* manifest = R"({"prompts":{
    "empty":{"templateFile":"","version":"1"},
    "notemplate":{"templateFile":"templates/none.md","version":"1"},
    "noschema":{"templateFile":"templates/t.md","version":"1"},
    "missingschema":{"templateFile":"templates/t.md","schemaFile":"schemas/none.json","version":"1"},
    "noversion":{"templateFile":"templates/t.md","schemaFile":"schemas/s.json","version":2},
    "nofields":{"templateFile":"templates/t.md","schemaFile":"schemas/n.json","version":"1"},
    "badschema":{"templateFile":"templates/t.md","schemaFile":"schemas/bad.json","version":"1"}}})";
  writeTree(tmp.path(), {{"registry.json", manifest},
                         {"templates/t.md", "T"},
                         {"schemas/s.json", R"({"properties":{"a":{"type":"string"}}})"},
                         {"schemas/n.json", R"({"properties":{"a":"not an object"}})"},
                         {"schemas/bad.json", "[1,"}});
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  struct Case {
    const char* id;
    int code;
    const char* message;
  } cases[] = {
      {"nope", 3003, "GetPrompt: prompt not found in registry: nope"},
      {"empty", 3003, "GetPrompt: prompt not found in registry: empty"},
      {"notemplate", 3003, "GetPrompt: template not found: templates/none.md"},
      {"noschema", 3002,
       "GetPrompt: loadPromptFromRegistry: validate prompt: prompt missing required field: schema.name"},
      {"missingschema", 3003, "GetPrompt: schema not found: schemas/none.json"},
      {"noversion", 3002, "GetPrompt: loadPromptFromRegistry: validate prompt: prompt missing required field: version"},
      {"nofields", 3002, "GetPrompt: loadPromptFromRegistry: validate prompt: prompt schema has no fields"},
  };
  for (const Case& c : cases) {
    auto p = reg->GetPrompt(ctx, c.id, "1");
    ASSERT_FALSE(p.ok()) << c.id;
    EXPECT_EQ(p.error().message(), c.message);
    EXPECT_EQ(CodeOf(p.error()), c.code) << c.id;
  }
  // Kept out of the table because the message ends with the parser's own text, so only its
  // beginning is compared.
  auto bad = reg->GetPrompt(ctx, "badschema", "1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(
      bad.error().message().rfind("GetPrompt: loadPromptFromRegistry: failed to parse schema JSON: badschema: ", 0),
      0u);
  // With no schema file declared, GetSchema goes through GetPrompt, and the message carries the
  // prefixes of both calls.
  auto schema = reg->GetSchema(ctx, "noschema");
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(
      schema.error().message(),
      "GetSchema: GetPrompt: loadPromptFromRegistry: validate prompt: prompt missing required field: schema.name");
  // With a schema file declared but absent, the message names the path and the prompt that
  // declares it, without the GetPrompt prefix.
  auto declared = reg->GetSchema(ctx, "missingschema");
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error().message(), "schema not found: schemas/none.json (declared by prompt missingschema)");
}

// Covers how a version list is built from the current entry and its history, how it is ordered,
// and how deprecation affects the latest version.
TEST(FileSystemRegistryTest, VersionHistories) {
  base::ScopedTempDir tmp;
  const char* manifest = R"({"prompts":{
    "h":{"templateFile":"templates/h.md","version":"1.2","versions":[{"version":"1.9.0","file":"templates/old.md"},{"version":"1.10.0"},{"file":"x"},{"version":"1.2","file":"templates/kept.md"}]},
    "dep":{"templateFile":"t","version":"2.0.0","versions":[{"version":"1.0.0","deprecated":true},{"version":"2.0.0","status":"deprecated"}]},
    "bare":{"templateFile":"t","version":""}}})";
  writeTree(tmp.path(), {{"registry.json", manifest}});
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  auto h = *reg->GetAvailableVersions(ctx, "h");
  // Four history entries plus the current one give three versions: the entry with only a file is
  // dropped, and the two that say 1.2 become one.
  ASSERT_EQ(h.size(), 3u);
  // Parts compare as numbers, so 1.10.0 comes before 1.9.0; as text the order would be the other
  // way round.
  EXPECT_EQ(h[0].version, "1.10.0");
  // This history entry names no file, so it takes the prompt's current templateFile.
  EXPECT_EQ(h[0].file, "templates/h.md");
  EXPECT_EQ(h[1].version, "1.9.0");
  EXPECT_EQ(h[2].version, "1.2");
  EXPECT_EQ(h[2].file, "templates/kept.md");               // the history entry wins over the current one
  EXPECT_EQ(*reg->GetLatestVersion(ctx, "dep"), "2.0.0");  // all deprecated: the newest
  EXPECT_TRUE(*reg->IsDeprecated(ctx, "dep", "1.0.0"));
  // Asking about a version that is not listed is an error, not a plain "no".
  auto missing = reg->IsDeprecated(ctx, "dep", "3.0.0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "version not found: dep (version 3.0.0)");
  auto bare = *reg->GetAvailableVersions(ctx, "bare");
  // A prompt with an empty version and no history still yields one entry, with the version left
  // empty.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].version, "");
  // Pins the comparison rules. Missing parts count as zero, so "2" equals "2.0.0"; a leading v is
  // skipped; a fourth part makes a version greater; and a -rc1 suffix ranks above the plain
  // version.
  struct Cmp {
    const char* a;
    const char* b;
    int want;
  } cmps[] = {{"2", "2.0.0", 0},  {"v1.2", "1.2.0", 0},    {"1.10.0", "1.9.0", 1}, {"1.0.0-rc1", "1.0.0", 1},
              {"V2", "1.0.0", 1}, {"1.2.3.4", "1.2.3", 1}, {"-1", "0", -1}};
  for (const Cmp& c : cmps) EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// Covers lookup by name and version, trimming of the text read, and the difference between a key
// that is not declared and one that leads nowhere.
TEST(FileSystemRegistryTest, SystemPromptsAndKeyedArtifacts) {
  base::ScopedTempDir tmp;
  const char* manifest = R"({"systemPrompts":{
      "x-v2":{"file":"system-prompts/x2.md","deprecated":true},
      "x-v1":{"file":"system-prompts/x1.md"},
      "noted-v1":{"file":"system-prompts/noted.md"},
      "open-v1":{"file":"system-prompts/open.md"},
      "lost-v1":{"file":"system-prompts/lost.md"}},
    "outputTemplates":{"o":{"file":"output-templates/o.md"}},
    "prompts":{"p":{"templateFile":"t","outputTemplateKey":"o","instructionBlockKey":"gone"},"q":{"templateFile":"t"}}})";
  writeTree(tmp.path(), {{"registry.json", manifest},
                         {"system-prompts/x2.md", "two\n"},
                         {"system-prompts/x1.md", "one\n\n"},
                         {"system-prompts/noted.md", "\n\n <!-- authoring note -->\n\nBody\n"},
                         {"system-prompts/open.md", "<!-- never closed\n"},
                         {"output-templates/o.md", "OUT\n"}});
  auto reg = *FileSystemPromptRegistry::Open(tmp.path());
  // With no version given, x-v2 is passed over as deprecated and x-v1 is chosen. Only one trailing
  // newline is removed, so "one\n\n" becomes "one\n".
  EXPECT_EQ(*reg->GetSystemPrompt(ctx, "x", ""), "one\n");
  // Naming the version outright reaches the deprecated entry.
  EXPECT_EQ(*reg->GetSystemPrompt(ctx, "x", "v2"), "two");
  EXPECT_EQ(*reg->GetSystemPrompt(ctx, "x-v2", ""), "two");  // bare key fallback, deprecated or not
  // The leading comment goes together with the blank lines around it, leaving just the body.
  EXPECT_EQ(*reg->GetSystemPrompt(ctx, "noted", ""), "Body");
  // A comment that never closes is kept as text; only the final newline is removed.
  EXPECT_EQ(*reg->GetSystemPrompt(ctx, "open", ""), "<!-- never closed");
  auto none = reg->GetSystemPrompt(ctx, "scene", "v3");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "system prompt not found: scene (version: v3)");
  auto lost = reg->GetSystemPrompt(ctx, "lost", "v1");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(CodeOf(lost.error()), 3003);
  EXPECT_EQ(lost.error().message().rfind(
                "system prompt lost-v1 declares \"system-prompts/lost.md\", which could not be read: read artifact "
                "file \"system-prompts/lost.md\": ",
                0),
            0u);
  EXPECT_EQ(*reg->LoadOutputTemplate(ctx, "p"), "OUT");
  // Prompt q declares no output template, which gives an empty string and no error. Prompt p below
  // declares an instruction block that is absent, and that fails.
  EXPECT_EQ(*reg->LoadOutputTemplate(ctx, "q"), "");
  auto gone = reg->LoadInstructionBlock(ctx, "p");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "prompt p declares instructionBlockKey \"gone\", which is not in the registry");
  // The opening and closing marks may share their dashes: "<!-->" is taken as a whole comment.
  EXPECT_EQ(StripAuthoringNote("<!-->rest"), "rest");
}

// Deletes, adds and breaks files between calls to show which answers come from a cache, and what a
// failed refresh clears and keeps.
TEST(FileSystemRegistryTest, SchemaAndTemplateLoadsAreCachedUntilRefresh) {
  Shipped s;
  auto scene = s.reg->LoadSchemaJSON(ctx, "scene");
  ASSERT_TRUE(scene.ok());
  // The schema must come back exactly as embedded, with no reformatting.
  EXPECT_EQ(*scene, *prompts::FindFile(prompts::EmbeddedTree(), "schemas/scene-schema.json"));
  ASSERT_FALSE(base::Fs().Remove(s.tmp.path() + "/schemas/scene-schema.json"));
  EXPECT_TRUE(s.reg->LoadSchemaJSON(ctx, "scene").ok());  // a second call reads nothing
  auto unknown = s.reg->LoadPromptTemplate(ctx, "my-own");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "template not found: my-own");
  // The failed lookup above was not remembered: once the file exists, the next call finds it
  // without a refresh.
  writeTree(s.tmp.path(), {{"templates/my-own.md", "<!-- note -->\nMine"}});
  EXPECT_EQ(*s.reg->LoadPromptTemplate(ctx, "my-own"), "Mine");
  // Leaves an entry and a miss behind, so that the zero counts after the refresh prove a reset.
  EXPECT_TRUE(s.reg->GetPrompt(ctx, "character-story", "1.0.0").ok());
  // A broken manifest at refresh is reported; caches are emptied and the old
  // prompts stay resolvable.
  writeTree(s.tmp.path(), {{"registry.json", "{"}});
  base::Error err = s.reg->RefreshCache();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("loadMetadataLocked: failed to parse registry metadata JSON", 0), 0u);
  CacheStats st = s.reg->GetCacheStats();
  // None of the three counts can be negative, so a zero sum means each of them is zero.
  EXPECT_EQ(st.entries + st.hits + st.misses, 0);
  // Resolved through the metadata from before the failed refresh; the prompt cache is empty, so
  // the text is read from disk again.
  EXPECT_TRUE(s.reg->GetPrompt(ctx, "character-story", "1.0.0").ok());
  EXPECT_FALSE(s.reg->LoadSchemaJSON(ctx, "scene").ok());  // the schema cache was emptied
}

// Renders the three position templates twice, first with each variable empty and then with text in
// three of them, to check the optional sections and the place of the scene text.
TEST(FileSystemRegistryTest, ScenePositionTemplatesRenderStrictlyWithEmptyValues) {
  Shipped s;
  for (const char* id : {"scene-analysis-first", "scene-analysis-nth", "scene-analysis-last"}) {
    auto templ = s.reg->LoadPromptTemplate(ctx, id);
    ASSERT_TRUE(templ.ok());
    prompts::TemplateVars vars;
    for (const char* name : {"SCENE_TEXT", "PRIOR_SCENES", "ESTABLISHED_THEMES", "LOCATION", "OUTLINE_POSITION",
                             "SCENE_NUMBER", "SCENE_ID", "isFirst", "isLast", "sceneProgress", "STAGE1_CONTEXT",
                             "CLOSURE_THREADS", "OUTPUT_TEMPLATE", "ANALYSIS_INSTRUCTIONS"}) {
      // kError makes a variable missing from the map a failure, so each name is set even though
      // its value is empty. A template that gains a variable needs it added to this list.
      vars[name] = prompts::Value::String("");
    }
    auto out = prompts::RenderTemplate(id, *templ, vars, prompts::MissingKey::kError);
    ASSERT_TRUE(out.ok()) << id << ": " << out.error().message();
    // Empty outline and themes must drop their headings as well, not leave bare titles in the
    // prompt.
    EXPECT_EQ(out->find("Outline"), std::string::npos) << id;
    EXPECT_EQ(out->find("Themes Already Used"), std::string::npos) << id;
    // With values, the scene text sits right after the start marker and
    // before the first end marker; outline and themes appear.
    const std::string scene = "INT. KITCHEN - NIGHT\n\nMaya reads the letter.";
    vars["SCENE_TEXT"] = prompts::Value::String(scene);
    vars["OUTLINE_POSITION"] = prompts::Value::String("Act two opens");
    vars["ESTABLISHED_THEMES"] = prompts::Value::String("trust\n- family");
    out = prompts::RenderTemplate(id, *templ, vars, prompts::MissingKey::kError);
    ASSERT_TRUE(out.ok());
    const std::string start = "## Scene Text\n\n";
    size_t a = out->find(start);
    ASSERT_NE(a, std::string::npos) << id;
    // The search starts at a, so a marker that stands before the scene text cannot be matched.
    size_t b = out->find("\n\n---\n\n## Analysis Instructions", a);
    ASSERT_NE(b, std::string::npos) << id;
    EXPECT_EQ(out->compare(a + start.size(), scene.size(), scene), 0) << id;
    // Says that the scene ends at or before the end marker. The start marker is 15 characters and
    // the scene 44, so b must be at least a + 59.
    EXPECT_LT(a + start.size() + scene.size(), b + 1) << id;
    if (std::string(id) != "scene-analysis-first") {
      EXPECT_NE(out->find("Act two opens"), std::string::npos) << id;
      // The value starts with "trust" and no dash, so the template has to supply the first "- "
      // itself.
      EXPECT_NE(out->find("- trust\n- family\n"), std::string::npos) << id;
    }
    if (std::string(id) == "scene-analysis-last") {
      EXPECT_NE(out->find("## Threads to Close"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tools::bot
