// The two asset documents of a character's folder assets/characters/<id>/:
// the casting (casting.json), which names the voice cast for the character,
// and the appearance (appearance.json), which describes the character's look
// and lists its image files by bare file name. Plain values; safe to copy.
//
//   tolq::CharacterCasting c{"voice_1", "Warm Alto"};
//   base::Error err = c.Validate();
#ifndef TOLQPROTOCOL_MEDIA_CASTING_H_
#define TOLQPROTOCOL_MEDIA_CASTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct CharacterCasting {
  std::string voice_profile_id;                 // "voiceProfileId": not empty
  std::string voice_profile_name;               // "voiceProfileName": not empty
  double confidence = 0;                        // "confidence", omitted when 0
  std::string justification;                    // "justification", omitted when empty
  std::vector<std::string> matched_attributes;  // "matchedAttributes", omitted when empty
  bool manual_override = false;                 // "manualOverride", omitted when false

  static const jsonx::RecordDesc& JsonFields();
  // The voice profile's id and name present, else ErrNotConform().
  base::Error Validate() const;
};

struct CharacterAppearance {
  std::string physical_description;            // "physicalDescription"
  std::string age_range;                       // "ageRange"
  std::string build;                           // "build"
  std::string distinguishing_features;         // "distinguishingFeatures"
  std::string wardrobe_notes;                  // "wardrobeNotes"
  std::string primary_image;                   // "primaryImage": listed in exactly one list below
  std::vector<std::string> reference_images;   // "referenceImages": bare file names
  std::vector<std::string> generated_artwork;  // "generatedArtwork": bare file names
  // Every member is omitted when empty.

  static const jsonx::RecordDesc& JsonFields();
  // Every name bare (validateBareFilename), then the primary image's
  // provenance ("%w: %w" over ErrNotConform() and ValidatePrimaryImage's).
  base::Error Validate() const;
};

// No error for a file name without a path separator that is not "." or
// "..": "%w: %s carries an empty filename", "... which has a path
// separator ...", "... which resolves to a directory ..." (ErrNotConform(),
// member named).
base::Error validateBareFilename(std::string_view name, std::string_view member);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_CASTING_H_
