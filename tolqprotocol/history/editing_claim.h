// The editing claim editing.json at a package root: which machine is
// editing the package and when it last said so. A machine opens a package
// for editing by claiming it; a fresh claim of another machine refuses the
// claim. Each claim by the holder renews its heartbeat (the claim time stays
// that of its first claim); a claim whose heartbeat is 15 minutes old or
// older is stale and any machine may take it over.
//
// A heartbeat more than 24 hours ahead of the claiming machine's clock also
// counts as stale. A heartbeat in the future would otherwise count as fresh
// until that moment, so a claim stamped far ahead (a damaged or hand-edited
// file, a machine whose clock was set years ahead) would lock every other
// machine out until then. Smaller skews keep the 15-minute rule, so two live
// machines with slightly different clocks never take each other's claim.
//
// The claim is written compactly (members in the order below, no white
// space, no final newline) with atomicWrite; times are UTC RFC 3339 to the
// whole second with "Z". No lock guards the file: each operation reads it
// and replaces it atomically, so two machines claiming at one moment can
// both succeed, and the one replaced is refused at its next renewal. The
// current time is a parameter, so callers pass base::Now(clock) and tests
// pass fixed times. Safe from several threads.
//
//   base::Error err = tolq::ClaimPackageEditing(root, id, name, base::Now(clock));
//   if (const auto* other = base::As<tolq::PackageEditedElsewhere>(err)) {
//     ... show other->machine_name and other->heartbeat_at ...
//   }
#ifndef TOLQPROTOCOL_HISTORY_EDITING_CLAIM_H_
#define TOLQPROTOCOL_HISTORY_EDITING_CLAIM_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The schema version of the claim.
inline constexpr std::string_view kPackageEditingSchema = "tolq.editing.v1";
// The claim's package-relative path.
inline constexpr std::string_view kPackageEditingPath = "editing.json";
// How long a heartbeat stays fresh.
inline constexpr std::chrono::seconds kEditingClaimStaleAfter{900};
// How far ahead of the claiming machine's clock a heartbeat may lie and
// still be fresh.
inline constexpr std::chrono::hours kEditingClaimMaxFutureSkew{24};

// "tolq: package is being edited on another machine": what a refused claim
// wraps.
const base::Error& ErrPackageEditedElsewhere();

// The content of editing.json.
struct PackageEditing {
  std::string schema_version;  // "schemaVersion": kPackageEditingSchema
  std::string machine_id;      // "machineId": the claiming machine, compared exactly
  std::string machine_name;    // "machineName": the machine's name as shown to users
  std::string claimed_at;      // "claimedAt": when this machine's claim began
  std::string heartbeat_at;    // "heartbeatAt": when it last renewed the claim

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const PackageEditing&) const = default;
};

// The payload of a refused claim: the other machine's name and heartbeat
// text. The error's text is "tolq: package is being edited on another
// machine: <name> (last seen <heartbeat>)" and it wraps
// ErrPackageEditedElsewhere().
struct PackageEditedElsewhere {
  std::string machine_name;  // "machineName"
  std::string heartbeat_at;  // "heartbeatAt"

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const PackageEditedElsewhere&) const = default;
};

// Whether a claim whose heartbeat text is heartbeat_at keeps other machines
// out at now: it parses as RFC 3339 (fractions and any offset accepted), is
// less than 15 minutes old and at most 24 hours ahead of now.
bool editingHeartbeatFresh(std::string_view heartbeat_at, const base::Time& now);

// The claim at root, or none when editing.json does not exist, does not
// decode as a claim or has another schema version. Another read failure
// gives "tolq: read editing claim: %w".
base::Result<std::optional<PackageEditing>> readPackageEditing(const std::string& root);

// Claims (or renews the claim of) the package at root for this machine at
// now. An empty id or name gives "%w: an editing claim needs a machine id
// and name" (wrapping ErrNotConform()) before anything is read; a fresh
// claim of another machine gives a PackageEditedElsewhere error;
// readPackageEditing's and the write's errors are returned.
base::Error ClaimPackageEditing(const std::string& root, std::string_view machine_id, std::string_view machine_name,
                                const base::Time& now);

// Removes the claim when it is this machine's (by id alone) and syncs the
// package directory, so the removal survives a power loss; a missing claim,
// or one of another machine, is left alone without an error. A removal
// failure other than a file already gone, or a directory that cannot be
// opened for its sync, gives "tolq: release editing claim: %w".
base::Error ReleasePackageEditing(const std::string& root, std::string_view machine_id, std::string_view machine_name);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_EDITING_CLAIM_H_
