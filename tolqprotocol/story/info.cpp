/*
 * Converts the info document to and from JSON without losing members it does not model, and checks
 * its rules. Decoding reads the text twice, once into the modelled fields and once into a map of
 * raw members, and keeps in extra what the first reading does not cover. Encoding goes the other
 * way and merges the two sets when extra is not empty. Validate is separate: neither direction
 * calls it, so a document that breaks the rules can still be decoded and written.
 */
#include "tolqprotocol/story/info.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// The modelled members of Info described as a record. Info writes its own
// JSON form (to keep the members it does not model), so the field list hangs
// on this private view of it; the view adds no data.
struct InfoModel : Info {
  static const jsonx::RecordDesc& JsonFields();
};

// A pointer to a member of Info converts to one of InfoModel, but deduction would pick Info as the
// record type, so both template arguments are spelled out.
template <class M>
jsonx::FieldDesc ModelField(std::string_view name, M Info::*member, unsigned marks = jsonx::kNoMark) {
  return jsonx::Field<InfoModel, M>(name, member, marks);
}

const jsonx::RecordDesc& InfoModel::JsonFields() {
  // Built on first use and not freed, so the reference stays valid until the process ends. The
  // names must agree with kInfoModelledKeys: one listed only here would also stay in extra after
  // decoding, and one listed only there would be erased from extra and lost on the next save.
  static const auto* d = new jsonx::RecordDesc({
      ModelField("id", &Info::id),
      ModelField("title", &Info::title),
      ModelField("mediaType", &Info::media_type, jsonx::kOmitEmpty),
      ModelField("createdAt", &Info::created_at),
      ModelField("updatedAt", &Info::updated_at),
      ModelField("parserVersion", &Info::parser_version, jsonx::kOmitEmpty),
      ModelField("coverImage", &Info::cover_image, jsonx::kOmitZero),
      ModelField("premise", &Info::premise, jsonx::kOmitZero),
      ModelField("sourceFile", &Info::source_file, jsonx::kOmitEmpty),
      ModelField("storage", &Info::storage, jsonx::kOmitZero),
      ModelField("narratorVoiceProfileId", &Info::narrator_voice_profile_id, jsonx::kOmitEmpty),
      ModelField("titlePage", &Info::title_page, jsonx::kOmitEmpty),
  });
  return *d;
}

using RawMembers = std::map<std::string, jsonx::RawValue>;

bool IsCrockfordUpper(char c) {
  if (c >= '0' && c <= '9') return true;
  if (c < 'A' || c > 'Z') return false;
  return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

// Whether id matches kStoryIDPattern.
bool MatchesStoryID(std::string_view id) {
  // A hand-written equivalent of kStoryIDPattern, which Validate merely quotes in its message, so
  // the two must change together. The length test (6 + 26 = 32) runs first and also rules out ids
  // shorter than the prefix.
  constexpr std::string_view prefix = "story_";
  if (id.size() != prefix.size() + 26 || id.substr(0, prefix.size()) != prefix) return false;
  for (char c : id.substr(prefix.size())) {
    if (!IsCrockfordUpper(c)) return false;
  }
  return true;
}

// The presence rules of an attributed text named name.
base::Error validateAttributedString(std::string_view name, const Attributed<std::string>& a) {
  // name is the path put before the member, as in "info.premise.logline.value is required". Only
  // emptiness is tested, so a source of "LLM" passes.
  if (a.value.empty()) return Nonconform("%s.value is required", name);
  if (a.source.empty()) return Nonconform("%s.source is required", name);
  if (a.confidence.empty()) return Nonconform("%s.confidence is required", name);
  return base::Error();
}

bool IsMediaType(std::string_view t) { return base::OneOf(t, kMediaTypes); }

}  // namespace

const jsonx::RecordDesc& CoverImage::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("asset_id", &CoverImage::asset_id),
      jsonx::Field("content_type", &CoverImage::content_type),
  });
  return *d;
}

const jsonx::RecordDesc& Premise::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("logline", &Premise::logline),
      jsonx::Field("synopsis", &Premise::synopsis, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& StorageMedia::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("upload", &StorageMedia::upload, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& StorageRef::JsonFields() {
  // An absent media drops the member, but a present one with upload false is still written, as
  // "media":{}.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("endpoint", &StorageRef::endpoint),
      jsonx::Field("owner", &StorageRef::owner),
      jsonx::Field("repo", &StorageRef::repo),
      jsonx::Field("media", &StorageRef::media, jsonx::kOmitZero),
  });
  return *d;
}

