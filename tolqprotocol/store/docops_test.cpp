/*
 * Runs Get, Replace, Create and UpdateOrCreate on a package on disk and checks both the error and
 * the bytes left behind. No test needs threads or real failures: a scoped file system injects
 * failing calls, a scoped wait function replaces sleeping, and a competing writer is played from
 * inside the change function, between load and save. The tests at the end fix the delay formula
 * and the handling of an ended context on which the retries rest.
 */
#include "tolqprotocol/store/docops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/backoff.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::AnalysisDoc;
using storetest::MediaDoc;
using storetest::TestID;
using storetest::TestPackage;

// Top-level entries only, sorted because the iterator's order is unspecified. Used to show that no
// temporary file or partial document remains.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the optional list even when assets is empty, so Media({}) has an empty list, whereas a zero
// MediaDoc has none.
MediaDoc Media(std::vector<std::string> assets) {
  MediaDoc m;
  m.assets = std::move(assets);
  return m;
}

class DocOpsTest : public ::testing::Test {
 protected:
  // The operations look up the registration of their type first, so the types must be bound before
  // any call. This runs before every test of the fixture, so the binding is repeated within one
  // process.
  void SetUp() override { storetest::BindTestDocumentTypes(); }
  base::Context ctx_ = base::Background();
  TestPackage pkg_;
  const std::string scene_ = TestID("scene_", 1);
  // Built from scene_, which must therefore stay declared above it: members are initialised in
  // declaration order.
  const std::string analysis_ = "analysis/scene/" + scene_ + "/scene.json";
};

TEST_F(DocOpsTest, GetDecodesWithoutValidating) {
  base::Result<AnalysisDoc> missing = Get<AnalysisDoc>(ctx_, pkg_.root(), scene_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "tolq: analysis/scene at " + pkg_.Path(analysis_) + ": tolq: document not found");
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound()));

  // "invalid" is the text that the document's validation rejects, as the Replace test below shows;
  // Get hands it back all the same.
  pkg_.Write(analysis_, R"({"text":"invalid"})");
  base::Result<AnalysisDoc> got = Get<AnalysisDoc>(ctx_, pkg_.root(), scene_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->text, "invalid");

  // A second JSON value after the first makes the file undecodable, although the first alone would
  // be fine.
  pkg_.Write(analysis_, R"({"text":"a"} {})");
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(Get<AnalysisDoc>(ctx_, pkg_.root(), scene_).error().message().rfind("tolq: decoding ", 0), 0u);
}

TEST_F(DocOpsTest, EachOperationRefusesTheOtherClasses) {
  // The prefix is doubled because the operation puts its own "tolq: " before the sentinel's text,
  // which already has one.
  const std::string ws = "tolq: tolq: operation is not permitted for this document's write class: ";
  MediaDoc media = Media({});
  AnalysisDoc analysis{"a"};
  storetest::GraphRunDoc run{"r"};
  struct Case {
    base::Error err;
    std::string want;
  };
  // The calls run while the table is being built, so all of them are over before the directory is
  // examined. None of the documents exists, yet Get reports the class and not a missing file,
  // because the class is tested before the read.
  const std::vector<Case> cases = {
      {Get<MediaDoc>(ctx_, pkg_.root(), "").error(), ws + "Get is derived-only, media is durable"},
      {Get<storetest::GraphRunDoc>(ctx_, pkg_.root(), TestID("run_", 1)).error(),
       ws + "Get is derived-only, graph/run is write-once"},
      {Replace<MediaDoc>(ctx_, pkg_.root(), "", &media), ws + "media is durable, this operation is derived-only"},
      {Create<AnalysisDoc>(ctx_, pkg_.root(), scene_, &analysis),
       ws + "analysis/scene is derived, this operation is durable-only"},
      {Create<storetest::GraphRunDoc>(ctx_, pkg_.root(), TestID("run_", 1), &run),
       ws + "graph/run is write-once, this operation is durable-only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.want);
    EXPECT_TRUE(base::Is(c.err, ErrWriteClass()));
  }
  EXPECT_EQ(Names(pkg_.root()), std::vector<std::string>{}) << "nothing was written";
}

TEST_F(DocOpsTest, NoDocumentIsRefusedFirst) {
  // This type is not bound to any kind, so a lookup done first would fail with a different error.
  // Getting the nil document error shows that the pointer is tested before the registration.
  struct NeverBound {
    int x = 0;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("x", &NeverBound::x)});
      return *d;
    }
    base::Error Validate() const { return base::Error(); }
  };
  for (const base::Error& err :
       {Replace<NeverBound>(ctx_, pkg_.root(), "", nullptr), Create<NeverBound>(ctx_, pkg_.root(), "", nullptr)}) {
    EXPECT_EQ(err.message(), "tolq: tolq: nil document");
    EXPECT_TRUE(base::Is(err, ErrNilDocument()));
  }
}

