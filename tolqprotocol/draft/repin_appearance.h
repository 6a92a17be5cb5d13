// The one body that re-pins an appearance-like claim file for a re-import,
// shared by every record type with the pin members id, sceneId, sourceHash,
// lineNumber, continuationSpans, status and decisionSeq (entity, location
// and object appearances, references). A claim already on the new text only
// records a change of currency; one that moves gets its new line numbers and
// hash and is restaged; a pending one that cannot move is dropped; a decided
// one that cannot move stays on its old text (stale).
//
// Runs on the re-pinning draft's thread.
//
//   RegisterRepinner("story/object/appearance/", repinAppearance<ObjectAppearance>);
#ifndef TOLQPROTOCOL_DRAFT_REPIN_APPEARANCE_H_
#define TOLQPROTOCOL_DRAFT_REPIN_APPEARANCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/repin.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/source_span.h"
#include "tolqprotocol/store/prepare.h"

namespace tolq {

// The bytes of path in files, or empty bytes when it is missing.
inline std::string draftFileOrEmpty(const StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? std::string() : it->second.str();
}

// Stages a re-pinned record at its own path as a save would prepare it,
// decided or not: re-pinning moves only its source hash and line numbers.
template <Document T>
base::Error stageRepinned(const base::Context& ctx, StoryDataDraft* draft, const std::string& path, const T& doc,
                          std::string_view key) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  base::Result<T> earlier = ReadStoryDraftDocument<T>(draft, key);
  KeySet preserved;
  if (earlier.ok()) preserved = preservedSet(*earlier);
  base::Result<std::string> bytes = prepare(ctx, reg->write_class, key, &doc, preserved, *reg);
  if (!bytes.ok()) return bytes.error();
  draft->files[path] = std::move(*bytes);
  return base::Error();
}

// Re-pins the claim of type T at path ("%w: decode %s: %v" when it does not
// decode); records whose currency changed go to r.touched().
template <Document T>
base::Error repinAppearance(Reimport& r, const std::string& path) {
  StoryDataDraft* draft = r.draft();
  T rec;
  if (base::Error err = jsonx::Unmarshal(draftFileOrEmpty(draft->files, path), &rec)) {
    return base::Errorf("%w: decode %s: %v", ErrNotConform(), path, err);
  }
  const bool was_current = rec.source_hash == r.base_hash();
  if (rec.source_hash == r.current_hash()) {
    if (!was_current) r.touched().push_back(path);
    return base::Error();
  }
  std::vector<int64_t> old_lines = {rec.line_number};
  for (const SourceSpan& s : rec.continuation_spans) old_lines.push_back(s.line_number);
  bool person = rec.status != "pending" && r.PersonDecided(rec.decision_seq);
  base::Result<std::optional<std::vector<int64_t>>> moved =
      r.RepinLines(rec.source_hash, rec.scene_id, old_lines, person);
  if (!moved.ok()) return moved.error();
  if (*moved) {
    const std::vector<int64_t>& lines = **moved;
    rec.line_number = lines[0];
    rec.source_hash = r.current_hash();
    for (size_t k = 0; k < rec.continuation_spans.size(); ++k) rec.continuation_spans[k].line_number = lines[k + 1];
    if (!was_current) r.touched().push_back(path);
    return stageRepinned(r.ctx(), draft, path, rec, rec.id);
  }
  if (rec.status == "pending") {
    draft->files.erase(path);
    return base::Error();
  }
  if (was_current) r.touched().push_back(path);
  return base::Error();
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_REPIN_APPEARANCE_H_
