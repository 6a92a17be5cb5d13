/*
 * Opens, spoils, locks and closes journals in a real temporary folder and checks both the returned
 * error and what is left on disk. The fixture holds the folder's path, the clock and valid
 * options; a test changes one thing and opens the journal again. Modes, links and existence are
 * examined with direct system calls rather than through the journal's own file layer. The
 * ownership test also forks child processes that hold or contend for the lock and report to the
 * parent over a pipe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/context.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/journal.h"
#include "zarnud/internal/sceneread/journal_testing.h"

namespace sceneread {
namespace {

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// and keeps the permission and special bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A dangling link counts as existing, because lstat does not follow it.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows a link at path. A failed ASSERT leaves only this helper, not the test that called it.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // it is set again here.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class JournalStorageTest : public ::testing::Test {
 protected:
  // Answers null after recording a failure, so callers assert the pointer before using it.
  std::unique_ptr<Journal> open(const Options& options) {
    auto j = Journal::Open(dir_, kTestKey, options);
    EXPECT_TRUE(j.ok()) << j.error().message();
    return j.ok() ? std::move(*j) : nullptr;
  }

  // An empty Error means the open succeeded; that journal is destroyed on return, which frees the
  // owner lock for the next open.
  base::Error openError(const Options& options, const std::string& key = kTestKey) {
    auto j = Journal::Open(dir_, key, options);
    return j.ok() ? base::Error() : j.error();
  }

  // A journal holding one prepared record, closed again.
  void makeJournalWithOneRecord() {
    auto j = open(options_);
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->Prepare(base::Context(), TestPlan(clock_, {RenderedLine("d1", "One.")})).ok());
    // An Error is true when it holds a failure, so ASSERT_FALSE demands a successful close.
    ASSERT_FALSE(j->Close());
  }

  base::ScopedTempDir tmp_;
  // Built from tmp_, as options_ is from clock_, so the declaration order must stay. The folder
  // itself is not created here: most tests leave that to Journal::Open.
  std::string dir_ = tmp_.path() + "/scene-reads";
  TestClock clock_;
  Options options_ = TestOptions(clock_);
};

TEST_F(JournalStorageTest, FirstOpenMakesAPrivateFolderWithAnEmptySealedJournal) {
  // The folder exists beforehand with a mode that is too open, so the 0700 expected below must
  // come from Open.
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  auto j = open(options_);
  ASSERT_TRUE(j);
  std::string bytes = FileBytes(dir_ + "/journal");
  // 4 magic + 12 nonce + 16 tag = 32 bytes of framing, which leaves 26 for the JSON of the empty
  // document.
  EXPECT_EQ(bytes.size(), 58u);
  EXPECT_EQ(bytes.substr(0, 4), "SRJ1");
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/journal"), 0600u);
  EXPECT_EQ(modeOf(dir_ + "/owner.lock"), 0600u);
  EXPECT_TRUE(FileBytes(dir_ + "/owner.lock").empty());
  EXPECT_EQ(ReadDocument(dir_, kTestKey, options_.identity), internal::Document{});
  ASSERT_FALSE(j->Close());

  // Loosened again to show that reopening an existing journal also restores the mode.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  j = open(options_);
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->List(base::Context(), "")->empty());
  EXPECT_EQ(modeOf(dir_), 0700u);
  // Sealing again would draw a new nonce and change the bytes even for the same document, so
  // equality rules out a rewrite.
  EXPECT_EQ(FileBytes(dir_ + "/journal"), bytes);  // reading writes nothing
}

TEST_F(JournalStorageTest, BadArgumentsCreateNothing) {
  struct Case {
    std::string name;
    std::string key;
    std::function<void(Options&)> change;
  };
  // Each case breaks a single argument, just past its bound where it has one: 63 is under the
  // minimum of 64, 257 over the maximum of 256.
  std::vector<Case> cases = {
      {"key of 31 bytes", kTestKey.substr(1), [](Options&) {}},
      {"key of 33 bytes", kTestKey + "x", [](Options&) {}},
      {"empty identity", kTestKey, [](Options& o) { o.identity.clear(); }},
      {"identity of 257 bytes", kTestKey, [](Options& o) { o.identity.assign(257, 'i'); }},
      {"no records", kTestKey, [](Options& o) { o.max_records = 0; }},
      {"no lines", kTestKey, [](Options& o) { o.max_lines = 0; }},
      {"63 bytes", kTestKey, [](Options& o) { o.max_bytes = 63; }},
      {"the largest size", kTestKey, [](Options& o) { o.max_bytes = INT64_MAX; }},
  };
  for (const Case& c : cases) {
    Options o = options_;
    c.change(o);
    base::Error err = openError(o, c.key);
    EXPECT_TRUE(err.SameAs(ErrInvalidInput())) << c.name << ": " << err.message();
    // The arguments are checked before the folder is made, so a refused open must leave no folder
    // behind.
    EXPECT_FALSE(exists(dir_)) << c.name;
  }
  auto empty_dir = Journal::Open("", kTestKey, options_);
  ASSERT_FALSE(empty_dir.ok());
  EXPECT_TRUE(empty_dir.error().SameAs(ErrInvalidInput()));

  Options o = options_;
  // The accepted edges: 256 bytes of identity and a limit of 64. The identity enters only the
  // additional data, so its length does not add to the file.
  o.identity.assign(256, 'i');
  o.max_bytes = 64;
  auto j = open(o);  // the empty document takes 58 bytes
  ASSERT_TRUE(j);
  std::string before = FileBytes(dir_ + "/journal");
  auto prepared = j->Prepare(base::Context(), TestPlan(clock_, {RenderedLine("d1", "One.")}));
  ASSERT_FALSE(prepared.ok());
  EXPECT_TRUE(prepared.error().SameAs(ErrCapacity()));
  // Only 6 bytes are left under the limit. persist measures the document before writing it or
  // keeping it in memory, so both list and file stay as they were.
  EXPECT_TRUE(j->List(base::Context(), "")->empty());
  EXPECT_EQ(FileBytes(dir_ + "/journal"), before);
}

TEST_F(JournalStorageTest, FilesThatCannotBeTrustedAreRefused) {
  makeJournalWithOneRecord();
  const std::string good = FileBytes(dir_ + "/journal");
  const internal::Document doc = ReadDocument(dir_, kTestKey, options_.identity);
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::function<void(Options&)> change = [](Options&) {};
  };
  std::string journal = dir_ + "/journal";
  std::string owner = dir_ + "/owner.lock";
  // The lambdas run later, in the loop, one spoiling at a time. A missing journal is refused
  // because owner.lock already exists: only an open that creates owner.lock may start an empty
  // journal. For the size case, load reads one byte beyond max_bytes and so sees the whole file
  // exceed it.
  std::vector<Case> cases = {
      {"journal is a link",
       [&] {
         // The target holds the good bytes with mode 0600, so the link is the only thing wrong.
         writeFile(tmp_.path() + "/elsewhere", good);
         ::unlink(journal.c_str());
         ASSERT_EQ(::symlink((tmp_.path() + "/elsewhere").c_str(), journal.c_str()), 0);
       }},
      {"owner.lock is a link",
       [&] {
         writeFile(tmp_.path() + "/lock", "");
         ::unlink(owner.c_str());
         ASSERT_EQ(::symlink((tmp_.path() + "/lock").c_str(), owner.c_str()), 0);
       }},
      {"owner.lock is a folder",
       [&] {
         ::unlink(owner.c_str());
         ASSERT_EQ(::mkdir(owner.c_str(), 0700), 0);
       }},
      {"journal readable by the group", [&] { ASSERT_EQ(::chmod(journal.c_str(), 0640), 0); }},
      {"journal missing beside owner.lock", [&] { ::unlink(journal.c_str()); }},
      {"31 bytes", [&] { writeFile(journal, good.substr(0, 31)); }},
      {"other magic", [&] { writeFile(journal, "SRJ2" + good.substr(4)); }},
      {"one byte flipped",
       [&] {
         std::string b = good;
         // The middle byte lies within the ciphertext, past the 16 bytes of magic and nonce and
         // before the tag, so the magic test passes and authentication must catch it.
         b[b.size() / 2] ^= 1;
         writeFile(journal, b);
       }},
      {"sealed under another identity", [&] { WriteSealedDocument(dir_, kTestKey, "another-journal", doc); }},
      {"sealed under another key", [&] { WriteSealedDocument(dir_, std::string(32, 'k'), options_.identity, doc); }},
      {"one byte over the limit", [] {}, [&](Options& o) { o.max_bytes = static_cast<int64_t>(good.size()) - 1; }},
      {"not canonical: a blank after a colon",
       [&] {
         std::string json = *internal::Canonical(doc);
         // The search text is 10 characters long. The result is sealed with the right key and
         // identity, so the seal opens and the comparison with the canonical form has to refuse
         // the blank.
         json.replace(json.find("\"Version\":"), 10, "\"Version\": ");
         WriteSealedPlaintext(dir_, kTestKey, options_.identity, json);
       }},
      {"an unknown member",
       [&] {
         std::string json = *internal::Canonical(doc);
         // Position 1 is just after the opening brace. Even if decoding skipped the member,
         // encoding the document again would leave it out and the texts would differ.
         json.insert(1, "\"Extra\":1,");
         WriteSealedPlaintext(dir_, kTestKey, options_.identity, json);
       }},
      {"a plan changed after preparation",
       [&] {
         internal::Document changed = doc;
         // The text is canonical and the seal is good, so only validateDocument is left to refuse
         // this one.
         changed.records[0].plan.scene_heading[0] = 'X';
         WriteSealedDocument(dir_, kTestKey, options_.identity, changed);
       }},
  };
  for (const Case& c : cases) {
    c.spoil();
    Options o = options_;
    c.change(o);
    base::Error err = openError(o);
    EXPECT_TRUE(err.SameAs(ErrStorage())) << c.name << ": " << err.message();
    // Put the good files back for the next case.
    ::unlink(journal.c_str());
    ::unlink(owner.c_str());
    ::rmdir(owner.c_str());
    // The removals above must come first: writeFile would write through a leftover link and leave
    // the link in place. rmdir covers the case where owner.lock became a folder.
    writeFile(journal, good);
    writeFile(owner, "");
    // Shows that the next case starts from a journal that opens, so its refusal comes from its own
    // spoiling.
    ASSERT_TRUE(openError(options_).ok()) << "after " << c.name;
  }
}

// privateDir checks every component up to the root before it creates anything. For
// "linked/scene-reads" the last part is merely missing, which is allowed, but its parent is a
// link, which is not.
TEST_F(JournalStorageTest, ALinkedFolderOnThePathIsRefused) {
  std::string real = tmp_.path() + "/real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), (tmp_.path() + "/linked").c_str()), 0);
  auto via_parent = Journal::Open(tmp_.path() + "/linked/scene-reads", kTestKey, options_);
  ASSERT_FALSE(via_parent.ok());
  EXPECT_TRUE(via_parent.error().SameAs(ErrStorage()));
  auto itself = Journal::Open(tmp_.path() + "/linked", kTestKey, options_);
  ASSERT_FALSE(itself.ok());
  EXPECT_TRUE(itself.error().SameAs(ErrStorage()));
  // Looks through the real path, to show that nothing was created behind the link.
  EXPECT_FALSE(exists(real + "/owner.lock"));
  EXPECT_FALSE(exists(real + "/scene-reads"));
}

// Runs body in a child process that reports one byte on the pipe, then
// waits to be killed; answers its pid.
pid_t startHolder(const std::function<char()>& body, int* report) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    char c = body();
    (void)!::write(fds[1], &c, 1);
    // The child must never return, or it would go on running the tests as a second copy. The loop
    // is there because pause ends when a signal handler returns.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  *report = fds[0];
  return pid;
}

char readReport(int fd) {
  char c = 0;
  // startHolder closed the parent's write end, so a child that dies before reporting makes read
  // return 0 and fail here instead of blocking forever.
  EXPECT_EQ(::read(fd, &c, 1), 1);
  ::close(fd);
  return c;
}

// SIGKILL lets no destructor run, so the kernel has to release the lock. Waiting for the child
// ensures its files are closed before the caller opens the journal again.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST_F(JournalStorageTest, OneOpenOwnsTheFolderAtATime) {
  auto first = open(options_);
  ASSERT_TRUE(first);
  // In this process: the lock belongs to the open file, not the process.
  EXPECT_TRUE(openError(options_).SameAs(ErrOwned()));
  // In another process.
  int report = -1;
  pid_t pid = startHolder(
      [&]() -> char {
        // The child inherits the first journal's descriptor, but this call opens owner.lock anew
        // and so conflicts with the lock. 'w' stands for ErrOwned, 'o' for opened and 'e' for
        // another error.
        auto j = Journal::Open(dir_, kTestKey, options_);
        if (j.ok()) return 'o';
        return j.error().SameAs(ErrOwned()) ? 'w' : 'e';
      },
      &report);
  EXPECT_EQ(readReport(report), 'w');
  killAndReap(pid);
  ASSERT_FALSE(first->Close());

  // Held by another process until it is killed.
  pid = startHolder(
      [&]() -> char {
        auto j = Journal::Open(dir_, kTestKey, options_);
        if (!j.ok()) return 'e';
        // Otherwise the journal would be destroyed when this lambda returns, and its destructor
        // would free the lock before the parent could test it.
        j->release();  // keep it open until the kill
        return 'o';
      },
      &report);
  ASSERT_EQ(readReport(report), 'o');
  EXPECT_TRUE(openError(options_).SameAs(ErrOwned()));
  killAndReap(pid);
  // Ownership is the lock, not the presence of owner.lock, so the file left by the killed child
  // does not block a new open.
  EXPECT_TRUE(openError(options_).ok());
}

TEST_F(JournalStorageTest, AfterCloseEveryOperationIsRefused) {
  makeJournalWithOneRecord();
  auto j = open(options_);
  ASSERT_TRUE(j);
  // Read while the journal is open, since List is refused after the close.
  std::string id = (*j->List(base::Context(), ""))[0].id;
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  // A cancelled context answers its own error first.
  auto got = j->Get(cancelled, id);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(base::ErrCanceled()));

  ASSERT_FALSE(j->Close());
  EXPECT_FALSE(j->Close());  // a second close does nothing
  base::Context ctx;
  Plan plan = TestPlan(clock_, {RenderedLine("d1", "One.")});
  // The operations return different result types, hence the generic lambda. One that wrongly
  // succeeds yields an empty Error, which the loop below reports by name.
  auto errorOf = [](const auto& r) { return r.ok() ? base::Error() : r.error(); };
  std::vector<std::pair<std::string, base::Error>> results;
  // ctx is live and id names a real record, so neither explains a refusal; ErrClosed is expected
  // whatever the other arguments are.
  results.emplace_back("Prepare", errorOf(j->Prepare(ctx, plan)));
  results.emplace_back("Admit", errorOf(j->Admit(ctx, id, "d", "k", false)));
  results.emplace_back("Get", errorOf(j->Get(ctx, id)));
  results.emplace_back("List", errorOf(j->List(ctx, "")));
  results.emplace_back("Execution", errorOf(j->Execution(ctx, id)));
  results.emplace_back("Transition", errorOf(j->Transition(ctx, id, 1, 0, kLineIntent, "", "", "", std::nullopt)));
  results.emplace_back("Finish", errorOf(j->Finish(ctx, id, 1, kPartial)));
  results.emplace_back("Resume", errorOf(j->Resume(ctx, id, "d", "a", 1)));
  results.emplace_back("Retire", errorOf(j->Retire(ctx, id, 1)));
  for (const auto& [name, err] : results) EXPECT_TRUE(err.SameAs(ErrClosed())) << name << ": " << err.message();
  // With both conditions true, the cancelled context still wins, because ready asks the context
  // before it looks at closed_.
  got = j->Get(cancelled, id);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(base::ErrCanceled()));
  EXPECT_TRUE(openError(options_).ok());  // the owner lock is released
}

}  // namespace
}  // namespace sceneread
