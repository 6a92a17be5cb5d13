/*
 * Writes runtime files into a temporary home and checks what Discover makes of each: a URL and
 * token, or an exact error. The test's own pid serves as a live process and an already reaped
 * child as a dead one. A last part removes the file and shows that an environment variable does
 * not redirect the lookup.
 */
#include "zarnu-tui/internal/zarnud/runtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/env_testing.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"

namespace tui::zarnud {
namespace {

TEST(DiscoverTest, RuntimeFiles) {
  base::ScopedTempDir home;
  // Must be in force before the first Discover, which works out the path from the home folder on
  // every call.
  base::ScopedEnv home_env("HOME", home.path().c_str());
  ASSERT_FALSE(base::MkdirAll(home.path() + "/.zarnu", 0755));
  pid_t reaped = ::fork();
  if (reaped == 0) _exit(0);
  // Reaping matters: a child that has exited but was not waited for still accepts the null signal
  // and would count as alive.
  ASSERT_EQ(::waitpid(reaped, nullptr, 0), reaped);
  const std::string me = std::to_string(::getpid());
  struct Case {
    std::string name, file, want_error, want_url, want_token;
  };
  // An empty want_error means that discovery must succeed; only then are the URL and token
  // compared.
  const Case cases[] = {
      {"a live daemon", "{\"pid\":" + me + ",\"port\":4321,\"token\":\"tok\",\"startedAt\":\"2026-12-28T05:00:00Z\"}",
       "", "http://127.0.0.1:4321", "tok"},
      {"its host is ignored", "{\"pid\":" + me + ",\"port\":7,\"host\":\"0.0.0.0\",\"socket\":\"/s\"}", "",
       "http://127.0.0.1:7", ""},
      {"no port, whatever the pid", "{\"pid\":-3,\"token\":\"x\"}", "runtime.json has no port", "", ""},
      {"port 0", "{\"pid\":" + me + ",\"port\":0}", "runtime.json has no port", "", ""},
      {"a reaped process", "{\"pid\":" + std::to_string(reaped) + ",\"port\":9}",
       "zarnud process (pid " + std::to_string(reaped) + ") is not running", "", ""},
      {"pid 0", "{\"pid\":0,\"port\":9}", "zarnud process (pid 0) is not running", "", ""},
      {"a negative pid", "{\"pid\":-3,\"port\":9}", "zarnud process (pid -3) is not running", "", ""},
  };
  const std::string path = home.path() + "/.zarnu/runtime.json";
  for (const Case& c : cases) {
    // The temporary stream truncates the old case and is closed at the end of the statement, so
    // Discover reads the whole new text.
    std::ofstream(path) << c.file;
    base::Result<Discovery> found = Discover();
    if (!c.want_error.empty()) {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_EQ(found.error().message(), c.want_error) << c.name;
      continue;
    }
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message();
    EXPECT_EQ(found->base_url, c.want_url) << c.name;
    EXPECT_EQ(found->token, c.want_token) << c.name;
  }
  // The first input has a port and a pid, yet must fail as a parse error, since the start time is
  // checked before both.
  for (const char* bad : {"{\"pid\":1,\"port\":9,\"startedAt\":\"yesterday\"}", "{\"port\":\"9\"}", "not json"}) {
    std::ofstream(path) << bad;
    base::Result<Discovery> found = Discover();
    ASSERT_FALSE(found.ok()) << bad;
    // A match at position 0 pins the prefix alone; the decoder's own wording after it stays free.
    EXPECT_EQ(found.error().message().rfind("parse runtime.json: ", 0), 0u) << found.error().message();
  }

  // Only ~/.zarnu/runtime.json counts.
  std::remove(path.c_str());
  std::string elsewhere = home.path() + "/elsewhere.json";
  std::ofstream(elsewhere) << "{\"pid\":" + me + ",\"port\":9}";
  base::ScopedEnv runtime_env("ZARNUD_RUNTIME_PATH", elsewhere.c_str());
  EXPECT_EQ(RuntimeJSONPath(), path);
  // The variable names a file that would be accepted, so a read error proves it was not consulted.
  EXPECT_EQ(Discover().error().message().rfind("read runtime.json: ", 0), 0u);
  EXPECT_TRUE(DiscoverFromPath(elsewhere).ok());
}

}  // namespace
}  // namespace tui::zarnud
