/*
 * Reads and writes a package's story documents for the endpoints and computes its summary figures.
 * Info, castings and compositions are loaded from the store on each call, while statistics and
 * scene events come from the shared read state, which also holds the finished figures. Every write
 * stages its changes on a draft inside editStoryData, so it passes the ledger gate and commits
 * whole or not at all. Callers tell cases apart with base::Is, since errors are wrapped on the way
 * out.
 */
#include "zarnud/internal/tolqdata/documents.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "base/filepath.h"
#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/scene_reader.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/readstate.h"

namespace zarnud::tolqdata {

using jsonx::Field;
using jsonx::kOmitEmpty;

const jsonx::RecordDesc& Summary::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("title", &Summary::title),
      Field("scenes", &Summary::scenes),
      Field("characters", &Summary::characters),
      Field("locations", &Summary::locations),
      Field("pages", &Summary::pages),
      Field("words", &Summary::words),
      Field("dialogue_lines", &Summary::dialogue_lines),
      Field("compositions", &Summary::compositions),
  });
  return *d;
}

// The member segments travels under the key "segment_count".
const jsonx::RecordDesc& Composition::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &Composition::id),
      Field("segment_count", &Composition::segments),
  });
  return *d;
}

// The embedded casting has no key of its own: its fields stand beside "characterId" in the same
// object.
const jsonx::RecordDesc& Casting::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("characterId", &Casting::character_id),
      jsonx::Embed(&Casting::casting),
  });
  return *d;
}

// Gives "harbour" for "/work/harbour.tolq". A folder named just ".tolq" leaves nothing after the
// cut of five bytes and becomes "Untitled".
std::string fallbackTitle(const std::string& root) {
  std::string name = base::filepath::Base(root);
  if (name.ends_with(".tolq")) name.resize(name.size() - 5);
  if (name.empty() || name == ".") return "Untitled";
  return name;
}

base::Result<tolq::Info> Info(const base::Context& ctx, const std::string& root) {
  base::Result<tolq::Handle<tolq::Info>> h = tolq::Load<tolq::Info>(ctx, root, "");
  if (!h.ok()) return base::Errorf("read info: %w", h.error());
  // A copy, so the title filled in below reaches the caller without touching the loaded document.
  tolq::Info info = *h->Value();
  // An info without an id counts as not found, and UpdateInfo applies the same rule before it
  // changes anything.
  if (info.id.empty()) return base::Errorf("read info: no id: %w", tolq::ErrNotFound());
  if (base::TrimWhiteSpace(info.title).empty()) info.title = fallbackTitle(root);
  return info;
}

// One casting that cannot be read fails the whole list, unlike Compositions, which leaves such a
// document out.
base::Result<std::vector<Casting>> Castings(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<std::string>> keys = tolq::List<tolq::CharacterCasting>(ctx, root);
  if (!keys.ok()) return base::Errorf("list castings: %w", keys.error());
  std::vector<Casting> rows;
  rows.reserve(keys->size());
  for (const std::string& key : *keys) {  // List gives the keys sorted
    base::Result<tolq::Handle<tolq::CharacterCasting>> h = tolq::Load<tolq::CharacterCasting>(ctx, root, key);
    if (!h.ok()) return base::Errorf("read casting %s: %w", key, h.error());
    rows.push_back(Casting{key, *h->Value()});
  }
  return rows;
}

// The figures of one read state: its statistics, computed once.
struct StateFigures {
  Summary summary;
};

base::Result<Summary> Statistics(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const ReadState>> state = readState(ctx, root);
  if (!state.ok()) return state.error();
  // Held through the whole computation, so callers sharing this state wait for the first one and
  // then take its figures. The lock is declared after state and so is released before the state
  // can go away.
  std::lock_guard<std::mutex> hold((*state)->mu);
  if ((*state)->figures) return (*state)->figures->summary;
  const tolq::Model* m = (*state)->model.get();
  Summary s;
  s.title = m->title;
  s.scenes = static_cast<int64_t>(m->scenes.size());
  s.characters = static_cast<int64_t>(m->characters.size());
  s.locations = static_cast<int64_t>(m->locations.size());
  double pages = 0;
  for (const tolq::ModelScene& scene : m->scenes) {
    pages += scene.page_count;
    s.words += scene.word_count;
  }
  // Scenes hold fractions of a page, so rounding up happens once, on the sum: 1.5 and 1.25 give
  // 2.75 and then 3, where rounding each scene would give 4.
  s.pages = static_cast<int64_t>(std::ceil(pages));
  for (const tolq::ModelCharacter& c : m->characters) s.dialogue_lines += c.dialogue_lines;
  // The composition documents are committed story data, so their count
  // belongs to the state's head.
  base::Result<std::vector<std::string>> keys = tolq::List<tolq::Composition>(ctx, root);
  if (!keys.ok()) return base::Errorf("counting compositions: %w", keys.error());
  s.compositions = static_cast<int64_t>(keys->size());
  // Without a head nothing ties the composition count to a fixed version of the package, so the
  // figures are returned but computed again next time. A failed listing is not kept either.
  if ((*state)->head) (*state)->figures = std::make_shared<const StateFigures>(StateFigures{s});
  return s;
}

// The summary counts keys while this returns only readable documents, so with three keys and one
// unreadable document the summary says 3 and this list has 2 rows.
base::Result<std::vector<Composition>> Compositions(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<std::string>> keys = tolq::List<tolq::Composition>(ctx, root);
  if (!keys.ok()) return base::Errorf("listing compositions: %w", keys.error());
  std::vector<Composition> rows;
  for (const std::string& key : *keys) {
    base::Result<tolq::Handle<tolq::Composition>> h = tolq::Load<tolq::Composition>(ctx, root, key);
    if (!h.ok()) {
      logLine(
          base::Sprintf("dashboard: composition %s in %s could not be read and is omitted: %v", key, root, h.error()));
      continue;
    }
    rows.push_back(Composition{key, static_cast<int64_t>(h->Value()->segments.size())});
  }
  return rows;
}

