/*
 * Looks the primary image up in both source lists and passes it only when exactly one of them
 * holds it, with a separate message for each way to fail.
 */
#include "tolqprotocol/story/primary_image.h"

#include <algorithm>

#include "base/format.h"

namespace tolq {

base::Error ValidatePrimaryImage(std::string_view primary, const std::vector<std::string>& reference_images,
                                 const std::vector<std::string>& generated_artwork) {
  if (primary.empty()) return base::Error();
  // Both searches run before anything is decided, because a hit in one list does not rule out a
  // hit in the other.
  const bool in_references =
      std::find(reference_images.begin(), reference_images.end(), primary) != reference_images.end();
  const bool in_artwork =
      std::find(generated_artwork.begin(), generated_artwork.end(), primary) != generated_artwork.end();
  if (in_references && in_artwork) {
    return base::Errorf("primary image %q has ambiguous provenance: present in referenceImages and generatedArtwork",
                        primary);
  }
  if (!in_references && !in_artwork) {
    return base::Errorf("primary image %q is not present in referenceImages or generatedArtwork", primary);
  }
  // Reached only when exactly one of the two flags is true.
  return base::Error();
}

}  // namespace tolq
