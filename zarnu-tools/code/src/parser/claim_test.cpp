#include "zarnu-tools/code/src/parser/claim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace tools::parser {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ImportClaimTest, MakesTheFolderAndLeavesNothingBehind) {
  base::ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/film.tolq";
  base::Result<std::unique_ptr<ImportClaim>> claim = ImportClaim::Acquire(base::Background(), dir, nullptr);
  ASSERT_TRUE(claim.ok()) << claim.error().message();
  EXPECT_TRUE((*claim)->made_folder());
  EXPECT_FALSE((*claim)->found_left_behind());
  EXPECT_FALSE((*claim)->left_record());
  // The file records that the claim made the folder.
  std::optional<tolq::ImportClaimRecord> kept = tolq::ParseImportClaimRecord(read(dir + "/" + kImportClaimName));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->made_folder);
  (*claim)->Release();
  (*claim)->Release();
  EXPECT_TRUE(fs::is_empty(dir));

  // A folder that is there already is not the claim's to remove, even when
  // a killed import left its claim file in it. A claim file with no record
  // gets this claim's, naming what the folder holds.
  std::ofstream(dir + "/" + kImportClaimName) << "";
  std::ofstream(dir + "/notes.txt") << "mine\n";
  base::Result<std::unique_ptr<ImportClaim>> again = ImportClaim::Acquire(base::Background(), dir, nullptr);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE((*again)->made_folder());
  EXPECT_TRUE((*again)->found_left_behind());
  EXPECT_FALSE((*again)->left_record());
  kept = tolq::ParseImportClaimRecord(read(dir + "/" + kImportClaimName));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->made_folder);
  EXPECT_EQ(kept->entries, std::vector<std::string>{"notes.txt"});
  (*again)->Release();

  // A record left behind speaks of the folder before the killed import,
  // and stays as it was.
  const std::string left = tolq::FormatImportClaimRecord({true, {}}).value();
  std::ofstream(dir + "/" + kImportClaimName) << left;
  base::Result<std::unique_ptr<ImportClaim>> taken = ImportClaim::Acquire(base::Background(), dir, nullptr);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  EXPECT_TRUE((*taken)->found_left_behind());
  ASSERT_TRUE((*taken)->left_record());
  EXPECT_TRUE((*taken)->left_record()->made_folder);
  EXPECT_EQ(read(dir + "/" + kImportClaimName), left);
}

TEST(ImportClaimTest, ASecondClaimWaitsForTheFirst) {
  base::ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/film.tolq";
  base::Result<std::unique_ptr<ImportClaim>> first = ImportClaim::Acquire(base::Background(), dir, nullptr);
  ASSERT_TRUE(first.ok());

  // Waiting ends with the context, having said once that it waits.
  int told = 0;
  auto [short_ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  base::Result<std::unique_ptr<ImportClaim>> timed = ImportClaim::Acquire(short_ctx, dir, [&] { ++told; });
  cancel();
  ASSERT_FALSE(timed.ok());
  EXPECT_TRUE(base::Is(timed.error(), base::ErrDeadlineExceeded())) << timed.error().message();
  EXPECT_EQ(told, 1);

  // A waiter whose holder takes the whole folder away (a failed first
  // import) starts again, makes the folder anew and owns it.
  std::atomic<bool> waiting{false};
  base::Result<std::unique_ptr<ImportClaim>> second = base::Error::New("not run");
  std::thread t([&] { second = ImportClaim::Acquire(base::Background(), dir, [&] { waiting = true; }); });
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       !waiting && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waiting);
  fs::remove_all(dir);
  (*first)->Release();
  t.join();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE((*second)->made_folder());
  EXPECT_FALSE((*second)->found_left_behind());
  EXPECT_TRUE(exists(dir + "/" + kImportClaimName));

  // A waiter whose holder lets go as it should (the claim file removed)
  // finds nothing left behind, though the file was there when it began.
  waiting = false;
  base::Result<std::unique_ptr<ImportClaim>> third = base::Error::New("not run");
  std::thread u([&] { third = ImportClaim::Acquire(base::Background(), dir, [&] { waiting = true; }); });
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
       !waiting && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waiting);
  (*second)->Release();
  u.join();
  ASSERT_TRUE(third.ok()) << third.error().message();
  EXPECT_FALSE((*third)->found_left_behind());
  EXPECT_FALSE((*third)->made_folder());
}

TEST(ImportClaimTest, RefusesWhatIsNotAFolderOrAPlainFile) {
  base::ScopedTempDir tmp;
  const std::string file = tmp.path() + "/plain";
  std::ofstream(file) << "x";
  base::Result<std::unique_ptr<ImportClaim>> c = ImportClaim::Acquire(base::Background(), file, nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), file + " is not a directory");

  const std::string linked = tmp.path() + "/linked.tolq";
  fs::create_directory(linked);
  fs::create_symlink(tmp.path() + "/elsewhere", linked + "/" + kImportClaimName);
  c = ImportClaim::Acquire(base::Background(), linked, nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), ::testing::StartsWith("claim " + linked + " for the import: "));
  EXPECT_FALSE(exists(tmp.path() + "/elsewhere"));

  c = ImportClaim::Acquire(base::Background(), tmp.path() + "/no/such/film.tolq", nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), ::testing::StartsWith("create package directory: "));
}

