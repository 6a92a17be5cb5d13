// The dashboard's shared reads through the built daemon: what one client
// does decides no other's answer. A client that gives up the first read of
// a feature-length package part-way (a time limit, a reload, a window
// closed) leaves the read to end for everyone, and readers waiting on that
// build get the whole model; a client that shuts only its sending side is
// answered; a client that goes still stops the tool child its read
// started; a story file changed outside a commit is seen at the next read
// as a freshly started daemon sees it; clients that give up while another
// program holds the story lock leave no thread or socket behind; and with
// the few file watches of an older kernel the daemon keeps half of them
// for the user's other programs.
// Every answer is held against one of a daemon started afresh on the
// package as it then stands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/featurescript_testing.h"
#include "base/fileio.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/userns_testing.h"
#include "custody/url.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"
#include "zarnud/internal/server/server_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using std::chrono::milliseconds;
using tolq::JsonValue;

JsonValue decoded(const std::string& body) {
  JsonValue v;
  EXPECT_FALSE(v.UnmarshalJSON(body, jsonx::Strict())) << body.substr(0, 200);
  return v;
}

// Runs the built tool with args in dir; its error output on failure.
void tool(const std::string& dir, const std::vector<std::string>& args) {
  base::ChildSpec spec;
  spec.argv = {daemontest::Daemon::ToolsBinary()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.dir = dir;
  spec.env = std::vector<std::string>{"HOME=" + dir, "PATH=/usr/bin:/bin", "NO_COLOR=1"};
  spec.keep_stdout = false;
  spec.keep_stderr = true;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  ASSERT_FALSE(err) << args[0] << ": " << err.message() << "\n" << run.err;
}

// One request's raw bytes with the daemon's token.
std::string request(const daemontest::Daemon& d, const std::string& path, bool close = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + d.token() +
         (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
}

// An answer read off a raw connection.
struct RawAnswer {
  int status = 0;
  std::string body;
};

// The status and body of the whole answer in raw (by its length or its
// chunks).
RawAnswer parse(const std::string& raw) {
  RawAnswer a;
  const size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  const std::string head = raw.substr(0, head_end);
  std::string rest = raw.substr(head_end + 4);
  if (head.find("Transfer-Encoding: chunked") == std::string::npos) {
    a.body = rest;
    return a;
  }
  for (size_t at = 0;;) {
    const size_t line = rest.find("\r\n", at);
    if (line == std::string::npos) return RawAnswer{};
    const size_t size = std::stoul(rest.substr(at, line - at), nullptr, 16);
    if (size == 0) return a;
    a.body += rest.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
}

// The answer to a client that sends its request, shuts down its sending
// side (as `nc -N` and some HTTP/1.0 scripts do) and waits.
RawAnswer halfClosedGet(const daemontest::Daemon& d, const std::string& path) {
  const int fd = server::DialTCP(d.port());
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  EXPECT_TRUE(server::SendAll(fd, request(d, path, true)));
  ::shutdown(fd, SHUT_WR);
  const std::string raw = server::ReadUntil(fd, "\r\n0\r\n\r\n", milliseconds(60000));
  ::close(fd);
  return parse(raw);
}

// A package imported by the built tool from the sample or the
// feature-length script (about 190 scenes, whose model takes longer to
// build than the clients below wait), with the dashboard's read paths.
class SharedReadsDaemonTest : public testing::Test {
 public:
  void SetUp() override { tolqdatatest::BindTypes(); }

  void importFeature() {
    const std::string script = benchtest::FeatureScreenplay(ZARNU_SOURCE_DIR);
    ASSERT_FALSE(script.empty());
    const std::string file = dir_.path() + "/feature.fountain";
    std::ofstream(file) << script;
    root_ = dir_.path() + "/feature.tolq";
    ASSERT_NO_FATAL_FAILURE(tool(dir_.path(), {"parser", "parse", "--output", root_, file}));
    q_ = "?projectPath=" + custody::QueryEscape(root_);
  }
  void importSample() {
    base::Result<std::string> imported = tolqdatatest::ImportSample(dir_.path());
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    root_ = *imported;
    q_ = "?projectPath=" + custody::QueryEscape(root_);
  }

  std::string summary() const { return "/api/dashboard/summary" + q_; }
  std::string scenes() const { return "/api/dashboard/scenes" + q_; }
  std::string composition() const { return "/api/dashboard/composition" + q_; }
  // The three forms of a scene's detail.
  std::vector<std::string> details(const std::string& scene) const {
    const std::string rest = "/dashboard/detail" + q_ + "&section=scenes&id=" + scene;
    return {"/api" + rest, "/api/v1" + rest, "/api/v1" + rest + "&detail=prompts"};
  }

  // The bodies of paths from d, each answered 200.
  static std::vector<std::string> bodies(const daemontest::Daemon& d, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
      server::Reply r = d.Do("GET", p);
      EXPECT_EQ(r.status, 200) << p << ": " << r.body.substr(0, 300);
      out.push_back(r.body);
    }
    return out;
  }
  // What a daemon started now answers for paths.
  static std::vector<std::string> fresh(const std::vector<std::string>& paths) {
    daemontest::Daemon d;
    EXPECT_TRUE(d.Start());
    std::vector<std::string> out = bodies(d, paths);
    EXPECT_EQ(d.Stop(), 0);
    return out;
  }

  // A commit by the tool while the daemon runs: one more character.
  void commitCharacter(const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(
        tool(dir_.path(), {"graph", "write", "character", R"({"name":")" + name + R"("})", "--tolq", root_}));
  }

  base::ScopedTempDir dir_;
  std::string root_, q_;
};

TEST_F(SharedReadsDaemonTest, ClientsThatGiveUpTheFirstReadLeaveEveryAnswerWhole) {
  ASSERT_NO_FATAL_FAILURE(importFeature());
  const std::vector<std::string> paths = {summary(), scenes()};
  // A daemon no client gives up on, which reads the package first after
  // each commit: its answers are those of one started afresh then, and how
  // long its first read takes is how long a model's build takes now.
  daemontest::Daemon reference;
  ASSERT_TRUE(reference.Start());
  std::vector<std::string> want;
  milliseconds build{0};
  auto readReference = [&] {
    const auto began = std::chrono::steady_clock::now();
    want = bodies(reference, {summary()});
    build = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    want.push_back(bodies(reference, {scenes()})[0]);
  };
  ASSERT_NO_FATAL_FAILURE(readReference());
  // Rounds of a warm daemon's first read, then of its first read after a
  // commit, each given up at another share of the build: its first part
  // reads and checks the committed files, the rest reads the documents,
  // and the hang-ups spread over both. Readers that come while the build
  // runs wait on it.
  const double shares[] = {0.25, 0.5, 0.75, 0.4, 0.65, 0.9};
  std::unique_ptr<daemontest::Daemon> warm;
  for (size_t round = 0; round < std::size(shares); ++round) {
    const bool after_commit = round % 2 == 1;
    if (after_commit) {
      ASSERT_NO_FATAL_FAILURE(commitCharacter("Visitor " + std::to_string(round)));
      ASSERT_NO_FATAL_FAILURE(readReference());
    } else {
      if (warm) {
        EXPECT_EQ(warm->Stop(), 0);
      }
      warm = std::make_unique<daemontest::Daemon>();
      ASSERT_TRUE(warm->Start());
    }
    const milliseconds delay(static_cast<int64_t>(shares[round] * static_cast<double>(build.count())));
    SCOPED_TRACE(std::string(after_commit ? "the first read after a commit" : "the first read") + ", given up after " +
                 std::to_string(delay.count()) + " of " + std::to_string(build.count()) + " ms");
    const int first = server::DialTCP(warm->port());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(server::SendAll(first, request(*warm, paths[round % 2])));
    std::this_thread::sleep_for(delay / 4);
    std::vector<server::Reply> waiting(4);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < waiting.size(); ++i) {
      readers.emplace_back([&, i] { waiting[i] = warm->Do("GET", paths[i % 2]); });
    }
    std::this_thread::sleep_for(delay - delay / 4);
    ::close(first);
    for (std::thread& t : readers) t.join();
    for (size_t i = 0; i < waiting.size(); ++i) {
      EXPECT_EQ(waiting[i].status, 200) << waiting[i].body.substr(0, 300);
      EXPECT_EQ(waiting[i].body, want[i % 2]) << "a reader that waited on the build: " << paths[i % 2];
    }
    const std::vector<std::string> seen = bodies(*warm, paths);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(seen[i], want[i]) << "a later reader: " << paths[i];
  }
  EXPECT_EQ(warm->Stop(), 0);
  EXPECT_EQ(fresh(paths), want) << "a daemon started now answers the same";
  EXPECT_EQ(reference.Stop(), 0);
}

TEST_F(SharedReadsDaemonTest, AClientThatShutsItsSendingSideIsAnsweredColdAndWarm) {
  ASSERT_NO_FATAL_FAILURE(importSample());
  const std::vector<std::string> paths = {summary(), scenes(), "/api/v1/dashboard/scenes" + q_, composition()};
  const std::vector<std::string> want = fresh(paths);
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  for (const char* state : {"cold", "warm"}) {
    SCOPED_TRACE(state);
    for (size_t i = 0; i < paths.size(); ++i) {
      RawAnswer a = halfClosedGet(d, paths[i]);
      EXPECT_EQ(a.status, 200) << paths[i] << ": " << a.body.substr(0, 300);
      EXPECT_EQ(a.body, want[i]) << paths[i];
    }
  }
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(SharedReadsDaemonTest, AClientThatGoesStillStopsTheToolChildOfItsRead) {
  ASSERT_NO_FATAL_FAILURE(importSample());
  querytest::FakeTool fake(FAKE_TOOLS_BINARY);
  const std::string pid_file = dir_.path() + "/grandchild.pid";
  fake.Answer("voice seed", "{}");  // at start-up
  daemontest::DaemonOptions options;
  options.env = fake.DaemonEnv();
  options.env.push_back("FAKE_GRANDCHILD_PID=" + pid_file);
  options.env.push_back("FAKE_STALL_MS=60000");
  daemontest::Daemon d(options);
  ASSERT_TRUE(d.Start());
  JsonValue characters = decoded(d.Do("GET", "/api/dashboard/characters" + q_).body);
  ASSERT_FALSE(characters.array.empty());
  const std::string id = characters.array[0].object.at("id").string;
  ::unlink(pid_file.c_str());  // the stand-in's runs at start-up left one

  // A character's detail asks the graph through the tool, which stalls.
  const int fd = server::DialTCP(d.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(server::SendAll(fd, request(d, "/api/dashboard/detail" + q_ + "&section=characters&id=" + id)));
  std::string pid;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(20));
       pid.empty() && std::chrono::steady_clock::now() < end;) {
    if (base::Result<std::string> read = base::ReadFile(pid_file); read.ok()) pid = *read;
    if (pid.empty()) usleep(10000);
  }
  ASSERT_FALSE(pid.empty()) << "the tool never ran";
  ::close(fd);
  const pid_t grandchild = std::stoi(pid);
  bool gone = false;
  for (int i = 0; i < 4 && !gone; ++i) gone = base::ProcessGone(grandchild);  // each waits up to 5 s
  EXPECT_TRUE(gone) << "the tool's group outlived its client";
  ASSERT_EQ(fake.RunsOf("graph query character").size(), 1u);
  EXPECT_EQ(d.Stop(), 0);
}

// What the daemon holds of threads and of sockets now.
struct Held {
  size_t threads = 0;
  size_t sockets = 0;
};

Held heldBy(pid_t pid) {
  Held h;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(proc + "/task", ec)) {
    (void)t;
    ++h.threads;
  }
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (target.rfind("socket:", 0) == 0) ++h.sockets;
  }
  return h;
}