TEST_F(DocOpsTest, ReplaceOverwritesWithoutARevisionTest) {
  AnalysisDoc a{"first"};
  ASSERT_FALSE(Replace(ctx_, pkg_.root(), scene_, &a));
  a.text = "second";
  ASSERT_FALSE(Replace(ctx_, pkg_.root(), scene_, &a));
  EXPECT_EQ(pkg_.Read(analysis_), "{\n  \"text\": \"second\"\n}\n");
  a.text = "invalid";
  // Validation fails while the bytes are being prepared, before the write starts, so the earlier
  // document survives.
  EXPECT_TRUE(base::Is(Replace(ctx_, pkg_.root(), scene_, &a), ErrNotConform()));
  EXPECT_EQ(pkg_.Read(analysis_), "{\n  \"text\": \"second\"\n}\n");
}

TEST_F(DocOpsTest, CreateNeverReplacesAnExistingDocument) {
  MediaDoc m = Media({"a"});
  ASSERT_FALSE(Create(ctx_, pkg_.root(), "", &m));
  EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": [\n    \"a\"\n  ]\n}\n");
  // Different content, so that an overwrite would show in the bytes.
  m = Media({"b"});
  base::Error err = Create(ctx_, pkg_.root(), "", &m);
  EXPECT_EQ(err.message(), "tolq: media.json at " + pkg_.Path("media.json") + ": tolq: document already exists");
  EXPECT_TRUE(base::Is(err, ErrAlreadyExists()));
  EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": [\n    \"a\"\n  ]\n}\n");
  EXPECT_EQ(Names(pkg_.root()), std::vector<std::string>{"media.json"}) << "no temporary file stays";
}

TEST_F(DocOpsTest, CreateFallsBackToAnExclusiveOpenWithoutHardLinks) {
  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  // Makes every link call fail from the first on, so both calls to Create below take the fallback.
  // The second shows that the fallback, too, refuses an existing file.
  fs.FailFrom(base::FsOp::kLink, 1, EPERM);
  MediaDoc m = Media({"a"});
  ASSERT_FALSE(Create(ctx_, pkg_.root(), "", &m));
  EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": [\n    \"a\"\n  ]\n}\n");
  EXPECT_EQ(Names(pkg_.root()), std::vector<std::string>{"media.json"});
  EXPECT_TRUE(base::Is(Create(ctx_, pkg_.root(), "", &m), ErrAlreadyExists()));
}

TEST_F(DocOpsTest, FallbackRemovesAFileItCouldNotWriteButKeepsOneWhoseDirectorySyncFailed) {
  MediaDoc m = Media({"a"});
  {
    // Each block has its own file system, so its call counts start afresh, and the previous one is
    // back in place at the block's end. use is declared after fs and is therefore destroyed before
    // it.
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    fs.FailFrom(base::FsOp::kLink, 1, EPERM);
    fs.FailCall(base::FsOp::kWrite, 2, ENOSPC);  // the first write is the temporary file's
    base::Error err = Create(ctx_, pkg_.root(), "", &m);
    EXPECT_EQ(err.message(), "tolq: cannot write " + pkg_.Path("media.json") + ": write " + pkg_.Path("media.json") +
                                 ": no space left on device");
    EXPECT_FALSE(pkg_.Exists("media.json")) << "the partial document is taken back";
  }
  {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    fs.FailFrom(base::FsOp::kLink, 1, EPERM);
    fs.FailCall(base::FsOp::kOpen, 2, EACCES);  // the first open creates the target, the second is the sync's
    base::Error err = Create(ctx_, pkg_.root(), "", &m);
    EXPECT_EQ(err.message().rfind("tolq: cannot open " + pkg_.root() + " to sync it: ", 0), 0u) << err.message();
  }
  EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": [\n    \"a\"\n  ]\n}\n") << "the complete document stays";
  // An error from Create thus does not prove that the document is absent: the failed sync left it
  // complete, and repeating the call reports that it already exists.
  EXPECT_TRUE(base::Is(Create(ctx_, pkg_.root(), "", &m), ErrAlreadyExists()));
}

TEST_F(DocOpsTest, UpdateOrCreateCreatesFromAZeroValueThenUpdates) {
  std::vector<bool> saw_assets;
  // Names each entry after the list's length, so the result records the starting point: the zero
  // value has no list and gets "n0", and the second call loads that one entry and adds "n1".
  ChangeFunc<MediaDoc> append = [&](MediaDoc* m) {
    saw_assets.push_back(m->assets.has_value());
    if (!m->assets) m->assets.emplace();
    m->assets->push_back("n" + std::to_string(m->assets->size()));
    return base::Error();
  };
  ASSERT_FALSE(UpdateOrCreate<MediaDoc>(ctx_, pkg_.root(), "", append));
  ASSERT_FALSE(UpdateOrCreate<MediaDoc>(ctx_, pkg_.root(), "", append));
  EXPECT_EQ(saw_assets, (std::vector<bool>{false, true}));
  EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": [\n    \"n0\",\n    \"n1\"\n  ]\n}\n");
}

