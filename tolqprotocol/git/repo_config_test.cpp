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

TEST(RemoteURL, RefusesWhatGitWouldReadAsAnOptionOrAProgram) {
  struct Case {
    const char* url;
    const char* why;  // nullptr: accepted
  } cases[] = {
      {"fd::17", "it names the transport \"fd\""},
      {"ext::sh -c x", "it names the transport \"ext\""},
      {"git-remote+x.y::addr", "it names the transport \"git-remote+x.y\""},
      {"::x", "it names the transport \"\""},
      {"-uoption", "it begins with \"-\""},
      {"--upload-pack=touch x", "it begins with \"-\""},
      {"https://h/a\nb", "it holds a control character"},
      {"https://h/a\rb", "it holds a control character"},
      {"https://h/a\x7f", "it holds a control character"},
      {"https://example.com/owner/repo.git", nullptr},
      {"http://127.0.0.1:8080/r.git", nullptr},
      {"ssh://git@example.com:22/owner/repo.git", nullptr},
      {"git+ssh://example.com/repo", nullptr},
      {"git://example.com/repo.git", nullptr},
      {"git@example.com:owner/repo.git", nullptr},
      {"user@[::1]:repo.git", nullptr},
      {"file:///tmp/remote.git", nullptr},
      {"/tmp/remote.git", nullptr},
      {"./-dash/remote.git", nullptr},
      {"C:relative", nullptr},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateRemoteURL(c.url);
    if (c.why == nullptr) {
      EXPECT_FALSE(err) << c.url << ": " << err.message();
      continue;
    }
    ASSERT_TRUE(err) << c.url;
    EXPECT_TRUE(base::Is(err, ErrRemoteURLRefused())) << c.url;
    EXPECT_EQ(err.message().rfind("tolq: remote URL refused: " + std::string(c.why), 0), 0u) << err.message();
  }
  // The form comes first, then the password check.
  EXPECT_TRUE(base::Is(ValidateRemoteURL("https://u:p@example.com/x"), ErrRemoteURLCredentials()));
}

}  // namespace
}  // namespace tolq