// Waits, within a generous bound, until done holds; whether it did.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Whether an exclusive hold on the package's story lock could be had now.
bool storyLockFree(const std::string& root) {
  const int fd = ::open((root + "/history/story-transaction.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Another program holding the package's story lock exclusively, as a
// writer stopped half-way or a long checkpoint does, until Release.
class LockHolder {
 public:
  explicit LockHolder(const std::string& root)
      : root_(root),
        holder_({"/usr/bin/flock", "--exclusive", "--close", root + "/history/story-transaction.lock", "/bin/cat"}) {}
  // Whether it holds the lock (waiting for it to be taken).
  bool Holds() const {
    return holder_.started() && eventually([&] { return !storyLockFree(root_); });
  }
  void Release() {
    holder_.CloseInput();
    (void)holder_.Wait();
  }

 private:
  std::string root_;
  mutable base::InteractiveChild holder_;
};

// Clients that send their request and give up after a second, as
// `curl -m 1` does, all at once.
void giveUpAfterASecond(const daemontest::Daemon& d, const std::vector<std::string>& paths) {
  std::vector<std::thread> clients;
  for (const std::string& path : paths) {
    clients.emplace_back([&d, path] {
      const int fd = server::DialTCP(d.port());
      if (fd < 0) return;
      (void)server::SendAll(fd, request(d, path, true));
      (void)server::ReadUntil(fd, "\r\n\r\n", milliseconds(1000));
      ::close(fd);
    });
  }
  for (std::thread& c : clients) c.join();
}

TEST_F(SharedReadsDaemonTest, ReadsGivenUpWhileTheStoryLockIsHeldElsewhereLeaveNothingWaiting) {
  ASSERT_NO_FATAL_FAILURE(importSample());
  const std::vector<std::string> want = fresh({summary(), scenes()});
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  ASSERT_EQ(bodies(d, {summary()}), std::vector<std::string>{want[0]});
  const Held before = heldBy(d.pid());

  auto holder = std::make_unique<LockHolder>(root_);
  ASSERT_TRUE(holder->Holds());
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) paths.push_back(i % 2 == 0 ? summary() : scenes());
  giveUpAfterASecond(d, paths);
  Held now;
  EXPECT_TRUE(eventually([&] {
    now = heldBy(d.pid());
    return now.threads <= before.threads && now.sockets <= before.sockets;
  })) << "threads "
      << before.threads << " then " << now.threads << ", sockets " << before.sockets << " then " << now.sockets;

  // A client that shuts its sending side is answered at once: the daemon
  // cannot tell it from one that went, so its wait for the lock ends.
  const RawAnswer half = halfClosedGet(d, summary());
  EXPECT_EQ(half.status, 500) << half.body;
  EXPECT_NE(half.body.find("QUERY_FAILED"), std::string::npos) << half.body;

  holder->Release();
  const auto freed = std::chrono::steady_clock::now();
  EXPECT_EQ(bodies(d, {summary(), scenes()}), want);
  EXPECT_LT(std::chrono::steady_clock::now() - freed, base::ScaledBound(std::chrono::seconds(1)));
  EXPECT_EQ(halfClosedGet(d, summary()).body, want[0]) << "and answered whole once the lock is free";

  // Held again: clients give up, and the daemon ends at SIGTERM within
  // the server's limit.
  holder = std::make_unique<LockHolder>(root_);
  ASSERT_TRUE(holder->Holds());
  giveUpAfterASecond(d, {summary(), scenes(), summary()});
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10)) << d.Stderr();
  holder->Release();
}

