/*
 * Builds a service's Python environment in stages and reports each stage as log text and as step
 * events. ProvisionWithEvents drives it: it keeps, rebuilds or creates the venv, installs the
 * packages, records the package set, then hands over to ProvisionModel for the weights. Commands
 * go through RunCmdEnv, which turns a failed run into a readable message, and RunTeed, which
 * gathers the output while passing it on. The first error ends the run, and since the package
 * record follows a successful install, a later call can pick up from what is on disk.
 */
#include "zarnud/internal/localservices/provision.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/child.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/strings.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/cmdout/cmdout.h"
#include "zarnud/internal/localservices/detect.h"
#include "zarnud/internal/localservices/scripts.h"

namespace zarnud::localservices {

namespace {

// stat follows links: a link to a program counts as a file, while a dangling link or a directory
// does not.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link at the path still counts as present and a forced
// run removes it too.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// What the helpers of one run share. ctx, writer and stepFn are references to the caller's
// arguments, so a Provisioner must not outlive the call that built it; cfg is a copy.
struct Provisioner {
  const base::Context& ctx;
  std::string zarnuDir;
  ServiceConfig cfg;
  std::string venvDir;
  const LogWriter& writer;
  const StepFunc& stepFn;

  void log(const std::string& msg) const {
    // An empty std::function throws when called, so callers may leave out the writer or the step
    // callback.
    if (writer) writer("[" + cfg.ID + "] " + msg + "\n");
  }
  void step(const std::string& name, const std::string& state, const std::string& detail) const {
    if (stepFn) stepFn(name, state, detail);
  }
};

// Creates the venv with uv when it was found, otherwise with the detected interpreter's own venv
// module. Failures after the pending event send a matching failed event before the error returns.
base::Error createVenv(const Provisioner& p, const Python& python, const std::optional<std::string>& uv,
                       const std::vector<std::string>& env) {
  if (base::Error err = base::MkdirAll(base::filepath::Dir(p.venvDir), 0755)) {
    return base::Errorf("create parent dir: %w", err);
  }
  p.step("venv-create", "pending", p.venvDir);
  // A pinned version is handed to uv as it stands, so "3.11" becomes --python 3.11 and uv finds
  // that interpreter. Without a pin the path of the detected Python is used.
  std::string interpreter = p.cfg.PythonVersion.empty() ? python.path : p.cfg.PythonVersion;
  // python -m venv can only reproduce the interpreter that runs it, so a pinned version without uv
  // stops here instead of yielding a venv on another Python.
  if (!p.cfg.PythonVersion.empty() && !uv) {
    p.step("venv-create", "failed", "uv is required for Python " + p.cfg.PythonVersion);
    return base::Errorf("%s needs Python %s, which only uv can provide: install uv", p.cfg.ID, p.cfg.PythonVersion);
  }
  if (uv) {
    p.log("creating venv with uv…");
    if (base::Error err = RunCmdEnv(p.ctx, p.writer, env, *uv, {"venv", p.venvDir, "--python", interpreter})) {
      p.step("venv-create", "failed", err.message());
      return base::Errorf("uv venv: %w", err);
    }
  } else {
    p.log("creating venv with python -m venv…");
    if (base::Error err = RunCmdEnv(p.ctx, p.writer, env, python.path, {"-m", "venv", p.venvDir})) {
      p.step("venv-create", "failed", err.message());
      return base::Errorf("python -m venv: %w", err);
    }
  }
  // An exit status of 0 is not taken as proof; the venv must also pass the check that later runs
  // use.
  if (!VenvReady(p.zarnuDir, p.cfg)) {
    p.step("venv-create", "failed", "python3 not found after venv creation");
    return base::Errorf("venv creation succeeded but python3 not found at %s",
                        base::filepath::Join({p.venvDir, "bin", "python3"}));
  }
  p.log(base::Sprintf("venv created at %s", p.venvDir));
  p.step("venv-create", "passed", p.venvDir);
  return base::Error();
}

base::Error installPackages(const Provisioner& p, const std::optional<std::string>& uv,
                            const std::vector<std::string>& env) {
  if (p.cfg.Packages.empty()) {
    p.log("no packages to install");
    p.step("package-install", "skipped", "no packages declared");
    return base::Error();
  }
  std::string count = base::Sprintf("%d packages", static_cast<int>(p.cfg.Packages.size()));
  p.step("package-install", "pending", count);
  if (uv) {
    p.log(base::Sprintf("installing %d packages with uv pip…", static_cast<int>(p.cfg.Packages.size())));
    // uv installs from outside the venv, so it is told which interpreter to install for. The other
    // branch needs no such argument because it runs the venv's own pip.
    std::vector<std::string> args = {"pip", "install", "--python", base::filepath::Join({p.venvDir, "bin", "python3"})};
    args.insert(args.end(), p.cfg.Packages.begin(), p.cfg.Packages.end());
    if (base::Error err = RunCmdEnv(p.ctx, p.writer, env, *uv, args)) {
      p.step("package-install", "failed", err.message());
      return base::Errorf("uv pip install: %w", err);
    }
  } else {
    p.log(base::Sprintf("installing %d packages with pip…", static_cast<int>(p.cfg.Packages.size())));
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), p.cfg.Packages.begin(), p.cfg.Packages.end());
    if (base::Error err = RunCmdEnv(p.ctx, p.writer, env, base::filepath::Join({p.venvDir, "bin", "pip"}), args)) {
      p.step("package-install", "failed", err.message());
      return base::Errorf("pip install: %w", err);
    }
  }
  p.step("package-install", "passed", count);
  return base::Error();
}

}  // namespace

