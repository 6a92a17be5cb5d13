// Where places and objects occur now, read from a package's committed
// state: every bound location appearance that still grounds in the current
// screenplay text with the surviving (redirect-resolved) ID of its
// location, every bound object appearance that still grounds with its place
// checked against the current scene headings, place appearances or source
// context, and the current indexed ID of one location. A claim that no
// longer grounds is left out; a bound claim whose place is gone or whose
// place evidence no longer agrees fails the read (ErrNotConform()). Writes
// nothing; the committed read takes the shared story-transaction lock.
// Safe from several threads and processes.
//
//   base::Result<std::string> id = tolq::ReadCurrentLocationID(ctx, root, "location_01...");
#ifndef TOLQPROTOCOL_STAGEONE_CURRENT_PLACES_H_
#define TOLQPROTOCOL_STAGEONE_CURRENT_PLACES_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/entity/object_appearance.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct CurrentStageOneLocationAppearance {
  LocationAppearance appearance;     // "appearance": as committed
  std::string resolved_location_id;  // "resolvedLocationId": listed in the story index

  static const jsonx::RecordDesc& JsonFields();
};

struct CurrentStageOneObjectOccurrence {
  ObjectAppearance appearance;       // "appearance": as committed
  std::string resolved_location_id;  // "resolvedLocationId": "" without a place or for "unresolved"

  static const jsonx::RecordDesc& JsonFields();
};

// The current location appearances of the package at path, by id. Errors
// (wrapping ErrNotConform()): the committed read's and the redirects'
// unchanged; "decode story index: %v"; "invalid committed location
// appearance %s" (path); Resolve's; "bound location appearance %s has no
// current location"; "bound location appearance %s has no valid profile".
base::Result<std::vector<CurrentStageOneLocationAppearance>> ReadCurrentStageOneLocationAppearances(
    const base::Context& ctx, const std::string& path);

// The current object occurrences of the package at path, by id. Errors
// (wrapping ErrNotConform()): as above, "invalid committed object appearance
// %s", "object occurrence %s has no current location", "... lacks a linked
// location decision", "... has no current heading scene: %v", "... heading
// location changed", "... has no current bound place appearance: %v", "...
// has stale place evidence", "... bound place changed", "... has stale
// context evidence" (the appearance id; %v "<nil>" for a document that
// decoded but failed its checks).
base::Result<std::vector<CurrentStageOneObjectOccurrence>> ReadCurrentStageOneObjectOccurrences(
    const base::Context& ctx, const std::string& path);

// The current indexed ID of location_id: the committed read's, the
// redirects' and Resolve's errors, "decode story index: %v", "location %s
// has no current indexed ID" (the given id).
base::Result<std::string> ReadCurrentLocationID(const base::Context& ctx, const std::string& path,
                                                std::string_view location_id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_CURRENT_PLACES_H_
