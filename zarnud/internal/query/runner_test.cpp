/*
 * Checks Runner on two levels. The CommandsTest cases put lambdas in place of the run functions,
 * so they compare argument vectors and the decoding of answers without starting a process. The
 * RunnerTest cases start a scripted tool through a link in a temporary folder and steer it by
 * FAKE_ variables, which reach it through the child environment; results, errors and the file it
 * records are then compared. Variables stay set between the runs of one test, so each step builds
 * on those before it, and reordering steps changes what the tool does.
 */
#include "zarnud/internal/query/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/process_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/bound/bound.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::query {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lines "1" to "n", each ended by a line feed.
std::string numberedLines(int n) {
  // For example, 3 gives "1\n2\n3\n"; zero or less gives an empty string.
  std::string out;
  for (int i = 1; i <= n; i++) out += std::to_string(i) + "\n";
  return out;
}

// Whether a file is at path within bound, looked at every 10 ms.
bool waitForFile(const std::string& path, std::chrono::milliseconds bound) {
  // The steady clock keeps the bound right when the wall clock is changed during the wait.
  for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until; usleep(10000)) {
    if (access(path.c_str(), F_OK) == 0) return true;
  }
  // One last look, so that a file which came during the final sleep still counts, and a bound of
  // zero still looks once.
  return access(path.c_str(), F_OK) == 0;
}

// Gives each test its own store, folder and environment. Members are destroyed in reverse order of
// declaration, so env_ goes before dir_ and store_, whose paths the variables may still name until
// then.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.path() + "/bin";
    mkdir(bin_.c_str(), 0755);
    tool_ = bin_ + "/zarnu-tools";
    // A link lets a test take the tool away by unlinking tool_ while the binary itself stays. A
    // failure here is fatal, so the test body is not run without a tool.
    ASSERT_EQ(symlink(FAKE_TOOLS_BINARY, tool_.c_str()), 0);
    // Just a path so far: the file comes into being when the tool runs with FAKE_RECORD set, so
    // its absence shows that no tool recorded anything.
    record_ = dir_.path() + "/record";
  }
  // Reads up to the marker line. A missing file gives an empty vector, and an argument that holds
  // a line feed would come back as several entries.
  std::vector<std::string> recordedArgs() {
    std::vector<std::string> out;
    std::ifstream in(record_);
    for (std::string l; std::getline(in, l) && l != "--env--";) out.push_back(l);
    return out;
  }
  // Gives the entries after the marker. The tool rewrites the file on each run, so this describes
  // the latest recorded run.
  std::vector<std::string> recordedEnv() {
    std::vector<std::string> out;
    std::ifstream in(record_);
    bool env = false;
    for (std::string l; std::getline(in, l);) {
      // Tested before the flag is set, so the marker line itself is left out of the result.
      if (env) out.push_back(l);
      if (l == "--env--") env = true;
    }
    return out;
  }

  childenv::InstalledStore store_;
  base::ScopedTempDir dir_;
  childenv::ScopedEnv env_;
  std::string bin_, tool_, record_;
};

