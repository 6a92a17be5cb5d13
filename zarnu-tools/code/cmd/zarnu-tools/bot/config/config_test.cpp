/*
 * Checks how providers are configured, how the prompt directory is found and how registries are
 * loaded. The provider test reads the configuration that a hook on the process-wide factory copies
 * just before each creation, so no model has to answer. The directory test grows one temporary
 * tree step by step, and each expectation depends on the directories made so far, so its steps
 * cannot be reordered freely. The hook stays installed for the life of the process, while the
 * replaced configuration store is swapped for a default one before the test ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/providerfactory.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/registryfactory.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/bot/providers/factory.h"

namespace tools::botcmd::config {
namespace {

TEST(ProviderFactoryTest, ChatCompletionsPath) {
  // Covers each way through the function: an empty URL, a plain host, several trailing slashes,
  // and URLs left alone because they already contain "/v1/" or "/api/". A path with neither, such
  // as /base/, is kept and extended.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"http://localhost:11434", "http://localhost:11434/v1/chat/completions"},
      {"http://localhost:1234//", "http://localhost:1234/v1/chat/completions"},
      {"http://h/v1/chat/completions", "http://h/v1/chat/completions"},
      {"http://h/api/chat", "http://h/api/chat"},
      {"http://h/base/", "http://h/base/v1/chat/completions"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ensureChatCompletionsPath(in), want) << in;
}

// The configuration each creation hands the process factory.
std::optional<providers::ProviderConfig>& lastConfig() {
  // Static because the hook outlives the test that installs it and keeps writing here. The value
  // is empty until the first creation.
  static std::optional<providers::ProviderConfig> c;
  return c;
}

TEST(ProviderFactoryTest, OperationsFillTheConfiguration) {
  // Guards against a second hook if the test is repeated in the same process.
  static bool hooked = false;
  if (!hooked) {
    providers::ProcessFactory().AddBeforeCreationHook([](const providers::ProviderConfig& c) {
      lastConfig() = c;
      // An empty error lets the creation go on.
      return base::Error();
    });
    hooked = true;
  }
  const base::Context ctx = base::Background();
  DefaultProviderFactory f;
  ASSERT_TRUE(f.CreateOllama(ctx, "http://localhost:11434", "m1").ok());
  // The host alone was passed in; the factory added the path. The key and token limit below keep
  // their defaults because a local runtime sets neither.
  EXPECT_EQ(lastConfig()->base_url, "http://localhost:11434/v1/chat/completions");
  EXPECT_EQ(lastConfig()->api_key, "");
  EXPECT_EQ(lastConfig()->max_tokens, 0);
  EXPECT_EQ(lastConfig()->model, "m1");
  ASSERT_TRUE(f.CreateOpenAI(ctx, "sk-test", "gpt-x").ok());
  EXPECT_EQ(lastConfig()->api_key, "sk-test");
  EXPECT_EQ(lastConfig()->max_tokens, 2000);
  EXPECT_EQ(lastConfig()->model, "gpt-x");
  // An empty model is the configured default.
  tools::bot::SetProviderConfigStore(std::make_shared<tools::bot::ProviderConfigStore>(
      std::map<std::string, tools::bot::ProviderConfigEntry>{{"lmstudio", {"local-one", {}, {}}}}, "x", true));
  // The empty model makes the factory look up "lmstudio" in the store just installed, which
  // answers "local-one".
  ASSERT_TRUE(f.CreateLMStudio(ctx, "http://localhost:1234", "").ok());
  EXPECT_EQ(lastConfig()->model, "local-one");
  EXPECT_EQ(lastConfig()->base_url, "http://localhost:1234/v1/chat/completions");
  // Puts a default store back, since the store is shared by the whole process and the test entry
  // would otherwise leak into later tests.
  tools::bot::SetProviderConfigStore(std::make_shared<tools::bot::ProviderConfigStore>());
  // Hosted providers refuse an empty key, each under its own prefix.
  base::Result<std::shared_ptr<providers::Provider>> claude = f.CreateClaudeAI(ctx, "", "");
  ASSERT_FALSE(claude.ok());
  // The message uses the display label "Claude.ai", not the type name "claude-ai".
  EXPECT_EQ(claude.error().message().rfind("create Claude.ai provider: ", 0), 0u) << claude.error().message();
  base::Result<std::shared_ptr<providers::Provider>> groq = f.CreateGroq(ctx, "", "");
  ASSERT_FALSE(groq.ok());
  EXPECT_EQ(groq.error().message().rfind("create groq provider: ", 0), 0u);
  EXPECT_NE(f.CreateMock(), nullptr);
}

// Creates every leading part of the path in turn. For "/a/b" the first slash finds cur empty and
// is skipped, the second makes "/a", and the extra step at i == path.size() makes "/a/b". Results
// of mkdir are ignored, so parts that already exist do no harm.
void mkdirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
    }
    if (i < path.size()) cur.push_back(path[i]);
  }
}

TEST(PromptDirTest, SearchOrder) {
  base::ScopedTempDir tmp;
  const std::string root = tmp.path();
  const std::string home = root + "/home";
  const std::string work = root + "/a/b/c/work";
  mkdirs(home);
  mkdirs(work + "/prompts");
  mkdirs(root + "/a/code/src/bot/prompts");
  // Only the folder of this program is created, not the program itself; the search needs just its
  // location.
  const std::string program = root + "/opt/x/bin/zarnu-tools";
  mkdirs(root + "/opt/x/bin");

  // The override is returned untested, trimmed.
  EXPECT_EQ(resolvePromptRegistryPath({" /no/such/dir \t", home, work, program}), "/no/such/dir");
  // Neither home candidate exists: the upward search from the working
  // directory wins over prompts under it.
  EXPECT_EQ(resolvePromptRegistryPath({"", home, work, program}), root + "/a/code/src/bot/prompts");
  // The second home candidate, then the first.
  mkdirs(home + "/.local/share/zarnu-tools/prompts");
  // The second candidate is created before the first on purpose: with the first in place, the
  // second would never be returned.
  EXPECT_EQ(resolvePromptRegistryPath({"", home, work, program}), home + "/.local/share/zarnu-tools/prompts");
  mkdirs(home + "/.zarnu/prompts");
  EXPECT_EQ(resolvePromptRegistryPath({"", home, work, program}), home + "/.zarnu/prompts");
  // Only the program's ancestors hold one.
  mkdirs(root + "/opt/code/src/bot/prompts");
  EXPECT_EQ(resolvePromptRegistryPath({"", root + "/nohome", root + "/opt/x", program}),
            root + "/opt/code/src/bot/prompts");
  // Nothing anywhere: the home default, or without a home the relative path.
  mkdirs(root + "/empty");
  // The home directory does not exist either, so the default is a path to report, not one that was
  // checked.
  EXPECT_EQ(resolvePromptRegistryPath({"", root + "/nohome", root + "/empty", ""}), root + "/nohome/.zarnu/prompts");
  // A home made only of spaces counts as no home.
  EXPECT_EQ(resolvePromptRegistryPath({"", "  ", root + "/empty", ""}), "code/src/bot/prompts");
  // Only those two answers are fallbacks; the override counts as found even
  // when it names nothing.
  EXPECT_FALSE(searchPromptRegistryPath({"", root + "/nohome", root + "/empty", ""}).found);
  EXPECT_FALSE(searchPromptRegistryPath({"", "  ", root + "/empty", ""}).found);
  EXPECT_TRUE(searchPromptRegistryPath({" /no/such/dir ", root + "/nohome", root + "/empty", ""}).found);
  EXPECT_TRUE(searchPromptRegistryPath({"", home, root + "/empty", ""}).found);
  EXPECT_TRUE(searchPromptRegistryPath({"", root + "/nohome", root + "/opt/x", program}).found);
  EXPECT_EQ(defaultGlobalPromptDir(""), "");
  // The trailing slash is accepted. The climb passes work, c and b before a holds
  // code/src/bot/prompts; the prompts folder directly under work does not count for this function.
  EXPECT_EQ(findPromptDirFrom(root + "/a/b/c/work/"), root + "/a/code/src/bot/prompts");
  EXPECT_EQ(findPromptDirFrom(root + "/opt/x/bin"), root + "/opt/code/src/bot/prompts");
  // The .zarnu and .local candidates under home belong to the wider search, not to this climb. The
  // result also relies on no parent of the temporary directory holding a code/src/bot/prompts
  // folder.
  EXPECT_EQ(findPromptDirFrom(home), std::nullopt);
}

TEST(RegistryFactoryTest, LoadErrorsAndCache) {
  base::ScopedTempDir tmp;
  DefaultRegistryFactory f;
  const base::Context ctx = base::Background();
  EXPECT_EQ(f.LoadRegistry(ctx, "").error().message(), "registry path cannot be empty");
  const std::string missing = tmp.path() + "/missing";
  EXPECT_EQ(f.LoadRegistry(ctx, missing).error().message(), "registry path does not exist: " + missing);
  const std::string file = tmp.path() + "/file";
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the load.
  std::ofstream(file) << "x";
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> not_dir = f.LoadRegistry(ctx, file);
  EXPECT_EQ(not_dir.error().message(), "failed to load registry from " + file + ": path is not a directory: " + file);
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> first = f.LoadRegistry(ctx, PROMPT_TREE_DIR);
  ASSERT_TRUE(first.ok()) << first.error().message();
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> second = f.LoadRegistry(ctx, PROMPT_TREE_DIR);
  ASSERT_TRUE(second.ok());
  // Compares addresses, not contents: both callers share the same registry object.
  EXPECT_EQ(first->get(), second->get()) << "one registry per directory";
}

}  // namespace
}  // namespace tools::botcmd::config
