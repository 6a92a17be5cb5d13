#include "base/path_fits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/filepath.h"
#include "base/fsys.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"

namespace base {
namespace {

// Whether the file system makes path: its folders, then a file at it.
bool kernelMakes(const std::string& path) {
  if (MkdirAll(filepath::Dir(path), 0755)) return false;
  Result<File> f = Fs().Open(path, O_WRONLY | O_CREAT, 0644);
  return f.ok() && !Fs().Close(*f);
}

// The check answers what the file system does, for names at, over and far
// over the name bound of the folder they go in, for names of folders still
// to be made, and for a path at and over the path bound made of names that
// each fit.
TEST(PathFitsTest, AgreesWithTheFileSystem) {
  ScopedTempDir dir;
  const long name_bound = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  const long path_bound = ::pathconf(dir.path().c_str(), _PC_PATH_MAX);
  ASSERT_GT(name_bound, 8);
  ASSERT_GT(path_bound, static_cast<long>(dir.path().size()) + 64);
  const auto named = [&](long bytes) { return std::string(static_cast<size_t>(bytes) - 4, 'N') + ".png"; };
  std::string cjk;
  for (int i = 0; i < 88; ++i) cjk += "\xe5\x90\x8d";  // U+540D, three bytes
  cjk += ".png";                                       // 92 characters, 268 bytes
  // A path of exactly n bytes below dir, made of new names of about 100
  // bytes each.
  const auto deep = [&](long n) {
    std::string p = dir.path() + "/deep";
    const size_t left = static_cast<size_t>(n) - p.size();
    p += std::string(left % 100, 'e');
    for (size_t k = 0; k < left / 100; ++k) p += "/" + std::string(99, 'd');
    return p;
  };
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"name at the bound", dir.path() + "/" + named(name_bound)},
      {"name one over", dir.path() + "/" + named(name_bound + 1)},
      {"cjk name", dir.path() + "/" + cjk},
      {"new folders, last name at the bound", dir.path() + "/a/b/" + named(name_bound)},
      {"new folder one over", dir.path() + "/a/" + named(name_bound + 1) + "/c.png"},
      {"existing name reached through ..", dir.path() + "/a/../" + named(name_bound)},
      {"path just under the bound", deep(path_bound - 1)},
      {"path at the bound", deep(path_bound)},
  };
  for (const Case& c : cases) {
    const Error err = CheckPathFits(c.path);
    const bool fits = !err;
    EXPECT_EQ(fits, kernelMakes(c.path)) << c.name << ": " << err.message();
    if (!fits) {
      EXPECT_TRUE(Is(err, ErrNameTooLong())) << c.name;
      EXPECT_EQ(err.message().rfind("file name too long: ", 0), 0u) << c.name << ": " << err.message();
    }
  }
  // The cases name both sides of each bound.
  EXPECT_FALSE(CheckPathFits(cases[0].path));
  EXPECT_TRUE(CheckPathFits(cases[1].path));
  EXPECT_FALSE(CheckPathFits(cases[6].path));
  EXPECT_TRUE(CheckPathFits(cases[7].path));
}

// What a refused call of the file system gives is the same sentinel.
TEST(PathFitsTest, TheKernelsRefusalIsTheSameSentinel) {
  ScopedTempDir dir;
  const long name_bound = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  Result<File> f =
      Fs().Open(dir.path() + "/" + std::string(static_cast<size_t>(name_bound) + 1, 'x'), O_WRONLY | O_CREAT, 0644);
  ASSERT_FALSE(f.ok());
  EXPECT_TRUE(Is(f.error(), ErrNameTooLong())) << f.error().message();
}

}  // namespace
}  // namespace base