// A target that is a link to nothing, through a chain of relative and
// absolute links or with ".." in a link's target, is the folder where the
// kernel's walk of it ends, which the claim makes, and nothing else; links
// that end nowhere it can make, or never end, are refused at once.
TEST(ImportClaimTest, ALinkToNothingIsTheFolderWhereTheWalkEnds) {
  base::ScopedTempDir tmp;
  const std::string root = fs::canonical(tmp.path()).string();
  fs::create_directories(root + "/data/films");
  fs::create_directories(root + "/data/real/deep");
  fs::create_symlink("data/films", root + "/projects");
  fs::create_symlink("films/p.tolq", root + "/data/last.tolq");
  fs::create_symlink(root + "/data/last.tolq", root + "/alias.tolq");
  fs::create_symlink("../q.tolq", root + "/data/films/up.tolq");
  fs::create_directory_symlink("../real/deep", root + "/data/films/deep");
  fs::create_symlink("deep/../r.tolq", root + "/data/films/back.tolq");
  fs::create_symlink("nowhere/p.tolq", root + "/orphan.tolq");
  fs::create_symlink("loop-b", root + "/loop-a");
  fs::create_symlink("loop-a", root + "/loop-b");
  const struct {
    std::string target;
    std::string folder;  // empty: refused
    std::string error;
  } rows[] = {
      {"/alias.tolq", "/data/films/p.tolq", ""},
      {"/projects/up.tolq", "/data/q.tolq", ""},
      {"/projects/back.tolq", "/data/real/r.tolq", ""},
      {"/projects/deep/../s.tolq", "/data/real/s.tolq", ""},
      {"/orphan.tolq", "", "create package directory: mkdir " + root + "/orphan.tolq: no such file or directory"},
      {"/projects/new/../t.tolq", "",
       "create package directory: mkdir " + root + "/projects/new/../t.tolq: no such file or directory"},
      {"/loop-a", "", "create package directory: walk " + root + "/loop-a: too many levels of symbolic links"},
  };
  for (const auto& row : rows) {
    // A claim that went round without end would meet the context's end.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), base::ScaledBound(std::chrono::seconds(10)));
    base::Result<std::unique_ptr<ImportClaim>> c = ImportClaim::Acquire(ctx, root + row.target, nullptr);
    cancel();
    if (row.folder.empty()) {
      ASSERT_FALSE(c.ok()) << row.target;
      EXPECT_EQ(c.error().message(), row.error);
      continue;
    }
    ASSERT_TRUE(c.ok()) << row.target << ": " << c.error().message();
    EXPECT_EQ((*c)->folder(), root + row.folder);
    EXPECT_TRUE((*c)->made_folder()) << row.target;
    EXPECT_TRUE(exists(root + row.folder + "/" + kImportClaimName)) << row.target;
    (*c)->Release();
  }
  // Nothing was made but the folders where the walks ended.
  std::vector<std::string> folders;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink() && e.is_directory()) folders.push_back(e.path().string().substr(root.size()));
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders,
            (std::vector<std::string>{"/data", "/data/films", "/data/films/p.tolq", "/data/q.tolq", "/data/real",
                                      "/data/real/deep", "/data/real/r.tolq", "/data/real/s.tolq"}));
}

// A failed import takes away the folder its claim made and nothing else: a
// missing target, and the folder made at the end of a target link to
// nothing (the link stays); a folder a link led to before stays.
TEST(ImportClaimTest, AFailedImportTakesAwayOnlyTheFolderItMade) {
  tolq::InitLibrary();
  base::ScopedTempDir tmp;
  fs::create_directories(tmp.path() + "/films/kept.tolq");
  fs::create_symlink("films/p.tolq", tmp.path() + "/alias.tolq");
  fs::create_symlink("films/kept.tolq", tmp.path() + "/kept.tolq");
  const struct {
    const char* target;  // given to the import
    const char* folder;  // where the claim's folder is
    bool folder_stays;
  } cases[] = {
      {"/plain.tolq", "/plain.tolq", false},
      {"/alias.tolq", "/films/p.tolq", false},
      {"/kept.tolq", "/films/kept.tolq", true},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(
        ImportStory(base::Background(), tmp.path() + "/missing.fountain", tmp.path() + c.target, std::nullopt).ok())
        << c.target;
    EXPECT_EQ(exists(tmp.path() + c.folder), c.folder_stays) << c.target;
    EXPECT_EQ(fs::is_symlink(tmp.path() + c.target), std::string(c.target) != "/plain.tolq") << c.target;
    EXPECT_FALSE(exists(tmp.path() + c.folder + "/" + kImportClaimName)) << c.target;
  }
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/films"));
}

}  // namespace
}  // namespace tools::parser
