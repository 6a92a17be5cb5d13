/*
 * Proves that the lines a claim cites belong to the scene it names, using a map from scenes to
 * line ranges of the screenplay text. prepareSceneSourceEvidence decodes that map and the
 * projection, compares them with the story index and scene documents, then with the screenplay
 * bytes, and keeps the result as one evidence object. checkClaim tests a claim against that
 * object: hash first, then spans, then scene membership. Lines count from 1 and ranges include
 * both ends, while scene positions count from 0. A check stops at the first broken rule.
 */
#include "tolqprotocol/claims/scene_source.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/blanking.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

// The bytes of path, or empty bytes when files lack it.
std::string_view fileOrEmpty(const StoryFileMap& files, std::string_view path) {
  // An absent file and an empty one look the same to the caller. The view points into files, so
  // the map must outlive it.
  auto it = files.find(std::string(path));
  return it == files.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

const jsonx::RecordDesc& SceneLineRange::JsonFields() {
  // Built on the first call and not deleted, so the returned reference stays valid until the
  // process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("startLine", &SceneLineRange::start_line),
      jsonx::Field("endLine", &SceneLineRange::end_line),
  });
  return *d;
}

const jsonx::RecordDesc& SceneSourceEntry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &SceneSourceEntry::scene_id),
      jsonx::Field("headingLine", &SceneSourceEntry::heading_line),
      jsonx::Field("endLine", &SceneSourceEntry::end_line),
      jsonx::Field("headingText", &SceneSourceEntry::heading_text),
      jsonx::Field("contentRanges", &SceneSourceEntry::content_ranges),
  });
  return *d;
}

const jsonx::RecordDesc& SceneSourceMap::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &SceneSourceMap::schema_version),
      jsonx::Field("sourceHash", &SceneSourceMap::source_hash),
      jsonx::Field("scenes", &SceneSourceMap::scenes),
  });
  return *d;
}

base::Error SceneSourceMap::Validate() const {
  if (schema_version != kSceneSourceSchema || !WellFormedDigest(source_hash) || !scenes.has_value()) {
    return Nonconform("invalid scene source map");
  }
  // Views into this map's own ids, which do not change during the loop.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < scenes->size(); ++i) {
    const SceneSourceEntry& e = (*scenes)[i];
    bool ok = ValidateSceneID(e.scene_id) && !seen.count(e.scene_id) && e.heading_line >= 1 &&
              e.end_line >= e.heading_line && !e.heading_text.empty() && !e.content_ranges.empty() &&
              (i == 0 || (*scenes)[i - 1].end_line < e.heading_line);
    if (!ok) return Nonconform("scene source range %d is invalid or repeated", static_cast<int64_t>(i));
    // Reading front and back relies on the test above having refused an empty range list.
    if (e.content_ranges.front().start_line != e.heading_line || e.content_ranges.back().end_line != e.end_line) {
      return Nonconform("scene source content bounds differ");
    }
    // Neighbouring ranges need at least one line between them, so a run of content has one form.
    // After 1-3, a range from 4 fails because 4 > 3 + 1 is false, while one from 5 passes.
    for (size_t j = 0; j < e.content_ranges.size(); ++j) {
      const SceneLineRange& r = e.content_ranges[j];
      bool good = r.start_line >= e.heading_line && r.end_line >= r.start_line && r.end_line <= e.end_line &&
                  (j == 0 || r.start_line > e.content_ranges[j - 1].end_line + 1);
      if (!good) return Nonconform("scene source content range %d is invalid", static_cast<int64_t>(j));
    }
    seen.insert(e.scene_id);
  }
  return base::Error();
}

