#include "zarnu-tools/code/src/common/logging/redact.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tools::logging {
namespace {

TEST(RedactTest, ThreeShapesInOrder) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"nothing to hide", "nothing to hide"},
      {"GET /v1?key=sk-abcdEFGH1234_-xy&x=1", "GET /v1?key=***&x=1"},
      {"sk-short1", "sk-short1"},          // 6 characters after the prefix: not a key
      {"SK-abcdefgh12", "SK-abcdefgh12"},  // the prefix is case-sensitive
      {R"({"api_key": "abc123"})", R"({"api_key": "***"})"},
      {"api-key=abc,def", "api-key=***,def"},
      {"API_KEY: 'x y'", "API_KEY: '*** y'"},
      {"ApiKey=secret", "ApiKey=***"},
      {"apikey = \"s3cr3t\" next", "apikey = \"***\" next"},
      {"api_key=sk-abcdefgh12345", "api_key=***"},  // rule 1 first, rule 2 masks the mask again
      {"Authorization: Bearer tok.en-123", "Authorization: Bearer ***"},
      {"authorization=bearer  abc, more", "authorization=bearer  ***, more"},
      {R"("Authorization": "Bearer xyz")", R"("Authorization": "Bearer ***")"},
      {"Authorization: Bearer", "Authorization: Bearer"},  // no token: unchanged
      {"a sk-AAAAAAAA and b sk-BBBBBBBBBB", "a *** and b ***"},
      // JSON inside JSON: the quotes come escaped, once or twice.
      {R"({"body":"{\"api_key\":\"abc123\",\"n\":1}"})", R"({"body":"{\"api_key\":\"***\",\"n\":1}"})"},
      {R"("{\"headers\":{\"Authorization\":\"Bearer xyz.1\"}}")",
       R"("{\"headers\":{\"Authorization\":\"Bearer ***\"}}")"},
      {R"(\\\"api-key\\\": \\\"k\\\")", R"(\\\"api-key\\\": \\\"***\\\")"},
      {R"(api_key=ab\cd end)", "api_key=*** end"},  // a backslash that escapes no quote is part of the key
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSensitive(c.in), c.want) << c.in;
}

TEST(RedactTest, SafeFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 100; ++j) EXPECT_EQ(RedactSensitive("api_key=abc"), "api_key=***");
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace tools::logging
