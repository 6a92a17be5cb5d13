// The deposit writes a package's deterministic relationship facts into the
// package's own graph layer as one graph run: a "co_appearance" observation
// per edge of the co-appearance graph, then a "placement" observation per
// character and location, committed as one ledger change of kind
// "graphDeposit" by "zarnu-tools/relationships". A run is tied to the
// package's state digest: while the story files it covers are unchanged, a
// complete run of this producer for that digest already covers the package
// and depositing again writes nothing. Runs on the caller's thread; two
// racing deposits may both write a run for one digest, which readers merge.
//
//   base::Result<deposit::Deposit> d = deposit::Observations(ctx, &model);
//   if (d.ok() && d->deposited) printf("%s: %lld observations\n", d->run_id.c_str(), (long long)d->observations);
#ifndef TOOLS_RELATIONSHIPS_DEPOSIT_DEPOSIT_H_
#define TOOLS_RELATIONSHIPS_DEPOSIT_DEPOSIT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/entity/graph_records.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::relationships::deposit {

// The producer of the runs deposited here.
inline constexpr std::string_view kProducer = "zarnu-tools/relationships";
// The tool's version (the one its version command prints), recorded in
// every run. The command entry holds the same constant, on a floor this
// library cannot include.
inline constexpr std::string_view kProducerVersion = "0.84.0";

// What a deposit did.
struct Deposit {
  std::string run_id;        // the deposited run, or the covering one
  bool deposited = false;    // whether a new run was written
  int64_t observations = 0;  // the run's observation count
  std::string state_digest;  // the package's digest at the start
};

// Deposits the observations of model (its path names the package) unless a
// complete run of this producer for the current digest exists. Errors:
// "deposit.Observations: model is nil", "deposit.Observations: state
// digest: %w", "deposit.Observations: currency check: %w" (around "list
// runs: %w" or "read run %s: %w"), "deposit.Observations: mint run id:
// %w", "deposit.Observations: %w" (the ledger version unreadable),
// "deposit.Observations: the package predates v3 story data; regenerate
// it", "deposit.Observations: deposit run %s: %w". Nothing is written
// before the library's deposit, and nothing is retried.
base::Result<Deposit> Observations(const base::Context& ctx, const tolqpkg::Model* model);

// Internal steps, exposed for tests.

// The first run of graph/run in run-id order whose producer is kProducer,
// whose input digest is digest and whose stored observations number its
// manifest's count; nothing when there is none.
base::Result<std::optional<tolq::GraphRun>> currentRun(const base::Context& ctx, const std::string& root,
                                                       const std::string& digest);

// The co-appearance observations (graph edge order) and then the placement
// observations (character id, then location id) of model, without run id.
std::vector<tolq::GraphObservation> buildObservations(const tolqpkg::Model& model);

}  // namespace tools::relationships::deposit

#endif  // TOOLS_RELATIONSHIPS_DEPOSIT_DEPOSIT_H_
