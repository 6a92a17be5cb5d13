#include "zarnud/internal/tolqdata/readstate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

using tolqdatatest::Form;
using tolqdatatest::StoryPackage;

const base::Context kCtx = base::Background();

class ReadStateTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }

  // A cache of packages whose builds are counted, and fail while fail_ is
  // set.
  ReadStateCache counted(size_t packages) {
    return ReadStateCache(packages, [this](const base::Context& ctx, const std::string& root) {
      ++builds_;
      if (fail_) return base::Result<tolq::HeadedModel>(base::Error::New("the disk is gone"));
      // Slow enough that the readers of one test arrive while it runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return tolq::ReadModelAtHead(ctx, root);
    });
  }

  std::atomic<int> builds_{0};
  bool fail_ = false;
};

TEST_F(ReadStateTest, ConcurrentReadersOfOnePackageShareOneBuild) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  ReadStateCache cache = counted(kReadStatePackages);
  std::vector<std::shared_ptr<const ReadState>> got(64);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < got.size(); ++i) {
    readers.emplace_back([&, i] {
      base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, pkg.root());
      if (s.ok()) got[i] = *s;
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(builds_, 1);
  for (const std::shared_ptr<const ReadState>& s : got) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, got[0]) << "every reader holds the one state";
  }
  ASSERT_TRUE(got[0]->head.has_value());
  base::Result<std::optional<tolq::CommittedHead>> head = tolq::ReadCommittedHead(kCtx, pkg.root());
  ASSERT_TRUE(head.ok() && *head);
  EXPECT_EQ(*got[0]->head, **head);
}

TEST_F(ReadStateTest, ACommitMakesTheNextReadBuildAtTheNewHead) {
  StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  ReadStateCache cache = counted(kReadStatePackages);
  base::Result<std::shared_ptr<const ReadState>> before = cache.Get(kCtx, pkg.root());
  ASSERT_TRUE(before.ok()) << before.error().message();
  ASSERT_TRUE(cache.Get(kCtx, pkg.root()).ok());
  EXPECT_EQ(builds_, 1) << "an unchanged head is read once";

  ASSERT_TRUE(UpdateInfo(
                  kCtx, pkg.root(), [](tolq::Info* i) { i->title = "Night Train"; }, tolqdatatest::Change(2))
                  .ok());
  base::Result<std::shared_ptr<const ReadState>> after = cache.Get(kCtx, pkg.root());
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(builds_, 2);
  EXPECT_EQ((*after)->model->title, "Night Train");
  EXPECT_NE((*after)->head, (*before)->head);
  EXPECT_NE((*before)->model->title, "Night Train") << "a state handed out never changes";
}

TEST_F(ReadStateTest, FailuresAndPackagesWithoutAHeadAreNotKept) {
  StoryPackage committed;
  StoryPackage written({}, Form::kWritten);
  ASSERT_FALSE(committed.imported()) << committed.imported().message();
  ReadStateCache cache = counted(kReadStatePackages);

  fail_ = true;
  base::Result<std::shared_ptr<const ReadState>> failed = cache.Get(kCtx, committed.root());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "read model: the disk is gone");
  fail_ = false;
  ASSERT_TRUE(cache.Get(kCtx, committed.root()).ok());
  EXPECT_EQ(builds_, 2) << "a failed build is not kept";

  // A package without a ledger has no head to key by: every read builds.
  for (int i = 0; i < 2; ++i) {
    base::Result<std::shared_ptr<const ReadState>> s = cache.Get(kCtx, written.root());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_FALSE((*s)->head.has_value());
  }
  EXPECT_EQ(builds_, 4);
  EXPECT_EQ(cache.Kept(), 1u);
}

TEST_F(ReadStateTest, TheLeastRecentlyUsedPackageIsDropped) {
  StoryPackage a, b, c;
  ReadStateCache cache = counted(2);
  for (const StoryPackage* p : {&a, &b, &a, &c}) ASSERT_TRUE(cache.Get(kCtx, p->root()).ok());
  EXPECT_EQ(builds_, 3);
  EXPECT_EQ(cache.Kept(), 2u);
  ASSERT_TRUE(cache.Get(kCtx, a.root()).ok());
  EXPECT_EQ(builds_, 3) << "a, used after b, stays";
  ASSERT_TRUE(cache.Get(kCtx, b.root()).ok());
  EXPECT_EQ(builds_, 4) << "b was dropped for c";
}

}  // namespace
}  // namespace zarnud::tolqdata
