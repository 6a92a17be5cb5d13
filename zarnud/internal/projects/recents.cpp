/*
 * Keeps the list of opened projects by loading the state file, changing the list in memory and
 * saving the whole state back, under one lock from start to end. Open resolves the path and reads
 * the story id, lets matchRecent decide which stored entry the opening replaces, and puts the
 * result at the front. When the folder turns out to be a copy of another listed one, matchRecent
 * also rewrites the copy's story id before anything is saved. List filters what it loaded and
 * saves nothing.
 */
#include "zarnud/internal/projects/recents.h"

#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/fsys.h"
#include "base/ulid.h"
#include "tolqprotocol/portability/reidentify.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/info.h"
#include "zarnud/internal/projects/path.h"

namespace zarnud::projects {

namespace {

// The story id in the package's info document.
base::Result<std::string> storyID(const base::Context& ctx, const std::string& root) {
  base::Result<tolq::Handle<tolq::Info>> info = tolq::Load<tolq::Info>(ctx, root, "");
  if (!info.ok()) return info.error();
  return info->Value()->id;
}

// Gives the package at root a new story id, committed as one change by
// "zarnud"; answers the id.
base::Result<std::string> reidentify(const base::Context& ctx, const std::string& root, const base::Time& now) {
  // Both ids are made before the package is touched, so a failure here leaves it unchanged.
  base::Result<std::string> id = base::GenerateEntityID("story_");
  if (!id.ok()) return id.error();
  base::Result<std::string> change_id = base::GenerateEntityID("change_");
  if (!change_id.ok()) return change_id.error();
  tolq::LedgerChange change;
  change.id = *change_id;
  // UTC without a fraction, so the change carries a time of the form 2026-01-01T00:00:00Z.
  base::Time at = base::WithOffset(now, 0);
  at.nanos = 0;
  change.at = base::FormatRFC3339(at);
  change.actor = "zarnud";
  base::Result<tolq::LedgerChange> done = tolq::ReidentifyPackage(ctx, root, *id, change);
  if (!done.ok()) return done.error();
  return *id;
}

// Where the opening belongs in the list: the position of the entry it
// replaces (none for a new entry) and the story id to record.
struct Match {
  // An index into the list as matchRecent leaves it; it holds only until an entry is inserted or
  // erased.
  std::optional<size_t> position;
  std::string id;
};

base::Result<Match> matchRecent(const base::Context& ctx, std::vector<settings::Recent>& list,
                                const std::string& canonical, const std::string& id, const base::Time& now) {
  // The folder is compared before the id. A listed folder whose info file has since received
  // another id therefore keeps its one entry, which takes the new id.
  for (size_t i = 0; i < list.size(); i++) {
    if (sameFile(list[i].path, canonical)) return Match{i, id};
  }
  size_t j = 0;
  while (j < list.size() && list[j].id != id) j++;
  if (j == list.size()) return Match{std::nullopt, id};
  // Any failed Stat counts as moved. The new path is written into the caller's list, where Open
  // picks it up through the position.
  if (!base::Fs().Stat(list[j].path).ok()) {
    // The project moved: its entry follows it.
    list[j].path = canonical;
    return Match{j, id};
  }
  // The listed id may be out of date, so the folder itself is asked. If it cannot be read or now
  // holds another story, there is no clash: the opened folder keeps its id and the old entry
  // stays.
  base::Result<std::string> stored = storyID(ctx, list[j].path);
  if (!stored.ok() || *stored != id) return Match{std::nullopt, id};
  // Both folders exist and carry the same story: the opened one is a copy.
  base::Result<std::string> fresh = reidentify(ctx, canonical, now);
  if (!fresh.ok()) return base::Errorf("give the copy its own identity: %w", fresh.error());
  return Match{std::nullopt, *fresh};
}

}  // namespace

base::Result<settings::Recent> Recents::Open(const base::Context& ctx, const std::string& path) {
  std::lock_guard<std::mutex> lock(settings::StateMutex());
  base::Result<std::string> canonical = canonicalProjectPath(path);
  if (!canonical.ok()) return canonical.error();
  base::Result<std::string> id = storyID(ctx, *canonical);
  if (!id.ok()) return id.error();
  // Loaded before matching, so an unreadable state file stops the opening before a copy could be
  // given a new id.
  base::Result<settings::State> state = settings::LoadState(state_path_);
  if (!state.ok()) return base::Errorf("read recents: %w", state.error());
  base::Time now = base::WithOffset(base::Now(clock_), 0);
  base::Result<Match> match = matchRecent(ctx, state->recents, *canonical, *id, now);
  if (!match.ok()) return match.error();
  settings::Recent entry{*canonical, match->id, settings::StateTime{now}};
  if (match->position) {
    // Read before the erase below, which invalidates the position. For the same folder this is the
    // path stored first; for a moved project it is already the new one.
    entry.path = state->recents[*match->position].path;
    state->recents.erase(state->recents.begin() + static_cast<std::ptrdiff_t>(*match->position));
  }
  // With the list b, a and a opened again, the position is 1: erasing leaves b, and inserting
  // gives a, b.
  state->recents.insert(state->recents.begin(), entry);
  if (base::Error err = settings::SaveState(state_path_, *state)) return base::Errorf("save recents: %w", err);
  return entry;
}

base::Result<std::vector<settings::Recent>> Recents::List() const {
  std::lock_guard<std::mutex> lock(settings::StateMutex());
  base::Result<settings::State> state = settings::LoadState(state_path_);
  if (!state.ok()) return base::Errorf("read recents: %w", state.error());
  std::vector<settings::Recent> out;
  for (const settings::Recent& r : state->recents) {
    // An entry hidden here stays in the file, so a folder that comes back is listed again.
    if (base::Fs().Stat(r.path).ok()) out.push_back(r);
  }
  return out;
}

base::Error Recents::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(settings::StateMutex());
  base::Result<settings::State> state = settings::LoadState(state_path_);
  if (!state.ok()) return base::Errorf("read recents: %w", state.error());
  std::vector<settings::Recent> kept;
  for (const settings::Recent& r : state->recents) {
    // The texts are compared first because sameFile answers false for a folder that is gone; such
    // an entry can be forgotten only by the path as stored.
    if (r.path != path && !sameFile(r.path, path)) kept.push_back(r);
  }
  state->recents = std::move(kept);
  return settings::SaveState(state_path_, *state);
}

}  // namespace zarnud::projects
