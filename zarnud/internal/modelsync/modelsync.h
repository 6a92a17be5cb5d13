// The model sync cache: per provider, the models its own service last
// listed, when, and the text of the last failed listing. Local model
// servers (Ollama, LM Studio and the like, not run by the daemon) show what
// is installed on them; a failed listing of one forgets its list at once,
// so a stopped server counts as never synced. The daemon keeps one cache for
// the process, refreshed in the background; route readiness reads it
// through Listed and never contacts a provider. Every method is safe from
// any thread; the lock is never held across a listing.
#ifndef ZARNUD_INTERNAL_MODELSYNC_MODELSYNC_H_
#define ZARNUD_INTERNAL_MODELSYNC_MODELSYNC_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::modelsync {

// One model of a list: id, name, publisher, capabilities, options and
// whether the catalogue recommends it.
using ModelDetail = settings::ProviderModel;

// One model as a provider's listing named it. capabilities holds the types
// the listing declared for it: absent when it declared nothing, present
// (even empty) when it did. Its JSON writes id and name only.
struct DiscoveredModel {
  std::string id;
  std::string name;
  std::optional<std::vector<std::string>> capabilities;
  static const jsonx::RecordDesc& JsonFields();
};

// What a connection test of a provider found: whether it answered as it
// should, its latency in whole milliseconds, what failed and its kind, how
// it was verified and the models it listed (remote ones left out).
struct ConnectionTestResult {
  bool OK = false;
  std::string Provider;
  int64_t LatencyMs = 0;
  std::string Error;
  std::string ErrorKind;
  std::string VerifiedBy;
  std::vector<DiscoveredModel> Models;
  static const jsonx::RecordDesc& JsonFields();
};
// A connection test. An unreachable or refusing provider is a result that
// is not OK; an error means the credential could not be resolved.
using ConnectionTest =
    std::function<base::Result<ConnectionTestResult>(const base::Context&, const settings::Provider&)>;

// One provider's entry. synced_at is zero (unix_seconds 0) when no listing
// ever succeeded.
struct Entry {
  std::vector<ModelDetail> models;
  base::Time synced_at;
  std::string sync_error;
};

class Cache {
 public:
  // clock: the wall clock when empty; ttl: how long a success stays fresh.
  explicit Cache(base::Clock clock = {}, std::chrono::seconds ttl = std::chrono::seconds(300));

  std::optional<Entry> Get(const std::string& id) const;
  // An entry exists, was synced, and the sync is younger than the ttl.
  bool Fresh(const std::string& id) const;
  // Replaces the entry with the models, now and no error.
  Entry SetSuccess(const std::string& id, std::vector<ModelDetail> models);
  // Keeps the entry's models and time (a zero entry when none) and sets
  // its error; the entry, and whether it holds a model.
  std::pair<Entry, bool> SetFailure(const std::string& id, const std::string& message);
  // The models of an entry that was synced at least once; none otherwise.
  std::optional<std::vector<ModelDetail>> Listed(const std::string& id) const;
  void Forget(const std::string& id);

 private:
  base::Clock clock_;
  std::chrono::seconds ttl_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// The process's cache.
Cache& ProcessCache();

// False for "polly" and "drubo"; otherwise the health path, trimmed and
// lower-cased, ends in "/models" or "/tags".
bool CanListModels(const settings::Provider& p);
// A local server the daemon does not run that lists its models.
bool ListsLocalModels(const settings::Provider& p);

// The capabilities a model id suggests: speech, image or embedding words,
// else the provider's text capabilities (all of its capabilities when it
// has none).
std::vector<std::string> InferModelCapabilities(const std::string& id, const settings::Provider& p);
// The capabilities of the types a listing declared ("llm", "decision",
// "embedding", ...), each once.
std::vector<std::string> DeclaredCapabilities(const std::vector<std::string>& types, const settings::Provider& p);
// A local server's listing: its models only, named from the catalogue.
std::vector<ModelDetail> InstalledModels(const std::vector<DiscoveredModel>& found, const settings::Provider& p);
// A hosted provider's listing merged with its catalogue models.
std::vector<ModelDetail> MergeWithCatalog(const std::vector<DiscoveredModel>& found, const settings::Provider& p);
// Stores a successful listing; the new entry.
Entry RecordLiveModels(Cache& cache, const settings::Provider& p, const std::vector<DiscoveredModel>& found);

// Lists a local server now: on success its entry; on failure the entry is
// forgotten and the answer holds no models, a zero time and the failure.
Entry DiscoverLocalModels(const base::Context& ctx, Cache& cache, const settings::Provider& p,
                          const ConnectionTest& test);

// Lists every local server of the providers, one after another.
void RefreshOnce(const base::Context& ctx, Cache& cache, const std::vector<settings::Provider>& providers,
                 const ConnectionTest& test);
// RefreshOnce at once and then every interval until ctx ends.
void RefreshLocalModelServers(const base::Context& ctx, Cache& cache, const ConnectionTest& test,
                              std::chrono::nanoseconds interval);

// The list to show for one provider and where it came from: "cached" (a
// fresh entry, or a failed listing that keeps an earlier list), "live" (just
// listed) or "catalog" (the catalogue's models). force ignores freshness.
// Only a failed token refresh is an error; every other failure degrades to
// the cached or catalogue list with its text as the sync error (none for a
// provider without a stored credential).
struct Discovery {
  std::vector<ModelDetail> models;
  base::Time synced_at;
  std::string sync_error;
  std::string source;
};
base::Result<Discovery> DiscoverModels(const base::Context& ctx, Cache& cache, const settings::Provider& p, bool force,
                                       const ConnectionTest& test);
// DiscoverModels that never fails: a failed token refresh gives the
// catalogue's models with the failure's text as the sync error.
Discovery DiscoverModelsCached(const base::Context& ctx, Cache& cache, const settings::Provider& p, bool force,
                               const ConnectionTest& test);

}  // namespace zarnud::modelsync

#endif  // ZARNUD_INTERNAL_MODELSYNC_MODELSYNC_H_