// Maps each command to the exact arguments it hands over. Both stubs write to got, so a case need
// not say whether its command goes through the plain run function or the one with standard input.
TEST(CommandsTest, ArgumentVectors) {
  Runner r("zarnu-tools");
  Args got;
  std::string stdin_seen;
  r.SetRunFunc([&](const base::Context&, const std::string&, const Args& a) -> base::Result<std::string> {
    got = a;
    // One answer serves two checks at the end of the test: the blanks around it show trimming, and
    // the "bound" member is what BindPending decodes.
    return std::string(" {\"bound\":3,\"x\":1} ");
  });
  r.SetRunStdinFunc(
      [&](const base::Context&, const std::string&, const std::string& in, const Args& a) -> base::Result<std::string> {
        got = a;
        // The voice commands that carry a JSON body send it here, which is why their expected
        // vectors below hold no JSON, unlike those of the graph commands.
        stdin_seen = in;
        return std::string("{}");
      });
  base::Context c = base::Background();
  struct Case {
    std::function<void()> call;
    Args want;
  };
  // Pairs with an empty optional value show that its flag is dropped with it: CatalogGet with
  // version "" ends at "p1", while "v2" adds "--version", "v2". The Suggest prompt starts with a
  // dash on purpose, since it is a flag's value and not a positional.
  const Case cases[] = {
      {[&] { (void)r.CatalogList(c); }, {"catalog", "list"}},
      {[&] { (void)r.CatalogGet(c, "p1", ""); }, {"catalog", "get", "p1"}},
      {[&] { (void)r.CatalogGet(c, "p1", "v2"); }, {"catalog", "get", "p1", "--version", "v2"}},
      {[&] { (void)r.CatalogVersions(c, "p1"); }, {"catalog", "versions", "p1"}},
      {[&] { (void)r.CatalogSystem(c, "scene", "v1"); }, {"catalog", "system", "scene", "--version", "v1"}},
      {[&] { (void)r.CatalogRender(c, "p1", "v1", ""); }, {"catalog", "render", "p1", "--version", "v1"}},
      {[&] { (void)r.CatalogRender(c, "p1", "", "{}"); }, {"catalog", "render", "p1", "--vars", "{}"}},
      {[&] { (void)r.CatalogValidate(c, "p1", "v1", "{}"); },
       {"catalog", "validate", "p1", "--version", "v1", "--vars", "{}"}},
      {[&] { (void)r.CatalogDiff(c, "p1", "a", "b"); },
       {"catalog", "diff", "p1", "--from", "a", "--to", "b", "--json"}},
      {[&] { (void)r.TOLQAlternativeCreate(c, "/p", "alt"); },
       {"tolq", "alternative", "create", "/p", "--name", "alt"}},
      {[&] { (void)r.TOLQAlternativeList(c, "/p"); }, {"tolq", "alternative", "list", "/p"}},
      {[&] { (void)r.TOLQAlternativeCompare(c, "/p", "a"); }, {"tolq", "alternative", "compare", "/p", "--name", "a"}},
      {[&] { (void)r.TOLQAlternativeMerge(c, "/p", "a"); }, {"tolq", "alternative", "merge", "/p", "--name", "a"}},
      {[&] { (void)r.TOLQAlternativeDiscard(c, "/p", "a"); }, {"tolq", "alternative", "discard", "/p", "--name", "a"}},
      {[&] { (void)r.TOLQUndo(c, "/p"); }, {"tolq", "undo", "/p"}},
      {[&] { (void)r.TOLQRestore(c, "/p", "ck"); }, {"tolq", "restore", "/p", "--checkpoint", "ck"}},
      {[&] { (void)r.TOLQTriggersEvaluate(c, "/p"); }, {"tolq", "triggers", "evaluate", "/p"}},
      {[&] { (void)r.TOLQTriggersStale(c, "/p"); }, {"tolq", "triggers", "stale", "/p"}},
      {[&] { (void)r.TOLQTriggersClearStale(c, "/p", "scenes"); }, {"tolq", "triggers", "clear-stale", "/p", "scenes"}},
      {[&] { (void)r.SceneStaleness(c, "/p"); }, {"bot", "staleness", "--json", "/p"}},
      {[&] { (void)r.BindPending(c, "/p"); }, {"bot", "bind-pending", "--json", "/p"}},
      {[&] { (void)r.Suggest(c, "/p", "-a prompt"); }, {"bot", "suggest", "/p", "--prompt", "-a prompt"}},
      {[&] { (void)r.QueryGraphEntities(c, "/p", "character"); },
       {"graph", "query", "entities", "/p", "--type", "character", "--json"}},
      {[&] { (void)r.QueryGraphCharacterContext(c, "/p", "c1"); }, {"graph", "query", "character", "/p", "--id", "c1"}},
      {[&] { (void)r.QueryGraphLocationContext(c, "/p", "l1"); }, {"graph", "query", "location", "/p", "--id", "l1"}},
      {[&] { (void)r.GraphUpdate(c, "/p", "character", "c1", "{}"); },
       {"graph", "update", "character", "{}", "--tolq", "/p", "--id", "c1"}},
      {[&] { (void)r.GraphDelete(c, "/p", "character", "c1"); },
       {"graph", "delete", "character", "--tolq", "/p", "--id", "c1"}},
      {[&] { (void)r.GraphWrite(c, "/p", "character", "{}"); }, {"graph", "write", "character", "{}", "--tolq", "/p"}},
      {[&] { (void)r.StoryGraph(c, "/p"); }, {"relationships", "graph", "/p", "--json"}},
      {[&] { (void)r.VoiceList(c); }, {"voice", "list"}},
      {[&] { (void)r.VoiceListFiltered(c, "", "en"); }, {"voice", "list", "--language", "en"}},
      {[&] { (void)r.VoiceGet(c, "vp1"); }, {"voice", "get", "vp1"}},
      {[&] { (void)r.VoiceCreate(c, "{\"a\":1}"); }, {"voice", "create"}},
      {[&] { (void)r.VoiceUpdate(c, "vp1", "{}"); }, {"voice", "update", "vp1"}},
      {[&] { (void)r.VoiceDelete(c, "vp1"); }, {"voice", "delete", "vp1"}},
      {[&] { (void)r.VoiceMergeCatalog(c, "{}"); }, {"voice", "merge-catalog"}},
      {[&] { (void)r.VoiceSeed(c); }, {"voice", "seed"}},
      {[&] { (void)r.VoiceResolve(c, "vp1"); }, {"voice", "resolve", "vp1"}},
      {[&] { (void)r.VoiceMigrate(c); }, {"voice", "migrate"}},
      {[&] { (void)r.VoiceMigrateProject(c, "/p"); }, {"voice", "migrate", "--project", "/p"}},
      {[&] { (void)r.VoiceBindProvider(c, "vp1", "{}"); }, {"voice", "bind-provider", "vp1"}},
      {[&] { (void)r.VoiceTransitionProvider(c, "vp1", "{}"); }, {"voice", "transition-provider", "vp1"}},
      {[&] { (void)r.VoiceReserveProviderCleanup(c, "vp1", "{}"); }, {"voice", "reserve-provider-cleanup", "vp1"}},
      {[&] { (void)r.VoiceClaimCandidate(c, "vp1", "{}"); }, {"voice", "claim-candidate", "vp1"}},
      {[&] { (void)r.VoiceReleaseCandidate(c, "vp1", "{}"); }, {"voice", "release-candidate", "vp1"}},
  };
  for (const Case& k : cases) {
    // Without this, a call that reached neither stub would be compared with the arguments of the
    // case before it.
    got.clear();
    k.call();
    EXPECT_EQ(got, k.want);
  }
  (void)r.VoiceCreate(c, "{\"a\":1}");
  // VoiceCreate is called again just above because later cases in the table have overwritten
  // stdin_seen with "{}".
  EXPECT_EQ(stdin_seen, "{\"a\":1}");
  EXPECT_EQ(*r.BindPending(c, "/p"), 3);
  EXPECT_EQ(*r.Run(c, {"x"}), "{\"bound\":3,\"x\":1}");
}