// The namespace's own limit of file watches, the common default before
// Linux 5.11.
constexpr size_t kNamespaceWatches = 8192;

// The kernel watches of pid's notification queues, by the inode each
// watches (the "inotify wd:" lines of its descriptors' information).
std::vector<std::string> watchedInodes(pid_t pid) {
  std::vector<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream in(fd.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("inotify wd:", 0) != 0) continue;
      const size_t at = line.find(" ino:");
      inodes.push_back(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
    }
  }
  return inodes;
}

// The inode of path in the hexadecimal form of those lines.
std::string inodeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(st.st_ino));
  return hex;
}

// Whether another program of the user can still set a watch.
bool anotherProgramCanWatch(const std::string& dir) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  const bool added = ::inotify_add_watch(fd, dir.c_str(), IN_CREATE) >= 0;
  ::close(fd);
  return added;
}

// The dashboard's summary and scene list of the package at root.
std::vector<std::string> dashboardReads(const std::string& root) {
  const std::string q = "?projectPath=" + custody::QueryEscape(root);
  return {"/api/dashboard/summary" + q, "/api/dashboard/scenes" + q};
}

// The package at root and n - 1 copies of it beside it (stem-1.tolq ...).
std::vector<std::string> withCopies(const std::string& root, const std::string& stem, int n) {
  std::vector<std::string> roots = {root};
  const std::string folder = root.substr(0, root.rfind('/'));
  for (int i = 1; i < n; ++i) {
    roots.push_back(folder + "/" + stem + "-" + std::to_string(i) + ".tolq");
    std::filesystem::copy(root, roots.back(), std::filesystem::copy_options::recursive);
  }
  return roots;
}

