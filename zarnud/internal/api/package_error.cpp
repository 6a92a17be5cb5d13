/*
 * Turns errors that refuse a whole package into HTTP answers with a stable code and a text for the
 * user. The checks run from top to bottom and the first match writes the one answer. They look
 * through wrapping, by sentinel or by payload type, so callers may add context to an error before
 * passing it on. On false nothing has been written, and the caller still owes the client an
 * answer.
 */
#include "zarnud/internal/api/package_error.h"

#include <map>
#include <string>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/history/editing_claim.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// The conflict copies as the answer lists them.
struct CopyRow {
  std::string copy;
  std::string original;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({jsonx::Field("copy", &CopyRow::copy), jsonx::Field("original", &CopyRow::original)});
    return *d;
  }
};

// Joins one clause per copy with "; " and closes with the advice, while rows carries the same
// pairs for clients that read fields. The caller must pass a conflict with at least one copy, or
// the message would start at the full stop.
void writeSyncConflict(server::ResponseWriter& w, const tolq::StoryDataConflict& conflict) {
  std::string message;
  std::vector<CopyRow> rows;
  for (const tolq::SyncConflictCopy& c : conflict.copies) {
    if (!message.empty()) message += "; ";
    message += base::Sprintf("%s is another Mac's copy of %s", c.copy, c.original);
    rows.push_back({c.copy, c.original});
  }
  message += ". Keep this Mac's version, or look at the copy in Finder.";
  base::Result<std::string> copies = jsonx::Marshal(rows);
  // Should marshalling fail, the list goes out as "[]", so the answer stays valid JSON and the
  // message still names the copies.
  server::WriteErrorWithDetails(w, 409, "SYNC_CONFLICT_COPY", message,
                                {{"copies", jsonx::RawValue{copies.ok() ? *copies : "[]"}}});
}

}  // namespace

bool writePackageError(server::ResponseWriter& w, const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, tolq::ErrNeedsNewerReader())) {
    server::WriteError(w, 409, "NEEDS_NEWER_ZARNU",
                       "This project was saved by a newer version of Zarnu. Update Zarnu to open it.");
    return true;
  }
  if (base::Is(err, tolq::ErrLFSPointer())) {
    server::WriteError(
        w, 409, "HISTORY_NOT_DOWNLOADED",
        "Part of this project was not downloaded from its Git remote. Download it again before opening it.");
    return true;
  }
  if (base::Is(err, tolq::ErrSyncConflictCopy())) {
    // The copies live in the payload, not in the sentinel. An error that matches the sentinel
    // without that payload goes on to the checks below.
    if (const auto* conflict = base::As<tolq::StoryDataConflict>(err)) {
      writeSyncConflict(w, *conflict);
      return true;
    }
  }
  if (const auto* other = base::As<tolq::PackageEditedElsewhere>(err)) {
    server::WriteErrorWithFields(
        w, 409, "EDITED_ON_ANOTHER_MAC",
        base::Sprintf("This project is open on %s. Close it there, then open it here.", other->machine_name),
        {{"machine_name", other->machine_name}});
    return true;
  }
  if (base::Is(err, tolq::ErrHistoryToolMissing())) {
    // The tool is known only from the end of the error's text: "checkpoint: ...: git-lfs" gives
    // git-lfs, any other ending gives git. Text added after the name would therefore change the
    // answer.
    const char* tool = err.message().ends_with("git-lfs") ? "git-lfs" : "git";
    server::WriteError(
        w, 424, "HISTORY_TOOL_MISSING",
        base::Sprintf("Project history needs %s, which is not installed. Open Setup to install it.", tool));
    return true;
  }
  return false;
}

}  // namespace zarnud::api
