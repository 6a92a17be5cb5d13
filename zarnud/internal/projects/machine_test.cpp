/*
 * Tests both identity readers with sources written to a temporary folder: shell scripts in place
 * of ioreg and scutil, and a plain file in place of the machine id. Scripts that check their
 * arguments exit with 9 on a mismatch, so the exact command line is tested along with the parsing.
 * The last check reads the real identity of the machine that runs the test.
 */
#include "zarnud/internal/projects/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "base/child.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/git/git_testing.h"

namespace zarnud::projects {
namespace {

using tolq::gittest::writeFile;

TEST(MachineTest, MacToolsThroughFakeScripts) {
  base::ScopedTempDir dir;
  std::string ioreg = dir.path() + "/ioreg", scutil = dir.path() + "/scutil";
  const std::string uuid = "4A5B6C7D-0000-1111-2222-333344445555";
  // Prints other lines before the UUID, so the pattern has to find it inside longer output.
  writeFile(ioreg,
            "#!/bin/sh\n[ \"$*\" = \"-rd1 -c IOPlatformExpertDevice\" ] || exit 9\n"
            "echo '+-o Mac  <class IOPlatformExpertDevice>'\n"
            "echo '    \"IOPlatformSerialNumber\" = \"C02\"'\n"
            "echo '    \"IOPlatformUUID\" = \"" +
                uuid + "\"'\n",
            0755);
  // The "failing" script prints a usable name and exits with 1, so the exit status must decide.
  // The "minimal environment" script returns its environment as the name: the fixed PATH, a colon,
  // and nothing after it because HOME is not passed on.
  struct Case {
    const char* name;
    std::string scutil;
    const char* want;
  } cases[] = {
      {"named", "#!/bin/sh\n[ \"$*\" = \"--get ComputerName\" ] || exit 9\necho '  Studio Mac  '\n", "Studio Mac"},
      {"empty name", "#!/bin/sh\necho '   '\n", kDefaultMachineName},
      {"failing", "#!/bin/sh\necho Named\nexit 1\n", kDefaultMachineName},
      {"minimal environment", "#!/bin/sh\necho \"$PATH:$HOME\"\n", "/usr/bin:/bin:/usr/sbin:/sbin:"},
  };
  for (const Case& c : cases) {
    // Only scutil changes between cases, so the id must stay the same whatever happens to the
    // name.
    writeFile(scutil, c.scutil, 0755);
    base::Result<Editor> e = MacMachineEditor(ioreg, scutil);
    ASSERT_TRUE(e.ok()) << c.name << ": " << e.error().message();
    EXPECT_EQ(e->ID, base::Sha256Hex(uuid)) << c.name;
    EXPECT_EQ(e->Name, c.want) << c.name;
  }
  // Here ioreg succeeds without naming a UUID; the next script fails outright, which takes the
  // other error branch.
  writeFile(ioreg, "#!/bin/sh\necho '\"IOPlatformSerialNumber\" = \"C02\"'\n", 0755);
  EXPECT_EQ(MacMachineEditor(ioreg, scutil).error().message(), "read the hardware UUID: ioreg names no IOPlatformUUID");
  writeFile(ioreg, "#!/bin/sh\nexit 3\n", 0755);
  EXPECT_THAT(MacMachineEditor(ioreg, scutil).error().message(), ::testing::StartsWith("read the hardware UUID: "));
}

TEST(MachineTest, LinuxMachineID) {
  base::ScopedTempDir dir;
  std::string file = dir.path() + "/machine-id";
  // The spaces in front and the newlines behind must not reach the hash.
  writeFile(file, "  0123456789abcdef0123456789abcdef\n\n");
  base::Result<Editor> e = LinuxMachineEditor(file);
  ASSERT_TRUE(e.ok()) << e.error().message();
  // The id is what sha256sum makes of the trimmed text.
  base::ChildSpec spec;
  spec.argv = {"sha256sum"};
  spec.input = "0123456789abcdef0123456789abcdef";
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run));
  // sha256sum prints 64 hexadecimal digits and then a file name, so only the first 64 characters
  // are compared.
  EXPECT_EQ(e->ID, run.out.substr(0, 64));
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(e->Name, *host != '\0' ? std::string(host) : std::string(kDefaultMachineName));

  // A file of white space reads but trims to nothing; the missing file below fails on reading.
  // Both errors start with the same words.
  writeFile(file, " \n");
  EXPECT_THAT(LinuxMachineEditor(file).error().message(), ::testing::StartsWith("read the machine id: "));
  EXPECT_THAT(LinuxMachineEditor(dir.path() + "/none").error().message(),
              ::testing::StartsWith("read the machine id: "));
  // This machine has an identity.
  EXPECT_TRUE(MachineEditor().ok());
}

}  // namespace
}  // namespace zarnud::projects
