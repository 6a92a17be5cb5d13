// Which character pairs of a package have relationship artifacts: a current
// "co_appearance" observation (deterministic evidence) and a synthesis
// file. Reads files on the caller's thread; writes nothing.
#ifndef TOOLS_RELATIONSHIPS_LISTING_H_
#define TOOLS_RELATIONSHIPS_LISTING_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace tools::relationships {

// One edge id with its artifacts.
struct ArtifactListing {
  std::string edge_id;         // a "__" b, or a stray file's name without ".json"
  std::string a;               // left out when empty
  std::string b;               // left out when empty
  bool evidence = false;       // always written
  std::string synthesis_path;  // relative to the package root; left out when empty
  bool synthesized = false;    // always written
  static const jsonx::RecordDesc& JsonFields();
};

// The artifacts of the package at root, by edge id in byte order. Errors:
// "tolq path required", those of tolqpkg::ValidateStructure for a folder
// that is not a story package, "state digest: %w", "read graph: %w", "read
// %s: %w" (the synthesis folder).
base::Result<std::vector<ArtifactListing>> ListArtifacts(const base::Context& ctx, const std::string& root);

}  // namespace tools::relationships

#endif  // TOOLS_RELATIONSHIPS_LISTING_H_
