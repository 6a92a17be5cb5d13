// The provenance rule of a character appearance's primary image: the image
// must come from exactly one of the appearance's two sources, its reference
// images or its generated artwork. Stateless and safe from several threads.
#ifndef TOLQPROTOCOL_STORY_PRIMARY_IMAGE_H_
#define TOLQPROTOCOL_STORY_PRIMARY_IMAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolq {

// No error for an empty primary image or one found (by exact comparison) in
// exactly one of the two lists; else a plain error (not wrapping
// ErrNotConform(): the appearance's validation wraps it) that names the image
// and says whether it is in neither list or in both.
base::Error ValidatePrimaryImage(std::string_view primary, const std::vector<std::string>& reference_images,
                                 const std::vector<std::string>& generated_artwork);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_PRIMARY_IMAGE_H_
