/*
 * Maps the casting and appearance documents to JSON fields and decides whether their values
 * conform. The field tables carry member names and omission rules, while the Validate methods hold
 * the rules on the values. Both stop at the first failure and return an empty error on success.
 * The appearance check passes its file names through validateBareFilename before it compares the
 * primary image with the two lists.
 */
#include "tolqprotocol/media/casting.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/primary_image.h"

namespace tolq {

const jsonx::RecordDesc& CharacterCasting::JsonFields() {
  using C = CharacterCasting;
  // Built on the first call and never freed, so the returned reference stays valid until the
  // process ends; C++ makes this initialization safe when several threads call at once.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("voiceProfileId", &C::voice_profile_id),
      jsonx::Field("voiceProfileName", &C::voice_profile_name),
      jsonx::Field("confidence", &C::confidence, jsonx::kOmitZero),
      jsonx::Field("justification", &C::justification, jsonx::kOmitEmpty),
      jsonx::Field("matchedAttributes", &C::matched_attributes, jsonx::kOmitEmpty),
      jsonx::Field("manualOverride", &C::manual_override, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterAppearance::JsonFields() {
  using A = CharacterAppearance;
  constexpr unsigned kEmpty = jsonx::kOmitEmpty;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("physicalDescription", &A::physical_description, kEmpty),
      jsonx::Field("ageRange", &A::age_range, kEmpty),
      jsonx::Field("build", &A::build, kEmpty),
      jsonx::Field("distinguishingFeatures", &A::distinguishing_features, kEmpty),
      jsonx::Field("wardrobeNotes", &A::wardrobe_notes, kEmpty),
      jsonx::Field("primaryImage", &A::primary_image, kEmpty),
      jsonx::Field("referenceImages", &A::reference_images, kEmpty),
      jsonx::Field("generatedArtwork", &A::generated_artwork, kEmpty),
  });
  return *d;
}

base::Error CharacterCasting::Validate() const {
  if (voice_profile_id.empty()) return Nonconform("casting declares no voiceProfileId");
  if (voice_profile_name.empty()) {
    return Nonconform(
        "casting for voice profile %q declares no voiceProfileName; the name is what keeps the record readable when "
        "the profile is gone",
        voice_profile_id);
  }
  return base::Error();
}

base::Error validateBareFilename(std::string_view name, std::string_view member) {
  if (name.empty()) return Nonconform("%s carries an empty filename", member);
  // Both separators are refused on every platform, so "a\b.png" fails even where a backslash is
  // legal in a file name.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return Nonconform(
        "%s carries %q, which has a path separator; an image reference is a bare filename resolved against the "
        "document's own directory (RFC 0018 §3.1)",
        member, name);
  }
  // These two hold no separator and so pass the test above. The whole name is compared: "..png" is
  // accepted, while "../a.png" has already failed on its slash.
  if (name == "." || name == "..") {
    return Nonconform("%s carries %q, which resolves to a directory rather than an image (RFC 0018 §3.1)", member,
                      name);
  }
  return base::Error();
}

base::Error CharacterAppearance::Validate() const {
  for (const std::string& n : reference_images) {
    if (base::Error err = validateBareFilename(n, "referenceImages")) return err;
  }
  for (const std::string& n : generated_artwork) {
    if (base::Error err = validateBareFilename(n, "generatedArtwork")) return err;
  }
  // An empty primary image means that none is set and is allowed, whereas an empty entry in either
  // list above fails.
  if (!primary_image.empty()) {
    if (base::Error err = validateBareFilename(primary_image, "primaryImage")) return err;
  }
  if (base::Error err = ValidatePrimaryImage(primary_image, reference_images, generated_artwork)) {
    // Wrapping both errors lets a caller match ErrNotConform() with base::Is and still see the
    // provenance message.
    return base::Errorf("%w: %w", ErrNotConform(), err);
  }
  return base::Error();
}

}  // namespace tolq
