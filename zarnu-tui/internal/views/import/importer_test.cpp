/*
 * Drives the import wizard without a terminal: keys and pastes go through Model::Update, the
 * commands it returns are run on the spot, and their messages are fed back until none are left. A
 * fake backend scripts the lines and the outcome of an import, and each fixture has its own
 * temporary home, projects directory and screenplay. The tests follow the wizard's steps in order,
 * from cleaning the typed path through title and target to the result, then turn to name
 * collisions and to leaving while an import runs.
 */
#include "zarnu-tui/internal/views/import/importer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "base/env_testing.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/domain/domain_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"

namespace tui::importer {
namespace {

// A backend whose import writes lines and then waits for its context, or
// ends at once with a given error.
class FakeBackend : public domain::RecordingBackend {
 public:
  // The call is recorded by the base class first; the base's own result is dropped, so the fields
  // below decide the outcome.
  base::Error ParseScreenplay(const base::Context& ctx, const std::string& in, const std::string& out,
                              const domain::LineCallback& on_line) override {
    (void)RecordingBackend::ParseScreenplay(ctx, in, out, on_line);
    for (const std::string& line : lines) {
      // An error from the callback ends the import at once and becomes its result, so the lines
      // after it are never sent.
      if (base::Error err = on_line(line)) return err;
    }
    if (block) {
      ctx.Wait();
      // Set after the wait and before the return, so whoever has seen this call return can rely on
      // the flag.
      ended = true;
      return ctx.Err();
    }
    return result;
  }
  std::string GetCLIPath() override { return tool; }
  // The empty second line is there on purpose: the log expected in TitleTargetAndImport has no
  // entry for it, which shows that the wizard drops blank lines.
  std::vector<std::string> lines = {"Parsing in.fountain...", "", "\xe2\x9c\x93 Imported out (change c1)"};
  bool block = false;
  base::Error result;
  // Atomic because LeavingDuringAnImportEndsIt has it set on the import's thread and reads it on
  // the test's.
  std::atomic<bool> ended{false};
  std::string tool = "/fake/zarnu-tools";
};

class FakeServices : public app::ImportServices {
 public:
  domain::Backend& GetBackend() override { return backend; }
  std::string GetProjectsDir() override { return dir; }
  FakeBackend backend;
  std::string dir;
};

class ImporterTest : public ::testing::Test {
 protected:
  ImporterTest() : home_("HOME", dir_.path().c_str()) {
    services_.dir = dir_.path() + "/projects";
    // An error converts to true, so EXPECT_FALSE here means that the directory was made.
    EXPECT_FALSE(base::MkdirAll(services_.dir, 0755));
    screenplay_ = dir_.path() + "/My Play.fountain";
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before a test reads the file.
    std::ofstream(screenplay_) << "INT. ROOM - DAY\n\nHello.\n";
  }
  // Runs the commands a message gives, feeding their messages back.
  void feed(Model& m, const loop::Msg& msg) {
    for (const loop::Msg& next : loop::RunCommand(m.Update(msg))) {
      // Ticks and blinks are dropped: a model that answers each one with the next would keep this
      // recursion going for ever.
      if (std::any_cast<widgets::SpinnerTickMsg>(&next) || std::any_cast<widgets::BlinkMsg>(&next)) continue;
      // A view change is addressed to the program around the wizard, so it is noted and not fed
      // back.
      if (std::any_cast<messages::ViewChangeMsg>(&next)) {
        left_ = true;
        continue;
      }
      feed(m, next);
    }
  }
  void keys(Model& m, std::initializer_list<std::string_view> names) {
    // Each key is fed with all that follows from it before the next one, so in {"enter", "enter"}
    // the second key meets the state the first one settled on.
    for (const term::KeyMsg& k : loop::Keys(names)) feed(m, k);
  }
  void type(Model& m, std::string_view text) {
    for (const term::KeyMsg& k : loop::TypeText(text)) feed(m, k);
  }
  std::string screen(Model& m) { return look::StripStyles(m.View()); }

