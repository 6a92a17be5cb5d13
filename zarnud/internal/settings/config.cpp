/*
 * Reads, completes and rewrites the daemon's JSON config. Load decodes the file into a Config
 * through ReadStored and lets Normalize add default routes in memory only. Update takes another
 * path: under a process mutex and a lock file it reads a RawConfig, lets the caller's mutation
 * change it, and replaces the file through writeFileAtomic. Since Update never calls Normalize,
 * the defaults added on loading are not written back by it. The JsonFields tables tie JSON names
 * to the struct members for the typed path.
 */
#include "zarnud/internal/settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "zarnud/internal/settings/atomic_file.h"

namespace zarnud::settings {

const jsonx::RecordDesc& TaskRoute::JsonFields() {
  // Built once, on the first call, and never destroyed, so the returned reference stays valid even
  // during process exit. The other JsonFields methods do the same.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &TaskRoute::provider),
      jsonx::Field("model", &TaskRoute::model, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Inference::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("preference", &Inference::preference, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Setup::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &Setup::path, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& Config::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider_profiles", &Config::provider_profiles, jsonx::kOmitEmpty),
      jsonx::Field("projects_root", &Config::projects_root, jsonx::kOmitEmpty),
      jsonx::Field("auto_start_menubar", &Config::auto_start_menubar, jsonx::kOmitEmpty),
      jsonx::Field("overwrite_policy", &Config::overwrite_policy, jsonx::kOmitEmpty),
      jsonx::Field("zarnu_tools_path", &Config::zarnu_tools_path, jsonx::kOmitEmpty),
      jsonx::Field("inference", &Config::inference, jsonx::kOmitEmpty),
      jsonx::Field("features", &Config::features, jsonx::kOmitEmpty),
      jsonx::Field("setup", &Config::setup, jsonx::kOmitEmpty),
      jsonx::Field("advanced_features", &Config::advanced_features, jsonx::kOmitEmpty),
      jsonx::Field("start_engines", &Config::start_engines, jsonx::kOmitEmpty),
  });
  return *d;
}

TaskRoute DefaultDecisionRoute() { return TaskRoute{"openrouter", "typesafe/jev-1.13"}; }

TaskRoute DefaultVoiceRoute() { return TaskRoute{"zarnu-synth", ""}; }

namespace {

// Serialises every Update of this process.
std::mutex& configMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Empty text counts as blank too, since the search finds nothing in it.
bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Carries path and cause as a typed payload besides the message, so a caller can tell a config
// that could not be read from a failed write.
base::Error unreadable(const std::string& path, const base::Error& cause) {
  return base::Error::WithPayload(base::Sprintf("config %s is unreadable, and is left unchanged: %v", path, cause),
                                  UnreadableConfigError{path, cause}, {cause});
}

// The target is the resolved file that the write must replace, not the path the caller gave;
// renaming over a symbolic link would replace the link itself.
struct RawRead {
  std::string target;
  RawConfig raw;
};

// Reads the raw file through symbolic links; every failure is an
// UnreadableConfigError naming path.
base::Result<RawRead> readRawConfig(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    int code = errno;
    // Only ENOENT can mean that there is no config yet. Others, such as a link loop or a denied
    // folder, must stop the update, or an existing config would be overwritten with a nearly empty
    // one.
    if (code != ENOENT) return unreadable(path, base::SysError("realpath", path, code));
    base::Result<struct stat> link = base::Fs().Lstat(path);
    // realpath also reports ENOENT for a dangling link. Lstat looks at the link itself, so this
    // case is refused rather than taken for a first run that would replace the link.
    if (link.ok() && S_ISLNK(link->st_mode)) {
      char target[PATH_MAX];
      // readlink adds no terminating NUL, so the length comes from n.
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      std::string shown = n >= 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
      return unreadable(path, base::Errorf("it is a symlink to %s, which does not exist", shown));
    }
    if (link.ok()) {
      // The file exists, yet a folder on the way to it cannot be resolved.
      return unreadable(path, base::SysError("realpath", path, code));
    }
    // Nothing was found at path itself, so the update starts from an empty config and creates the
    // file there.
    return RawRead{path, RawConfig{}};
  }
  std::string target = resolved;
  base::Result<std::string> text = base::ReadFile(target);
  if (!text.ok()) return unreadable(path, text.error());
  if (isBlank(*text)) return RawRead{target, RawConfig{}};
  // Duplicate keys are tolerated on this path; ReadStored decodes with the default options.
  jsonx::DecodeOptions permissive;
  permissive.allow_duplicates = true;
  RawConfig raw;
  if (base::Error err = jsonx::Unmarshal(*text, &raw, permissive)) return unreadable(path, err);
  return RawRead{target, std::move(raw)};
}

}  // namespace

std::string ZarnuDir() { return base::homedir::ZarnuDir(); }

