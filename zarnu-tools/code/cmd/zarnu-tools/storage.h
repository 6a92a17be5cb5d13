// The hosted storage service: the storage group (login, status, logout) that
// keeps its key and actor id in the custody store under "zarnu-storage",
// and what every storage operation shares: the effective endpoint, the
// credentials, the Git plane URL and the checks that keep the key on the
// configured service. The key leaves the process only as an
// "Authorization: Bearer" header, and only to the configured endpoint (or,
// for a clone, to the base of the URL the user typed). Main thread only.
//
//   base::Result<StorageCredentials> creds = requireStorageCreds(ctx);
//   std::string url = gitURL(creds->endpoint, "owner", "story");
#ifndef TOOLS_CMD_STORAGE_H_
#define TOOLS_CMD_STORAGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/info.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// The custody account of the storage service.
inline constexpr std::string_view kStorageAccount = "zarnu-storage";

struct StorageCredentials {
  std::string endpoint;  // base URL, trailing "/" removed
  std::string actor_id;  // the account's subject
  std::string api_key;
};

// The words after "storage": help, login, status, logout.
int handleStorageCommand(const std::vector<std::string>& args, const IO& io);

// ZARNU_STORAGE_ENDPOINT without surrounding white space and trailing "/"
// when that leaves anything, else the built-in endpoint.
std::string storageEndpoint();

// text without any trailing "/".
std::string trimTrailingSlashes(std::string_view text);

// The stored credentials; nothing (and no error) when no key is stored.
base::Result<std::optional<StorageCredentials>> resolveStorageCreds(const base::Context& ctx);
// The same, "storage credentials not configured; run 'zarnu-tools storage
// login'" when none are stored.
base::Result<StorageCredentials> requireStorageCreds(const base::Context& ctx);

// <endpoint>/v1/git/<owner>/<repo>, the endpoint less its trailing "/".
std::string gitURL(std::string_view endpoint, const std::string& owner, const std::string& repo);

struct StorageGitURL {
  std::string base;
  std::string owner;
  std::string repo;
};
// Takes a Git plane URL apart: "expected https:// URL, got %q" for another
// scheme or for plain http to a host that is not loopback; "not a Zarnu
// Storage Git plane URL: %s"; "expected /v1/git/<owner>/<repo>: %s". A
// ".git" suffix leaves the repo; a further "/" stays in it.
base::Result<StorageGitURL> parseStorageGitURL(std::string_view url);

// No error for an https:// URL or a plain http:// one to 127.0.0.1, ::1 or
// localhost; else "expected https:// URL, got %q".
base::Error checkKeyURL(std::string_view url);

// Refuses, before any request, an owner (one segment) or repo (segments
// joined by "/") that is empty or holds an empty, "." or ".." segment, "?",
// "#", "%", "\" or a control character.
base::Error checkRepoPath(const std::string& owner, const std::string& repo);

// The block's endpoint (its own, or the configured one when empty, less
// trailing "/") when it is the configured endpoint and its owner and repo
// pass checkRepoPath; else "storage block endpoint %s is not the configured
// endpoint %s; export ZARNU_STORAGE_ENDPOINT=%s to use it" or the path's
// refusal.
base::Result<std::string> storageBlockEndpoint(const tolq::StorageRef& block);

// What a push reads of a package's info.json.
struct InfoForPush {
  std::optional<tolq::StorageRef> storage;  // "storage"
  static const jsonx::RecordDesc& JsonFields();
};

// The package's info.json read leniently (names without regard to case,
// undeclared members ignored, no member required): nothing for a missing
// file; "read info.json: %w", "parse info.json: %w".
base::Result<std::optional<InfoForPush>> loadInfoForPush(const std::string& project);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_STORAGE_H_
