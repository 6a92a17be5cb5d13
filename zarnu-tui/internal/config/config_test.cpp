/*
 * Exercises loading, saving and path resolution on real files, with HOME pointed at a temporary
 * folder for each fixture test. Most tests write a file, call the function and compare exact text
 * or message prefixes, so a change in key order, spacing or wording shows up here. The two locking
 * tests involve a second process, because the lock has to hold between programs. The last one
 * repeats a save under simulated power loss and checks what a load then sees.
 */
#include "zarnu-tui/internal/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/env_testing.h"
#include "base/fileio.h"
#include "base/filelock.h"
#include "base/held_lock_testing.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tui::config {
namespace {

// A temporary home folder for one test.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : home_("HOME", dir_.path().c_str()) {}

  const std::string& home() const { return dir_.path(); }
  std::string path() const { return home() + "/.zarnu/config.json"; }

  // An existing folder is accepted, so a test can call this repeatedly. The file is overwritten
  // directly, without the lock or a temporary, which is why tests call it only while no other
  // process is using the file.
  void write(const std::string& text) {
    ASSERT_EQ(::mkdir((home() + "/.zarnu").c_str(), 0700) == 0 || errno == EEXIST, true);
    std::ofstream(path(), std::ios::binary) << text;
  }
  // A read failure comes back as its message in angle brackets, so a failed comparison shows the
  // reason instead of an empty string.
  std::string read() const {
    base::Result<std::string> text = base::ReadFile(path());
    return text.ok() ? *text : "<" + text.error().message() + ">";
  }

  base::Context ctx_ = base::Background();

 private:
  // Must stay declared before home_: members are initialised in declaration order, and home_ takes
  // its value from this folder's path.
  base::ScopedTempDir dir_;
  base::ScopedEnv home_;
};

TEST_F(ConfigTest, MissingFileGivesTheDefaultsAndWritesThem) {
  base::Result<domain::Config> loaded = LoadConfig(ctx_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->provider, "ollama");
  EXPECT_EQ(loaded->projects_root, home() + "/zarnu/projects");
  EXPECT_EQ(loaded->overwrite_policy, "prompt");
  EXPECT_FALSE(loaded->onboarding_complete);
  // Compares the whole text, which also proves that the empty "model" and "zarnu_tools_path" are
  // left out and that no line feed follows the closing brace.
  EXPECT_EQ(read(), "{\n  \"provider\": \"ollama\",\n  \"projects_root\": \"" + home() +
                        "/zarnu/projects\",\n  \"overwrite_policy\": \"prompt\",\n  \"onboarding_complete\": false\n}");
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type that st_mode also
  // carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((home() + "/.zarnu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(base::ReadFile(path() + ".tmp").ok());
}

TEST_F(ConfigTest, LoadNormalisesProviderAndPolicyExactly) {
  struct Case {
    std::string file;
    std::string provider;
    std::string policy;
  };
  // "OpenAI" and " openai" are not blank, so they get past the defaults and fail the exact
  // comparison; the fourth case is blank in both fields and is filled in earlier. "mock" shows
  // that a provider without a default model is still accepted.
  const Case cases[] = {
      {R"({"provider":"OpenAI"})", "ollama", "prompt"},
      {R"({"provider":"mock","overwrite_policy":"rename"})", "mock", "rename"},
      {R"({"provider":" openai","overwrite_policy":"Rename"})", "ollama", "prompt"},
      {R"({"provider":"  ","overwrite_policy":" "})", "ollama", "prompt"},
      {R"({"overwrite_policy":"overwrite"})", "ollama", "overwrite"},
  };
  for (const Case& c : cases) {
    write(c.file);
    base::Result<domain::Config> loaded = LoadConfigFromPath(ctx_, path());
    ASSERT_TRUE(loaded.ok()) << c.file << ": " << loaded.error().message();
    EXPECT_EQ(loaded->provider, c.provider) << c.file;
    EXPECT_EQ(loaded->overwrite_policy, c.policy) << c.file;
    EXPECT_EQ(loaded->projects_root, "") << "the root gets no default on load";
  }
}

