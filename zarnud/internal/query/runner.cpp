/*
 * Starts a tool process per call and turns its output, exit and stops into a result or an error.
 * Run, RunWithStdin and RunStreaming hand over to an injected function when one is set, else to
 * exec, which picks the no-progress window and lets execAt run the child. When execAt reports the
 * program missing, exec asks rebind for a new path and tries once more. Eval builds its own child,
 * since an exit status is an answer there. The context carries per-call extras, read back through
 * private keys; the tool path and store path are shared between threads under mu_.
 */
#include "zarnud/internal/query/runner.h"

#include <mutex>

#include "base/child.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/syserror.h"
#include "zarnud/internal/bound/bound.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/toolpath/toolpath.h"

namespace zarnud::query {

namespace {

// Only the addresses of these keys matter, not their equal values. Each key goes with one stored
// type, which the static_casts on reading rely on, so a key must not be reused for another type.
const char kCallerBoundedKey = 0;
const char kChildEnvEntryKey = 0;
const char kChildDescriptorKey = 0;
constexpr std::chrono::seconds kDefaultWindow{120};
constexpr std::chrono::milliseconds kWaitDelay{500};
constexpr size_t kTailBytes = 4096;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A deadline on ctx counts as a bound by itself, without CallerBounded.
bool boundedByCaller(const base::Context& ctx) {
  if (ctx.Deadline()) return true;
  std::shared_ptr<const void> v = ctx.Value(&kCallerBoundedKey);
  return v && *static_cast<const bool*>(v.get());
}

// Builds the error of a run that was ended rather than one that failed by itself. With the tail
// "loading", a cancelled call reads "query cancelled; last stderr:" and then "loading" on its own
// line. The tail also travels in the Stopped payload, so callers need not parse the text, and
// cause stays wrapped for base::Is.
base::Error stoppedError(const base::Error& cause, std::string_view err) {
  std::string tail = StderrTail(err);
  std::string text = cause.SameAs(base::ErrCanceled()) ? "query cancelled" : "query stopped: " + cause.message();
  if (!tail.empty()) text = base::Sprintf("%s; last stderr:\n%s", text, tail);
  return base::Error::WithPayload(text, Stopped{tail}, {cause});
}

// The descriptors the tools run on ctx get (WithChildDescriptor).
std::vector<base::PassedDescriptor> passedDescriptors(const base::Context& ctx) {
  std::shared_ptr<const void> v = ctx.Value(&kChildDescriptorKey);
  if (!v) return {};
  return {*static_cast<const base::PassedDescriptor*>(v.get())};
}

// A child that ran and failed may also carry a not-exist error; excluding ErrChildFailed keeps
// that from being taken for a missing program and run a second time.
bool binaryMissing(const base::Error& err) {
  return base::Is(err, base::ErrProgramNotFound()) ||
         (base::Is(err, base::ErrNotExist()) && !base::Is(err, base::ErrChildFailed()));
}

}  // namespace

base::Context CallerBounded(const base::Context& ctx) {
  return base::WithValue(ctx, &kCallerBoundedKey, std::make_shared<const bool>(true));
}

base::Context WithChildEnvEntry(const base::Context& ctx, std::string entry) {
  return base::WithValue(ctx, &kChildEnvEntryKey, std::make_shared<const std::string>(std::move(entry)));
}

base::Context WithChildDescriptor(const base::Context& ctx, int fd, int as) {
  return base::WithValue(ctx, &kChildDescriptorKey,
                         std::make_shared<const base::PassedDescriptor>(base::PassedDescriptor{fd, as}));
}

// For 5000 bytes the first 904 are dropped, then everything through the next newline, as the cut
// may fall inside a line. Without a newline in the remaining 4096 bytes they are all kept, partial
// line included.
std::string StderrTail(std::string_view err) {
  if (err.size() > kTailBytes) {
    err = err.substr(err.size() - kTailBytes);
    size_t nl = err.find('\n');
    if (nl != std::string_view::npos) err = err.substr(nl + 1);
  }
  return trim(err);
}

Runner::Runner(std::string tools_path) : tools_path_(std::move(tools_path)) {}

// Takes mu_, so the path may change while calls run; a call uses the value it copied in ChildEnv.
// The inline setters in the header take no lock and belong before the Runner is shared.
void Runner::SetCustodyStorePath(std::string path) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  custody_store_path_ = std::move(path);
}

// Returns a copy, because rebind can replace the string as soon as the lock is released.
std::string Runner::tools_path() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return tools_path_;
}

