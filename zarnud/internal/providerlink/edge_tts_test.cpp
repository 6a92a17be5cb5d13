/*
 * Builds a small tree in a temporary folder and checks which place wins as the variable, HOME and
 * PATH change. The cases share the tree and run in order.
 */
#include "zarnud/internal/providerlink/edge_tts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

TEST(EdgeTTSTest, WhereTheCommandIsFound) {
  base::ScopedTempDir dir;
  const std::string home = dir.path() + "/home", local = home + "/.local/bin", path = dir.path() + "/bin",
                    named = dir.path() + "/named-edge-tts";
  // mkdir makes one level at a time, so parents come before their children in the list.
  for (const std::string& d : {home, home + "/.local", local, path}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  for (const std::string& f : {path + "/edge-tts", named}) {
    std::ofstream(f) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(f.c_str(), 0755), 0);
  }
  struct Case {
    const char* name;
    std::string variable;  // "" leaves it unset
    bool in_home;
    std::string want;
  } cases[] = {
      {"the variable names a file", named, true, named},
      {"the variable names a folder", path, true, ""},
      {"the variable names nothing there", dir.path() + "/missing", true, ""},
      {"under HOME", "", true, local + "/edge-tts"},
      {"on PATH", "", false, path + "/edge-tts"},
  };
  for (const Case& c : cases) {
    childenv::ScopedEnv env;
    env.Set("HOME", home);
    env.Set("PATH", path);
    if (c.variable.empty()) {
      env.Unset("ZARNU_EDGE_TTS_BIN");
    } else {
      env.Set("ZARNU_EDGE_TTS_BIN", c.variable);
    }
    if (c.in_home) {
      // An empty file without the execute bit is enough, since under HOME only the presence of
      // something that is not a folder counts.
      std::ofstream(local + "/edge-tts") << "";
    } else {
      // The row before leaves its file behind, and HOME would win over PATH if it stayed.
      std::remove((local + "/edge-tts").c_str());
    }
    EXPECT_EQ(FindEdgeTTSBinary(), c.want) << c.name;
  }
  childenv::ScopedEnv env;
  env.Set("HOME", home);
  // Nothing is found only because the last row has removed the file under HOME; a row added after
  // it with in_home set would break this check.
  env.Set("PATH", dir.path() + "/nowhere");
  env.Set("ZARNU_EDGE_TTS_BIN", "");  // set but empty: the other places
  EXPECT_EQ(FindEdgeTTSBinary(), "") << "nothing anywhere";
}

}  // namespace
}  // namespace zarnud::api
