// Voice takes: one synthesised reading of an event's line, kept as a story
// document (story/event/<event>/audio/<take>.json), its audio asset
// (assets/events/<event>/audio/<take>.<format>) and a media registry entry,
// with a selection document naming the event's chosen take. Every change
// runs as one retrying authored edit (commitStoryDraft); recording is
// idempotent by content, and a take id a committed version held is never
// recorded again. Safe from several threads and processes.
//
//   tolq::VoiceTakeRecording r{take, wav, media, change};
//   base::Result<tolq::VoiceTake> t = tolq::RecordVoiceTake(ctx, root, r);
//   base::Error err = tolq::ChooseVoiceTake(ctx, root, event_id, t->id, change);
#ifndef TOLQPROTOCOL_MEDIA_VOICE_TAKE_H_
#define TOLQPROTOCOL_MEDIA_VOICE_TAKE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/story/media_registry.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// How a direction reached the speech engine.
struct VoiceTakeDirection {
  std::string text;     // "text"
  std::string applied;  // "applied": "instruct" or "not_applied"

  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceTake {
  std::string id;                               // "id": "take_" and a ULID
  std::string event_id;                         // "eventId"
  std::string media_asset_id;                   // "mediaAssetId": "media_" and a ULID
  std::string voice_profile_id;                 // "voiceProfileId"
  std::string text;                             // "text": what was spoken
  std::optional<VoiceTakeDirection> direction;  // "direction", omitted when absent
  std::string content_hash;                     // "contentHash": "sha256:" and 64 hex digits of the audio
  std::string created_at;                       // "createdAt"
  std::string reference_source;                 // "referenceSource", omitted when empty
  std::string generation_id;                    // "generationId", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
  // The first missing or malformed member, wrapping ErrNotConform().
  base::Error Validate() const;
};

struct VoiceTakeSelection {
  std::string event_id;        // "eventId"
  std::string chosen_take_id;  // "chosenTakeId"

  static const jsonx::RecordDesc& JsonFields();
  // An event id and a "take_" id, else ErrNotConform().
  base::Error Validate() const;
};

// What RecordVoiceTake records.
struct VoiceTakeRecording {
  VoiceTake take;       // "take": every member but contentHash, which is computed
  std::string audio;    // "audio": the audio bytes
  MediaAsset media;     // "media": type, format, creation, provider and model members
  LedgerChange change;  // "change": the template of every attempt
};

// Records the take, its audio and its media entry in one change, or hands
// back the take already recorded with the same audio. Errors of preparation
// come before the package is read; "%w: take %s is recorded with a
// different contentHash" (ErrAlreadyExists()), "take event %s: %w",
// "%w: %s" (ErrTakeRetired()) and the media entry's refusal after.
base::Result<VoiceTake> RecordVoiceTake(const base::Context& ctx, const std::string& root,
                                        const VoiceTakeRecording& recording);

// Makes take_id the event's chosen take; nothing is committed when it
// already is. The take must exist.
base::Error ChooseVoiceTake(const base::Context& ctx, const std::string& root, std::string_view event_id,
                            std::string_view take_id, const LedgerChange& change);

// Removes the take, its audio and, when it was chosen, the event's selection
// in one change. The media entry stays.
base::Error DeleteVoiceTake(const base::Context& ctx, const std::string& root, std::string_view event_id,
                            std::string_view take_id, const LedgerChange& change);

// Removes every listed take in one change or none: the list check first
// (checkTakeIDList), then a TakeRefusal for the first missing, malformed or
// chosen take.
base::Error DeleteVoiceTakes(const base::Context& ctx, const std::string& root, std::string_view event_id,
                             const std::vector<std::string>& take_ids, const LedgerChange& change);

// Whether the take's text differs from its event's current text.
base::Result<bool> VoiceTakeStale(const base::Context& ctx, const std::string& root, std::string_view event_id,
                                  std::string_view take_id);

// The helpers the scene takes share.

// A recording made ready: its take with the computed contentHash, and its
// media entry.
struct PreparedVoiceTake {
  VoiceTake take;
  MediaAsset media;
  std::string audio;
};

// The checks and the media entry of a recording, before any draft.
base::Result<PreparedVoiceTake> prepareVoiceTake(const VoiceTakeRecording& recording);

// The draft edit of one prepared recording: false with the stored take when
// it is already recorded with the same audio, true with the new take when it
// was staged.
base::Result<bool> stageVoiceTake(const base::Context& ctx, StoryDataDraft* draft, const PreparedVoiceTake& prepared,
                                  VoiceTake* stored);

// The event's selection in the draft, or "" when it has none; other read
// errors are returned.
base::Result<std::string> chosenVoiceTake(const StoryDataDraft* draft, std::string_view event_id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_VOICE_TAKE_H_
