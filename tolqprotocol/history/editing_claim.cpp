/*
 * Reads, judges, replaces and removes the claim in editing.json. Claiming and releasing both start
 * from readPackageEditing, which turns a missing or undecodable file into no claim, and then
 * decide by machine id; claiming also asks editingHeartbeatFresh when the id is another machine's.
 * The file is the only state that carries over between calls, and nothing holds it between the
 * read and the write or removal that follows.
 */
#include "tolqprotocol/history/editing_claim.h"

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

// Made once and never freed, so the reference stays valid until the process ends.
const base::Error& ErrPackageEditedElsewhere() {
  static const auto* e = new base::Error(base::Error::New("tolq: package is being edited on another machine"));
  return *e;
}

const jsonx::RecordDesc& PackageEditing::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &PackageEditing::schema_version),
      jsonx::Field("machineId", &PackageEditing::machine_id),
      jsonx::Field("machineName", &PackageEditing::machine_name),
      jsonx::Field("claimedAt", &PackageEditing::claimed_at),
      jsonx::Field("heartbeatAt", &PackageEditing::heartbeat_at),
  });
  return *d;
}

const jsonx::RecordDesc& PackageEditedElsewhere::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("machineName", &PackageEditedElsewhere::machine_name),
      jsonx::Field("heartbeatAt", &PackageEditedElsewhere::heartbeat_at),
  });
  return *d;
}

bool editingHeartbeatFresh(std::string_view heartbeat_at, const base::Time& now) {
  base::Result<base::Time> heartbeat = base::ParseRFC3339(heartbeat_at);
  if (!heartbeat.ok()) return false;
  const std::chrono::nanoseconds age = base::Sub(now, *heartbeat);
  // The age is negative for a heartbeat ahead of now. With now at 12:00:00, a heartbeat at
  // 11:45:00 has an age of 900 seconds and is stale, while one exactly 24 hours ahead is still
  // fresh, since only the second bound is inclusive.
  return age < kEditingClaimStaleAfter && -age <= kEditingClaimMaxFutureSkew;
}

base::Result<std::optional<PackageEditing>> readPackageEditing(const std::string& root) {
  base::Result<std::string> bytes = base::ReadFile(base::filepath::Join({root, kPackageEditingPath}));
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), base::ErrNotExist())) return std::optional<PackageEditing>();
    return base::Errorf("tolq: read editing claim: %w", bytes.error());
  }
  PackageEditing claim;
  if (jsonx::Unmarshal(*bytes, &claim) || claim.schema_version != kPackageEditingSchema) {
    return std::optional<PackageEditing>();  // not a claim: the next claim overwrites it
  }
  return std::optional<PackageEditing>(std::move(claim));
}

base::Error ClaimPackageEditing(const std::string& root, std::string_view machine_id, std::string_view machine_name,
                                const base::Time& now) {
  if (machine_id.empty() || machine_name.empty()) {
    return Nonconform("an editing claim needs a machine id and name");
  }
  // Formatting drops the fraction, so 14:00:00.75+02:00 is stored as 12:00:00Z and a claim can go
  // stale early by less than a second.
  const std::string heartbeat = base::FormatRFC3339(base::WithOffset(now, 0));
  base::Result<std::optional<PackageEditing>> current = readPackageEditing(root);
  if (!current.ok()) return current.error();

  std::string claimed_at = heartbeat;
  if (current->has_value()) {
    const PackageEditing& held = **current;
    if (held.machine_id == machine_id) {
      // The start is kept even if this machine's own heartbeat has gone stale; taking over another
      // machine's stale claim starts a new one at now.
      claimed_at = held.claimed_at;
    } else if (editingHeartbeatFresh(held.heartbeat_at, now)) {
      // Returns before the write, so the holder's file stays as it was.
      return base::Error::WithPayload(
          base::Sprintf("%v: %s (last seen %s)", ErrPackageEditedElsewhere(), held.machine_name, held.heartbeat_at),
          PackageEditedElsewhere{.machine_name = held.machine_name, .heartbeat_at = held.heartbeat_at},
          {ErrPackageEditedElsewhere()});
    }
  }

  PackageEditing claim{.schema_version = std::string(kPackageEditingSchema),
                       .machine_id = std::string(machine_id),
                       .machine_name = std::string(machine_name),
                       .claimed_at = std::move(claimed_at),
                       .heartbeat_at = heartbeat};
  // Encoded before atomicWrite is called, so a failed encoding leaves the old claim in place.
  base::Result<std::string> bytes = jsonx::Marshal(claim);
  if (!bytes.ok()) return bytes.error();
  return atomicWrite(base::filepath::Join({root, kPackageEditingPath}), *bytes);
}

base::Error ReleasePackageEditing(const std::string& root, std::string_view machine_id,
                                  std::string_view /*machine_name*/) {
  base::Result<std::optional<PackageEditing>> current = readPackageEditing(root);
  if (!current.ok()) return current.error();
  // A file that does not decode or has another schema version counts as no claim here, so it is
  // left in place even if it names this machine.
  if (!current->has_value() || (*current)->machine_id != machine_id) return base::Error();
  base::Error err = base::Fs().Remove(base::filepath::Join({root, kPackageEditingPath}));
  if (err && !base::Is(err, base::ErrNotExist())) return base::Errorf("tolq: release editing claim: %w", err);
  // Without the directory's sync a power loss would bring the claim back.
  if (base::Error synced = syncDir(root)) return base::Errorf("tolq: release editing claim: %w", synced);
  return base::Error();
}

}  // namespace tolq
