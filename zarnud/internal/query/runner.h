// Runner runs zarnu-tools once per call for an answer: a child with the
// credential-free environment plus the custody store's path, a no-progress
// window (120 s by default) that only complete error-stream lines re-arm
// unless the caller bounds the call itself, the trimmed standard output as
// the result and the error stream as the error. When the program file has
// moved, it finds it again once. One Runner is shared by every request
// thread; calls run side by side, each with its own child.
//
//   query::Runner r(toolPath);
//   base::Result<std::string> out = r.Run(ctx, {"catalog", "list"});
#ifndef ZARNUD_INTERNAL_QUERY_RUNNER_H_
#define ZARNUD_INTERNAL_QUERY_RUNNER_H_

#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zarnud::query {

using Args = std::vector<std::string>;
using LineFunc = std::function<void(std::string_view line)>;

// The payload of a stopped call's error ("query stopped: ...", "query
// cancelled"); the error wraps the cause.
struct Stopped {
  std::string tail;
};

// What a catalogue evaluation gives.
struct EvalResult {
  std::string out;
  int exit_code = 0;
  std::string stderr_text;
};

// "zarnu-tools relationships graph subcommand unavailable".
const base::Error& ErrStoryGraphUnavailable();

// "argument would be read as a flag": wrapped (its text not repeated) by
// every refusal of CheckPositional, so that a handler can answer a value
// refused for its shape as the client's fault.
const base::Error& ErrFlagArgument();

// Refuses a positional value that the tool would read as a flag: "argument
// %q would be read as a flag" for a value beginning with "-", wrapping
// ErrFlagArgument().
base::Error CheckPositional(const std::string& value);

// Marks ctx as bounded by its caller: the runner adds no window of its own.
base::Context CallerBounded(const base::Context& ctx);

// Marks ctx so that the tools run on it get entry ("NAME=value") in their
// environment, in place of an entry of that name they would inherit: the
// daemon names there the story lock it holds for the tool's write.
base::Context WithChildEnvEntry(const base::Context& ctx, std::string entry);

// Marks ctx so that the tools run on it get this process's descriptor fd
// as their descriptor number as (base::ChildSpec::pass_fds): the daemon
// lends the tool its story lock so. fd must stay open while they run.
base::Context WithChildDescriptor(const base::Context& ctx, int fd, int as);

// The end of an error stream: at most 4096 bytes, starting after a line
// boundary when cut, trimmed.
std::string StderrTail(std::string_view err);

class Runner {
 public:
  using RunFunc = std::function<base::Result<std::string>(const base::Context&, const std::string& tool, const Args&)>;
  using RunStdinFunc = std::function<base::Result<std::string>(const base::Context&, const std::string& tool,
                                                               const std::string& input, const Args&)>;
  using EvalFunc = std::function<base::Result<EvalResult>(const base::Context&, const std::string& tool, const Args&)>;

  explicit Runner(std::string tools_path);

  void SetCustodyStorePath(std::string path);
  // The no-progress window; zero or less means 120 seconds.
  void SetTimeout(std::chrono::nanoseconds timeout) { timeout_ = timeout; }
  void SetRunFunc(RunFunc f) { run_func_ = std::move(f); }
  void SetRunStdinFunc(RunStdinFunc f) { run_stdin_func_ = std::move(f); }
  void SetEvalFunc(EvalFunc f) { eval_func_ = std::move(f); }
  // The standard log, for the moved-tool line.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Runs the tool once; the trimmed output, "" for none.
  base::Result<std::string> Run(const base::Context& ctx, const Args& args);
  // The same, feeding input to the child's standard input.
  base::Result<std::string> RunWithStdin(const base::Context& ctx, const std::string& input, const Args& args);
  // The same, passing each complete error-stream line to on_line as it
  // arrives.
  base::Result<std::string> RunStreaming(const base::Context& ctx, const LineFunc& on_line, const Args& args);
  // The catalogue evaluation: the exit status carries meaning, so a
  // non-zero exit is no error; -1 for a child ended by a signal.
  base::Result<EvalResult> Eval(const base::Context& ctx, const Args& args);

  // The child's environment: credential-free, with CUSTODY_STORE and
  // ZARNU_CUSTODY_PATH set to the store path (replacing inherited ones),
  // and the entry of WithChildEnvEntry when ctx carries one.
  base::Result<std::vector<std::string>> ChildEnv(const base::Context& ctx) const;

  std::string tools_path() const;