  // Must stay above home_, whose initializer reads its path: members are built in the order of
  // declaration, and home_ is destroyed before the directory.
  base::ScopedTempDir dir_;
  base::ScopedEnv home_;
  FakeServices services_;
  std::string screenplay_;
  // Nothing sets this back to false, so within one test it can vouch for the first departure and
  // no later one.
  bool left_ = false;
};

// Blank input is no error and gives an empty path. A file URL is known by its scheme in either
// case and loses its localhost, its query and its percent escapes; "~" comes from HOME; doubled
// slashes, "." and ".." are folded, and a relative path stays relative.
TEST(NormalizeInputPathTest, Table) {
  base::ScopedEnv home("HOME", "/home/u");
  const std::pair<std::string, std::string> cases[] = {
      {"  ", ""},
      {"file:///tmp/My%20Play.fountain", "/tmp/My Play.fountain"},
      {"FILE://localhost/tmp/a.fdx?x=1", "/tmp/a.fdx"},
      {"~/sub/../x.fountain", "/home/u/x.fountain"},
      {"~", "/home/u"},
      {"a//b/./c.md", "a/b/c.md"},
  };
  for (const auto& [raw, want] : cases) {
    base::Result<std::string> got = NormalizeInputPath(raw);
    ASSERT_TRUE(got.ok()) << raw;
    EXPECT_EQ(*got, want) << raw;
  }
  // "%zz" is no valid escape. Searching backwards from position 0 matches at the very start or not
  // at all, so the detail after the prefix is left open.
  EXPECT_EQ(NormalizeInputPath("file:///a%zz.fountain").error().message().rfind("invalid file URL: ", 0), 0u);
}

TEST_F(ImporterTest, FileStepRefusals) {
  // Without a chooser the welcome screen's ask still says so; "o" is then
  // a letter of the path, and the help line does not offer the chooser.
  ASSERT_FALSE(HasNativeFilePicker());
  // The true option makes Init ask for the chooser at once; with none to ask, the refusal lands in
  // the input error.
  Model m(services_, {true});
  for (const loop::Msg& msg : loop::RunCommand(m.Init())) feed(m, msg);
  EXPECT_EQ(m.inputError(), "native file picker is only implemented on macOS");
  EXPECT_NE(screen(m).find("enter confirm  |  ctrl+l console  |  esc cancel"), std::string::npos) << screen(m);
  EXPECT_EQ(screen(m).find("o browse native picker"), std::string::npos);
  type(m, "/tmp/o/foo.fountain");
  EXPECT_EQ(m.fileValue(), "/tmp/o/foo.fountain");

  // These files exist, so the first two can be refused for their type alone; README has no
  // extension, and the message quotes an empty one.
  std::ofstream(dir_.path() + "/notes.docx") << "x";
  std::ofstream(dir_.path() + "/README") << "x";
  std::ofstream(dir_.path() + "/UPPER.FDX") << "x";
  const std::pair<std::string, std::string> cases[] = {
      {"", "Please enter a file path"},
      {dir_.path() + "/notes.docx", "Unsupported file type \".docx\". Allowed: .fountain, .fdx, .sbx, .pdf, .txt, .md"},
      {dir_.path() + "/README", "Unsupported file type \"\". Allowed: .fountain, .fdx, .sbx, .pdf, .txt, .md"},
      {dir_.path() + "/missing.fountain", "File not found: " + dir_.path() + "/missing.fountain"},
  };
  for (const auto& [text, want] : cases) {
    // A new model for each case, so that neither text nor error carries over from the one before.
    Model fresh(services_, {});
    feed(fresh, term::PasteMsg{text});
    keys(fresh, {"enter"});
    EXPECT_EQ(fresh.inputError(), want) << text;
  }
  // The name ends in an allowed extension, so it passes the type check and is refused for being a
  // directory.
  ASSERT_FALSE(base::MkdirAll(dir_.path() + "/folder.fountain", 0755));
  Model folder(services_, {});
  feed(folder, term::PasteMsg{dir_.path() + "/folder.fountain"});
  keys(folder, {"enter"});
  EXPECT_EQ(folder.inputError(), "Please select a file, not a directory: " + dir_.path() + "/folder.fountain");
  // Reaching the title step shows that the URL is turned into a path before the file is looked up,
  // and that the extension is compared without regard to case.
  Model upper(services_, {});
  feed(upper, term::PasteMsg{"file://" + dir_.path() + "/UPPER.FDX"});
  keys(upper, {"enter"});
  EXPECT_EQ(upper.state().step, domain::ImportStep::kTitleInput);
}

TEST_F(ImporterTest, AChooserThatAnswers) {
  // The chooser set here stays in force until another is set, and this one captures the fixture.
  // The null at the end of the test takes it away again, which FileStepRefusals also depends on
  // when both run in one process.
  SetNativeFilePickerForTesting([this] { return NativeSelection{screenplay_, false, base::Error()}; });
  Model m(services_, {true});
  for (const loop::Msg& msg : loop::RunCommand(m.Init())) feed(m, msg);
  EXPECT_EQ(m.state().input_path, screenplay_);
  SetNativeFilePickerForTesting([] { return NativeSelection{"", true, base::Error()}; });
  Model cancelled(services_, {true});
  for (const loop::Msg& msg : loop::RunCommand(cancelled.Init())) feed(cancelled, msg);
  EXPECT_EQ(cancelled.inputError(), "File selection canceled");

  // With a chooser "o" asks it and is never typed; the help line offers it.
  Model typed(services_, {});
  EXPECT_NE(screen(typed).find("o browse native picker  |  enter confirm"), std::string::npos) << screen(typed);
  // The "f" is typed; the "o" calls the chooser, still the cancelling one set above, hence the
  // value "f" and the cancel error.
  type(typed, "fo");
  EXPECT_EQ(typed.fileValue(), "f");
  EXPECT_EQ(typed.inputError(), "File selection canceled");
  SetNativeFilePickerForTesting(nullptr);
  EXPECT_FALSE(HasNativeFilePicker());
}

TEST_F(ImporterTest, TitleTargetAndImport) {
  Model m(services_, {});
  feed(m, term::PasteMsg{screenplay_});
  keys(m, {"enter"});
  // This second enter meets the still empty title. A title of spaces gets another message, and the
  // three backspaces then remove exactly those spaces.
  keys(m, {"enter"});
  EXPECT_EQ(m.inputError(), "Please enter a project title");
  type(m, "   ");
  keys(m, {"enter"});
  EXPECT_EQ(m.inputError(), "title cannot be empty");
  keys(m, {"backspace", "backspace", "backspace"});
  // The target is made from the title with its space turned into an underscore: "Kestrel
  // Frequency" gives Kestrel_Frequency.tolq in the projects directory.
  type(m, "Kestrel Frequency");
  keys(m, {"enter"});
  ASSERT_EQ(m.state().step, domain::ImportStep::kDestinationConfirmation);
  // The box wraps the question when the temporary folder is deep.
  EXPECT_TRUE(look::ShowsWrapped(screen(m), "Import to " + services_.dir + "/Kestrel_Frequency.tolq?")) << screen(m);
  // feed runs the import to its end, so the wizard is already at the result when this returns.
  keys(m, {"enter"});
  ASSERT_EQ(m.state().step, domain::ImportStep::kResult);
  EXPECT_EQ(m.state().status, domain::ImportStatus::kSuccess);
  EXPECT_EQ(m.state().logs, (std::vector<std::string>{"Starting import...", "Parsing in.fountain...",
                                                      "\xe2\x9c\x93 Imported out (change c1)"}));
  EXPECT_NE(screen(m).find("Import Successful"), std::string::npos);
  keys(m, {"enter"});
  EXPECT_TRUE(left_);

  // Without the tool.
  services_.backend.tool = "";
  Model no_tool(services_, {});
  feed(no_tool, term::PasteMsg{screenplay_});
  keys(no_tool, {"enter"});
  type(no_tool, "Another");
  // The first enter accepts the title and the second the target: the lack of a tool shows up as a
  // failed import, not as a refusal at an earlier step.
  keys(no_tool, {"enter", "enter"});
  EXPECT_EQ(no_tool.state().status, domain::ImportStatus::kFailed);
  EXPECT_NE(screen(no_tool).find("Error: CLI adapter not available"), std::string::npos);
}

TEST_F(ImporterTest, CollisionsAndSuggestions) {
  for (const char* taken : {"My_Screenplay.tolq", "My_Screenplay_2.tolq"}) {
    ASSERT_FALSE(base::MkdirAll(services_.dir + "/" + taken, 0755));
  }
  // The numbers 1 to 5 are tried and the taken ones left out: with 2 taken, 1, 3, 4 and 5 remain.
  EXPECT_EQ(GenerateSuggestedNames(services_.dir, "My Screenplay"),
            (std::vector<std::string>{"My_Screenplay_1", "My_Screenplay_3", "My_Screenplay_4", "My_Screenplay_5"}));
  Model m(services_, {});
  feed(m, term::PasteMsg{screenplay_});
  keys(m, {"enter"});
  type(m, "My Screenplay");
  keys(m, {"enter"});
  ASSERT_EQ(m.state().step, domain::ImportStep::kCollisionResolution);
  std::string shown = screen(m);
  EXPECT_NE(shown.find("Rename to: My_Screenplay_5"), std::string::npos) << shown;
  // One step down from the entry selected at first reaches the first rename. Enter then starts the
  // import directly, with no confirmation of the target, and changes the directory's name but not
  // the title.
  keys(m, {"down", "enter"});  // the first free name
  EXPECT_EQ(m.state().output_path, services_.dir + "/My_Screenplay_1.tolq");
  EXPECT_EQ(m.state().title, "My Screenplay");
  EXPECT_EQ(m.state().status, domain::ImportStatus::kSuccess);

  // Number 2 exists already, which MkdirAll accepts. With all five taken there is nothing left to
  // suggest.
  for (int i = 1; i <= 5; ++i)
    ASSERT_FALSE(base::MkdirAll(services_.dir + "/My_Screenplay_" + std::to_string(i) + ".tolq", 0755));
  EXPECT_TRUE(GenerateSuggestedNames(services_.dir, "My Screenplay").empty());
}

TEST_F(ImporterTest, LeavingDuringAnImportEndsIt) {
  services_.backend.block = true;
  auto m = std::make_unique<Model>(services_, messages::ImportStartOptions{});
  feed(*m, term::PasteMsg{screenplay_});
  keys(*m, {"enter"});
  type(*m, "Slow");
  keys(*m, {"enter"});
  // The import is a command of its own, run here on a thread as the program
  // runs it: it returns only once the tool has ended, so the end of a run,
  // which waits for its commands, never leaves it at work.
  loop::Cmd start = m->Update(term::Key("enter"));
  // Written on the import's thread and read after the join, so it needs no lock.
  std::vector<loop::Msg> given;
  std::thread import([&] { given = loop::RunCommand(start); });
  // Update has set the step before handing out the command, so this holds however far the thread
  // has got.
  ASSERT_EQ(m->state().step, domain::ImportStep::kExecution);
  EXPECT_NE(screen(*m).find("Running import..."), std::string::npos);
  // Leaving cancels the context the backend waits on; without that the join below would never
  // return.
  keys(*m, {"esc"});
  EXPECT_TRUE(left_);
  import.join();
  EXPECT_TRUE(services_.backend.ended) << "the cancelled context ends the import";
  // Its lines and its end come through the poll, which the wizard no longer
  // reads once it is left.
  for (const loop::Msg& msg : given) {
    EXPECT_FALSE(std::any_cast<messages::ImportCompleteMsg>(&msg)) << "the end is the poll's to give";
  }
}

}  // namespace
}  // namespace tui::importer
