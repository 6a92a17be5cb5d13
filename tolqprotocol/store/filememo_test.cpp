// The memo of values derived from files: kept values are handed out again
// while their files stand unchanged, one by one and many at once, and
// derived again after a change.
#include "tolqprotocol/store/filememo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FileMemoTest, ManyAtOnceReuseWhatStandsAndDeriveWhatChanged) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/night.tolq";
  const std::vector<std::string> rels = {"analysis/scene/a.json", "analysis/scene/b.json", "analysis/scene/c.json"};
  for (const std::string& rel : rels) put(root + "/" + rel, "first " + rel);
  FileWatch watch;
  FileMemo<std::string> memo(16, watch);
  int derived = 0;
  auto derive = [&](size_t i) -> base::Result<std::string> {
    ++derived;
    return slurp(root + "/" + rels[i]);
  };

  std::vector<base::Result<std::shared_ptr<const std::string>>> firsts = memo.SharedEach(root, rels, derive);
  ASSERT_EQ(firsts.size(), 3u);
  EXPECT_EQ(derived, 3);
  for (size_t i = 0; i < rels.size(); ++i) EXPECT_EQ(**firsts[i], "first " + rels[i]);

  put(root + "/" + rels[1], "second");
  std::vector<base::Result<std::shared_ptr<const std::string>>> again = memo.SharedEach(root, rels, derive);
  EXPECT_EQ(derived, 4) << "only the changed file is read again";
  EXPECT_EQ(*again[0], *firsts[0]) << "the kept value itself";
  EXPECT_EQ(**again[1], "second");
  EXPECT_EQ(*again[2], *firsts[2]);

  // One by one agrees with many at once.
  base::Result<std::shared_ptr<const std::string>> one = memo.Shared(root, rels[1], [&]() { return derive(1); });
  EXPECT_EQ(*one, *again[1]);
  EXPECT_EQ(derived, 4);

  // A failing derivation comes back as it is and is not kept.
  const std::vector<std::string> missing = {"analysis/scene/none.json"};
  auto failing = [&](size_t) -> base::Result<std::string> { return base::Error::New("no such analysis"); };
  std::vector<base::Result<std::shared_ptr<const std::string>>> failed = memo.SharedEach(root, missing, failing);
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_FALSE(failed[0].ok());
  EXPECT_EQ(failed[0].error().message(), "no such analysis");
}

}  // namespace
}  // namespace tolq
