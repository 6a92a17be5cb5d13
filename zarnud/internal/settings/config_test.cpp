/*
 * Checks how the configuration is read, changed, defaulted and located, mostly against real files
 * in a temporary folder that a test makes for itself. The usual path is writeFile for the starting
 * bytes, Update with a mutation (often from setKey), then readFile and an exact comparison, so key
 * order and whitespace count too. Harder conditions are staged around that path: a lock held
 * through a second descriptor, a forked second writer and simulated power loss. The Normalize
 * cases work on Config values in memory, and the path test changes the process environment and
 * puts it back.
 */
#include "zarnud/internal/settings/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/fsys.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"

namespace zarnud::settings {
namespace {

// WriteTree takes a folder and names relative to it, hence the split. The blank-file case relies
// on this also creating the missing sub folder.
void writeFile(const std::string& path, const std::string& bytes) {
  base::WriteTree(base::filepath::Dir(path), {{base::filepath::Base(path), bytes}});
}

// A failed read is recorded without stopping the test and yields "", so a later comparison with ""
// alone would not tell a failed read from an empty file.
std::string readFile(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

// The json argument must already be encoded JSON, so a string value needs its own quotes. Both
// arguments are captured by value because the returned mutation outlives them. The empty Error at
// the end means success and lets Update write.
Mutation setKey(const std::string& key, const std::string& json) {
  return [key, json](RawConfig& raw) {
    raw[key] = jsonx::RawValue{json};
    return base::Error();
  };
}

TEST(ConfigUpdate, KeepsForeignKeysAndSortsThem) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  writeFile(path, R"({"provider":"anthropic","zeta":{"b":[1, 2]},"model":"m1","onboarding_complete":true,)"
                  R"("setup":{"path":"basic"}})");
  // An Error tests true when it holds a failure, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(Update(path, setKey("setup", R"({"path":"advanced"})")));
  // The input order provider, zeta, model, onboarding_complete, setup comes back sorted, and the
  // nested [1, 2] is re-indented as well. The keys that Config does not know survive because the
  // mutation works on the raw map. No newline follows the last brace.
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"model\": \"m1\",\n"
            "  \"onboarding_complete\": true,\n"
            "  \"provider\": \"anthropic\",\n"
            "  \"setup\": {\n"
            "    \"path\": \"advanced\"\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  }\n"
            "}");
  // The lock file stays for the next writer.
  EXPECT_TRUE(base::Fs().Stat(path + ".lock").ok());
}

TEST(ConfigUpdate, MissingOrBlankFileGetsOnlyTheMutationsKeys) {
  // In the first round not even the sub folder exists, so Update has to create it; in the second
  // the file holds only whitespace. Both must end in the same bytes.
  for (bool blank : {false, true}) {
    base::ScopedTempDir dir;
    std::string path = dir.path() + "/sub/config.json";
    if (blank) writeFile(path, " \n\t\n");
    base::Result<Config> stored = ReadStored(path);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, Config{});
    ASSERT_FALSE(Update(path, setKey("setup", R"({"path":"basic"})")));
    EXPECT_EQ(readFile(path), "{\n  \"setup\": {\n    \"path\": \"basic\"\n  }\n}");
  }
}

TEST(ConfigUpdate, MutationErrorLeavesBytesAndReachesCaller) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  const std::string before = "{\"b\":1,   \"a\":2}";
  writeFile(path, before);
  base::Error refusal = base::Error::New("nothing to change");
  // The map is emptied before the refusal, so writing despite the error would show. The uneven
  // spacing in the original bytes would also expose a rewrite that kept the same keys.
  base::Error err = Update(path, [&](RawConfig& raw) {
    raw.clear();
    return refusal;
  });
  EXPECT_TRUE(err.SameAs(refusal));
  EXPECT_EQ(readFile(path), before);
}

