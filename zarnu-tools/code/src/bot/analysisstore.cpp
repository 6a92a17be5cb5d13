/*
 * Moves analysis documents between the tool's records and the story package. Writes turn a record
 * into JSON, and writeEncoded splits that into provenance and body before replacing the stored
 * document. The free readers all end in ReadStoredAnalysesShared, which takes documents from a
 * process-wide memo where it can and reads them directly otherwise. Store methods return wrapped
 * errors, while the free readers turn failures into flags or absent values.
 */
#include "zarnu-tools/code/src/bot/analysisstore.h"

#include <memory>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/nameresolution.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::bot {

// Takes the marshal result unopened, so every overload can pass jsonx::Marshal straight in and a
// marshal error is worded in one place.
base::Result<std::string> AnalysisStore::writeEncoded(const base::Context& ctx, const std::string& kind,
                                                      const std::string& id,
                                                      const base::Result<std::string>& encoded) const {
  if (!encoded.ok()) return base::Errorf("WriteAnalysisResult: marshal the result: %w", encoded.error());
  tolq::AnalysisArtifact artifact;
  // The JSON is decoded again into the library's artifact, which separates "_provenance" from the
  // body members. This lets typed records and plain maps share one write path.
  if (base::Error err = jsonx::Unmarshal(*encoded, &artifact)) {
    return base::Errorf("WriteAnalysisResult: decode the result as an analysis artifact: %w", err);
  }
  if (base::Error err = tolqpkg::ReplaceAnalysis(ctx, root, kind, id, artifact.provenance, artifact.body)) {
    return base::Errorf("WriteAnalysisResult %s %s: %w", kind, id, err);
  }
  return tolq::AnalysisDocumentPath(root, kind, id);
}

base::Result<std::string> AnalysisStore::WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                             const std::string& id, CharacterAnalysis result) const {
  // result is a by-value copy, so resolving names changes what is stored and not the caller's
  // record. A cast that fails to load is no error here: the write goes on with the names as given.
  if (base::Result<std::vector<tolqpkg::CastMember>> cast = tolqpkg::LoadCast(root); cast.ok()) {
    ResolveCharacterAnalysis(*cast, &result);
  }
  return writeEncoded(ctx, kind, id, jsonx::Marshal(result));
}

// The overload follows the record's type while kind is passed on as given, so the caller has to
// keep the two in agreement.
base::Result<std::string> AnalysisStore::WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                             const std::string& id, SceneAnalysis result) const {
  if (base::Result<std::vector<tolqpkg::CastMember>> cast = tolqpkg::LoadCast(root); cast.ok()) {
    ResolveSceneAnalysis(*cast, &result);
  }
  return writeEncoded(ctx, kind, id, jsonx::Marshal(result));
}

base::Result<std::string> AnalysisStore::WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                             const std::string& id,
                                                             const LocationAnalysis& result) const {
  return writeEncoded(ctx, kind, id, jsonx::Marshal(result));
}

// Stored as given, without name resolution; the map must already hold its "_provenance".
base::Result<std::string> AnalysisStore::WriteAnalysisResult(const base::Context& ctx, const std::string& kind,
                                                             const std::string& id, const JSONMap& result) const {
  return writeEncoded(ctx, kind, id, jsonx::Marshal(result));
}

// Has three outcomes: an error when the read fails, an empty optional when there is no document,
// and the text otherwise. Check ok() before looking at the optional.
base::Result<std::optional<std::string>> AnalysisStore::ReadAnalysisResult(const base::Context& ctx,
                                                                           const std::string& kind,
                                                                           const std::string& id) const {
  base::Result<std::optional<std::string>> doc = tolqpkg::ReadAnalysis(ctx, root, kind, id);
  if (!doc.ok()) return base::Errorf("ReadAnalysisResult: %w", doc.error());
  return doc;
}

base::Result<std::vector<std::string>> AnalysisStore::ListAnalysisResults(const base::Context& ctx,
                                                                          const std::string& kind) const {
  base::Result<std::vector<std::string>> ids = tolqpkg::ListAnalyses(ctx, root, kind);
  if (!ids.ok()) return base::Errorf("ListAnalysisResults: %w", ids.error());
  return ids;
}

namespace {

// The tool's record of the library's envelope: the input object and the
// made-by record are re-read in the tool's own types.
template <class Provenance>
std::optional<Provenance> envelopeOf(const std::optional<tolq::AnalysisProvenance>& library) {
  // Converts between the two types by writing JSON and reading it back, so it depends on both
  // using the same member names. A failure in either step gives none, which callers cannot tell
  // from a document without an envelope.
  if (!library) return std::nullopt;
  base::Result<std::string> text = jsonx::Marshal(*library);
  if (!text.ok()) return std::nullopt;
  Provenance p;
  if (jsonx::Unmarshal(*text, &p)) return std::nullopt;
  return p;
}

}  // namespace

std::optional<AnalysisProvenance> StoredAnalysis::SceneEnvelope() const {
  // A set pointer means the decoding was done, even if the optional inside is empty; only a null
  // pointer means it is still to do.
  if (scene_envelope) return *scene_envelope;
  return envelopeOf<AnalysisProvenance>(provenance);
}

std::shared_ptr<const std::optional<AnalysisProvenance>> StoredAnalysis::SharedSceneEnvelope() const {
  if (scene_envelope) return scene_envelope;
  // The fresh decode is not stored in the object, so each call on an undecoded read repeats it.
  // The returned pointer is never null; the optional it points to may be empty.
  return std::make_shared<const std::optional<AnalysisProvenance>>(envelopeOf<AnalysisProvenance>(provenance));
}

