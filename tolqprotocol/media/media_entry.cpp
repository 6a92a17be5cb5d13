/*
 * Builds, compares, stores and reads registry entries for audio files. RecordSceneTake calls
 * prepareMedia and then RegisterMedia while its draft is still open, so an entry can stand in the
 * registry before its take is committed. For that reason ReadMedia does not rely on the entry
 * alone: a path shaped like take audio is mapped to its take document and read through the
 * committed snapshot, and other paths are read as plain files. The registry update is the only
 * write here.
 */
#include "tolqprotocol/media/media_entry.h"

#include <re2/re2.h>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

// The pattern is compiled on the first call and never destroyed, so the reference stays valid for
// the whole process. The two captures are the event id and the take id.
const RE2& voiceTakeAudio() {
  static const RE2* re = new RE2(R"(^assets/events/([a-z]+_[0-9A-Za-z]{26})/audio/(take_[0-9A-Za-z]{26})\.[a-z0-9]+$)");
  return *re;
}

const RE2& sceneTakeAudio() {
  static const RE2* re =
      new RE2(R"(^assets/scenes/(scene_[0-9A-Za-z]{26})/audio/(scene_take_[0-9A-Za-z]{26})\.[a-z0-9]+$)");
  return *re;
}

// Accepts the same characters as the extension part of the two audio patterns. An accepted format
// therefore adds no dot or slash to a path, and takeDocumentOfAudio can still map that path back.
bool fileExtension(std::string_view format) {
  if (format.empty()) return false;
  for (char c : format) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Only the digest of a take document is read here.
struct TakeContentHash {
  std::string content_hash;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("contentHash", &TakeContentHash::content_hash)});
    return *d;
  }
};

}  // namespace

// The folder and the id prefix decide the kind, so no path fits both patterns. The extension is
// matched but dropped, since the document always ends in .json.
std::string takeDocumentOfAudio(std::string_view audio_path) {
  std::string owner, take;
  if (RE2::FullMatch(audio_path, voiceTakeAudio(), &owner, &take)) {
    return "story/event/" + owner + "/audio/" + take + ".json";
  }
  if (RE2::FullMatch(audio_path, sceneTakeAudio(), &owner, &take)) {
    return "story/scene/" + owner + "/audio/" + take + ".json";
  }
  return "";
}

base::Result<MediaAsset> prepareMedia(std::string_view id, std::string_view path, std::string_view audio,
                                      const MediaAsset& caller, const std::vector<std::string>& reference_sources) {
  if (!fileExtension(caller.format)) {
    return base::Errorf("%w: media format %q is not a file extension", ErrNotConform(), caller.format);
  }
  MediaAsset entry = caller;
  entry.id = std::string(id);
  entry.path = std::string(path);
  entry.size_bytes = static_cast<int64_t>(audio.size());
  // Without reference sources the caller's own attribution fields and context stay as they came.
  if (!reference_sources.empty()) {
    entry.attribution_required = true;
    entry.attribution_text = base::Join(reference_sources, "; ");
    // Works on a copy, so keys the caller put in the context survive beside the added one.
    JsonObject context = caller.context.value_or(JsonObject{});
    if (reference_sources.size() == 1) {
      context["referenceSource"] = JsonValue::String(reference_sources[0]);
    } else {
      std::vector<JsonValue> sources;
      for (const std::string& s : reference_sources) sources.push_back(JsonValue::String(s));
      context["referenceSources"] = JsonValue::Array(std::move(sources));
    }
    entry.context = std::move(context);
  }
  return entry;
}

// The decode in the middle brings an entry built in memory to the form it has after being loaded
// from a file, so both kinds compare on equal terms.
base::Result<std::string> canonicalMedia(const MediaAsset& entry) {
  base::Result<std::string> first = jsonx::Marshal(entry);
  if (!first.ok()) return base::Errorf("tolq: encode media entry: %w", first.error());
  MediaAsset decoded;
  if (base::Error err = jsonx::Unmarshal(*first, &decoded)) return base::Errorf("tolq: decode media entry: %w", err);
  base::Result<std::string> canonical = jsonx::MarshalDeterministic(decoded);
  if (!canonical.ok()) return base::Errorf("tolq: encode media entry: %w", canonical.error());
  return canonical;
}

