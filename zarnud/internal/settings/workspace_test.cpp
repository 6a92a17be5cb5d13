/*
 * Covers the normal form, the enabled checks and the file round trip of a project's provider
 * settings. The inputs are deliberately untidy, with stray spaces, mixed case, repeats and blanks,
 * and the expectations are exact structures or exact bytes. Two tests guard where and how the file
 * is replaced: one reaches the project through a link and "..", the other simulates losing power
 * during a save.
 */
#include "zarnud/internal/settings/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"

namespace zarnud::settings {
namespace {

TEST(WorkspaceProviderConfig, NormalFormTrimsLowersDedupesAndSorts) {
  WorkspaceProviderConfig in;
  // Five entries become two: both spellings of openai merge, the blank ones go, and sorting puts
  // anthropic first.
  in.enabled_providers = {" OpenAI ", "openai", "", "Anthropic", "  "};
  // The key " openrouter" sorts first and gives M0 and m1; "OpenRouter" then adds only m2, as its
  // m1 is a repeat. The ollama list is blank throughout and is dropped, as is the blank provider.
  in.enabled_models = {
      {"OpenRouter", {" m2", "m1", "m2 ", ""}}, {" openrouter", {"M0", "m1"}}, {"ollama", {" ", ""}}, {" ", {"x"}}};
  // Only the first route has both a task and a provider. Its provider is lowered, while "Model-A"
  // keeps its capitals.
  in.task_routes = {
      {" analysis.text ", {" OpenRouter ", " Model-A "}}, {"media.voice", {" ", "m"}}, {" ", {"openai", "m"}}};
  WorkspaceProviderConfig out = NormalizeWorkspaceProviderConfig(in);
  EXPECT_EQ(out.enabled_providers, (std::vector<std::string>{"anthropic", "openai"}));
  ASSERT_EQ(out.enabled_models.size(), 1u);
  // The order is by byte value, so the capital "M0" comes before "m1".
  EXPECT_EQ(out.enabled_models.at("openrouter"), (std::vector<std::string>{"M0", "m1", "m2"}));
  ASSERT_EQ(out.task_routes.size(), 1u);
  EXPECT_EQ(out.task_routes.at("analysis.text"), (TaskRoute{"openrouter", "Model-A"}));
  // Normalising twice must change nothing, because a saved file passes through the normal form
  // again when it is loaded.
  EXPECT_EQ(NormalizeWorkspaceProviderConfig(out), out);
  EXPECT_EQ(NormalizeWorkspaceProviderConfig(WorkspaceProviderConfig{}), WorkspaceProviderConfig{});
}

TEST(WorkspaceProviderConfig, EnabledTests) {
  WorkspaceProviderConfig open;
  WorkspaceProviderConfig narrow;
  // The lists are written in normal form already, since the checks normalise only their arguments.
  narrow.enabled_providers = {"ollama", "openrouter"};
  narrow.enabled_models = {{"openrouter", {"Model-A"}}};
  struct Case {
    const WorkspaceProviderConfig* config;
    std::string provider, model;
    bool provider_enabled, model_enabled;
  };
  // The two answers are independent: openai is not enabled, yet its empty model is. For ollama any
  // model passes because it has no list, and "model-a" fails against "Model-A" by case alone.
  std::vector<Case> cases = {
      {&open, "anything", "any", true, true},
      {&narrow, " OLLAMA ", "whatever", true, true},
      {&narrow, "openai", "", false, true},
      {&narrow, "OpenRouter", " Model-A ", true, true},
      {&narrow, "openrouter", "model-a", true, false},
      {&narrow, "openrouter", "  ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + "/" + c.model);
    EXPECT_EQ(c.config->ProviderEnabled(c.provider), c.provider_enabled);
    EXPECT_EQ(c.config->ModelEnabled(c.provider, c.model), c.model_enabled);
  }
}

TEST(WorkspaceProviderConfig, SaveWritesTheNormalFormAndLoadReadsIt) {
  base::ScopedTempDir dir;
  // Neither proj nor .zarnu exists, so the save has to create both levels.
  std::string path = dir.path() + "/proj/.zarnu/providers.json";
  WorkspaceProviderConfig c;
  c.enabled_providers = {" OpenAI ", "openai"};
  c.task_routes = {{"analysis.text", {"OpenAI", ""}}};
  ASSERT_FALSE(SaveWorkspaceProviderConfig(path, c));
  base::Result<std::string> text = base::ReadFile(path);
  ASSERT_TRUE(text.ok());
  // The unused enabled_models key and the route's empty model are left out, and the text ends
  // without a newline.
  EXPECT_EQ(*text,
            "{\n"
            "  \"enabled_providers\": [\n"
            "    \"openai\"\n"
            "  ],\n"
            "  \"task_routes\": {\n"
            "    \"analysis.text\": {\n"
            "      \"provider\": \"openai\"\n"
            "    }\n"
            "  }\n"
            "}");
  base::Result<WorkspaceProviderConfig> loaded = LoadWorkspaceProviderConfig(path);
  ASSERT_TRUE(loaded.ok());
  // What comes back is the normal form, not the untidy configuration that was passed in.
  EXPECT_EQ(*loaded, NormalizeWorkspaceProviderConfig(c));

  // Saving an empty configuration replaces the old content with "{}" and does not remove the file.
  ASSERT_FALSE(SaveWorkspaceProviderConfig(path, WorkspaceProviderConfig{}));
  EXPECT_EQ(*base::ReadFile(path), "{}");
}

TEST(WorkspaceProviderConfig, LoadIsStrict) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/providers.json";
  // Nothing has been written yet, so this is the missing file case, unlike the empty file below,
  // which is refused.
  base::Result<WorkspaceProviderConfig> missing = LoadWorkspaceProviderConfig(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, WorkspaceProviderConfig{});
  // In turn: an empty file, only spaces, a repeated key and a string where a list belongs.
  for (std::string bytes :
       {"", "  ", R"({"enabled_providers":["a"],"enabled_providers":["b"]})", R"({"enabled_providers":"a"})"}) {
    SCOPED_TRACE(bytes);
    base::WriteTree(dir.path(), {{"providers.json", bytes}});
    EXPECT_FALSE(LoadWorkspaceProviderConfig(path).ok());
  }
  // Strictness does not extend to unknown keys: "other" is ignored, and " X " is still normalised
  // to "x".
  base::WriteTree(dir.path(), {{"providers.json", R"({"other":1,"enabled_providers":[" X "]})"}});
  base::Result<WorkspaceProviderConfig> loaded = LoadWorkspaceProviderConfig(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->enabled_providers, (std::vector<std::string>{"x"}));
}

// A project spelled through a link to another folder and "..", which leads
// up from the link's target: its file is the one in the folder the file
// system reaches, whether the project folder is there or the save makes it,
// and a project where the text, cleaned, would lead is neither read nor
// changed.
TEST(WorkspaceProviderConfig, AProjectThroughALinkAndDotDotKeepsItsFileWhereTheWalkLeads) {
  struct Case {
    const char* name;
    const char* project;  // below <root>/far/..
    bool made;            // whether the project folder exists before the save
  } cases[] = {
      {"an existing project", "p.tolq", true},
      {"a project folder not made yet", "p.tolq", false},
      {"a project two folders down, neither made yet", "films/p.tolq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string root = dir.path();
    std::filesystem::create_directories(root + "/elsewhere/dir");
    // The link makes far/.. lead to elsewhere, so the project lies below elsewhere, while the
    // cleaned text would put it directly below the root, where the decoy waits.
    std::filesystem::create_directory_symlink(root + "/elsewhere/dir", root + "/far");
    const std::string reached = root + "/elsewhere/" + c.project;
    // In the other cases the folder is missing until the save, so the path has to be right before
    // the project exists.
    if (c.made) std::filesystem::create_directories(reached);
    const std::string decoy = root + "/" + c.project;
    const std::string decoy_file = R"({"enabled_providers":["ollama"]})";
    base::WriteTree(decoy, {{".zarnu/providers.json", decoy_file}});

    const std::string path = WorkspaceProviderConfigPath(root + "/far/../" + c.project);
    base::Result<WorkspaceProviderConfig> empty = LoadWorkspaceProviderConfig(path);
    ASSERT_TRUE(empty.ok()) << empty.error().message();
    // An empty result shows that the decoy was not read, as its list would have given ollama.
    EXPECT_EQ(*empty, WorkspaceProviderConfig{});
    WorkspaceProviderConfig next;
    next.enabled_providers = {"openai"};
    base::Error err = SaveWorkspaceProviderConfig(path, next);
    ASSERT_FALSE(err) << err.message();
    // Reads through the direct path without the link, so a wrong path cannot hide by being used
    // for both the write and the check.
    base::Result<std::string> written = base::ReadFile(reached + "/.zarnu/providers.json");
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(*written, "{\n  \"enabled_providers\": [\n    \"openai\"\n  ]\n}");
    base::Result<WorkspaceProviderConfig> loaded = LoadWorkspaceProviderConfig(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(*loaded, next);
    EXPECT_EQ(base::ReadFile(decoy + "/.zarnu/providers.json").value(), decoy_file);
    // Exactly one entry means that no temporary or other file was left beside the decoy's
    // settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(decoy + "/.zarnu"), {}), 1);
  }
}

TEST(WorkspaceProviderConfig, PowerLossNeverLeavesAFileThatReadsRefuse) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/providers.json";
  const std::string before = R"({"enabled_providers":["ollama"]})";
  WorkspaceProviderConfig next;
  next.enabled_providers = {"openai"};
  base::PowerLossTable t;
  t.root = dir.path();
  t.setup = [&] { base::WriteTree(dir.path(), {{"providers.json", before}}); };
  t.op = [&] { return SaveWorkspaceProviderConfig(path, next); };
  // Reduces what a reader gets to the one enabled provider: "ollama" is the old file and "openai"
  // the new one. A missing or emptied configuration gives "none" and a damaged file "unreadable",
  // so both stand out from the two accepted outcomes.
  t.state = [&] {
    // Leftover temporaries are not the file; what matters is what readers get.
    base::Result<WorkspaceProviderConfig> read = LoadWorkspaceProviderConfig(path);
    if (!read.ok()) return "unreadable: " + read.error().message();
    return read->enabled_providers.empty() ? std::string("none") : read->enabled_providers.front();
  };
  base::RunPowerLossTable(t, "ollama", "openai");
}

}  // namespace
}  // namespace zarnud::settings
