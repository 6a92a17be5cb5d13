// The analysis documents zarnu-tools writes into a package (one per
// analysed scene, character or location), passed as raw JSON bytes so that
// the endpoints never need the analysis schemas. The kinds are the exact
// texts "scene", "character" and "location". Analyses are derived
// documents: a replace writes the file atomically with no revision test,
// so the last writer wins. A document's encoding is kept and handed out
// again while a file watch shows the document unchanged since it was read
// (filememo.h), and read again after any change to it, whoever made it.
// Safe from several threads.
//
//   base::Result<std::string> doc = tolqdata::Analysis(ctx, root, "scene", scene_id);
//   if (!doc.ok() && base::Is(doc.error(), tolq::ErrNotFound())) { ... 404 ... }
#ifndef ZARNUD_INTERNAL_TOLQDATA_ANALYSES_H_
#define ZARNUD_INTERNAL_TOLQDATA_ANALYSES_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace zarnud::tolqdata {

// How many documents' encodings are kept at most.
inline constexpr size_t kAnalysisMemoFiles = 4096;

// Kind to the ascending keys that have a stored analysis of that kind;
// all three kinds are always present.
using AnalysisIndexMap = std::map<std::string, std::vector<std::string>>;

// The stored analysis as compact JSON (its body keys and "_provenance"):
// "no analysis Kind for entity type %q" for another kind, "read <kind>
// analysis %s: %w" when it cannot be read (a missing one wraps
// tolq::ErrNotFound()).
base::Result<std::string> Analysis(const base::Context& ctx, const std::string& root, const std::string& kind,
                                   const std::string& key);

// Every stored analysis key by kind: "list %s analyses: %w" for the first
// listing that fails.
base::Result<AnalysisIndexMap> AnalysisIndex(const base::Context& ctx, const std::string& root);

// Replaces the stored analysis with bytes: "decode %s analysis %s: %w"
// (checked before the kind), "no analysis Kind for entity type %q", then
// "write %s analysis %s: %w" around the library's validation, write guard
// and write errors. A refused document leaves the stored one unchanged.
base::Error ReplaceAnalysis(const base::Context& ctx, const std::string& root, const std::string& kind,
                            const std::string& key, const std::string& bytes);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_ANALYSES_H_