// A positional that starts with a dash is refused before the run function is reached, so the tool
// cannot take a path or an id for an option.
TEST(CommandsTest, PositionalThatLooksLikeAFlagIsRefused) {
  Runner r("zarnu-tools");
  int calls = 0;
  r.SetRunFunc([&](const base::Context&, const std::string&, const Args&) -> base::Result<std::string> {
    calls++;
    return std::string();
  });
  base::Context c = base::Background();
  EXPECT_EQ(r.CatalogGet(c, "--force", "").error().message(), "argument \"--force\" would be read as a flag");
  EXPECT_FALSE(r.TOLQUndo(c, "-p").ok());
  // The second positional is checked as well, not just the project path.
  EXPECT_FALSE(r.TOLQTriggersClearStale(c, "/p", "-x").ok());
  EXPECT_FALSE(r.VoiceUpdate(c, "-v", "{}").ok());
  EXPECT_FALSE(r.BindPending(c, "-p").ok());
  // Counts calls that got through to the stub; the five refusals above must leave it at zero.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(r.TOLQRestore(c, "/p", "-checkpoint-value").ok());  // a flag's value passes
  EXPECT_TRUE(r.CatalogGet(c, "", "").ok());                      // an empty value passes
  EXPECT_EQ(calls, 2);
}

