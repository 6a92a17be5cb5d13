// Recents is the daemon's list of recently opened projects, kept under
// "recents" in the daemon's state file, most recently opened first. It
// records an opening, lists the entries whose folders still exist and
// forgets a path, and it keeps story identities apart: a folder opened
// while another listed folder carries the same story id is a copy, and gets
// a story id of its own (one "zarnud" change) before it is listed. The file
// is the only store; every operation loads it and saves it back when it
// changes the list. Every operation holds settings::StateMutex(), the lock
// of every writer of the state file, so no rewrite loses another writer's
// change; no other lock is taken under it. Safe from any thread.
//
//   projects::Recents recents(settings::DefaultStatePath());
//   base::Result<settings::Recent> entry = recents.Open(ctx, path);
#ifndef ZARNUD_INTERNAL_PROJECTS_RECENTS_H_
#define ZARNUD_INTERNAL_PROJECTS_RECENTS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "zarnud/internal/settings/state.h"

namespace zarnud::projects {

class Recents {
 public:
  explicit Recents(std::string state_path, base::Clock clock = {})
      : state_path_(std::move(state_path)), clock_(std::move(clock)) {}

  // Records that the project at path was opened and answers the entry
  // stored, at the front: the canonical path (or the path stored before for
  // the same folder, or for the same story moved elsewhere), the story id
  // and the time in UTC. Errors: the canonical path's, the info document's
  // (a folder with only manifest.json cannot be opened), "read recents: %w",
  // "give the copy its own identity: %w", "save recents: %w". A failed Open
  // leaves the file as it was.
  base::Result<settings::Recent> Open(const base::Context& ctx, const std::string& path);

  // The stored entries whose folders can be examined, in stored order ("read
  // recents: %w"). The file is not written.
  base::Result<std::vector<settings::Recent>> List() const;

  // Forgets every entry whose path equals path or names the same folder, and
  // saves the file even when nothing was removed (its error unchanged; "read
  // recents: %w"). path is compared as given.
  base::Error Remove(const std::string& path);

  // The state file the list lives in.
  const std::string& state_path() const { return state_path_; }

 private:
  std::string state_path_;
  base::Clock clock_;
};

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_RECENTS_H_
