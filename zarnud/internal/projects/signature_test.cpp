/*
 * Checks which changes on disk alter the signature, then the exact list of targets. The first test
 * runs a table of changes from top to bottom over the same two projects, taking the signature just
 * before and just after each one, so later cases start from what earlier ones left behind. The
 * second calls the free functions directly on a bare folder, without a service.
 */
#include "zarnud/internal/projects/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/tempdir_testing.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/projects/service.h"

namespace zarnud::projects {
namespace {

using namespace std::chrono_literals;

// Moves the time two seconds on from its old value rather than to the present, so the stamp
// differs even on a quick run or with coarse file times. The size stays the same.
void touch(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 2s);
}

TEST(SignatureTest, WhatChangesIt) {
  drafttest::BindTypes();
  base::ScopedTempDir dir;
  childenv::ScopedEnv env;
  env.Set("HOME", dir.path());
  std::string p = dir.path() + "/p.tolq", q = dir.path() + "/q.tolq";
  testing::MakePackage(p);
  testing::MakeFolder(q, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAQ"})");
  tolq::gittest::plainGit(p, {"init", "-q"});
  Cache cache(std::chrono::seconds(3));
  Recents recents(dir.path() + "/state.json");
  Service svc(&cache, &recents);
  ASSERT_TRUE(svc.Open(base::Background(), q).ok());
  ASSERT_TRUE(svc.Open(base::Background(), p).ok());
  // Made before the table runs, because a new entry in the project folder changes that folder's
  // own time. The analysis document written later then alters nothing that is stamped.
  std::filesystem::create_directories(p + "/analysis/scene/x");
  // Takes whichever entry the listing yields first, since the case needs just one stamped
  // document. In an empty folder the name would be empty and the path that of the folder itself.
  const std::string composition = p + "/story/composition/" + [&] {
    for (const auto& e : std::filesystem::directory_iterator(p + "/story/composition")) {
      return e.path().filename().string();
    }
    return std::string();
  }();
  // Some cases work through a parent's stamp: the folder d.json is not a target, but making it
  // changes the time of story/composition, as notes.txt does for the project folder. Rewriting
  // package-stage.json from "{}" to "{ }" takes its size from 2 to 3, so it shows whatever the
  // clock says. Opening p again leaves the paths in place and shows through the state file.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changes;
  } cases[] = {
      {"nothing", [] {}, false},
      {"info.json rewritten", [&] { touch(p + "/info.json"); }, true},
      {"package-stage.json appears", [&] { testing::WriteFile(p + "/package-stage.json", "{}"); }, true},
      {"package-stage.json rewritten", [&] { testing::WriteFile(p + "/package-stage.json", "{ }"); }, true},
      {"the screenplay view", [&] { touch(p + "/story/screenplay.json"); }, true},
      {"a composition", [&] { touch(composition); }, true},
      {"a new composition", [&] { testing::WriteFile(p + "/story/composition/z.json", "{}"); }, true},
      {"a composition folder is not stamped",
       [&] { std::filesystem::create_directories(p + "/story/composition/d.json"); }, true},
      {"a scene document",
       [&] {
         for (const auto& e : std::filesystem::recursive_directory_iterator(p + "/story/scene")) {
           if (e.is_regular_file()) touch(e.path().string());
         }
       },
       false},
      {"an analysis document", [&] { testing::WriteFile(p + "/analysis/scene/x/scene.json", "{}"); }, false},
      {"an entry in the project folder", [&] { testing::WriteFile(p + "/notes.txt", "n"); }, true},
      {"a commit with plain git",
       [&] {
         // Adding rewrites .git/index, which is a target; the branch file that the commit moves is
         // not one.
         tolq::gittest::plainGit(p, {"add", "info.json"});
         tolq::gittest::plainGit(p, {"commit", "-q", "-m", "c"});
       },
       true},
      {"opening the first project again", [&] { ASSERT_TRUE(svc.Open(base::Background(), p).ok()); }, true},
      {"a project folder deleted", [&] { std::filesystem::remove_all(q); }, true},
  };
  for (const Case& c : cases) {
    std::string before = svc.Signature();
    // 32 digest bytes make 64 digits; the length also rules out the "recents-error" form.
    EXPECT_EQ(before.size(), 64u) << c.name;
    c.change();
    EXPECT_EQ(svc.Signature() != before, c.changes) << c.name;
  }
  // The deleted project is out of the list, so out of the signature.
  EXPECT_EQ(svc.Signature(), Signature({p, recents.state_path()}));
  // A lone brace is not valid JSON, so the recent list cannot be read.
  testing::WriteFile(recents.state_path(), "{");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(svc.Signature().rfind(std::string("recents-error") + '\0' + "read recents: ", 0), 0u);
}

TEST(SignatureTest, Targets) {
  base::ScopedTempDir dir;
  std::string p = dir.path();
  // Written b before a to show the sorting. Of the other two entries, notes.txt is left out for
  // its ending and dir.json for being a folder.
  testing::WriteFile(p + "/story/composition/b.json", "{}");
  testing::WriteFile(p + "/story/composition/a.json", "{}");
  testing::WriteFile(p + "/story/composition/notes.txt", "");
  std::filesystem::create_directories(p + "/story/composition/dir.json");
  EXPECT_EQ(signatureTargets(p),
            (std::vector<std::string>{p, p + "/info.json", p + "/manifest.json", p + "/story/screenplay.json",
                                      p + "/package-stage.json", p + "/story/composition", p + "/.git",
                                      p + "/.git/HEAD", p + "/.git/index", p + "/.git/packed-refs",
                                      p + "/story/composition/a.json", p + "/story/composition/b.json"}));
  // Without a composition folder to list, the ten fixed paths remain, whether or not they exist.
  EXPECT_EQ(signatureTargets(p + "/none").size(), 10u);
  // Order counts, and each path is part of it.
  EXPECT_NE(Signature({p, p + "/none"}), Signature({p + "/none", p}));
  // With no paths nothing is fed in, so this is the SHA-256 of empty input.
  EXPECT_EQ(Signature({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace zarnud::projects
