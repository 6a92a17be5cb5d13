#include "zarnud/internal/routes/system/toolcache.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/child.h"
#include "base/format.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/toolpath/toolpath.h"

namespace zarnud::api {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct FileStamp {
  bool ok = false;
  bool dir = false;
  int64_t modTimeNs = 0;
  int64_t size = 0;
};

FileStamp stamp(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_size)};
}

base::Result<std::string> runVersion(const std::string& path) {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) return base::Errorf("%w: %w", ErrCustodyStoreUnavailable(), env.error());
  base::ChildSpec spec;
  spec.argv = {path, "--version"};
  spec.env = *env;
  spec.keep_stderr = true;
  const auto limit = std::chrono::seconds(5);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  bool timed_out = ctx.Done();
  cancel();
  if (timed_out) return base::Errorf("--version timed out after %s", base::FormatDuration(limit));
  if (err) {
    std::string first(base::TrimWhiteSpace(run.err.substr(0, run.err.find('\n'))));
    if (base::Is(err, base::ErrChildFailed()) && !first.empty()) {
      if (first.size() > 200) first = std::string(base::TrimWhiteSpace(first.substr(0, 200)));
      return base::Errorf("%v: %s", err, first);
    }
    return err;
  }
  std::string out(base::TrimWhiteSpace(run.out));
  if (out.empty()) return base::Errorf("--version printed nothing");
  return out;
}

}  // namespace

const base::Error& ErrCustodyStoreUnavailable() {
  static const base::Error e = base::Error::New("custody store unavailable");
  return e;
}

const jsonx::RecordDesc& ToolInfo::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("available", &ToolInfo::Available),
      jsonx::Field("version", &ToolInfo::Version, jsonx::kOmitEmpty),
      jsonx::Field("semver", &ToolInfo::Semver, jsonx::kOmitEmpty),
      jsonx::Field("path", &ToolInfo::Path, jsonx::kOmitEmpty),
      jsonx::Field("dev_override", &ToolInfo::DevOverride, jsonx::kOmitZero),
      jsonx::Field("commit", &ToolInfo::Commit, jsonx::kOmitEmpty),
      jsonx::Field("schemaSetVersion", &ToolInfo::SchemaSetVersion, jsonx::kOmitEmpty),
      jsonx::Field("version_error", &ToolInfo::VersionError, jsonx::kOmitEmpty),
      jsonx::Field("version_error_code", &ToolInfo::VersionErrorCode, jsonx::kOmitEmpty),
  });
  return *d;
}

ToolCacheOptions SystemToolOptions() {
  ToolCacheOptions o;
  o.resolve = [](const std::string& name) { return toolpath::Resolve(name, {}); };
  o.devOverride = toolpath::DevOverride;
  o.runVersion = runVersion;
  o.now = [] { return SteadyClock::now(); };
  return o;
}

const std::vector<std::string>& ToolNames() {
  static const auto* names = new std::vector<std::string>{"zarnu-tools", "zarnu-tui", "zarnu-custody", "git", "ollama"};
  return *names;
}

ToolCache::ToolCache(ToolCacheOptions options) : options_(std::move(options)) {}

void ToolCache::probe(ToolInfo& t) const {
  FileStamp s = stamp(t.Path);
  if (s.modTimeNs != t.modTimeNs || s.size != t.size) t.probeFailures = 0;
  t.Version.clear();
  t.Semver.clear();
  t.modTimeNs = s.modTimeNs;
  t.size = s.size;
  base::Result<std::string> out = options_.runVersion(t.Path);
  if (!out.ok()) {
    t.VersionError = out.error().message();
    t.VersionErrorCode =
        base::Is(out.error(), ErrCustodyStoreUnavailable()) ? "CUSTODY_UNAVAILABLE" : "VERSION_PROBE_FAILED";
    t.probeFailures++;
    std::chrono::seconds backoff = std::min<std::chrono::seconds>(
        std::chrono::seconds(1LL << std::min(t.probeFailures - 1, 20)), std::chrono::seconds(300));
    t.nextProbe = options_.now() + backoff;
    return;
  }
  t.VersionError.clear();
  t.VersionErrorCode.clear();
  t.probeFailures = 0;
  t.nextProbe = {};
  t.Version = *out;
  t.Semver = toolpath::ParseVersion(*out);
}