TEST(CommandsTest, AnswersOfBindSuggestAndStoryGraph) {
  Runner r("zarnu-tools");
  std::string out;
  // Empty at first, so the stub answers with out. Once set, it wins over out for the calls that
  // follow.
  base::Error fail;
  r.SetRunFunc([&](const base::Context&, const std::string&, const Args&) -> base::Result<std::string> {
    if (fail) return fail;
    return out;
  });
  base::Context c = base::Background();
  out = "";
  // Empty output is an error for BindPending, which needs a number; Suggest below accepts output
  // it cannot decode.
  EXPECT_THAT(r.BindPending(c, "/p").error().message(), StartsWith("decode zarnu-tools bind-pending: "));
  // An empty suggestion does not count as an answer, so the caller gets the whole output back
  // unchanged.
  out = "{\"suggestion\":\"\",\"x\":1}";
  EXPECT_EQ(*r.Suggest(c, "/p", "q"), out);
  out = "{\"suggestion\":\"Try this\"}";
  EXPECT_EQ(*r.Suggest(c, "/p", "q"), "Try this");
  out = "plain text";
  EXPECT_EQ(*r.Suggest(c, "/p", "q"), "plain text");
  // This text marks a tool without the graph subcommand. StoryGraph turns it into an error that
  // matches the sentinel and still carries the original message.
  fail = base::Error::New("query failed: unknown subcommand \"graph\"");
  base::Result<std::string> g = r.StoryGraph(c, "/p");
  ASSERT_FALSE(g.ok());
  EXPECT_TRUE(base::Is(g.error(), ErrStoryGraphUnavailable()));
  EXPECT_EQ(g.error().message(),
            "zarnu-tools relationships graph subcommand unavailable: query failed: unknown subcommand \"graph\"");
  // Any other wording must not match the sentinel, or a real failure would pass for a missing
  // feature.
  fail = base::Error::New("query failed: boom");
  EXPECT_FALSE(base::Is(r.StoryGraph(c, "/p").error(), ErrStoryGraphUnavailable()));
}

