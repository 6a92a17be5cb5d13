/*
 * Runs the key protocol against real files: a temporary directory holds both the spool and a
 * FileCustody store. The tests cover creation and reuse of a key, keys of the wrong length,
 * records whose key is gone, the journal's stricter rules and a lock path that is a link. The last
 * test forks two processes that race to create one key, which works because the custody double
 * keeps its keys on disk.
 */
#include "synth/keys.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/keys_testing.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

bool base64url32(const std::string& k) {
  if (k.size() != 32) return false;
  for (char c : k) {
    // The cast matters: isalnum is undefined for a negative char.
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// The members are initialised in the order they are declared, so tmp must stay first. The spool
// directory is not created here, so each test starts with it missing.
class KeysTest : public ::testing::Test {
 protected:
  base::ScopedTempDir tmp;
  std::string store = tmp.path() + "/custody.json";
  std::string spool = tmp.path() + "/home/synth-spool";
  KeyCustody custody = FileCustody(store);
};

TEST_F(KeysTest, FreshNewStoresAKeyThatTheNextNewReuses) {
  {
    auto e = New(base::Context(), custody, spool, Services{});
    ASSERT_TRUE(e.ok()) << e.error().message();
    ASSERT_TRUE((*e)->Accept(base::Context(),
                             [] {
                               Request r = SpeechRequest("x", "k");
                               return r;
                             }())
                    .ok());
  }
  std::string key = *custody.resolve(base::Context(), "synth-spool");
  EXPECT_TRUE(base64url32(key)) << key;
  auto again = New(base::Context(), custody, spool, Services{});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*custody.resolve(base::Context(), "synth-spool"), key);
  // The accepted request can be listed again, which shows that the second engine opened the spool
  // with the key that sealed it.
  EXPECT_EQ((*again)->List(base::Context())->size(), 1u);
  EXPECT_TRUE(fs::exists(store + ".spool-key.lock"));
}

TEST_F(KeysTest, WrongKeyLengthsFailCreatingNothing) {
  // One byte short and one byte long, on either side of the required 32.
  for (size_t n : {31u, 33u}) {
    ASSERT_FALSE(custody.set_key(base::Context(), "synth-spool", std::string(n, 'a')));
    auto e = New(base::Context(), custody, spool, Services{});
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message(),
              "generation: stored synth-spool key is " + std::to_string(n) + " bytes: spool key is not 32 bytes");
    // The length is refused before the spool directory is made, so a bad key leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(spool));
  }
}

TEST_F(KeysTest, RecordsWithoutAKeyAreRefused) {
  fs::create_directories(spool);
  std::ofstream(spool + "/LOCK") << "";
  auto only_lock = OperationalHoldsRecords(spool, "LOCK");
  ASSERT_TRUE(only_lock.ok());
  EXPECT_FALSE(*only_lock);
  // Any name other than the exempt LOCK counts as a record; the content is not examined.
  std::ofstream(spool + "/g-0123") << "sealed";
  auto e = New(base::Context(), custody, spool, Services{});
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().message().find("generation: the synth-spool key is absent but " + spool + " holds records"),
            std::string::npos)
      << e.error().message();
  EXPECT_NE(e.error().message().find("spool holds records but its key is absent"), std::string::npos);
  // The refusal must not have stored a key on its way out.
  EXPECT_FALSE(custody.resolve(base::Context(), "synth-spool").ok());
  // A file where the directory should be cannot be examined.
  std::ofstream(tmp.path() + "/file") << "x";
  // Reading a plain file as a directory fails with something other than "not exist", so the result
  // is an error and not "no records".
  EXPECT_FALSE(OperationalHoldsRecords(tmp.path() + "/file", "").ok());
  EXPECT_FALSE(*OperationalHoldsRecords(tmp.path() + "/missing", ""));
}

TEST_F(KeysTest, SceneReadJournalKey) {
  EXPECT_EQ(SceneReadJournalKey(base::Context(), custody, "   ").error().message(),
            "generation: scene read journal directory is required");
  std::string journal = tmp.path() + "/journal";
  // The journal directory does not exist yet, which counts as holding no records, so a key is
  // created.
  auto key = SceneReadJournalKey(base::Context(), custody, journal);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(key->size(), 32u);
  ASSERT_FALSE(custody.set_key(base::Context(), "scene-read-journal", std::string(44, 'a')));
  auto bad = SceneReadJournalKey(base::Context(), custody, journal);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("is 44 bytes"), std::string::npos) << bad.error().message();
  // Removes the file in which FileCustody keeps this account's key, so the next call finds the key
  // absent.
  fs::remove(store + ".scene-read-journal");
  fs::create_directories(journal);
  std::ofstream(journal + "/LOCK") << "";  // every entry counts here
  EXPECT_FALSE(SceneReadJournalKey(base::Context(), custody, journal).ok());
}

TEST_F(KeysTest, LockFileThatIsASymlinkIsRefused) {
  // The link's target does not exist. An open that followed the link would create it, and the last
  // check shows that this did not happen.
  fs::create_symlink(tmp.path() + "/elsewhere", store + ".spool-key.lock");
  auto e = New(base::Context(), custody, spool, Services{});
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().message().find("generation: synth-spool key: open the spool-key lock: "), std::string::npos)
      << e.error().message();
  EXPECT_FALSE(fs::exists(tmp.path() + "/elsewhere"));
}

TEST_F(KeysTest, TwoProcessesStoreOneKey) {
  int fds[2][2];
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(pipe(fds[i]), 0);
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    // The child runs the protocol and sends the key text through its pipe; assertions stay in the
    // parent, where their results are counted.
    if (pids[i] == 0) {
      close(fds[i][0]);
      auto key = OperationalKeyFor(base::Context(), custody, "synth-spool", spool, "LOCK", base::Error::New("records"));
      std::string out = key.ok() ? *key : "error";
      (void)!write(fds[i][1], out.data(), out.size());
      // _exit ends the child at once, without the exit handlers and buffered output inherited from
      // the parent.
      _exit(key.ok() ? 0 : 1);
    }
    // The parent must close its copy of the write end, or the read loop below would never see end
    // of file.
    close(fds[i][1]);
  }
  std::string got[2];
  for (int i = 0; i < 2; ++i) {
    char buf[64];
    ssize_t n;
    while ((n = read(fds[i][0], buf, sizeof buf)) > 0) got[i].append(buf, static_cast<size_t>(n));
    close(fds[i][0]);
    int status = 0;
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Whichever process stored first, the other must return that same key: it finds it on its first
  // resolve or on the second one under the lock.
  EXPECT_EQ(got[0], got[1]);
  EXPECT_TRUE(base64url32(got[0]));
  EXPECT_EQ(*custody.resolve(base::Context(), "synth-spool"), got[0]);
}

}  // namespace
}  // namespace synth
