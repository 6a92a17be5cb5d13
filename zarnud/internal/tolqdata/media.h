// The dashboard's media views of a package: its committed voice takes (one
// per spoken line) and scene takes joined with the read model and the voice
// profiles' names into one sorted list of recordings, its visual references
// by subject with the subjects' names, the URL paths under which the
// synthesis endpoints serve a take's audio and peaks, and the bytes of one
// reference image with their sniffed type. Everything here only reads; the
// read model is read at most once per call, and only when there is
// something to join or name. Stateless; safe from several threads.
//
//   base::Result<tolqdata::AudioAssets> a = tolqdata::ProjectAudioAssets(ctx, root, "", voice_name);
//   tolqdata::LineTakeAudioPath("/p/My Story.tolq", "dialogue_X", "take_Y");
//   // "/api/synth/takes/take_Y/audio?eventId=dialogue_X&project=%2Fp%2FMy+Story.tolq"
#ifndef ZARNUD_INTERNAL_TOLQDATA_MEDIA_H_
#define ZARNUD_INTERNAL_TOLQDATA_MEDIA_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/media/visual_reads.h"
#include "tolqprotocol/media/visual_reference.h"
#include "tolqprotocol/media/voice_take.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::tolqdata {

// The scene that holds a recording.
struct AudioScene {
  std::string id;        // "id"
  int64_t position = 0;  // "position": the scene's index in the read model plus 1
  std::string number;    // "number", omitted when empty
  std::string slugline;  // "slugline", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// The line a line take speaks.
struct AudioLine {
  std::string event_id;  // "eventId"
  std::string kind;      // "kind"
  std::string text;      // "text"

  static const jsonx::RecordDesc& JsonFields();
};

// A character or voice profile with its name.
struct AudioNamed {
  std::string id;    // "id"
  std::string name;  // "name", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

struct AudioMedia {
  std::string format;          // "format"
  int64_t size_bytes = 0;      // "sizeBytes"
  std::string provider;        // "provider"
  std::string provider_model;  // "providerModel", omitted when empty

  static const jsonx::RecordDesc& JsonFields();
};

// One line take or scene take; members marked "omitted" are left out when
// unset.
struct AudioRecording {
  std::string kind;                                   // "kind": "line" or "scene"
  std::string id;                                     // "id": the take's id
  std::optional<AudioScene> scene;                    // "scene", omitted
  std::optional<AudioLine> line;                      // "line", omitted: line takes only
  std::optional<AudioNamed> character;                // "character", omitted
  std::vector<AudioNamed> voices;                     // "voices": distinct voices in line order, []
  std::optional<int64_t> line_count;                  // "lineCount", omitted: scene takes only
  bool chosen = false;                                // "chosen"
  std::optional<bool> stale;                          // "stale", omitted
  std::string created_at;                             // "createdAt"
  std::optional<tolq::VoiceTakeDirection> direction;  // "direction", omitted
  std::string generation_id;                          // "generationId", omitted when empty
  std::optional<AudioMedia> media;                    // "media", omitted
  std::string audio;                                  // "audio": URL path of the audio
  std::string peaks;                                  // "peaks": URL path of the peaks

  static const jsonx::RecordDesc& JsonFields();
};

struct AudioAssets {
  std::vector<AudioRecording> recordings;  // "recordings": []

  static const jsonx::RecordDesc& JsonFields();
};

// One subject's references with its name.
struct VisualSubjectAssets {
  tolq::VisualSubject subject;                    // "subject"
  std::string name;                               // "name", omitted when empty
  std::vector<tolq::VisualReference> references;  // "references"

  static const jsonx::RecordDesc& JsonFields();
};

struct VisualAssets {
  std::vector<VisualSubjectAssets> subjects;  // "subjects": []

  static const jsonx::RecordDesc& JsonFields();
};

// A voice profile's display name, "" when there is none; asked at most once
// per profile and call.
using VoiceName = std::function<std::string(const base::Context& ctx, const std::string& profile_id)>;

// "/api/synth/takes/<take>/audio" (or "/peaks") and the form-encoded query
// eventId and project, sorted by name; the take id goes in unescaped.
std::string LineTakeAudioPath(const std::string& root, const std::string& event_id, const std::string& take_id);
std::string LineTakePeaksPath(const std::string& root, const std::string& event_id, const std::string& take_id);
// "/api/synth/scene-takes/<take>/audio" (or "/peaks") with project and
// sceneId.
std::string SceneTakeAudioPath(const std::string& root, const std::string& scene_id, const std::string& take_id);
std::string SceneTakePeaksPath(const std::string& root, const std::string& scene_id, const std::string& take_id);

// Every recording, or with a character id (which the model must hold:
// "character %s: %w" around tolq::ErrNotFound()) only that character's
// line takes; sorted by scene, scene takes before line takes, script order,
// then by creation time and id, with what the model cannot place last.
// The inventory's errors as they are, "read model: %w", "line %s: %w" for
// an unplaced event whose document cannot be loaded.
base::Result<AudioAssets> ProjectAudioAssets(const base::Context& ctx, const std::string& root,
                                             const std::string& character_id, const VoiceName& voice_name);

// The visual references of every subject that has any, named.
base::Result<VisualAssets> ProjectVisualAssets(const base::Context& ctx, const std::string& root);

// One subject's references, named: the library refuses an unknown kind or
// an id of another kind and answers tolq::ErrNotFound() without the
// subject's profile.
base::Result<VisualAssets> SubjectVisualAssets(const base::Context& ctx, const std::string& root,
                                               const std::string& kind, const std::string& id);

// The collections that hold references, in the order given, each with its
// subject's name from one read of the model (made only when one is kept);
// design revisions and selections are not passed on.
base::Result<VisualAssets> withNames(const base::Context& ctx, const std::string& root,
                                     const std::vector<tolq::VisualDesignCollection>& collections);

// A reference image's verified bytes and their sniffed content type.
struct ReferenceImage {
  std::string bytes;
  std::string content_type;
};

// The image of the committed reference id (tolq::ErrInvalidEntityID() for a
// malformed id, tolq::ErrNotFound() for an unknown one).
base::Result<ReferenceImage> VisualReferenceImage(const base::Context& ctx, const std::string& root,
                                                  const std::string& id);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_MEDIA_H_