base::Error SceneSourceMap::ValidateAgainst(std::string_view source, const Story* projection) const {
  // Comes first because the code below dereferences scenes and indexes lines with heading_line -
  // 1, which needs a present list and headings of at least 1.
  if (base::Error err = Validate()) return err;
  if (projection == nullptr || source_hash != SourceDigest(source) || !projection->scenes.has_value() ||
      projection->scenes->size() != scenes->size()) {
    return Nonconform("scene map source or projection differs");
  }
  std::vector<std::string_view> lines = sourceLines(source);
  int64_t count = static_cast<int64_t>(lines.size());
  // The parser reads a heading with its notes and boneyards blanked (one
  // opened on an earlier line may close on the heading line), so the scene
  // text may begin with less than the heading as written.
  std::string blanked;
  // Filled at the first heading that differs as written, then reused for later scenes. The views
  // point into blanked, so that string must stay unchanged and live as long as they do.
  std::vector<std::string_view> blanked_lines;
  for (size_t i = 0; i < scenes->size(); ++i) {
    const SceneSourceEntry& e = (*scenes)[i];
    const int64_t n = static_cast<int64_t>(i);
    // The line count is tested before the index is used. The heading must equal the source line
    // exactly, spaces included, but without its line ending.
    if (count < e.heading_line || count < e.end_line || lines[e.heading_line - 1] != e.heading_text) {
      return Nonconform("scene source heading %d differs", n);
    }
    const Scene& scene = (*projection->scenes)[i];
    if (scene.index != n) return Nonconform("scene source heading %d differs", n);
    std::string_view text = scene.text;
    // With no newline, find returns npos and substr takes the whole text, so a one-line scene text
    // is its own first line.
    std::string_view first = text.substr(0, text.find('\n'));
    // The heading as written is tried first, so the text is blanked just when a scene needs it.
    if (first != base::TrimWhiteSpace(e.heading_text)) {
      if (blanked_lines.empty()) {
        blanked = BlankedFountain(std::string(source));
        blanked_lines = sourceLines(blanked);
      }
      // The blanked text is split separately, so its own line count guards the index.
      if (e.heading_line > static_cast<int64_t>(blanked_lines.size()) ||
          first != base::TrimWhiteSpace(blanked_lines[e.heading_line - 1])) {
        return Nonconform("scene source heading %d differs from projection", n);
      }
    }
  }
  return base::Error();
}

// Takes the map as it is, without validating it. An empty span list passes once the scene is
// found; checkClaim refuses such a list earlier.
base::Error checkSceneMembership(const SceneSourceMap& map, std::string_view scene_id,
                                 const std::vector<SourceSpan>& spans) {
  const SceneSourceEntry* entry = nullptr;
  if (map.scenes.has_value()) {
    for (const SceneSourceEntry& e : *map.scenes) {
      if (e.scene_id == scene_id) {
        entry = &e;
        break;
      }
    }
  }
  if (entry == nullptr) return Nonconform("scene %s is absent from source map", scene_id);
  for (const SourceSpan& s : spans) {
    bool inside = std::any_of(entry->content_ranges.begin(), entry->content_ranges.end(), [&](const SceneLineRange& r) {
      return s.line_number >= r.start_line && s.line_number <= r.end_line;
    });
    if (!inside) return Nonconform("source line %d does not belong to scene %s", s.line_number, scene_id);
  }
  return base::Error();
}

