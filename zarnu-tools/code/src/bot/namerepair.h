// Keeping stored analyses tied to the story's characters. ReResolveNames
// resolves the character names stored in character and scene analyses again
// against the package's current cast and writes the documents back, every
// other member ("_provenance" among them) as stored. PersistObservedInteractions
// ties both endpoints of each interaction of a scene answer to a registry
// character and records each bound ordered pair once as an
// "ANALYSIS_INFERRED" edge. Both run on the caller's thread.
//
//   base::Result<ResolveReport> r = ReResolveNames(ctx, root);
//   auto rels = PersistObservedInteractions(ctx, storage, story_id, &analysis);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_NAMEREPAIR_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_NAMEREPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::bot {

// What a name repair did.
struct ResolveReport {
  int64_t artifacts = 0;   // "artifacts": documents written back
  int64_t resolved = 0;    // "resolved"
  int64_t unresolved = 0;  // "unresolved"
  int64_t ambiguous = 0;   // "ambiguous"
  static const jsonx::RecordDesc& JsonFields();
};

// Resolves the names of every stored character analysis, then of every
// stored scene analysis, and writes each document back (counted even when
// nothing changed). Documents that cannot be read or do not fit their
// record are skipped. Errors: "ReResolveNames: %w" when the cast cannot be
// loaded, "reResolveKind %s: %w" when a listing fails, "reResolveKind %s %s:
// %w" when a document cannot be written (one without "_provenance" among
// them); the documents written before stay written.
base::Result<ResolveReport> ReResolveNames(const base::Context& ctx, const std::string& root);

// One observed interaction after resolution.
struct SceneRelationship {
  std::string from_character_id;  // "from_character_id", omitted when empty
  std::string to_character_id;    // "to_character_id", omitted when empty
  std::string from_name;          // "from_name": as the answer wrote it
  std::string to_name;            // "to_name"
  std::string interaction_type;   // "interaction_type", omitted when empty
  std::string valence;            // "valence", omitted when empty
  std::string significance;       // "significance", omitted when empty
  std::string binding;            // "binding": "bound" or "unbound"
  std::string reason;             // "reason", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// Every interaction of the analysis's answer ("llm_response"), in order, with
// its endpoints tied by cast identity; an edge per bound ordered pair not yet
// linked. Edge failures are ignored. "PersistObservedInteractions: load
// characters: %w" when the registry cannot be loaded.
base::Result<std::vector<SceneRelationship>> PersistObservedInteractions(const base::Context& ctx,
                                                                         graph::storage::Storage& storage,
                                                                         const std::string& story_id,
                                                                         const SceneAnalysis* analysis);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_NAMEREPAIR_H_
