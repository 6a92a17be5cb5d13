#include "base/fileio.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

TEST(FileIoTest, ReadsWholeFilesOfEverySize) {
  ScopedTempDir dir;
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

}  // namespace
}  // namespace base
