/*
 * Checks which variables reach a child, using a credential store that is installed for the length
 * of a test, with or without accounts. Entries are planted either in a list given to EnvFrom or in
 * the process's own environment, and the result is searched by prefix.
 */
#include "zarnud/internal/childenv/childenv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::childenv {
namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool has(const std::vector<std::string>& env, const std::string& prefix) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

TEST(ChildEnvTest, StripsCredentialVariablesAndAliases) {
  InstalledStore store;
  EXPECT_EQ(store.installed(), 26);
  // "NOEQUALS" has no value and must pass through unchanged.
  base::Result<std::vector<std::string>> env = EnvFrom(
      base::Background(),
      {"PATH=/bin", "OPENAI_API_KEY=sk-planted", "ANTHROPIC_API_KEY=a", "GITHUB_TOKEN=alias", "NOEQUALS", "KEEP=1"});
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_FALSE(has(*env, "OPENAI_API_KEY="));
  EXPECT_FALSE(has(*env, "ANTHROPIC_API_KEY="));
  EXPECT_FALSE(has(*env, "GITHUB_TOKEN="));
  EXPECT_TRUE(has(*env, "PATH=/bin"));
  EXPECT_TRUE(has(*env, "KEEP=1"));
  EXPECT_TRUE(has(*env, "NOEQUALS"));
}

TEST(ChildEnvTest, EnvForLetsTheNamedProvidersThrough) {
  InstalledStore store;
  ScopedEnv vars;
  vars.Set("GH_TOKEN", "gh-kept");
  vars.Set("OPENAI_API_KEY", "sk-stripped");
  base::Result<std::vector<std::string>> env = EnvFor(base::Background(), {"github"});
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_TRUE(has(*env, "GH_TOKEN=gh-kept"));
  EXPECT_FALSE(has(*env, "OPENAI_API_KEY="));
  // From here on the store without accounts is the one in use, so the same call must fail even
  // though a provider is named.
  InstalledStore empty(false);
  env = EnvFor(base::Background(), {"github"});
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().message().rfind("child environment: ", 0), 0u) << env.error().message();
}

TEST(ChildEnvTest, EmptyStoreGivesNoEnvironment) {
  InstalledStore store(false);
  base::Result<std::vector<std::string>> env = Env(base::Background());
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().message().rfind("child environment: credentials: the store defines no accounts", 0), 0u)
      << env.error().message();
}

TEST(ChildEnvTest, ForProviderInstall) {
  const char* tmp = std::getenv("TMPDIR");
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  std::string saved = tmp ? tmp : "";
  unsetenv("TMPDIR");
  setenv("ZARNU_CUSTODY_PATH", "/x/custody.json", 1);
  std::vector<std::string> env = ForProviderInstall();
  // The environment is restored before the assertions, since a failing ASSERT leaves the test at
  // once.
  unsetenv("ZARNU_CUSTODY_PATH");
  if (tmp) setenv("TMPDIR", saved.c_str(), 1);
  // With TMPDIR unset three of the four names remain; HOME and PATH must be set where the test
  // runs.
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(env[0].rfind("HOME=", 0), 0u);
  EXPECT_EQ(env[1].rfind("PATH=", 0), 0u);
  EXPECT_EQ(env[2], "ZARNU_CUSTODY_PATH=/x/custody.json");
}

}  // namespace
}  // namespace zarnud::childenv
