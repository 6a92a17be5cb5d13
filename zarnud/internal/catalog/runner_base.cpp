/*
 * Answers whether the base catalogue holds an id or a version by running the tool through a
 * CatalogLister and decoding its JSON. Both checks start at baseIDs, which serves the cached set
 * while it is fresh and lists again otherwise. HasVersion goes on to ask for the versions of an id
 * found there. The cached set and its expiry are the changing state, and baseIDs touches them
 * under mu_.
 */
#include "zarnud/internal/catalog/runner_base.h"

#include <vector>

#include "base/casefold.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::catalog {

namespace {

struct listedArtifact {
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("id", &listedArtifact::id)});
    return *d;
  }
};

// The other accepted shape of the list: an object whose "artifacts" member holds the array.
struct wrappedList {
  std::vector<listedArtifact> artifacts;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("artifacts", &wrappedList::artifacts)});
    return *d;
  }
};

struct listedVersion {
  std::string version;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("version", &listedVersion::version)});
    return *d;
  }
};

struct versionList {
  std::vector<listedVersion> versions;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("versions", &versionList::versions)});
    return *d;
  }
};

// Names without regard to case, unknown members ignored.
jsonx::DecodeOptions caseBlind() { return {true, false, true}; }

class runnerLister final : public CatalogLister {
 public:
  explicit runnerLister(query::Runner* runner) : runner_(runner) {}
  base::Result<std::string> CatalogList(const base::Context& ctx) override {
    return runner_->CatalogList(query::CallerBounded(ctx));
  }
  base::Result<std::string> CatalogVersions(const base::Context& ctx, const std::string& id) override {
    return runner_->CatalogVersions(query::CallerBounded(ctx), id);
  }

 private:
  query::Runner* runner_;
};

}  // namespace

std::unique_ptr<CatalogLister> ListerOf(query::Runner* runner) { return std::make_unique<runnerLister>(runner); }

RunnerBase::RunnerBase(std::unique_ptr<CatalogLister> lister, base::Clock clock)
    : lister_(std::move(lister)), clock_(std::move(clock)) {}

// The mutex stays held through the tool call, so a second caller waits and then finds the fresh
// set. Callers get a copy, which they search without the lock.
base::Result<std::set<std::string>> RunnerBase::baseIDs() {
  std::lock_guard<std::mutex> lock(mu_);
  base::Time now = base::Now(clock_);
  // A set listed at second 0 is served at second 299 and asked for again at second 300.
  if (ids_ && base::Compare(now, expires_) < 0) return *ids_;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kBaseCallTimeout);
  base::Result<std::string> out = lister_->CatalogList(ctx);
  cancel();
  if (!out.ok()) return base::Errorf("read base catalog: %w", out.error());
  std::vector<listedArtifact> listed;
  if (base::Error first = jsonx::Unmarshal(*out, &listed, caseBlind())) {
    wrappedList wrapped;
    // When neither shape fits, the error of the bare array is the one reported.
    if (jsonx::Unmarshal(*out, &wrapped, caseBlind())) return base::Errorf("parse base catalog: %w", first);
    listed = std::move(wrapped.artifacts);
  }
  // An empty set would make HasArtifact answer false for every id, and the store would then accept
  // ids that the base holds.
  if (listed.empty())
    return base::Error::New("base catalog reported no artifacts; refusing to treat the base as empty");
  std::set<std::string> ids;
  for (const listedArtifact& a : listed) {
    if (!a.id.empty()) ids.insert(a.id);
  }
  // Set only after all checks have passed. The lifetime counts from before the tool call, since
  // now was taken there.
  ids_ = ids;
  expires_ = base::Add(now, kBaseIDsLifetime);
  return ids;
}

base::Result<bool> RunnerBase::HasArtifact(const std::string& id) {
  base::Result<std::set<std::string>> ids = baseIDs();
  if (!ids.ok()) return ids.error();
  return ids->count(id) > 0;
}

base::Result<bool> RunnerBase::HasVersion(const std::string& id, const std::string& version) {
  base::Result<std::set<std::string>> ids = baseIDs();
  if (!ids.ok()) return ids.error();
  // An unknown id is answered without a second tool call. Ids must match exactly, unlike versions.
  if (!ids->count(id)) return false;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kBaseCallTimeout);
  base::Result<std::string> out = lister_->CatalogVersions(ctx, id);
  cancel();
  if (!out.ok()) return base::Errorf("read base versions for %q: %w", id, out.error());
  versionList list;
  if (base::Error err = jsonx::Unmarshal(*out, &list, caseBlind())) {
    return base::Errorf("parse base versions for %q: %w", id, err);
  }
  std::string_view want = base::TrimWhiteSpace(version);
  for (const listedVersion& v : list.versions) {
    if (base::EqualFold(base::TrimWhiteSpace(v.version), want)) return true;
  }
  return false;
}

}  // namespace zarnud::catalog
