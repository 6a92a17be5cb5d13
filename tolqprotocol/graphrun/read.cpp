/*
 * Loads graph records from the package's graph/ folders into memory and narrows a loaded graph to
 * the runs that match a story state. ListRuns, ReadGraph and ReadRun build paths under root and go
 * through readAll or readGraphDocument, which decode one JSON file at a time. Listing goes through
 * sortedJSONDirEntries, so record order follows file names and not the order of the directory
 * listing. The first error ends a read, and the records gathered so far are dropped with it.
 * Current works on the loaded vectors alone and touches no disk.
 */
#include "tolqprotocol/graphrun/read.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// Reads and decodes the record at path into out; assertions are validated.
template <class T>
base::Error readGraphDocument(const std::string& path, T* out) {
  base::Result<std::string> data = base::ReadFile(path);
  // The read error passes on as it is; ReadRun tests it for ErrNotExist to tell a missing run from
  // a broken one.
  if (!data.ok()) return data.error();
  if (base::Error err = jsonx::Unmarshal(*data, out)) return base::Errorf("tolq: decoding %s: %w", path, err);
  if constexpr (std::is_same_v<T, GraphAssertion>) {
    if (base::Error err = out->Validate()) {
      // %w keeps ErrNotConform() matchable by callers, while %v adds the validator's error as text
      // only.
      return base::Errorf("tolq: decoding %s: %w: %v", path, ErrNotConform(), err);
    }
  }
  return base::Error();
}

// Every ".json" record of dir, in name order.
template <class T>
base::Error readAll(const std::string& dir, std::vector<T>* out) {
  // A missing folder gives an empty list here, so it counts as zero records and not as a failure.
  base::Result<std::vector<std::string>> names = sortedJSONDirEntries(dir, false);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    T record;
    if (base::Error err = readGraphDocument(base::filepath::Join({dir, name}), &record)) return err;
    out->push_back(std::move(record));
  }
  return base::Error();
}

}  // namespace

const jsonx::RecordDesc& RunRecords::JsonFields() {
  // Built once on first use and never deleted, so the reference stays valid even while other
  // statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("run", &RunRecords::run),
      jsonx::Field("observations", &RunRecords::observations),
  });
  return *d;
}

Graph Graph::Current(const std::string& state_digest) const {
  std::map<std::string, int64_t> counts;
  // Observations are tied to a run by their own run field, not by the folder they were read from.
  for (const GraphObservation& o : observations) ++counts[o.run];
  Graph view;
  std::map<std::string, bool> current;
  for (const GraphRun& r : runs) {
    auto it = counts.find(r.id);
    int64_t n = it == counts.end() ? 0 : it->second;
    // A run counts as complete only on an exact match: with a manifest of 3 and 2 observations on
    // disk, n is 2 and the run is left out. A run whose manifest says 0 passes with no
    // observations at all.
    if (n == r.manifest.observations && r.input.state_digest == state_digest) {
      view.runs.push_back(r);
      current[r.id] = true;
    }
  }
  for (const GraphObservation& o : observations) {
    // Drops the observations of incomplete or outdated runs, and those that name a run absent from
    // runs.
    if (current.count(o.run)) view.observations.push_back(o);
  }
  view.assertions = assertions;
  return view;
}

base::Result<std::vector<std::string>> sortedJSONDirEntries(const std::string& dir, bool dirs) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) return std::vector<std::string>{};
    return base::Errorf("tolq: reading %s: %w", dir, entries.error());
  }
  std::vector<std::string> names;
  for (const base::DirEntry& e : *entries) {
    if (isPackageClutter(e.name)) continue;
    // Folders need no suffix, but files do; a folder named "x.json" is therefore not taken for a
    // record.
    if (dirs ? S_ISDIR(e.type) : (S_ISREG(e.type) && e.name.ends_with(".json"))) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<std::vector<GraphRun>> ListRuns(const base::Context& ctx, const std::string& root) {
  if (base::Error err = ctx.Err()) return err;
  std::vector<GraphRun> runs;
  if (base::Error err = readAll(base::filepath::Join({root, "graph", "run"}), &runs)) return err;
  return runs;
}

base::Result<Graph> ReadGraph(const base::Context& ctx, const std::string& root) {
  if (base::Error err = ctx.Err()) return err;
  Graph g;
  // Runs are read before observations. A run deposited in between appears only through its
  // observations, which Current then leaves out.
  base::Result<std::vector<GraphRun>> runs = ListRuns(ctx, root);
  if (!runs.ok()) return runs.error();
  g.runs = std::move(*runs);
  const std::string obs_dir = base::filepath::Join({root, "graph", "observation"});
  base::Result<std::vector<std::string>> run_dirs = sortedJSONDirEntries(obs_dir, true);
  if (!run_dirs.ok()) return run_dirs.error();
  for (const std::string& run : *run_dirs) {
    // Each call appends to the same vector, which yields the order by run folder, then by file.
    if (base::Error err = readAll(base::filepath::Join({obs_dir, run}), &g.observations)) return err;
  }
  if (base::Error err = readAll(base::filepath::Join({root, "graph", "assertion"}), &g.assertions)) return err;
  return g;
}

base::Result<RunRecords> ReadRun(const base::Context& ctx, const std::string& root, const std::string& id) {
  if (base::Error err = ctx.Err()) return err;
  // The id becomes both a file name and a folder name below, so its form is checked before any
  // path is built from it.
  if (!ValidateEntityID(id, "run_")) {
    return base::Errorf("tolq: %w: %q is not run_ + 26 Crockford characters", ErrInvalidEntityID(), id);
  }
  RunRecords rr;
  base::Error err = readGraphDocument(base::filepath::Join({root, "graph", "run", id + ".json"}), &rr.run);
  if (err) {
    if (base::Is(err, base::ErrNotExist())) return base::Errorf("tolq: graph run %s: %w", id, ErrNotFound());
    return err;
  }
  // A run without an observation folder succeeds with an empty list. The count is not compared
  // with the manifest here; only Current does that.
  if (base::Error e = readAll(base::filepath::Join({root, "graph", "observation", id}), &rr.observations)) return e;
  return rr;
}

}  // namespace tolq
