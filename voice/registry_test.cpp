/*
 * Checks the registry against real files in a temporary folder, comparing exact bytes, file modes
 * and the beginnings of error messages. Most tests write or create a profiles.json, call the
 * public operations and read the file back. The fault test puts a failing file system in place for
 * a single create, then inspects the folder with the normal one. The fixture is opened by a
 * relative path, so the tests need a working directory that contains testdata.
 */
#include "voice/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/fault_fs_testing.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "voice/profiles_testing.h"
#include "voice/registry_steps.h"

namespace voice {
namespace {

using voicetest::FileBytes;
using voicetest::LockFree;
using voicetest::Temporaries;

// A file that cannot be opened gives an empty string, which the caller has to check, or it would
// compare against nothing.
std::string ReadFixture(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
// gives 0, which equals none of the expected modes.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(RegistryFileTest, EveryMemberAndNestedRecordSurvivesALoadAndASave) {
  base::ScopedTempDir dir;
  const std::string fixture = ReadFixture("full_registry.json");
  ASSERT_FALSE(fixture.empty());
  // The stream is a temporary object, so it is flushed and closed at the end of this statement,
  // before the load reads the file.
  std::ofstream(dir.path() + "/profiles.json", std::ios::binary) << fixture;

  base::Result<std::vector<Profile>> loaded = LoadProfiles(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_TRUE((*loaded)[0].stock_audition_proof.has_value());
  // 7200 seconds is +02:00. The offset has to survive parsing as written, because a time turned
  // into UTC would break the byte comparison below.
  EXPECT_EQ((*loaded)[1].provider_binding->voice.expires_at.time.offset_seconds, 7200);

  // A bulk save of the same list keeps every protected profile and writes
  // the bytes it read.
  ASSERT_FALSE(SaveProfiles(dir.path(), *loaded));
  EXPECT_EQ(FileBytes(dir.path()), fixture);
}

TEST(RegistryFileTest, MinimalProfileWritesOnlyItsAlwaysWrittenMembers) {
  base::ScopedTempDir dir;
  // A folder without a profiles.json loads as an empty list, not as an error.
  EXPECT_EQ(LoadProfiles(dir.path())->size(), 0u);
  EXPECT_EQ(GetProfile(dir.path(), "x").error().message(), "voice profile \"x\" not found");

  Profile given;
  // The id and creation time given here must not be used: the checks below expect a generated id
  // and a fresh time.
  given.id = "mine";
  given.name = "Alto";
  given.created_at = "1999-01-01T00:00:00Z";
  base::Result<Profile> made = CreateProfile(dir.path(), given);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->id.rfind("voice_profile_", 0), 0u);
  // The prefix "voice_profile_" has 14 characters and 26 more follow, 40 in all.
  EXPECT_EQ(made->id.size(), 14u + 26u);
  EXPECT_EQ(made->created_at, made->updated_at);
  EXPECT_NE(made->created_at, "1999-01-01T00:00:00Z");
  EXPECT_EQ(made->language, "en");

  // Only the id and the two times differ from run to run, so they come from the result. Everything
  // else is literal, which pins the member order, the indentation and the missing final newline.
  const std::string expected = "[\n  {\n    \"id\": \"" + made->id +
                               "\",\n    \"name\": \"Alto\",\n    \"language\": \"en\",\n"
                               "    \"sampleCount\": 0,\n    \"seed\": false,\n    \"createdAt\": \"" +
                               made->created_at + "\",\n    \"updatedAt\": \"" + made->updated_at +
                               "\",\n    \"supportsSsml\": false,\n    \"maxInputChars\": 0\n  }\n]";
  EXPECT_EQ(FileBytes(dir.path()), expected);
  EXPECT_EQ(ModeOf(dir.path() + "/profiles.json"), 0644u);
  EXPECT_EQ(ModeOf(dir.path() + "/.profiles.lock"), 0600u);

  // An Error converts to true when something failed, so ASSERT_FALSE here means that the delete
  // succeeded.
  ASSERT_FALSE(DeleteProfile(dir.path(), made->id));
  EXPECT_EQ(FileBytes(dir.path()), "[]");
  EXPECT_EQ(ModeOf(dir.path() + "/.profiles.lock"), 0600u) << "the lock file stays";
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

TEST(RegistryFileTest, StrictDecodingOfTheFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // empty: loads
  };
  // The expected texts are prefixes, so the parser's own wording after "parse voice profiles: " is
  // not pinned. In the "names match exactly" case "ID" is just an unknown member: it is ignored,
  // the id stays empty and the identity rule fails instead of the parser.
  const Case cases[] = {
      {"null is an empty list", "null", ""},
      {"unknown members are ignored", R"([{"id":"a","name":"n","future":1}])", ""},
      {"names match exactly", R"([{"ID":"a"}])", "voice registry has missing or duplicate profile identity"},
      {"repeated member", R"([{"id":"a","id":"b"}])", "parse voice profiles: "},
      {"wrong type", R"([{"id":"a","seed":"yes"}])", "parse voice profiles: "},
      {"invalid UTF-8", "[{\"id\":\"a\",\"name\":\"\xff\"}]", "parse voice profiles: "},
      {"blank id", R"([{"id":" "}])", "voice registry has missing or duplicate profile identity"},
      {"repeated id", R"([{"id":"a"},{"id":"a"}])", "voice registry has missing or duplicate profile identity"},
      {"invalid admission", R"([{"id":"a","candidateAdmission":{"id":"claim_1"}}])",
       "voice profile already has another provider binding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    std::ofstream(dir.path() + "/profiles.json", std::ios::binary) << c.text;
    base::Result<std::vector<Profile>> loaded = LoadProfiles(dir.path());
    if (*c.error == '\0') {
      EXPECT_TRUE(loaded.ok()) << loaded.error().message();
      continue;
    }
    ASSERT_FALSE(loaded.ok());
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(loaded.error().message().rfind(c.error, 0), 0u) << loaded.error().message();
    // While the file breaks a rule, writers fail too, and nothing is written.
    EXPECT_FALSE(CreateProfile(dir.path(), voicetest::Plain("", "n")).ok());
    EXPECT_EQ(FileBytes(dir.path()), c.text);
  }
}

TEST(RegistryFileTest, DefaultDirFollowsHomeNotZarnuHome) {
  const char* old_home = std::getenv("HOME");
  // The value is copied because the pointer from getenv may no longer hold the old text after
  // setenv.
  std::optional<std::string> saved = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("ZARNU_HOME", "/elsewhere", 1);
  EXPECT_EQ(DefaultDir(), "/home/tester/.zarnu/voices");
  ::unsetenv("ZARNU_HOME");
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

// Each step of a write fails in turn through the file seam.
TEST(RegistryFileTest, FailuresThroughTheFileSeam) {
  struct Case {
    const char* name;
    base::FsOp op;
    // Counts the calls of op from 1. One write syncs twice, first the temporary and then the
    // folder, so kSync with 1 and with 2 fail at different stages.
    int call;
    const char* error;
    bool published;  // the new bytes are in place despite the error
  };
  // The cases follow the order of a write. The rename message lacks the "write voice registry"
  // part because publishProfiles returns that error as it is.
  const Case cases[] = {
      {"lock", base::FsOp::kFlock, 1, "lock voice registry: flock ", false},
      {"temporary", base::FsOp::kCreateTemp, 1, "CreateProfile: save profiles: write voice registry: ", false},
      {"write", base::FsOp::kWrite, 1, "CreateProfile: save profiles: write voice registry: ", false},
      {"file sync", base::FsOp::kSync, 1, "CreateProfile: save profiles: write voice registry: ", false},
      {"rename", base::FsOp::kRename, 1, "CreateProfile: save profiles: rename ", false},
      {"folder sync", base::FsOp::kSync, 2, "CreateProfile: save profiles: write voice registry: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    // The first profile is created with the normal file system, so the call counts below start
    // with the second create.
    ASSERT_TRUE(CreateProfile(dir.path(), voicetest::Plain("", "first")).ok());
    const std::string before = FileBytes(dir.path());

    // The result is declared outside the block so that it outlives the injected file system. Its
    // initial error would fail the prefix check if the create did not replace it.
    base::Result<Profile> made = base::Error::New("not run");
    {
      base::FaultInjectingFileSystem fs;
      base::ScopedFileSystemForTesting use(fs);
      fs.FailCall(c.op, c.call, EIO);
      made = CreateProfile(dir.path(), voicetest::Plain("", "second"));
    }
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message().rfind(c.error, 0), 0u) << made.error().message();
    base::Result<std::vector<Profile>> now = LoadProfiles(dir.path());
    ASSERT_TRUE(now.ok());
    // A failed folder sync comes after the rename, so the second profile is readable although its
    // create reported an error. In the other cases the file keeps its old bytes.
    if (c.published) {
      EXPECT_EQ(now->size(), 2u);
    } else {
      EXPECT_EQ(FileBytes(dir.path()), before);
    }
    EXPECT_TRUE(Temporaries(dir.path()).empty());
    EXPECT_TRUE(LockFree(dir.path()));
  }
}

}  // namespace
}  // namespace voice