TEST(ConfigUpdate, UnreadableFilesAreRefusedAndLeftUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;
  };
  // The three inputs are valid JSON whose top level is not an object, JSON that stops before a
  // value, and a string holding the byte 0xff, which never occurs in UTF-8.
  std::vector<Case> cases = {
      {"array", "[1]", ""},
      {"truncated", "{\"a\":", ""},
      {"bad utf8", "{\"a\":\"\xff\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    std::string path = dir.path() + "/config.json";
    writeFile(path, c.bytes);
    base::Error err = Update(path, setKey("x", "1"));
    const UnreadableConfigError* u = base::As<UnreadableConfigError>(err);
    ASSERT_NE(u, nullptr) << err.message();
    EXPECT_EQ(u->path, path);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // text after the prefix is the cause and is not compared.
    EXPECT_EQ(err.message().rfind("config " + path + " is unreadable, and is left unchanged: ", 0), 0u)
        << err.message();
    EXPECT_EQ(readFile(path), c.bytes);
  }
}

TEST(ConfigUpdate, RepeatedKeysAndNullAreReadPermissively) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  // Of a repeated key the last value wins, so a becomes 2. A top-level null further down counts as
  // an object without keys.
  writeFile(path, R"({"a":1,"a":2})");
  ASSERT_FALSE(Update(path, setKey("b", "true")));
  EXPECT_EQ(readFile(path), "{\n  \"a\": 2,\n  \"b\": true\n}");
  writeFile(path, "null");
  ASSERT_FALSE(Update(path, setKey("b", "true")));
  EXPECT_EQ(readFile(path), "{\n  \"b\": true\n}");
  // The strict reader refuses the repeated key.
  writeFile(path, R"({"projects_root":"a","projects_root":"b"})");
  EXPECT_FALSE(ReadStored(path).ok());
}

TEST(ConfigUpdate, RewritesTheTargetOfASymlinkAndRefusesADanglingOne) {
  base::ScopedTempDir dir;
  std::string real = dir.path() + "/real.json";
  std::string path = dir.path() + "/config.json";
  writeFile(real, "{\"a\":1}");
  // The link target is relative and is resolved from the link's own folder, not from the working
  // directory.
  ASSERT_EQ(::symlink("real.json", path.c_str()), 0);
  ASSERT_FALSE(Update(path, setKey("b", "2")));
  EXPECT_EQ(readFile(real), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  // Lstat describes the link itself. Stat would follow it and could not show that the link had
  // been replaced by a regular file.
  base::Result<struct stat> link = base::Fs().Lstat(path);
  ASSERT_TRUE(link.ok());
  EXPECT_TRUE(S_ISLNK(link->st_mode));

  std::string dangling = dir.path() + "/dangling.json";
  ASSERT_EQ(::symlink("gone.json", dangling.c_str()), 0);
  base::Error err = Update(dangling, setKey("b", "2"));
  const UnreadableConfigError* u = base::As<UnreadableConfigError>(err);
  ASSERT_NE(u, nullptr) << err.message();
  // The payload carries the bare cause, while the outer message puts the path and the refusal in
  // front of it.
  EXPECT_EQ(u->err.message(), "it is a symlink to gone.json, which does not exist");
  EXPECT_EQ(err.message(), "config " + dangling +
                               " is unreadable, and is left unchanged: it is a symlink to gone.json, which does not "
                               "exist");
  // The refused update must not have created the link's missing target.
  EXPECT_FALSE(base::Fs().Stat(dir.path() + "/gone.json").ok());
  // Readers see a dangling link as a missing file.
  base::Result<Config> stored = ReadStored(dangling);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, Config{});
}

TEST(ConfigUpdate, WaitsForTheLockThenFails) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  writeFile(path, "{\"a\":1}");
  // Another open file description holding the lock stands for another process.
  int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  base::FileLockWait wait;
  int sleeps = 0;
  std::chrono::milliseconds slept{0};
  // The replaced sleep only counts and adds up the requested time, so the full wait is checked
  // without really waiting.
  wait.sleep = [&](std::chrono::milliseconds d) {
    ++sleeps;
    slept += d;
  };
  base::Error err = Update(path, setKey("b", "2"), wait);
  EXPECT_EQ(err.message().rfind("lock " + path + ".lock: held by another process after 2000 ms: flock ", 0), 0u)
      << err.message();
  // 200 sleeps that add up to 2000 ms average 10 ms each, which agrees with the limit named in the
  // message.
  EXPECT_EQ(sleeps, 200);
  EXPECT_EQ(slept, std::chrono::milliseconds(2000));
  EXPECT_EQ(readFile(path), "{\"a\":1}");

  // Released during the wait: the next try takes it.
  sleeps = 0;
  wait.sleep = [&](std::chrono::milliseconds) {
    // The lock is dropped inside the third sleep, so a final count of 3 shows that no further
    // sleep followed the release.
    if (++sleeps == 3) ::flock(fd, LOCK_UN);
  };
  ASSERT_FALSE(Update(path, setKey("b", "2"), wait));
  EXPECT_EQ(sleeps, 3);
  ::close(fd);
}

