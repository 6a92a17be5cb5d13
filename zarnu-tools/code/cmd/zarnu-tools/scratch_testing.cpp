/*
 * Runs the built program for tests inside a throwaway home and work folder, so a test can judge it
 * by exit code, output and files. A Scratch holds the folders and the environment; its Tool
 * variants put the binary's path before the arguments and hand everything to runProgram, while
 * RunOnTerminal spawns the program itself on a pseudo-terminal with the same settings. Packages
 * are handed out as copies, either of one import shared by the test program or of prepared folders
 * kept on disk between runs under a file lock. Failures are recorded through gtest, so a returned
 * value may follow a failed expectation.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/filelock.h"
#include "base/filepath.h"
#include "base/path_length_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tools/code/src/credentials/credentials.h"

namespace tools::cmd {

namespace {

// A loopback port that nothing listens on.
constexpr char kClosedProxy[] = "http://127.0.0.1:9";

// Keeps git independent of the machine: no system or global configuration is read, the identity is
// fixed so that commits work and give the same names everywhere, and a request for credentials
// fails instead of waiting at a prompt.
std::map<std::string, std::string> gitEnv(const std::string& home) {
  return {{"HOME", home},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_AUTHOR_NAME", "tester"},
          {"GIT_AUTHOR_EMAIL", "tester@localhost"},
          {"GIT_COMMITTER_NAME", "tester"},
          {"GIT_COMMITTER_EMAIL", "tester@localhost"},
          {"GIT_TERMINAL_PROMPT", "0"}};
}

// The sample imported once for the whole test program, in a scratch
// folder removed when the program ends. A child forked from the program
// that ends through exit() leaves it to the program.
struct ImportedTemplate {
  // pkg is built from dir, and members are initialized in the order they are declared, so dir must
  // stay declared before pkg.
  ImportedTemplate() : owner(::getpid()), dir(new base::ScopedTempDir), pkg(dir->path() + "/sample.tolq") {
    ChildOutcome o = runProgram({ZARNU_TOOLS_BINARY, "parser", "parse", "--json", "--output", pkg, SampleFountain()},
                                dir->path(), {{"HOME", dir->path()}, {"ZARNU_HOME", ""}});
    EXPECT_EQ(o.code, 0) << o.err;
  }
  ~ImportedTemplate() {
    // A forked child has a copy of this object but another process id, so it skips the removal.
    // That is why dir is a plain pointer: a member object would be destroyed in the child
    // regardless of this test.
    if (::getpid() == owner) delete dir;
  }
  ImportedTemplate(const ImportedTemplate&) = delete;
  ImportedTemplate& operator=(const ImportedTemplate&) = delete;

  pid_t owner;
  base::ScopedTempDir* dir;
  std::string pkg;
};

const std::string& importedTemplate() {
  // The import runs at the first call and once per process, so a program whose tests never ask for
  // the sample doesn't pay for it.
  static ImportedTemplate imported;
  return imported.pkg;
}

// "<size>.<modification time in nanoseconds>" of the file at path (a link
// followed); "missing" when there is none.
std::string fileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "missing";
  // A file of 10 bytes changed at 2 s and 5 ns gives "10.2000000005". The nanoseconds let a
  // rewrite of equal size within the same second still count as a change.
  const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return std::to_string(st.st_size) + "." + std::to_string(mtime);
}

// The key of a kept prepared package: the identity of each input a
// preparation may read.
std::string preparedKey() {
  // The inputs are the tool, the running test program, whose code does the preparing, and the
  // sample story. Rebuilding either program or editing the sample gives a new key.
  return fileIdentity(ZARNU_TOOLS_BINARY) + "-" + fileIdentity("/proc/self/exe") + "-" + fileIdentity(SampleFountain());
}

// Copies the folder from to to (which must not exist), as a test step.
void copyFolder(const std::string& from, const std::string& to) {
  // If the target were an existing folder, cp would put the copy inside it, one level too deep.
  // The -a keeps modes, times and links as they are.
  ChildOutcome o = runProgram({"cp", "-a", from, to});
  EXPECT_EQ(o.code, 0) << "cp -a " << from << " " << to << ": " << o.err;
}

}  // namespace

std::string SampleFountain() { return std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"; }

std::string ReadTestdata(const std::string& name) {
  return ReadFile(std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/cmd/zarnu-tools/testdata/" + name);
}

// A file that can't be opened reads as an empty string without a failure; use Exists where the
// difference matters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ASSERT_TRUE needs a function that returns void, and it leaves just this function: the caller
// carries on after a failed write.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// lstat looks at the link itself, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Snapshots a folder so that two states can be compared as maps. Keys are paths with dir cut off,
// so "/t/w/a/b" under "/t/w" becomes "/a/b"; a folder has the value "/" and a file its bytes,
// which shows additions, removals and edits alike.
std::map<std::string, std::string> TreeOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().string().substr(dir.size());
    out[rel] = e.is_directory() ? "/" : ReadFile(e.path().string());
  }
  return out;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Lists several spellings of folder paths, each with the folder to run from, the path as given and
// the path it really leads to. Every case has its own number after stem, so the cases can share
// one work folder; the numbered folders themselves are not created here.
std::vector<SpelledFolder> SpellingsOf(const Scratch& s, const std::string& stem) {
  namespace fs = std::filesystem;
  const std::string work = s.work();
  fs::create_directories(work + "/elsewhere/dir");
  fs::create_directories(work + "/deep/x");
  std::error_code ec;
  fs::create_directory_symlink(work + "/elsewhere/dir", work + "/far", ec);
  auto folder = [&](int n) { return stem + "-" + std::to_string(n); };
  auto resolved = [](const std::string& path) { return fs::weakly_canonical(path).string(); };
  // The system follows the link before it applies "..", so work/far/../stem-0 lands in
  // work/elsewhere. Shortening the text alone would give work/stem-0, the last value of this
  // entry.
  std::vector<SpelledFolder> out = {
      {"a link elsewhere, then ..", work, work + "/far/../" + folder(0), work + "/elsewhere/" + folder(0), "",
       work + "/" + folder(0)},
      {"an inner ./", work, work + "/./" + folder(1), work + "/" + folder(1), "", ""},
      {"a doubled separator", work, work + "//" + folder(2), work + "/" + folder(2), "", ""},
      {"a trailing slash", work, work + "/" + folder(3) + "/", work + "/" + folder(3), "", ""},
      {"a relative path from another folder", work + "/deep/x", "../../" + folder(4), work + "/" + folder(4), "", ""},
  };
  std::string padded = work + "/";
  const std::string last = folder(5);
  // Each "./" adds two bytes without changing the target, and one more "/" fills an odd remainder.
  // With 10 bytes so far, a last name of 6 and a limit of 21, two rounds reach 14, and the extra
  // slash makes 15 + 6 = 21.
  const size_t longest = base::LongestPathAt(work);
  while (padded.size() + 2 + last.size() <= longest) padded += "./";
  if (padded.size() + last.size() < longest) padded += "/";
  out.push_back({"padded with ./ to the longest path", work, padded + last, work + "/" + last, "", ""});
  EXPECT_EQ(out.back().given.size(), longest);
  for (SpelledFolder& f : out) {
    // A given path that is already clean stands as it is; otherwise the resolved target is
    // expected. weakly_canonical is used because the last part need not exist yet.
    f.named = base::filepath::IsClean(f.given) ? f.given : resolved(f.reached);
  }
  return out;
}

void ExpectRuns(const Scratch& s, const std::vector<std::string>& prefix, const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string named;
    // The joined command line goes into the trace, so a failed row can be told from the others in
    // the table.
    for (const std::string& a : args) named += (named.empty() ? "" : " ") + a;
    SCOPED_TRACE(named);
    ChildOutcome o = s.Tool(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

Scratch::Scratch() : home_(tmp_.path() + "/home"), work_(tmp_.path() + "/work") {
  ::mkdir(home_.c_str(), 0755);
  ::mkdir(work_.c_str(), 0755);
  // Web requests are sent to a proxy port where nothing listens, so a test that tries to reach the
  // network fails quickly instead of depending on it. NO_PROXY leaves local test servers
  // reachable.
  env_ = {{"HOME", home_},
          {"ZARNU_HOME", ""},
          {"ZARNU_CUSTODY_PATH", ""},
          {"NO_COLOR", "1"},
          {"https_proxy", kClosedProxy},
          {"HTTPS_PROXY", kClosedProxy},
          {"http_proxy", kClosedProxy},
          {"ALL_PROXY", kClosedProxy},
          {"NO_PROXY", "localhost,127.0.0.1,::1"}};
}

ChildOutcome Scratch::Tool(const std::vector<std::string>& args) const { return ToolIn(work_, args); }

ChildOutcome Scratch::ToolWithInput(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, work_, env_, input);
}

// Install runs inside the test process while the tool runs as a child, so the path is set in both
// environments; otherwise the two would look at different files. setenv affects the whole test
// process, not this Scratch alone.
std::string Scratch::InstallDefinitions() {
  const std::string path = root() + "/custody.json";
  env_["ZARNU_CUSTODY_PATH"] = path;
  ::setenv("ZARNU_CUSTODY_PATH", path.c_str(), 1);
  auto [ids, err] = credentials::Install(base::Background());
  EXPECT_FALSE(err) << err.message();
  return path;
}

ChildOutcome Scratch::ToolIn(const std::string& dir, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir, env_);
}

ChildOutcome Scratch::ToolPassing(const std::vector<std::string>& args,
                                  const std::vector<base::PassedDescriptor>& pass) const {
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, work_, env_, std::nullopt, pass);
}

// Each caller gets its own copy, so a test may change the package without spoiling the template
// for later ones. The name must be new within the work folder.
std::string Scratch::ImportSample(const std::string& name) const {
  const std::string target = work_ + "/" + name;
  copyFolder(importedTemplate(), target);
  return target;
}

// Returns a private copy of a package that is costly to prepare. prepare runs just when no entry
// exists for the current key; its folder is then copied into the store and, on success, removed,
// so it must return one that can be given up.
std::string Scratch::PreparedPackage(const std::string& kind, const std::string& name,
                                     const std::function<std::string()>& prepare) const {
  namespace fs = std::filesystem;
  const std::string target = work_ + "/" + name;
  // <build>/test-packages/<kind>/<key>/package, made in a temporary folder
  // beside the keys and renamed into place.
  const std::string kept = std::string(ZARNU_TOOLS_PREPARED_DIR) + "/" + kind;
  std::error_code ec;
  fs::create_directories(kept, ec);
  EXPECT_FALSE(ec) << kept << ": " << ec.message();
  // Test programs running side by side may want the same package, so the wait has to outlast
  // another program's whole preparation. The lock file lies beside the kept folder because the
  // clearing below would delete it from inside.
  base::FileLockWait wait;
  wait.interval = std::chrono::milliseconds(20);
  wait.limit = std::chrono::duration_cast<std::chrono::milliseconds>(base::ScaledBound(std::chrono::minutes(5)));
  base::Result<base::FileLockRelease> held = base::LockFileExclusive(kept + ".lock", wait);
  if (!held.ok()) {
    ADD_FAILURE() << "lock " << kept << ".lock: " << held.error().message();
    return target;
  }
  const std::string entry = kept + "/" + preparedKey();
  // Checked under the lock, so a program that waited for another one finds the finished entry and
  // doesn't prepare it again.
  if (!Exists(entry)) {
    // What an earlier build kept, and what a preparer that was killed
    // left, goes: only the holder of the lock makes anything here.
    for (const auto& e : fs::directory_iterator(kept, ec)) fs::remove_all(e.path(), ec);
    const std::string made = prepare();
    // HasFailure covers the whole current test, so an earlier failed expectation also keeps the
    // result out of the store. The test still gets its copy.
    if (testing::Test::HasFailure()) {  // kept for no one
      copyFolder(made, target);
      (*held)();
      return target;
    }
    // mkdtemp writes the real name over the X's, so this string must be changeable. Being inside
    // the kept folder puts it on the same file system as the entry, which the rename needs.
    std::string making = kept + "/.making-XXXXXX";
    if (::mkdtemp(making.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp " << making << ": " << std::strerror(errno);
    } else {
      copyFolder(made, making + "/package");
      if (!testing::Test::HasFailure()) {
        // The entry appears in one step and complete; a preparer killed earlier leaves a folder
        // under another name, which is never taken for an entry.
        fs::rename(making, entry, ec);
        EXPECT_FALSE(ec) << "rename " << making << " " << entry << ": " << ec.message();
      }
    }
    fs::remove_all(made, ec);
  }
  // Copied before the lock is released, since a holder with a different key would clear this
  // entry.
  copyFolder(entry + "/package", target);
  (*held)();
  return target;
}

// Reports the outcome without judging it, for tests that expect git to fail; Git below is the form
// that demands success.
ChildOutcome Scratch::GitRun(const std::string& dir, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, "", gitEnv(home_));
}

std::string Scratch::Git(const std::string& dir, const std::vector<std::string>& args) const {
  ChildOutcome o = GitRun(dir, args);
  EXPECT_EQ(o.code, 0) << "git " << (args.empty() ? "" : args.front()) << ": " << o.err;
  while (!o.out.empty() && (o.out.back() == '\n' || o.out.back() == ' ')) o.out.pop_back();
  return o.out;
}

// Runs the tool as if at a keyboard and returns what the terminal showed. Each reply pairs a text
// to wait for with the bytes to type, which must include their own newline; they are sent in
// order.
std::string RunOnTerminal(const Scratch& s, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& replies) {
  int master = -1, slave = -1;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams are the same terminal, so the output returned mixes standard output
  // and standard error.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, master);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var(*e);
    // Split at the first "=", so "A=b=c" gives the name A and the value "b=c".
    vars[var.substr(0, var.find('='))] = var.substr(var.find('=') + 1);
  }
  for (const auto& [name, value] : s.env()) {
    // An empty value in the scratch environment means that the variable is removed, not set to an
    // empty string.
    if (value.empty()) {
      vars.erase(name);
    } else {
      vars[name] = value;
    }
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  // envp points into the strings of env, and argv below into those of all, so neither vector may
  // change before the spawn.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {ZARNU_TOOLS_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  // The parent must also give up its own end of the terminal, or the read below would never report
  // that the child has closed it.
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);

  std::string shown;
  size_t next = 0;
  const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
  while (std::chrono::steady_clock::now() < deadline) {
    // The search covers everything shown so far, so two replies waiting for the same text are sent
    // one after the other without a second prompt.
    if (next < replies.size() && shown.find(replies[next].first) != std::string::npos) {
      const std::string& reply = replies[next].second;
      EXPECT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      ++next;
    }
    struct pollfd p = {master, POLLIN, 0};
    // Wakes at least every 200 ms to look at the deadline, even when the command prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the child closed the terminal
    shown.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  pid_t ended = 0;
  // Allows 100 waits of 50 ms, about 5 seconds, for the command to exit; a command still running
  // is then killed and reaped so that it doesn't outlive the test.
  for (int i = 0; i < 100 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) ::poll(nullptr, 0, 50);
  if (ended == 0) {
    ADD_FAILURE() << "the command did not end: " << shown;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  return shown;
}

}  // namespace tools::cmd
