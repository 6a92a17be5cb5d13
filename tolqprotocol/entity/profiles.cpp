/*
 * Gives each profile type its JSON field table and its validation. JsonFields ties JSON keys to
 * members and says which are left out when empty, while Validate judges a filled profile and
 * returns the first broken rule. The three Validate methods share one id check, and characters and
 * objects go on to the shared appearance check with their own word for the message.
 */
#include "tolqprotocol/entity/profiles.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// The ID rule the three profiles share: empty, or the prefix and a ULID.
base::Error checkProfileID(std::string_view word, std::string_view id, std::string_view prefix) {
  // An empty id passes, so a profile without one is still valid. A filled id must match the
  // prefix: "location_x" checked against "character_" is refused.
  if (id.empty() || ValidateEntityID(id, prefix)) return base::Error();
  return Nonconform("%s document id %q is not a %s ULID", word, id, prefix);
}

}  // namespace

const jsonx::RecordDesc& Demographics::JsonFields() {
  // Built once, on the first call, and never freed, so the returned reference stays good until the
  // program ends. The other tables here work the same way.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("gender", &Demographics::gender, jsonx::kOmitEmpty),
      jsonx::Field("ageRange", &Demographics::age_range, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterProfile::JsonFields() {
  using C = CharacterProfile;
  // Keys are written in the order listed here, so moving a line changes the bytes of the file.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &C::id, jsonx::kOmitEmpty),
      jsonx::Field("name", &C::name, jsonx::kOmitEmpty),
      jsonx::Field("shortName", &C::short_name, jsonx::kOmitEmpty),
      jsonx::Field("authoredAliases", &C::authored_aliases, jsonx::kOmitEmpty),
      jsonx::Field("rejectedAliases", &C::rejected_aliases, jsonx::kOmitEmpty),
      jsonx::Field("appearances", &C::appearances, jsonx::kOmitEmpty),
      jsonx::Field("demographics", &C::demographics, jsonx::kOmitEmpty),
      jsonx::Field("traits", &C::traits, jsonx::kOmitEmpty),
      jsonx::Field("bio", &C::bio, jsonx::kOmitEmpty),
      jsonx::Field("voice_and_speech", &C::voice_and_speech, jsonx::kOmitEmpty),
      jsonx::Field("importance", &C::importance, jsonx::kOmitEmpty),
      jsonx::Field("attentionTierOverride", &C::attention_tier_override, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error CharacterProfile::Validate() const {
  // The id goes first, so a bad id hides any fault in the appearances.
  if (base::Error err = checkProfileID("character", id, "character_")) return err;
  return validateAppearances("character", appearances);
}

const jsonx::RecordDesc& LocationProfile::JsonFields() {
  using L = LocationProfile;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &L::id, jsonx::kOmitEmpty),
      jsonx::Field("name", &L::name, jsonx::kOmitEmpty),
      jsonx::Field("authoredAliases", &L::authored_aliases, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error LocationProfile::Validate() const { return checkProfileID("location", id, "location_"); }

const jsonx::RecordDesc& ObjectProfile::JsonFields() {
  using O = ObjectProfile;
  // The first two fields have no omit flag: they are written even when empty.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &O::schema_version),
      jsonx::Field("identityKind", &O::identity_kind),
      jsonx::Field("id", &O::id, jsonx::kOmitEmpty),
      jsonx::Field("name", &O::name, jsonx::kOmitEmpty),
      jsonx::Field("authoredAliases", &O::authored_aliases, jsonx::kOmitEmpty),
      jsonx::Field("appearances", &O::appearances, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error ObjectProfile::Validate() const {
  // Checked before the kind, so a document of another version is reported as such, whatever else
  // is wrong with it.
  if (schema_version != kObjectProfileVersion) return Nonconform("unknown object profile version %q", schema_version);
  // Unlike the id, the kind may not be empty.
  if (identity_kind != "individual" && identity_kind != "group") {
    return Nonconform("v2 object profile requires individual or group identityKind");
  }
  if (base::Error err = checkProfileID("object", id, "object_")) return err;
  return validateAppearances("object", appearances);
}

}  // namespace tolq