TEST(ConfigUpdate, TwoProcessesLoseNoUpdate) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  // Each round is a read, an increment and a write of the whole file. If the parent could read
  // child as 7, let the child store 8 and then write its own copy, child would fall back to 7 and
  // end below 50.
  auto run = [&](const std::string& key) {
    for (int i = 1; i <= 50; ++i) {
      base::Error err = Update(path, [&](RawConfig& raw) {
        // An absent key counts as 0. The stored text is a plain JSON number such as 7, so stoi can
        // read it and to_string gives valid JSON back.
        int n = raw.count(key) ? std::stoi(raw[key].text) : 0;
        raw[key] = jsonx::RawValue{std::to_string(n + 1)};
        return base::Error();
      });
      if (err) return false;
    }
    return true;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or exit handlers, so it neither removes the
  // temporary folder the parent still uses nor goes on with the remaining tests.
  if (child == 0) _exit(run("child") ? 0 : 1);
  // A non-fatal check lets the parent reach waitpid even when its own updates failed, so the child
  // is still reaped.
  EXPECT_TRUE(run("parent"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(path), "{\n  \"child\": 50,\n  \"parent\": 50\n}");
}

// Drops what may differ without harm after an interruption: the lock file, and lines naming a
// temporary that was left behind. What stays is compared with the old and the new text of
// config.json.
std::string configState(const std::string& dir) {
  std::istringstream in(base::TreeText(dir, {"config.json.lock"}));
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find(".tmp-") == std::string::npos) out += line + "\n";
  }
  return out;
}

TEST(ConfigUpdate, PowerLossLeavesTheOldOrTheNewFile) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  const std::string before = "{\"a\":1}";
  // setup restores the old file, op is the interrupted change and state is the text to judge. Just
  // two states are accepted: the old bytes or the complete new ones.
  base::PowerLossTable t;
  t.root = dir.path();
  t.setup = [&] { base::WriteTree(dir.path(), {{"config.json", before}}); };
  t.op = [&] { return Update(path, setKey("b", "2")); };
  t.state = [&] { return configState(dir.path()); };
  std::vector<std::string> points =
      base::RunPowerLossTable(t, "config.json = " + before + "\n", "config.json = {\n  \"a\": 1,\n  \"b\": 2\n}\n");
  // Without a single point the table would have proved nothing.
  EXPECT_FALSE(points.empty());
}

