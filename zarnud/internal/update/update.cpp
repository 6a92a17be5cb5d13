/*
 * Turns the release feed into a per-program answer on which updates exist. CheckInstalled passes
 * the readable versions to CheckAll, which uses the cached feed while it is fresh and otherwise
 * fetches and decodes a new one; BuildResult then compares the feed with the versions. The cache
 * holds the feed along with the result, so callers with different versions get their own
 * comparison without a new download. A failed fetch comes back as a result with Error set and no
 * components, and is cached like a good one.
 */
#include "zarnud/internal/update/update.h"

#include <sys/utsname.h>

#include <mutex>
#include <sstream>

#include "base/fileio.h"
#include "base/format.h"
#include "base/utf8.h"
#include "zarnud/internal/toolpath/toolpath.h"

#ifndef ZARNU_HOST_DOWNLOAD
#define ZARNU_HOST_DOWNLOAD "https://download.zarnu.studio"
#endif

namespace zarnud::update {

namespace {

constexpr std::chrono::seconds kCacheFor{3600};
// 14 days: 14 * 86400 = 1209600 seconds.
constexpr std::chrono::seconds kStaleAfter{1209600};

std::string withoutV(const std::string& v) { return !v.empty() && v[0] == 'v' ? v.substr(1) : v; }

// A missing or unreadable time counts as stale, as the feed's age is then unknown. A feed exactly
// 14 days old is not yet stale.
bool stale(const std::string& updated_at, const base::Time& now) {
  if (updated_at.empty()) return true;
  base::Result<base::Time> t = base::ParseRFC3339(updated_at);
  if (!t.ok()) return true;
  return base::Sub(now, *t) > kStaleAfter;
}

// The feed's "base" entry is the folder and the other entries are file names under it. One
// trailing slash is dropped so that the join does not double it. Without a base, or without a file
// for one of the platform's keys, the address is "".
std::string installerURL(const CDNVersions& feed, const Platform& platform) {
  auto base_it = feed.Installer.find("base");
  std::string base = base_it == feed.Installer.end() ? "" : base_it->second;
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return "";
  for (const std::string& key : InstallerKeys(platform)) {
    auto it = feed.Installer.find(key);
    if (it != feed.Installer.end() && !it->second.empty()) return base + "/" + it->second;
  }
  return "";
}

std::string trimQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

// The match is exact and in lower case; an unknown id gives "", which lets DistroFormat try the
// next word.
std::string formatOf(const std::string& id) {
  static const std::map<std::string, std::string> formats = {
      {"debian", "deb"},   {"ubuntu", "deb"}, {"raspbian", "deb"}, {"linuxmint", "deb"}, {"rhel", "rpm"},
      {"fedora", "rpm"},   {"centos", "rpm"}, {"rocky", "rpm"},    {"almalinux", "rpm"}, {"suse", "rpm"},
      {"opensuse", "rpm"}, {"sles", "rpm"},   {"mariner", "rpm"},  {"amzn", "rpm"},
  };
  auto it = formats.find(id);
  return it == formats.end() ? "" : it->second;
}

}  // namespace

// The description is built on first use and never deleted, so it stays valid while other static
// objects are destroyed at exit. The other JsonFields methods work the same way.
const jsonx::RecordDesc& CDNComponent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("version", &CDNComponent::Version),
      jsonx::Field("tag", &CDNComponent::Tag),
  });
  return *d;
}

const jsonx::RecordDesc& CDNVersions::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &CDNVersions::SchemaVersion),
      jsonx::Field("foundation", &CDNVersions::Foundation),
      jsonx::Field("components", &CDNVersions::Components),
      jsonx::Field("installer", &CDNVersions::Installer),
      jsonx::Field("updated_at", &CDNVersions::UpdatedAt),
  });
  return *d;
}

const jsonx::RecordDesc& ComponentStatus::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &ComponentStatus::Name),
      jsonx::Field("installed_version", &ComponentStatus::InstalledVersion),
      jsonx::Field("latest_version", &ComponentStatus::LatestVersion),
      jsonx::Field("update_available", &ComponentStatus::UpdateAvailable),
      jsonx::Field("installed", &ComponentStatus::Installed),
      jsonx::Field("latest_known", &ComponentStatus::LatestKnown),
      jsonx::Field("comparable", &ComponentStatus::Comparable),
      jsonx::Field("version_error", &ComponentStatus::VersionError, jsonx::kOmitEmpty),
      jsonx::Field("version_error_code", &ComponentStatus::VersionErrorCode, jsonx::kOmitEmpty),
  });
  return *d;
}

