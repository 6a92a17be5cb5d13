/*
 * Serves one read and two writes over the heading library. The handlers begin with projectFor,
 * which either yields a usable package path or has already answered. The writes then decode the
 * body, take a stamp from personChange for actor, time and id, call the library and pass its
 * result to writeChange. That function holds the error mapping the writes share, while a
 * writeAnswers value supplies the wording of each route; the read maps its errors itself.
 */
#include "zarnud/internal/routes/story/heading_places.h"

#include <optional>
#include <vector>

#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/edits/heading_locations.h"
#include "tolqprotocol/edits/location_split.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

constexpr char kNoProject[] = "no committed story data at projectPath";

struct differentPlacesRequest {
  std::vector<tolq::HeadingOccurrence> occurrences;
  std::string note;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("occurrences", &differentPlacesRequest::occurrences),
        Field("note", &differentPlacesRequest::note),
    });
    return *d;
  }
};

struct splitRequest {
  // Zero also stands for a missing member, so {"note":"x"} and {"mergeSeq":0} reach the library as
  // the same request.
  int64_t mergeSeq = 0;
  std::string note;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("mergeSeq", &splitRequest::mergeSeq),
        Field("note", &splitRequest::note),
    });
    return *d;
  }
};

// The query's project path; none once a refusal is written.
std::optional<std::string> projectFor(server::ResponseWriter& w, server::Request& r) {
  // None means the refusal is already written. An empty string means that no path was given and
  // nothing is written yet, so the 400 has to come from here.
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return std::nullopt;
  if (root->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
    return std::nullopt;
  }
  if (!RequirePackage(w, r, *root)) return std::nullopt;
  return root;
}

// How one write route answers the library's refusals.
struct writeAnswers {
  // Sent with the 422. The codes for 404, 409 and 500 are the same for both routes and sit in
  // writeChange.
  const char* invalid_code;
  // Must end in a separator such as ": ", because the library's message is appended directly.
  const char* conflict_prefix;
  // Goes to the log with the root and the full error; the client sees only failed_message.
  const char* log_prefix;
  const char* failed_message;
};

// Writes exactly one reply for either outcome. Callers also pass a failed stamp through the change
// parameter, so that it is answered like a failed write.
void writeChange(server::ResponseWriter& w, const std::string& root, const base::Result<tolq::LedgerChange>& change,
                 const writeAnswers& a) {
  if (change.ok()) {
    server::WriteJSON(w, 201, changeJSON(*change));
    return;
  }
  const base::Error& err = change.error();
  if (base::Is(err, tolq::ErrNotFound())) {
    server::WriteError(w, 404, "PROJECT_NOT_FOUND", kNoProject);
  } else if (base::Is(err, tolq::ErrNotConform())) {
    server::WriteError(w, 422, a.invalid_code, err.message());
  } else if (base::Is(err, tolq::ErrChanged())) {
    server::WriteError(w, 409, "CONFLICT", a.conflict_prefix + err.message());
  } else {
    // Only errors of no expected kind are logged; the kinds above are answered with a status that
    // tells the client what to do.
    logLine(base::Sprintf("%s: %s: %v", a.log_prefix, root, err));
    server::WriteError(w, 500, "WRITE_FAILED", a.failed_message);
  }
}

}  // namespace

Endpoint HeadingLocationsHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = projectFor(w, r);
    if (!root) return;
    base::Result<tolq::HeadingLocations> headings = tolq::ReadHeadingLocations(r.ctx, *root);
    if (headings.ok()) {
      server::WriteEncoded(w, 200, jsonx::Marshal(*headings));
      return;
    }
    const base::Error& err = headings.error();
    // Missing story data can show up as the library's own not-found error or as the file system's,
    // and both mean 404 here.
    if (base::Is(err, tolq::ErrNotFound()) || base::Is(err, base::ErrNotExist())) {
      server::WriteError(w, 404, "PROJECT_NOT_FOUND", kNoProject);
    } else if (base::Is(err, tolq::ErrNotConform())) {
      // A folder that passes RequirePackage but holds no committed story data can land here, with
      // 422 and not 404.
      server::WriteError(w, 422, "NOT_V3", err.message());
    } else {
      logLine(base::Sprintf("heading locations: %s: %v", *root, err));
      server::WriteError(w, 500, "READ_FAILED", "could not read the heading locations");
    }
  });
}

Endpoint DifferentPlacesHandler() {
  return Methods({"POST"}, "use POST", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = projectFor(w, r);
    if (!root) return;
    differentPlacesRequest req;
    if (!DecodeRequest(w, r, &req)) return;
    // The size test comes first, so the indexing runs only when both elements exist. Naming one
    // occurrence twice passes this test; the library then refuses it, which gives the 409.
    if (req.occurrences.size() != 2 || req.occurrences[0].source_hash != req.occurrences[1].source_hash) {
      server::WriteError(w, 422, "INVALID_DECLARATION",
                         "occurrences must name exactly two heading occurrences of one source");
      return;
    }
    const writeAnswers answers{
        "INVALID_DECLARATION",
        "these headings are already one place (split the merge instead), or a decision conflicts: ", "different-places",
        "could not record the declaration"};
    base::Result<tolq::LedgerChange> stamp = personChange();
    // Returning the void call answers the request and leaves in one step, before the stamp is
    // read.
    if (!stamp.ok()) return writeChange(w, *root, stamp.error(), answers);
    const tolq::HeadingOccurrence& first = req.occurrences[0];
    const tolq::HeadingOccurrence& second = req.occurrences[1];
    // Filled by position, so the order must follow the members of the struct. One source hash
    // serves both headings, which holds only because the check above has shown the two to be
    // equal.
    tolq::HeadingPlacesDeclaration decl{
        first.location_id, second.location_id, first.source_hash, first.evidence, second.evidence,
        stamp->actor,      "person",           stamp->at,         stamp->id,      req.note};
    writeChange(w, *root, tolq::DeclareDifferentHeadingPlaces(r.ctx, *root, decl), answers);
  });
}

Endpoint SplitLocationHandler() {
  return Methods({"POST"}, "use POST", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = projectFor(w, r);
    if (!root) return;
    splitRequest req;
    if (!DecodeRequest(w, r, &req)) return;
    base::Result<tolq::LedgerChange> stamp = personChange();
    const writeAnswers answers{"INVALID_SPLIT",
                               "the pair is already split, or its redirect has moved: ", "location split",
                               "could not split the location"};
    if (!stamp.ok()) return writeChange(w, *root, stamp.error(), answers);
    // No pair is named here: the library works from the sequence number of the merge. Sending the
    // same number again after a split gives a 409 with the prefix above.
    writeChange(w, *root,
                tolq::SplitHeadingLocation(r.ctx, *root, req.mergeSeq, stamp->actor, stamp->at, stamp->id, req.note),
                answers);
  });
}

}  // namespace zarnud::api
