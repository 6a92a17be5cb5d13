#include "zarnud/internal/routes/providers/providers_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::string read(const std::string& path) {
  base::Result<std::string> t = base::ReadFile(path);
  return t.ok() ? *t : "";
}

// Absent, or a zombie nobody reaps.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// A stand-in for zarnu-tools in dir: it records its arguments and its
// environment, then acts as dir/mode says. Its paths are quoted, so a
// folder whose name holds a space reaches it whole.
std::string fakeTool(const std::string& dir) {
  std::string tool = dir + "/zarnu-tools";
  const std::string at = "'" + dir + "/";
  std::ofstream(tool) << "#!/bin/sh\n"
                         "if [ \"$1\" = --version ]; then echo 'zarnu-tools 0.1.0'; exit 0; fi\n"
                         "printf '%s\\n' \"$@\" > "
                      << at << "argv'\ntr '\\0' '\\n' < /proc/$$/environ > " << at
                      << "env'\n"
                         "case \"$(cat "
                      << at
                      << "mode')\" in\n"
                         "ok) echo '{\"installed\":[\"openai\",\"gemini\"]}' ;;\n"
                         "fail) printf 'first\\n  last words  \\n\\n' >&2; exit 1 ;;\n"
                         "text) printf 'partial\\n  not the list \\n\\n' ;;\n"
                         "stall) sleep 60 & echo $! > "
                      << at << "grandchild'; echo $$ > " << at
                      << "child'; wait ;;\n"
                         "esac\n";
  EXPECT_EQ(chmod(tool.c_str(), 0755), 0);
  return tool;
}

TEST(ProvidersInstallTest, TheBuiltDaemonRunsTheToolWithFourVariables) {
  base::ScopedTempDir tools;
  fakeTool(tools.path());
  daemontest::DaemonOptions o;
  o.env = {"PATH=" + tools.path() + ":/usr/bin:/bin", "TMPDIR=/tmp", "OPENAI_API_KEY=sk-planted-in-the-daemon"};
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  struct Row {
    const char* mode;
    long status;
    std::string body;
  } rows[] = {
      {"ok", 200, R"({"installed":["openai","gemini"]})"},
      {"fail", 500, R"({"error":{"code":"PROVIDERS_INSTALL_FAILED","message":"last words"}})"},
      {"text", 500, R"({"error":{"code":"PROVIDERS_INSTALL_FAILED","message":"not the list"}})"},
      {"empty", 500, R"({"error":{"code":"PROVIDERS_INSTALL_FAILED","message":"unreadable install output: )"},
  };
  for (const Row& row : rows) {
    std::ofstream(tools.path() + "/mode") << row.mode;
    server::Reply r = d.Do("POST", "/api/providers/install");
    EXPECT_EQ(r.status, row.status) << row.mode;
    EXPECT_THAT(r.body, ::testing::StartsWith(row.body)) << row.mode;
  }
  EXPECT_EQ(read(tools.path() + "/argv"), "providers\ninstall\n");
  // Exactly the four variables (PATH as the daemon has it), no key.
  std::vector<std::string> env;
  std::istringstream lines(read(tools.path() + "/env"));
  for (std::string line; std::getline(lines, line);) env.push_back(line);
  ASSERT_EQ(env.size(), 4u);
  EXPECT_EQ(env[0], "HOME=" + d.home());
  EXPECT_THAT(env[1], ::testing::StartsWith("PATH="));
  EXPECT_THAT(env[1], HasSubstr(tools.path() + ":/usr/bin:/bin"));
  EXPECT_EQ(env[2], "TMPDIR=/tmp");
  EXPECT_EQ(env[3], "ZARNU_CUSTODY_PATH=" + d.custody_path());
  server::Reply get = d.Do("GET", "/api/providers/install");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST /api/providers/install"}})"
                      "\n");
}

TEST(ProvidersInstallTest, TheRealToolInstallsEveryDefinitionTwice) {
  daemontest::DaemonOptions o;
  o.install_definitions = false;
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  struct Installed {
    std::vector<std::string> installed;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* desc = new jsonx::RecordDesc({jsonx::Field("installed", &Installed::installed)});
      return *desc;
    }
  };
  for (int run = 0; run < 2; run++) {
    server::Reply r = d.Do("POST", "/api/providers/install");
    ASSERT_EQ(r.status, 200) << r.body;
    Installed got;
    ASSERT_FALSE(jsonx::Unmarshal(r.body, &got)) << r.body;
    ASSERT_EQ(got.installed.size(), 26u) << run;
    EXPECT_EQ(got.installed.front(), "openai");
    EXPECT_EQ(got.installed.back(), "scene-read-journal");
  }
  EXPECT_THAT(d.Do("GET", "/api/providers/status").body,
              HasSubstr(R"({"id":"openai","status":"needs_auth","auth_method":"none",)"));
}

TEST(ProvidersInstallTest, AStalledToolIsKilledWithItsGroupAtTheLimit) {
  base::ScopedTempDir tools;
  std::string tool = fakeTool(tools.path());
  std::ofstream(tools.path() + "/mode") << "stall";
  // The tool notes its child's pid, then its own; a limit that passes
  // before then proves little, so the run is made again with twice the
  // limit until the tool stalls within it. Whatever pid was noted, its
  // process is gone after each run.
  const std::string child = tools.path() + "/child", grandchild = tools.path() + "/grandchild";
  for (std::chrono::milliseconds limit = 300ms;; limit *= 2) {
    ::unlink(child.c_str());
    ::unlink(grandchild.c_str());
    const auto start = std::chrono::steady_clock::now();
    base::Result<std::vector<std::string>> r = ProvidersInstaller(tool, limit)(base::Background());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().message(), "context deadline exceeded");
    // Killed at the limit, not left to end its sleep of a minute.
    EXPECT_LT(took, limit + base::ScaledBound(std::chrono::seconds(10)));
    for (const std::string& path : {child, grandchild}) {
      pid_t pid = std::atoi(read(path).c_str());
      if (pid <= 0) continue;
      const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(2));
      while (!gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(gone(pid)) << path;
    }
    if (std::atoi(read(child).c_str()) > 0) return;
    ASSERT_LT(limit * 2, 20s) << "the tool never stalled within its limit";
  }
}

}  // namespace
}  // namespace zarnud::api
