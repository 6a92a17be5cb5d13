/*
 * Tests the loaders, WriteInfo and the path helpers, mostly on packages that a fixture lays out on
 * disk. The load tests overwrite or remove single documents and compare the error's code and
 * message with the promised ones. The write tests cover both ways of WriteInfo: without a ledger,
 * RecordingFs notes the order of file system calls and can refuse the rename; on a version-3
 * package, the ledger itself is examined.
 */
#include "zarnu-tools/code/src/tolq/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/forwarding_fs_testing.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "zarnu-tools/code/src/common/env_testing.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/home.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"

namespace tools::tolqpkg {
namespace {

TEST(StoryRevisionTest, DependsOnTheBytesAlone) {
  tolqtest::Fixture f;
  const std::string bytes = f.Read("story/screenplay.json");
  base::Result<StoryRevision> r = LoadStoryWithRevision(f.root());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->revision, "rev_" + base::Sha256Hex(bytes).substr(0, 16));
  // Four characters of "rev_" and 16 hex digits.
  EXPECT_EQ(r->revision.size(), 20u);
  EXPECT_EQ(r->story.title, base::filepath::Base(f.root()));  // blank title: the folder's name
  // A leading space leaves the JSON's meaning unchanged, so only the bytes can account for the
  // different revision.
  f.Write("story/screenplay.json", " " + bytes);
  base::Result<StoryRevision> spaced = LoadStoryWithRevision(f.root());
  ASSERT_TRUE(spaced.ok());
  EXPECT_NE(spaced->revision, r->revision);
}

TEST(SoleCompositionIDTest, CountsTheIndexsCompositions) {
  tolqtest::Fixture f;
  base::Result<std::string> one = SoleCompositionID(f.root());
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(*one, f.story.comp);
  struct Case {
    std::string index;  // "" removes the file
    int64_t code;
    std::string message;
  };
  const std::string c1 = readmodeltest::ID("composition_", 1), c2 = readmodeltest::ID("composition_", 2);
  // The cases share one fixture and one path, so each answer has to follow the index file as it
  // stands at that moment, not an earlier decoding. The two-entry case also checks that the count
  // reaches the message.
  std::vector<Case> cases = {
      {R"({"storyId":"x","compositions":[]})", common::kFileNotFound,
       "the package holds no composition, so there is no order to read"},
      {R"({"storyId":"x","compositions":[")" + c1 + R"(",")" + c2 + R"("]})", common::kValidationError,
       "the package holds 2 compositions; name the one you mean"},
      {"{", common::kJSONParseError, "cannot parse story/story.json"},
      {"", common::kFileNotFound, "cannot read story/story.json to find a composition"},
  };
  for (const Case& c : cases) {
    if (c.index.empty()) {
      std::filesystem::remove(f.Path("story/story.json"));
    } else {
      f.Write("story/story.json", c.index);
    }
    base::Result<std::string> r = SoleCompositionID(f.root());
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(tolqtest::CodeOf(r.error()), c.code) << c.message;
    EXPECT_EQ(tolqtest::Message(r.error()), c.message);
  }
}

TEST(LoadCompositionByIDTest, ReadsDecodesAndChecksTheID) {
  tolqtest::Fixture f;
  base::Result<tolq::Composition> c = LoadCompositionByID(f.root(), f.story.comp);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->segments.size(), 4u);
  // A well-formed id without a document passes the id check and fails at the read. The not-exist
  // cause must still be found through the coded error around it, so that callers can test for it.
  base::Result<tolq::Composition> missing = LoadCompositionByID(f.root(), readmodeltest::ID("composition_", 5));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(tolqtest::CodeOf(missing.error()), common::kFileNotFound);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  // This composition was loaded successfully above; the parse error shows that the changed file is
  // decoded again.
  f.Write(readmodeltest::CompositionPath(f.story.comp), "[");
  base::Result<tolq::Composition> bad = LoadCompositionByID(f.root(), f.story.comp);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(tolqtest::Message(bad.error()), "failed to parse composition.json");
  // The message must be that of the id check. A read error here would mean that the id had already
  // been used in a path.
  base::Result<tolq::Composition> escape = LoadCompositionByID(f.root(), "../../info");
  ASSERT_FALSE(escape.ok());
  EXPECT_EQ(escape.error().message(), "invalid composition ID format: ../../info");
}

// Records the seam's calls that make a write durable.
class RecordingFs : public base::ForwardingFileSystem {
 public:
  // Each call is noted before it is forwarded or refused, so the list shows attempts in order,
  // whether or not they succeeded.
  std::vector<std::string> calls;
  bool fail_rename = false;
  base::Result<base::File> CreateTemp(const std::string& dir, std::string_view prefix) override {
    calls.push_back("create " + std::string(prefix));
    return ForwardingFileSystem::CreateTemp(dir, prefix);
  }
  base::Error Sync(const base::File& f) override {
    // Files and directories both arrive here as an open descriptor, and fstat tells them apart. If
    // fstat fails, the call is noted as a file.
    struct stat st;
    bool dir = ::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode);
    calls.push_back(dir ? "sync dir" : "sync file");
    return ForwardingFileSystem::Sync(f);
  }
  base::Error Rename(const std::string& o, const std::string& n) override {
    calls.push_back("rename");
    // Returns without forwarding, so the temporary file is still there and the code under test has
    // to remove it.
    if (fail_rename) return base::Errorf("rename refused");
    return ForwardingFileSystem::Rename(o, n);
  }
};

