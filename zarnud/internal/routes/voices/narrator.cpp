/*
 * Reads and sets the narrator's voice id in a project's info document. Each request first has its
 * project path checked, then its method, and only then reaches the read or the write. A write
 * decodes and trims the id, runs the lock check for a non-blank one, and updates the document
 * last, so a refusal leaves the stored id alone. Helpers that refuse a request write the answer
 * themselves, and their callers just return.
 */
#include "zarnud/internal/routes/voices/narrator.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/documents.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

// A body without the member leaves the id empty, which has the same effect as sending a blank one:
// the narrator is cleared.
struct narratorRequest {
  std::string voiceProfileId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("voiceProfileId", &narratorRequest::voiceProfileId)});
    return *d;
  }
};

// The optional has no value when no narrator is set, and it is then written as null rather than
// left out.
struct narratorAnswer {
  std::optional<std::string> narratorVoiceProfileId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({Field("narratorVoiceProfileId", &narratorAnswer::narratorVoiceProfileId)});
    return *d;
  }
};

struct narratorSet {
  bool success = true;
  std::optional<std::string> narratorVoiceProfileId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("success", &narratorSet::success),
        Field("narratorVoiceProfileId", &narratorSet::narratorVoiceProfileId),
    });
    return *d;
  }
};

constexpr char kInfoUnreadable[] = "could not read the project's info";

// The stored id, none (null) when it is empty.
std::optional<std::string> storedID(const tolq::Info& info) {
  if (info.narrator_voice_profile_id.empty()) return std::nullopt;
  return info.narrator_voice_profile_id;
}

// Any failure to read the info counts as a missing project, whatever its cause.
void getNarrator(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  base::Result<tolq::Info> info = tolqdata::Info(r.ctx, root);
  if (!info.ok()) {
    server::WriteError(w, 404, "PROJECT_NOT_FOUND", kInfoUnreadable);
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(narratorAnswer{storedID(*info)}));
}

void putNarrator(server::ResponseWriter& w, server::Request& r, const CastVoices& lister, const std::string& root) {
  narratorRequest req;
  if (!DecodeRequest(w, r, &req)) return;
  // Trimming comes before both the lock check and the write, so " vp_1 " is checked and stored as
  // "vp_1".
  std::string id(base::TrimWhiteSpace(req.voiceProfileId));
  // A blank id skips the check, so clearing never depends on the lister.
  if (!id.empty() && refuseUnlockedVoice(w, r, lister, UnlockedVoice{id, "", {}, true})) return;
  base::Result<tolq::LedgerChange> change = personChange();
  // The update runs only if the change record could be made. Otherwise its error is carried into
  // info, so both failures are answered by the branch below.
  base::Result<tolq::Info> info =
      change.ok() ? tolqdata::UpdateInfo(
                        r.ctx, root, [&id](tolq::Info* i) { i->narrator_voice_profile_id = id; }, *change)
                  : base::Result<tolq::Info>(change.error());
  if (!info.ok()) {
    // Only these two errors mean that the project is missing. Others are logged with their detail,
    // while the client gets a general message.
    if (base::Is(info.error(), tolq::ErrNotFound()) || base::Is(info.error(), base::ErrNotExist())) {
      server::WriteError(w, 404, "PROJECT_NOT_FOUND", kInfoUnreadable);
      return;
    }
    logLine(base::Sprintf("narrator: write info for %s: %v", root, info.error()));
    server::WriteError(w, 500, "WRITE_FAILED", "could not save the narrator");
    return;
  }
  // The answer is taken from the updated document, so it reports what was stored.
  server::WriteEncoded(w, 200, jsonx::Marshal(narratorSet{true, storedID(*info)}));
}

}  // namespace

// The query's project path, required and a package; none once the refusal
// is written.
std::optional<std::string> narratorProject(server::ResponseWriter& w, const server::Request& r) {
  // No value means the path was already refused; an empty string means none was given, which is
  // refused below.
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return std::nullopt;
  if (root->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
    return std::nullopt;
  }
  if (!RequirePackage(w, r, *root)) return std::nullopt;
  return root;
}

Endpoint NarratorHandler(CastVoices lister) {
  // A check can only say yes or no, so the path found here is dropped and the handler resolves it
  // again.
  Check project = [](server::ResponseWriter& w, server::Request& r) { return narratorProject(w, r).has_value(); };
  // The project check comes before the method check: a POST without a path gets 400, and with a
  // valid one 405.
  return After(project, Methods({"GET", "PUT"}, "use GET or PUT",
                                [lister = std::move(lister)](server::ResponseWriter& w, server::Request& r) {
                                  std::optional<std::string> root = narratorProject(w, r);
                                  if (!root) return;
                                  if (r.method == "GET") {
                                    getNarrator(w, r, *root);
                                  } else {
                                    putNarrator(w, r, lister, *root);
                                  }
                                }));
}

}  // namespace zarnud::api
