// Info is the package's info document, info.json (kind "info", durable): the
// story identifier, title, media type, time stamps, cover image, premise,
// hosted-storage location, narrator voice and title page. It is part of the
// committed story data.
//
// The document keeps every top-level member it does not model: decoding puts
// each in extra with its raw JSON text as read (inner member order included),
// and encoding writes it back. PreservedKeys reports their names, so the
// document handle refuses a save whose extra holds a name that no read
// supplied. Without extra members the document is written in the order of
// the members below; with any, all top-level members are written sorted by
// name, modelled and extra mixed.
//
// A plain value; safe to copy, and safe to read from several threads while no
// one changes it.
//
//   base::Result<tolq::Handle<tolq::Info>> h = tolq::Load<tolq::Info>(ctx, root, "");
//   h->Value()->title = "Night Train";
//   base::Error err = h->Save(ctx);   // unknown members written back unchanged
#ifndef TOLQPROTOCOL_STORY_INFO_H_
#define TOLQPROTOCOL_STORY_INFO_H_

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/story/attribution.h"

namespace jsonx {
class RecordDesc;
struct DecodeOptions;
}  // namespace jsonx

namespace tolq {

// The eight media types.
inline constexpr std::array<std::string_view, 8> kMediaTypes = {"screenplay", "film",    "tv",    "animation",
                                                                "theatre",    "podcast", "comic", "other"};

// The story identifier pattern the info document's "id" must match.
inline constexpr std::string_view kStoryIDPattern = "^story_[0-9A-HJKMNP-TV-Z]{26}$";

// The cover picture; its two keys are in snake case.
struct CoverImage {
  std::string asset_id;      // "asset_id": identifier of the image asset
  std::string content_type;  // "content_type": the image's content type

  static const jsonx::RecordDesc& JsonFields();
};

// Logline and synopsis with their attribution.
struct Premise {
  Attributed<std::string> logline;                  // "logline"
  std::optional<Attributed<std::string>> synopsis;  // "synopsis", omitted when absent

  static const jsonx::RecordDesc& JsonFields();
};

// Media settings of the hosted storage.
struct StorageMedia {
  bool upload = false;  // "upload", omitted when false

  static const jsonx::RecordDesc& JsonFields();
};

// The package's repository on the hosted storage service.
struct StorageRef {
  std::string endpoint;               // "endpoint"
  std::string owner;                  // "owner"
  std::string repo;                   // "repo"
  std::optional<StorageMedia> media;  // "media", omitted when absent

  static const jsonx::RecordDesc& JsonFields();
};

struct Info {
  std::string id;                                 // "id": "story_" and 26 upper-case Crockford characters
  std::string title;                              // "title"
  std::string media_type;                         // "mediaType", omitted when empty
  std::string created_at;                         // "createdAt": RFC 3339 text, not parsed
  std::string updated_at;                         // "updatedAt": RFC 3339 text, not parsed
  std::string parser_version;                     // "parserVersion", omitted when empty
  std::optional<CoverImage> cover_image;          // "coverImage", omitted when absent
  std::optional<Premise> premise;                 // "premise", omitted when absent
  std::string source_file;                        // "sourceFile", omitted when empty
  std::optional<StorageRef> storage;              // "storage", omitted when absent
  std::string narrator_voice_profile_id;          // "narratorVoiceProfileId", omitted when empty
  std::map<std::string, std::string> title_page;  // "titlePage", omitted when empty
  // Every top-level member whose name is none of the twelve keys above
  // (compared exactly, so "ID" lands here), with its raw value as read.
  std::map<std::string, jsonx::RawValue> extra;

  // Decodes the twelve modelled members (exact names; "tolq: Info: unmarshal:
  // ..." on a repeated name, malformed JSON or a wrong type), then collects
  // the others into extra ("tolq: Info: unmarshal extras: ..."). Replaces the
  // whole value. The options are not consulted: names always match exactly.
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
  // The compact text: the modelled members in declaration order, or, with
  // extra members, every member sorted by name; a written modelled member is
  // never replaced by an extra one.
  base::Error MarshalJSON(std::string* out) const;

  // The names of the extra members, sorted.
  std::vector<std::string> PreservedKeys() const;

  // The first failing rule, wrapping ErrNotConform(): id present and
  // matching kStoryIDPattern, title, createdAt, updatedAt, mediaType one of
  // the eight when set, the cover image's two members, the premise's logline
  // and synopsis (value, source, confidence present), and the storage's
  // endpoint, owner and repo. The time stamps are tested for presence only.
  base::Error Validate() const;
};

// The twelve modelled top-level keys of info.json, in declaration order.
inline constexpr std::array<std::string_view, 12> kInfoModelledKeys = {"id",
                                                                       "title",
                                                                       "mediaType",
                                                                       "createdAt",
                                                                       "updatedAt",
                                                                       "parserVersion",
                                                                       "coverImage",
                                                                       "premise",
                                                                       "sourceFile",
                                                                       "storage",
                                                                       "narratorVoiceProfileId",
                                                                       "titlePage"};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_INFO_H_