base::Error RunTeed(const base::Context& ctx, const std::vector<std::string>& argv,
                    const std::optional<std::vector<std::string>>& env, const LogWriter& log, std::string* output) {
  std::mutex mu;
  // Both streams share this callback. The lock keeps their lines whole and gives *output and log
  // the same order; log runs while it is held.
  auto tee = [&](std::string_view line) {
    std::lock_guard<std::mutex> hold(mu);
    std::string text = std::string(line) + "\n";
    *output += text;
    if (log) log(text);
  };
  base::ChildSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.on_stdout_line = tee;
  spec.on_stderr_line = tee;
  // The callback already collects every line in *output, so a second copy of stdout is not kept.
  spec.keep_stdout = false;
  return base::RunChild(ctx, spec);
}

base::Error RunCmdEnv(const base::Context& ctx, const LogWriter& log,
                      const std::optional<std::vector<std::string>>& env, const std::string& program,
                      const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string buffer;
  base::Error err = RunTeed(ctx, argv, env, log, &buffer);
  if (!err) return err;
  std::string name = base::filepath::Base(program);
  // The context is checked before the command's own error, because a child ended by cancellation
  // also looks like a failed command. Cancellation reads "cancelled"; another end of the context,
  // such as a deadline, reads "stopped" with its cause.
  if (base::Is(ctx.Err(), base::ErrCanceled())) return base::Errorf("%s cancelled: %w", name, ctx.Err());
  if (ctx.Done()) return base::Errorf("%s stopped: %w", name, ctx.Cause());
  // The last output line usually says more than an exit status; err's message is passed along as
  // the fallback.
  return base::Errorf("%w: %s", err, cmdout::LastLine(buffer, err.message()));
}

base::Error RemoveVenv(const std::string& path) {
  // Only the last element is tested: /a/venv-old passes, /venv/data is refused. This guards the
  // recursive delete below against a wrongly composed path.
  if (base::filepath::Base(path).find("venv") == std::string::npos) {
    return base::Errorf("refusing to remove %q: path must contain 'venv'", path);
  }
  std::error_code ec;
  // The error_code form reports failure without throwing, and a path that does not exist is not an
  // error.
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Errorf("remove %s: %s", path, ec.message());
  return base::Error();
}

base::Error ProvisionModel(const base::Context& ctx, const std::string& zarnu_dir, const LogWriter& log,
                           const ServiceConfig& cfg) {
  if (!cfg.Provision) return base::Error();
  auto line = [&](const std::string& msg) {
    if (log) log("[" + cfg.ID + "] " + msg + "\n");
  };
  const ModelProvision& mp = *cfg.Provision;
  // Cached is optional. Without it the steps run on each call and the check after them is skipped.
  if (mp.Cached && mp.Cached(zarnu_dir)) {
    line("model weights already cached — skipping fetch");
    return base::Error();
  }
  base::Result<std::vector<std::string>> env = childenv::Env(ctx);
  if (!env.ok()) return env.error();
  std::string venv = base::filepath::Join({zarnu_dir, cfg.VenvSubdir});
  const char* path = std::getenv("PATH");
  // The venv's bin folder comes first, so programs started by a fetch command find the venv's
  // tools ahead of the system's.
  env->push_back("PATH=" + base::filepath::Join({venv, "bin"}) + ":" + (path != nullptr ? path : ""));
  if (mp.Env) {
    for (const std::string& e : mp.Env(zarnu_dir)) env->push_back(e);
  }
  std::vector<std::string> fetch_env = childenv::Merge(*env);
  for (const std::vector<std::string>& command : mp.Steps) {
    // front() on an empty vector is undefined, so an empty command is passed over.
    if (command.empty()) continue;
    std::string local = base::filepath::Join({venv, "bin", command.front()});
    // A tool installed in the venv wins: for {"hf", "download"} that is bin/hf if it is there,
    // else the bare name hf.
    std::string program = fileExists(local) ? local : command.front();
    std::string joined = base::Join(command, " ");
    line("fetching model weights: " + joined);
    std::vector<std::string> args(command.begin() + 1, command.end());
    if (base::Error err = RunCmdEnv(ctx, log, fetch_env, program, args)) {
      return base::Errorf("model fetch %q: %w", joined, err);
    }
  }
  // Commands that all exit with 0 can still leave the weights absent, so the same test that
  // allowed skipping the fetch decides whether it worked.
  if (mp.Cached && !mp.Cached(zarnu_dir)) {
    return base::Errorf("model fetch for %s completed but weights are still not present", cfg.ID);
  }
  line("model weights cached");
  return base::Error();
}

