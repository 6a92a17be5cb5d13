/*
 * Serves the three analysis kinds by choosing a library document type for each kind's text, so
 * callers handle only kinds, keys and JSON bytes. A read loads the typed document and encodes it
 * again, passing through a process-wide memo when the key is one the library accepts. A replace
 * goes the other way: the bytes become a generic artifact, which is copied into the kind's type
 * and handed to the library to write. The index is built from one listing per kind and bypasses
 * the memo.
 */
#include "zarnud/internal/tolqdata/analyses.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/filememo.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/analysis.h"

namespace zarnud::tolqdata {

namespace {

base::Error unknownKind(const std::string& kind) { return base::Errorf("no analysis Kind for entity type %q", kind); }

// Wraps the library's error with %w, so a caller can still find tolq::ErrNotFound() through the
// added text.
template <class T>
base::Result<std::string> readAnalysis(const base::Context& ctx, const std::string& root, const std::string& kind,
                                       const std::string& key) {
  base::Result<T> doc = tolq::Get<T>(ctx, root, key);
  if (!doc.ok()) return base::Errorf("read %s analysis %s: %w", kind, key, doc.error());
  return jsonx::Marshal(*doc);
}

// The artifact is the base part of T, so one decoded value serves every kind: the assignment fills
// that part and leaves whatever T itself adds at its defaults.
template <class T>
base::Error replaceAnalysis(const base::Context& ctx, const std::string& root, const std::string& key,
                            const tolq::AnalysisArtifact& artifact) {
  T doc;
  static_cast<tolq::AnalysisArtifact&>(doc) = artifact;
  return tolq::Replace<T>(ctx, root, key, &doc);
}

// Enters the sorted keys of kind's stored analyses into index.
template <class T>
base::Error indexKind(const base::Context& ctx, const std::string& root, std::string_view kind,
                      AnalysisIndexMap* index) {
  base::Result<std::vector<std::string>> keys = tolq::List<T>(ctx, root);
  if (!keys.ok()) return base::Errorf("list %s analyses: %w", kind, keys.error());
  // A kind without analyses passes through here with an empty list and still gets its entry, so it
  // shows as an empty list and not as a gap.
  std::sort(keys->begin(), keys->end());
  (*index)[std::string(kind)] = std::move(*keys);
  return base::Error();
}

}  // namespace

base::Result<std::string> Analysis(const base::Context& ctx, const std::string& root, const std::string& kind,
                                   const std::string& key) {
  auto read = [&]() -> base::Result<std::string> {
    if (kind == "scene") return readAnalysis<tolq::SceneAnalysis>(ctx, root, kind, key);
    if (kind == "character") return readAnalysis<tolq::CharacterAnalysis>(ctx, root, kind, key);
    if (kind == "location") return readAnalysis<tolq::LocationAnalysis>(ctx, root, kind, key);
    return unknownKind(kind);
  };
  // The encoding is kept while a file watch shows the document unchanged;
  // only a key the library takes names a file to watch.
  const bool plain = (kind == "scene" && tolq::ValidateSceneID(key)) ||
                     (kind == "character" && tolq::ValidateCharacterID(key)) ||
                     (kind == "location" && tolq::ValidateLocationID(key));
  // A text such as "Scene" matches none of the clauses, so read() runs directly and answers with
  // unknownKind; a malformed key likewise gets the library's own error.
  if (!plain) return read();
  // Made on the first memoised read and never destroyed, so a thread still reading at process exit
  // finds it alive.
  static auto* memo = new tolq::FileMemo<std::string>(kAnalysisMemoFiles);
  return memo->Through(root, tolq::AnalysisDocumentPath("", kind, key), read);
}

base::Result<AnalysisIndexMap> AnalysisIndex(const base::Context& ctx, const std::string& root) {
  AnalysisIndexMap index;
  // The first failing listing ends the call, so a partly filled index is never returned.
  if (base::Error err = indexKind<tolq::SceneAnalysis>(ctx, root, "scene", &index)) return err;
  if (base::Error err = indexKind<tolq::CharacterAnalysis>(ctx, root, "character", &index)) return err;
  if (base::Error err = indexKind<tolq::LocationAnalysis>(ctx, root, "location", &index)) return err;
  return index;
}

// The bytes are decoded before the kind is looked at: "{" sent for the kind "Scene" reports a
// decode error, and valid JSON reports the unknown kind.
base::Error ReplaceAnalysis(const base::Context& ctx, const std::string& root, const std::string& kind,
                            const std::string& key, const std::string& bytes) {
  tolq::AnalysisArtifact artifact;
  if (base::Error err = jsonx::Unmarshal(bytes, &artifact)) {
    return base::Errorf("decode %s analysis %s: %w", kind, key, err);
  }
  base::Error err;
  if (kind == "scene") {
    err = replaceAnalysis<tolq::SceneAnalysis>(ctx, root, key, artifact);
  } else if (kind == "character") {
    err = replaceAnalysis<tolq::CharacterAnalysis>(ctx, root, key, artifact);
  } else if (kind == "location") {
    err = replaceAnalysis<tolq::LocationAnalysis>(ctx, root, key, artifact);
  } else {
    // Returned from here so that the message does not get the "write" prefix, which is kept for
    // failures of the library's replace.
    return unknownKind(kind);
  }
  if (err) return base::Errorf("write %s analysis %s: %w", kind, key, err);
  return base::Error();
}

}  // namespace zarnud::tolqdata