// Writes bytes to the kernel setting at path; its error, else none.
std::string writeSetting(const std::string& path, const std::string& bytes) {
  std::ofstream out(path);
  out << bytes;
  out.close();
  return out.good() ? "" : "cannot write " + path;
}

TEST_F(SharedReadsDaemonTest, WithTheWatchesOfAnOlderKernelTheDaemonLeavesRoomForOtherPrograms) {
  // In a user and mount namespace of its own, whose limits are its own.
  if (!base::InOwnUserNamespace()) return;

  // The namespace's own limit, and the machine's as this namespace shows
  // it: a file of the same value mounted over it here.
  ASSERT_EQ(writeSetting("/proc/sys/user/max_inotify_watches", std::to_string(kNamespaceWatches)), "");
  const std::string shown = dir_.path() + "/max_user_watches";
  ASSERT_EQ(writeSetting(shown, std::to_string(kNamespaceWatches) + "\n"), "");
  ASSERT_EQ(::mount(shown.c_str(), "/proc/sys/fs/inotify/max_user_watches", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);

  // Eight packages of the feature-length script.
  ASSERT_NO_FATAL_FAILURE(importFeature());
  const std::vector<std::string> roots = withCopies(root_, "feature", 8);
  std::vector<std::vector<std::string>> want;
  {
    daemontest::Daemon reference;
    ASSERT_TRUE(reference.Start());
    for (const std::string& root : roots) want.push_back(bodies(reference, dashboardReads(root)));
    EXPECT_EQ(reference.Stop(), 0);
  }

  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  std::vector<bool> watched_at_read(roots.size(), false);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < roots.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", package " + std::to_string(i));
      EXPECT_EQ(bodies(d, dashboardReads(roots[i])), want[i]) << "as a fresh daemon answers";
      const std::vector<std::string> inodes = watchedInodes(d.pid());
      EXPECT_LE(inodes.size(), kNamespaceWatches / 2) << "half the watches are left to other programs";
      EXPECT_TRUE(anotherProgramCanWatch(dir_.path()));
      const std::string story = inodeOf(roots[i] + "/story");
      watched_at_read[i] = std::find(inodes.begin(), inodes.end(), story) != inodes.end();
      EXPECT_TRUE(watched_at_read[i]) << "the package just read is kept";
    }
  }
  // The packages whose states made room for later ones have given up
  // their watches.
  const std::vector<std::string> inodes = watchedInodes(d.pid());
  size_t kept = 0;
  for (const std::string& root : roots) {
    kept += std::find(inodes.begin(), inodes.end(), inodeOf(root + "/story")) != inodes.end() ? 1 : 0;
  }
  EXPECT_LT(kept, roots.size()) << inodes.size() << " watches";
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(SharedReadsDaemonTest, APackageTooLargeForTheWatchesLeavesTheSmallOnesKept) {
  // In a user namespace of its own, with room for few watches: the daemon
  // keeps half of them, enough for four copies of the sample and too few
  // for the feature-length script's folders.
  if (!base::InOwnUserNamespace()) return;
  constexpr size_t kFewWatches = 3000;
  ASSERT_EQ(writeSetting("/proc/sys/user/max_inotify_watches", std::to_string(kFewWatches)), "");

  ASSERT_NO_FATAL_FAILURE(importFeature());
  const std::string feature = root_;
  ASSERT_NO_FATAL_FAILURE(importSample());
  const std::vector<std::string> small = withCopies(root_, "sample", 4);
  const std::vector<std::string> feature_want = fresh(dashboardReads(feature));
  std::vector<std::vector<std::string>> small_want;
  for (const std::string& root : small) small_want.push_back(fresh(dashboardReads(root)));

  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  // Which of the small packages' story folders the daemon watches.
  auto kept = [&] {
    const std::vector<std::string> inodes = watchedInodes(d.pid());
    std::vector<bool> out;
    for (const std::string& root : small) {
      out.push_back(std::find(inodes.begin(), inodes.end(), inodeOf(root + "/story")) != inodes.end());
    }
    return out;
  };
  const std::vector<bool> all(small.size(), true);
  for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(bodies(d, dashboardReads(small[i])), small_want[i]);
  ASSERT_EQ(kept(), all) << "the four fit together";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(bodies(d, dashboardReads(feature)), feature_want) << "as a fresh daemon answers";
    EXPECT_EQ(kept(), all) << "a package that cannot fit drops no kept state";
    const std::vector<std::string> inodes = watchedInodes(d.pid());
    EXPECT_EQ(std::find(inodes.begin(), inodes.end(), inodeOf(feature + "/story")), inodes.end())
        << "what its marks added is gone";
    EXPECT_LE(inodes.size(), kFewWatches / 2);
    for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(bodies(d, dashboardReads(small[i])), small_want[i]);
  }
  EXPECT_EQ(d.Stop(), 0);
}

