#include "tolqprotocol/git/repo_config.h"

#include <gtest/gtest.h>

#include <string>

#include "tolqprotocol/git/remote_url.h"

namespace tolq {
namespace {

TEST(RepositoryConfig, RefusesKeysThatRunProgramsRedirectOrInclude) {
  struct Case {
    const char* key;
    bool refused;
  } cases[] = {
      {"core.sshcommand", true},
      {"core.askpass", true},
      {"core.gitproxy", true},
      {"core.worktree", true},
      {"core.SSHCommand", true},
      {"credential.helper", true},
      {"credential.https://example.com.helper", true},
      {"remote.origin.receivepack", true},
      {"remote.origin.uploadpack", true},
      {"remote.origin.pushurl", true},
      {"remote.origin.lfsurl", true},
      {"remote.a.b.vcs", true},
      {"url.https://evil.example/.insteadof", true},
      {"url.x.pushinsteadof", true},
      {"filter.evil.clean", true},
      {"filter.evil.required", true},
      {"filter.lfs.extra", true},
      {"include.path", true},
      {"includeif.gitdir:/x/.path", true},
      {"diff.external", true},
      {"diff.pdf.textconv", true},
      {"merge.ours.driver", true},
      {"gpg.program", true},
      {"gpg.ssh.program", true},
      {"http.proxy", true},
      {"http.https://example.com/.proxy", true},
      {"lfs.url", true},
      {"lfs.pushurl", true},
      {"lfs.standalonetransferagent", true},
      {"lfs.customtransfer.agent.path", true},
      {"lfs.extension.x.clean", true},
      // Admitted: the LFS filter (the runner fixes its commands), settings
      // the runner overrides, and ordinary repository settings.
      {"filter.lfs.clean", false},
      {"filter.lfs.smudge", false},
      {"filter.lfs.process", false},
      {"filter.lfs.required", false},
      {"lfs.repositoryformatversion", false},
      {"core.fsmonitor", false},
      {"core.hookspath", false},
      {"core.bare", false},
      {"remote.origin.url", false},
      {"remote.origin.fetch", false},
      {"credential.username", false},
      {"diff.renames", false},
      {"http.sslverify", false},
      {"user.name", false},
      {"nodot", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusedRepositoryConfigKey(c.key), c.refused) << c.key;
  }
}

TEST(RepositoryConfig, ChecksOnlyTheRepositorysOwnScopes) {
  using namespace std::string_literals;
  std::string listing = "command\0core.sshcommand\nx\0global\0credential.helper\nstore\0local\0core.bare\nfalse\0"s;
  EXPECT_FALSE(checkRepositoryConfigListing(listing));

  base::Error err = checkRepositoryConfigListing(listing + "local\0include.path\0"s);
  EXPECT_EQ(err.message(),
            "tolq: repository configuration can run a program or redirect a transfer: "
            "include.path");
  EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));

  err = checkRepositoryConfigListing("worktree\0url.a.insteadof\nb\0"s);
  EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));
}

TEST(RemoteURL, RefusesAPasswordOrTokenInTheUserInformation) {
  struct Case {
    const char* url;
    bool refused;
  } cases[] = {
      {"https://user:token@example.com/owner/repo.git", true},
      {"https://:token@example.com/x", true},
      {"ssh://git:secret@example.com/x", true},
      {"HTTPS://u:p@example.com", true},
      {"https://user:token@example.com", true},
      {"ssh://git@example.com/owner/repo.git", false},
      {"git@example.com:owner/repo.git", false},
      {"https://example.com/owner/repo.git", false},
      {"https://user@example.com/a:b@c", false},
      {"https://example.com/x?u=a:b@c", false},
      {"https://user:@example.com/x", false},
      {"file:///tmp/remote.git", false},
      {"/tmp/remote.git", false},
      {"-oProxyCommand=x", false},
  };
  for (const Case& c : cases) {
    base::Error err = checkRemoteURL(c.url);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.url;
    if (err) {
      EXPECT_TRUE(base::Is(err, ErrRemoteURLCredentials()));
      EXPECT_EQ(err.message().find("example.com"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tolq
