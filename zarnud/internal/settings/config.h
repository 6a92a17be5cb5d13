// The daemon's configuration file, config.json in ~/.zarnu: the global task
// routes, the setup path, the inference preference and the switches, beside
// keys of the terminal UI that the daemon keeps but never interprets. The
// file is never cached: every call reads it anew. Update is the one writer;
// it holds a process-wide mutex and the file's lock (base/filelock.h) across read,
// change and write, and replaces the file through a synced temporary.
#ifndef ZARNUD_INTERNAL_SETTINGS_CONFIG_H_
#define ZARNUD_INTERNAL_SETTINGS_CONFIG_H_

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/filelock.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::settings {

// A task's provider and model ("model" left out when empty).
struct TaskRoute {
  std::string provider;
  std::string model;
  bool operator==(const TaskRoute&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The inference preference: "cloud", "local" or "hybrid".
struct Inference {
  std::string preference;
  bool operator==(const Inference&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The setup path: "basic" or "advanced".
struct Setup {
  std::string path;
  bool operator==(const Setup&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The daemon's keys of the file; each is left out when empty.
struct Config {
  std::map<std::string, TaskRoute> provider_profiles;
  std::string projects_root;
  std::optional<bool> auto_start_menubar;
  std::string overwrite_policy;
  std::string zarnu_tools_path;
  std::optional<Inference> inference;
  std::map<std::string, bool> features;
  std::optional<Setup> setup;
  std::map<std::string, bool> advanced_features;
  std::map<std::string, bool> start_engines;
  bool operator==(const Config&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The default route of the two decision tasks.
TaskRoute DefaultDecisionRoute();
// The default speech route on the Advanced path (provider "zarnu-synth").
TaskRoute DefaultVoiceRoute();

// The payload of "config <path> is unreadable, and is left unchanged:
// <cause>": a configuration that exists but cannot be read for a change.
// The error wraps the cause.
struct UnreadableConfigError {
  std::string path;
  base::Error err;
};

// ~/.zarnu, or ".zarnu" when there is no home folder.
std::string ZarnuDir();

// $ZARNUD_CONFIG_PATH when set and not empty, else ~/.zarnu/config.json,
// else ".zarnu/config.json".
std::string DefaultConfigPath();

// Makes an existing folder private (0700); a missing one is fine.
base::Error SecureZarnuDir(const std::string& dir);

// The configuration exactly as stored: a missing or blank file is empty;
// other read and decoding errors are returned unchanged.
base::Result<Config> ReadStored(const std::string& path);

// ReadStored followed by Normalize.
base::Result<Config> Load(const std::string& path);

// A copy with the default routes filled in; provider_profiles is its own map.
Config Normalize(const Config& config);

// The top-level object of the file, key to the key's JSON text.
using RawConfig = std::map<std::string, jsonx::RawValue>;

// A change of the raw file; an error aborts it and reaches Update's caller
// unchanged.
using Mutation = std::function<base::Error(RawConfig&)>;

// Reads the file (through a symbolic link to its target), applies mutation
// and writes the result back with sorted keys and two-space indentation.
// Keys the mutation did not touch keep their values. A file that cannot be
// read is refused with UnreadableConfigError and left unchanged. wait is
// how long the lock may be waited for.
base::Error Update(const std::string& path, const Mutation& mutation,
                   const base::FileLockWait& wait = base::FileLockWait{});

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_CONFIG_H_