// Rewrites the JSON document at path with edit applied to it, in place,
// as a user's editor or another program would, without a commit.
void editInPlace(const std::string& path, const std::function<void(JsonValue&)>& edit) {
  base::Result<std::string> bytes = base::ReadFile(path);
  ASSERT_TRUE(bytes.ok()) << path;
  JsonValue doc = decoded(*bytes);
  edit(doc);
  base::Result<std::string> encoded = jsonx::Marshal(doc);
  ASSERT_TRUE(encoded.ok());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *encoded;
}

TEST_F(SharedReadsDaemonTest, AStoryFileEditedOutsideACommitIsSeenAtTheNextRead) {
  ASSERT_NO_FATAL_FAILURE(importSample());
  daemontest::Daemon warm;
  ASSERT_TRUE(warm.Start());
  JsonValue rows = decoded(warm.Do("GET", scenes()).body);
  ASSERT_GT(rows.array.size(), 3u);
  const std::string scene = rows.array[3].object.at("id").string;
  JsonValue detail = decoded(warm.Do("GET", details(scene)[0]).body);
  const JsonValue& events = detail.object["item"].object["events"];
  ASSERT_GE(events.array.size(), 2u);
  const std::string event = events.array[1].object.at("id").string;

  struct Case {
    const char* what;
    std::string path;  // below the package
    std::function<void(const std::string& file)> change;
  };
  const Case cases[] = {
      {"a scene's heading", "story/scene/" + scene + "/scene.json",
       [](const std::string& file) {
         editInPlace(file, [](JsonValue& d) { d.object["slugline"] = JsonValue::String("EXT. LIGHTHOUSE - DAWN"); });
       }},
      {"an event's text", "story/event/" + event + "/event.json",
       [](const std::string& file) {
         editInPlace(file, [](JsonValue& d) { d.object["text"] = JsonValue::String("Nobody speaks. Nobody moves."); });
       }},
      {"an event document that no longer decodes, read as an incomplete entry", "story/event/" + event + "/event.json",
       [](const std::string& file) { std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"text\":"; }},
  };
  std::vector<std::string> paths = {scenes(), summary(), composition()};
  for (const std::string& p : details(scene)) paths.push_back(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = bodies(warm, paths);
    c.change(root_ + "/" + c.path);
    const std::vector<std::string> seen = bodies(warm, paths);
    const std::vector<std::string> want = fresh(paths);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(seen[i], want[i]) << paths[i];
    EXPECT_NE(seen[0], before[0]) << "the scene list shows the edit";
    EXPECT_NE(seen[2], before[2]) << "the composition shows the edit";
    EXPECT_EQ(bodies(warm, paths), seen) << "and so it stays";
  }
  EXPECT_EQ(warm.Stop(), 0);
}

}  // namespace
}  // namespace zarnud::api
