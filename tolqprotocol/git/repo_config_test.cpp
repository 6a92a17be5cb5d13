#include "tolqprotocol/git/repo_config.h"

#include <gmock/gmock.h>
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
      // A transport let through, by name or all of them, in any spelling
      // the listing gives (section and name in lower case, the subsection
      // as written).
      {"protocol.ext.allow", true},
      {"protocol.EXT.allow", true},
      {"protocol.fd.allow", true},
      {"protocol.file.allow", true},
      {"protocol.allow", true},
      {"submodule.recurse", true},
      {"push.recursesubmodules", true},
      {"fetch.recursesubmodules", true},
      {"uploadpack.packobjectshook", true},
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
      {"protocol.version", false},
      {"submodule.x.active", false},
      {"receive.denycurrentbranch", false},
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

TEST(RepositoryConfig, ChecksTheRemoteAddressesOfTheRepositoryAsGivenOnes) {
  struct Case {
    const char* key;
    const char* value;
    bool address;  // a key whose value names a remote repository
  } cases[] = {
      {"remote.origin.url", "ext::sh -c touch% x", true},
      {"remote.origin.url", "fd::17", true},
      {"remote.origin.url", "-uoption", true},
      {"remote.origin.url", "https://user:token@example.com/x.git", true},
      {"remote.Other.url", "ext::x", true},
      {"remote.pushdefault", "ext::x", true},
      {"branch.main.remote", "ext::x", true},
      {"branch.main.pushremote", "ext::x", true},
      {"submodule.lib.url", "ext::x", true},
      {"remote.origin.url", "https://example.com/x.git", true},
      {"remote.origin.url", "/srv/x.git", true},
      {"branch.main.remote", "origin", true},
      {"user.name", "ext::x", false},
      {"branch.main.merge", "ext::x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    base::Error err = checkRepositoryConfigEntry(c.key, c.value);
    // A password or token refuses only the commands that use the remote
    // (checkRemoteCredentials).
    base::Error given = checkRemoteURLForm(c.value);
    if (!c.address || !given) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    ASSERT_TRUE(err);
    // The refusal of the runner, naming the key, and the words of the
    // check of an address the user gives.
    EXPECT_EQ(err.message(), "tolq: repository configuration can run a program or redirect a transfer: " +
                                 std::string(c.key) + ": " + given.message());
    EXPECT_TRUE(base::Is(err, ErrUnsafeRepositoryConfig()));
    EXPECT_TRUE(base::Is(err, ErrRemoteURLRefused()));
  }
  // In a listing, only the repository's own scopes count.
  using namespace std::string_literals;
  EXPECT_FALSE(checkRepositoryConfigListing("global\0remote.origin.url\next::x\0"s));
  EXPECT_TRUE(base::Is(checkRepositoryConfigListing("local\0remote.origin.url\next::x\0"s), ErrRemoteURLRefused()));
}

TEST(RepositoryConfig, ATokenRefusesOnlyTheRemoteItIsTheAddressOf) {
  using namespace std::string_literals;
  const std::string listing =
      "local\0remote.origin.url\nhttps://user:s3cret@example.com/x.git\0"
      "local\0remote.Mirror.url\nhttps://user@example.com/x.git\0"
      "global\0remote.shared.url\nhttps://u:p@example.com/x.git\0"s;
  EXPECT_FALSE(checkRepositoryConfigListing(listing));
  base::Error err = checkRemoteCredentials(listing, "origin");
  EXPECT_EQ(err.message(), "the address of remote \"origin\": " + ErrRemoteURLCredentials().message());
  EXPECT_THAT(err.message(), ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_TRUE(base::Is(err, ErrRemoteURLCredentials()));
  // A user name alone, another remote, a name as written in another case,
  // and the person's own configuration pass.
  for (const char* remote : {"Mirror", "mirror", "ORIGIN", "shared", "https://example.com/x.git"}) {
    EXPECT_FALSE(checkRemoteCredentials(listing, remote)) << remote;
  }
}

TEST(RepositoryConfig, ReadsTheLFSStorageOfTheRepositorysOwnScopes) {
  using namespace std::string_literals;
  EXPECT_FALSE(lfsStorageSetting("global\0lfs.storage\n/a\0local\0core.bare\nfalse\0"s).has_value());
  EXPECT_EQ(lfsStorageSetting("local\0lfs.storage\n/a\0worktree\0lfs.storage\nb\0global\0lfs.storage\nc\0"s), "b");
  EXPECT_EQ(lfsStorageSetting("local\0lfs.storage\0"s), "");
}

TEST(RemoteURL, ReadsThePathGitsLocalTransportReaches) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: not the local transport
  } cases[] = {
      {"/srv/remote.git", "/srv/remote.git"},
      {"../remote.git", "../remote.git"},
      {"remote", "remote"},
      {"./a:b", "./a:b"},
      {"file:///srv/remote.git", "/srv/remote.git"},
      {"file://localhost/srv/remote.git", "/srv/remote.git"},
      {"file:///srv/with%20space.git", "/srv/with space.git"},
      {"FILE:///srv/x", nullptr},
      {"https://example.com/x.git", nullptr},
      {"ssh://git@example.com/x.git", nullptr},
      {"git@example.com:owner/x.git", nullptr},
      {"host:x", nullptr},
      {"ext::sh -c x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> path = localTransportPath(c.url);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.url << ": " << *path;
    } else {
      EXPECT_EQ(path.value_or("(none)"), c.path) << c.url;
    }
  }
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
