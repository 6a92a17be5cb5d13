// Service is the daemon's knowledge of projects: the recent projects as
// rows (through the list cache), and opening, closing and forgetting a
// project for this machine. The daemon makes one at start-up and shares it
// with the project endpoints, the project stream, the import endpoints, the
// health answer and the write guard. It has no lock of its own: the cache,
// the recents and the claims each guard themselves, and no operation holds
// two of their locks at once. The daemon never deletes a project folder;
// forgetting a project only drops it from the recent list. Safe from any
// thread.
//
//   projects::Service svc(&cache, &recents, history_on);
//   svc.SetClaims(&claims);                                   // when there is an identity
//   base::Result<projects::Project> row = svc.Open(ctx, path);
#ifndef ZARNUD_INTERNAL_PROJECTS_SERVICE_H_
#define ZARNUD_INTERNAL_PROJECTS_SERVICE_H_

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/projects/cache.h"
#include "zarnud/internal/projects/claims.h"
#include "zarnud/internal/projects/project.h"
#include "zarnud/internal/projects/recents.h"

namespace zarnud::projects {

// The key the service stores its list under.
inline constexpr char kRecentsKey[] = "recents";

class Service {
 public:
  // history says whether project history is on (asked at every use; unset:
  // off), which fills the rows' Git fields.
  Service(Cache* cache, Recents* recents, std::function<bool()> history = {})
      : cache_(cache), recents_(recents), history_(std::move(history)) {}

  // Gives the service this machine's claims; before the first request.
  void SetClaims(Claims* claims) { claims_ = claims; }
  // The claims, or null when the machine has no editor identity.
  Claims* claims() const { return claims_; }
  // The list cache; its Count is the health answer's project count.
  const Cache* cache() const { return cache_; }

  // The recent projects as rows, from the cache while it holds them. A
  // project that cannot be read is a row with its stored id, its folder's
  // name less ".tolq" and "analysis_error"; only a failure to read the
  // recent list fails.
  base::Result<std::vector<Project>> List();
  // Opens the project at path for this machine: canonical path, package
  // format, claim (its refusal unchanged, nothing else done), recent list,
  // cache dropped; answers the row of the path the recent list stored.
  base::Result<Project> Open(const base::Context& ctx, const std::string& path);
  // Gives up this machine's claim; without claims, succeeds at once.
  base::Error Close(const std::string& path);
  // Drops path from the recent list (compared as given and by folder) and
  // the cache whatever the outcome; the folder is never touched.
  base::Error Remove(const std::string& path);
  // Drops the cached list; handed to the job executor and the project
  // stream as a plain callback.
  void InvalidateCache();
  // The change signature of the recent projects and the state file (see
  // signature.h); "recents-error", a NUL and the error's text when the
  // recent list does not read.
  std::string Signature();

 private:
  // Fills the row's Git fields while project history is on.
  void withHistory(Project* row) const;

  Cache* cache_;
  Recents* recents_;
  Claims* claims_ = nullptr;
  std::function<bool()> history_;
};

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_SERVICE_H_
