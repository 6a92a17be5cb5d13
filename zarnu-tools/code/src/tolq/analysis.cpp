#include "zarnu-tools/code/src/tolq/analysis.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/fileio.h"
#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::tolqpkg {

namespace {

enum class AnalysisKind { kNone, kScene, kCharacter, kLocation };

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

template <class T>
base::Result<tolq::AnalysisArtifact> getAs(const base::Context& ctx, const std::string& path, const std::string& key) {
  base::Result<T> doc = tolq::Get<T>(ctx, path, key);
  if (!doc.ok()) return doc.error();
  return static_cast<tolq::AnalysisArtifact>(std::move(*doc));
}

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

// The documents decoded under live scopes, by file: the scope, the bytes
// decoded and what they decoded to.
struct keptDocument {
  uint64_t scope = 0;
  std::string bytes;
  tolq::AnalysisArtifact artifact;
};

std::mutex& keptMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, keptDocument>& keptDocuments() {
  static auto* k = new std::map<std::string, keptDocument>;
  return *k;
}

// The kept documents' bytes at most; past it the memo starts again.
constexpr size_t kKeptBytes = size_t{256} << 20;
size_t kept_bytes = 0;  // under keptMutex

// Whether key stays one path part below the analysis folder.
bool plainKey(const std::string& key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

}  // namespace

base::Result<tolq::AnalysisArtifact> GetAnalysis(const base::Context& ctx, const std::string& path,
                                                 const std::string& entity_type, const std::string& key) {
  const uint64_t scope = keptScope(path);
  if (scope == 0 || kindOf(entity_type) == AnalysisKind::kNone || !plainKey(key)) {
    return getAnalysisNow(ctx, path, entity_type, key);
  }
  // The document is decoded again only when its bytes differ from the ones
  // decoded before; what is kept was decoded from bytes that stood the
  // same before and after the decode.
  const std::string file = tolq::AnalysisDocumentPath(path, entity_type, key);
  base::Result<std::string> before = base::ReadFile(file);
  if (!before.ok()) return getAnalysisNow(ctx, path, entity_type, key);
  {
    std::lock_guard<std::mutex> hold(keptMutex());
    auto it = keptDocuments().find(file);
    if (it != keptDocuments().end() && it->second.scope == scope && it->second.bytes == *before) {
      return it->second.artifact;
    }
  }
  base::Result<tolq::AnalysisArtifact> read = getAnalysisNow(ctx, path, entity_type, key);
  if (!read.ok()) return read;
  base::Result<std::string> after = base::ReadFile(file);
  if (after.ok() && *after == *before) {
    std::lock_guard<std::mutex> hold(keptMutex());
    if (kept_bytes + before->size() > kKeptBytes) {
      keptDocuments().clear();
      kept_bytes = 0;
    }
    keptDocument& k = keptDocuments()[file];
    kept_bytes += before->size();
    kept_bytes -= std::min(kept_bytes, k.bytes.size());
    k = keptDocument{scope, std::move(*before), *read};
  }
  return read;
}

base::Result<std::optional<std::string>> ReadAnalysis(const base::Context& ctx, const std::string& path,
                                                      const std::string& entity_type, const std::string& key) {
  base::Result<tolq::AnalysisArtifact> a = GetAnalysis(ctx, path, entity_type, key);
  if (!a.ok()) {
    if (base::Is(a.error(), tolq::ErrNotFound())) return std::optional<std::string>();
    return base::Errorf("ReadAnalysis %s %s: %w", entity_type, key, a.error());
  }
  std::string out;
  if (base::Error err = a->MarshalJSON(&out)) return base::Errorf("ReadAnalysis %s %s: %w", entity_type, key, err);
  return std::optional<std::string>(std::move(out));
}

bool AnalysisRecorded(const base::Context& ctx, const std::string& path, const std::string& entity_type,
                      const std::string& key) {
  base::Result<tolq::AnalysisArtifact> a = GetAnalysis(ctx, path, entity_type, key);
  return a.ok() || !base::Is(a.error(), tolq::ErrNotFound());
}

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