TEST(ConfigNormalize, AddsDefaultRoutes) {
  TaskRoute other{"ollama", "llama3"};
  struct Case {
    const char* name;
    Config in;
    std::map<std::string, TaskRoute> want;
  };
  // The type is written settings::Setup because inside a test body the bare name finds a member of
  // testing::Test first.
  auto with = [](std::optional<settings::Setup> s, std::optional<Inference> i,
                 std::map<std::string, TaskRoute> routes = {}) {
    Config c;
    c.setup = s;
    c.inference = i;
    c.provider_profiles = routes;
    return c;
  };
  std::map<std::string, TaskRoute> decisions = {{"decision.presence", DefaultDecisionRoute()},
                                                {"decision.same_entity", DefaultDecisionRoute()}};
  auto plusVoice = decisions;
  plusVoice["media.voice"] = DefaultVoiceRoute();
  auto keptPresence = decisions;
  keptPresence["decision.presence"] = other;
  auto keptEmpty = decisions;
  // An entry with an empty provider still counts as present, so the default must not replace it.
  keptEmpty["decision.same_entity"] = TaskRoute{};
  // The voice route is expected only when the path is exactly "advanced" and the preference is not
  // "cloud"; a missing preference does not prevent it. The decision routes are expected on every
  // path.
  std::vector<Case> cases = {
      {"empty", Config{}, decisions},
      {"advanced hybrid", with(settings::Setup{"advanced"}, Inference{"hybrid"}), plusVoice},
      {"advanced no preference", with(settings::Setup{"advanced"}, std::nullopt), plusVoice},
      {"advanced cloud", with(settings::Setup{"advanced"}, Inference{"cloud"}), decisions},
      {"basic", with(settings::Setup{"basic"}, Inference{"local"}), decisions},
      {"Advanced is not advanced", with(settings::Setup{"Advanced"}, std::nullopt), decisions},
      {"stored route kept", with(std::nullopt, std::nullopt, {{"decision.presence", other}}), keptPresence},
      {"empty route kept", with(std::nullopt, std::nullopt, {{"decision.same_entity", TaskRoute{}}}), keptEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config before = c.in;
    Config out = Normalize(c.in);
    EXPECT_EQ(out.provider_profiles, c.want);
    EXPECT_EQ(c.in, before);
  }
}

TEST(ConfigRead, DecodesEveryKeyAndLoadNormalizes) {
  base::ScopedTempDir dir;
  std::string path = dir.path() + "/config.json";
  writeFile(path, R"({"provider_profiles":{"analysis.text":{"provider":"openrouter","model":"x"}},)"
                  R"("projects_root":"/p","auto_start_menubar":false,"overwrite_policy":"rename",)"
                  R"("zarnu_tools_path":"/t","inference":{"preference":"local"},"features":{"f":true},)"
                  R"("setup":{"path":"advanced"},"advanced_features":{"history":true},)"
                  R"("start_engines":{"synth-kitten":true},"provider":"tui","onboarding_complete":true})");
  // The keys provider and onboarding_complete have no field in Config, and the strict reader
  // ignores them instead of failing.
  base::Result<Config> stored = ReadStored(path);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->provider_profiles.size(), 1u);
  EXPECT_EQ(stored->projects_root, "/p");
  // Presence is checked apart from the value because a stored false differs from an absent key.
  ASSERT_TRUE(stored->auto_start_menubar.has_value());
  EXPECT_FALSE(*stored->auto_start_menubar);
  EXPECT_EQ(stored->inference->preference, "local");
  EXPECT_EQ(stored->start_engines.at("synth-kitten"), true);
  base::Result<Config> loaded = Load(path);
  ASSERT_TRUE(loaded.ok());
  // One stored route, two decision defaults and the voice default make 4; the voice route is added
  // because the file says advanced and local.
  EXPECT_EQ(loaded->provider_profiles.size(), 4u);
  EXPECT_EQ(loaded->provider_profiles.at("media.voice"), DefaultVoiceRoute());

  // A setup that is a string instead of an object is a decoding error, and Load passes it on
  // rather than falling back to defaults.
  writeFile(path, R"({"setup":"advanced"})");
  EXPECT_FALSE(ReadStored(path).ok());
  EXPECT_FALSE(Load(path).ok());
}

TEST(ConfigPaths, DefaultConfigPathHonoursTheOverride) {
  const char* old = std::getenv("ZARNUD_CONFIG_PATH");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old is
  // only tested for null, to choose between restoring and unsetting.
  std::string saved = old ? old : "";
  ::setenv("ZARNUD_CONFIG_PATH", "/x/c.json", 1);
  EXPECT_EQ(DefaultConfigPath(), "/x/c.json");
  ::setenv("ZARNUD_CONFIG_PATH", "", 1);
  EXPECT_EQ(DefaultConfigPath(), ZarnuDir() + "/config.json");
  if (old) {
    ::setenv("ZARNUD_CONFIG_PATH", saved.c_str(), 1);
  } else {
    ::unsetenv("ZARNUD_CONFIG_PATH");
  }
}

TEST(SecureZarnuDir, Cases) {
  base::ScopedTempDir dir;
  std::string home = dir.path() + "/.zarnu";
  EXPECT_FALSE(SecureZarnuDir(home));  // missing: nothing to do
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  // The mode given to mkdir is filtered by the umask, so chmod sets the open mode exactly and
  // leaves something to tighten.
  ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
  EXPECT_FALSE(SecureZarnuDir(home));
  base::Result<struct stat> st = base::Fs().Stat(home);
  ASSERT_TRUE(st.ok());
  // The mask removes the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st->st_mode & 07777, 0700u);
  EXPECT_FALSE(SecureZarnuDir(home));  // already private

  std::string file = dir.path() + "/plain";
  writeFile(file, "x");
  EXPECT_EQ(SecureZarnuDir(file).message(), file + " is not a directory");
}

}  // namespace
}  // namespace zarnud::settings
