/*
 * Runs one table of images and source lists through ValidatePrimaryImage and compares the whole
 * message, then checks the kind of error.
 */
#include "tolqprotocol/story/primary_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"

namespace tolq {
namespace {

TEST(PrimaryImageTest, MustComeFromExactlyOneSource) {
  struct Case {
    std::string primary;
    std::vector<std::string> references, artwork;
    std::string want;  // empty: passes
  };
  // The second row passes although both lists hold "a.png", since an empty primary is never looked
  // up.
  const std::vector<Case> cases = {
      {"", {}, {}, ""},
      {"", {"a.png"}, {"a.png"}, ""},
      {"a.png", {"a.png"}, {"b.png"}, ""},
      {"b.png", {"a.png"}, {"b.png"}, ""},
      {"A.png", {"a.png"}, {}, "primary image \"A.png\" is not present in referenceImages or generatedArtwork"},
      {"a.png",
       {"a.png"},
       {"a.png"},
       "primary image \"a.png\" has ambiguous provenance: present in referenceImages and generatedArtwork"},
  };
  for (const Case& c : cases) {
    base::Error err = ValidatePrimaryImage(c.primary, c.references, c.artwork);
    // Passing rows want "", so this relies on an Error without a failure having an empty message.
    EXPECT_EQ(err.message(), c.want) << c.primary;
    EXPECT_FALSE(base::Is(err, ErrNotConform())) << "the appearance's validation wraps it";
  }
}

}  // namespace
}  // namespace tolq
