/*
 * Pins the conformance rules of both documents, down to the message text, and the omission of
 * unset members when they are encoded.
 */
#include "tolqprotocol/media/casting.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

const std::string kNC = "tolq: document does not conform: ";

TEST(CharacterCastingTest, NeedsTheProfileIdAndName) {
  CharacterCasting c;
  EXPECT_EQ(c.Validate().message(), kNC + "casting declares no voiceProfileId");
  // The same record is filled in step by step, so each check fails only for the member still
  // missing.
  c.voice_profile_id = "voice_1";
  EXPECT_EQ(c.Validate().message(),
            kNC +
                "casting for voice profile \"voice_1\" declares no voiceProfileName; the name is what keeps the "
                "record readable when the profile is gone");
  c.voice_profile_name = "Alto";
  EXPECT_FALSE(c.Validate());
  // Confidence 0, a false manualOverride and the empty members leave no key behind.
  EXPECT_EQ(*jsonx::MarshalDeterministic(c), R"({"voiceProfileId":"voice_1","voiceProfileName":"Alto"})");
}

TEST(CharacterAppearanceTest, NamesAreBareAndThePrimaryImageHasOneSource) {
  struct Case {
    std::vector<std::string> refs, art;
    std::string primary;
    std::string want;  // "" passes
  };
  // The primary image rows cover each count of sources: b.png in one list passes, a.png in both is
  // ambiguous, and c.png in neither is not present.
  const Case cases[] = {
      {{}, {}, "", ""},
      {{"a.png"}, {"b.png"}, "b.png", ""},
      {{"dir/a.png"},
       {},
       "",
       kNC + "referenceImages carries \"dir/a.png\", which has a path separator; an image reference is a bare "
             "filename resolved against the document's own directory (RFC 0018 §3.1)"},
      {{"a\\b.png"}, {}, "", "path separator"},
      {{},
       {"."},
       "",
       kNC + "generatedArtwork carries \".\", which resolves to a directory rather than an image (RFC 0018 §3.1)"},
      {{}, {""}, "", kNC + "generatedArtwork carries an empty filename"},
      {{}, {}, "..", "primaryImage carries \"..\""},
      {{"a.png"}, {"a.png"}, "a.png", "ambiguous provenance"},
      {{"a.png"}, {}, "c.png", "is not present in referenceImages or generatedArtwork"},
  };
  for (const Case& c : cases) {
    CharacterAppearance a;
    a.reference_images = c.refs;
    a.generated_artwork = c.art;
    a.primary_image = c.primary;
    base::Error err = a.Validate();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    // The text is matched as a substring, so rows without the kNC prefix rely on this check to
    // prove the error kind.
    EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.want;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
  }
  EXPECT_EQ(*jsonx::MarshalDeterministic(CharacterAppearance{}), "{}");
}

}  // namespace
}  // namespace tolq
