/*
 * Checks the two extractors on literal paths, with the refusals that show as an empty string.
 */
#include "zarnud/internal/api/path.h"

#include <gtest/gtest.h>

namespace zarnud::api {
namespace {

// With suffix "/test", "/api/providers/test" leaves "test", which is shorter than the suffix and
// so stays as the id, while "/api/providers//test" leaves "/test", which is cut to nothing.
TEST(PathTest, ProviderIDBetweenPrefixAndSuffix) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"/api/providers/openai/test", "/test", "openai"},
      {"/api/providers/openai/test/", "/test", ""},  // the suffix is not at the end
      {"/api/providers/openai", "/test", "openai"},
      {"/api/providers/a/b/test", "/test", ""},
      {"/api/providers//test", "/test", ""},
      {"/api/providers/test", "/test", "test"},
      {"/api/providers/", "/test", ""},
      {"/api/other/openai/test", "/test", ""},
      {"/api/providers/ollama/models", "/models", "ollama"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractProviderID(c.path, "/api/providers/", c.suffix), c.want) << c.path;
  }
}

// The last two cases both give "", one for an empty segment and one for another prefix, so a
// caller cannot tell them apart.
TEST(PathTest, FirstSegmentAfterAPrefix) {
  EXPECT_EQ(ExtractPathSegment("/api/auth/login/openai", "/api/auth/login/"), "openai");
  EXPECT_EQ(ExtractPathSegment("/api/providers/openai/setup", "/api/providers/"), "openai");
  EXPECT_EQ(ExtractPathSegment("/api/auth/login/", "/api/auth/login/"), "");
  EXPECT_EQ(ExtractPathSegment("/api/auth/logout/x", "/api/auth/login/"), "");
}

}  // namespace
}  // namespace zarnud::api