// Feed has no entry here on purpose: it is kept for CheckAll to rebuild results from and must not
// reach the encoded output.
const jsonx::RecordDesc& FullResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("foundation_version", &FullResult::FoundationVersion),
      jsonx::Field("update_available", &FullResult::UpdateAvailable),
      jsonx::Field("components", &FullResult::Components),
      jsonx::Field("installer_url", &FullResult::InstallerURL, jsonx::kOmitEmpty),
      jsonx::Field("checked_at", &FullResult::CheckedAt),
      jsonx::Field("error", &FullResult::Error, jsonx::kOmitEmpty),
      jsonx::Field("feed_updated_at", &FullResult::FeedUpdatedAt, jsonx::kOmitEmpty),
      jsonx::Field("feed_stale", &FullResult::FeedStale),
  });
  return *d;
}

// The first name is the one callers use in their version maps and the one reported; the second
// finds the component in the feed. They differ for zarnud, which the feed lists as
// "zarnu-manager".
const std::vector<std::pair<std::string, std::string>>& UpdateComponents() {
  static const auto* rows = new std::vector<std::pair<std::string, std::string>>{
      {"zarnu-tools", "zarnu-tools"},     {"zarnu-tui", "zarnu-tui"}, {"zarnud", "zarnu-manager"},
      {"zarnu-custody", "zarnu-custody"}, {"vennet", "vennet"},
  };
  return *rows;
}

Platform HostPlatform() {
  Platform p;
#if defined(__APPLE__)
  p.os = "darwin";
#elif defined(_WIN32)
  p.os = "windows";
#else
  p.os = "linux";
#endif
  struct utsname u;
  if (::uname(&u) == 0) p.arch = u.machine;
  // uname's spellings are changed to those used in the installer keys; other processor names stay
  // as they are.
  if (p.arch == "x86_64") p.arch = "amd64";
  if (p.arch == "aarch64") p.arch = "arm64";
  base::Result<std::string> text = base::ReadFile("/etc/os-release");
  if (text.ok()) p.osRelease = *text;
  return p;
}

std::string DistroFormat(const std::string& os_release) {
  std::string id, id_like;
  std::istringstream lines(os_release);
  for (std::string line; std::getline(lines, line);) {
    std::string_view t = base::TrimWhiteSpace(line);
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = t.substr(0, eq);
    // The name must match in full, so a line such as VERSION_ID=12 is not taken for the ID. If a
    // name is repeated, the last line wins.
    if (name == "ID") id = trimQuotes(t.substr(eq + 1));
    if (name == "ID_LIKE") id_like = trimQuotes(t.substr(eq + 1));
  }
  if (std::string f = formatOf(id); !f.empty()) return f;
  // Reached only when the ID itself is unknown. With ID=pop and ID_LIKE="ubuntu debian", "pop"
  // finds nothing and "ubuntu" gives "deb".
  std::istringstream words(id_like);
  for (std::string w; words >> w;) {
    if (std::string f = formatOf(w); !f.empty()) return f;
  }
  return "";
}

// An empty list, as for a Linux whose package format is not recognised, leaves the result without
// an installer address.
std::vector<std::string> InstallerKeys(const Platform& platform) {
  if (platform.os == "windows") return {"windows-" + platform.arch};
  if (platform.os == "darwin") return {"macos"};
  if (platform.os == "linux") {
    std::string format = DistroFormat(platform.osRelease);
    if (format == "deb") return {"linux-deb-amd64"};
    if (format == "rpm") return {"linux-rpm-amd64"};
  }
  return {};
}

std::string DefaultFeedURL() { return std::string(ZARNU_HOST_DOWNLOAD) + "/downloads/versions.json"; }

FullResult BuildResult(const CDNVersions& feed, const std::map<std::string, std::string>& versions,
                       const std::string& checked_at, const Platform& platform, const base::Time& now) {
  FullResult r;
  r.FoundationVersion = feed.Foundation;
  r.FeedUpdatedAt = feed.UpdatedAt;
  r.FeedStale = stale(feed.UpdatedAt, now);
  r.InstallerURL = installerURL(feed, platform);
  r.CheckedAt = checked_at;
  r.Feed = feed;
  for (const auto& [name, key] : UpdateComponents()) {
    ComponentStatus c;
    c.Name = name;
    auto latest = feed.Components.find(key);
    if (latest != feed.Components.end()) {
      c.LatestVersion = latest->second.Version;
      // A feed entry with an empty version is present but tells nothing, so the latest version
      // stays unknown.
      c.LatestKnown = !latest->second.Version.empty();
    }
    auto have = versions.find(name);
    if (have != versions.end() && !have->second.empty()) {
      c.InstalledVersion = withoutV(have->second);
      c.Installed = true;
      if (latest != feed.Components.end()) {
        // Both sides must start with a number. An installed "dev" has none, so it is shown as
        // installed but never offered an update, where CompareVersions would have counted it as 0.
        c.Comparable = toolpath::IsVersion(c.InstalledVersion) && toolpath::IsVersion(withoutV(c.LatestVersion));
        // CompareVersions drops a leading "v" itself: latest "v1.10.0" against installed "1.9.9"
        // gives 1, so an update is available.
        c.UpdateAvailable = c.Comparable && toolpath::CompareVersions(c.LatestVersion, c.InstalledVersion) > 0;
      }
    }
    r.UpdateAvailable = r.UpdateAvailable || c.UpdateAvailable;
    r.Components.push_back(std::move(c));
  }
  return r;
}

