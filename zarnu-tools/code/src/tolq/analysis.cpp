/*
 * Maps three entity type words onto the library's typed analysis documents and hands callers one
 * common artifact type for all of them. Single documents are read through GetAnalysis, on which
 * ReadAnalysis and AnalysisRecorded are built, and which goes through a process-wide memo of
 * decoded documents. Listing and replacing call the library directly and do not touch that memo,
 * so a kept document is renewed by the change of its file, not by ReplaceAnalysis.
 */
#include "zarnu-tools/code/src/tolq/analysis.h"

#include <algorithm>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::tolqpkg {

namespace {

// kNone stands for every word that is not recognised. A new kind needs its word in kindOf and a
// case in each of the three switches: getAnalysisNow, ListAnalyses and ReplaceAnalysis.
enum class AnalysisKind { kNone, kScene, kCharacter, kLocation };

// The comparison is exact, case included: "scene" gives kScene, "Scene" gives kNone.
AnalysisKind kindOf(const std::string& entity_type) {
  if (entity_type == "scene") return AnalysisKind::kScene;
  if (entity_type == "character") return AnalysisKind::kCharacter;
  if (entity_type == "location") return AnalysisKind::kLocation;
  return AnalysisKind::kNone;
}

base::Error noKind(const std::string& entity_type) {
  return base::Errorf("no analysis Kind for entity type %q: only scene, character and location are registered",
                      entity_type);
}

// Reads the document as T, then gives up the specific type so that the three kinds can share one
// return type. The library's error is passed on unwrapped, which lets callers test it for
// ErrNotFound.
template <class T>
base::Result<tolq::AnalysisArtifact> getAs(const base::Context& ctx, const std::string& path, const std::string& key) {
  base::Result<T> doc = tolq::Get<T>(ctx, path, key);
  if (!doc.ok()) return doc.error();
  return static_cast<tolq::AnalysisArtifact>(std::move(*doc));
}

// Starts from a fresh T holding only the given provenance and body, so nothing of an earlier
// document is merged in. Both are copied and the caller's objects stay as they were.
template <class T>
base::Error replaceAs(const base::Context& ctx, const std::string& path, const std::string& key,
                      const std::optional<tolq::AnalysisProvenance>& provenance, const tolq::JsonObject& body) {
  T doc;
  doc.provenance = provenance;
  doc.body = body;
  return tolq::Replace<T>(ctx, path, key, &doc);
}

}  // namespace

