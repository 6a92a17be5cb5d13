/*
 * Resolves tasks against JSON files in a temporary directory and compares the route or the refusal
 * text. A test may write a global config.json, a project's .zarnu/providers.json or both, and then
 * calls ResolveProviderModel, mostly through the fixture's helper. Some cases name catalogue
 * entries directly, while others search ListProviders for an entry with the needed gap, so the
 * provider catalogue is an input to these tests as much as the files are.
 */
#include "zarnud/internal/settings/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::settings {
namespace {

// Neither JSON file exists until a test writes it, so a test that skips write runs with no global
// and no project settings. The .zarnu folder is made up front because std::ofstream creates files
// but not folders.
class ResolveTest : public ::testing::Test {
 protected:
  ResolveTest() {
    config_ = dir_.path() + "/config.json";
    project_ = dir_.path() + "/project";
    (void)base::MkdirAll(project_ + "/.zarnu", 0755);
  }
  // Opening truncates, so a second write to the same path replaces the first text. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the next
  // resolve.
  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Leaves workspace_path at its default, so the project file is found from project_ as it is for
  // a real caller.
  base::Result<ResolveResult> resolve(const std::string& task, const std::string& provider, const std::string& model) {
    return ResolveProviderModel(project_, task, provider, model, config_);
  }
  base::ScopedTempDir dir_;
  std::string config_, project_;
};

TEST_F(ResolveTest, NoRoute) {
  // The empty task becomes "analysis.text" in the refusal, and a model without a provider does not
  // count as an explicit route.
  base::Result<ResolveResult> r = resolve("", "", "only-a-model");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "no provider configured for task \"analysis.text\": set it in the workspace task_route, or in global "
            "provider_profiles[\"analysis.text\"], or pass an explicit provider");
  // The text names the task and so varies; the identity is what a caller can test for.
  EXPECT_TRUE(base::Is(r.error(), ErrNoProviderConfigured()));
  // The default decision route applies from the global file.
  r = resolve("decision.presence", "", "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // No config.json was written in this test, yet the built-in route reports the global source.
  EXPECT_EQ(*r, (ResolveResult{"openrouter", "typesafe/jev-1.13", "global.provider_profiles", "decision.presence"}));
}

TEST_F(ResolveTest, OverrideAndCatalogueChecks) {
  // Spaces and capitals around the provider are normalised, and the ":latest" suffix does not make
  // the model count as unmeasured.
  base::Result<ResolveResult> r = resolve("decision.presence", "  OpenRouter ", "typesafe/jev-1.13:latest");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Provider, "openrouter");
  EXPECT_EQ(r->Source, "override");
  EXPECT_EQ(resolve("", "nope", "").error().message(), "unknown provider \"nope\"");
  // The blank provider is refused first, although the task "x" is not a real one either.
  EXPECT_EQ(EnsureProviderModel(" ", "", "x", "s").error().message(), "provider is required");
  // A provider that does not offer the task.
  for (const Provider& p : ListProviders()) {
    bool text = std::find(p.Capabilities.begin(), p.Capabilities.end(), "analysis.text") != p.Capabilities.end();
    if (text || p.Capabilities.empty()) continue;
    EXPECT_EQ(resolve("analysis.text", p.ID, "m").error().message(), DoesNotOfferReason(p.ID, "analysis.text"));
    break;
  }
  // A model the provider does not list is not measured.
  r = resolve("decision.presence", "openrouter", "vendor/unlisted");
  EXPECT_EQ(r.error().message(), UnmeasuredReason("openrouter", "vendor/unlisted"));
  // A listed model without the task among its capabilities.
  for (const Provider& p : ListProviders()) {
    // Looks for a task the provider offers but one of its models does not declare, so the provider
    // check passes and the model check must refuse.
    for (const ProviderModel& m : p.Models) {
      for (const std::string& task : p.Capabilities) {
        // Media tasks follow a different measurement rule, and a model with no declared
        // capabilities gives the message no list to print.
        if (task.starts_with("media.") || m.Capabilities.empty()) continue;
        if (std::find(m.Capabilities.begin(), m.Capabilities.end(), task) != m.Capabilities.end()) continue;
        base::Result<ResolveResult> bad = EnsureProviderModel(p.ID, m.ID, task, "override");
        ASSERT_FALSE(bad.ok());
        EXPECT_NE(bad.error().message().find("does not support task \"" + task + "\" (it declares ["),
                  std::string::npos)
            << bad.error().message();
        return;
      }
    }
  }
}

