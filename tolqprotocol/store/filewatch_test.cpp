// The file watch: a mark holds while nothing changes its file, and lapses
// at every kind of change a writer, a user or another process can make to
// the file, to a folder on its path or to the queue.
#include "tolqprotocol/store/filewatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/tempdir_testing.h"
#include "base/userns_testing.h"
#include "tolqprotocol/store/filewatch_testing.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

// Four parts, so a present file here takes five kernel watches: the root, analysis, scene, scene_1
// and the file itself. The limits and counts in the tests below are worked out from that five.
constexpr char kRel[] = "analysis/scene/scene_1/scene.json";

// Writes in place: an existing file is truncated and keeps its inode, so hard links to it see the
// write too. The stream closes on return, so the events of the write are queued before the caller
// asks the watch. A failed assertion here leaves put but not the test that called it.
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A package folder inside a projects folder, with one scene's analysis and
// a sibling's.
class FileWatchTest : public testing::Test {
 public:
  // Public, like the rest of the fixture, because the case lambdas reach it through a
  // FileWatchTest&, and a class derived from the fixture may not use protected members through a
  // reference to its base. The first test also calls SetUp again to rebuild the package between
  // its cases.
  void SetUp() override {
    projects_ = dir_.path() + "/projects";
    root_ = projects_ + "/night.tolq";
    put(file(), "{\"title\":\"Fog\"}");
    put(root_ + "/analysis/scene/scene_2/scene.json", "{\"title\":\"Rain\"}");
  }
  std::string file() const { return root_ + "/" + kRel; }
  std::string leaf() const { return root_ + "/analysis/scene/scene_1"; }

  base::ScopedTempDir dir_;
  std::string projects_, root_;
};

