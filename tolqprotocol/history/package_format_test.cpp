/*
 * Runs the marker check and raise on temporary directories, comparing error texts and the bytes
 * left on disk. A table covers valid, newer and malformed markers; the other tests cover creating
 * history/, failures on the way to it, and resolving the package path.
 */
#include "tolqprotocol/history/package_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

// Makes the parent directories first, so a test can name history/format.json in an empty
// directory. Binary mode and truncation leave exactly the given bytes in the file.
void Put(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Uses the compact layout a raise writes, so results compare byte for byte. The generation is not
// checked, which lets cases build markers with 0 or -4.
std::string Marker(int64_t generation, std::string_view schema = kPackageFormatSchema) {
  return "{\"schemaVersion\":\"" + std::string(schema) + "\",\"generation\":" + std::to_string(generation) + "}";
}

// Spelled out rather than built with Marker, so a change to the schema constant or the field order
// shows up as a failure.
constexpr char kRaised[] = "{\"schemaVersion\":\"tolq.package-format.v1\",\"generation\":2}";
constexpr char kNotAMarker[] =
    "tolq: document does not conform: history/format.json is not a tolq.package-format.v1 marker";

TEST(PackageFormatTest, CheckAndRaise) {
  struct Case {
    const char* name;
    std::optional<std::string> marker;  // none: no history/format.json
    std::string check;                  // the check's error text, empty for none
    std::string raise;                  // the raise's error text, empty for none
    std::optional<std::string> after;   // the marker's bytes after the raise
  };
  const std::string newer =
      "tolq: package needs a newer reader: the package is generation 3 and this reader reads generation 2";
  // Generation 3 is the case where the two operations differ: the check refuses it because 3 > 2,
  // while the raise succeeds without writing because 3 >= 2.
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, "", "", kRaised},
      {"generation 1", Marker(1), "", "", kRaised},
      {"generation 2", Marker(2), "", "", Marker(2)},
      {"generation 2 laid out otherwise", "{ \"generation\": 2, \"schemaVersion\": \"tolq.package-format.v1\" }\n", "",
       "", "{ \"generation\": 2, \"schemaVersion\": \"tolq.package-format.v1\" }\n"},
      {"generation 3", Marker(3), newer, "", Marker(3)},
      {"generation 0", Marker(0), kNotAMarker, kNotAMarker, Marker(0)},
      {"negative generation", Marker(-4), kNotAMarker, kNotAMarker, Marker(-4)},
      {"other schema", Marker(1, "tolq.package-format.v2"), kNotAMarker, kNotAMarker,
       Marker(1, "tolq.package-format.v2")},
      {"not JSON", "generation 2", kNotAMarker, kNotAMarker, "generation 2"},
      {"fractional generation", "{\"schemaVersion\":\"tolq.package-format.v1\",\"generation\":1.5}", kNotAMarker,
       kNotAMarker, "{\"schemaVersion\":\"tolq.package-format.v1\",\"generation\":1.5}"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps a marker raised by one from being seen by the next.
    base::ScopedTempDir dir;
    const std::string path = dir.path() + "/history/format.json";
    if (c.marker) Put(path, *c.marker);
    // The check has to run before the raise, which would turn a generation 1 marker, or none, into
    // generation 2.
    base::Error check = checkPackageFormat(dir.path());
    EXPECT_EQ(check.message(), c.check) << c.name;
    if (c.check == newer) {
      EXPECT_TRUE(base::Is(check, ErrNeedsNewerReader())) << c.name;
    }
    if (c.check == kNotAMarker) {
      EXPECT_TRUE(base::Is(check, ErrNotConform())) << c.name;
    }
    // The trailing "/." makes the path differ from its resolved form, yet the outcome must be the
    // same.
    EXPECT_EQ(CheckPackageFormat(dir.path() + "/.").message(), c.check) << c.name;

    EXPECT_EQ(raisePackageFormat(dir.path()).message(), c.raise) << c.name;
    base::Result<std::string> after = base::ReadFile(path);
    // Even the case that starts without a marker has a file by now, since its raise wrote one.
    ASSERT_TRUE(after.ok()) << c.name;
    EXPECT_EQ(*after, *c.after) << c.name;
  }
}

TEST(PackageFormatTest, RaiseMakesTheHistoryDirectory) {
  base::ScopedTempDir dir;
  ASSERT_FALSE(raisePackageFormat(dir.path()));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/history").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  auto marker = readPackageFormat(dir.path());
  // Both layers are tested before the double dereference below: the result first, then the
  // optional inside it.
  ASSERT_TRUE(marker.ok() && marker->has_value());
  EXPECT_EQ(**marker, (PackageFormat{std::string(kPackageFormatSchema), 2}));

  // history/ taken by a file: reading the marker fails already.
  base::ScopedTempDir blocked;
  Put(blocked.path() + "/history", "x");
  // Opening a path below a regular file fails with something other than "does not exist", so the
  // raise stops at the read and never tries to create the directory.
  base::Error err = raisePackageFormat(blocked.path());
  EXPECT_TRUE(err.message().starts_with("tolq: read history/format.json: ")) << err.message();

  base::ScopedTempDir refused;
  base::FaultInjectingFileSystem faults;
  base::ScopedFileSystemForTesting use(faults);
  // The read before it finds no marker in the empty directory, so the raise goes on to its first
  // mkdir, which fails with EACCES. The wrapped error must still match ErrPermission.
  faults.FailCall(base::FsOp::kMkdir, 1, EACCES);
  err = raisePackageFormat(refused.path());
  EXPECT_TRUE(err.message().starts_with("tolq: create history directory: ")) << err.message();
  EXPECT_TRUE(base::Is(err, base::ErrPermission()));
}

TEST(PackageFormatTest, CheckResolvesThePackagePath) {
  base::ScopedTempDir dir;
  // Generation 3 makes the check prove it reached the file: looking in the wrong place would find
  // no marker and report no error.
  Put(dir.path() + "/pkg/history/format.json", Marker(3));
  fs::create_directory_symlink(dir.path() + "/pkg", dir.path() + "/link");
  EXPECT_TRUE(base::Is(CheckPackageFormat(dir.path() + "/link"), ErrNeedsNewerReader()));
  // A missing package must fail while its path is resolved; otherwise the absent marker would pass
  // as generation 1.
  base::Error missing = CheckPackageFormat(dir.path() + "/absent");
  EXPECT_TRUE(missing.message().starts_with("tolq: resolve story package directory: ")) << missing.message();
}

}  // namespace
}  // namespace tolq
