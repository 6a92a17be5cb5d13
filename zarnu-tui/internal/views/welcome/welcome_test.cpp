/*
 * Drives the home screen by hand, without a running loop: a fixture feeds messages to the model,
 * runs the commands it returns and feeds their results back until none is left. Navigation
 * requests are recorded instead of followed, and a fake service supplies the listings, which a
 * test changes between keys. Deletions work on real temporary folders, so the checks look at both
 * the screen and the disk.
 */
#include "zarnu-tui/internal/views/welcome/welcome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fileio.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"
#include "zarnu-tui/internal/messages/messages.h"

namespace tui::welcome {
namespace {

// A set err wins over projects, so a test can make the next listing fail without emptying the
// list.
class FakeServices : public app::WelcomeServices {
 public:
  domain::Config GetConfig() override { return config; }
  base::Result<std::vector<domain::Project>> GetProjects(const base::Context&) override {
    ++listings;
    if (err) return err;
    return projects;
  }
  domain::Config config;
  std::vector<domain::Project> projects;
  base::Error err;
  // Lets a test tell that a key started no listing.
  int listings = 0;
};

domain::Project project(std::string title, std::string path) {
  domain::Project p;
  p.title = std::move(title);
  p.path = std::move(path);
  p.parsed = "complete";
  p.ingested = "incomplete";
  p.scene_count = 12;
  return p;
}

class WelcomeTest : public ::testing::Test {
 protected:
  // Feeds msg and the messages its commands give back (not navigation).
  void feed(Model& m, const loop::Msg& msg) {
    // Runs depth first: a result's own follow-ups are handled before the next result. Ticks are
    // dropped, since they only animate and could keep the recursion going.
    for (const loop::Msg& next : loop::RunCommand(m.Update(msg))) {
      if (std::any_cast<widgets::SpinnerTickMsg>(&next) || std::any_cast<widgets::BlinkMsg>(&next)) continue;
      if (const auto* change = std::any_cast<messages::ViewChangeMsg>(&next)) {
        navigated_.push_back(*change);
        continue;
      }
      feed(m, next);
    }
  }
  void start(Model& m) {
    // The size goes in before Init's results, so the listing arrives at a model that has its
    // dimensions.
    feed(m, loop::WindowSizeMsg{100, 30});
    for (const loop::Msg& msg : loop::RunCommand(m.Init())) {
      if (!std::any_cast<widgets::SpinnerTickMsg>(&msg)) feed(m, msg);
    }
  }
  std::string screen(Model& m) { return look::StripStyles(m.View()); }

