// Jobs through the built daemon and a copy of the built tool installed the
// way a user installs a program: in a folder of its own on PATH, outside the
// source and build trees, under a fresh home that holds no prompt folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/synth_daemon_testing.h"

namespace zarnud::api {
namespace {

using cmd::Member;
using cmd::Unquote;

std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

// A scene analysis job with the mock provider, run by the installed copy of
// the tool: it needs no prompt folder, as the commands read the embedded
// prompts, and stores the scene's analysis.
TEST(JobsDaemonTest, AnInstalledToolAnalysesASceneWithoutAPromptFolder) {
  base::ScopedTempDir install;
  const std::string bin = install.path() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  std::filesystem::copy_file(daemontest::Daemon::ToolsBinary(), bin + "/zarnu-tools");
  daemontest::DaemonOptions options;
  options.env = {"PATH=" + bin + ":/usr/bin:/bin"};
  daemontest::Daemon d(options);
  ASSERT_TRUE(d.Start());

  const std::string script = d.home() + "/kitchen.fountain";
  std::ofstream(script) << "INT. KITCHEN - NIGHT\n\nThe kettle sings.\n\nANNA\nTea?\n\nBOB\nAlways.\n";
  const std::string pkg = d.home() + "/kitchen.tolq";
  server::Reply imported =
      d.Do("POST", "/api/import/start/", "{\"file_path\":" + js(script) + ",\"target_path\":" + js(pkg) + "}");
  ASSERT_EQ(imported.status, 201) << imported.body;
  tolq::StoryIndex index;
  ASSERT_FALSE(jsonx::Unmarshal(base::ReadFile(pkg + "/story/story.json").value(), &index));
  ASSERT_EQ(index.scenes.size(), 1u);
  const std::string scene = index.scenes[0];

  server::Reply started =
      d.Do("POST", "/api/jobs",
           "{\"type\":\"analyze\",\"projectPath\":" + js(pkg) +
               ",\"params\":{\"scope\":\"scene\",\"entityId\":" + js(scene) + ",\"provider\":\"mock\"}}");
  ASSERT_EQ(started.status, 201) << started.body;
  const std::string job = cmd::AwaitBody(
      d, "/api/jobs/" + Unquote(Member(started.body, "id")),
      [](const std::string& body) {
        const std::string status = Unquote(Member(body, "status"));
        return status != "queued" && status != "running";
      },
      std::chrono::duration_cast<std::chrono::seconds>(base::ScaledBound(std::chrono::minutes(2))));
  EXPECT_EQ(Unquote(Member(job, "status")), "completed") << job << "\n" << d.Stderr();
  EXPECT_TRUE(std::filesystem::exists(pkg + "/analysis/scene/" + scene + "/scene.json"));
  EXPECT_FALSE(std::filesystem::exists(d.home() + "/.zarnu/prompts"));
}

}  // namespace
}  // namespace zarnud::api
