/*
 * Writes to one log file through two separate openings, the second time through a tee, and
 * compares the bytes on disk. It then checks the full error text for a path that cannot be opened.
 */
#include "zarnu-tools/code/src/common/logging/writer.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::logging {
namespace {

// A writer that always fails.
class Broken : public Writer {
 public:
  base::Error Write(std::string_view) override { return base::Error::New("disk full"); }
};

TEST(WriterTest, LogFileAppendsAndTeeReachesEveryWriter) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/tool.log";
  {
    // Leaving this scope drops the only owner and closes the file, so the second opening shows
    // that earlier content is kept.
    base::Result<std::shared_ptr<Writer>> file = OpenLogFile(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_FALSE((*file)->Write("first\n"));
  }
  base::Result<std::shared_ptr<Writer>> file = OpenLogFile(path);
  ASSERT_TRUE(file.ok());
  auto capture = std::make_shared<CaptureWriter>();
  // The failing writer stands first: a tee that stopped at an error would leave the file and the
  // capture without the second line.
  auto tee = MultiWriter({std::make_shared<Broken>(), *file, capture});
  base::Error err = tee->Write("second\n");
  EXPECT_EQ(err.message(), "disk full");
  EXPECT_EQ(*base::ReadFile(path), "first\nsecond\n");
  EXPECT_EQ(capture->Writes(), std::vector<std::string>{"second\n"});

  // O_CREAT creates the file but not its parent directories, so this open fails.
  base::Result<std::shared_ptr<Writer>> missing = OpenLogFile(dir.path() + "/no/such/dir/x.log");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to open log file " + dir.path() + "/no/such/dir/x.log: open " +
                                           dir.path() + "/no/such/dir/x.log: no such file or directory");
}

}  // namespace
}  // namespace tools::logging
