// This machine's editor identity, the one its editing claims carry: an id
// that stays the same across restarts (the lowercase hexadecimal SHA-256 of
// a stable per-machine value) and a readable name. On macOS the value is the
// hardware UUID that ioreg reports and the name the computer name from
// scutil; on Linux the value is the text of /etc/machine-id and the name the
// host name. Without a value there is no identity, and the daemon runs
// without claims. Every function runs its programs anew; safe from any
// thread.
#ifndef ZARNUD_INTERNAL_PROJECTS_MACHINE_H_
#define ZARNUD_INTERNAL_PROJECTS_MACHINE_H_

#include <string>

#include "base/result.h"

namespace zarnud::projects {

// An editor identity.
struct Editor {
  std::string ID;
  std::string Name;
  bool operator==(const Editor&) const = default;
};

// The name when the machine's own cannot be read.
inline constexpr char kDefaultMachineName[] = "this Mac";

// Where the identity is read from; the defaults are the system's.
struct MachineSources {
  std::string ioreg = "/usr/sbin/ioreg";
  std::string scutil = "/usr/sbin/scutil";
  std::string machine_id = "/etc/machine-id";
};

// The identity of this machine, read the way its system keeps it.
base::Result<Editor> MachineEditor(const MachineSources& sources = {});

// macOS: ioreg -rd1 -c IOPlatformExpertDevice and scutil --get ComputerName,
// each with only PATH=/usr/bin:/bin:/usr/sbin:/sbin in its environment.
// "read the hardware UUID: %w" when ioreg fails; "read the hardware UUID:
// ioreg names no IOPlatformUUID" when its output has no "IOPlatformUUID" =
// "<value>". A failing scutil, or an empty name, gives "this Mac".
base::Result<Editor> MacMachineEditor(const std::string& ioreg, const std::string& scutil);

// Linux: the trimmed text of the machine-id file and gethostname(2) ("this
// Mac" when empty). "read the machine id: %w" when the file does not read
// or holds only white space.
base::Result<Editor> LinuxMachineEditor(const std::string& machine_id_path);

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_MACHINE_H_
