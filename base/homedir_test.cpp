#include "base/homedir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/env_testing.h"

namespace base {
namespace {

TEST(HomeDirTest, HomeVariableFirstThenThePasswordEntry) {
  {
    ScopedEnv home("HOME", "/tmp/someone");
    ASSERT_TRUE(homedir::Get().ok());
    EXPECT_EQ(*homedir::Get(), "/tmp/someone");
    EXPECT_EQ(homedir::ZarnuDir(), "/tmp/someone/.zarnu");
  }
  // Without $HOME: the password entry's home, or no home at all for a user
  // the database does not know (a container's arbitrary uid).
  struct passwd* pw = ::getpwuid(::getuid());
  const std::string from_entry = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedEnv home("HOME", value);
    Result<std::string> got = homedir::Get();
    if (from_entry.empty()) {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().message(), "$HOME is not defined");
      EXPECT_EQ(homedir::ZarnuDir(), ".zarnu");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, from_entry);
    }
  }
}

}  // namespace
}  // namespace base