// Works on locals and assigns to the object after both readings succeed, so a failed decode leaves
// the old value as it was.
base::Error Info::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions&) {
  InfoModel model;
  if (base::Error err = jsonx::Unmarshal(text, &model, jsonx::Strict())) {
    return base::Errorf("tolq: Info: unmarshal: %w", err);
  }
  RawMembers members;
  if (base::Error err = jsonx::Unmarshal(text, &members, jsonx::Strict())) {
    return base::Errorf("tolq: Info: unmarshal extras: %w", err);
  }
  // Erasing by exact name means {"id":"a","ID":"b"} fills id with "a" and leaves "ID" in extra.
  for (std::string_view key : kInfoModelledKeys) members.erase(std::string(key));
  *this = std::move(static_cast<Info&>(model));
  // Must follow the assignment above, which replaces extra too; in the other order the collected
  // members would be lost.
  extra = std::move(members);
  return base::Error();
}

base::Error Info::MarshalJSON(std::string* out) const {
  InfoModel model;
  static_cast<Info&>(model) = *this;
  model.extra.clear();
  base::Result<std::string> modelled = jsonx::Marshal(model);
  if (!modelled.ok()) return base::Errorf("tolq: Info: marshal: %w", modelled.error());
  if (extra.empty()) {
    *out = std::move(*modelled);
    return base::Error();
  }
  RawMembers members;
  // Re-reading into a sorted map is what changes the order: id, title, createdAt, updatedAt plus
  // an extra "z" come out as createdAt, id, title, updatedAt, z.
  if (base::Error err = jsonx::Unmarshal(*modelled, &members)) {
    return base::Errorf("tolq: Info: marshal: re-read: %w", err);
  }
  // A modelled member omitted as empty is not in the map, so an extra of that name is written.
  for (const auto& [name, raw] : extra) members.emplace(name, raw);  // never replaces a modelled member
  // Malformed raw text in extra makes the encoding fail here, with out still untouched.
  base::Result<std::string> merged = jsonx::Marshal(members);
  if (!merged.ok()) return base::Errorf("tolq: Info: marshal: merge: %w", merged.error());
  *out = std::move(*merged);
  return base::Error();
}

std::vector<std::string> Info::PreservedKeys() const {
  std::vector<std::string> keys;
  keys.reserve(extra.size());
  for (const auto& member : extra) keys.push_back(member.first);
  return keys;
}

// Stops at the first broken rule, so the order of the tests decides which sentence a caller sees.
// Optional parts are examined just when present, and extra is not examined.
base::Error Info::Validate() const {
  if (id.empty()) return Nonconform("info.id is required");
  if (!MatchesStoryID(id)) return Nonconform("info.id %q does not match the schema pattern %s", id, kStoryIDPattern);
  if (title.empty()) return Nonconform("info.title is required and has minLength 1");
  if (created_at.empty()) return Nonconform("info.createdAt is required");
  if (updated_at.empty()) return Nonconform("info.updatedAt is required");
  // An empty media type passes because it counts as not set and is left out of the JSON.
  if (!media_type.empty() && !IsMediaType(media_type)) {
    return Nonconform("info.mediaType %q is not one of the eight declared kinds", media_type);
  }
  if (cover_image) {
    if (cover_image->asset_id.empty()) return Nonconform("info.coverImage.asset_id is required and has minLength 1");
    if (cover_image->content_type.empty()) {
      return Nonconform("info.coverImage.content_type is required and has minLength 1");
    }
  }
  if (premise) {
    if (base::Error err = validateAttributedString("info.premise.logline", premise->logline)) return err;
    if (premise->synopsis) {
      if (base::Error err = validateAttributedString("info.premise.synopsis", *premise->synopsis)) return err;
    }
  }
  if (storage) {
    if (storage->endpoint.empty()) return Nonconform("info.storage.endpoint is required");
    if (storage->owner.empty()) return Nonconform("info.storage.owner is required and has minLength 1");
    if (storage->repo.empty()) return Nonconform("info.storage.repo is required and has minLength 1");
  }
  return base::Error();
}

}  // namespace tolq
