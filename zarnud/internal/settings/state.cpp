/*
 * Loads, changes and saves the user's state record as JSON. EnsureFirstSeen and MarkWelcomed hold
 * StateMutex across the whole load, change and save, while LoadState and SaveState take no lock
 * themselves. A failed load returns before any save, so a file that cannot be decoded is left as
 * it was.
 */
#include "zarnud/internal/settings/state.h"

#include <cstdlib>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "zarnud/internal/settings/atomic_file.h"

namespace zarnud::settings {

// Shifts the instant to offset 0 before formatting, so 04:04:05+01:00 is written as 03:04:05Z.
base::Error StateTime::MarshalJSON(std::string* out) const {
  base::Result<std::string> text = jsonx::Marshal(base::FormatRFC3339Nano(base::WithOffset(time, 0)));
  if (!text.ok()) return text.error();
  *out = *text;
  return base::Error();
}

base::Error StateTime::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  std::string s;
  if (base::Error err = jsonx::Unmarshal(text, &s, options)) return err;
  base::Result<base::Time> parsed = base::ParseRFC3339(s);
  if (!parsed.ok()) return parsed.error();
  time = *parsed;
  return base::Error();
}

const jsonx::RecordDesc& Recent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &Recent::path),
      jsonx::Field("id", &Recent::id),
      jsonx::Field("opened_at", &Recent::opened_at),
  });
  return *d;
}

const jsonx::RecordDesc& State::JsonFields() {
  // Allocated once and never freed, so the description stays valid even for code that runs during
  // static destruction.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schema_version", &State::schema_version),
      jsonx::Field("first_seen_at", &State::first_seen_at, jsonx::kOmitEmpty),
      jsonx::Field("welcomed_at", &State::welcomed_at, jsonx::kOmitEmpty),
      jsonx::Field("last_version", &State::last_version, jsonx::kOmitEmpty),
      jsonx::Field("recents", &State::recents, jsonx::kOmitEmpty),
  });
  return *d;
}

std::string DefaultStatePath() {
  const char* env = std::getenv("ZARNUD_STATE_PATH");
  if (env != nullptr && *env != '\0') return env;
  return base::filepath::Join({base::homedir::ZarnuDir(), "state.json"});
}

std::mutex& StateMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

base::Result<State> LoadState(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    if (base::Is(text.error(), base::ErrNotExist())) return State{};
    return text.error();
  }
  State state;
  // Clears the default of 1 before decoding; a file without the key and one that stores 0 then
  // both reach the line below as 0 and become 1.
  state.schema_version = 0;
  if (base::Error err = jsonx::Unmarshal(*text, &state)) return err;
  if (state.schema_version == 0) state.schema_version = 1;
  return state;
}

base::Error SaveState(const std::string& path, const State& state) {
  if (base::Error err = base::MkdirAll(base::filepath::Dir(path), 0755)) {
    return base::Errorf("create state dir: %w", err);
  }
  // Works on a copy, so the caller's record keeps its zero schema.
  State out = state;
  if (out.schema_version == 0) out.schema_version = 1;
  base::Result<std::string> bytes = jsonx::MarshalIndent(out, "  ");
  if (!bytes.ok()) return base::Errorf("marshal state: %w", bytes.error());
  // The last, empty label leaves a rename failure without a prefix.
  return writeFileAtomic(path, *bytes, AtomicFile{".state-", "write state", "write state", ""});
}

base::Result<FirstSeen> EnsureFirstSeen(const std::string& path, const base::Clock& clock) {
  // The mutex is not recursive: a caller that already holds StateMutex() would deadlock here.
  std::lock_guard<std::mutex> hold(StateMutex());
  base::Result<State> state = LoadState(path);
  if (!state.ok()) return state.error();
  // Returns without saving, so an already stored time costs no write.
  if (state->first_seen_at.has_value()) return FirstSeen{false, *state};
  state->first_seen_at = StateTime{base::WithOffset(base::Now(clock), 0)};
  if (base::Error err = SaveState(path, *state)) return err;
  return FirstSeen{true, *state};
}

base::Result<State> MarkWelcomed(const std::string& path, const base::Clock& clock) {
  std::lock_guard<std::mutex> hold(StateMutex());
  base::Result<State> state = LoadState(path);
  if (!state.ok()) return state.error();
  // Overwrites an earlier dismissal, unlike the first-seen time, which is kept.
  state->welcomed_at = StateTime{base::WithOffset(base::Now(clock), 0)};
  if (base::Error err = SaveState(path, *state)) return err;
  return *state;
}

}  // namespace zarnud::settings
