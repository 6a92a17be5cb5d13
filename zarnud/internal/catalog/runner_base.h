// RunnerBase is the store's view of the base catalogue, asked through
// zarnu-tools: "catalog list" gives the ids, kept for 300 s (a prompt the
// base gains meanwhile stays unknown until then; a failure or an empty list
// is never kept, so the next call asks again), and "catalog versions <id>"
// answers each version check afresh. Every tool call has 30 s. One mutex
// serialises the id reads, so concurrent first uses run the tool once.
// Safe from several threads.
//
//   catalog::RunnerBase base(catalog::ListerOf(&runner));
//   catalog::Store store(home + "/catalog", &base);
#ifndef ZARNUD_INTERNAL_CATALOG_RUNNER_BASE_H_
#define ZARNUD_INTERNAL_CATALOG_RUNNER_BASE_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "zarnud/internal/catalog/store.h"

namespace zarnud::query {
class Runner;
}

namespace zarnud::catalog {

// What RunnerBase runs: the tool's answers to "catalog list" and "catalog
// versions <id>".
class CatalogLister {
 public:
  virtual ~CatalogLister() = default;
  virtual base::Result<std::string> CatalogList(const base::Context& ctx) = 0;
  virtual base::Result<std::string> CatalogVersions(const base::Context& ctx, const std::string& id) = 0;
};

// The query runner as a lister; runner must outlive it.
std::unique_ptr<CatalogLister> ListerOf(query::Runner* runner);

// How long the base ids are kept, and each tool call's bound.
inline constexpr std::chrono::seconds kBaseIDsLifetime{300};
inline constexpr std::chrono::seconds kBaseCallTimeout{30};

class RunnerBase final : public Base {
 public:
  // clock gives the time the cache expires by (empty: the system clock).
  explicit RunnerBase(std::unique_ptr<CatalogLister> lister, base::Clock clock = {});

  // "read base catalog: %w", "parse base catalog: %w", "base catalog
  // reported no artifacts; refusing to treat the base as empty".
  base::Result<bool> HasArtifact(const std::string& id) override;
  // "read base versions for %q: %w", "parse base versions for %q: %w";
  // versions compare trimmed and without regard to case.
  base::Result<bool> HasVersion(const std::string& id, const std::string& version) override;

 private:
  base::Result<std::set<std::string>> baseIDs();

  std::unique_ptr<CatalogLister> lister_;
  base::Clock clock_;
  std::mutex mu_;
  std::optional<std::set<std::string>> ids_;
  base::Time expires_;
};

}  // namespace zarnud::catalog

#endif  // ZARNUD_INTERNAL_CATALOG_RUNNER_BASE_H_
