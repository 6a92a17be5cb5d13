/*
 * Serves the recent projects as rows and keeps the finished list in the cache under one key. Rows
 * come from Get, and the Git fields are filled in afterwards. Open and Remove drop the cache once
 * the recent list has been changed, so the next List builds the rows again. Open and Close both
 * turn the path into its canonical form first, so a claim is taken and released under the same
 * string.
 */
#include "zarnud/internal/projects/service.h"

#include "base/filepath.h"
#include "tolqprotocol/history/package_format.h"
#include "zarnud/internal/git/git.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/projects/signature.h"

namespace zarnud::projects {

void Service::withHistory(Project* row) const {
  // An unset function is tested first, because calling an empty std::function throws.
  if (history_ && history_()) row->SetGit(git::ReadInfo(row->Path));
}

base::Result<std::vector<Project>> Service::List() {
  if (std::optional<std::vector<Project>> cached = cache_->Get(kRecentsKey)) return *cached;
  base::Result<std::vector<settings::Recent>> recents = recents_->List();
  if (!recents.ok()) return recents.error();
  std::vector<Project> rows;
  for (const settings::Recent& r : *recents) {
    base::Result<Project> row = Get(r.path);
    if (row.ok()) {
      withHistory(&*row);
      rows.push_back(std::move(*row));
      continue;
    }
    Project failed;
    failed.ID = r.id;
    failed.Path = r.path;
    failed.Title = base::filepath::Base(r.path);
    // The suffix is five characters long: "Broken Story.tolq" has 17 and is cut to the 12 of
    // "Broken Story".
    if (failed.Title.ends_with(".tolq")) failed.Title.resize(failed.Title.size() - 5);
    failed.AnalysisError = row.error().message();
    rows.push_back(std::move(failed));
  }
  // Rows that carry an error are cached with the rest; a failed read of the recent list has
  // returned above and is not.
  cache_->Set(kRecentsKey, rows);
  return rows;
}

base::Result<Project> Service::Open(const base::Context& ctx, const std::string& path) {
  base::Result<std::string> canonical = canonicalProjectPath(path);
  if (!canonical.ok()) return canonical.error();
  if (base::Error err = tolq::CheckPackageFormat(*canonical)) return err;
  if (claims_ != nullptr) {
    if (base::Error err = claims_->Claim(*canonical)) return err;
  }
  base::Result<settings::Recent> entry = recents_->Open(ctx, *canonical);
  if (!entry.ok()) return entry.error();
  cache_->Invalidate();
  base::Result<Project> row = Get(entry->path);
  if (!row.ok()) return row.error();
  withHistory(&*row);
  return row;
}

base::Error Service::Close(const std::string& path) {
  if (claims_ == nullptr) return {};
  base::Result<std::string> canonical = canonicalProjectPath(path);
  if (!canonical.ok()) return canonical.error();
  return claims_->Release(*canonical);
}

base::Error Service::Remove(const std::string& path) {
  base::Error err = recents_->Remove(path);
  cache_->Invalidate();
  return err;
}

void Service::InvalidateCache() { cache_->Invalidate(); }

std::string Service::Signature() {
  base::Result<std::vector<settings::Recent>> recents = recents_->List();
  // The NUL is added as a char; inside a string literal it would end the text there.
  if (!recents.ok()) return std::string("recents-error") + '\0' + recents.error().message();
  std::vector<std::string> paths;
  for (const settings::Recent& r : *recents) paths.push_back(r.path);
  // The state file goes in like a project path, so rewriting it changes the signature even when
  // the listed paths stay the same.
  paths.push_back(recents_->state_path());
  return projects::Signature(paths);
}

}  // namespace zarnud::projects
