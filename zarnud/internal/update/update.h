// The update checker: tells which of the system's programs have newer
// releases, from the release feed on the download host. The feed is
// fetched at most once an hour (a failed fetch is remembered as long);
// every call within the hour only compares the cached feed with the
// versions given. A Checker may be used by any number of threads.
#ifndef ZARNUD_INTERNAL_UPDATE_UPDATE_H_
#define ZARNUD_INTERNAL_UPDATE_UPDATE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "custody/http.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::update {

struct CDNComponent {
  std::string Version;  // "version", with or without a leading "v"
  std::string Tag;      // "tag"
  static const jsonx::RecordDesc& JsonFields();
};

// The release feed; other keys are ignored.
struct CDNVersions {
  int64_t SchemaVersion = 0;
  std::string Foundation;
  std::map<std::string, CDNComponent> Components;
  std::map<std::string, std::string> Installer;  // "base" and installer files
  std::string UpdatedAt;
  static const jsonx::RecordDesc& JsonFields();
};

// The components checked, in order: name and feed key.
const std::vector<std::pair<std::string, std::string>>& UpdateComponents();

// An installed program as the caller found it.
struct InstalledTool {
  std::string Version;  // "" when found but not read
  std::string VersionError;
  std::string VersionErrorCode;
};

struct ComponentStatus {
  std::string Name;
  std::string InstalledVersion;
  std::string LatestVersion;
  bool UpdateAvailable = false;
  bool Installed = false;
  bool LatestKnown = false;
  bool Comparable = false;
  std::string VersionError;
  std::string VersionErrorCode;
  static const jsonx::RecordDesc& JsonFields();
};

struct FullResult {
  std::string FoundationVersion;
  bool UpdateAvailable = false;
  std::vector<ComponentStatus> Components;
  std::string InstallerURL;
  std::string CheckedAt;
  std::string Error;
  std::string FeedUpdatedAt;
  bool FeedStale = false;
  // The decoded feed, never served; absent when the check failed.
  std::optional<CDNVersions> Feed;
  static const jsonx::RecordDesc& JsonFields();
};

// Where the checker runs: the operating system ("linux", "darwin",
// "windows"), the processor and the os-release text (Linux).
struct Platform {
  std::string os;
  std::string arch;
  std::string osRelease;
};

// This machine, reading /etc/os-release (missing counts as empty).
Platform HostPlatform();

// "deb", "rpm" or "" by the os-release ID, else the first ID_LIKE word.
std::string DistroFormat(const std::string& os_release);

// The installer keys of the platform, in order.
std::vector<std::string> InstallerKeys(const Platform& platform);

// The feed's address on the download host.
std::string DefaultFeedURL();

// The result built from a feed for the installed versions.
FullResult BuildResult(const CDNVersions& feed, const std::map<std::string, std::string>& versions,
                       const std::string& checked_at, const Platform& platform, const base::Time& now);

// How a Checker reaches the world; empty members take the real ones.
struct CheckerOptions {
  base::Clock clock;
  custody::HttpDoer* http = nullptr;
  std::optional<Platform> platform;
};

class Checker {
 public:
  Checker(std::string feed_url, CheckerOptions options = {});

  // CheckAll over the versions read, then the tools found without a
  // version marked installed with their version error.
  FullResult CheckInstalled(const std::map<std::string, InstalledTool>& installed);
  // The result for the versions, from the cache while it is fresh.
  FullResult CheckAll(const std::map<std::string, std::string>& versions);

 private:
  FullResult fetch(const std::map<std::string, std::string>& versions);

  const std::string url_;
  const CheckerOptions options_;
  const Platform platform_;
  std::shared_mutex mu_;
  std::optional<FullResult> cached_;
  base::Time expires_;
};

}  // namespace zarnud::update

#endif  // ZARNUD_INTERNAL_UPDATE_UPDATE_H_
