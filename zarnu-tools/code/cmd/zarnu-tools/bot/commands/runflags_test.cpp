/*
 * Checks how a run's command line is parsed, what it opens and closes, and where its log lines end
 * up. Table supplies openers that append each step to a shared log and can be told to fail at one
 * of them, so the tests compare whole sequences of opening and closing. The terminal tests use
 * pseudo-terminals, in one case put in place of the process's standard error, and compare the
 * bytes that arrive there. The last two tests apply the same table and expectations to the
 * single-analysis session helpers: their flags, base directory, JSON output and cleanup.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/liveclock.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/progressline.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/session.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"

namespace tools::botcmd::commands {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// A mock provider that records its closing in the shared log. Only the record is made; the base
// class's Close is not called.
class loggedProvider : public tools::bot::mock::MockProvider {
 public:
  explicit loggedProvider(Log log) : log_(std::move(log)) {}
  base::Error Close() override {
    log_->push_back("close provider");
    return {};
  }

 private:
  Log log_;
};

// An in-memory storage that records its closing and then really closes, returning the base class's
// result.
class loggedStorage : public storage::MemoryStorage {
 public:
  explicit loggedStorage(Log log) : log_(std::move(log)) {}
  base::Error Close() override {
    log_->push_back("close storage");
    return storage::MemoryStorage::Close();
  }

 private:
  Log log_;
};

// A table whose openers log what they do; fail names the opener to fail.
struct Table {
  // Shared with the providers and storages made below, which add their close entries after the
  // opener has returned.
  Log log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<Dependencies> deps = std::make_shared<Dependencies>();
  // One of "key", "provider", "storage" or "registry"; empty lets every opener succeed.
  std::string fail;
  // What the provider opener was given, so that a test can tell a resolved key or model from one
  // passed by flag.
  std::string asked_key, asked_model;
  explicit Table(std::string fail_at = "") : fail(std::move(fail_at)) {
    // The openers capture this, so a Table has to stay in place and outlive the calls made through
    // deps. The entry is logged before the failure check, which is why a failing step still
    // appears in the log.
    deps->ResolveAPIKey = [this](const base::Context&, const std::string& p) -> base::Result<std::string> {
      log->push_back("key " + p);
      if (fail == "key") return base::Error::New("no credential");
      return std::string("resolved");
    };
    // Leaves no log entry, so the expected sequences go straight from the key to the provider.
    deps->ResolveModel = [](const std::string&) { return std::string("default-model"); };
    deps->OpenProvider = [this](const base::Context&, const std::string& p, const std::string& key,
                                const std::string& model) -> base::Result<std::shared_ptr<providers::Provider>> {
      log->push_back("open provider " + p);
      asked_key = key;
      asked_model = model;
      if (fail == "provider") return base::Error::New("provider refused");
      return std::shared_ptr<providers::Provider>(std::make_shared<loggedProvider>(log));
    };
    deps->OpenStorage = [this](const base::Context&, const std::string& path) -> base::Result<OpenedStorage> {
      log->push_back("open storage " + path);
      if (fail == "storage") return base::Error::New("storage refused");
      return OpenedStorage{std::make_shared<loggedStorage>(log), "story_1"};
    };
    deps->OpenRegistry = [this]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
      log->push_back("open registry");
      if (fail == "registry") return base::Error::New("registry refused");
      return std::shared_ptr<tools::bot::PromptRegistry>(std::make_shared<tools::bot::MockPromptRegistry>());
    };
  }
  // A null err leaves ErrWriter unset, which makes the run use the process's standard error and
  // take over the default logger until it is closed.
  CommandContext context(std::shared_ptr<logging::Writer> err = nullptr) {
    CommandContext cc;
    cc.Deps = deps;
    cc.ErrWriter = std::move(err);
    cc.Logger = logging::New(nullptr, "info", "text", "", false, false);
    return cc;
  }
};

// Each refusal has to carry code 2999 and its exact text, and must come before the first opener or
// the key resolver runs.
TEST(RunFlagsTest, Refusals) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"analyze-all-scenes", {"--json"}, "screenplay path required"},
      {"analyze-all-scenes", {"a.tolq", "b"}, "analyze-all-scenes takes one package path; unexpected argument \"b\""},
      {"extract-entities", {"a.tolq", "s", "t"}, "extract-entities takes one package path; unexpected argument \"s\""},
      {"analyze-all-locations",
       {"--save=false", "a.tolq"},
       "analyze-all-locations always saves its results; --no-save is for extract-entities only"},
      {"analyze-all-scenes",
       {"--workers", "4", "a.tolq"},
       "failed to parse analyze-all-scenes flags: flag provided but not defined: -workers"},
  };
  for (const Case& c : cases) {
    Table t;
    CommandContext cc = t.context();
    base::Result<std::unique_ptr<RunDeps>> run = parseRunFlags(base::Background(), &cc, c.args, c.name, {});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message(), c.err);
    EXPECT_EQ(tools::bot::errors::CodeOf(run.error()), 2999);
    // The key resolver logs too, so an empty log also shows that no credential was looked up.
    EXPECT_TRUE(t.log->empty()) << "nothing is opened";
  }
}

// Each case fails one step further along, and the log must show the steps reached followed by the
// closing of what was open, newest first. A registry failure therefore closes the storage and then
// the provider, while a key or provider failure closes nothing.
TEST(RunFlagsTest, FailedOpeningsCloseInReverse) {
  struct Case {
    std::string fail;
    std::string err;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"key", "no credential", {"key ollama"}},
      {"provider", "parseRunFlags: provider refused", {"key ollama", "open provider ollama"}},
      {"storage",
       "parseRunFlags: storage refused",
       {"key ollama", "open provider ollama", "open storage p.tolq", "close provider"}},
      {"registry",
       "parseRunFlags: registry refused",
       {"key ollama", "open provider ollama", "open storage p.tolq", "open registry", "close storage",
        "close provider"}},
  };
  for (const Case& c : cases) {
    Table t(c.fail);
    CommandContext cc = t.context();
    // The command name x is arbitrary: for a single path with saving on, no check depends on the
    // name.
    base::Result<std::unique_ptr<RunDeps>> run = parseRunFlags(base::Background(), &cc, {"p.tolq"}, "x", {});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message(), c.err);
    EXPECT_EQ(*t.log, c.log) << c.fail;
  }
}

TEST(RunFlagsTest, RecordOfASuccessfulParse) {
  base::ScopedTempDir tmp;
  // A plain file, so that the base directory has to come out as its parent.
  std::ofstream(tmp.path() + "/file.txt") << "x";
  Table t;
  CommandContext cc = t.context();
  CommandOptions options;
  options.LogFormat = "json";
  // Only extract-entities accepts both --save=false and a second positional, so both can be
  // checked in one parse.
  base::Result<std::unique_ptr<RunDeps>> run =
      parseRunFlags(base::Background(), &cc,
                    {"--save=false", "--min-weight", "3", "--force", "--refresh-stale", "--verbose",
                     tmp.path() + "/file.txt", "scene_1"},
                    "extract-entities", options);
  ASSERT_TRUE(run.ok()) << run.error().message();
  RunDeps& r = **run;
  EXPECT_EQ(r.Scene, "scene_1");
  EXPECT_TRUE(r.DryRun);
  EXPECT_TRUE(r.Force);
  EXPECT_TRUE(r.RefreshStale);
  EXPECT_TRUE(r.JSONProgress);
  EXPECT_EQ(r.BaseDir, tmp.path());
  EXPECT_EQ(r.AnalysisStore.root, tmp.path());
  EXPECT_EQ(r.StoryID, "story_1");
  // No --model was given, so the name comes from the table's ResolveModel.
  EXPECT_EQ(r.ModelName, "default-model");
  EXPECT_EQ(t.asked_key, "resolved");
  // The table's logger starts at info; --verbose lowers the level to debug.
  EXPECT_EQ(r.Logger->level(), logging::Level::kDebug);
  EXPECT_EQ(liveClockWriter(r), nullptr) << "no clock under JSON progress";
  r.Close();
  r.Close();
  // Only the last two entries are compared, as the opening steps stand before them in the log.
  EXPECT_EQ(std::vector<std::string>(t.log->end() - 2, t.log->end()),
            (std::vector<std::string>{"close storage", "close provider"}));
  Table u;
  CommandContext cc2 = u.context();
  // The directory none does not exist, so the base directory is derived from the path alone. The
  // table's storage opener accepts any path, which lets the parse succeed.
  base::Result<std::unique_ptr<RunDeps>> missing =
      parseRunFlags(base::Background(), &cc2, {"--api-key", "k", "--model", "m", tmp.path() + "/none/p.tolq"},
                    "analyze-all-scenes", {});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ((*missing)->BaseDir, tmp.path() + "/none");
  EXPECT_EQ(u.asked_key, "k");
  EXPECT_EQ(u.asked_model, "m");
  EXPECT_EQ((*u.log)[0], "open provider ollama") << "a given key is not resolved";
}

// The run's lines reach the error writer through the diagnostics writer and
// the --log-file file as well.
TEST(RunFlagsTest, RunLoggerWritesToErrorStreamAndLogFile) {
  base::ScopedTempDir tmp;
  auto err = std::make_shared<logging::CaptureWriter>();
  Table t;
  CommandContext cc = t.context(err);
  CommandOptions options;
  options.LogFile = tmp.path() + "/run.log";
  base::Result<std::unique_ptr<RunDeps>> run =
      parseRunFlags(base::Background(), &cc, {"p.tolq"}, "analyze-all-scenes", options);
  ASSERT_TRUE(run.ok());
  (*run)->Logger->Info("Analyzing 3 scenes...");
  // A capture writer has no descriptor, so it is no terminal whatever the process's own error
  // stream is.
  EXPECT_FALSE((*run)->diagIsTerminal());
  (*run)->Close();
  // Read only after Close, which waits for the queued lines to be written; before that the text
  // could still be missing.
  EXPECT_NE(err->Text().find("Analyzing 3 scenes..."), std::string::npos) << err->Text();
  // The story id is known only once the storage is open, so finding it shows that the run logs
  // with the fields added after opening.
  EXPECT_NE(err->Text().find("story_id=story_1"), std::string::npos) << err->Text();
  std::ifstream in(options.LogFile);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("Analyzing 3 scenes..."), std::string::npos) << file;
}

// The process's error stream on a terminal for the life of one object.
class errorStreamOnTerminal {
 public:
  errorStreamOnTerminal() {
    // On failure saved_ stays -1, which ok reports and Restore takes as nothing to undo.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    struct termios raw;
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);  // bytes as written, no line-end translation
    ::tcsetattr(slave_, TCSANOW, &raw);
    // A duplicate keeps the original error stream reachable while descriptor 2 points at the
    // terminal.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(slave_, STDERR_FILENO);
  }
  ~errorStreamOnTerminal() {
    // Puts standard error back before the terminal's two ends are closed. After an explicit
    // Restore this call does nothing.
    Restore();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  bool ok() const { return saved_ >= 0; }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    // Marks the stream as restored, so a second call neither redirects again nor closes a
    // descriptor number that may have been reused. From then on ok returns false.
    saved_ = -1;
  }
  // What the terminal was given so far.
  std::string Shown() {
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buf[4096];
    // The master end was made non-blocking above, so once the pending bytes are taken read returns
    // -1 and the loop ends instead of waiting for more.
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
};

// The analyzers log on the process's default logger. While a run writes to
// the process's error stream, those records take the run's writer, so at a
// terminal they too scroll above the bar; afterwards the default logger
// writes where it did. A run on an error writer of its own leaves it alone.
TEST(RunFlagsTest, DefaultLoggerRecordsPassTheRunsWriter) {
  std::shared_ptr<logging::Logger> fallback = logging::Default();
  // Kept to compare by pointer: after the run the default logger must hold this very writer again.
  const std::shared_ptr<logging::Writer> own = fallback->output();
  std::string shown;
  {
    errorStreamOnTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    Table t;
    CommandContext cc = t.context();
    base::Result<std::unique_ptr<RunDeps>> run =
        parseRunFlags(base::Background(), &cc, {"p.tolq"}, "analyze-all-scenes", {});
    // Noted while the terminal is in place but checked after Restore, when the test's own standard
    // error is back.
    bool at_terminal = false;
    // Draws a bar without a line end and then logs a record on the default logger. The writer
    // should clear the bar, print the record as a line of its own and draw the bar again.
    if (run.ok()) {
      at_terminal = (*run)->diagIsTerminal();
      (void)(*run)->diagWriter()->Write("\rScenes 1/2");
      fallback->Warn("scene llm validation retry failed", {{"attempt", 1}});
      (*run)->Close();
    }
    terminal.Restore();
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_TRUE(at_terminal);
    // Works after Restore, since the master end stays open until the object is destroyed, which is
    // why the reading is done inside this block.
    shown = terminal.Shown();
  }
  EXPECT_EQ(fallback->output(), own);
  const std::string bar = "\rScenes 1/2";
  // Position 0 is required: the bar comes first, followed directly by the sequence that clears its
  // row.
  ASSERT_EQ(shown.rfind(bar + std::string(kClearRow), 0), 0u) << shown;
  EXPECT_NE(shown.find("WARN scene llm validation retry failed attempt=1\n" + bar), std::string::npos) << shown;
  // The last bar must end the output. The bar is 11 bytes long, so in 100 bytes of output it would
  // have to start at 89.
  EXPECT_EQ(shown.size() - bar.size(), shown.rfind(bar)) << "the bar is drawn again last";

  auto err = std::make_shared<logging::CaptureWriter>();
  Table t;
  CommandContext cc = t.context(err);
  base::Result<std::unique_ptr<RunDeps>> run =
      parseRunFlags(base::Background(), &cc, {"p.tolq"}, "analyze-all-scenes", {});
  ASSERT_TRUE(run.ok());
  // Checked while the run is still open, as Close would undo a redirection and hide it.
  EXPECT_EQ(fallback->output(), own);
  (*run)->Close();
}

TEST(RunFlagsTest, TerminalOnlyForOperatingSystemFiles) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Built by hand, with neither storage nor provider; Close skips both.
  RunDeps pty;
  pty.ErrOut = std::make_shared<osFileWriter>(slave, "pty");
  EXPECT_TRUE(pty.diagIsTerminal());
  EXPECT_NE(liveClockWriter(pty), nullptr);
  // Closed while the descriptor under its writer is still open; the test itself closes the
  // pseudo-terminal's ends at the bottom.
  pty.Close();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RunDeps pipe;
  pipe.ErrOut = std::make_shared<osFileWriter>(fds[1], "pipe");
  // A pipe is an operating-system file too, so the writer's type is not enough: the descriptor
  // itself must be a terminal.
  EXPECT_FALSE(pipe.diagIsTerminal());
  EXPECT_EQ(liveClockWriter(pipe), nullptr);
  ::close(master);
  ::close(slave);
  ::close(fds[0]);
  ::close(fds[1]);
}

// The reasoning-tokens flag exists for analyze-character but not for analyze-location, where the
// same arguments fail as an undefined flag.
TEST(SessionTest, AnalysisFlags) {
  base::Result<analysisFlags> f = parseAnalysisFlags("analyze-location", {"--reasoning-tokens", "5", "p"});
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(),
            "failed to parse analyze-location flags: flag provided but not defined: -reasoning-tokens");
  EXPECT_EQ(tools::bot::errors::CodeOf(f.error()), 2999);
  // The -1 is read as the flag's value, not as another flag, and is then refused by the range
  // check.
  EXPECT_EQ(parseAnalysisFlags("analyze-character", {"--reasoning-tokens", "-1", "p"}).error().message(),
            "--reasoning-tokens must not be negative");
  base::Result<analysisFlags> ok =
      parseAnalysisFlags("analyze-character", {"--save=false", "--allow-incomplete", "--reasoning-tokens", "8", "p"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->ReasoningTokens, 8);
  EXPECT_TRUE(ok->AllowIncomplete);
  // Not given on the command line, so this is the flag's default.
  EXPECT_EQ(ok->Provider, "ollama");
  EXPECT_EQ(ok->Positionals, std::vector<std::string>{"p"});
}

TEST(SessionTest, BaseDirJSONAndSession) {
  base::ScopedTempDir tmp;
  std::ofstream(tmp.path() + "/info.json") << "{}";
  EXPECT_EQ(resolveBaseDir(tmp.path() + "/info.json"), tmp.path());
  EXPECT_EQ(resolveBaseDir(tmp.path()), tmp.path());
  // A missing path is kept as it is, unlike the base directory of a run, which falls back to the
  // parent.
  EXPECT_EQ(resolveBaseDir(tmp.path() + "/none"), tmp.path() + "/none");
  auto w = std::make_shared<logging::CaptureWriter>();
  // An Error that tests false means success. The keys come out sorted, with two spaces of indent
  // and a final line end; an empty run id adds no run_id key.
  ASSERT_FALSE(writeAnalysisJSON(*w, "", std::map<std::string, int>{{"b", 1}, {"a", 2}}));
  EXPECT_EQ(w->Text(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  auto w2 = std::make_shared<logging::CaptureWriter>();
  // A run id that is passed in replaces the run_id already present in the value.
  ASSERT_FALSE(writeAnalysisJSON(*w2, "01RUN", std::map<std::string, std::string>{{"z", "x"}, {"run_id", "old"}}));
  EXPECT_EQ(w2->Text(), "{\n  \"run_id\": \"01RUN\",\n  \"z\": \"x\"\n}\n");
  auto w3 = std::make_shared<logging::CaptureWriter>();
  // The value has to become a JSON object; an array is refused with an error.
  EXPECT_EQ(writeAnalysisJSON(*w3, "", std::vector<int>{1}).message().rfind("writeAnalysisJSON: unmarshal: ", 0), 0u);

  Table t("storage");
  CommandContext cc = t.context();
  analysisFlags flags;
  base::Result<std::unique_ptr<analysisSession>> s = openAnalysisSession(base::Background(), &cc, flags, "p.tolq");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "Execute: storage refused");
  EXPECT_EQ(t.log->back(), "close provider");
  // The flags are filled in place before the storage is opened, so the resolved key and model are
  // there even though the session failed.
  EXPECT_EQ(flags.APIKey, "resolved");
  EXPECT_EQ(flags.Model, "default-model");
  Table ok;
  CommandContext cc2 = ok.context();
  analysisFlags f2;
  base::Result<std::unique_ptr<analysisSession>> s2 =
      openAnalysisSession(base::Background(), &cc2, f2, tmp.path() + "/info.json");
  ASSERT_TRUE(s2.ok());
  EXPECT_EQ((*s2)->baseDir, tmp.path());
  EXPECT_EQ((*s2)->storyID, "story_1");
  (*s2)->Close();
  // The session closes in the same order as a run: storage first, then provider.
  EXPECT_EQ(std::vector<std::string>(ok.log->end() - 2, ok.log->end()),
            (std::vector<std::string>{"close storage", "close provider"}));
}

}  // namespace
}  // namespace tools::botcmd::commands
