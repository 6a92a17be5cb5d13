// The media registry entries of take audio and the read of a media entry's
// bytes. A take's entry is prepared from the caller's (its id, path, size
// and attribution filled in) and registered in media.json, outside the story
// transaction and repeatably: the same entry again adds nothing, other
// content under a known id is refused. ReadMedia returns an entry's bytes;
// for take audio they are proven to be the committed bytes of the take.
// Safe from several threads and processes.
//
//   base::Result<tolq::MediaAsset> e = tolq::prepareMedia(id, path, audio, caller, {});
//   if (base::Error err = tolq::RegisterMedia(ctx, root, *e)) return err;
//   base::Result<std::string> bytes = tolq::ReadMedia(ctx, root, id);
#ifndef TOLQPROTOCOL_MEDIA_MEDIA_ENTRY_H_
#define TOLQPROTOCOL_MEDIA_MEDIA_ENTRY_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/media_registry.h"

namespace tolq {

// The caller's entry with id, path and sizeBytes (the audio's length) set;
// with reference sources, attributionRequired true, attributionText the
// sources joined by "; " and a copy of the context carrying
// "referenceSource" (one) or "referenceSources" (several). "%w: media format
// %q is not a file extension" (ErrNotConform()) unless the format is lower
// case letters and digits.
base::Result<MediaAsset> prepareMedia(std::string_view id, std::string_view path, std::string_view audio,
                                      const MediaAsset& caller, const std::vector<std::string>& reference_sources);

// The entry encoded, decoded and encoded deterministically: two entries hold
// the same content when these bytes are equal. "tolq: encode media entry:
// %w", "tolq: decode media entry: %w".
base::Result<std::string> canonicalMedia(const MediaAsset& entry);

// Adds entry (with an empty context when it has none) at the end of the
// registry, creating media.json when missing; an entry of the same id and
// canonical form adds nothing; other content gives "%w: media entry %s has
// different content" (ErrAlreadyExists()). The registry's errors pass.
base::Error RegisterMedia(const base::Context& ctx, const std::string& root, const MediaAsset& entry);

// The bytes of the first entry with id: "tolq: media %s: %w" (ErrNotFound())
// without one; take audio through readCommittedTakeAudio; any other path as
// a plain package file (readSnapshotRegularFile: clean relative paths, no
// symbolic link on the way). The registry's load errors are returned.
base::Result<std::string> ReadMedia(const base::Context& ctx, const std::string& root, std::string_view id);

// The audio at audio_path as the head snapshot commits it for the take
// document at take_path, under the shared story lock: "%w: package has no
// committed v3 story-data state", the served-file check's and manifest's
// errors, "tolq: %s is not in the current version: %w" (ErrNotFound()),
// "%w: decode %s: %v", and a StoryDataConflict naming audio_path unless the
// manifest and the bytes both carry the take's contentHash.
base::Result<std::string> readCommittedTakeAudio(const base::Context& ctx, const std::string& root,
                                                 std::string_view take_path, std::string_view audio_path);

// The take document path of a take audio path ("story/event/<e>/audio/<t>.json"
// or "story/scene/<s>/audio/<t>.json"), or "" for any other path.
std::string takeDocumentOfAudio(std::string_view audio_path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_MEDIA_ENTRY_H_