// Runs the tool several times with changing variables: first the environment and blank output,
// then failures, then streaming.
TEST_F(RunnerTest, EnvironmentOutputAndFailures) {
  env_.Set("FAKE_RECORD", record_);
  // An inherited value that differs from the runner's store, so the checks below can tell
  // replacing it from passing it on.
  env_.Set("CUSTODY_STORE", "/inherited");
  env_.Set("ZARNU_CUSTODY_PATH", store_.path());
  env_.Set("OPENAI_API_KEY", "sk-planted");
  // Output of blanks alone is trimmed to an empty string and still counts as success.
  env_.Set("FAKE_STDOUT", "  \n\t ");
  Runner r(tool_);
  r.SetCustodyStorePath(store_.path());
  base::Result<std::string> out = r.Run(base::Background(), {"catalog", "list"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "");
  EXPECT_EQ(recordedArgs(), (Args{"catalog", "list"}));
  std::vector<std::string> env = recordedEnv();
  // The exact entry must occur once, and the next check finds one entry with that name in all.
  // Together they rule out a leftover "/inherited" beside the right value.
  EXPECT_EQ(std::count(env.begin(), env.end(), "CUSTODY_STORE=" + store_.path()), 1);
  EXPECT_EQ(
      std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("CUSTODY_STORE=", 0) == 0; }), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "ZARNU_CUSTODY_PATH=" + store_.path()), 1);
  EXPECT_EQ(
      std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("OPENAI_API_KEY=", 0) == 0; }),
      0);

  env_.Set("FAKE_STDOUT", "{\"ok\":true}\n");
  // FAKE_STDOUT is still set, yet with a nonzero exit the message is made from the error stream,
  // with its inner line feed kept and the last one gone.
  env_.Set("FAKE_STDERR", "unknown subcommand x\nsecond line");
  env_.Set("FAKE_EXIT", "2");
  out = r.Run(base::Background(), {"x"});
  EXPECT_EQ(out.error().message(), "query failed: unknown subcommand x\nsecond line");
  // With nothing on the error stream, the message falls back to the exit status.
  env_.Unset("FAKE_STDERR");
  env_.Set("FAKE_EXIT", "3");
  EXPECT_EQ(r.Run(base::Background(), {"x"}).error().message(), "query failed: exit status 3");

  // Streaming: error-stream lines in order, the output still the result.
  env_.Set("FAKE_EXIT", "0");
  env_.Set("FAKE_STDERR", "one\ntwo\nthree");
  std::vector<std::string> lines;
  // The callback gets a view of each line without its line feed; emplace_back copies it into a
  // string, so the vector does not depend on the view's lifetime.
  out = r.RunStreaming(base::Background(), [&](std::string_view l) { lines.emplace_back(l); }, {"bot"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "{\"ok\":true}");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RunnerTest, AnEntryTheCallerNamesTakesThePlaceOfAnInheritedOne) {
  env_.Set("FAKE_RECORD", record_);
  env_.Set("ZARNU_STORY_LOCK_LENT", "inherited");
  Runner r(tool_);
  r.SetCustodyStorePath(store_.path());
  // Collects all entries of that name, so a duplicate would show up as a second element and not be
  // hidden.
  auto lent = [](const std::vector<std::string>& env) {
    std::vector<std::string> found;
    for (const std::string& e : env) {
      if (e.rfind("ZARNU_STORY_LOCK_LENT=", 0) == 0) found.push_back(e);
    }
    return found;
  };
  // The entry travels with the context, not with the runner: the later call on the same runner
  // with a plain context sees the inherited value again.
  ASSERT_TRUE(r.TOLQUndo(WithChildEnvEntry(base::Background(), "ZARNU_STORY_LOCK_LENT=7:8:9"), "/p").ok());
  const std::vector<std::string> env = recordedEnv();
  EXPECT_EQ(lent(env), (std::vector<std::string>{"ZARNU_STORY_LOCK_LENT=7:8:9"}));
  EXPECT_EQ(std::count(env.begin(), env.end(), "ZARNU_CUSTODY_PATH=" + store_.path()), 1);
  ASSERT_TRUE(r.TOLQUndo(base::Background(), "/p").ok());
  EXPECT_EQ(lent(recordedEnv()), (std::vector<std::string>{"ZARNU_STORY_LOCK_LENT=inherited"}));
}

TEST_F(RunnerTest, EmptyStoreStartsNoChild) {
  // Made after the fixture's store_, and the one the run goes by, as the error below shows.
  childenv::InstalledStore empty(false);
  env_.Set("FAKE_RECORD", record_);
  Runner r(tool_);
  base::Result<std::string> out = r.Run(base::Background(), {"catalog", "list"});
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), StartsWith("child environment: credentials: the store defines no accounts"));
  // The tool writes this file before anything else in a normal run, so its absence shows that the
  // failure came before a child started.
  EXPECT_NE(access(record_.c_str(), F_OK), 0);
}