// platform_ is set from options_, so options_ must stay declared before it in the class. The host
// is examined once here, not on each check.
Checker::Checker(std::string feed_url, CheckerOptions options)
    : url_(std::move(feed_url)),
      options_(std::move(options)),
      platform_(options_.platform ? *options_.platform : HostPlatform()) {}

FullResult Checker::CheckInstalled(const std::map<std::string, InstalledTool>& installed) {
  std::map<std::string, std::string> versions;
  for (const auto& [name, tool] : installed) {
    // Tools without a version are held back so that BuildResult does not mark them installed; the
    // loop below does that and adds the reason.
    if (!tool.Version.empty()) versions[name] = tool.Version;
  }
  FullResult r = CheckAll(versions);
  for (ComponentStatus& c : r.Components) {
    auto it = installed.find(c.Name);
    // A component already marked installed had a readable version and keeps its result. After a
    // failed check Components is empty and this loop does nothing, so the version errors are not
    // reported.
    if (it == installed.end() || c.Installed) continue;
    c.Installed = true;
    c.VersionError = it->second.VersionError;
    c.VersionErrorCode = it->second.VersionErrorCode;
  }
  return r;
}

FullResult Checker::CheckAll(const std::map<std::string, std::string>& versions) {
  base::Time now = base::Now(options_.clock);
  {
    std::shared_lock<std::shared_mutex> read(mu_);
    // The shared lock lets many callers read the cache at once. At the exact expiry time the
    // comparison gives 0 and the feed is fetched again.
    if (cached_ && base::Compare(now, expires_) < 0) {
      // A failed check left no feed to compare with, so its error is repeated until the hour is
      // over.
      if (!cached_->Feed) return *cached_;
      // CheckedAt stays the time of the fetch, while staleness is judged anew against the current
      // time.
      return BuildResult(*cached_->Feed, versions, cached_->CheckedAt, platform_, now);
    }
  }
  // No lock is held during the download, so a slow server does not block other callers on mu_.
  // Callers that find the cache expired together may each fetch, and the last to finish sets the
  // cache.
  FullResult fresh = fetch(versions);
  std::unique_lock<std::shared_mutex> write(mu_);
  cached_ = fresh;
  // The hour counts from before the fetch, and failures get it too, which keeps a broken feed from
  // being asked on every call.
  expires_ = base::Add(now, kCacheFor);
  return fresh;
}

FullResult Checker::fetch(const std::map<std::string, std::string>& versions) {
  base::Time now = base::Now(options_.clock);
  FullResult failed;
  // Only whole seconds are kept. This stamp serves both outcomes: BuildResult takes it from failed
  // on success.
  failed.CheckedAt = base::FormatRFC3339(base::Time{now.unix_seconds, 0, 0});
  custody::HttpRequest req;
  req.url = url_;
  req.headers = {{"User-Agent", "zarnud-update-checker"}};
  req.timeout = std::chrono::seconds(10);
  req.max_body = 1 << 20;
  // Answered before a client is chosen, so an empty address causes no request.
  if (url_.empty()) {
    failed.Error = "build request: empty feed URL";
    return failed;
  }
  custody::HttpDoer& http = options_.http != nullptr ? *options_.http : custody::DefaultHttpClient();
  base::Result<custody::HttpResponse> res = http.Do(base::Background(), req);
  if (!res.ok()) {
    failed.Error = base::Sprintf("fetch: %v", res.error());
    return failed;
  }
  // Any status but 200 is a failure, even another success code, because only a full body can be
  // decoded.
  if (res->status != 200) {
    failed.Error = base::Sprintf("update check returned %d", res->status);
    return failed;
  }
  CDNVersions feed;
  if (base::Error err = jsonx::Unmarshal(res->body, &feed)) {
    failed.Error = base::Sprintf("decode: %v", err);
    return failed;
  }
  return BuildResult(feed, versions, failed.CheckedAt, platform_, now);
}

}  // namespace zarnud::update