base::Result<std::vector<std::string>> Runner::ChildEnv(const base::Context& ctx) const {
  std::string store;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    store = custody_store_path_;
  }
  base::Result<std::vector<std::string>> env = childenv::Env(ctx);
  if (!env.ok()) return env;
  std::vector<std::string> added;
  if (!store.empty()) {
    // The tool reads ZARNU_CUSTODY_PATH; CUSTODY_STORE is kept for tools
    // that read that name.
    added = {"CUSTODY_STORE=" + store, "ZARNU_CUSTODY_PATH=" + store};
  }
  std::shared_ptr<const void> entry = ctx.Value(&kChildEnvEntryKey);
  if (entry) added.push_back(*static_cast<const std::string*>(entry.get()));
  if (added.empty()) return env;
  // Compares the name together with its "=": for "CUSTODY_STORE=/a", eq is 13 and 14 characters
  // are compared, so "CUSTODY_STORE_X=1" stays. An added entry without "=" has eq at npos and
  // replaces nothing.
  auto replaced = [&](const std::string& e) {
    for (const std::string& a : added) {
      const size_t eq = a.find('=');
      if (e.size() > eq && e.compare(0, eq + 1, a, 0, eq + 1) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (std::string& e : *env) {
    if (!replaced(e)) out.push_back(std::move(e));
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

base::Result<std::string> Runner::Run(const base::Context& ctx, const Args& args) {
  if (run_func_) {
    base::Result<std::string> out = run_func_(ctx, tools_path(), args);
    if (!out.ok()) return out;
    return trim(*out);
  }
  return exec(ctx, std::nullopt, nullptr, args);
}

base::Result<std::string> Runner::RunWithStdin(const base::Context& ctx, const std::string& input, const Args& args) {
  // The stdin function wins over the plain one; when only run_func_ is set, input is not passed
  // on.
  if (run_stdin_func_ || run_func_) {
    base::Result<std::string> out =
        run_stdin_func_ ? run_stdin_func_(ctx, tools_path(), input, args) : run_func_(ctx, tools_path(), args);
    if (!out.ok()) return out;
    return trim(*out);
  }
  return exec(ctx, input, nullptr, args);
}

base::Result<std::string> Runner::RunStreaming(const base::Context& ctx, const LineFunc& on_line, const Args& args) {
  // With an injected function there is no error stream to follow, so on_line is not called.
  if (run_func_) return Run(ctx, args);
  return exec(ctx, std::nullopt, on_line, args);
}

base::Result<std::string> Runner::exec(const base::Context& ctx, const std::optional<std::string>& input,
                                       const LineFunc& on_line, const Args& args) {
  std::chrono::nanoseconds window{0};
  // The window stays zero for a call bounded by its caller; otherwise a timeout of zero or less
  // selects the default.
  if (!boundedByCaller(ctx)) window = timeout_.count() > 0 ? timeout_ : std::chrono::nanoseconds(kDefaultWindow);
  bool missing = false;
  base::Result<std::string> out = execAt(ctx, tools_path(), input, on_line, window, args, &missing);
  if (!missing) return out;
  std::string moved = rebind();
  if (moved.empty()) return out;
  // The second and last try: its missing flag is not looked at, so a program that vanishes again
  // ends in an error, not a loop.
  return execAt(ctx, moved, input, on_line, window, args, &missing);
}

base::Result<std::string> Runner::execAt(const base::Context& ctx, const std::string& path,
                                         const std::optional<std::string>& input, const LineFunc& on_line,
                                         std::chrono::nanoseconds window, const Args& args, bool* missing) {
  *missing = false;
  base::Result<std::vector<std::string>> env = ChildEnv(ctx);
  if (!env.ok()) return env.error();
  base::ChildSpec spec;
  spec.argv.push_back(path);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = *env;
  spec.pass_fds = passedDescriptors(ctx);
  spec.input = input;
  spec.keep_stdout = true;
  spec.keep_stderr = true;
  spec.stderr_tail_bytes = kTailBytes;
  spec.no_progress = window;
  spec.stdout_rearms = false;
  spec.stderr_rearms = true;
  spec.wait_delay = kWaitDelay;
  // The tool holds back a first stop while a rewind's Git finishes; the
  // second ends it, Git with it, before the SIGKILL.
  spec.stop_twice = true;
  if (on_line) spec.on_stderr_line = on_line;
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  if (!err) return trim(run.out);
  // Checked before the child's own error, because a child ended on account of ctx would otherwise
  // be reported as a plain "query failed".
  if (ctx.Done()) return stoppedError(ctx.Cause(), run.err);
  if (base::Is(err, base::ErrChildNoProgress())) return stoppedError(bound::NoProgress(window), run.err);
  // Must come before the stderr text is used, since this is where exec learns that a retry may
  // help.
  if (binaryMissing(err)) {
    *missing = true;
    return base::Errorf("query failed: %w", err);
  }
  // What the tool printed replaces the child error: "no such prompt" gives "query failed: no such
  // prompt", with err not wrapped. Only a silent failure wraps err, so base::Is cannot be counted
  // on after a failed run.
  std::string text = trim(run.err);
  if (!text.empty()) return base::Errorf("query failed: %s", text);
  return base::Errorf("query failed: %w", err);
}

// Searches for the file name of the stored path and keeps what it finds for later calls. Empty
// means there is no different path to try. The exclusive lock is held throughout, log_ included,
// so a log function must not call back into tools_path or ChildEnv on this Runner.
std::string Runner::rebind() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  std::string name = base::filepath::Base(tools_path_);
  if (name.empty() || name == "." || name == "/") return "";
  std::string found = toolpath::Resolve(name, log_);
  if (found.empty() || found == tools_path_) return "";
  if (log_) log_(base::Sprintf("zarnu-tools moved: %s is gone, using %s", tools_path_, found));
  tools_path_ = found;
  return found;
}

base::Result<EvalResult> Runner::Eval(const base::Context& ctx, const Args& args) {
  if (eval_func_) return eval_func_(ctx, tools_path(), args);
  base::Result<std::vector<std::string>> env = ChildEnv(ctx);
  if (!env.ok()) return env.error();
  base::ChildSpec spec;
  spec.argv.push_back(tools_path());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = *env;
  spec.pass_fds = passedDescriptors(ctx);
  spec.keep_stderr = true;
  spec.wait_delay = kWaitDelay;
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  std::string stderr_text = trim(run.err);
  if (!err) return EvalResult{trim(run.out), 0, stderr_text};
  // A non-zero exit or a signal is handed back as a result with its code; other failures, such as
  // a program that could not be started, remain errors.
  if (base::Is(err, base::ErrChildFailed()) || run.signal != 0) return EvalResult{trim(run.out), run.code, stderr_text};
  if (!stderr_text.empty()) return base::Errorf("catalog eval: %s: %w", stderr_text, err);
  return base::Errorf("catalog eval: %w", err);
}

}  // namespace zarnud::query
