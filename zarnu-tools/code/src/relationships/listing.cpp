/*
 * Joins two sources into one list of character pairs: the co_appearance observations that are
 * current for the package's state, and the names of the files in the synthesis folder. Both yield
 * an edge id of the form a "__" b, and a map keyed by that id merges them, so a pair found in both
 * becomes one entry with both flags set. The package is validated before either source is read,
 * and the first error ends the listing. File contents in the synthesis folder are never opened; a
 * name is enough.
 */
#include "zarnu-tools/code/src/relationships/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::relationships {

// The descriptor is built on first use and never freed, so the returned reference stays valid
// until the process ends.
const jsonx::RecordDesc& ArtifactListing::JsonFields() {
  using L = ArtifactListing;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("edge_id", &L::edge_id),
      jsonx::Field("a", &L::a, jsonx::kOmitEmpty),
      jsonx::Field("b", &L::b, jsonx::kOmitEmpty),
      jsonx::Field("evidence", &L::evidence),
      jsonx::Field("synthesis_path", &L::synthesis_path, jsonx::kOmitEmpty),
      jsonx::Field("synthesized", &L::synthesized),
  });
  return *d;
}

namespace {

// analysis/relationships/synthesis, relative to a package root.
const std::string& relativeSynthesisDir() {
  static const std::string* dir = new std::string(base::filepath::Clean(tolqpkg::RelationshipsSynthesisDir("")));
  return *dir;
}

// Only observations current for the digest of the package as it is now count, so a changed story
// loses its evidence until a new run is deposited. Several current runs may hold the same pair;
// each id is kept once.
base::Result<std::vector<std::string>> currentEvidencePairs(const base::Context& ctx, const std::string& root) {
  base::Result<std::string> digest = tolq::StateDigest(root);
  if (!digest.ok()) return base::Errorf("state digest: %w", digest.error());
  base::Result<tolq::Graph> graph = tolq::ReadGraph(ctx, root);
  if (!graph.ok()) return base::Errorf("read graph: %w", graph.error());
  tolq::Graph current = graph->Current(*digest);
  std::vector<std::string> out;
  for (const tolq::GraphObservation& o : current.observations) {
    if (o.type != "co_appearance") continue;
    std::string id = o.a + "__" + o.b;
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Returns the names without ".json", sorted. A folder that does not exist means that nothing was
// synthesized yet and gives an empty list; any other read error is passed on.
base::Result<std::vector<std::string>> readEdgeFiles(const std::string& dir) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) return std::vector<std::string>{};
    return base::Errorf("read %s: %w", dir, entries.error());
  }
  std::vector<std::string> out;
  for (const base::DirEntry& e : *entries) {
    mode_t type = e.type;
    // Type 0 means the directory entry did not tell its type, so Stat is asked. If that fails too,
    // the type stays 0 and the entry is judged by its name alone.
    if (type == 0) {
      base::Result<struct stat> st = base::Fs().Stat(dir + "/" + e.name);
      if (st.ok()) type = st->st_mode & S_IFMT;
    }
    if (type == S_IFDIR) continue;
    // The size check keeps out a file named just ".json", whose edge id would be empty.
    if (e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".json") == 0) {
      out.push_back(e.name.substr(0, e.name.size() - 5));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Fills a and b only when the id splits in exactly one way: "x__y" gives "x" and "y", while
// "notes", "__y", "x__" and "x__y__z" leave both empty. The second search starts after the first
// separator.
void splitEdgeID(ArtifactListing& l) {
  size_t at = l.edge_id.find("__");
  if (at == std::string::npos || at == 0 || at + 2 >= l.edge_id.size()) return;
  if (l.edge_id.find("__", at + 2) != std::string::npos) return;
  l.a = l.edge_id.substr(0, at);
  l.b = l.edge_id.substr(at + 2);
}

}  // namespace

base::Result<std::vector<ArtifactListing>> ListArtifacts(const base::Context& ctx, const std::string& root) {
  if (root.empty()) return base::Error::New("tolq path required");
  // A folder that is not a story package has no artifacts to list: it is
  // refused, as every other reader refuses it, rather than listed empty.
  if (base::Error err = tolqpkg::ValidateStructure(root)) return err;
  base::Result<std::vector<std::string>> pairs = currentEvidencePairs(ctx, root);
  if (!pairs.ok()) return pairs.error();
  std::map<std::string, ArtifactListing> by_id;
  // Indexing the map creates the entry on first sight. The loop over files below finds the same
  // entry for a pair that has both artifacts and only adds to it.
  for (const std::string& id : *pairs) {
    ArtifactListing& l = by_id[id];
    l.edge_id = id;
    l.evidence = true;
  }
  base::Result<std::vector<std::string>> files = readEdgeFiles(tolqpkg::RelationshipsSynthesisDir(root));
  if (!files.ok()) return files.error();
  for (const std::string& id : *files) {
    ArtifactListing& l = by_id[id];
    l.edge_id = id;
    l.synthesis_path = relativeSynthesisDir() + "/" + id + ".json";
    l.synthesized = true;
  }
  std::vector<ArtifactListing> out;
  // Walking the map gives the byte order of the ids, so the result needs no sort of its own.
  for (auto& [id, l] : by_id) {
    splitEdgeID(l);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace tools::relationships
