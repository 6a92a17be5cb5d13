// The tool's one door to the analysis documents of a package: one per
// scene, character and location (analysis/<type>/<key>/<type>.json), named
// by the words "scene", "character" and "location" (any other word is
// refused before the package is touched), read, listed and replaced whole
// through the library's document operations. Derived documents: no revision
// check; the last replace wins. Safe from several threads.
//
//   base::Result<std::optional<std::string>> j = tools::tolqpkg::ReadAnalysis(ctx, pkg, "scene", id);
//   if (j.ok() && !*j) { /* never analysed */ }
#ifndef TOOLS_TOLQ_ANALYSIS_H_
#define TOOLS_TOLQ_ANALYSIS_H_

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/json_value.h"

namespace tools::tolqpkg {

// The stored artifact: "no analysis Kind for entity type %q: only scene,
// character and location are registered"; the library's errors (a missing
// document wraps tolq::ErrNotFound()). Where a KeptReads keeps the
// package's reads (keptreads.h), a document that a file watch shows
// unchanged since it was decoded is not read again.
base::Result<tolq::AnalysisArtifact> GetAnalysis(const base::Context& ctx, const std::string& path,
                                                 const std::string& entity_type, const std::string& key);

// The document's compact JSON; nothing without a document; "ReadAnalysis
// %s %s: %w" around any other failure.
base::Result<std::optional<std::string>> ReadAnalysis(const base::Context& ctx, const std::string& path,
                                                      const std::string& entity_type, const std::string& key);

// False only when the document is missing; true for every other outcome,
// an unknown entity type included.
bool AnalysisRecorded(const base::Context& ctx, const std::string& path, const std::string& entity_type,
                      const std::string& key);

// The keys of the type's documents, sorted; empty without the folder.
base::Result<std::vector<std::string>> ListAnalyses(const base::Context& ctx, const std::string& path,
                                                    const std::string& entity_type);

// Writes the artifact of provenance and body: "ReplaceAnalysis %s %s: %w"
// around any failure (a body key "_provenance" included); the previous
// document stays whole.
base::Error ReplaceAnalysis(const base::Context& ctx, const std::string& path, const std::string& entity_type,
                            const std::string& key, const std::optional<tolq::AnalysisProvenance>& provenance,
                            const tolq::JsonObject& body);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_ANALYSIS_H_
