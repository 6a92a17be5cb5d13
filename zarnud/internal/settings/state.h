// The daemon's own state about the user, state.json in ~/.zarnu: when it
// first saw the user, when the welcome was dismissed and the recently
// opened projects. Every read-change-write cycle on the file takes
// StateMutex(), which the recents of the projects service take too, so
// that two changes at the same moment both survive. Plain reads take no
// lock; the file is replaced by a synced rename.
#ifndef ZARNUD_INTERNAL_SETTINGS_STATE_H_
#define ZARNUD_INTERNAL_SETTINGS_STATE_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::settings {

// An instant written in UTC as RFC 3339 with the fraction of the second
// when it is not zero; any RFC 3339 text is read.
struct StateTime {
  base::Time time;
  bool operator==(const StateTime&) const = default;
  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
};

// One recently opened project; all three keys are always written.
struct Recent {
  std::string path;
  std::string id;
  StateTime opened_at;
  bool operator==(const Recent&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The file's record; a save writes exactly these keys.
struct State {
  int64_t schema_version = 1;
  std::optional<StateTime> first_seen_at;
  std::optional<StateTime> welcomed_at;
  std::string last_version;
  std::vector<Recent> recents;
  bool operator==(const State&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// $ZARNUD_STATE_PATH when set and not empty, else ~/.zarnu/state.json (or
// ".zarnu/state.json" without a home folder).
std::string DefaultStatePath();

// The one lock of every read-change-write cycle on the state file.
std::mutex& StateMutex();

// Reads the file strictly; a missing file is the empty state (schema 1);
// a stored schema 0 reads as 1. Other errors are returned unchanged.
base::Result<State> LoadState(const std::string& path);

// Writes state (a zero schema as 1) through a synced temporary ".state-*"
// and a rename, then syncs the folder ("create state dir: ...", "marshal
// state: ...", "write state: ..."; the rename's failure unchanged).
base::Error SaveState(const std::string& path, const State& state);

// The result of EnsureFirstSeen: whether the time was stored now.
struct FirstSeen {
  bool stored = false;
  State state;
};

// Stores the first-seen time (clock's now, UTC) unless one is stored.
base::Result<FirstSeen> EnsureFirstSeen(const std::string& path, const base::Clock& clock = {});

// Stores the welcome's dismissal time (clock's now, UTC).
base::Result<State> MarkWelcomed(const std::string& path, const base::Clock& clock = {});

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_STATE_H_