TEST_F(ConfigTest, SaveKeepsWhatOthersOwnAndDropsEmptiedKeys) {
  write(R"({"zeta": [1, {"b": 2, "a": 1}], "features": {"x": true}, "model": "llama3",
            "provider": "openai", "inference": {"preference": "cloud"}, "Alpha": "1e2",
            "zarnu_tools_path": "/opt/zt", "onboarding_complete": true, "projects_root": "/p"})");
  base::Result<domain::Config> loaded = LoadConfigFromPath(ctx_, path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->model, "llama3");
  EXPECT_EQ(loaded->zarnu_tools_path, "/opt/zt");
  EXPECT_TRUE(loaded->onboarding_complete);
  // The file on disk still holds both values at this point. If the save kept them as foreign
  // members, the emptied keys would reappear in the text compared below.
  loaded->model = "";
  loaded->zarnu_tools_path = "";
  loaded->overwrite_policy = "bogus";
  // An error converts to true, so ASSERT_FALSE means the save succeeded.
  ASSERT_FALSE(SaveConfigToPath(ctx_, path(), &*loaded));
  EXPECT_EQ(loaded->overwrite_policy, "prompt") << "normalised in place";
  // Only the top level is sorted: "Alpha" leads because capitals have lower byte values, while "b"
  // stays ahead of "a" inside "zeta". The nested values are indented afresh.
  EXPECT_EQ(read(), R"({
  "provider": "openai",
  "projects_root": "/p",
  "overwrite_policy": "prompt",
  "onboarding_complete": true,
  "Alpha": "1e2",
  "features": {
    "x": true
  },
  "inference": {
    "preference": "cloud"
  },
  "zeta": [
    1,
    {
      "b": 2,
      "a": 1
    }
  ]
})");
  // A file that holds no object keeps nothing.
  for (const char* text : {"", "[1,2]", "\"text\""}) {
    write(text);
    ASSERT_FALSE(SaveConfigToPath(ctx_, path(), &*loaded));
    EXPECT_EQ(read().find("Alpha"), std::string::npos) << text;
  }
}

// Covers a repeated member, text that is not JSON and a number where a string belongs. Each has to
// be reported, not replaced by defaults; only the prefix is compared, since the parser's own words
// follow it.
TEST_F(ConfigTest, UnreadableTextStopsTheLoad) {
  for (const char* text : {R"({"provider":"mock","provider":"openai"})", "not json", R"({"model": 5})"}) {
    write(text);
    base::Result<domain::Config> loaded = LoadConfigFromPath(ctx_, path());
    ASSERT_FALSE(loaded.ok()) << text;
    EXPECT_EQ(loaded.error().message().rfind("failed to load config from " + path() + ": failed to parse config: ", 0),
              0u)
        << loaded.error().message();
  }
}

TEST_F(ConfigTest, TildePathsAndTheToolPath) {
  // "~/" in the configuration path and "~" alone as the projects root.
  base::Result<domain::Config> loaded = LoadConfigFromPath(ctx_, "  ~/.zarnu/config.json ");
  // The home folder is still empty, so this load creates the file. Finding it at path() afterwards
  // proves that the blanks were trimmed and "~/" was expanded.
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_TRUE(base::ReadFile(path()).ok());
  domain::Config config = *loaded;
  // "~c" is the odd one: only the tilde is removed, so it lands in the folder c under home, not in
  // the home of a user named c.
  const std::pair<std::string, std::string> roots[] = {
      {"~", home()}, {"~/a/b", home() + "/a/b"}, {"~c", home() + "/c"}, {home() + "/d", home() + "/d"}};
  for (const auto& [root, want] : roots) {
    config.projects_root = root;
    base::Result<std::string> dir = ResolveProjectsDir(config);
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    EXPECT_EQ(*dir, want);
    struct stat st;
    EXPECT_EQ(::stat(want.c_str(), &st), 0) << want;
  }
  config.projects_root = "";
  EXPECT_EQ(ResolveProjectsDir(config).error().message(), "projects directory is empty");

  // A configured tool path that is not there falls back to PATH.
  std::string bin = home() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  std::string fake = bin + "/zarnu-tools";
  std::ofstream(fake) << "#!/bin/sh\n";
  // The stream creates the file without execute permission, which a search along PATH requires.
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  // PATH is narrowed to this one folder so that a zarnu-tools installed on the machine cannot be
  // found instead.
  base::ScopedEnv path_env("PATH", bin.c_str());
  config.zarnu_tools_path = home() + "/missing/zarnu-tools";
  ASSERT_TRUE(ResolveCLIPath(config).ok());
  EXPECT_EQ(*ResolveCLIPath(config), fake);
  config.zarnu_tools_path = path();  // anything that exists wins, unchanged
  EXPECT_EQ(*ResolveCLIPath(config), path());
  base::ScopedEnv empty_path("PATH", "");
  config.zarnu_tools_path = "";
  EXPECT_EQ(
      ResolveCLIPath(config).error().message().rfind("zarnu-tools not found in PATH and no override configured: ", 0),
      0u);
}

// "mock" is a valid provider without a model, and "OpenAI" misses because the lookup is exact. No
// fixture is needed, as neither function touches files or HOME.
TEST(DefaultModelForProviderTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"openai", "gpt-4o-mini"},      {"ollama", "qwen3"}, {"groq", "qwen/qwen3-32b"},
      {"voicebox", "Qwen/Qwen3-TTS"}, {"mock", ""},        {"OpenAI", ""},
  };
  for (const auto& [provider, model] : cases) EXPECT_EQ(DefaultModelForProvider(provider), model) << provider;
  domain::Config config;
  // A default-constructed config has neither provider nor model, so both parts of the label come
  // from fallbacks.
  EXPECT_EQ(ActiveAIConfigLabel(config), "provider ollama, model qwen3");
  config.provider = " openai ";
  EXPECT_EQ(ActiveAIConfigLabel(config), "provider openai, model gpt-4o-mini");
  config.provider = "mock";
  EXPECT_EQ(ActiveAIConfigLabel(config), "provider mock, model default");
  config.model = " llama ";
  EXPECT_EQ(ActiveAIConfigLabel(config), "provider mock, model llama");
}