TEST(WriteInfoTest, WithoutALedgerWritesTheFileDurablyWithMode0600) {
  tolqtest::Fixture f;
  base::Result<tolq::Info> info = LoadInfo(f.root());
  ASSERT_TRUE(info.ok());
  info->title = "Night Ferry II";
  // Declared outside the block so that it outlives the scoped replacement and its calls can be
  // examined afterwards.
  RecordingFs fs;
  {
    base::ScopedFileSystemForTesting scoped(fs);
    // An Error is true when it holds a failure, so ASSERT_FALSE asks for success.
    ASSERT_FALSE(WriteInfo(f.root(), *info));
  }
  // The order is what makes the write durable: the contents are synced before the rename, so that
  // after a crash the name does not lead to half-written data, and the directory after it, so that
  // the rename itself lasts.
  EXPECT_EQ(fs.calls, (std::vector<std::string>{"create .tmp-", "sync file", "rename", "sync dir"}));
  const std::string text = f.Read("info.json");
  EXPECT_EQ(text, *jsonx::MarshalIndent(*info, "  "));
  // Ending in the brace shows that no final newline was added.
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\n  \"title\": \"Night Ferry II\""), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(f.Path("info.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteInfoTest, AFailedRenameLeavesNoTemporaryFile) {
  tolqtest::Fixture f;
  base::Result<tolq::Info> info = LoadInfo(f.root());
  ASSERT_TRUE(info.ok());
  const std::string before = f.Read("info.json");
  RecordingFs fs;
  fs.fail_rename = true;
  base::Error err;
  {
    base::ScopedFileSystemForTesting scoped(fs);
    err = WriteInfo(f.root(), *info);
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(tolqtest::CodeOf(err), common::kTolqWriteError);
  EXPECT_EQ(tolqtest::Message(err), "failed to write info.json: " + f.Path("info.json"));
  // The outer message names the file, while the reason for the failure stays in the cause; both
  // layers are checked, so neither may swallow the other.
  EXPECT_EQ(base::As<common::ZarnuError>(err)->cause.message(), "cannot rename temp file: rename refused");
  // A refused rename must leave the old document byte for byte, and the loop below checks that no
  // temporary file stays beside it.
  EXPECT_EQ(f.Read("info.json"), before);
  for (const auto& e : std::filesystem::directory_iterator(f.root())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
  }
}

TEST(WriteInfoTest, OnAVersionThreePackageItIsOneAuthoredEdit) {
  drafttest::TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  tolq::Info info = pkg.info();
  info.title = "Three Rooms";
  ASSERT_FALSE(WriteInfo(pkg.root(), info));
  tolq::Ledger ledger = tolqtest::ReadLedger(pkg.root());
  // Entry 0 comes from the setup, so a total of two means that the write added exactly one change,
  // examined below as entry 1.
  ASSERT_EQ(ledger.changes.size(), 2u);
  EXPECT_EQ(ledger.changes[1].kind, "authoredEdit");
  EXPECT_EQ(ledger.changes[1].actor, "zarnu-tools");
  EXPECT_TRUE(ledger.changes[1].id.starts_with("change_"));
  EXPECT_TRUE(ledger.changes[1].at.ends_with("Z"));
  // Loading through the ordinary loader shows that the commit also reached the info.json that
  // readers see, not just the ledger.
  base::Result<tolq::Info> back = LoadInfo(pkg.root());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->title, "Three Rooms");

  // A ledger that cannot be read refuses the write.
  pkg.package().Write("story/ledger.json", "{");
  // The same info was written without trouble above, so the broken ledger alone causes the
  // refusal. The message shows that it came from the version check, before either way of writing
  // was tried.
  base::Error err = WriteInfo(pkg.root(), info);
  ASSERT_TRUE(err);
  EXPECT_EQ(tolqtest::Message(err), "failed to read the story ledger");
}

TEST(PackageDirsTest, SynthesisAndArtifacts) {
  base::ScopedTempDir home;
  // Points the tool's home at a temporary folder for this test, so the artifacts path does not
  // depend on the user's own settings.
  common::ScopedEnv env("ZARNU_HOME", home.path().c_str());
  // The trailing slash must not be doubled in the result, and a relative path, as in the third
  // check, must stay relative.
  EXPECT_EQ(RelationshipsSynthesisDir("/p/film.tolq/"), "/p/film.tolq/analysis/relationships/synthesis");
  EXPECT_EQ(CoverageReportPath("/p/film.tolq/"), "/p/film.tolq/coverage-report.json");
  EXPECT_EQ(CoverageReportPath("film.tolq"), "film.tolq/coverage-report.json");
  EXPECT_EQ(ArtifactsDir("/p/film.tolq"), common::ZarnuCacheDir() + "/artifacts/" + common::ProjectKey("/p/film.tolq"));
}

}  // namespace
}  // namespace tools::tolqpkg