std::string DefaultConfigPath() {
  const char* env = std::getenv("ZARNUD_CONFIG_PATH");
  // A variable set to the empty string counts as unset. A value is returned as written, without
  // being joined to any folder.
  if (env != nullptr && *env != '\0') return env;
  return base::filepath::Join({base::homedir::ZarnuDir(), "config.json"});
}

// Removes group and other access from an existing folder. A missing folder is a success and is not
// created.
base::Error SecureZarnuDir(const std::string& dir) {
  base::Result<struct stat> st = base::Fs().Stat(dir);
  if (!st.ok()) {
    if (base::Is(st.error(), base::ErrNotExist())) return base::Error();
    return st.error();
  }
  if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", dir);
  // Tests only the group and other bits: 0755 & 077 is 055, so the mode is changed, while 0700 or
  // 0500 gives 0 and the folder is left untouched.
  if ((st->st_mode & 077) == 0) return base::Error();
  base::Result<base::File> opened = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!opened.ok()) return base::Errorf("tighten %s to 0700: %w", dir, opened.error());
  base::File file = *opened;
  base::Error err = base::Fs().Chmod(file, 0700);
  base::Error closed = base::Fs().Close(file);
  (void)closed;
  if (err) return base::Errorf("tighten %s to 0700: %w", dir, err);
  // A successful chmod is not proof, since some file systems accept it without storing the mode,
  // so the bits are read back.
  base::Result<struct stat> again = base::Fs().Stat(dir);
  if (!again.ok()) return base::Errorf("verify %s permissions: %w", dir, again.error());
  if ((again->st_mode & 077) != 0) {
    return base::Errorf("%s is still %04o after chmod: the filesystem did not apply it", dir,
                        static_cast<unsigned>(again->st_mode & 07777));
  }
  return base::Error();
}

// A missing or blank file gives a default Config, while other read failures and malformed JSON are
// returned as errors. No defaults from Normalize are added here, so callers see what is stored.
base::Result<Config> ReadStored(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    if (base::Is(text.error(), base::ErrNotExist())) return Config{};
    return text.error();
  }
  if (isBlank(*text)) return Config{};
  Config config;
  if (base::Error err = jsonx::Unmarshal(*text, &config)) return err;
  return config;
}

// Works on a copy and fills only absent keys, so a stored route wins and a second pass changes
// nothing. With setup path "advanced" and no inference section, media.voice gets the default voice
// route; with preference "cloud" it stays absent. The two decision routes are filled in for every
// setup.
Config Normalize(const Config& config) {
  Config out = config;
  bool advanced = out.setup.has_value() && out.setup->path == "advanced";
  bool cloud = out.inference.has_value() && out.inference->preference == "cloud";
  if (advanced && !cloud && out.provider_profiles.count("media.voice") == 0) {
    out.provider_profiles["media.voice"] = DefaultVoiceRoute();
  }
  for (const char* task : {"decision.presence", "decision.same_entity"}) {
    if (out.provider_profiles.count(task) == 0) out.provider_profiles[task] = DefaultDecisionRoute();
  }
  return out;
}

base::Result<Config> Load(const std::string& path) {
  base::Result<Config> stored = ReadStored(path);
  if (!stored.ok()) return stored.error();
  return Normalize(*stored);
}

base::Error Update(const std::string& path, const Mutation& mutation, const base::FileLockWait& wait) {
  // The folder must come first, because both the lock file and the temporary are created inside
  // it.
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0755))
    return base::Errorf("create config dir: %w", err);
  // Held while mutation runs, and not recursive: a mutation that calls Update would deadlock. The
  // wait argument governs only the file lock, not the time spent on this mutex.
  std::lock_guard<std::mutex> hold(configMutex());
  // Locks a separate file because each update renames a new file over the config; a lock on the
  // config itself would stay with the replaced one.
  base::Result<base::FileLockRelease> lock = base::LockFileExclusive(path + ".lock", wait);
  if (!lock.ok()) return base::Errorf("lock %s.lock: %w", path, lock.error());
  // Releases the file lock on every return below. Locals are destroyed in reverse order, so it
  // goes before the mutex does.
  struct Unlock {
    base::FileLockRelease& release;
    ~Unlock() { release(); }
  } unlock{*lock};
  base::Result<RawRead> read = readRawConfig(path);
  if (!read.ok()) return read.error();
  // An error from mutation ends the update before anything is written, so the file stays as it
  // was.
  if (base::Error err = mutation(read->raw)) return err;
  base::Result<std::string> bytes = jsonx::MarshalIndent(read->raw, "  ");
  if (!bytes.ok()) return base::Errorf("marshal config: %w", bytes.error());
  // The empty first member selects the default temporary name; for config.json it begins with
  // "config.json.tmp-".
  return writeFileAtomic(read->target, *bytes,
                         AtomicFile{"", "create temp config", "write temp config", "replace config"});
}

}  // namespace zarnud::settings
