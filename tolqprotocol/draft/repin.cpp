/*
 * Moves claims pinned to source lines over to the line numbers of a newly imported text.
 * repinForReimport copies the registered repinners, prepares a Reimport and hands each staged JSON
 * path to the repinner of its folder; RepinLines does the matching, comparing a scene's lines in
 * the old text with those in the new. Old texts come from the draft's base or from the ledger's
 * snapshots and are cached by hash. Init has to run first, since without a current text nothing
 * can be matched, and the recomputation of appearances runs last.
 */
#include "tolqprotocol/draft/repin.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/repin_appearance.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/prepare.h"

namespace tolq {

namespace {

constexpr char kFountain[] = "text.fountain";
constexpr char kSceneSource[] = "story/scene-source.json";

// The mutex guards both the repinners and the recompute function.
struct Registered {
  std::mutex mu;
  std::map<std::string, Repinner> repinners;
  AppearanceRecompute recompute;
};

Registered& registered() {
  static Registered* r = new Registered();
  return *r;
}

base::Result<std::string> readSnapshotBlob(const std::string& root, std::string_view digest) {
  base::Result<std::string> bytes = readHistoryObject(root, HistoryObjectKind::kBlob, digest);
  if (!bytes.ok()) return bytes.error();
  // The bytes are hashed again after reading, so a damaged object ends in an error and not in
  // claims pinned to wrong lines.
  if (snapshotDigest(*bytes) != digest) return base::Errorf("%w: story snapshot blob digest mismatch", ErrNotConform());
  return bytes;
}

void fillBuiltins(std::map<std::string, Repinner>& m) {
  m.emplace("story/entity/appearance/", repinAppearance<EntityAppearance>);
  m.emplace("story/location/appearance/", repinAppearance<LocationAppearance>);
  m.emplace("story/reference/", repinAppearance<Reference>);
}

}  // namespace

base::Result<SourceVersion> newSourceVersion(std::string_view fountain, std::string_view scene_source) {
  SceneSourceMap map;
  if (base::Error err = jsonx::Unmarshal(scene_source, &map)) {
    return base::Errorf("%w: decode scene source map: %v", ErrNotConform(), err);
  }
  std::vector<std::string_view> lines = sourceLines(fountain);
  SourceVersion v;
  if (!map.scenes) return v;
  for (const SceneSourceEntry& e : *map.scenes) {
    v.headings.push_back(e.heading_text);
    // Indexing creates both entries even for a scene without ranges, so a scene found in lines is
    // also in nums. The two lists grow together: the text at index j has its line number at index
    // j.
    std::vector<std::string>& texts = v.lines[e.scene_id];
    std::vector<int64_t>& nums = v.nums[e.scene_id];
    for (const SceneLineRange& range : e.content_ranges) {
      // Ranges are 1-based, include their end and are clipped to the text: with five lines, 3 to 9
      // gives 3, 4 and 5.
      for (int64_t i = range.start_line; i <= range.end_line && i <= static_cast<int64_t>(lines.size()); ++i) {
        if (i < 1) continue;
        texts.emplace_back(lines[i - 1]);
        nums.push_back(i);
      }
    }
  }
  return v;
}

base::Result<std::optional<SourceVersion>> findSourceVersion(const base::Context& ctx, const std::string& root,
                                                             const Ledger* ledger, std::string_view hash) {
  if (ledger == nullptr) return std::optional<SourceVersion>();
  // Walks from the newest change back, so if several snapshots hold the same text, the latest one
  // supplies the scene map.
  for (auto it = ledger->changes.rbegin(); it != ledger->changes.rend(); ++it) {
    base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
        readStorySnapshotManifestLocked(ctx, root, nullptr, it->snapshot.path, it->snapshot.digest);
    if (!manifest.ok()) return manifest.error();
    // The entries are read in place: a copy of the list would leave the
    // two pointers dangling after the loop.
    const StorySnapshotFile* text = nullptr;
    const StorySnapshotFile* map = nullptr;
    if ((*manifest)->files) {
      for (const StorySnapshotFile& f : *(*manifest)->files) {
        if (f.path == kFountain) text = &f;
        if (f.path == kSceneSource) map = &f;
      }
    }
    // A snapshot counts only if it has both files and its text has the wanted digest; others are
    // passed over without an error.
    if (text == nullptr || map == nullptr || text->digest != hash) continue;
    std::string text_digest = text->digest, map_digest = map->digest;
    base::Result<std::string> text_bytes = readSnapshotBlob(root, text_digest);
    if (!text_bytes.ok()) return text_bytes.error();
    base::Result<std::string> map_bytes = readSnapshotBlob(root, map_digest);
    if (!map_bytes.ok()) return map_bytes.error();
    base::Result<SourceVersion> v = newSourceVersion(*text_bytes, *map_bytes);
    if (!v.ok()) return v.error();
    return std::optional<SourceVersion>(std::move(*v));
  }
  return std::optional<SourceVersion>();
}

Reimport::Reimport(const base::Context& ctx, StoryDataDraft* draft) : ctx_(ctx), draft_(draft) {}

base::Error Reimport::Init() {
  const std::string text = draftFileOrEmpty(draft_->files, kFountain);
  current_hash_ = SourceDigest(text);
  base_hash_ = SourceDigest(draftFileOrEmpty(draft_->base, kFountain));
  // Without a scene map current_ stays empty, and RepinLines then finds no match for any claim.
  if (draft_->files.count(kSceneSource)) {
    base::Result<SourceVersion> v = newSourceVersion(text, draft_->files.at(kSceneSource).str());
    if (!v.ok()) return v.error();
    current_ = std::move(*v);
  }
  if (draft_->ledger) {
    for (const LedgerAction& a : draft_->ledger->actions) person_decided_[a.seq] = a.actor_type == "person";
  }
  // The base's own text is the old version of most claims: read it from the
  // draft rather than from history.
  if (draft_->base.count(kSceneSource)) {
    base::Result<SourceVersion> v =
        newSourceVersion(draftFileOrEmpty(draft_->base, kFountain), draft_->base.at(kSceneSource).str());
    // A base that does not decode is no error here, unlike the new text above; Version looks in
    // the history if a claim asks for that hash.
    if (v.ok()) versions_[base_hash_] = std::move(*v);
  }
  return base::Error();
}

// A seq without a recorded action counts as not decided by a person, which leaves the stricter
// rule in RepinLines.
bool Reimport::PersonDecided(int64_t seq) const {
  auto it = person_decided_.find(seq);
  return it != person_decided_.end() && it->second;
}

base::Result<const SourceVersion*> Reimport::Version(std::string_view hash) {
  auto it = versions_.find(std::string(hash));
  if (it == versions_.end()) {
    base::Result<std::optional<SourceVersion>> found =
        findSourceVersion(ctx_, draft_->root, draft_->ledger.get(), hash);
    if (!found.ok()) return found.error();
    // A hash that was not found is stored too, as an empty value, so the history is walked once
    // for it; a failed read is not stored and may be tried again.
    it = versions_.emplace(std::string(hash), std::move(*found)).first;
  }
  return it->second ? &*it->second : nullptr;
}

base::Result<std::optional<std::vector<int64_t>>> Reimport::RepinLines(std::string_view hash, std::string_view scene,
                                                                       const std::vector<int64_t>& old_lines,
                                                                       bool person_decided) {
  using Out = std::optional<std::vector<int64_t>>;
  // An empty result means the lines could not be carried over, which is not an error. It is all or
  // nothing: one line without a match gives up the whole list.
  if (!current_) return Out();
  base::Result<const SourceVersion*> old = Version(hash);
  if (!old.ok()) return old.error();
  if (*old == nullptr) return Out();
  const std::string s(scene);
  auto ol = (*old)->lines.find(s);
  auto nl = current_->lines.find(s);
  if (ol == (*old)->lines.end() || nl == current_->lines.end()) return Out();
  const std::vector<std::string>& old_texts = ol->second;
  const std::vector<std::string>& new_texts = nl->second;
  const std::vector<int64_t>& old_nums = (*old)->nums.at(s);
  const std::vector<int64_t>& new_nums = current_->nums.at(s);
  const bool unchanged = old_texts == new_texts;
  // In a scene whose text changed, only a person's decision is carried over line by line.
  if (!unchanged && !person_decided) return Out();
  std::vector<int64_t> out;
  for (int64_t line : old_lines) {
    auto at = std::find(old_nums.begin(), old_nums.end(), line);
    if (at == old_nums.end()) return Out();
    size_t j = static_cast<size_t>(at - old_nums.begin());
    if (unchanged) {
      out.push_back(new_nums[j]);
      continue;
    }
    const std::string& text = old_texts[j];
    if (std::count(old_texts.begin(), old_texts.end(), text) != 1) return Out();
    if (std::count(new_texts.begin(), new_texts.end(), text) != 1) return Out();
    size_t k = static_cast<size_t>(std::find(new_texts.begin(), new_texts.end(), text) - new_texts.begin());
    out.push_back(new_nums[k]);
  }
  return Out(std::move(out));
}

void RegisterRepinner(std::string folder, Repinner repinner) {
  Registered& r = registered();
  std::lock_guard<std::mutex> lock(r.mu);
  // The built-in folders go in before the first registration, so a repinner registered for one of
  // them is caught as a duplicate.
  if (r.repinners.empty()) fillBuiltins(r.repinners);
  // The folder is copied and only the repinner is moved, so the name is still there for the
  // message.
  if (!r.repinners.emplace(folder, std::move(repinner)).second) {
    std::fprintf(stderr, "tolq: a second re-pinner for %s\n", folder.c_str());
    std::abort();
  }
}

void RegisterAppearanceRecompute(AppearanceRecompute recompute) {
  Registered& r = registered();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.recompute) {
    std::fprintf(stderr, "tolq: a second recomputation of described appearances\n");
    std::abort();
  }
  r.recompute = std::move(recompute);
}

base::Error repinForReimport(const base::Context& ctx, StoryDataDraft& draft) {
  std::map<std::string, Repinner> repinners;
  AppearanceRecompute recompute;
  {
    // Copied under the lock and used after it is released, so a repinner runs without holding the
    // mutex.
    Registered& r = registered();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.repinners.empty()) fillBuiltins(r.repinners);
    repinners = r.repinners;
    recompute = r.recompute;
  }
  Reimport state(ctx, &draft);
  if (base::Error err = state.Init()) return err;
  // Paths are collected first, so a repinner that adds or removes draft files does not disturb the
  // iteration.
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : draft.files) {
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) paths.push_back(path);
  }
  for (const std::string& path : paths) {
    for (const auto& [folder, repin] : repinners) {
      // The first matching folder takes the path. The map is sorted, so of two nested folders the
      // shorter one would win.
      if (path.compare(0, folder.size(), folder) != 0) continue;
      if (base::Error err = repin(state, path)) return err;
      break;
    }
  }
  if (recompute) return recompute(state);
  return base::Error();
}

}  // namespace tolq
