#include "zarnu-tools/code/src/gitplane/gitplane.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/git/repo_config.h"
#include "zarnu-tools/code/src/common/loopback_testing.h"
#include "zarnu-tools/code/src/gitplane/git_testing.h"
#include "zarnu-tools/code/src/gitplane/standin_testing.h"

namespace tools::gitplane {
namespace {

const std::string kKey = "plane-key-42";

std::string git(const std::string& dir, const std::vector<std::string>& args, bool may_fail = false) {
  return TestGit(dir, args, may_fail);
}

// A repository with one commit on its default branch.
std::string committed(const std::string& dir) {
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q"});
  // The commit needs no file, but it has to exist: a remote without commits would make Clone
  // answer kEmptyRemote instead of kCloned.
  git(dir, {"commit", "-q", "--allow-empty", "-m", "first"});
  return dir;
}

TEST(GitPlaneTest, CloneAndPushWithTheBearer) {
  base::ScopedTempDir tmp;
  StorageStandIn storage(kKey);
  const std::string source = committed(tmp.path() + "/source");
  storage.CreateSeeded("alice", "story", source);
  const BearerAuth auth{kKey};
  EXPECT_EQ(auth.Name(), "zarnu-storage-bearer");
  EXPECT_EQ(auth.String(), "zarnu-storage-bearer");

  const std::string copy = tmp.path() + "/copy";
  base::Result<CloneOutcome> cloned = Clone(storage.URL() + "/v1/git/alice/story", copy, auth);
  ASSERT_TRUE(cloned.ok()) << cloned.error().message();
  EXPECT_EQ(*cloned, CloneOutcome::kCloned);
  base::Result<Repository> repo = Repository::Open(copy);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  EXPECT_EQ(repo->RemoteURL("origin")->value_or(""), storage.URL() + "/v1/git/alice/story");
  // A remote that does not exist is a successful result holding an empty optional, not an error.
  EXPECT_FALSE(repo->RemoteURL("upstream")->has_value());

  // Straight after the clone the remote already holds the one local branch at its commit, so this
  // push has nothing to send.
  base::Result<PushOutcome> nothing = repo->Push("origin", auth);
  ASSERT_TRUE(nothing.ok()) << nothing.error().message();
  EXPECT_EQ(*nothing, PushOutcome::kUpToDate);
  git(copy, {"commit", "-q", "--allow-empty", "-m", "second"});
  // The branch is made after the second commit, so it and HEAD name the same commit. The
  // comparison with the bare repository below relies on that, and the slash in the name shows that
  // a nested ref arrives under its full name.
  git(copy, {"branch", "alt/draft"});
  base::Result<PushOutcome> pushed = repo->Push("origin", auth);
  ASSERT_TRUE(pushed.ok()) << pushed.error().message();
  EXPECT_EQ(*pushed, PushOutcome::kPushed);
  const std::string bare = storage.BarePath("alice", "story");
  EXPECT_EQ(git(bare, {"rev-parse", "refs/heads/alt/draft"}), git(copy, {"rev-parse", "HEAD"}));
  EXPECT_EQ(*repo->Push("origin", auth), PushOutcome::kUpToDate);

  // This loop has to come before the clone with the other key, whose requests carry a different
  // header.
  for (const StorageStandIn::Request& r : storage.Requests()) EXPECT_EQ(r.authorization, "Bearer " + kKey) << r.target;
  // One clone and three pushes each need at least one request, hence four. Without this bound the
  // loop above would also pass on an empty log.
  EXPECT_GE(storage.Requests().size(), 4u);

  // The wrong key gets the service's refusal, and an empty remote is told.
  EXPECT_FALSE(Clone(storage.URL() + "/v1/git/alice/story", tmp.path() + "/wrong", BearerAuth{"other"}).ok());
  storage.CreateEmpty("alice", "blank");
  base::Result<CloneOutcome> empty = Clone(storage.URL() + "/v1/git/alice/blank", tmp.path() + "/blank", auth);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, CloneOutcome::kEmptyRemote);
}

// A tree holding a symbolic link where the package's own files are written
// is refused before anything of it is checked out, naming the link, and
// the clone takes away what it made: the target, or what it put into an
// empty folder given as the target. A link elsewhere is checked out.
TEST(GitPlaneTest, ATreeWithALinkWhereThePackageWritesIsRefused) {
  base::ScopedTempDir tmp;
  StorageStandIn storage(kKey);
  const std::string outside = tmp.path() + "/outside";
  std::filesystem::create_directories(outside);
  struct Case {
    const char* link;
    bool refused;
  } cases[] = {{"analysis", true}, {".zarnu/stale", true}, {"story/x", true}, {"notes", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // The index of the case names its repository, r0 to r3, so no case meets the remote or the
    // copies of another.
    const std::string repo = std::string("r") + std::to_string(&c - cases);
    const std::string source = committed(tmp.path() + "/" + repo);
    const std::filesystem::path link = source + "/" + c.link;
    // For ".zarnu/stale" this makes ".zarnu"; for "analysis" the parent is the source folder
    // itself and nothing is made.
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(outside, link);
    git(source, {"add", "--", c.link});
    git(source, {"commit", "-q", "-m", "link"});
    storage.CreateSeeded("alice", repo, source);
    for (const bool given_empty : {false, true}) {
      const std::string copy = tmp.path() + "/copy-" + repo + (given_empty ? "-given" : "");
      if (given_empty) std::filesystem::create_directories(copy);
      base::Result<CloneOutcome> cloned = Clone(storage.URL() + "/v1/git/alice/" + repo, copy, {kKey});
      if (c.refused) {
        ASSERT_FALSE(cloned.ok());
        EXPECT_EQ(cloned.error().message(),
                  "tolq: document does not conform: the repository holds a symbolic link at \"" + std::string(c.link) +
                      "\", where the package's own files are written: nothing was cloned; replace the link in the "
                      "repository with the folder or file it stands for, then clone again");
        // A target the clone made must be gone, while a folder that was there before must remain.
        EXPECT_EQ(std::filesystem::exists(copy), given_empty);
        // The emptiness is looked at only for a given folder, because is_empty throws on a path
        // that does not exist.
        EXPECT_TRUE(!given_empty || std::filesystem::is_empty(copy));
      } else {
        ASSERT_TRUE(cloned.ok()) << cloned.error().message();
        // read_symlink reads the link itself, so this shows that it was checked out as a link and
        // not as a folder.
        EXPECT_EQ(std::filesystem::read_symlink(copy + "/" + c.link), outside);
        EXPECT_EQ(git(copy, {"status", "--porcelain"}), "");
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
  }
}

// A server that sends every request elsewhere: to another host name of the
// same server, or to another port of the same host. The bearer header must
// not follow, neither on a clone nor on a push, and the error says why.
TEST(GitPlaneTest, ARedirectIsNotFollowed) {
  base::ScopedTempDir tmp;
  StorageStandIn storage(kKey);
  const std::string source = committed(tmp.path() + "/source");
  storage.CreateSeeded("alice", "story", source);
  const std::string port = storage.URL().substr(storage.URL().rfind(':') + 1);
  struct Case {
    const char* name;
    std::string target;  // where the redirect points
  };
  const Case cases[] = {
      {"another host name", "http://localhost:" + port},
      {"another port", "http://127.0.0.1:" + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each case, so that the check at the end of the loop speaks of this
    // case alone.
    storage.ClearRequests();
    httplib::Server bounce;
    auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
      // A 307 keeps the method and body, so a client that followed it would repeat a POST as a
      // POST.
      res.status = 307;
      res.set_header("Location", c.target + req.target);
    };
    bounce.Get(".*", redirect);
    bounce.Post(".*", redirect);
    // Declared after the server it runs, so it is destroyed first when a failed assertion leaves
    // the test early.
    common::LoopbackServe serve(&bounce, "redirecting server");
    const std::string bounced = "http://127.0.0.1:" + std::to_string(serve.port()) + "/v1/git/alice/story";
    base::Result<CloneOutcome> cloned = Clone(bounced, tmp.path() + "/copy-" + port + c.name, {kKey});
    ASSERT_FALSE(cloned.ok());
    EXPECT_NE(cloned.error().message().find("answered HTTP 307, a redirect: not followed"), std::string::npos)
        << cloned.error().message();

    const std::string repo_dir = tmp.path() + "/pushing-" + std::string(c.name);
    // Cloned by git straight from the source folder, which leaves an origin naming that folder; it
    // is deleted below before the same name is added with the redirecting URL.
    git(tmp.path(), {"clone", "-q", source, repo_dir});
    base::Result<Repository> repo = Repository::Open(repo_dir);
    ASSERT_TRUE(repo.ok());
    // These calls return a base::Error, which is true when something failed, so ASSERT_FALSE here
    // means success.
    ASSERT_FALSE(repo->DeleteRemote("origin"));
    ASSERT_FALSE(repo->CreateRemote("origin", bounced));
    git(repo_dir, {"commit", "-q", "--allow-empty", "-m", "more"});
    EXPECT_FALSE(repo->Push("origin", {kKey}).ok());
    serve.Stop();
    EXPECT_TRUE(storage.Requests().empty());
  }
}

TEST(GitPlaneTest, ConfigurationThatRedirectsAPushIsRefused) {
  base::ScopedTempDir tmp;
  const std::string dir = committed(tmp.path() + "/repo");
  base::Result<Repository> repo = Repository::Open(dir);
  ASSERT_TRUE(repo.ok());
  EXPECT_FALSE(repo->CheckConfig());
  EXPECT_FALSE(repo->CreateRemote("origin", "https://storage.invalid/v1/git/a/b"));
  EXPECT_FALSE(repo->CheckConfig());
  // Git sends pushes to pushurl in place of url, so the remote looks unchanged while its pushes go
  // elsewhere. The key is written while repo is open, and CheckConfig must see it without a
  // reopen.
  git(dir, {"config", "remote.origin.pushurl", "https://elsewhere.invalid/x"});
  base::Error err = repo->CheckConfig();
  EXPECT_TRUE(base::Is(err, tolq::ErrUnsafeRepositoryConfig())) << err.message();
  EXPECT_EQ(err.message(),
            "tolq: repository configuration can run a program or redirect a transfer: remote.origin.pushurl");

  // Open does not climb to a parent repository.
  std::filesystem::create_directories(dir + "/inner");
  // The folder lies inside a valid working tree, so a search through parent folders would have
  // succeeded here.
  EXPECT_FALSE(Repository::Open(dir + "/inner").ok());
}

TEST(GitPlaneTest, AGitFolderThatLinksOutIsNeitherOpenedNorMadeAnew) {
  // This client writes its configuration through a link as git does: a
  // package whose .git/config links out would have the remote written
  // into the file the link names.
  base::ScopedTempDir tmp;
  const std::string dir = committed(tmp.path() + "/repo");
  const std::string outside = tmp.path() + "/outside";
  std::filesystem::create_directories(outside);
  // The real configuration is moved and linked back, so its content is still reachable and the
  // refusal comes from the link, not from a missing file.
  std::filesystem::rename(dir + "/.git/config", outside + "/config");
  std::filesystem::create_symlink(outside + "/config", dir + "/.git/config");
  const std::string config = *base::ReadFile(outside + "/config");
  // Init is tried as well as Open, since on an existing repository it reinitialises and could
  // write to the configuration.
  for (bool init : {false, true}) {
    base::Result<Repository> repo = init ? Repository::Init(dir) : Repository::Open(dir);
    ASSERT_FALSE(repo.ok());
    EXPECT_EQ(repo.error().message(),
              "tolq: repository configuration can run a program or redirect a transfer: "
              ".git/config is a symbolic link in the Git folder, to \"" +
                  outside + "/config\": Git writes through it; replace it with a copy of what it names");
    EXPECT_TRUE(base::Is(repo.error(), tolq::ErrUnsafeRepositoryConfig()));
  }
  // The bytes read before both attempts must still be there, which shows that neither wrote
  // through the link before refusing.
  EXPECT_EQ(*base::ReadFile(outside + "/config"), config);
}

}  // namespace
}  // namespace tools::gitplane