ToolInfo ToolCache::Detect(const std::string& name) const {
  ToolInfo t;
  std::string path = options_.resolve(name);
  if (path.empty() || !stamp(path).ok) return t;
  t.Available = true;
  t.Path = path;
  t.DevOverride = path == options_.devOverride(name);
  probe(t);
  return t;
}

void ToolCache::Fill() {
  std::map<std::string, ToolInfo> found;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (const std::string& name : ToolNames()) {
    auto detect = [&, name] {
      ToolInfo t = Detect(name);
      std::lock_guard<std::mutex> hold(mu);
      found[name] = std::move(t);
    };
    // A tool without a thread of its own is looked at here.
    base::Result<std::thread> t = base::StartThread(detect);
    if (t.ok()) {
      threads.push_back(std::move(*t));
    } else {
      detect();
    }
  }
  for (std::thread& t : threads) t.join();
  std::unique_lock<std::shared_mutex> hold(mu_);
  tools_ = std::move(found);
  ready_ = true;
}

void ToolCache::verify(const std::string& name, ToolInfo& t) const {
  FileStamp s = stamp(t.Path);
  if (s.ok && !s.dir) {
    bool same = s.modTimeNs == t.modTimeNs && s.size == t.size;
    if (same && (t.VersionError.empty() || options_.now() < t.nextProbe)) return;
    probe(t);
    return;
  }
  std::string path = options_.resolve(name);
  if (!path.empty()) {
    t.Available = true;
    t.Path = path;
    t.DevOverride = path == options_.devOverride(name);
    t.Version.clear();
    t.Semver.clear();
    if (stamp(path).ok) probe(t);
    return;
  }
  t = ToolInfo{};
}

std::pair<std::map<std::string, ToolInfo>, bool> ToolCache::Tools() {
  std::map<std::string, ToolInfo> tools;
  bool ready;
  {
    std::shared_lock<std::shared_mutex> hold(mu_);
    tools = tools_;
    ready = ready_;
  }
  for (auto& [name, t] : tools) verify(name, t);
  if (ready) {
    std::unique_lock<std::shared_mutex> hold(mu_);
    tools_ = tools;
  }
  return {tools, ready};
}

ToolCache& ProcessToolCache() {
  static auto* cache = new ToolCache(SystemToolOptions());
  return *cache;
}

std::shared_future<void> InitToolCache() {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> signal = done->get_future().share();
  auto fill = [done] {
    ProcessToolCache().Fill();
    done->set_value();
  };
  // Without a thread of its own the cache fills before this returns.
  base::Result<std::thread> t = base::StartThread(fill);
  if (t.ok()) {
    t->detach();
  } else {
    fill();
  }
  return signal;
}

std::pair<update::InstalledTool, bool> AsInstalled(const ToolInfo& t) {
  if (!t.Available) return {{}, false};
  if (!t.Semver.empty()) return {{t.Semver, "", ""}, true};
  if (!t.VersionError.empty()) return {{"", t.VersionError, t.VersionErrorCode}, true};
  return {{}, false};
}

std::pair<std::map<std::string, update::InstalledTool>, bool> InstalledTools() {
  auto [tools, ready] = ProcessToolCache().Tools();
  if (!ready) return {{}, false};
  std::map<std::string, update::InstalledTool> out;
  for (const auto& [name, t] : tools) {
    if (auto [installed, found] = AsInstalled(t); found) out[name] = installed;
  }
  return {out, true};
}

std::pair<update::InstalledTool, bool> DetectInstalledTool(const std::string& name) {
  return AsInstalled(ProcessToolCache().Detect(name));
}

}  // namespace zarnud::api