base::Result<std::string> SceneText(const base::Context& ctx, const std::string& root, const std::string& scene_id) {
  base::Result<tolq::SceneReader> reader = tolq::NewSceneReader(ctx, root);
  if (!reader.ok()) return base::Errorf("scene reader: %w", reader.error());
  base::Result<std::string> text = reader->SceneText(ctx, scene_id);
  if (!text.ok()) {
    // The library's not-found error is replaced, not wrapped, so callers test for
    // ErrSceneNotFound() here just as they do after SceneEvents.
    if (base::Is(text.error(), tolq::ErrNotFound())) return ErrSceneNotFound();
    return base::Errorf("render scene %s: %w", scene_id, text.error());
  }
  return text;
}

base::Result<std::vector<SceneEvent>> SceneEvents(const base::Context& ctx, const std::string& root,
                                                  const std::string& scene_id) {
  base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
  if (!read.ok()) return read.error();
  const tolq::Model* m = read->get();
  for (const tolq::ModelScene& scene : m->scenes) {
    // Returns a copy, because the model is shared with other readers. A scene without events gives
    // an empty list, which differs from the error for an unknown id.
    if (scene.id == scene_id) return scene.events;
  }
  return base::Errorf("scene %s: %w", scene_id, ErrSceneNotFound());
}

// mutate runs once per attempt, each time on an info read anew from that attempt's draft, so it
// must give the right result when repeated and must not build on an earlier run.
base::Result<tolq::Info> UpdateInfo(const base::Context& ctx, const std::string& root, const InfoMutation& mutate,
                                    const tolq::LedgerChange& change) {
  std::optional<tolq::Info> staged;
  base::Error err = editStoryData(
      ctx, root,
      [&](tolq::StoryDataDraft* draft) -> base::Error {
        // Read from the draft and not through Info, so a blank title stays blank and the name made
        // from the folder is not written into the package.
        base::Result<tolq::Info> info = tolq::ReadStoryDraftDocument<tolq::Info>(draft, "");
        if (!info.ok()) return info.error();
        if (info->id.empty()) return base::Errorf("info has no id: %w", tolq::ErrNotFound());
        if (mutate) mutate(&*info);
        // Set after mutate, so a time that mutate puts there is overwritten.
        info->updated_at = base::FormatRFC3339(base::Now());
        // Each attempt overwrites the last one's value, so after success this holds the info that
        // was committed.
        staged = *info;
        return tolq::StageStoryDocument(ctx, draft, "", *info);
      },
      change);
  if (err) return base::Errorf("update info: %w", err);
  return *staged;
}

// The casting is captured by reference and staged again on each attempt, so the caller must leave
// it unchanged until the call returns.
base::Error WriteCasting(const base::Context& ctx, const std::string& root, const std::string& character_id,
                         const tolq::CharacterCasting& casting, const tolq::LedgerChange& change) {
  base::Error err = editStoryData(
      ctx, root,
      [&](tolq::StoryDataDraft* draft) { return tolq::StageStoryDocument(ctx, draft, character_id, casting); }, change);
  if (err) return base::Errorf("write casting %s: %w", character_id, err);
  return base::Error();
}

base::Error RemoveCasting(const base::Context& ctx, const std::string& root, const std::string& character_id,
                          const tolq::LedgerChange& change) {
  base::Error err = editStoryData(
      ctx, root,
      [&](tolq::StoryDataDraft* draft) {
        return tolq::RemoveStoryDraftDocument<tolq::CharacterCasting>(draft, character_id);
      },
      change);
  if (err) return base::Errorf("remove casting %s: %w", character_id, err);
  return base::Error();
}

namespace {

// Where an image of the character's appearance is kept: its folder and the
// last element of the name given.
std::string appearanceImagePath(const std::string& character_id, const std::string& name) {
  // "old/face.png" and "new/face.png" both end as face.png in the character's folder, so names
  // must differ in their last element to be separate images.
  return "assets/characters/" + character_id + "/" + base::filepath::Base(name);
}

}  // namespace

base::Error WriteAppearance(const base::Context& ctx, const std::string& root, const std::string& character_id,
                            const tolq::CharacterAppearance& appearance, const std::map<std::string, std::string>& add,
                            const std::vector<std::string>& remove, const tolq::LedgerChange& change) {
  // Tested before the transaction, so an invalid appearance is refused without opening a draft or
  // reading the ledger.
  if (base::Error err = appearance.Validate()) return base::Errorf("write appearance %s: %w", character_id, err);
  base::Error err = editStoryData(
      ctx, root,
      [&](tolq::StoryDataDraft* draft) -> base::Error {
        // Removals come before additions, so a name in both lists ends up with the new bytes; the
        // other order would delete the image just added.
        for (const std::string& name : remove) {
          if (base::Error e = draft->RemoveAsset(appearanceImagePath(character_id, name))) {
            return base::Errorf("remove image %s: %w", name, e);
          }
        }
        for (const auto& [name, bytes] : add) {
          if (base::Error e = draft->SetAsset(appearanceImagePath(character_id, name), bytes)) {
            return base::Errorf("add image %s: %w", name, e);
          }
        }
        // The document goes on the same draft as its images, so a failure in any step leaves both
        // as they were.
        return tolq::StageStoryDocument(ctx, draft, character_id, appearance);
      },
      change);
  if (err) return base::Errorf("write appearance %s: %w", character_id, err);
  return base::Error();
}

}  // namespace zarnud::tolqdata