  // The tool commands (commands.cpp). Each builds the argument list, refuses
  // a positional value that begins with "-" ("argument %q would be read as
  // a flag") before any child starts, and answers the tool's JSON text.
  base::Result<std::string> CatalogList(const base::Context& ctx);
  base::Result<std::string> CatalogGet(const base::Context& ctx, const std::string& id, const std::string& version);
  base::Result<std::string> CatalogVersions(const base::Context& ctx, const std::string& id);
  base::Result<std::string> CatalogSystem(const base::Context& ctx, const std::string& entity_type,
                                          const std::string& version);
  base::Result<std::string> CatalogRender(const base::Context& ctx, const std::string& id, const std::string& version,
                                          const std::string& vars);
  base::Result<std::string> CatalogValidate(const base::Context& ctx, const std::string& id, const std::string& version,
                                            const std::string& vars);
  base::Result<EvalResult> CatalogEval(const base::Context& ctx, const std::string& id, const std::string& version,
                                       const std::string& fixtures);
  base::Result<std::string> CatalogDiff(const base::Context& ctx, const std::string& id, const std::string& from,
                                        const std::string& to);
  base::Result<std::string> TOLQAlternativeCreate(const base::Context& ctx, const std::string& path,
                                                  const std::string& name);
  base::Result<std::string> TOLQAlternativeList(const base::Context& ctx, const std::string& path);
  base::Result<std::string> TOLQAlternativeCompare(const base::Context& ctx, const std::string& path,
                                                   const std::string& name);
  base::Result<std::string> TOLQAlternativeMerge(const base::Context& ctx, const std::string& path,
                                                 const std::string& name);
  base::Result<std::string> TOLQAlternativeDiscard(const base::Context& ctx, const std::string& path,
                                                   const std::string& name);
  base::Result<std::string> TOLQUndo(const base::Context& ctx, const std::string& path);
  base::Result<std::string> TOLQRestore(const base::Context& ctx, const std::string& path,
                                        const std::string& checkpoint);
  base::Result<std::string> TOLQTriggersEvaluate(const base::Context& ctx, const std::string& path);
  base::Result<std::string> TOLQTriggersStale(const base::Context& ctx, const std::string& path);
  base::Result<std::string> TOLQTriggersClearStale(const base::Context& ctx, const std::string& path,
                                                   const std::string& domain);
  base::Result<std::string> SceneStaleness(const base::Context& ctx, const std::string& path);
  // The "bound" member of the answer: "decode zarnu-tools bind-pending: %w".
  base::Result<int64_t> BindPending(const base::Context& ctx, const std::string& path);
  // The "suggestion" member when the answer has a non-empty one, else the text.
  base::Result<std::string> Suggest(const base::Context& ctx, const std::string& path, const std::string& prompt);
  base::Result<std::string> QueryGraphEntities(const base::Context& ctx, const std::string& path,
                                               const std::string& type);
  base::Result<std::string> QueryGraphCharacterContext(const base::Context& ctx, const std::string& path,
                                                       const std::string& id);
  base::Result<std::string> QueryGraphLocationContext(const base::Context& ctx, const std::string& path,
                                                      const std::string& id);
  base::Result<std::string> GraphUpdate(const base::Context& ctx, const std::string& path, const std::string& type,
                                        const std::string& id, const std::string& data);
  base::Result<std::string> GraphDelete(const base::Context& ctx, const std::string& path, const std::string& type,
                                        const std::string& id);
  base::Result<std::string> GraphWrite(const base::Context& ctx, const std::string& path, const std::string& type,
                                       const std::string& data);
  // ErrStoryGraphUnavailable wrapped when the tool lacks the subcommand.
  base::Result<std::string> StoryGraph(const base::Context& ctx, const std::string& path);
  base::Result<std::string> VoiceList(const base::Context& ctx);
  base::Result<std::string> VoiceListFiltered(const base::Context& ctx, const std::string& provider,
                                              const std::string& language);
  base::Result<std::string> VoiceGet(const base::Context& ctx, const std::string& profile_id);
  base::Result<std::string> VoiceCreate(const base::Context& ctx, const std::string& profile);
  base::Result<std::string> VoiceUpdate(const base::Context& ctx, const std::string& profile_id,
                                        const std::string& patch);
  base::Result<std::string> VoiceDelete(const base::Context& ctx, const std::string& profile_id);
  base::Result<std::string> VoiceMergeCatalog(const base::Context& ctx, const std::string& catalogue);
  base::Result<std::string> VoiceSeed(const base::Context& ctx);
  base::Result<std::string> VoiceResolve(const base::Context& ctx, const std::string& profile_id);
  base::Result<std::string> VoiceMigrate(const base::Context& ctx);
  base::Result<std::string> VoiceMigrateProject(const base::Context& ctx, const std::string& path);
  base::Result<std::string> VoiceBindProvider(const base::Context& ctx, const std::string& profile_id,
                                              const std::string& binding);
  base::Result<std::string> VoiceTransitionProvider(const base::Context& ctx, const std::string& profile_id,
                                                    const std::string& transition);
  base::Result<std::string> VoiceReserveProviderCleanup(const base::Context& ctx, const std::string& profile_id,
                                                        const std::string& binding);
  base::Result<std::string> VoiceClaimCandidate(const base::Context& ctx, const std::string& profile_id,
                                                const std::string& claim);
  base::Result<std::string> VoiceReleaseCandidate(const base::Context& ctx, const std::string& profile_id,
                                                  const std::string& claim);

 private:
  base::Result<std::string> exec(const base::Context& ctx, const std::optional<std::string>& input,
                                 const LineFunc& on_line, const Args& args);
  base::Result<std::string> execAt(const base::Context& ctx, const std::string& path,
                                   const std::optional<std::string>& input, const LineFunc& on_line,
                                   std::chrono::nanoseconds window, const Args& args, bool* missing);
  std::string rebind();

  mutable std::shared_mutex mu_;
  std::string tools_path_;
  std::string custody_store_path_;
  std::chrono::nanoseconds timeout_{0};
  RunFunc run_func_;
  RunStdinFunc run_stdin_func_;
  EvalFunc eval_func_;
  std::function<void(const std::string&)> log_;
};

}  // namespace zarnud::query

#endif  // ZARNUD_INTERNAL_QUERY_RUNNER_H_
