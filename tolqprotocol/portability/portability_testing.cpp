/*
 * Points HOME and TMPDIR at a test's own folder and puts them back afterwards, and lists a
 * folder's entries by prefix.
 */
#include "tolqprotocol/portability/portability_testing.h"

#include <filesystem>

namespace tolq::porttest {

std::vector<std::string> Leftovers(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  }
  return out;
}

void GitHomeTest::SetUp() {
  env_ = std::make_unique<gittest::ScopedEnv>("HOME", home_.path());
  const std::string tmp = home_.path() + "/tmp";
  // Made first, so that TMPDIR never names a missing folder.
  std::filesystem::create_directory(tmp);
  tmp_env_ = std::make_unique<gittest::ScopedEnv>("TMPDIR", tmp);
}

void GitHomeTest::TearDown() {
  // Undone in the reverse order of SetUp.
  tmp_env_.reset();
  env_.reset();
}

}  // namespace tolq::porttest
