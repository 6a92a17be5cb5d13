/*
 * Lists the recorded line and scene takes of a story package, each joined with its media entry and
 * marked as chosen or stale. ReadAudioAssets reads the committed files and then the media
 * registry, and passes both to audioAssetsFromState, which does the join without a context. That
 * function finds take descriptors by the shape of their paths, decodes them, and looks up what
 * each refers to in the same file map. A take that can't be decoded or validated fails the whole
 * inventory.
 */
#include "tolqprotocol/media/audio_assets.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/committed_state.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// The description is built on the first call and never deleted, so references to it stay good even
// while the program exits.
const jsonx::RecordDesc& LineTakeAsset::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Embed(&LineTakeAsset::take),
      jsonx::Field("chosen", &LineTakeAsset::chosen),
      jsonx::Field("stale", &LineTakeAsset::stale, jsonx::kOmitEmpty),
      jsonx::Field("media", &LineTakeAsset::media, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& SceneTakeAsset::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Embed(&SceneTakeAsset::take),
      jsonx::Field("chosen", &SceneTakeAsset::chosen),
      jsonx::Field("stale", &SceneTakeAsset::stale, jsonx::kOmitEmpty),
      jsonx::Field("media", &SceneTakeAsset::media, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AudioAssetInventory::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("lineTakes", &AudioAssetInventory::line_takes),
      jsonx::Field("sceneTakes", &AudioAssetInventory::scene_takes),
  });
  return *d;
}

namespace {

// "event" or "scene" for story/<owner>/<id>/audio/<name>.json other than a
// selection; "" for every other path.
std::string takeDescriptorOwner(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // On the last part slash is npos, and substr cuts the oversized length at the end of path. For
    // example, story/event/e1/audio/t1.json gives five parts, and the result is "event".
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 5 || parts[0] != "story" || parts[3] != "audio") return "";
  if (parts[1] != "event" && parts[1] != "scene") return "";
  if (!parts[4].ends_with(".json") || parts[4] == "selection.json") return "";
  return std::string(parts[1]);
}

template <class T>
base::Result<T> decodeTake(std::string_view path, std::string_view bytes) {
  T take;
  // Only the decoding error gets the path added; an error of Validate is returned as it is.
  if (base::Error err = jsonx::Unmarshal(bytes, &take)) return Nonconform("decode %s: %v", path, err);
  if (base::Error err = take.Validate()) return err;
  return take;
}

// Empty when there is no story index or when it lists no composition or several. Only a missing
// index is excused: if the one composition listed can't be read, that is an error.
base::Result<std::optional<Composition>> soleComposition(const std::string& root, const StoryFileMap& files) {
  base::Result<StoryIndex> index = readStoryFileDocument<StoryIndex>(root, files, "");
  if (!index.ok()) {
    if (base::Is(index.error(), ErrNotFound())) return std::optional<Composition>();
    return index.error();
  }
  if (index->compositions.size() != 1) return std::optional<Composition>();
  base::Result<Composition> c = readStoryFileDocument<Composition>(root, files, index->compositions[0]);
  if (!c.ok()) return c.error();
  return std::optional<Composition>(std::move(*c));
}

}  // namespace

base::Result<AudioAssetInventory> audioAssetsFromState(const std::string& root, const StoryFileMap& files,
                                                       const MediaRegistry& registry) {
  std::map<std::string, const MediaAsset*> media;
  // The map points into registry.assets, which must stay unchanged while entry is in use; of two
  // assets with the same id the later wins. entry returns copies, so the inventory doesn't depend
  // on the registry's lifetime.
  for (const MediaAsset& a : registry.assets) media[a.id] = &a;
  auto entry = [&](const std::string& id) -> std::optional<MediaAsset> {
    auto it = media.find(id);
    if (it == media.end()) return std::nullopt;
    return *it->second;
  };
  base::Result<std::optional<Composition>> sole = soleComposition(root, files);
  if (!sole.ok()) return sole.error();
  AudioAssetInventory inv;
  for (const auto& [path, bytes] : files) {
    std::string owner = takeDescriptorOwner(path);
    if (owner == "event") {
      base::Result<VoiceTake> take = decodeTake<VoiceTake>(path, bytes);
      if (!take.ok()) return take.error();
      base::Result<Event> event = readStoryFileDocument<Event>(root, files, take->event_id);
      if (!event.ok()) return event.error();
      LineTakeAsset a;
      // An exact comparison: a take of "Hello" is stale once the event's text reads "Hello!".
      a.stale = take->text != event->text;
      base::Result<VoiceTakeSelection> sel = readStoryFileDocument<VoiceTakeSelection>(root, files, take->event_id);
      // A selection that can't be read, for whatever reason, leaves the take unchosen and doesn't
      // fail the inventory.
      a.chosen = sel.ok() && sel->chosen_take_id == take->id;
      a.media = entry(take->media_asset_id);
      // Moved last, because the lines above still read the take's ids and text.
      a.take = std::move(*take);
      inv.line_takes.push_back(std::move(a));
    } else if (owner == "scene") {
      base::Result<SceneTake> take = decodeTake<SceneTake>(path, bytes);
      if (!take.ok()) return take.error();
      SceneTakeAsset a;
      base::Result<SceneTakeSelection> sel = readStoryFileDocument<SceneTakeSelection>(root, files, take->scene_id);
      a.chosen = sel.ok() && sel->chosen_take_id == take->id;
      a.media = entry(take->media_asset_id);
      // Without a sole composition there is nothing to compare the take with, so stale keeps its
      // initial value.
      if (sole->has_value()) {
        base::Result<bool> stale = sceneTakeStale(root, files, **sole, *take);
        if (!stale.ok()) return stale.error();
        a.stale = *stale;
      }
      a.take = std::move(*take);
      inv.scene_takes.push_back(std::move(a));
    }
  }
  // Orders by event and then take, comparing ids as text: e1/t10 comes before e1/t2.
  std::sort(inv.line_takes.begin(), inv.line_takes.end(), [](const LineTakeAsset& a, const LineTakeAsset& b) {
    return a.take.event_id + "/" + a.take.id < b.take.event_id + "/" + b.take.id;
  });
  std::sort(inv.scene_takes.begin(), inv.scene_takes.end(), [](const SceneTakeAsset& a, const SceneTakeAsset& b) {
    return a.take.scene_id + "/" + a.take.id < b.take.scene_id + "/" + b.take.id;
  });
  return inv;
}

base::Result<AudioAssetInventory> ReadAudioAssets(const base::Context& ctx, const std::string& root) {
  base::Result<CommittedMediaState> state = readCommittedMediaState(ctx, root, nullptr);
  if (!state.ok()) return state.error();
  MediaRegistry registry;
  base::Result<Handle<MediaRegistry>> loaded = Load<MediaRegistry>(ctx, root, "");
  // A package without a registry still gets its takes listed, each with no media; any other load
  // error is returned.
  if (loaded.ok()) {
    registry = *loaded->Value();
  } else if (!base::Is(loaded.error(), ErrNotFound())) {
    return loaded.error();
  }
  return audioAssetsFromState(state->root, state->files, registry);
}

}  // namespace tolq
