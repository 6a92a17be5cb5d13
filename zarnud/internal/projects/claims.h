// Claims is this machine's record of the editing claims it holds on story
// packages (editing.json, kept by the story library) and of those it lost
// to another machine. The project service claims a package when it opens it
// and releases it when it closes it; the daemon renews every claim each
// 300 s (Run) and releases them all at shutdown; the write guard refuses
// writes to a package whose claim was lost (Writable). One mutex is held for
// the whole of every operation, the library's file reads and writes
// included, and no other lock is taken under it. Safe from any thread.
//
//   projects::Claims claims(editor);
//   if (base::Error err = claims.Claim(path)) return err;  // PackageEditedElsewhere?
//   std::thread keeper([&] { claims.Run(ctx, std::chrono::seconds(300)); });
#ifndef ZARNUD_INTERNAL_PROJECTS_CLAIMS_H_
#define ZARNUD_INTERNAL_PROJECTS_CLAIMS_H_

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "zarnud/internal/projects/machine.h"

namespace zarnud::projects {

class Claims {
 public:
  explicit Claims(Editor editor, base::Clock clock = {}) : editor_(std::move(editor)), clock_(std::move(clock)) {}

  const Editor& editor() const { return editor_; }

  // Claims the package at path (a canonical path) for this machine at the
  // clock's time; the library's error unchanged (a fresh claim of another
  // machine: its PackageEditedElsewhere error), and then nothing changes.
  base::Error Claim(const std::string& path);
  // Forgets path and releases the claim through the library, which leaves
  // another machine's claim in place.
  base::Error Release(const std::string& path);
  // Releases every held claim; failures are logged ("claims: release %s:
  // %v") and the paths forgotten all the same. Lost claims stay lost.
  void ReleaseAll();
  // Renews every held claim. One that another machine holds freshly is
  // lost; other failures are logged ("claims: refresh %s: %v") and the path
  // stays held.
  void Heartbeat();
  // Heartbeat at every interval until ctx ends; the first one interval after
  // the start.
  void Run(const base::Context& ctx, std::chrono::nanoseconds interval);
  // No error when path may be written: else the PackageEditedElsewhere error
  // of the lost claim on path or on another path to the same folder.
  base::Error Writable(const std::string& path);
  // Whether any claim is lost.
  bool AnyLost();

 private:
  Editor editor_;
  base::Clock clock_;
  std::mutex mu_;
  std::set<std::string> held_;
  std::map<std::string, base::Error> lost_;
};

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_CLAIMS_H_
