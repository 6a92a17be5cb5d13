#include "zarnud/internal/readiness/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/mkdirall.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/cmdout/cmdout.h"
#include "zarnud/internal/localservices/provision.h"
#include "zarnud/internal/localservices/scripts.h"

#ifndef ZARNU_HOMEBREW_INSTALL_URL
#define ZARNU_HOMEBREW_INSTALL_URL ""
#endif
#ifndef ZARNU_HOMEBREW_INSTALL_SHA256
#define ZARNU_HOMEBREW_INSTALL_SHA256 ""
#endif
#ifndef ZARNU_HF_INSTALL_URL
#define ZARNU_HF_INSTALL_URL ""
#endif
#ifndef ZARNU_HF_INSTALL_SHA256
#define ZARNU_HF_INSTALL_SHA256 ""
#endif

namespace zarnud::readiness {

namespace {

base::Result<std::vector<std::string>> installerEnv(const std::vector<std::string>& extra, const std::string& brew) {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) return env.error();
  env->insert(env->end(), extra.begin(), extra.end());
  if (!brew.empty()) env->push_back("PATH=" + base::filepath::Dir(brew) + ":/usr/bin:/bin:/usr/sbin:/sbin");
  return childenv::Merge(*env);
}

// Runs argv with env within the limit; the last line of its output when it
// fails.
base::Error runInstaller(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::nanoseconds limit) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
  std::string output;
  base::Error err = localservices::RunTeed(ctx, argv, env, localservices::LogWriter{}, &output);
  cancel();
  if (!err) return err;
  return base::Error::New(cmdout::LastLine(output, err.message()));
}

// Fetches the script at url into a private file, checks its digest, runs
// it with /bin/bash; nothing runs on a mismatch.
base::Error runScript(const std::string& url, const std::map<std::string, std::string>& digests,
                      const std::vector<std::string>& env, std::chrono::nanoseconds limit) {
  auto expected = digests.find(url);
  if (expected == digests.end() || expected->second.empty()) {
    return base::Errorf(
        "the install script at %s does not match its expected digest (none is configured), so it was "
        "not run",
        url);
  }
  char dir_template[] = "/tmp/zarnu-install-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return base::Errorf("create a private folder for the install script");
  std::string dir = dir_template;
  std::string script = dir + "/install.sh";
  struct Cleanup {
    std::string dir, script;
    ~Cleanup() {
      ::unlink(script.c_str());
      ::rmdir(dir.c_str());
    }
  } cleanup{dir, script};
  if (base::Error err = runInstaller({"curl", "-fsSL", "-o", script, url}, env, limit)) return err;
  base::Result<std::string> bytes = base::ReadFile(script);
  if (!bytes.ok() || base::Sha256Hex(*bytes) != expected->second) {
    return base::Errorf("the install script at %s does not match its expected digest, so it was not run", url);
  }
  return runInstaller({"/bin/bash", script}, env, limit);
}

}  // namespace

Installs::Installs(InstallFunc run, std::function<void()> after) : run_(std::move(run)), after_(std::move(after)) {}

bool Installs::Start(const Requirement& r, const std::string& method) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (states_[r.ID] == "installing") return false;
    states_[r.ID] = "installing";
    errors_.erase(r.ID);
    ++running_;
  }
  auto finish = [this, r](const base::Error& err, bool ran) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (err) {
        states_[r.ID] = "failed";
        errors_[r.ID] = err.message();
      } else {
        states_.erase(r.ID);
      }
    }
    if (ran && after_) after_();
    std::lock_guard<std::mutex> hold(mu_);
    --running_;
    idle_.notify_all();
  };
  base::Result<std::thread> t = base::StartThread([this, r, method, finish] { finish(run_(r, method), true); });
  if (t.ok()) {
    t->detach();
  } else {
    finish(base::Errorf("install %s: %w", r.ID, t.error()), false);
  }
  return true;
}

std::pair<std::string, std::string> Installs::State(const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  auto s = states_.find(id);
  auto e = errors_.find(id);
  return {s == states_.end() ? "" : s->second, e == errors_.end() ? "" : e->second};
}

void Installs::Wait() {
  std::unique_lock<std::mutex> hold(mu_);
  idle_.wait(hold, [this] { return running_ == 0; });
}

const std::string& AskpassScript() {
  static const auto* text = new std::string(
      "#!/bin/sh\n"
      "exec /usr/bin/osascript \\\n"
      "  -e 'display dialog \"Zarnu needs your Mac password to install Homebrew.\" with title \"Zarnu\" default "
      "answer \"\" with hidden answer buttons {\"Cancel\", \"OK\"} default button \"OK\"' \\\n"
      "  -e 'text returned of result'\n");
  return *text;
}

InstallerOptions DefaultInstallerOptions() {
  InstallerOptions o;
  o.homebrewScriptURL = ZARNU_HOMEBREW_INSTALL_URL;
  o.scriptDigests[ZARNU_HOMEBREW_INSTALL_URL] = ZARNU_HOMEBREW_INSTALL_SHA256;
  o.scriptDigests[ZARNU_HF_INSTALL_URL] = ZARNU_HF_INSTALL_SHA256;
  return o;
}

InstallFunc SystemInstaller(const std::string& home_dir, InstallerOptions options) {
  return [home_dir, options](const Requirement& r, const std::string& method) -> base::Error {
    std::optional<InstallMethod> m = Method(r, method);
    // Homebrew's script asks for the password through the system's dialog
    // helper; where there is none, that method cannot work, so it is
    // refused before anything is written or fetched.
    bool no_dialog = method == "script" && ::access(options.host.osascript.c_str(), X_OK) != 0;
    if (!m || no_dialog) return base::Errorf("%s cannot be installed by %q", r.Name, method);
    std::vector<std::string> extra = {"NONINTERACTIVE=1"};
    if (method == "brew") {
      auto look = options.lookPath ? options.lookPath : SystemProber(options.host).lookPath;
      base::Result<std::string> brew = look("brew");
      if (!brew.ok()) return base::Errorf("install Homebrew first: brew was not found");
      base::Result<std::vector<std::string>> env = installerEnv(extra, *brew);
      if (!env.ok()) return env.error();
      std::vector<std::string> argv = {*brew, "install"};
      if (r.Cask) argv.push_back("--cask");
      argv.push_back(r.Formula);
      return runInstaller(argv, *env, options.limit);
    }
    std::string url = r.ScriptURL;
    if (method == "script") {
      std::string run_dir = base::filepath::Join({home_dir, "run"});
      if (base::Error err = base::MkdirAll(run_dir, 0700)) return base::Errorf("prepare the password helper: %w", err);
      // A run folder made earlier by another hand is made private too.
      if (::chmod(run_dir.c_str(), 0700) != 0) {
        return base::Errorf("prepare the password helper: %w", base::SysError("chmod", run_dir, errno));
      }
      std::string helper = base::filepath::Join({run_dir, "askpass.sh"});
      if (base::Error err = localservices::WriteByRename(helper, AskpassScript(), 0700)) {
        return base::Errorf("write the password helper: %w", err);
      }
      extra.push_back("SUDO_ASKPASS=" + helper);
      url = options.homebrewScriptURL;
    }
    base::Result<std::vector<std::string>> env = installerEnv(extra, "");
    if (!env.ok()) return env.error();
    return runScript(url, options.scriptDigests, *env, options.limit);
  };
}

}  // namespace zarnud::readiness
