// The packs of the Git plane, judged by Git itself. The pack a push builds:
// a history shaped as a package's (a flat folder that grows at each
// commit, nested trees, a merge, content brought back from an earlier
// commit, a mode changed alone), stored partly in packs and partly loose,
// pushed first whole and then commit by commit; the remote must hold
// exactly what the local branches reach and pass git fsck. A stored object
// that does not match its index stops the push before anything is sent.
// The pack a clone receives: indexed here as git index-pack indexes it,
// byte for byte, and refused when it is damaged or lacks a base.
#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/gitplane/clonepack.h"
#include "zarnu-tools/code/src/gitplane/git_testing.h"
#include "zarnu-tools/code/src/gitplane/gitplane.h"
#include "zarnu-tools/code/src/gitplane/packfile.h"
#include "zarnu-tools/code/src/gitplane/pushpack.h"
#include "zarnu-tools/code/src/gitplane/receive_pack.h"
#include "zarnu-tools/code/src/gitplane/standin_testing.h"

namespace tools::gitplane {
namespace {

const std::string kKey = "pack-key-7";

std::string git(const std::string& dir, const std::vector<std::string>& args, bool may_fail = false) {
  return TestGit(dir, args, may_fail);
}

// Every object the refs of the repository at dir reach.
std::set<std::string> reached(const std::string& dir) {
  std::set<std::string> out;
  std::istringstream lines(git(dir, {"rev-list", "--objects", "--all"}));
  for (std::string line; std::getline(lines, line);) out.insert(line.substr(0, 40));
  return out;
}

// A history shaped as a package's, one commit per round: the flat folder
// gains entries and loses one now and then, a nested document changes,
// and some rounds bring back an earlier text, change a mode alone or merge
// a side branch.
void commitRound(const std::string& dir, int round) {
  for (int k = 0; k < 40; ++k) {
    WriteTestFile(dir + "/history/blobs/" + std::to_string(round * 100 + k),
                  "blob " + std::to_string(round * 100 + k) + "\n");
  }
  if (round > 2) std::filesystem::remove(dir + "/history/blobs/" + std::to_string((round - 2) * 100));
  WriteTestFile(dir + "/story/scenes/scene-" + std::to_string(round % 3) + ".json",
                "{\"round\": " + std::to_string(round % 4 == 3 ? 0 : round) + "}\n");
  WriteTestFile(dir + "/text.fountain", std::string(2000, 'a' + static_cast<char>(round % 26)) + "\n");
  if (round == 4)
    std::filesystem::permissions(dir + "/text.fountain", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "round " + std::to_string(round)});
}

TEST(PushPackTest, TheRemoteHoldsWhatTheBranchesReachAndPassesFsck) {
  base::ScopedTempDir tmp;
  StorageStandIn storage(kKey);
  const std::string dir = tmp.path() + "/package";
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  for (int round = 0; round < 6; ++round) commitRound(dir, round);
  // A side branch merged back, then part of the history packed (with
  // deltas) and the rest left loose.
  git(dir, {"checkout", "-q", "-b", "alt/side"});
  commitRound(dir, 6);
  git(dir, {"checkout", "-q", "main"});
  commitRound(dir, 7);
  git(dir, {"merge", "-q", "--no-edit", "-X", "theirs", "alt/side"});
  git(dir, {"repack", "-q", "-a", "-d"});
  for (int round = 8; round < 10; ++round) commitRound(dir, round);

  storage.CreateEmpty("alice", "story");
  const std::string bare = storage.BarePath("alice", "story");
  base::Result<Repository> repo = Repository::Open(dir);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  ASSERT_FALSE(repo->CreateRemote("origin", storage.URL() + "/v1/git/alice/story"));
  std::vector<std::string> stages;
  base::Result<PushOutcome> first = repo->Push("origin", {kKey}, [&](std::string_view stage, int64_t, int64_t) {
    if (stages.empty() || stages.back() != stage) stages.emplace_back(stage);
  });
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(stages, (std::vector<std::string>{"Counting", "Packing", "Sending"}));
  EXPECT_EQ(reached(bare), reached(dir));
  EXPECT_EQ(git(bare, {"fsck", "--strict", "--no-dangling"}), "");
  EXPECT_EQ(git(bare, {"rev-parse", "main", "alt/side"}), git(dir, {"rev-parse", "main", "alt/side"}));
  EXPECT_EQ(git(dir, {"rev-parse", "origin/main"}), git(dir, {"rev-parse", "main"}));

  // Later pushes send what is new, with deltas on what the remote holds.
  for (int round = 10; round < 13; ++round) {
    SCOPED_TRACE(round);
    commitRound(dir, round);
    base::Result<PushOutcome> later = repo->Push("origin", {kKey});
    ASSERT_TRUE(later.ok()) << later.error().message();
    EXPECT_EQ(*later, PushOutcome::kPushed);
    EXPECT_EQ(git(bare, {"rev-parse", "main"}), git(dir, {"rev-parse", "main"}));
  }
  EXPECT_EQ(reached(bare), reached(dir));
  EXPECT_EQ(git(bare, {"fsck", "--strict", "--no-dangling"}), "");
  EXPECT_EQ(*repo->Push("origin", {kKey}), PushOutcome::kUpToDate);

  // A clone of what was pushed holds the same, its pack indexed here.
  git(bare, {"symbolic-ref", "HEAD", "refs/heads/main"});
  const std::string copy = tmp.path() + "/copy";
  base::Result<CloneOutcome> cloned = Clone(storage.URL() + "/v1/git/alice/story", copy, {kKey});
  ASSERT_TRUE(cloned.ok()) << cloned.error().message();
  EXPECT_EQ(reached(copy), reached(dir));
  EXPECT_EQ(git(copy, {"fsck", "--strict", "--no-dangling"}), "");
  EXPECT_EQ(git(copy, {"rev-parse", "HEAD"}), git(dir, {"rev-parse", "main"}));
  EXPECT_EQ(git(copy, {"status", "--porcelain"}), "");

  // A branch rewound behind the remote's is refused before anything goes.
  git(dir, {"reset", "-q", "--hard", "HEAD~1"});
  storage.ClearRequests();
  base::Result<PushOutcome> behind = repo->Push("origin", {kKey});
  ASSERT_FALSE(behind.ok());
  EXPECT_EQ(behind.error().message(), "cannot push non-fastforwardable reference");
  for (const StorageStandIn::Request& r : storage.Requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

TEST(PushPackTest, AStoredObjectThatDoesNotMatchItsIndexStopsThePush) {
  base::ScopedTempDir tmp;
  StorageStandIn storage(kKey);
  const std::string dir = tmp.path() + "/package";
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  for (int round = 0; round < 3; ++round) commitRound(dir, round);
  git(dir, {"repack", "-q", "-a", "-d"});
  // One byte of the pack's last object, in the middle of its compressed
  // bytes, turned over.
  std::string pack;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/.git/objects/pack")) {
    if (e.path().extension() == ".pack") pack = e.path().string();
  }
  ASSERT_FALSE(pack.empty());
  std::filesystem::permissions(pack, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  const auto size = std::filesystem::file_size(pack);
  {
    std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(size - 20 - 3));
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5a);
    f.seekp(static_cast<std::streamoff>(size - 20 - 3));
    f.write(&c, 1);
  }
  storage.CreateEmpty("alice", "story");
  base::Result<Repository> repo = Repository::Open(dir);
  ASSERT_TRUE(repo.ok());
  ASSERT_FALSE(repo->CreateRemote("origin", storage.URL() + "/v1/git/alice/story"));
  base::Result<PushOutcome> pushed = repo->Push("origin", {kKey});
  ASSERT_FALSE(pushed.ok());
  EXPECT_NE(pushed.error().message().find("does not match its pack index"), std::string::npos)
      << pushed.error().message();
  for (const StorageStandIn::Request& r : storage.Requests()) EXPECT_EQ(r.method, "GET") << r.target;
  EXPECT_EQ(git(storage.BarePath("alice", "story"), {"rev-parse", "--verify", "-q", "main"}, true).rfind("failed", 0),
            0u);
}

// The deepest delta chain of the packs of the repository at dir, as git
// verify-pack counts them.
int deepestChain(const std::string& dir) {
  int deepest = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/objects/pack")) {
    if (e.path().extension() != ".idx") continue;
    std::istringstream lines(git(dir, {"verify-pack", "-v", e.path().string()}));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("chain length = ", 0) == 0) deepest = std::max(deepest, std::stoi(line.substr(15)));
    }
  }
  return deepest;
}

