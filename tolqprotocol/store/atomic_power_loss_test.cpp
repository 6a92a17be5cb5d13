// atomicWrite under simulated power loss: at every crash point the target
// holds its old bytes or its new ones, and once the call has returned the
// new ones survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>
#include <string>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/power_loss_table_testing.h"
#include "base/power_loss_testing.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {
namespace {

#define REQUIRE_DURABILITY() \
  if (!durabilityEnabled()) GTEST_SKIP() << "durability switch is off"

// The tree and the target's mode: the mode atomicWrite sets is as durable
// as the bytes it writes.
std::string treeAndMode(const std::string& dir, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return base::TreeText(dir);
  return base::TreeText(dir) + base::Sprintf("mode %o\n", st.st_mode & 07777);
}

TEST(AtomicWritePowerLossTest, OldOrNewAtEveryCrashPoint) {
  REQUIRE_DURABILITY();
  struct Case {
    const char* name;
    bool existing;  // whether the target holds old bytes (mode 0600) before the write
  };
  for (const Case c : {Case{"replacing a file", true}, Case{"a new file", false}}) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string target = dir.path() + "/doc.json";
    base::PowerLossTable t;
    t.root = dir.path();
    t.setup = [&] {
      if (c.existing) {
        base::WriteTree(dir.path(), {{"doc.json", "old bytes"}});
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      } else {
        base::WriteTree(dir.path(), {});
      }
    };
    t.op = [&] { return atomicWrite(target, "the new bytes of the document"); };
    t.state = [&] { return treeAndMode(dir.path(), target); };
    std::vector<std::string> points = base::RunPowerLossTable(t, c.existing ? "doc.json = old bytes\nmode 600\n" : "",
                                                              "doc.json = the new bytes of the document\nmode 644\n");
    // The temporary file's random number varies from run to run.
    for (std::string& p : points) p = std::regex_replace(p, std::regex("tmp-[0-9]+"), "tmp-N");
    EXPECT_EQ(points, (std::vector<std::string>{
                          "call 1: createtemp ./.tolq-tmp-*",
                          "step atomicWrite.created",
                          "call 2: write ./.tolq-tmp-N",
                          "torn write (14 of 29 bytes): call 2: write ./.tolq-tmp-N",
                          "step atomicWrite.written",
                          "call 3: chmod ./.tolq-tmp-N",
                          "call 4: sync ./.tolq-tmp-N",
                          "call 5: close ./.tolq-tmp-N",
                          "step atomicWrite.beforeRename",
                          "call 6: rename ./.tolq-tmp-N ./doc.json",
                          "step atomicWrite.afterRename",
                          "call 7: open .",
                          "call 8: sync .",
                          "call 9: close .",
                          "after return",
                      }));
  }
}

// A write torn by a failure (part of the bytes written, then ENOSPC) fails
// the call, leaves the old bytes and removes the temporary file; a power
// loss afterwards changes nothing.
TEST(AtomicWritePowerLossTest, TornWriteThatFailsLeavesTheOldBytes) {
  base::ScopedTempDir dir;
  const std::string target = dir.path() + "/doc.json";
  base::WriteTree(dir.path(), {{"doc.json", "old bytes"}});
  base::PowerLossFileSystem power;
  base::FaultInjectingFileSystem faults(power);
  faults.TearWrite(1, 10, ENOSPC);
  base::Error err;
  {
    base::ScopedFileSystemForTesting use(faults);
    err = atomicWrite(target, "the new bytes of the document");
  }
  EXPECT_EQ(base::SysErrorCode(err), ENOSPC) << err.message();
  EXPECT_EQ(base::TreeText(dir.path()), "doc.json = old bytes\n");
  EXPECT_FALSE(power.Crash());
  EXPECT_EQ(base::TreeText(dir.path()), "doc.json = old bytes\n");
}

}  // namespace
}  // namespace tolq
