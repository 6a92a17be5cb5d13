// Points the process's cache and temporary folders at a fresh folder before
// any test runs, so the once-per-process materialisation never touches the
// user's real cache, and removes it afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tools::bot {
namespace {

class PrivateFoldersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarnu-bot-test-XXXXXX";
    char* dir = mkdtemp(pattern.data());
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    const std::string& root = root_;
    std::string cache = root + "/cache";
    std::string temp = root + "/tmp";
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    unsetenv("ZARNU_PROMPTS_DIR");
    unsetenv("ZARNU_EVAL_FIXTURES_DIR");
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateFoldersEnvironment);

}  // namespace
}  // namespace tools::bot