TEST_F(ConfigTest, SaveWaitsForTheDaemonsLockThenGivesUp) {
  // Also creates the folder, which must be there before the other process can open the lock file
  // in it.
  write(R"({"provider":"mock"})");
  std::string lock = path() + ".lock";
  // The save gives up after 2 s; the other process holds the lock until the
  // test releases it, or for twice the bound should the save never give up.
  const auto bound = std::chrono::milliseconds(2000) + base::ScaledBound(std::chrono::seconds(3));
  base::HeldLock daemon(lock, 2 * bound);
  ASSERT_TRUE(daemon.held());

  domain::Config config;
  config.provider = "openai";
  auto start = std::chrono::steady_clock::now();
  base::Error err = SaveConfigToPath(ctx_, path(), &config);
  auto waited = std::chrono::steady_clock::now() - start;
  daemon.Release();
  EXPECT_EQ(err.message().rfind("failed to save config: lock " + lock + ": held by another process after 2000 ms: ", 0),
            0u)
      << err.message();
  // Slightly under the 2,000 ms limit to allow for timing slack; a save that gave up at the first
  // refusal would fail here.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, bound);
  // The lock is taken before anything is written, so a save that times out leaves the old text
  // untouched.
  EXPECT_EQ(read(), R"({"provider":"mock"})");
}

TEST_F(ConfigTest, TwoProcessesLoseNoKey) {
  // One process saves the terminal UI's keys, the other changes a key of its
  // own under the same lock, as the daemon does.
  auto daemonLike = [&]() {
    for (int i = 1; i <= 50; ++i) {
      base::Result<base::FileLockRelease> held = base::LockFileExclusive(path() + ".lock");
      if (!held.ok()) return false;
      std::map<std::string, jsonx::RawValue> raw;
      base::Result<std::string> text = base::ReadFile(path());
      if (text.ok() && !text->empty() && jsonx::Unmarshal(*text, &raw)) return false;
      // Counts on from the number in the file, not from i, so a lost update stays visible: if one
      // save put back an older "rounds", the final value would be 49, not 50.
      int n = raw.count("rounds") ? std::stoi(raw["rounds"].text) : 0;
      raw["rounds"] = jsonx::RawValue{std::to_string(n + 1)};
      // Writes back every member it read, the terminal UI's included. The temporary has its own
      // name, apart from the ".tmp" that a save uses.
      std::ofstream(path() + ".daemon", std::ios::binary) << *jsonx::MarshalIndent(raw, "  ");
      // The result is stored first so that the lock is released before a failed rename ends the
      // loop.
      bool ok = ::rename((path() + ".daemon").c_str(), path().c_str()) == 0;
      (*held)();
      if (!ok) return false;
    }
    return true;
  };
  write("{}");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the fixture's destructors or the test framework's
  // reporting, which belong to the parent.
  if (child == 0) _exit(daemonLike() ? 0 : 1);
  for (int i = 1; i <= 50; ++i) {
    domain::Config config;
    config.provider = "mock";
    config.model = "m" + std::to_string(i);
    config.projects_root = "/p";
    ASSERT_FALSE(SaveConfigToPath(ctx_, path(), &config));
  }
  int status = 0;
  // Both sides must have finished before the file is judged. Whichever wrote last, it has to
  // contain the other's final value.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  base::Result<domain::Config> loaded = LoadConfigFromPath(ctx_, path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->model, "m50");
  EXPECT_NE(read().find("\"rounds\": 50"), std::string::npos) << read();
}

TEST_F(ConfigTest, PowerLossLeavesTheOldFileOrTheNew) {
  const std::string before = R"({"provider":"mock","features":{"x":true}})";
  write(before);
  domain::Config next;
  next.provider = "openai";
  next.projects_root = "/p";
  base::PowerLossTable t;
  t.root = home();
  t.setup = [&] { base::WriteTree(home(), {{".zarnu/config.json", before}}); };
  t.op = [&] {
    // The save normalises its argument in place, so each run gets a fresh copy and next stays the
    // same.
    domain::Config copy = next;
    return SaveConfigToPath(ctx_, path(), &copy);
  };
  t.state = [&] {
    // What a start-up reads; leftover temporaries and the lock file are not the file.
    base::Result<domain::Config> loaded = LoadConfigFromPath(ctx_, path());
    if (!loaded.ok()) return "unreadable: " + loaded.error().message();
    // The provider tells the outcomes apart: "mock" is the old file and "openai" the new one. A
    // vanished file would load as defaults and give "ollama", which matches neither.
    return loaded->provider;
  };
  std::vector<std::string> points = base::RunPowerLossTable(t, "mock", "openai");
  // Guards against a table that passes because it interrupted the save at hardly any point.
  EXPECT_GT(points.size(), 5u);
}

}  // namespace
}  // namespace tui::config
