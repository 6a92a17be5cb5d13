// AnalysisStore writes, reads and lists the analysis documents of one story
// package: analysis/<kind>/<id>/<kind>.json for the kinds "scene",
// "character" and "location", each replaced whole by every write. A document
// is the model's answer (or the raw-answer envelope), its "_provenance" and,
// for scenes, the reviews and observed relationships. The store keeps no
// state but the package root; every call goes to the package. The envelope
// readers never fail: an absent or unreadable document is "not found".
//
//   AnalysisStore store{root};
//   base::Result<std::string> path = store.WriteAnalysisResult(ctx, "scene", id, doc);
//   std::optional<AnalysisProvenance> p = ReadSceneProvenance(root, id);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYSISSTORE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYSISSTORE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"

namespace tools::bot {

struct AnalysisStore {
  std::string root;  // the story package

  // Writes the result as the document of kind and id and returns its path.
  // Character and scene records get their names resolved against the
  // package's cast first (a cast that cannot be loaded leaves them as
  // they are). Errors: "WriteAnalysisResult: marshal the result: %w",
  // "WriteAnalysisResult: decode the result as an analysis artifact: %w",
  // "WriteAnalysisResult %s %s: %w" (kind, id) when the package refuses the
  // write, a document without "_provenance" included.
  base::Result<std::string> WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                const std::string& id, CharacterAnalysis result) const;
  base::Result<std::string> WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                const std::string& id, SceneAnalysis result) const;
  base::Result<std::string> WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                const std::string& id, const LocationAnalysis& result) const;
  base::Result<std::string> WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                const std::string& id, const JSONMap& result) const;

  // The stored document (body members and "_provenance"), or none when the
  // entity has none; "ReadAnalysisResult: %w" when it cannot be read.
  base::Result<std::optional<std::string>> ReadAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                              const std::string& id) const;

  // The ids of the stored documents of kind; "ListAnalysisResults: %w".
  base::Result<std::vector<std::string>> ListAnalysisResults(const base::Context& ctx, const std::string& kind) const;

 private:
  base::Result<std::string> writeEncoded(const base::Context& ctx, const std::string& kind, const std::string& id,
                                         const base::Result<std::string>& encoded) const;
};

// The scene document's "_provenance"; none when the scene has no document,
// it cannot be read or decoded, or it has no envelope.
std::optional<AnalysisProvenance> ReadSceneProvenance(const std::string& root, const std::string& scene_id);

// The same for a character or location document.
std::optional<EntityProvenance> ReadEntityProvenance(const std::string& root, const std::string& kind,
                                                     const std::string& id);

// Whether the scene's document is a JSON object with a top-level
// "raw_response": the model's answer that never parsed.
bool SceneAnalysisIsRawOnly(const std::string& root, const std::string& scene_id);

// One read of a stored document with everything the fingerprints, the
// staleness verdicts and the binding ask of it, so each reads it once.
struct StoredAnalysis {
  // Whether the package records the document: it exists, even when it
  // cannot be read or decoded.
  bool recorded = false;
  // Whether it is an object with a top-level "raw_response".
  bool raw_only = false;
  // Its "_provenance" as the library decoded it, when it has one.
  std::optional<tolq::AnalysisProvenance> provenance;

  // The scene envelope decoded once from provenance, when
  // ReadStoredAnalysis decoded it; SceneEnvelope decodes it otherwise.
  std::shared_ptr<const std::optional<AnalysisProvenance>> scene_envelope;

  bool RawOnly() const { return raw_only; }
  // The decoded "_provenance" of a scene or of an entity document.
  std::optional<AnalysisProvenance> SceneEnvelope() const;
  // SceneEnvelope without a copy of the one decoded once.
  std::shared_ptr<const std::optional<AnalysisProvenance>> SharedSceneEnvelope() const;
  std::optional<EntityProvenance> EntityEnvelope() const;
};

// Reads the document of kind and id once; never fails. Where a KeptReads
// keeps the package's reads (keptreads.h), a document that a file watch
// shows unchanged since an earlier read gives what that read gave.
StoredAnalysis ReadStoredAnalysis(const std::string& root, const std::string& kind, const std::string& id);

// ReadStoredAnalysis, sharing the kept read rather than copying it.
std::shared_ptr<const StoredAnalysis> ReadStoredAnalysisShared(const std::string& root, const std::string& kind,
                                                               const std::string& id);

// ReadStoredAnalysisShared for each of ids, in their order, the kept reads
// proven unchanged all at once.
std::vector<std::shared_ptr<const StoredAnalysis>> ReadStoredAnalysesShared(const std::string& root,
                                                                            const std::string& kind,
                                                                            const std::vector<std::string>& ids);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYSISSTORE_H_
