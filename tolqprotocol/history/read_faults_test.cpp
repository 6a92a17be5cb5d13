// Read failures injected through the file seam reach the library's callers
// as their documented errors. The seam stops root too, so these run as any
// user.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/history/editing_claim.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"

namespace tolq {
namespace {

using base::FsOp;
using storetest::MediaDoc;
using storetest::SceneDoc;

// Runs one call per case with a single fault set on one operation and path, then checks the
// error's whole text, its system code and, where the case names one, the sentinel it matches.
TEST(ReadFaultsTest, InjectedFailuresReachCallersAsDocumentedErrors) {
  storetest::BindTestDocumentTypes();
  storetest::TestPackage pkg;
  const std::string& root = pkg.root();
  const std::string scene = storetest::TestID("scene_", 1);
  pkg.Write("media.json", R"({"assets":[]})");
  pkg.Write("editing.json", "{}");
  pkg.Write("story/story.json", "{}");
  pkg.Write("story/scene/" + scene + "/scene.json", R"({"text":"a"})");
  const std::string media = root + "/media.json";
  const std::string story = root + "/story/story.json";
  // The fault is set by path, so this has to be the very path AcquireStoryLock locks.
  const std::string lock = root + "/history/story-transaction.lock";

  struct Case {
    const char* name;
    FsOp op;
    std::string path;  // where the fault strikes
    int code;
    // Stored here and run later, once the faulty file system is in place. The lambdas capture ctx
    // and root by reference, and both outlive the loop.
    std::function<base::Error()> call;
    std::string message;
    // The EACCES cases name ErrPermission; the EIO cases leave this null and rest on the code and
    // message alone.
    const base::Error* sentinel;  // or null
  };
  const base::Context ctx = base::Background();
  // The operation in the message is the one a caller would recognise, not always the one that was
  // failed: kOpenAt and kReadDir faults both read as "open".
  const Case cases[] = {
      {"load, unreadable", FsOp::kOpen, media, EACCES, [&] { return Load<MediaDoc>(ctx, root, "").error(); },
       "tolq: reading " + media + ": open " + media + ": permission denied", &base::ErrPermission()},
      {"load, broken disk", FsOp::kRead, media, EIO, [&] { return Load<MediaDoc>(ctx, root, "").error(); },
       "tolq: reading " + media + ": read " + media + ": input/output error", nullptr},
      {"editing claim, broken disk", FsOp::kRead, root + "/editing.json", EIO,
       [&] { return readPackageEditing(root).error(); },
       "tolq: read editing claim: read " + root + "/editing.json: input/output error", nullptr},
      {"package file, unreadable", FsOp::kOpenAt, story, EACCES,
       [&] { return readSnapshotRegularFile(root, "story/story.json").error(); },
       "tolq: read package file story/story.json: open " + story + ": permission denied", &base::ErrPermission()},
      {"package file, broken disk", FsOp::kRead, story, EIO,
       [&] { return readSnapshotRegularFile(root, "story/story.json").error(); },
       "tolq: read package file story/story.json: read " + story + ": input/output error", nullptr},
      {"package file, status refused", FsOp::kLstat, story, EACCES,
       [&] { return readSnapshotRegularFile(root, "story/story.json").error(); },
       "tolq: inspect package file story/story.json: lstat " + story + ": permission denied", &base::ErrPermission()},
      {"listing, unreadable directory", FsOp::kReadDir, root + "/story/scene", EACCES,
       [&] { return List<SceneDoc>(ctx, root).error(); },
       "tolq: listing story/scene in " + root + ": open " + root + "/story/scene: permission denied",
       &base::ErrPermission()},
      {"story lock, flock fails", FsOp::kFlock, lock, EIO,
       [&] { return AcquireStoryLock(ctx, root, StoryLockMode::kExclusive).error(); },
       "tolq: take story transaction lock: flock " + lock + ": input/output error", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case keeps one case's fault from striking in the next.
    base::FaultInjectingFileSystem fs;
    fs.FailOnPath(c.op, c.path, c.code);
    base::Error err;
    {
      // The inner block limits the replacement to the call itself. It ends before fs does, and err
      // is declared outside so that the result can be checked afterwards.
      base::ScopedFileSystemForTesting use(fs);
      err = c.call();
    }
    EXPECT_EQ(err.message(), c.message);
    // The code must still be found beneath the text that each layer put in front, such as "tolq:
    // read editing claim: ".
    EXPECT_EQ(base::SysErrorCode(err), c.code);
    EXPECT_TRUE(c.sentinel == nullptr || base::Is(err, *c.sentinel));
  }
}

}  // namespace
}  // namespace tolq