TEST_F(ResolveTest, ProjectRoutes) {
  write(project_ + "/.zarnu/providers.json",
        R"({"enabled_providers":["ollama"],"task_routes":{"analysis.text":{"provider":"openrouter"}}})");
  write(config_, R"({"provider_profiles":{"analysis.text":{"provider":"openrouter","model":"typesafe/jev-1.13"}}})");
  // The global route for the same task is usable, so this refusal shows that the project's route
  // is taken first and that a disallowed provider does not fall through to the global one.
  EXPECT_EQ(resolve("", "", "").error().message(), "provider \"openrouter\" not enabled for workspace");
  write(
      project_ + "/.zarnu/providers.json",
      R"({"enabled_models":{"openrouter":["a"]},"task_routes":{"decision.presence":{"provider":"openrouter","model":"b"}}})");
  // There is no enabled_providers list, so the provider passes and the check reaches the model:
  // "b" is not in ["a"].
  EXPECT_EQ(resolve("decision.presence", "", "").error().message(),
            "model \"b\" not enabled for provider \"openrouter\"");
  write(project_ + "/.zarnu/providers.json",
        R"({"task_routes":{"decision.presence":{"provider":"openrouter","model":"typesafe/jev-1.13"}}})");
  EXPECT_EQ(resolve("decision.presence", "", "")->Source, "workspace.task_route");
  // A broken project file falls back to the global route.
  write(project_ + "/.zarnu/providers.json", "{broken");
  // config.json still names only analysis.text, so the route found here for decision.presence is
  // the built-in one.
  EXPECT_EQ(resolve("decision.presence", "", "")->Source, "global.provider_profiles");
}

// A project spelled through a link to another folder and "..": its routes
// are those of the project the file system reaches, not of the one where
// the text, cleaned, would lead.
TEST_F(ResolveTest, ProjectRoutesOfASpellingThroughALinkAndDotDot) {
  std::filesystem::create_directories(dir_.path() + "/elsewhere/dir");
  // With far pointing at elsewhere/dir, the file system walks far/../film to elsewhere/film, while
  // cleaning the text first would give film beside the link, the decoy.
  std::filesystem::create_directory_symlink(dir_.path() + "/elsewhere/dir", dir_.path() + "/far");
  const std::string reached = dir_.path() + "/elsewhere/film";
  const std::string decoy = dir_.path() + "/film";
  for (const std::string& folder : {reached, decoy}) ASSERT_FALSE(base::MkdirAll(folder + "/.zarnu", 0755));
  write(reached + "/.zarnu/providers.json",
        R"({"task_routes":{"decision.presence":{"provider":"openrouter","model":"typesafe/jev-1.13"}}})");
  // The decoy enables only ollama but routes to openrouter, so reading it by mistake would end in
  // a refusal and not in a similar result.
  write(decoy + "/.zarnu/providers.json",
        R"({"enabled_providers":["ollama"],"task_routes":{"decision.presence":{"provider":"openrouter"}}})");
  base::Result<ResolveResult> r =
      ResolveProviderModel(dir_.path() + "/far/../film", "decision.presence", "", "", config_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (ResolveResult{"openrouter", "typesafe/jev-1.13", "workspace.task_route", "decision.presence"}));
}

}  // namespace
}  // namespace zarnud::settings
