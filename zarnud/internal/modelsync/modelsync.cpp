/*
 * Turns provider listings into model lists with capabilities and keeps them by provider id in a
 * mutex-guarded cache. Control enters through RefreshLocalModelServers, which loops over local
 * servers until its context ends, or through DiscoverModels, which answers for one provider. Both
 * run the ConnectionTest they are given and hand a good listing to RecordLiveModels, which shapes
 * it with InstalledModels for a local server or MergeWithCatalog for a hosted one before storing
 * it. A failed local listing erases the entry, while a hosted provider that answers badly keeps
 * its earlier models and gains the error text.
 */
#include "zarnud/internal/modelsync/modelsync.h"

#include <algorithm>
#include <memory>

#include "credentials/resolver.h"

namespace zarnud::modelsync {

namespace {

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

void addOnce(std::vector<std::string>& list, const std::string& v) {
  if (!has(list, v)) list.push_back(v);
}

// An entry that SetFailure created has a zero time and so counts as never synced; Fresh and Listed
// both depend on this.
bool synced(const Entry& e) { return e.synced_at.unix_seconds != 0 || e.synced_at.nanos != 0; }

bool textCapability(const std::string& c) {
  return c == "analysis.text" || c == "chat.project" || c == "chat.character";
}

std::vector<std::string> textCapabilities(const settings::Provider& p) {
  std::vector<std::string> out;
  for (const std::string& c : p.Capabilities) {
    if (textCapability(c)) out.push_back(c);
  }
  return out;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

const jsonx::RecordDesc& DiscoveredModel::JsonFields() {
  // Built once on first call, which the language makes thread-safe, and never deleted, so the
  // reference stays valid even during process exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &DiscoveredModel::id),
      jsonx::Field("name", &DiscoveredModel::name, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ConnectionTestResult::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("ok", &ConnectionTestResult::OK),
      jsonx::Field("provider", &ConnectionTestResult::Provider),
      jsonx::Field("latency_ms", &ConnectionTestResult::LatencyMs),
      jsonx::Field("error", &ConnectionTestResult::Error, jsonx::kOmitEmpty),
      jsonx::Field("error_kind", &ConnectionTestResult::ErrorKind, jsonx::kOmitEmpty),
      jsonx::Field("verified_by", &ConnectionTestResult::VerifiedBy, jsonx::kOmitEmpty),
      jsonx::Field("models", &ConnectionTestResult::Models, jsonx::kOmitEmpty),
  });
  return *d;
}

Cache::Cache(base::Clock clock, std::chrono::seconds ttl) : clock_(std::move(clock)), ttl_(ttl) {}

std::optional<Entry> Cache::Get(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool Cache::Fresh(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !synced(it->second)) return false;
  // The comparison is strict: with a ttl of 300 seconds, an entry is fresh at 299 and stale at
  // exactly 300.
  return base::Sub(base::Now(clock_), it->second.synced_at) < ttl_;
}

Entry Cache::SetSuccess(const std::string& id, std::vector<ModelDetail> models) {
  std::lock_guard<std::mutex> hold(mu_);
  Entry& e = entries_[id];
  // Replacing the whole entry also clears an error left by an earlier failure.
  e = Entry{std::move(models), base::Now(clock_), ""};
  // The returned copy is made before the lock is released, so the caller never holds a reference
  // into the map.
  return e;
}

std::pair<Entry, bool> Cache::SetFailure(const std::string& id, const std::string& message) {
  std::lock_guard<std::mutex> hold(mu_);
  // Creates a zero entry for an unknown id. The time is left alone, so a failure neither renews
  // nor ends the freshness of an earlier success.
  Entry& e = entries_[id];
  e.sync_error = message;
  return {e, !e.models.empty()};
}

std::optional<std::vector<ModelDetail>> Cache::Listed(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = entries_.find(id);
  // A synced entry with no models still yields a present, empty list, which callers can tell apart
  // from never synced.
  if (it == entries_.end() || !synced(it->second)) return std::nullopt;
  return it->second.models;
}

void Cache::Forget(const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  entries_.erase(id);
}

Cache& ProcessCache() {
  static auto* cache = new Cache();
  return *cache;
}

bool CanListModels(const settings::Provider& p) {
  if (p.ID == "polly" || p.ID == "drubo") return false;
  // Normalizing first lets " /API/Tags " match as "/api/tags".
  std::string path = settings::ProviderKey(p.HealthPath);
  return path.ends_with("/models") || path.ends_with("/tags");
}

bool ListsLocalModels(const settings::Provider& p) {
  return p.ConnectionType == "local_server" && p.ServiceID.empty() && CanListModels(p);
}

// Matches substrings of the normalized id, group by group, and the first group that hits decides.
// An id holding both "image" and "embed" therefore becomes "media.image", so reordering the groups
// changes results.
std::vector<std::string> InferModelCapabilities(const std::string& id, const settings::Provider& p) {
  std::string lower = settings::ProviderKey(id);
  if (containsAny(lower, {"tts", "whisper", "audio", "speech", "voice", "transcribe", "realtime"})) {
    return {"media.voice"};
  }
  if (containsAny(lower, {"dall-e", "dalle", "imagen", "image"})) return {"media.image"};
  if (containsAny(lower, {"embedding", "embed", "moderation", "rerank", "guard"})) return {"embedding"};
  std::vector<std::string> text = textCapabilities(p);
  return text.empty() ? p.Capabilities : text;
}

// The result follows the order of the declared types, not of the provider's capabilities. For
// "llm" then "vlm" the second adds nothing, and an unrecognized type such as "tools" is skipped,
// so the result can be empty.
std::vector<std::string> DeclaredCapabilities(const std::vector<std::string>& types, const settings::Provider& p) {
  std::vector<std::string> out;
  for (const std::string& t : types) {
    if (t == "llm" || t == "vlm" || t == "completion") {
      for (const std::string& c : textCapabilities(p)) addOnce(out, c);
    } else if (t == "decision") {
      for (const std::string& c : p.Capabilities) {
        if (c.starts_with("decision.")) addOnce(out, c);
      }
    } else if (t == "embedding" || t == "embeddings") {
      addOnce(out, "embedding");
    }
  }
  return out;
}

std::vector<ModelDetail> InstalledModels(const std::vector<DiscoveredModel>& found, const settings::Provider& p) {
  std::vector<ModelDetail> out;
  for (const DiscoveredModel& m : found) {
    ModelDetail d;
    d.ID = m.id;
    // A declared but empty type list gives no capabilities; guessing from the id happens only when
    // nothing was declared.
    d.Capabilities = m.capabilities ? DeclaredCapabilities(*m.capabilities, p) : InferModelCapabilities(m.id, p);
    d.Name = m.name;
    for (const settings::ProviderModel& c : p.Models) {
      // A catalogue id without a tag also matches its ":latest" form: "llama3" names the installed
      // "llama3:latest". The first match wins and supplies the name alone.
      if (c.ID == m.id || c.ID + ":latest" == m.id) {
        d.Name = c.Name;
        break;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ModelDetail> MergeWithCatalog(const std::vector<DiscoveredModel>& found, const settings::Provider& p) {
  // The pointers refer into p.Models, which must stay unchanged while the map is in use. For
  // duplicate catalogue ids emplace keeps the first.
  std::map<std::string, const settings::ProviderModel*> catalogue;
  for (const settings::ProviderModel& c : p.Models) catalogue.emplace(c.ID, &c);
  std::vector<ModelDetail> out;
  std::vector<std::string> named;
  for (const DiscoveredModel& m : found) {
    named.push_back(m.id);
    auto it = catalogue.find(m.id);
    if (it != catalogue.end()) {
      // A known model is copied whole from the catalogue, so the listing's own name for it is
      // dropped.
      out.push_back(*it->second);
      continue;
    }
    ModelDetail d;
    d.ID = m.id;
    d.Name = m.name;
    d.Capabilities = InferModelCapabilities(m.id, p);
    out.push_back(std::move(d));
  }
  // Catalogue models the listing did not mention follow the listed ones, in catalogue order.
  for (const settings::ProviderModel& c : p.Models) {
    if (!has(named, c.ID)) out.push_back(c);
  }
  return out;
}

Entry RecordLiveModels(Cache& cache, const settings::Provider& p, const std::vector<DiscoveredModel>& found) {
  return cache.SetSuccess(p.ID, ListsLocalModels(p) ? InstalledModels(found, p) : MergeWithCatalog(found, p));
}

Entry DiscoverLocalModels(const base::Context& ctx, Cache& cache, const settings::Provider& p,
                          const ConnectionTest& test) {
  base::Result<ConnectionTestResult> listing = test(ctx, p);
  // The error is checked first because the result may be read only when there is one. A successful
  // listing with no models passes and is stored as a synced, empty list.
  if (!listing.ok() || !listing->OK) {
    cache.Forget(p.ID);
    // This entry is only returned, not stored, so the cache keeps no trace of the failure.
    return Entry{{}, {}, listing.ok() ? listing->Error : listing.error().message()};
  }
  return RecordLiveModels(cache, p, listing->Models);
}

void RefreshOnce(const base::Context& ctx, Cache& cache, const std::vector<settings::Provider>& providers,
                 const ConnectionTest& test) {
  for (const settings::Provider& p : providers) {
    // Checked before each provider, so cancelling stops the pass between listings; the entries
    // already refreshed remain.
    if (ctx.Done()) return;
    if (ListsLocalModels(p)) DiscoverLocalModels(ctx, cache, p, test);
  }
}

void RefreshLocalModelServers(const base::Context& ctx, Cache& cache, const ConnectionTest& test,
                              std::chrono::nanoseconds interval) {
  // Read once before the loop, so every pass works on the same providers.
  const std::vector<settings::Provider> providers = settings::ListProviders();
  do {
    RefreshOnce(ctx, cache, providers, test);
  } while (!ctx.WaitFor(interval));
}

base::Result<Discovery> DiscoverModels(const base::Context& ctx, Cache& cache, const settings::Provider& p, bool force,
                                       const ConnectionTest& test) {
  if (!force && cache.Fresh(p.ID)) {
    Entry e = *cache.Get(p.ID);
    return Discovery{e.models, e.synced_at, e.sync_error, "cached"};
  }
  Discovery catalogue{p.Models, {}, "", "catalog"};
  if (!CanListModels(p)) return catalogue;
  if (ListsLocalModels(p)) {
    Entry e = DiscoverLocalModels(ctx, cache, p, test);
    // The source is "live" even when the listing failed; the empty list and the error text then
    // tell the caller.
    return Discovery{e.models, e.synced_at, e.sync_error, "live"};
  }
  base::Result<ConnectionTestResult> listing = test(ctx, p);
  // None of these error paths touches the cache or falls back to an earlier cached list. A missing
  // credential returns the catalogue with no error text, since it is an expected state.
  if (!listing.ok()) {
    if (base::Is(listing.error(), credentials::ErrCredentialAbsent())) return catalogue;
    if (base::Is(listing.error(), credentials::ErrTokenRefreshFailed())) return listing.error();
    catalogue.sync_error = listing.error().message();
    return catalogue;
  }
  // Unlike a local server, a hosted provider that answers with no models is treated as failed, so
  // an empty answer does not replace an earlier list.
  if (listing->OK && !listing->Models.empty()) {
    Entry e = RecordLiveModels(cache, p, listing->Models);
    return Discovery{e.models, e.synced_at, "", "live"};
  }
  std::string message = listing->Error.empty() ? "provider returned no models" : listing->Error;
  auto [e, has_models] = cache.SetFailure(p.ID, message);
  // An entry without models falls through to the catalogue, which carries the same message.
  if (has_models) return Discovery{e.models, e.synced_at, message, "cached"};
  catalogue.sync_error = message;
  return catalogue;
}

Discovery DiscoverModelsCached(const base::Context& ctx, Cache& cache, const settings::Provider& p, bool force,
                               const ConnectionTest& test) {
  base::Result<Discovery> d = DiscoverModels(ctx, cache, p, force, test);
  if (d.ok()) return *d;
  return Discovery{p.Models, {}, d.error().message(), "catalog"};
}

}  // namespace zarnud::modelsync
