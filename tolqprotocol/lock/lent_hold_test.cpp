#include "tolqprotocol/lock/lent_hold.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/env_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

// What StoryLockLentByParent(root) answers in a child of this process.
bool lentToAChild(const std::string& root) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(StoryLockLentByParent(root) ? 0 : 1);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(LentHoldTest, AChildWorksUnderItsParentsHoldOnlyWhereItIsNamedAndHeld) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/p", other = dir.path() + "/q";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(other);
  base::Result<std::unique_ptr<StoryLock>> held = AcquireStoryLock(base::Background(), root, StoryLockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.error().message();
  base::Result<std::unique_ptr<StoryLock>> elsewhere =
      AcquireStoryLock(base::Background(), other, StoryLockMode::kExclusive);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().message();
  base::Result<std::string> entry = LentStoryLockEntry(**held);
  ASSERT_TRUE(entry.ok()) << entry.error().message();
  const std::string prefix = std::string(kLentStoryLockVariable) + "=" + std::to_string(::getpid()) + ":";
  ASSERT_EQ(entry->rfind(prefix, 0), 0u) << *entry;
  const std::string value = entry->substr(entry->find('=') + 1);

  struct Case {
    const char* name;
    const char* value;  // null: unset
    const std::string* root;
    bool lent;
  };
  const std::string someone_else = "1" + value.substr(value.find(':'));
  const Case cases[] = {
      {"the parent's hold, named", value.c_str(), &root, true},
      {"nothing named", nullptr, &root, false},
      {"another process named", someone_else.c_str(), &root, false},
      {"the hold of another package", value.c_str(), &other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedEnv env(std::string(kLentStoryLockVariable).c_str(), c.value);
    EXPECT_EQ(lentToAChild(*c.root), c.lent);
  }

  // Named, but no longer held: the child takes the lock itself.
  (*held)->Release();
  base::ScopedEnv env(std::string(kLentStoryLockVariable).c_str(), value.c_str());
  EXPECT_FALSE(lentToAChild(root));
  EXPECT_FALSE(LentStoryLockEntry(**held).ok());
  base::Result<std::unique_ptr<StoryLock>> shared = AcquireStoryLock(base::Background(), root, StoryLockMode::kShared);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_EQ(LentStoryLockEntry(**shared).error().message(), "tolq: lend story lock: the hold is not an exclusive one");
}

}  // namespace
}  // namespace tolq
