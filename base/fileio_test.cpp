/*
 * Checks ReadFile against real files: whole reads, files without a reported size, a missing file
 * and the size limit.
 */
#include "base/fileio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

TEST(FileIoTest, ReadsWholeFilesOfEverySize) {
  ScopedTempDir dir;
  // Size 0 makes ReadFile start with its 64 KiB buffer; the other sizes give a buffer of size + 1,
  // leaving room for the read that finds the end. The repeating alphabet makes misplaced bytes
  // show.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{200001}}) {
    std::string want(size, 'x');
    for (size_t i = 0; i < size; ++i) want[i] = static_cast<char>('a' + i % 26);
    std::string path = dir.path() + "/f" + std::to_string(size);
    std::ofstream(path, std::ios::binary) << want;
    Result<std::string> got = ReadFile(path);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

TEST(FileIoTest, ReadsFilesThatReportNoSize) {
  // Files under /proc have st_size 0 but content.
  Result<std::string> got = ReadFile("/proc/self/status");
  ASSERT_TRUE(got.ok());
  EXPECT_NE(got->find("Name:"), std::string::npos);
}

TEST(FileIoTest, MissingFileIsErrNotExist) {
  Result<std::string> got = ReadFile("/nonexistent/zarnu/file");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrNotExist()));
  EXPECT_EQ(got.error().message(), "open /nonexistent/zarnu/file: no such file or directory");
}

TEST(FileIoTest, BoundedReadRefusesWhatIsLargerThanItsLimit) {
  ScopedTempDir dir;
  const std::string at_limit = dir.path() + "/at", over = dir.path() + "/over";
  std::ofstream(at_limit, std::ios::binary) << std::string(100, 'a');
  std::ofstream(over, std::ios::binary) << std::string(101, 'a');
  struct Case {
    std::string path;
    size_t limit;
    bool ok;
  };
  // At limit 100, the 100-byte file fits the 101-byte buffer and ends there, while the 101-byte
  // one is refused from its fstat size. The /proc file reports size 0, so 11 bytes are read before
  // the limit of 10 is seen to be passed. /dev/zero fills a growing buffer up to limit + 1.
  const Case cases[] = {
      {at_limit, 100, true},
      {over, 100, false},
      {"/proc/self/status", 10, false},  // no size to refuse it by: refused while read
      {"/dev/zero", 1 << 20, false},     // never ends
  };
  for (const Case& c : cases) {
    Result<std::string> got = ReadFile(c.path, c.limit);
    ASSERT_EQ(got.ok(), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(got->size(), c.limit);
    } else {
      EXPECT_EQ(SysErrorCode(got.error()), EFBIG) << c.path;
      EXPECT_EQ(got.error().message(), "read " + c.path + ": file too large");
    }
  }
}

}  // namespace
}  // namespace base
