#include "zarnud/internal/readiness/readiness.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "base/child.h"
#include "base/context.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/strings.h"
#include "zarnud/internal/childenv/childenv.h"

#ifndef ZARNU_HOMEBREW_INSTALL_URL
#define ZARNU_HOMEBREW_INSTALL_URL "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh"
#endif
#ifndef ZARNU_HF_INSTALL_URL
#define ZARNU_HF_INSTALL_URL "https://hf.co/cli/install.sh"
#endif

namespace zarnud::readiness {

namespace {

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

Requirement req(std::string id, std::string name, std::string serves, std::vector<std::string> binaries,
                std::string description, std::string formula = "", std::string install = "") {
  Requirement r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.Serves = std::move(serves);
  r.Binaries = std::move(binaries);
  r.Description = std::move(description);
  r.Formula = std::move(formula);
  r.Install = std::move(install);
  return r;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

bool routesTo(const Choice& c, const std::string& provider) {
  for (const auto& [task, p] : c.LocalRoutes) {
    if (p == provider) return true;
  }
  return false;
}

std::vector<std::string> shellPath() {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) return {};
  base::ChildSpec spec;
  spec.argv = {envOr("SHELL", "/bin/zsh"), "-ilc", "printf \"__ZARNU_PATH__%s__END__\" \"$PATH\""};
  spec.env = *env;
  // No controlling terminal: an interactive shell started while the daemon
  // runs as a background job at a terminal would otherwise try to take that
  // terminal and be stopped until the limit. Standard input is /dev/null.
  spec.new_session = true;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  base::ChildRun run;
  (void)base::RunChild(ctx, spec, &run);
  cancel();
  return ParseShellPath(run.out);
}

}  // namespace

Host ThisHost() {
  Host h;
#if defined(__APPLE__)
  h.os = "darwin";
#else
  h.os = "linux";
#endif
  struct utsname u;
  h.arch = ::uname(&u) == 0 ? u.machine : "";
  if (h.arch == "x86_64") h.arch = "amd64";
  if (h.arch == "aarch64") h.arch = "arm64";
  return h;
}

std::string HomebrewInstallLine() {
  return std::string("/bin/bash -c \"$(curl -fsSL ") + ZARNU_HOMEBREW_INSTALL_URL + ")\"";
}

std::vector<Requirement> Requirements(const std::string& home_dir, const Host& host) {
  std::vector<Requirement> t;
  t.push_back(
      req("homebrew", "Homebrew", "installer", {"brew"}, "Installs the tools below.", "", HomebrewInstallLine()));
  t.push_back(req("curl", "curl", "installer", {"curl"}, "Downloads installers and models. It ships with macOS."));
  t.push_back(req("git", "git", "history", {"git"},
                  "Project history: checkpoints, and opening a project from a Git remote.", "git", "brew install git"));
  t.push_back(req("git-lfs", "Git LFS", "history", {"git-lfs"},
                  "Project history: images, audio and history objects are stored with Git LFS (the story-package "
                  "format requires it).",
                  "git-lfs", "brew install git-lfs"));
  t.push_back(
      req("jq", "jq", "maintenance", {"jq"}, "Used by the suite's maintenance scripts.", "jq", "brew install jq"));
  Requirement python =
      req("python", "Python", "local-speech", {"python3.13", "python3.12", "python3.11", "python3.10", "python3"},
          "Runs the on-device engines: speech and music.", "python@3.12", "brew install python@3.12");
  python.RequiredVersion = "3.10";
  t.push_back(python);
  Requirement apple = req("apple-silicon", "Apple Silicon", "local-speech", {},
                          "The on-device engines use MLX, which runs on Apple Silicon Macs.");
  bool arm_mac = host.os == "darwin" && host.arch == "arm64";
  apple.Check = [arm_mac] { return Result{{}, arm_mac ? "satisfied" : "missing", "", ""}; };
  t.push_back(apple);
  Requirement hf =
      req("hf", "Hugging Face CLI", "local-language", {"hf", "huggingface-cli"},
          "Managing models from a terminal. zarnud downloads models with its own copy.", "hf", "brew install hf");
  hf.Optional = true;
  hf.Enables = "Managing local models from a terminal";
  hf.ScriptURL = ZARNU_HF_INSTALL_URL;
  t.push_back(hf);
  Requirement ollama = req("ollama", "Ollama", "local-language", {"ollama"}, "Runs language models on this Mac.",
                           "ollama", "brew install ollama");
  ollama.Optional = true;
  ollama.Enables = "Local inference for analysis and chat";
  t.push_back(ollama);
  Requirement lm =
      req("lmstudio", "LM Studio", "local-language", {}, "Runs language models on this Mac, with its own app.",
          "lm-studio", "brew install --cask lm-studio");
  lm.Optional = true;
  lm.Cask = true;
  lm.Enables = "Local inference for analysis and chat";
  std::string app = base::filepath::Join({host.applicationsDir, "LM Studio.app"});
  lm.Check = [app] { return Result{{}, isDir(app) ? "satisfied" : "missing", "", app}; };
  t.push_back(lm);
  Requirement magick =
      req("imagemagick", "ImageMagick", "extra", {"magick"}, "Converts and edits images from the command line.",
          "imagemagick", "brew install imagemagick");
  magick.Optional = true;
  magick.Enables = "Image conversion and processing";
  t.push_back(magick);
  Requirement ffmpeg =
      req("ffmpeg", "ffmpeg", "extra", {"ffmpeg"}, "Converts and edits audio and video from the command line.",
          "ffmpeg", "brew install ffmpeg");
  ffmpeg.Optional = true;
  ffmpeg.Enables = "Audio and video conversion";
  t.push_back(ffmpeg);
  Requirement speech =
      req("speech-environment", "Speech environment", "local-speech", {},
          "The Python environment Riruz Evazaz runs in. Setup builds it in Settings > On-device Engines.");
  speech.Optional = true;
  speech.Enables = "On-device speech";
  std::string venv = base::filepath::Join({home_dir, "synth-speech", "venv"});
  speech.Check = [venv] {
    return Result{{}, isFile(base::filepath::Join({venv, "bin", "python"})) ? "satisfied" : "missing", "", venv};
  };
  t.push_back(speech);
  return t;
}

std::vector<InstallMethod> Methods(const Requirement& r) {
  std::vector<InstallMethod> out;
  if (r.ID == "homebrew") out.push_back({"script", HomebrewInstallLine(), {"curl"}});
  if (!r.Formula.empty()) {
    out.push_back({"brew", (r.Cask ? "brew install --cask " : "brew install ") + r.Formula, {"homebrew"}});
  }
  if (!r.ScriptURL.empty()) out.push_back({"curl", "curl -fsSL " + r.ScriptURL + " | bash", {"curl"}});
  return out;
}

std::optional<InstallMethod> Method(const Requirement& r, const std::string& id) {
  for (const InstallMethod& m : Methods(r)) {
    if (m.ID == id) return m;
  }
  return std::nullopt;
}

bool Installable(const Requirement& r) { return !Methods(r).empty(); }

std::vector<std::string> DependsOn(const Requirement& r) {
  std::vector<InstallMethod> m = Methods(r);
  return m.empty() ? std::vector<std::string>{} : m.front().DependsOn;
}

bool Required(const Choice& c, const Requirement& r) {
  if (!c.Advanced) return false;
  auto on = [&](const char* name) {
    auto it = c.Features.find(name);
    return it != c.Features.end() && it->second;
  };
  if (r.Serves == "history") return on("history") || on("git_sync");
  if (c.Preference.empty()) return !r.Optional;
  auto voice = c.LocalRoutes.find("media.voice");
  bool local_voice = voice != c.LocalRoutes.end() && !voice->second.empty();
  if (r.Serves == "core") return true;
  if (r.Serves == "installer") return local_voice || routesTo(c, "ollama") || routesTo(c, "lmstudio");
  if (r.Serves == "local-speech") return local_voice;
  if (r.Serves == "local-language") return routesTo(c, r.ID);
  return false;
}

bool AtLeast(const std::string& have, const std::string& want) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    size_t start = 0;
    while (true) {
      size_t dot = v.find('.', start);
      std::string piece = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      char* end = nullptr;
      long n = std::strtol(piece.c_str(), &end, 10);
      out.push_back(piece.empty() || *end != '\0' ? 0 : n);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return out;
  };
  std::vector<long> a = parts(have), b = parts(want);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

std::vector<std::string> ParseShellPath(const std::string& output) {
  size_t start = output.rfind("__ZARNU_PATH__");
  if (start == std::string::npos) return {};
  start += 14;
  size_t end = output.find("__END__", start);
  if (end == std::string::npos) return {};
  std::vector<std::string> out;
  std::string list = output.substr(start, end - start);
  size_t from = 0;
  while (true) {
    size_t colon = list.find(':', from);
    out.push_back(list.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return out;
}

Result Prober::Probe(const Requirement& r) const {
  if (r.Check) {
    Result out = r.Check();
    out.requirement = r;
    return out;
  }
  std::optional<Result> first;
  for (const std::string& name : r.Binaries) {
    base::Result<std::string> path = lookPath ? lookPath(name) : base::Result<std::string>(base::Errorf("not found"));
    if (!path.ok()) continue;
    Result judged{r, "", "", *path};
    if (version) {
      if (base::Result<std::string> out = version(*path); out.ok()) {
        static const std::regex pattern(R"(\d+\.\d+(\.\d+)?)");
        std::smatch m;
        if (std::regex_search(*out, m, pattern)) judged.Version = m.str();
      }
    }
    if (r.RequiredVersion.empty()) {
      judged.Verdict = "satisfied";
    } else if (judged.Version.empty()) {
      judged.Verdict = "unknown";
    } else {
      judged.Verdict = AtLeast(judged.Version, r.RequiredVersion) ? "satisfied" : "outdated";
    }
    if (judged.Verdict == "satisfied") return judged;
    if (!first) first = judged;
  }
  if (first) return *first;
  return Result{r, "missing", "", ""};
}

std::vector<Result> Prober::ProbeAll(const std::vector<Requirement>& rs) const {
  std::vector<Result> out;
  for (const Requirement& r : rs) out.push_back(Probe(r));
  return out;
}

Prober SystemProber(const Host& host) {
  std::vector<std::string> folders = shellPath();
  folders.push_back("/opt/homebrew/bin");
  folders.push_back("/usr/local/bin");
  folders.push_back(base::filepath::Join({envOr("HOME", ""), ".local", "bin"}));
  for (const std::string& p : ParseShellPath("__ZARNU_PATH__" + envOr("PATH", "") + "__END__")) folders.push_back(p);
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& f : folders) {
    if (f.empty() || !seen.insert(f).second) continue;
    unique.push_back(f);
  }
  // The /usr/bin git and python3 of a Mac without the developer tools are
  // stubs that offer to install them; elsewhere they are the real ones.
  bool stubs = host.os == "darwin" && !isDir(host.devToolsDir);
  Prober p;
  p.lookPath = [unique, stubs](const std::string& name) -> base::Result<std::string> {
    for (const std::string& folder : unique) {
      if (stubs && folder == "/usr/bin" && (name == "git" || name == "python3")) continue;
      std::string path = base::filepath::Join({folder, name});
      if (executable(path)) return path;
    }
    return base::Errorf("%s: not found", name);
  };
  p.version = [](const std::string& path) -> base::Result<std::string> {
    base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
    if (!env.ok()) return env.error();
    base::ChildSpec spec;
    spec.argv = {path, "--version"};
    spec.env = *env;
    spec.keep_stderr = true;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(5));
    base::ChildRun run;
    base::Error err = base::RunChild(ctx, spec, &run);
    cancel();
    if (err) return err;
    return run.out + run.err;
  };
  return p;
}

std::string InstallScript(const std::vector<Result>& results) {
  std::vector<std::string> lines;
  std::string brew;
  for (const Result& r : results) {
    if (r.Verdict == "satisfied" || r.requirement.Install.empty()) continue;
    if (r.requirement.ID == "homebrew") {
      brew = r.requirement.Install;
    } else {
      lines.push_back(r.requirement.Install);
    }
  }
  if (!brew.empty()) lines.insert(lines.begin(), brew);
  return base::Join(lines, "\n");
}

Store::Store(std::function<std::vector<Result>()> probe, base::Clock clock)
    : probe_(std::move(probe)), clock_(std::move(clock)) {}

std::vector<Result> Store::Results() {
  std::lock_guard<std::mutex> hold(mu_);
  if (!results_) {
    results_ = probe_();
    at_ = base::Now(clock_);
  }
  return *results_;
}

std::vector<Result> Store::Reprobe() {
  std::vector<Result> fresh = probe_();
  std::lock_guard<std::mutex> hold(mu_);
  results_ = fresh;
  at_ = base::Now(clock_);
  return fresh;
}

base::Time Store::ProbedAt() {
  std::lock_guard<std::mutex> hold(mu_);
  return at_;
}

}  // namespace zarnud::readiness
