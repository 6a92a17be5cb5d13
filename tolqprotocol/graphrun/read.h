// Reading the graph records of a package back from disk: every run,
// observation and assertion (ReadGraph), the runs alone (ListRuns), one run
// with its observations (ReadRun), and the current view of a graph: the runs
// computed from a given story state whose deposits are complete. Reads hold
// all records in memory and take no lock; a read racing a deposit may miss
// its records. Plain values; safe from several threads.
//
//   base::Result<tolq::Graph> g = tolq::ReadGraph(ctx, root);
//   base::Result<std::string> digest = tolq::StateDigest(root);
//   tolq::Graph now = g->Current(*digest);
#ifndef TOLQPROTOCOL_GRAPHRUN_READ_H_
#define TOLQPROTOCOL_GRAPHRUN_READ_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/entity/graph_records.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One run and its observations.
struct RunRecords {
  GraphRun run;                                // "run"
  std::vector<GraphObservation> observations;  // "observations"
  static const jsonx::RecordDesc& JsonFields();
};

// The graph of a package, each list in file order.
struct Graph {
  std::vector<GraphRun> runs;
  std::vector<GraphObservation> observations;
  std::vector<GraphAssertion> assertions;

  // The runs whose input digest is state_digest and whose observations
  // number what their manifest says, in order; the observations of those
  // runs; every assertion.
  Graph Current(const std::string& state_digest) const;
};

// The folders (dirs) or the regular ".json" files of dir, clutter left out,
// sorted byte-wise; empty when dir is missing; "tolq: reading %s: %w".
base::Result<std::vector<std::string>> sortedJSONDirEntries(const std::string& dir, bool dirs);

// Every run, every observation (by run folder, then file) and every
// assertion (validated). The context's error when done; the first failure
// ends the read: "tolq: decoding %s: %w", "tolq: decoding %s: %w: %v".
base::Result<Graph> ReadGraph(const base::Context& ctx, const std::string& root);

// Every run of graph/run/, in file-name order.
base::Result<std::vector<GraphRun>> ListRuns(const base::Context& ctx, const std::string& root);

// The run id and its observations: "tolq: %w: %q is not run_ + 26
// Crockford characters" (ErrInvalidEntityID()) before any read; "tolq:
// graph run %s: %w" (ErrNotFound()) when the run is missing.
base::Result<RunRecords> ReadRun(const base::Context& ctx, const std::string& root, const std::string& id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_GRAPHRUN_READ_H_