base::Error ProvisionWithEvents(const base::Context& ctx, const std::string& zarnu_dir, bool force,
                                const LogWriter& log, const StepFunc& step, const ServiceConfig& cfg) {
  Provisioner p{ctx, zarnu_dir, cfg, base::filepath::Join({zarnu_dir, cfg.VenvSubdir}), log, step};
  // Removal comes first, so with force the checks below cannot accept the old venv.
  if (force && exists(p.venvDir)) {
    p.log(base::Sprintf("removing existing venv at %s", p.venvDir));
    if (base::Error err = RemoveVenv(p.venvDir)) return base::Errorf("remove venv: %w", err);
  }
  // A provisioned venv skips detection and installation but not the model fetch after this block,
  // so missing weights are still repaired.
  if (!force && Provisioned(zarnu_dir, cfg)) {
    p.log(base::Sprintf("venv already provisioned at %s", p.venvDir));
    p.step("venv-create", "passed", "venv already exists at " + p.venvDir);
  } else {
    // The minimum applies to the detected interpreter; cfg.PythonVersion, the exact pin, is dealt
    // with in createVenv.
    base::Result<Python> python = DetectPython(cfg.PythonMinVersion.empty() ? "3.10" : cfg.PythonMinVersion);
    if (!python.ok()) {
      p.step("python-detect", "failed", python.error().message());
      return base::Errorf("detect python: %w", python.error());
    }
    p.log(base::Sprintf("found python %s (%s)", python->version, python->path));
    p.step("python-detect", "passed", base::Sprintf("%s (%s)", python->version, python->path));
    std::optional<std::string> uv;
    if (base::Result<std::string> found = DetectUV(); found.ok()) {
      uv = *found;
      p.log(base::Sprintf("found uv at %s", *uv));
      p.step("uv-detect", "passed", *uv);
    } else {
      p.step("uv-detect", "skipped", "uv not found; using python -m venv + pip");
    }
    // Package build scripts run here: they get no credential variable.
    base::Result<std::vector<std::string>> env = childenv::Env(ctx);
    if (!env.ok()) return env.error();
    bool ready = VenvReady(zarnu_dir, cfg);
    // Three cases remain: a usable venv on the right Python is kept and gets its packages, a
    // usable one on another Python is removed and rebuilt, and anything else goes straight to
    // createVenv.
    if (!force && ready && VenvPythonMatches(zarnu_dir, cfg)) {
      p.log(base::Sprintf("venv exists at %s; installing its packages", p.venvDir));
      p.step("venv-create", "passed", "venv already exists at " + p.venvDir);
    } else {
      if (!force && ready) {
        p.log(base::Sprintf("venv at %s is not on Python %s; rebuilding it", p.venvDir, cfg.PythonVersion));
        if (base::Error err = RemoveVenv(p.venvDir)) return base::Errorf("remove venv: %w", err);
      }
      if (base::Error err = createVenv(p, *python, uv, *env)) return err;
    }
    if (base::Error err = installPackages(p, uv, *env)) return err;
    // Written after the install has succeeded, since a failed install returns above. Recording the
    // set earlier would claim packages that may not be there.
    if (base::Error err = WriteByRename(base::filepath::Join({p.venvDir, ".zarnu-packages"}), PackageSet(cfg), 0644)) {
      return base::Errorf("record installed packages: %w", err);
    }
  }
  if (base::Error err = ProvisionModel(ctx, zarnu_dir, log, cfg)) return err;
  p.log("provisioning complete");
  p.step("complete", "passed", "");
  return base::Error();
}

}  // namespace zarnud::localservices