namespace {

// The read without the memo: GetAnalysis calls it directly for arguments it does not keep, and
// through a callback for those it does.
base::Result<tolq::AnalysisArtifact> getAnalysisNow(const base::Context& ctx, const std::string& path,
                                                    const std::string& entity_type, const std::string& key) {
  switch (kindOf(entity_type)) {
    case AnalysisKind::kScene:
      return getAs<tolq::SceneAnalysis>(ctx, path, key);
    case AnalysisKind::kCharacter:
      return getAs<tolq::CharacterAnalysis>(ctx, path, key);
    case AnalysisKind::kLocation:
      return getAs<tolq::LocationAnalysis>(ctx, path, key);
    case AnalysisKind::kNone:
      break;
  }
  return noKind(entity_type);
}

// The documents decoded under live scopes, with the marks of their files.
tolq::FileMemo<tolq::AnalysisArtifact>& keptDocuments() {
  // Created on first use, which the language makes safe between threads, and never deleted, so it
  // stays usable while other static objects are destroyed at exit.
  static auto* k = new tolq::FileMemo<tolq::AnalysisArtifact>(4096);
  return *k;
}

// Whether key stays one path part below the analysis folder.
bool plainKey(const std::string& key) {
  // The key becomes a folder name in the path handed to the memo. "a/b" or ".." would name a
  // different place, and a zero byte would end the path early in C file calls.
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

}  // namespace

base::Result<tolq::AnalysisArtifact> GetAnalysis(const base::Context& ctx, const std::string& path,
                                                 const std::string& entity_type, const std::string& key) {
  // Nothing is kept for an unknown type or an odd key. The call still goes through, so the type
  // gets the noKind error and the key gets the library's own answer.
  if (kindOf(entity_type) == AnalysisKind::kNone || !plainKey(key)) {
    return getAnalysisNow(ctx, path, entity_type, key);
  }
  // Decoded again only after its file changed.
  return keptFromFile<tolq::AnalysisArtifact>(keptDocuments(), path, tolq::AnalysisDocumentPath("", entity_type, key),
                                              [&] { return getAnalysisNow(ctx, path, entity_type, key); });
}

base::Result<std::optional<std::string>> ReadAnalysis(const base::Context& ctx, const std::string& path,
                                                      const std::string& entity_type, const std::string& key) {
  base::Result<tolq::AnalysisArtifact> a = GetAnalysis(ctx, path, entity_type, key);
  if (!a.ok()) {
    // Tested before the general wrap: a missing document is a normal answer, an ok result holding
    // no value. Other failures keep their cause through %w, so callers can still examine it.
    if (base::Is(a.error(), tolq::ErrNotFound())) return std::optional<std::string>();
    return base::Errorf("ReadAnalysis %s %s: %w", entity_type, key, a.error());
  }
  std::string out;
  // The text is made from the decoded artifact, not from the stored bytes, so the spacing of the
  // file is not preserved.
  if (base::Error err = a->MarshalJSON(&out)) return base::Errorf("ReadAnalysis %s %s: %w", entity_type, key, err);
  return std::optional<std::string>(std::move(out));
}

bool AnalysisRecorded(const base::Context& ctx, const std::string& path, const std::string& entity_type,
                      const std::string& key) {
  base::Result<tolq::AnalysisArtifact> a = GetAnalysis(ctx, path, entity_type, key);
  // The document is really read and decoded here. A file holding "{ not json" gives true, because
  // its error is not ErrNotFound.
  return a.ok() || !base::Is(a.error(), tolq::ErrNotFound());
}

// Errors come back without a prefix, unlike those of ReadAnalysis and ReplaceAnalysis.
base::Result<std::vector<std::string>> ListAnalyses(const base::Context& ctx, const std::string& path,
                                                    const std::string& entity_type) {
  switch (kindOf(entity_type)) {
    case AnalysisKind::kScene:
      return tolq::List<tolq::SceneAnalysis>(ctx, path);
    case AnalysisKind::kCharacter:
      return tolq::List<tolq::CharacterAnalysis>(ctx, path);
    case AnalysisKind::kLocation:
      return tolq::List<tolq::LocationAnalysis>(ctx, path);
    case AnalysisKind::kNone:
      break;
  }
  return noKind(entity_type);
}

base::Error ReplaceAnalysis(const base::Context& ctx, const std::string& path, const std::string& entity_type,
                            const std::string& key, const std::optional<tolq::AnalysisProvenance>& provenance,
                            const tolq::JsonObject& body) {
  // Stays empty on success. An unknown type also lands here, so its message reads "ReplaceAnalysis
  // object <key>: no analysis Kind ...".
  base::Error err;
  switch (kindOf(entity_type)) {
    case AnalysisKind::kScene:
      err = replaceAs<tolq::SceneAnalysis>(ctx, path, key, provenance, body);
      break;
    case AnalysisKind::kCharacter:
      err = replaceAs<tolq::CharacterAnalysis>(ctx, path, key, provenance, body);
      break;
    case AnalysisKind::kLocation:
      err = replaceAs<tolq::LocationAnalysis>(ctx, path, key, provenance, body);
      break;
    case AnalysisKind::kNone:
      err = noKind(entity_type);
      break;
  }
  if (err) return base::Errorf("ReplaceAnalysis %s %s: %w", entity_type, key, err);
  return base::Error();
}

}  // namespace tools::tolqpkg
