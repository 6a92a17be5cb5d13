// Races between processes: each child is forked, waits at a gate that the
// parent opens for all at once, and reports through its exit status or a
// pipe. Every wait for a child is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/fault_fs_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::MediaDoc;
using storetest::TestPackage;

// Forks children that each run body(i) after the gate opens and exit with
// its result; collects their exit statuses (-1 for a child that did not end
// normally or in time).
class Children {
 public:
  explicit Children(int n, const std::function<int(int)>& body, const std::function<void(int, int)>& setup = {}) {
    int gate[2];
    EXPECT_EQ(::pipe(gate), 0);
    for (int i = 0; i < n; ++i) {
      if (setup) setup(i, 0);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(body(i));
      }
      if (setup) setup(i, 1);
      pids_.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // opens the gate for every child at once
  }

  // Waits for every child, killing those still running after the limit.
  std::vector<int> Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(limit);
    std::vector<int> codes(pids_.size(), -1);
    size_t left = pids_.size();
    std::vector<bool> done(pids_.size(), false);
    while (left > 0) {
      for (size_t i = 0; i < pids_.size(); ++i) {
        if (done[i]) continue;
        int status = 0;
        if (::waitpid(pids_[i], &status, WNOHANG) == pids_[i]) {
          done[i] = true;
          --left;
          codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
      if (left == 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        for (size_t i = 0; i < pids_.size(); ++i) {
          if (!done[i]) {
            ::kill(pids_[i], SIGKILL);
            ::waitpid(pids_[i], nullptr, 0);
          }
        }
        ADD_FAILURE() << "children still running after the limit";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return codes;
  }

 private:
  std::vector<pid_t> pids_;
};

std::string MediaBytes(const std::vector<std::string>& assets) {
  std::string out = "{\n  \"assets\": [";
  for (size_t i = 0; i < assets.size(); ++i) out += std::string(i ? "," : "") + "\n    \"" + assets[i] + "\"";
  return out + (assets.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

class ProcessRaceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(); }
};

// Exactly one of two creators wins, with its bytes whole; with or without
// hard links.
TEST_P(ProcessRaceTest, TwoProcessesCreateOneDocument) {
  const bool hard_links = GetParam();
  for (int round = 0; round < 10; ++round) {
    TestPackage pkg;
    Children children(2, [&](int i) {
      base::FaultInjectingFileSystem fs;
      base::ScopedFileSystemForTesting use(fs);
      if (!hard_links) fs.FailFrom(base::FsOp::kLink, 1, EXDEV);
      MediaDoc doc;
      doc.assets = std::vector<std::string>{"child" + std::to_string(i), std::string(4096, 'a' + i)};
      base::Error err = Create(base::Background(), pkg.root(), "", &doc);
      if (!err) return 0;
      if (base::Is(err, ErrAlreadyExists())) return 1;
      std::fprintf(stderr, "child %d: %s\n", i, err.message().c_str());
      return 2;
    });
    std::vector<int> codes = children.Wait();
    ASSERT_EQ(codes.size(), 2u);
    ASSERT_TRUE((codes[0] == 0 && codes[1] == 1) || (codes[0] == 1 && codes[1] == 0))
        << "round " << round << ": " << codes[0] << " " << codes[1];
    const int winner = codes[0] == 0 ? 0 : 1;
    EXPECT_EQ(pkg.Read("media.json"), MediaBytes({"child" + std::to_string(winner), std::string(4096, 'a' + winner)}));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pkg.root())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"media.json"}) << "no temporary file stays";
  }
}

INSTANTIATE_TEST_SUITE_P(HardLinks, ProcessRaceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Link" : "ExclusiveOpen"; });

// N processes append M entries each to media.json: every call that reported
// success is in the file exactly once, and nothing else is.
TEST(MediaAppendTest, EveryReportedSuccessSurvives) {
  storetest::BindTestDocumentTypes();
  constexpr int kProcesses = 4;
  constexpr int kEntries = 15;
  TestPackage pkg;
  std::vector<int> read_ends(kProcesses, -1);
  std::vector<int> write_ends(kProcesses, -1);
  Children children(
      kProcesses,
      [&](int i) {
        for (int m = 0; m < kEntries; ++m) {
          const std::string entry = "p" + std::to_string(i) + "-" + std::to_string(m);
          base::Error err = UpdateOrCreate<MediaDoc>(base::Background(), pkg.root(), "", [&](MediaDoc* doc) {
            if (!doc->assets) doc->assets.emplace();
            doc->assets->push_back(entry);
            return base::Error();
          });
          const std::string line = (err ? "fail " : "ok ") + entry + "\n";
          if (::write(write_ends[i], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
        }
        return 0;
      },
      [&](int i, int phase) {
        if (phase == 0) {  // before the fork: the child's pipe
          int p[2];
          ASSERT_EQ(::pipe(p), 0);
          read_ends[i] = p[0];
          write_ends[i] = p[1];
        } else {  // after the fork, in the parent
          ::close(write_ends[i]);
        }
      });
  std::vector<int> codes = children.Wait();
  std::set<std::string> succeeded;
  int failed = 0, reported = 0;
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(codes[i], 0) << "child " << i;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(read_ends[i], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(read_ends[i]);
    std::istringstream lines(text);
    for (std::string outcome, entry; lines >> outcome >> entry;) {
      ++reported;
      if (outcome == "ok") {
        succeeded.insert(entry);
      } else {
        ++failed;
      }
    }
  }
  EXPECT_EQ(reported, kProcesses * kEntries) << "every call reported";
  MediaDoc stored;
  ASSERT_FALSE(jsonx::Unmarshal(pkg.Read("media.json"), &stored));
  ASSERT_TRUE(stored.assets);
  const std::multiset<std::string> in_file(stored.assets->begin(), stored.assets->end());
  EXPECT_EQ(in_file.size(), stored.assets->size());
  EXPECT_EQ(std::set<std::string>(in_file.begin(), in_file.end()), succeeded) << failed << " calls failed";
  EXPECT_EQ(in_file.size(), succeeded.size()) << "no entry twice";
}

}  // namespace
}  // namespace tolq