TEST_F(RunnerTest, WindowReArmedOnlyByErrorStreamLines) {
  // Lines come every 20 ms, a small share of the window however loaded the
  // machine, and go on for longer than the window in all.
  const std::chrono::milliseconds window = base::ScaledBound(std::chrono::milliseconds(500));
  const int gap_ms = 20;
  // With an unscaled window of 500 ms this is 500 * 3 / 2 / 20 = 37 lines, or about 740 ms of
  // output: longer than the window, though each gap is far shorter.
  const std::string spanning = numberedLines(static_cast<int>(window.count() * 3 / 2 / gap_ms));
  Runner r(tool_);
  r.SetTimeout(window);
  env_.Set("FAKE_GAP_MS", std::to_string(gap_ms));
  env_.Set("FAKE_STDERR", spanning);
  base::Result<std::string> out = r.Run(base::Background(), {"x"});
  EXPECT_TRUE(out.ok()) << out.error().message();

  // Output lines re-arm nothing: they would go on for far longer than any
  // window, so only the window ends the run.
  env_.Unset("FAKE_STDERR");
  env_.Set("FAKE_STDOUT_LINES",
           numberedLines(static_cast<int>(base::ScaledBound(std::chrono::seconds(20)).count() / gap_ms)));
  out = r.Run(base::Background(), {"x"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "query stopped: no progress for " + base::FormatDuration(window));
  // The same error answers to both lookups, as a general limit and as a Stopped with its details.
  EXPECT_TRUE(bound::AsLimit(out.error()));
  EXPECT_TRUE(base::As<Stopped>(out.error()));

  // A caller-bounded context gets no window.
  env_.Set("FAKE_STDOUT_LINES", spanning);
  // These are output lines, which would not re-arm a window, and they last longer than one.
  // Success therefore shows that none was running.
  out = r.Run(CallerBounded(base::Background()), {"x"});
  EXPECT_TRUE(out.ok()) << out.error().message();
}

TEST_F(RunnerTest, StopTailIsBoundedAtALineBoundary) {
  Runner r(tool_);
  r.SetTimeout(std::chrono::milliseconds(300));
  std::string lines;
  // A line takes 48 to 50 bytes, 9890 in all, so the tail must drop the early ones. Of the 50-byte
  // lines at the end at most 81 fit whole into 4096 bytes; a cut by bytes alone would begin inside
  // a line.
  for (int i = 0; i < 200; i++) lines += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
  env_.Set("FAKE_STDERR", lines);
  // Much longer than the window, so the run ends by the window and not by the tool's own exit.
  env_.Set("FAKE_STALL_MS", "5000");
  base::Result<std::string> out = r.Run(base::Background(), {"x"});
  ASSERT_FALSE(out.ok());
  const Stopped* s = base::As<Stopped>(out.error());
  ASSERT_TRUE(s);
  EXPECT_LE(s->tail.size(), 4096u);
  EXPECT_THAT(s->tail, StartsWith("line "));
  EXPECT_THAT(s->tail, HasSubstr("line 199 "));
  EXPECT_THAT(out.error().message(), StartsWith("query stopped: no progress for 300ms; last stderr:\nline "));
  EXPECT_EQ(StderrTail("  short \n"), "short");
}

// Two runs: one where the child exits and leaves a grandchild behind, one where the caller cancels
// while the child stalls.
TEST_F(RunnerTest, CancelKillsTheGroupAndAGrandchildHoldsNothing) {
  Runner r(tool_);
  std::string pid_file = dir_.path() + "/grandchild";
  env_.Set("FAKE_GRANDCHILD_PID", pid_file);
  env_.Set("FAKE_STDERR", "working");
  // The child exits at once; its grandchild keeps the pipes open.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(r.Run(base::Background(), {"x"}).ok());
  // The grandchild sleeps for a minute, so a runner that waited for the pipes to close would go
  // well past this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, base::ScaledBound(std::chrono::seconds(3)));
  pid_t first = std::stoi(*base::ReadFile(pid_file));
  // The first grandchild is ended by hand, or it would sleep on after the test.
  kill(first, SIGKILL);

  // Cancelled while it stalls, once the line is written: "query cancelled"
  // with the tail, and the grandchild is gone with its group.
  std::string wrote = dir_.path() + "/wrote";
  env_.Set("FAKE_WROTE", wrote);
  env_.Set("FAKE_STALL_MS", "60000");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  bool written = false;
  // The cancel function is captured by an init-capture because C++17 does not let a lambda capture
  // a structured binding directly.
  std::thread canceller([&, c = cancel] {
    // Cancelling follows even when the wait runs out, so the run below does not sit through the
    // whole stall. The tool writes its pid file before its lines, so the pid is there by the time
    // this returns.
    written = waitForFile(wrote, base::ScaledBound(std::chrono::seconds(20)));
    c();
  });
  // Removes the first run's pid, so that the one read below can only come from the second.
  unlink(pid_file.c_str());
  base::Result<std::string> out = r.Run(ctx, {"x"});
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the process. The join also makes reading written free of a race.
  canceller.join();
  ASSERT_TRUE(written) << "the fake tool never wrote its line";
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "query cancelled; last stderr:\nworking");
  EXPECT_TRUE(base::Is(out.error(), base::ErrCanceled()));
  pid_t grandchild = std::stoi(*base::ReadFile(pid_file));
  EXPECT_TRUE(base::ProcessGone(grandchild));
}