base::Error RegisterMedia(const base::Context& ctx, const std::string& root, const MediaAsset& entry) {
  MediaAsset copy = entry;
  // An entry without a context is stored with an empty one, so a repeat must get the same before
  // it is compared, or it would be encoded differently.
  if (!copy.context) copy.context.emplace();
  base::Result<std::string> canonical = canonicalMedia(copy);
  if (!canonical.ok()) return canonical.error();
  return UpdateOrCreate<MediaRegistry>(ctx, root, "", [&](MediaRegistry* registry) -> base::Error {
    for (const MediaAsset& known : registry->assets) {
      if (known.id != copy.id) continue;
      base::Result<std::string> known_form = canonicalMedia(known);
      if (!known_form.ok()) return known_form.error();
      // An empty error means success here, and the registry is left as it was.
      if (*known_form == *canonical) return base::Error();
      return base::Errorf("%w: media entry %s has different content", ErrAlreadyExists(), copy.id);
    }
    registry->assets.push_back(copy);
    return base::Error();
  });
}

base::Result<std::string> ReadMedia(const base::Context& ctx, const std::string& root, std::string_view id) {
  base::Result<Handle<MediaRegistry>> registry = Load<MediaRegistry>(ctx, root, "");
  if (!registry.ok()) return registry.error();
  for (const MediaAsset& entry : registry->Value()->assets) {
    if (entry.id != id) continue;
    // The path decides the route, not the entry's type. An entry registered for a take that was
    // not committed ends in ErrNotFound() here.
    std::string take = takeDocumentOfAudio(entry.path);
    if (!take.empty()) return readCommittedTakeAudio(ctx, root, take, entry.path);
    return readSnapshotRegularFile(root, entry.path);
  }
  return base::Errorf("tolq: media %s: %w", id, ErrNotFound());
}

base::Result<std::string> readCommittedTakeAudio(const base::Context& ctx, const std::string& root,
                                                 std::string_view take_path, std::string_view audio_path) {
  std::string audio;
  base::Result<CommittedStoryData> data = readCommittedStoryDataWith(
      ctx, root, [](const std::string&) { return false; },
      [&](StoryReadSession*, const StorySnapshotManifest& manifest, CommittedStoryData* read) -> base::Error {
        const StorySnapshotFile* take_entry = nullptr;
        const StorySnapshotFile* audio_entry = nullptr;
        if (manifest.files) {
          for (const StorySnapshotFile& f : *manifest.files) {
            if (f.path == take_path) take_entry = &f;
            if (f.path == audio_path) audio_entry = &f;
          }
        }
        // A missing take document is reported as not found, while missing or different audio is a
        // conflict, because then the take exists and its audio disagrees.
        if (take_entry == nullptr) {
          return base::Errorf("tolq: %s is not in the current version: %w", take_path, ErrNotFound());
        }
        base::Result<std::string> take_bytes = readSnapshotRegularFile(read->root, take_path);
        if (!take_bytes.ok()) return take_bytes.error();
        TakeContentHash take;
        if (base::Error err = jsonx::Unmarshal(*take_bytes, &take)) {
          return base::Errorf("%w: decode %s: %v", ErrNotConform(), take_path, err);
        }
        base::Error conflict = newStoryDataConflict(read->root, {std::string(audio_path)}).ToError();
        // Comparing the manifest's digest first avoids reading a file that is already known to
        // differ.
        if (audio_entry == nullptr || audio_entry->digest != take.content_hash) return conflict;
        base::Result<std::string> bytes = readSnapshotRegularFile(read->root, audio_path);
        // The manifest only tells what was committed, so the bytes on disk are hashed as well. A
        // file that can't be read gives the same conflict, not its own read error.
        if (!bytes.ok() || snapshotDigest(*bytes) != take.content_hash) return conflict;
        // Set only after both checks, so unproven bytes never reach the caller.
        audio = std::move(*bytes);
        return base::Error();
      });
  if (!data.ok()) return data.error();
  return audio;
}

}  // namespace tolq