// The base of a stored object in dir's packs, as verify-pack names it;
// empty for an object stored whole, "missing" for one in no pack.
std::string storedBase(const std::string& dir, const std::string& oid) {
  for (const auto& e : std::filesystem::directory_iterator(dir + "/objects/pack")) {
    if (e.path().extension() != ".idx") continue;
    std::istringstream lines(git(dir, {"verify-pack", "-v", e.path().string()}));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(oid + " ", 0) != 0) continue;
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      return f.size() >= 7 ? f[6] : "";
    }
  }
  return "missing";
}

// Each version of a tree goes as a delta on the next one, so a history of
// 70 commits would make chains 69 deep; the pushed pack's stay within 50
// (as Git's own push keeps them), the remote keeping the pack as sent. The
// newest version goes whole, and an older one is a delta on a newer one:
// a walk from the newest commit down (the receiver's check that what it
// got is whole) meets each base before its delta.
TEST(PushPackTest, NoDeltaChainOfThePushedPackIsDeeperThanFifty) {
  base::ScopedTempDir tmp;
  StorageStandIn storage(kKey);
  const std::string dir = tmp.path() + "/package";
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  for (int round = 0; round < 70; ++round) {
    for (const std::string& name : {std::to_string(round), std::to_string(round) + "b"}) {
      WriteTestFile(dir + "/history/blobs/" + name, "blob " + name + "\n");
    }
    WriteTestFile(dir + "/story.json", "{\"round\": " + std::to_string(round) + "}\n");
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "round " + std::to_string(round)});
    // The older part stored in a pack, whose deltas are copied.
    if (round == 39) git(dir, {"repack", "-q", "-a", "-d"});
  }
  storage.CreateEmpty("alice", "story");
  const std::string bare = storage.BarePath("alice", "story");
  git(bare, {"config", "receive.unpackLimit", "1"});
  base::Result<Repository> repo = Repository::Open(dir);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  ASSERT_FALSE(repo->CreateRemote("origin", storage.URL() + "/v1/git/alice/story"));
  base::Result<PushOutcome> pushed = repo->Push("origin", {kKey});
  ASSERT_TRUE(pushed.ok()) << pushed.error().message();
  const int deepest = deepestChain(bare);
  EXPECT_LE(deepest, 50);
  EXPECT_GE(deepest, 40);  // the chains did reach toward the cap
  const std::string newest = git(dir, {"rev-parse", "HEAD:history/blobs"});
  EXPECT_EQ(storedBase(bare, newest), "");
  EXPECT_EQ(storedBase(bare, git(dir, {"rev-parse", "HEAD~1:history/blobs"})), newest);
  EXPECT_EQ(reached(bare), reached(dir));
  EXPECT_EQ(git(bare, {"fsck", "--strict", "--no-dangling"}), "");
}