base::Error validateSceneSourcePackageFiles(const StoryFileMap& files, const Story& projection,
                                            const SceneSourceMap& map) {
  StoryIndex index;
  if (base::Error err = jsonx::Unmarshal(fileOrEmpty(files, "story/story.json"), &index)) {
    return Nonconform("decode story index: %v", err);
  }
  if (base::Error err = index.Validate()) return err;
  const std::vector<SceneSourceEntry> none;
  // Binds to an existing vector without copying, so none must be a named local that lives as long
  // as entries. A missing list counts as an empty one.
  const std::vector<SceneSourceEntry>& entries = map.scenes.has_value() ? *map.scenes : none;
  // Equal counts, together with the lookup of each id below, make the two id sets equal when the
  // map repeats no id. The order of the index is not compared.
  if (index.scenes.size() != entries.size()) return Nonconform("scene source IDs differ from story index");
  std::set<std::string_view> indexed(index.scenes.begin(), index.scenes.end());
  for (size_t i = 0; i < entries.size(); ++i) {
    const SceneSourceEntry& e = entries[i];
    if (!indexed.count(e.scene_id)) return Nonconform("scene %s is not indexed", e.scene_id);
    const std::string path = "story/scene/" + e.scene_id + "/scene.json";
    auto it = files.find(path);
    if (it == files.end()) return Nonconform("scene document %s is absent", e.scene_id);
    SceneDocument doc;
    if (base::Error err = jsonx::Unmarshal(it->second, &doc)) {
      return Nonconform("decode scene document %s: %v", e.scene_id, err);
    }
    if (base::Error err = doc.Validate()) return err;
    // The projection may be shorter than the map here, because its scene count is compared later,
    // in ValidateAgainst. Testing placed first protects the index in the next condition.
    bool placed = projection.scenes.has_value() && i < projection.scenes->size();
    if (doc.id != e.scene_id || !placed || doc.slugline != (*projection.scenes)[i].slugline) {
      return Nonconform("scene document does not match source map position");
    }
  }
  return base::Error();
}

base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> prepareSceneSourceEvidence(const StoryFileMap& files) {
  // Counted before any check, so a preparation that fails counts too.
  countStoryCost(StoryCost::kSceneSourcePreparation, "");
  auto it = files.find(std::string(kSceneSourcePath));
  if (it == files.end()) return Nonconform("scene source map is required for a verdict");
  auto ev = std::make_shared<PreparedSceneSourceEvidence>();
  if (base::Error err = jsonx::Unmarshal(it->second, &ev->proof)) return Nonconform("decode scene source map: %v", err);
  Story projection;
  if (base::Error err = jsonx::Unmarshal(fileOrEmpty(files, "story/screenplay.json"), &projection)) {
    return Nonconform("decode screenplay projection: %v", err);
  }
  if (base::Error err = validateSceneSourcePackageFiles(files, projection, ev->proof)) return err;
  // The evidence owns a copy of the text, so it does not depend on files after this function
  // returns.
  ev->source = std::string(fileOrEmpty(files, kFountainPath));
  // Also runs the map's own Validate, which the package check above does not do.
  if (base::Error err = ev->proof.ValidateAgainst(ev->source, &projection)) return err;
  ev->source_hash = SourceDigest(ev->source);
  // The lines point into ev->source, so it must not change from here on. The object is not
  // copyable and is shared by pointer, which keeps the views on the right string.
  ev->lines = sourceLines(ev->source);
  if (ev->source.empty()) ev->lines.push_back(std::string_view());
  return ev;
}

base::Error checkClaim(const PreparedSceneSourceEvidence* evidence, std::string_view scene_id,
                       std::string_view source_hash, const std::vector<SourceSpan>& spans) {
  if (evidence == nullptr) return Nonconform("scene source evidence is unavailable");
  if (source_hash != evidence->source_hash) return Nonconform("source hash does not match Fountain bytes");
  // Confirms that the cited text exists before asking which scene holds it; membership looks at
  // line numbers alone.
  if (base::Error err = validateSourceSpans(evidence->lines, spans)) return err;
  return checkSceneMembership(evidence->proof, scene_id, spans);
}

// Repeats the whole preparation on each call, so a caller with several claims on the same files
// should prepare once and call checkClaim.
base::Error validateSceneSourceEvidenceFiles(const StoryFileMap& files, std::string_view scene_id,
                                             std::string_view source_hash, const std::vector<SourceSpan>& spans) {
  base::Result<std::shared_ptr<PreparedSceneSourceEvidence>> ev = prepareSceneSourceEvidence(files);
  if (!ev.ok()) return ev.error();
  return checkClaim(ev->get(), scene_id, source_hash, spans);
}

}  // namespace tolq