TEST_F(RunnerTest, MovedToolIsFoundAgainOnce) {
  std::string other = dir_.path() + "/other";
  mkdir(other.c_str(), 0755);
  ASSERT_EQ(symlink(FAKE_TOOLS_BINARY, (other + "/zarnu-tools").c_str()), 0);
  // The folder with the second link comes first, so a search by name finds it there.
  env_.Set("PATH", other + ":/usr/bin:/bin");
  Runner r(tool_);
  std::vector<std::string> logged;
  std::mutex mu;
  r.SetLog([&](const std::string& l) {
    std::lock_guard<std::mutex> g(mu);
    logged.push_back(l);
  });
  // Done after the runner was built with this path, so the loss shows up when the tool is started.
  // Only the link goes.
  unlink(tool_.c_str());
  env_.Set("FAKE_STDOUT", "moved");
  base::Result<std::string> out = r.Run(base::Background(), {"x"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "moved");
  // The second run starts from the path found by the first, so it adds no log line and the count
  // below stays at one.
  EXPECT_TRUE(r.Run(base::Background(), {"x"}).ok());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "zarnu-tools moved: " + tool_ + " is gone, using " + other + "/zarnu-tools");
  EXPECT_EQ(r.tools_path(), other + "/zarnu-tools");
}

TEST_F(RunnerTest, CatalogEvalExitCodes) {
  Runner r(tool_);
  env_.Set("FAKE_STDOUT", "{\"passed\":false}");
  env_.Set("FAKE_STDERR", "case 2 failed");
  env_.Set("FAKE_EXIT", "1");
  // Exit status 1 comes back as a result with both streams, where Run would turn it into an error.
  base::Result<EvalResult> res = r.CatalogEval(base::Background(), "p1", "", "fx.json");
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->exit_code, 1);
  EXPECT_EQ(res->out, "{\"passed\":false}");
  EXPECT_EQ(res->stderr_text, "case 2 failed");

  env_.Set("FAKE_STALL_MS", "60000");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
  res = r.CatalogEval(ctx, "p1", "", "");
  ASSERT_TRUE(res.ok()) << res.error().message();
  // FAKE_EXIT is still 1, but the 200 ms deadline falls within the stall, so the tool does not
  // reach its exit. The call still succeeds and reports -1 in place of a status.
  EXPECT_EQ(res->exit_code, -1);
  cancel();
}

}  // namespace
}  // namespace zarnud::query