  base::ScopedTempDir dir_;
  FakeServices services_;
  std::vector<messages::ViewChangeMsg> navigated_;
};

TEST_F(WelcomeTest, ListKeysAndLoading) {
  services_.projects = {project("Night Ferry", "/p/nf.tolq"), project("The Kestrel Frequency", "/p/k.tolq")};
  Model m(services_);
  feed(m, loop::WindowSizeMsg{100, 30});
  EXPECT_NE(screen(m).find("Discovering projects..."), std::string::npos);
  for (const char* key : {"r", "enter", "c"}) feed(m, term::Key(key));
  EXPECT_TRUE(navigated_.empty()) << "the loading page swallows keys";
  // Init has not run yet, so a listing here could only come from the r key.
  EXPECT_EQ(services_.listings, 0);
  start(m);
  std::string shown = screen(m);
  EXPECT_NE(shown.find("Projects (2)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("parsed:complete  ingested:pending  |  scenes:12  chars:0  locations:0"), std::string::npos);
  EXPECT_NE(shown.find("Active AI: provider ollama, model qwen3"), std::string::npos);

  // The filter narrows the list; enter opens the highlighted match.
  for (const term::KeyMsg& k : loop::Keys({"/", "k", "e", "s", "enter"})) feed(m, k);
  // The first enter only ended the typing of the filter; this one opens. The match is second in
  // the full list, so getting it shows that the filter decided, not the first row.
  feed(m, term::Key("enter"));
  ASSERT_EQ(navigated_.size(), 1u);
  EXPECT_EQ(navigated_[0].view_name, "project");
  EXPECT_EQ(std::any_cast<domain::Project>(navigated_[0].data).title, "The Kestrel Frequency");
  feed(m, term::Key("c"));
  EXPECT_TRUE(std::any_cast<messages::ImportStartOptions>(navigated_.back().data).open_native_file_picker);
  feed(m, term::Key("g"));
  EXPECT_EQ(navigated_.back().view_name, "settings");

  services_.err = base::Error::New("disk gone");
  // The fake still holds both projects, but its error takes precedence, so the refresh fails.
  feed(m, term::Key("r"));
  EXPECT_NE(screen(m).find("Error: failed to discover projects: disk gone"), std::string::npos);
  EXPECT_NE(screen(m).find("Press r to retry"), std::string::npos);
}

TEST_F(WelcomeTest, DeleteAskAndRefuse) {
  std::string pkg = dir_.path() + "/Harbour.tolq";
  ASSERT_FALSE(base::MkdirAll(pkg + "/story", 0755));
  std::string notes = dir_.path() + "/notes";
  ASSERT_FALSE(base::MkdirAll(notes, 0755));
  // A manifest does not make notes a package: without the .tolq ending its deletion must be
  // refused.
  std::ofstream(notes + "/manifest.json") << "{}";
  services_.projects = {project("Harbour", pkg), project("notes", notes)};
  Model m(services_);
  start(m);
  feed(m, term::Key("d"));
  EXPECT_NE(screen(m).find("Delete 'Harbour'? y confirm  |  n cancel"), std::string::npos);
  feed(m, term::Key("x"));
  EXPECT_NE(screen(m).find("Delete 'Harbour'?"), std::string::npos) << "other keys leave the question";
  // Set before the confirming key, because feed runs the deletion and what follows from it within
  // that one call. The next d then falls on notes.
  services_.projects = {project("notes", notes)};
  feed(m, term::Key("y"));
  EXPECT_FALSE(base::ReadFile(pkg + "/story").ok());
  struct stat st;
  EXPECT_NE(::stat(pkg.c_str(), &st), 0) << "the folder is gone";
  EXPECT_NE(screen(m).find("Deleted project: Harbour.tolq"), std::string::npos) << screen(m);

  feed(m, term::Key("d"));
  feed(m, term::Key("enter"));
  EXPECT_NE(screen(m).find("refusing to delete non-project path: " + notes), std::string::npos);
  EXPECT_EQ(::stat(notes.c_str(), &st), 0);
  feed(m, term::Key("d"));
  feed(m, term::Key("esc"));
  EXPECT_NE(screen(m).find("Delete cancelled"), std::string::npos);
}

TEST(DeleteProjectPathTest, OnlyPackageFolders) {
  base::ScopedTempDir dir;
  std::string target = dir.path() + "/target";
  ASSERT_FALSE(base::MkdirAll(target + "/keep", 0755));
  std::string link = dir.path() + "/link.tolq";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Has the right ending but is a file, so it passes the extension check and fails the folder
  // check.
  std::ofstream(dir.path() + "/file.tolq") << "x";
  EXPECT_EQ(DeleteProjectPath("  ").message(), "project path is empty");
  EXPECT_EQ(DeleteProjectPath(dir.path() + "/file.tolq").message(),
            "project path is not a directory: " + dir.path() + "/file.tolq");
  EXPECT_EQ(DeleteProjectPath(dir.path() + "/none.tolq").message().rfind("project not found: ", 0), 0u);
  ASSERT_FALSE(DeleteProjectPath(link));
  struct stat st;
  // lstat looks at the link itself; stat would fail for a link left dangling too.
  EXPECT_NE(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(::stat((target + "/keep").c_str(), &st), 0) << "a link goes, never what it points to";
}

TEST(RowTextTest, StatusAndGitLines) {
  domain::Project p;
  EXPECT_EQ(look::StripStyles(StatusLine(p)), "parsed:unknown  ingested:unknown  |  scenes:0  chars:0  locations:0");
  // An empty state reads unknown, while incomplete reads pending.
  p.parsed = p.ingested = "incomplete";
  EXPECT_NE(look::StripStyles(StatusLine(p)).find("parsed:pending  ingested:pending"), std::string::npos);
  EXPECT_EQ(GitStatusLine(p), "");
  p.git_repo = true;
  EXPECT_EQ(look::StripStyles(GitStatusLine(p)), "no changes  local-only");
  p.git_has_remote = p.git_has_upstream = true;
  p.git_ahead_count = 2;
  p.git_behind_count = 1;
  p.git_changed_files = 1;
  p.git_added_count = 7;
  p.git_deleted_count = 3;
  EXPECT_EQ(look::StripStyles(GitStatusLine(p)), "1 file  ahead 2  behind 1  +7  -3");
  // With an upstream, zero ahead and zero behind read synced; zero added and deleted counts leave
  // out the + and - parts.
  p.git_ahead_count = p.git_behind_count = 0;
  p.git_changed_files = 4;
  p.git_added_count = p.git_deleted_count = 0;
  EXPECT_EQ(look::StripStyles(GitStatusLine(p)), "4 files  synced");
  // The remote is still set, which is why this reads no-upstream and not local-only.
  p.git_has_upstream = false;
  EXPECT_EQ(look::StripStyles(GitStatusLine(p)), "4 files  no-upstream");
}

}  // namespace
}  // namespace tui::welcome