// Every case starts from a rebuilt package and a new FileWatch, so neither files nor recorded
// events pass from one case to the next.
TEST_F(FileWatchTest, AMarkLapsesAtEveryChangeOfItsFileOrPath) {
  struct Case {
    const char* what;
    std::function<void(FileWatchTest&)> change;
    bool holds;
    // Runs ahead of Mark, for set-up that would itself lapse the mark: making a hard link changes
    // the file's link count, which the kernel reports as a change of its attributes.
    std::function<void(FileWatchTest&)> before_mark = nullptr;
  };
  // Lies above the root, where no watched folder covers it. A write through this name therefore
  // reaches the mark only through the watch on the file itself, which follows the inode and not a
  // name.
  const std::string outside = dir_.path() + "/elsewhere.json";
  const Case cases[] = {
      {"nothing", [](FileWatchTest&) {}, true},
      {"a file beside it written and removed",
       [](FileWatchTest& t) {
         // These events do arrive, since the file's folder is watched, but they carry a name that
         // no mark leads through. This is why a folder's watch keeps names: without them each
         // temporary file beside a marked one would lapse its mark.
         put(t.leaf() + "/.tolq-tmp-1", "x");
         fs::remove(t.leaf() + "/.tolq-tmp-1");
       },
       true},
      {"another scene's analysis rewritten",
       [](FileWatchTest& t) { put(t.root_ + "/analysis/scene/scene_2/scene.json", "{}"); }, true},
      {"a file of the package outside the path", [](FileWatchTest& t) { put(t.root_ + "/story/ledger.json", "{}"); },
       true},
      {"written in place", [](FileWatchTest& t) { put(t.file(), "{\"title\":\"Snow\"}"); }, false},
      {"the same bytes written again", [](FileWatchTest& t) { put(t.file(), "{\"title\":\"Fog\"}"); }, false},
      {"replaced by a rename",
       [](FileWatchTest& t) {
         // The temporary file's own creation is passed over as in the case above; it is the rename
         // onto scene.json that brings an event for the marked name.
         put(t.leaf() + "/.tolq-tmp-2", "{}");
         fs::rename(t.leaf() + "/.tolq-tmp-2", t.file());
       },
       false},
      {"removed", [](FileWatchTest& t) { fs::remove(t.file()); }, false},
      {"its permissions changed", [](FileWatchTest& t) { ::chmod(t.file().c_str(), 0); }, false},
      {"written through a hard link outside the package",
       [&](FileWatchTest&) { std::ofstream(outside, std::ios::binary | std::ios::trunc) << "{}"; }, false,
       [&](FileWatchTest& t) { fs::create_hard_link(t.file(), outside); }},
      {"its folder replaced",
       [](FileWatchTest& t) {
         // After the put, the path leads to a readable file again, so a look at the path alone
         // would find nothing missing. The mark must lapse by the event of the move.
         fs::rename(t.leaf(), t.dir_.path() + "/old");
         put(t.file(), "{}");
       },
       false},
      {"a folder above it replaced",
       [](FileWatchTest& t) {
         fs::rename(t.root_ + "/analysis", t.dir_.path() + "/old");
         put(t.file(), "{}");
       },
       false},
      {"the package moved and another put in its place",
       [](FileWatchTest& t) {
         fs::rename(t.root_, t.dir_.path() + "/moved.tolq");
         put(t.file(), "{}");
       },
       false},
      {"the folder holding the package replaced",
       [](FileWatchTest& t) {
         // The folder above the root is not watched, so this move queues nothing that the mark
         // looks at. It is found by comparing the device and inode root names now with those in
         // the mark. The old root lives on under old-projects, so its inode cannot be given to the
         // new one, and the bytes are the same as before to show that content plays no part.
         fs::rename(t.projects_, t.dir_.path() + "/old-projects");
         put(t.file(), "{\"title\":\"Fog\"}");
       },
       false},
      {"written by another process",
       [](FileWatchTest& t) {
         base::ChildSpec spec;
         // The shell takes the first argument after the script as $0, so the path reaches it as
         // data and needs no quoting inside the script.
         spec.argv = {"/bin/sh", "-c", "printf '{}' > \"$0\"", t.file()};
         ASSERT_FALSE(base::RunChild(base::Background(), spec));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases move folders to these names, and renaming a folder onto one that is not empty
    // fails, so what the case before left has to go first.
    fs::remove_all(dir_.path() + "/old");
    fs::remove_all(dir_.path() + "/old-projects");
    fs::remove_all(dir_.path() + "/moved.tolq");
    fs::remove_all(projects_);
    fs::remove(outside);
    SetUp();
    if (c.before_mark) c.before_mark(*this);
    FileWatch watch;
    std::optional<FileMark> mark = watch.Mark(root_, kRel);
    ASSERT_TRUE(mark.has_value());
    EXPECT_TRUE(watch.Unchanged(*mark)) << "a mark holds until something changes";
    c.change(*this);
    EXPECT_EQ(watch.Unchanged(*mark), c.holds);
    // The first check has already drained the queue, so this one finds no new event and must
    // answer from what the watch recorded. A lapse kept only for the call that saw the event would
    // fail here.
    EXPECT_EQ(watch.Unchanged(*mark), c.holds) << "a lapsed mark stays lapsed";
    ::chmod(file().c_str(), 0644);
  }
}

// The package is not rebuilt between these cases. That works because what one case creates is on
// no later case's path: scene_9 made by the second, for example, does not touch analysis/location,
// which the third waits for.
TEST_F(FileWatchTest, AnAbsentFileIsMarkedUntilSomethingIsCreatedOnItsPath) {
  struct Case {
    const char* rel;
    const char* created;  // relative to the root
  };
  const Case cases[] = {
      {"analysis/scene/scene_2/missing.json", "analysis/scene/scene_2/missing.json"},
      {"analysis/scene/scene_9/scene.json", "analysis/scene/scene_9/scene.json"},
      {"analysis/location/location_1/location.json", "analysis/character/other.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    FileWatch watch;
    std::optional<FileMark> mark = watch.Mark(root_, c.rel);
    ASSERT_TRUE(mark.has_value());
    // For the first case this lands in the very folder where the marked file is missing, so it
    // shows that an absent name is told apart from its neighbours.
    put(root_ + "/analysis/scene/scene_2/unrelated.json", "{}");
    EXPECT_TRUE(watch.Unchanged(*mark));
    put(root_ + "/" + c.created, "{}");
    const bool on_path = std::string(c.created) == c.rel;
    EXPECT_EQ(watch.Unchanged(*mark), !on_path);
    if (!on_path) {
      // A folder of the path created lapses it as well.
      fs::create_directories(root_ + "/analysis/location/location_1");
      EXPECT_FALSE(watch.Unchanged(*mark));
    }
  }
}

TEST_F(FileWatchTest, NoMarkIsMadeWhereNoWatchCanProveTheFile) {
  fs::create_symlink(file(), root_ + "/analysis/scene/linked.json");
  fs::create_directory_symlink(leaf(), root_ + "/analysis/scene/scene_3");
  FileWatch watch;
  // In order: an empty path, an absolute one, a ".." part, an empty part, a "." part, a link in
  // place of the file and a link in place of a folder. The last two do lead to a real file, but a
  // change along the target's own path would reach no folder watched for the link's.
  for (const char* rel : {"", "/etc/passwd", "../night.tolq/analysis", "analysis//scene", "./analysis",
                          "analysis/scene/linked.json", "analysis/scene/scene_3/scene.json"}) {
    EXPECT_FALSE(watch.Mark(root_, rel).has_value()) << rel;
  }
  EXPECT_FALSE(watch.Mark(root_ + "/missing", kRel).has_value()) << "no root";
  EXPECT_FALSE(watch.Mark(file(), "x").has_value()) << "a root that is a file";

  // Too few watches for the path: nothing is marked.
  FileWatch small(3);
  EXPECT_FALSE(small.Mark(root_, kRel).has_value());
}

using storetest::KernelWatches;

TEST_F(FileWatchTest, AWatchAtItsLimitKeepsTheMarksHeldAndTakesTheRoomOfThoseLetGo) {
  // The kernel's count is compared with this starting value, so that watches held elsewhere do not
  // disturb it. It is checked beside Watches() to show that watches are really removed and not
  // merely forgotten by the FileWatch.
  const size_t before = KernelWatches();
  FileWatch watch(6);  // a path of four parts takes five watches
  std::optional<FileMark> first = watch.Mark(root_, kRel);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(KernelWatches(), before + 5);
  // The sibling needs two watches more, one past the limit: not made, and
  // what it added is gone.
  MarkRefusal why;
  // The root, analysis and scene are shared with the first mark, so the sibling adds its folder
  // and its file: 5 + 2 = 7 against a limit of 6, which leaves it lacking 1.
  EXPECT_FALSE(watch.Mark(root_, "analysis/scene/scene_2/scene.json", &why).has_value());
  EXPECT_EQ(why.room, MarkRoom::kHeld) << "it fits once the first goes";
  EXPECT_EQ(why.lacks, 1u);
  // Read from the kernel before any other call of the watch could sweep, so the refused mark must
  // have taken back its one added watch by itself.
  EXPECT_EQ(KernelWatches(), before + 5);
  // Marks are given to Frees by pointer because a copy of a mark is one more holder: with a copy
  // alive beside it, letting the first go would free nothing.
  const FileMark* firsts[] = {&*first};
  EXPECT_EQ(watch.Frees(firsts), 5u) << "the sibling shares none that stays";
  EXPECT_EQ(watch.Watches(), 5u);
  EXPECT_EQ(KernelWatches(), before + 5);
  EXPECT_TRUE(watch.Unchanged(*first)) << "a mark held keeps holding";
  // Once the first is let go, its folder's and its file's watches go and
  // the sibling fits.
  first.reset();
  // Nothing is removed at the reset itself; this call first drops the watches the first mark left,
  // then sets the sibling's. It reuses the why of the refused call, so a mark that is made must
  // set it back to kEnough.
  std::optional<FileMark> sibling = watch.Mark(root_, "analysis/scene/scene_2/scene.json", &why);
  ASSERT_TRUE(sibling.has_value());
  EXPECT_EQ(why.room, MarkRoom::kEnough);
  EXPECT_EQ(watch.Watches(), 5u);
  EXPECT_EQ(KernelWatches(), before + 5);
  EXPECT_TRUE(watch.Unchanged(*sibling));
  sibling.reset();
  // Has to come before the kernel's count below, since it is this call that removes the watches
  // left by the reset.
  EXPECT_EQ(watch.Watches(), 0u);
  EXPECT_EQ(KernelWatches(), before) << "no mark needs any kernel watch any more";
}

TEST_F(FileWatchTest, TheLimitIsTheLowerOfItsOwnAndHalfTheSystems) {
  struct Case {
    size_t own;
    std::optional<size_t> system;
    size_t limit;
  };
  // Half of 8192 is 4096, and half of 9 is rounded down to 4. Half of 1000000 is far above 6, so
  // the own limit stands, as it does when the system gives no answer. Only the limit of 4 is below
  // the five watches kRel needs, which makes that mark too large rather than held off by others.
  const Case cases[] = {{16384, 8192, 4096}, {16384, 9, 4}, {6, 1000000, 6}, {6, std::nullopt, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.own) + " and " + (c.system ? std::to_string(*c.system) : "none"));
    FileWatch watch(c.own, kFileWatchNames, [&] { return c.system; });
    EXPECT_EQ(watch.Limit(), c.limit);
    MarkRefusal why;
    EXPECT_EQ(watch.Mark(root_, kRel, &why).has_value(), c.limit >= 5);
    EXPECT_EQ(why.room, c.limit < 5 ? MarkRoom::kTooLarge : MarkRoom::kEnough);
  }
  std::optional<size_t> system = SystemWatchLimit();
  ASSERT_TRUE(system.has_value()) << "this machine shows its limit";
  EXPECT_LE(FileWatch().Limit(), *system / 2);
}

TEST_F(FileWatchTest, TheSystemsLimitIsReadAgainWhenTheKernelRefusesAWatch) {
  // In a user namespace of its own, whose limit of watches is its own.
  if (!base::InOwnUserNamespace()) return;
  {
    std::ofstream limit("/proc/sys/user/max_inotify_watches");
    limit << "12";
    // The stream buffers the number, so the write reaches the kernel no later than this close.
    // Checking good() only afterwards lets a refused write show.
    limit.close();
    ASSERT_TRUE(limit.good());
  }
  // The limit read first is too high; read again, it is the kernel's.
  int reads = 0;
  // Answers 1000 to the constructor and 12 from then on, so the limit begins at 500 and the kernel
  // is the first to refuse. The count of reads then shows that the limit was read again for the
  // refusal and not for every mark.
  FileWatch watch(kFileWatchLimit, kFileWatchNames,
                  [&]() -> std::optional<size_t> { return ++reads == 1 ? 1000 : 12; });
  EXPECT_EQ(watch.Limit(), 500u);
  std::vector<FileMark> held;
  MarkRefusal why;
  // The first mark takes five watches and each later one two more, its folder and its file: 5, 7,
  // 9, 11. With the whole room of 12 free at the start, the fifth mark would need 13 and is
  // refused.
  for (int i = 1; i <= 12 && why.room == MarkRoom::kEnough; ++i) {
    const std::string rel = "analysis/scene/scene_" + std::to_string(i) + "/scene.json";
    put(root_ + "/" + rel, "{}");
    std::optional<FileMark> m = watch.Mark(root_, rel, &why);
    if (m) held.push_back(*m);
  }
  // The refused mark needs five watches by itself, which is within the new limit of 6, so it
  // counts as held off and not as too large.
  EXPECT_EQ(why.room, MarkRoom::kHeld) << "the kernel refused a watch that fits once marks go";
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(watch.Limit(), 6u);
  // The limit may fall below what is already held, here to 6. That stops new marks but takes no
  // watch from those made before.
  EXPECT_TRUE(watch.Unchanged(held)) << "the marks made still hold";
}

TEST_F(FileWatchTest, AnOverflowingQueueLapsesEveryMark) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  int64_t limit = 0;
  limit_file >> limit;
  ASSERT_GT(limit, 0);
  // The loop below makes about half as many files as the queue has room for events, so a very long
  // queue would mean far too many of them.
  ASSERT_LE(limit, int64_t{1} << 20) << "a queue this long takes too many files to overflow in a test";
  FileWatch watch;
  std::optional<FileMark> mark = watch.Mark(root_, kRel);
  std::optional<FileMark> other = watch.Mark(root_, "analysis/scene/scene_2/scene.json");
  ASSERT_TRUE(mark && other);
  // Each file created and closed in the watched folder queues two events
  // the mark does not look at; past the queue's length the kernel drops
  // events and says so.
  for (int64_t i = 0; i <= limit / 2 + 16; ++i) {
    const std::string name = leaf() + "/f" + std::to_string(i);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The files went into scene_1's folder alone, so no event names anything on the second mark's
  // path. It lapses because the overflow ends the watch's run: which events were lost cannot be
  // known, so no older mark can be trusted.
  const FileMark both[] = {*mark, *other};
  EXPECT_FALSE(watch.Unchanged(both));
  EXPECT_FALSE(watch.Unchanged(*other));
  std::optional<FileMark> again = watch.Mark(root_, kRel);
  ASSERT_TRUE(again.has_value()) << "marks are made again after an overflow";
  EXPECT_TRUE(watch.Unchanged(*again));
}

TEST_F(FileWatchTest, ManyMarksOfOneRootHoldTogetherUntilOneLapses) {
  FileWatch watch;
  std::vector<FileMark> marks;
  // The third scene does not exist yet, so its mark waits for the name scene_3 in the scene
  // folder, which the other two marks lead through as well.
  for (int i = 1; i <= 3; ++i) {
    const std::string rel = "analysis/scene/scene_" + std::to_string(i) + "/scene.json";
    std::optional<FileMark> m = watch.Mark(root_, rel);
    ASSERT_TRUE(m.has_value()) << rel;
    marks.push_back(*m);
  }
  EXPECT_TRUE(watch.Unchanged(marks));
  put(root_ + "/analysis/scene/scene_3/scene.json", "{}");
  EXPECT_FALSE(watch.Unchanged(marks)) << "the absent third scene's analysis was created";
  // The event for scene_3 came from a folder all three marks share, yet the first two still hold,
  // because changes are kept by name and not by folder.
  EXPECT_TRUE(watch.Unchanged(std::span<const FileMark>(marks.data(), 2)));
  // Asked one by one in a single look, only the changed one lapses.
  const std::vector<const FileMark*> each = {&marks[0], &marks[1], &marks[2]};
  EXPECT_EQ(watch.Holding(each), (std::vector<bool>{true, true, false}));
  put(root_ + "/analysis/scene/scene_1/scene.json", "{\"title\":\"Smoke\"}");
  EXPECT_EQ(watch.Holding(each), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(watch.Holding({}).empty());
}

// A package's story tree beside the analyses: folders two deep, with files
// at each level.
void putStoryTree(const std::string& root) {
  // Makes seven folders, story among them, which with the root gives a tree mark eight watches.
  // Files add none, since a tree watches its folders only. Another folder here would change the
  // counts in the tests that follow.
  put(root + "/story/story.json", "{}");
  put(root + "/story/scene/scene_1/scene.json", "{\"slugline\":\"INT. DOCK\"}");
  put(root + "/story/scene/scene_2/scene.json", "{}");
  put(root + "/story/event/action_1/event.json", "{\"text\":\"Fog.\"}");
  // Left empty on purpose of the cases: a folder without entries must be watched too, or a first
  // file put into it would go unseen.
  fs::create_directories(root + "/story/reference");
}

TEST_F(FileWatchTest, ATreeMarkLapsesAtAnyChangeBelowItsFolder) {
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
    bool holds;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, true},
      {"the analyses beside it rewritten",
       [](const std::string& root) { put(root + "/" + kRel, "{\"title\":\"Snow\"}"); }, true},
      {"a file of the package's root", [](const std::string& root) { put(root + "/media.json", "{}"); }, true},
      {"a file two folders down written in place",
       [](const std::string& root) { put(root + "/story/event/action_1/event.json", "{\"text\":\"Rain.\"}"); }, false},
      {"the same bytes written again",
       [](const std::string& root) { put(root + "/story/scene/scene_1/scene.json", "{\"slugline\":\"INT. DOCK\"}"); },
       false},
      {"a file of the top folder replaced by a rename",
       [](const std::string& root) {
         // Creating .edit is enough to lapse the mark. A tree keeps no list of names to compare
         // with, so an entry that a file's mark would pass over is a change here.
         put(root + "/story/.edit", "{}");
         fs::rename(root + "/story/.edit", root + "/story/story.json");
       },
       false},
      {"a file added to an empty folder", [](const std::string& root) { put(root + "/story/reference/r.json", "{}"); },
       false},
      {"a folder added", [](const std::string& root) { fs::create_directory(root + "/story/scene/scene_3"); }, false},
      {"a folder added to one that held none",
       [](const std::string& root) { fs::create_directory(root + "/story/event/action_1/audio"); }, false},
      {"a folder removed", [](const std::string& root) { fs::remove_all(root + "/story/scene/scene_2"); }, false},
      {"a file given other permissions",
       [](const std::string& root) { ::chmod((root + "/story/scene/scene_2/scene.json").c_str(), 0600); }, false},
      {"a file moved between two of its folders",
       [](const std::string& root) {
         fs::rename(root + "/story/scene/scene_2/scene.json", root + "/story/scene/scene_1/other.json");
       },
       false},
      {"the tree's folder replaced",
       [](const std::string& root) {
         fs::rename(root + "/story", root + "/story-old");
         putStoryTree(root);
       },
       false},
      {"written by another process",
       [](const std::string& root) {
         base::ChildSpec spec;
         spec.argv = {"/bin/sh", "-c", "printf '{}' > \"$0\"", root + "/story/scene/scene_1/scene.json"};
         ASSERT_FALSE(base::RunChild(base::Background(), spec));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::ScopedTempDir dir;
    const std::string root = dir.path() + "/night.tolq";
    put(root + "/" + kRel, "{}");
    putStoryTree(root);
    FileWatch watch;
    std::optional<FileMark> tree = watch.MarkTree(root, "story");
    std::optional<FileMark> file = watch.Mark(root, kRel);
    ASSERT_TRUE(tree && file);
    EXPECT_TRUE(watch.Unchanged(*tree)) << "a tree mark holds until something changes";
    c.change(root);
    EXPECT_EQ(watch.Unchanged(*tree), c.holds);
    EXPECT_EQ(watch.Unchanged(*tree), c.holds) << "a lapsed mark stays lapsed";
    // The string on the right makes this a comparison of text, where two plain literals would be
    // compared by address. The named case is the one that rewrites kRel, so there the file's mark
    // lapses while the tree's holds.
    EXPECT_EQ(watch.Unchanged(*file), c.what != std::string("the analyses beside it rewritten"))
        << "a change in the tree is no change of a file beside it";
  }
}

TEST_F(FileWatchTest, ATreeIsMarkedAbsentOrWhollyWithinTheLimit) {
  // An absent tree holds until its folder is made.
  FileWatch watch;
  std::optional<FileMark> absent = watch.MarkTree(root_, "story");
  ASSERT_TRUE(absent.has_value());
  put(root_ + "/analysis/scene/scene_2/unrelated.json", "{}");
  EXPECT_TRUE(watch.Unchanged(*absent));
  putStoryTree(root_);
  EXPECT_FALSE(watch.Unchanged(*absent));

  // The root, the story folder and its six folders: eight watches. A tree
  // that fits only alone is not marked while another mark is held, and
  // what it added is taken back; one larger than the limit is not marked.
  FileWatch fits(8);
  std::optional<FileMark> file = fits.Mark(root_, kRel);
  ASSERT_TRUE(file.has_value());
  MarkRefusal why;
  EXPECT_FALSE(fits.MarkTree(root_, "story", &why).has_value());
  EXPECT_EQ(why.room, MarkRoom::kHeld);
  // The file's mark holds five of the eight watches. The tree finds the root's and sets three, so
  // it has 4 of its 8 when the limit stops it.
  EXPECT_EQ(why.lacks, 4u) << "of its eight, it found the root's and set three before the limit";
  EXPECT_EQ(fits.Watches(), 5u);
  EXPECT_TRUE(fits.Unchanged(*file));
  file.reset();
  std::optional<FileMark> tree = fits.MarkTree(root_, "story");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(fits.Watches(), 8u);
  EXPECT_TRUE(fits.Unchanged(*tree));
  FileWatch small(7);
  EXPECT_FALSE(small.MarkTree(root_, "story", &why).has_value());
  EXPECT_EQ(why.room, MarkRoom::kTooLarge) << "it fits beside nothing";
  EXPECT_EQ(small.Watches(), 0u);
}

TEST_F(FileWatchTest, WhatLettingMarksGoWouldFreeIsWhatTheirGoingFrees) {
  putStoryTree(root_);
  // Two files' marks, which share the root's and two folders' watches, a
  // copy of the first, and the story tree's (eight folders' watches, the
  // root's among them): fourteen watches.
  enum { kFirst, kSecond, kTree, kCopy };
  struct Case {
    const char* what;
    std::vector<int> going;
    size_t freed;
  };
  // The root's watch serves the files and the tree, so it goes only with the last of them. The
  // first file and its copy free its folder and itself, 2. Adding the second file frees its 2 and
  // the shared analysis and scene, 6. The tree frees its seven folders but not the root, 7. All
  // together free 5 + 2 + 7 = 14.
  const Case cases[] = {
      {"none", {}, 0},
      {"one whose copy stays", {kFirst}, 0},
      {"one given twice, its copy staying", {kFirst, kFirst}, 0},
      {"one with its copy", {kFirst, kCopy}, 2},
      {"both files' with the copy", {kFirst, kCopy, kSecond}, 6},
      {"the tree", {kTree}, 7},
      {"the second file and the tree", {kSecond, kTree}, 9},
      {"all", {kFirst, kSecond, kTree, kCopy}, 14},
  };
  const size_t before = KernelWatches();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileWatch watch;
    std::vector<std::optional<FileMark>> marks = {watch.Mark(root_, kRel),
                                                  watch.Mark(root_, "analysis/scene/scene_2/scene.json"),
                                                  watch.MarkTree(root_, "story")};
    // A copy shares the holds of the first mark and sets no watch, so the total stays 14. It must
    // land at the index kCopy stands for.
    marks.push_back(marks[kFirst]);
    for (const std::optional<FileMark>& m : marks) ASSERT_TRUE(m.has_value());
    ASSERT_EQ(watch.Watches(), 14u);
    std::vector<const FileMark*> going;
    // The pointers are taken once the vector has its final size, since a later push_back could
    // move the marks and leave them dangling.
    for (int i : c.going) going.push_back(&*marks[i]);
    EXPECT_EQ(watch.Frees(going), c.freed);
    EXPECT_EQ(watch.Watches(), 14u) << "counting lets nothing go";
    // A reset leaves its slot empty but in place, so the other indices stay right, and resetting
    // the same one twice does no harm.
    for (int i : c.going) marks[i].reset();
    EXPECT_EQ(watch.Watches(), 14 - c.freed) << "as many go with them";
    EXPECT_EQ(KernelWatches(), before + 14 - c.freed);
  }
}

TEST_F(FileWatchTest, AMarkTheKernelRefusesForAnotherProgramsWatchesSaysWhatItStillLacks) {
  // In a user namespace of its own, with room for 40 watches, 30 of them
  // held by another program of the user; the watch's own limit is far
  // above, so that only the kernel refuses.
  if (!base::InOwnUserNamespace()) return;
  putStoryTree(root_);
  for (int i = 0; i < 20; ++i) fs::create_directories(root_ + "/story/reference/r" + std::to_string(i));
  // The root, the story folder and its 26 folders.
  constexpr size_t kTree = 28;
  {
    std::ofstream limit("/proc/sys/user/max_inotify_watches");
    limit << "40";
    limit.close();
    ASSERT_TRUE(limit.good());
  }
  FileWatch watch(kFileWatchLimit, kFileWatchNames, [] { return std::optional<size_t>(1000000); });
  const size_t before = KernelWatches();
  // Keeps the subtraction below from wrapping around, as size_t has no negative values, and leaves
  // the other holder at least 20 watches.
  ASSERT_LE(before, 10u);
  storetest::WatchHolder other(dir_.path(), 30 - before);
  ASSERT_EQ(other.error(), "");

  MarkRefusal why;
  EXPECT_FALSE(watch.MarkTree(root_, "story", &why).has_value());
  EXPECT_EQ(why.room, MarkRoom::kHeld) << "it fits the watch's limit";
  // 30 of the 40 are taken, so the tree gets ten of its 28 set and lacks 18.
  EXPECT_EQ(why.lacks, kTree - 10) << "the kernel had room for ten";
  EXPECT_EQ(KernelWatches(), before) << "what it added is gone at once";

  // Beside a file's mark (five watches, the root's among them), the tree
  // finds the root's watch and lacks the five more the file's took.
  std::optional<FileMark> file = watch.Mark(root_, kRel);
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(watch.MarkTree(root_, "story", &why).has_value());
  EXPECT_EQ(why.room, MarkRoom::kHeld);
  // The file's mark leaves room for five more. The tree finds the root's watch and sets those
  // five, so it has 6 of 28 and lacks 22. Letting the file go frees only 5, which a holder can
  // tell from Frees is not enough.
  EXPECT_EQ(why.lacks, kTree - 10 + 4);
  const FileMark* files[] = {&*file};
  EXPECT_EQ(watch.Frees(files), 5u);
  EXPECT_TRUE(watch.Unchanged(*file)) << "the mark held keeps holding";
  EXPECT_EQ(KernelWatches(), before + 5);
}

TEST_F(FileWatchTest, NamesPastTheLimitAreDroppedUnlessAMarkStillHoldsThem) {
  constexpr size_t kNames = 64;
  FileWatch watch(kFileWatchLimit, kNames);
  // Marks a reader keeps: an absent file's and a present one's.
  std::optional<FileMark> absent = watch.Mark(root_, "analysis/scene/scene_7/scene.json");
  std::optional<FileMark> present = watch.Mark(root_, kRel);
  ASSERT_TRUE(absent && present);
  // A client naming ever new scenes: each is marked and let go.
  for (int i = 0; i < 100000; ++i) {
    // Each passing mark dies at the end of its turn, but its name stays until the room is needed.
    // At 64 names the next new one makes the watch drop those that no mark holds, which must spare
    // the names of the two marks kept above.
    std::optional<FileMark> passing = watch.Mark(root_, "analysis/scene/scene_x" + std::to_string(i) + "/scene.json");
    ASSERT_TRUE(passing.has_value()) << i;
    ASSERT_LE(watch.Names(), kNames) << i;
  }
  EXPECT_LE(watch.Watches(), 5u) << "absent names take no kernel watch";
  EXPECT_TRUE(watch.Unchanged(*absent)) << "a kept mark of an absent file stays";
  EXPECT_TRUE(watch.Unchanged(*present));
  put(root_ + "/analysis/scene/scene_7/scene.json", "{}");
  EXPECT_FALSE(watch.Unchanged(*absent)) << "and still sees its file made";

  // While every kept name is held, a mark that needs a new one is not made.
  std::vector<FileMark> held;
  // Tries one name more than the limit, so the loop is bound to meet a refusal, and the break on
  // it is the expected end. Names left over from the passing marks are dropped on the way to make
  // room.
  for (int i = 0; i <= static_cast<int>(kNames); ++i) {
    std::optional<FileMark> m = watch.Mark(root_, "analysis/scene/scene_h" + std::to_string(i) + "/scene.json");
    if (!m) break;
    held.push_back(*m);
  }
  EXPECT_EQ(watch.Names(), kNames);
  // The five are analysis, scene, scene_7, scene_1 and scene.json, the first two shared by both
  // marks. The absent file's mark has lapsed by now but is still alive, and it is being alive that
  // holds a name, so 64 - 5 = 59 fit.
  EXPECT_EQ(held.size(), kNames - 5) << "beside the five names the two kept marks lead through";
  EXPECT_FALSE(watch.Mark(root_, "analysis/scene/scene_new/scene.json").has_value());
  EXPECT_TRUE(watch.Mark(root_, "analysis/scene/scene_h0/scene.json").has_value()) << "a held name is reused";
  held.pop_back();
  EXPECT_TRUE(watch.Mark(root_, "analysis/scene/scene_new/scene.json").has_value()) << "once one is let go";
  EXPECT_TRUE(watch.Unchanged(held));
}

}  // namespace
}  // namespace tolq