// A received pack's index is the one git index-pack writes for it; a pack
// that is damaged, cut short or thin is refused and nothing is written.
TEST(ClonePackTest, AReceivedPackIsIndexedAsGitIndexesIt) {
  base::ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/package";
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  for (int round = 0; round < 5; ++round) commitRound(dir, round);
  const std::string stem = tmp.path() + "/whole";
  git(dir, {"pack-objects", "-q", "--all", stem});
  std::string pack_path;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    if (e.path().extension() == ".pack") pack_path = e.path().string();
  }
  ASSERT_FALSE(pack_path.empty());
  const std::string pack = ReadTestFile(pack_path);
  const std::string want_idx = ReadTestFile(pack_path.substr(0, pack_path.size() - 5) + ".idx");

  const std::string into = tmp.path() + "/into";
  std::filesystem::create_directories(into);
  git_indexer_progress stats{};
  ASSERT_FALSE(IndexReceivedPack(pack, into, &stats, nullptr, nullptr));
  // git names the pack by its checksum too: <stem>-<checksum>.pack.
  const std::string checksum = std::filesystem::path(pack_path).stem().string().substr(std::string("whole-").size());
  const std::string stem_into = into + "/pack-" + checksum;
  EXPECT_EQ(ReadTestFile(stem_into + ".pack"), pack);
  EXPECT_EQ(ReadTestFile(stem_into + ".idx"), want_idx);
  EXPECT_EQ(stats.indexed_objects, stats.total_objects);
  EXPECT_EQ(stats.indexed_deltas, stats.total_deltas);
  EXPECT_GT(stats.total_deltas, 0u);

  // A thin pack: the last round's objects, deltas on what the one before had.
  git(dir, {"tag", "before"});
  commitRound(dir, 5);
  const std::string thin_dir = tmp.path() + "/thin";
  std::filesystem::create_directories(thin_dir);
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir, "pack-objects", "-q", "--revs", "--thin", "--stdout"};
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir, "GIT_CONFIG_NOSYSTEM=1",
                                      "GIT_CONFIG_GLOBAL=/dev/null"};
  spec.input = std::string("main\n^before\n");
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run));
  std::string damaged = pack;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  struct Case {
    const char* name;
    std::string pack;
    std::string want;
  } cases[] = {
      {"a byte turned over", damaged, "received pack: it does not match its checksum"},
      {"cut short", pack.substr(0, pack.size() / 2), "received pack: it does not match its checksum"},
      {"no pack at all", "PACK", "received pack: no pack header"},
      {"thin", run.out, "received pack: it holds a delta whose base it lacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp.path() + "/refused-" + std::to_string(&c - cases);
    std::filesystem::create_directories(out);
    EXPECT_EQ(IndexReceivedPack(c.pack, out, nullptr, nullptr, nullptr).message(), c.want);
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

TEST(PushPackTest, DeltasApplyOrAreRefused) {
  // Sizes first (base, then target), then copies (0x80 with offset and
  // size bytes) and inserts (a count below 0x80, then the bytes).
  struct Case {
    const char* name;
    std::string base;
    std::string delta;
    std::optional<std::string> want;
  } cases[] = {
      {"a copy and an insert", "hello world", std::string("\x0b\x08\x91\x06\x05", 5) + "\x03" + "big", "worldbig"},
      {"a copy of the whole base", "abc", std::string("\x03\x03\x90\x03", 4), "abc"},
      {"the base's size differs", "abcd", std::string("\x03\x03\x90\x03", 4), std::nullopt},
      {"a copy past the base", "abc", std::string("\x03\x04\x91\x01\x03", 5), std::nullopt},
      {"the target's size differs", "abc", std::string("\x03\x05\x90\x03", 4), std::nullopt},
      {"the reserved op", "abc", std::string("\x03\x03\x00", 3), std::nullopt},
      {"an insert cut short", "abc",
       std::string("\x03\x03\x03"
                   "ab",
                   5),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> got = ApplyDelta(c.base, c.delta);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "bad delta");
    }
  }
}

TEST(PushPackTest, TheReportNamesWhatTheRemoteRefused) {
  auto banded = [](const std::string& inner) { return PktLine("\x01" + inner) + "0000"; };
  const std::vector<std::string> main = {"refs/heads/main"};
  const std::vector<std::string> both = {"refs/heads/main", "refs/heads/alt/x"};
  struct Case {
    const char* name;
    std::string answer;
    bool sideband;
    std::vector<std::string> refs;  // those pushed
    std::string want;               // "" when the push took
  } cases[] = {
      {"taken", PktLine("unpack ok\n") + PktLine("ok refs/heads/main\n") + "0000", false, main, ""},
      {"taken, in band 1", banded(PktLine("unpack ok\n") + PktLine("ok refs/heads/main\n") + "0000"), true, main, ""},
      {"a ref refused",
       PktLine("unpack ok\n") + PktLine("ng refs/heads/main non-fast-forward\n") +
           PktLine("ng refs/heads/alt/x hook declined\n") + "0000",
       false, both, "refs/heads/main: non-fast-forward; refs/heads/alt/x: hook declined"},
      {"a ref not reported", PktLine("unpack ok\n") + PktLine("ok refs/heads/alt/x\n") + "0000", false, both,
       "refs/heads/main: the Git plane did not report it"},
      {"the pack refused", PktLine("unpack index-pack abnormal exit\n") + "0000", false, main,
       "unpack: index-pack abnormal exit"},
      {"the error band",
       PktLine("\x03"
               "disk full\n") +
           "0000",
       true, main, "remote: disk full"},
      {"the remote's control bytes and length",
       PktLine("\x03"
               "\x1b[2Jgone" +
               std::string(300, 'x') + "\n") +
           "0000",
       true, main, "remote: \\x1b[2Jgone" + std::string(192, 'x') + "..."},
      {"no unpack line", PktLine("ok refs/heads/main\n") + "0000", false, main,
       "the Git plane's push report is malformed"},
      {"not pkt-lines", "HTTP/1.1 oops", false, main, "the Git plane's push report is malformed"},
      {"a pkt-line longer than the answer", "00ffunpack ok\n", false, main, "the Git plane's push report is malformed"},
      {"a length below its own four digits", "0003", false, main, "the Git plane's push report is malformed"},
      {"a band packet cut short", banded(PktLine("unpack ok\n")).substr(0, 12), true, main,
       "the Git plane's push report is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckReceivePackReport(c.answer, c.sideband, true, c.refs).message(), c.want);
  }
}

TEST(PushPackTest, TheAdvertisementGivesRefsAndCapabilities) {
  const std::string zero(40, '0');
  const std::string one(40, '1');
  const std::string two(40, '2');
  const std::string head = PktLine("# service=git-receive-pack\n") + "0000";
  base::Result<ReceivePackAdvertisement> empty = ParseReceivePackAdvertisement(
      head + PktLine(zero + " capabilities^{}" + std::string(1, '\0') + "report-status side-band-64k ofs-delta\n") +
      "0000");
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->refs.empty());
  EXPECT_EQ(RequestedCapabilities(empty->capabilities), (std::vector<std::string>{"report-status", "side-band-64k"}));

  base::Result<ReceivePackAdvertisement> two_refs = ParseReceivePackAdvertisement(
      head + PktLine(one + " refs/heads/main" + std::string(1, '\0') + "report-status\n") +
      PktLine(two + " refs/heads/alt/x\n") + PktLine(two + " refs/tags/v^{}\n") + "0000");
  ASSERT_TRUE(two_refs.ok()) << two_refs.error().message();
  EXPECT_EQ(two_refs->refs.size(), 2u);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &two_refs->refs.at("refs/heads/alt/x"));
  EXPECT_EQ(std::string(hex), two);
  EXPECT_EQ(RequestedCapabilities(two_refs->capabilities), std::vector<std::string>{"report-status"});

  for (const std::string& bad :
       {std::string("<html>"), PktLine("# service=git-upload-pack\n") + "0000",
        head + PktLine("xyz refs/heads/main\n") + "0000", head + PktLine(one + " main\n"), head + "0003",
        head + "0fff" + one + " refs/heads/main\n",
        head + PktLine(std::string(40, 'g') + " refs/heads/main\n") + "0000",
        PktLine("# service=git-receive-pack\n") + PktLine(one + " refs/heads/main\n") + "0000"}) {
    base::Result<ReceivePackAdvertisement> refused = ParseReceivePackAdvertisement(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message().rfind("the Git plane's ref advertisement is malformed: ", 0), 0u);
  }
}

}  // namespace
}  // namespace tools::gitplane