TEST_F(DocOpsTest, UpdateOrCreateEndsAtOnceOnAChangeError) {
  int calls = 0;
  base::Error err = UpdateOrCreate<MediaDoc>(ctx_, pkg_.root(), "", [&](MediaDoc*) {
    ++calls;
    return base::Error::New("no");
  });
  // The change function's error comes back as it is, without a prefix or the text about giving up.
  EXPECT_EQ(err.message(), "no");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(pkg_.Exists("media.json"));
}

TEST_F(DocOpsTest, UpdateOrCreateGivesUpAfterFiveLostRaces) {
  std::vector<std::chrono::nanoseconds> waits;
  // Records each wait instead of sleeping; returning false lets the retries go on.
  ScopedBackoffWaitForTesting no_sleep([&](const base::Context&, std::chrono::nanoseconds d) {
    waits.push_back(d);
    return false;
  });
  // The file has to exist beforehand, so that each attempt goes through Load and Save and not
  // through Create.
  pkg_.Write("media.json", R"({"assets":[]})");
  int calls = 0;
  // Another writer changes the file between every load and save.
  base::Error err = UpdateOrCreate<MediaDoc>(ctx_, pkg_.root(), "", [&](MediaDoc* m) {
    ++calls;
    // The number makes the bytes differ from those just loaded in every round: attempt 2 loads
    // "other1", finds "other2" in place when it saves, and loses again.
    pkg_.Write("media.json", base::Sprintf(R"({"assets":["other%d"]})", calls));
    m->assets->push_back("mine");
    return base::Error();
  });
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(err.message().rfind("tolq: gave up after 5 attempts: tolq: media at ", 0), 0u) << err.message();
  EXPECT_TRUE(base::Is(err, ErrChanged()));
  // The fifth competing write stands, and "mine" was not saved in any round.
  EXPECT_EQ(pkg_.Read("media.json"), R"({"assets":["other5"]})");
  ASSERT_EQ(waits.size(), 4u) << "no wait before the first attempt";
  for (size_t i = 0; i < waits.size(); ++i) {
    // The four waits precede attempts 1 to 4 and have lower bounds of 1, 2, 4 and 8 ms. Each may
    // be up to twice its bound, so the last lies between 8 and 16 ms.
    const auto d = std::chrono::milliseconds(1 << i);
    EXPECT_GE(waits[i], d);
    EXPECT_LE(waits[i], 2 * d);
  }
}

TEST_F(DocOpsTest, UpdateOrCreateWithAnEndedContextReadsNothing) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  int calls = 0;
  base::Error err = UpdateOrCreate<MediaDoc>(ctx, pkg_.root(), "", [&](MediaDoc*) {
    ++calls;
    return base::Error();
  });
  EXPECT_TRUE(base::Is(err, base::ErrCanceled()));
  // Even the first attempt passes through backoff, which returns the context's error before the
  // document is loaded or the change function is called.
  EXPECT_EQ(calls, 0);
}

TEST(BackoffTest, DelayDoublesWithARandomExtraOfUpToAsMuchAgain) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  EXPECT_EQ(backoffDelay(0, 12345), nanoseconds(0));
  EXPECT_EQ(backoffDelay(1, 0), milliseconds(1));
  EXPECT_EQ(backoffDelay(1, 1000000), milliseconds(2));
  // The extra is the random number modulo one more than the base delay in nanoseconds. For attempt
  // 1 the base is 1000000 ns: a random 1000000 is kept whole and doubles the delay, while 1000001
  // wraps to 0 and leaves 1 ms.
  EXPECT_EQ(backoffDelay(1, 1000001), milliseconds(1));
  EXPECT_EQ(backoffDelay(4, 0), milliseconds(8));
  EXPECT_EQ(backoffDelay(4, 8000000), milliseconds(16));
}

TEST(BackoffTest, EndedContextEndsTheWait) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  EXPECT_FALSE(backoff(ctx, 0));
  cancel();
  // Attempt 0 has no delay to cut short, but it must still report the ended context, or a
  // cancelled operation would run once.
  EXPECT_TRUE(base::Is(backoff(ctx, 0), base::ErrCanceled()));
  EXPECT_TRUE(base::Is(backoff(ctx, 3), base::ErrCanceled()));
}

}  // namespace
}  // namespace tolq