std::optional<EntityProvenance> StoredAnalysis::EntityEnvelope() const {
  return envelopeOf<EntityProvenance>(provenance);
}

namespace {

StoredAnalysis readStoredAnalysisNow(const std::string& root, const std::string& kind, const std::string& id) {
  StoredAnalysis out;
  base::Result<tolq::AnalysisArtifact> artifact = tolqpkg::GetAnalysis(base::Background(), root, kind, id);
  if (!artifact.ok()) {
    // Only a not-found error means there is no document. After any other error, recorded is true
    // while raw_only stays false and provenance stays empty, so a damaged document still counts as
    // present.
    out.recorded = !base::Is(artifact.error(), tolq::ErrNotFound());
    return out;
  }
  out.recorded = true;
  // Tests only that the member is there; its value does not matter.
  out.raw_only = artifact->body.count("raw_response") > 0;
  out.provenance = std::move(artifact->provenance);
  return out;
}

// What live scopes of kept reads (keptreads.h) read of each document, with
// the marks of their files.
tolq::FileMemo<StoredAnalysis>& keptDocuments() {
  // Created on first use and never deleted, so it stays usable by code that runs during program
  // exit.
  static auto* k = new tolq::FileMemo<StoredAnalysis>(4096);
  return *k;
}

}  // namespace

namespace {

// Whether the document of kind and id may be kept: a known kind and an id
// that names one file of its folder.
bool keepable(const std::string& kind, const std::string& id) {
  // An id such as "a/b" or ".." would lead to another folder than the document's own. Such ids are
  // not refused, only read afresh each time.
  return (kind == "scene" || kind == "character" || kind == "location") && !id.empty() &&
         id.find('/') == std::string::npos && id != "." && id != "..";
}

// The read kept for the document, with a scene's envelope decoded once.
StoredAnalysis readForKeeping(const std::string& root, const std::string& kind, const std::string& id) {
  StoredAnalysis read = readStoredAnalysisNow(root, kind, id);
  if (kind == "scene") {
    // Decoded before the read is shared, because kept reads are const and could not store it
    // later. Other kinds leave the pointer null.
    read.scene_envelope =
        std::make_shared<const std::optional<AnalysisProvenance>>(envelopeOf<AnalysisProvenance>(read.provenance));
  }
  return read;
}

std::shared_ptr<const StoredAnalysis> readNow(const std::string& root, const std::string& kind, const std::string& id) {
  return std::make_shared<const StoredAnalysis>(readStoredAnalysisNow(root, kind, id));
}

}  // namespace

std::shared_ptr<const StoredAnalysis> ReadStoredAnalysisShared(const std::string& root, const std::string& kind,
                                                               const std::string& id) {
  // The batch returns one entry per id, so front() exists.
  return ReadStoredAnalysesShared(root, kind, {id}).front();
}

std::vector<std::shared_ptr<const StoredAnalysis>> ReadStoredAnalysesShared(const std::string& root,
                                                                            const std::string& kind,
                                                                            const std::vector<std::string>& ids) {
  std::vector<std::shared_ptr<const StoredAnalysis>> out(ids.size());
  std::vector<std::string> rels;
  std::vector<size_t> at;
  // For ids {"s1", "a/b", "s2"}, slot 1 is read directly, rels gets two paths and at becomes {0,
  // 2}. rels and at must grow together, since at is what leads a result back to its slot.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!keepable(kind, ids[i])) {
      out[i] = readNow(root, kind, ids[i]);
      continue;
    }
    rels.push_back(tolq::AnalysisDocumentPath("", kind, ids[i]));
    at.push_back(i);
  }
  // The callback's j counts within rels, not ids, hence ids[at[j]]. It captures locals by
  // reference, so it must not be kept beyond this call.
  std::vector<base::Result<std::shared_ptr<const StoredAnalysis>>> stored =
      tolqpkg::keptSharedEachFromFile<StoredAnalysis>(
          keptDocuments(), root, rels,
          [&](size_t j) -> base::Result<StoredAnalysis> { return readForKeeping(root, kind, ids[at[j]]); });
  // A failed kept read falls back to a direct one, so the slot is still filled and callers can
  // dereference it unchecked. That read has no decoded scene envelope; SceneEnvelope then decodes
  // on demand.
  for (size_t j = 0; j < at.size(); ++j) out[at[j]] = stored[j].ok() ? *stored[j] : readNow(root, kind, ids[at[j]]);
  return out;
}

StoredAnalysis ReadStoredAnalysis(const std::string& root, const std::string& kind, const std::string& id) {
  return *ReadStoredAnalysisShared(root, kind, id);
}

std::optional<AnalysisProvenance> ReadSceneProvenance(const std::string& root, const std::string& scene_id) {
  // The shared read lives until the end of this statement, and the envelope is returned by value,
  // so nothing points into it afterwards.
  return ReadStoredAnalysisShared(root, "scene", scene_id)->SceneEnvelope();
}

std::optional<EntityProvenance> ReadEntityProvenance(const std::string& root, const std::string& kind,
                                                     const std::string& id) {
  return ReadStoredAnalysisShared(root, kind, id)->EntityEnvelope();
}

bool SceneAnalysisIsRawOnly(const std::string& root, const std::string& scene_id) {
  // Also false for an absent or unreadable document, since raw_only keeps its default there.
  return ReadStoredAnalysisShared(root, "scene", scene_id)->RawOnly();
}

}  // namespace tools::bot
