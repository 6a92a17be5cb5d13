/*
 * Builds an editor identity by hashing a stable machine value into the id and then looking up a
 * name. The two parts fail differently: without the value there is an error, while a missing name
 * becomes the default. Only MachineEditor depends on the platform; both readers take their sources
 * as arguments and can be called directly.
 */
#include "zarnud/internal/projects/machine.h"

#include <unistd.h>

#include <climits>

#include "base/child.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "re2/re2.h"

namespace zarnud::projects {

namespace {

// The value of "IOPlatformUUID" = "<value>" in ioreg's output.
const re2::RE2& uuidPattern() {
  // The group needs at least one character, so an empty quoted value counts as no match.
  static const auto* re = new re2::RE2(R"re("IOPlatformUUID" = "([^"]+)")re");
  return *re;
}

// Fills out even when the tool fails, so a caller must check the error before using the text.
base::Error runSystemTool(const std::vector<std::string>& argv, std::string* out) {
  base::ChildSpec spec;
  spec.argv = argv;
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  *out = std::move(run.out);
  return err;
}

}  // namespace

base::Result<Editor> MacMachineEditor(const std::string& ioreg, const std::string& scutil) {
  std::string out;
  if (base::Error err = runSystemTool({ioreg, "-rd1", "-c", "IOPlatformExpertDevice"}, &out)) {
    return base::Errorf("read the hardware UUID: %w", err);
  }
  std::string uuid;
  if (!re2::RE2::PartialMatch(out, uuidPattern(), &uuid)) {
    return base::Error::New("read the hardware UUID: ioreg names no IOPlatformUUID");
  }
  Editor e;
  // Only the characters between the quotes are hashed, so the rest of ioreg's output cannot change
  // the id.
  e.ID = base::Sha256Hex(uuid);
  std::string name;
  bool named = !runSystemTool({scutil, "--get", "ComputerName"}, &name);
  e.Name = std::string(base::TrimWhiteSpace(name));
  // A scutil that prints a name but exits with an error still gives the default name.
  if (!named || e.Name.empty()) e.Name = kDefaultMachineName;
  return e;
}

base::Result<Editor> LinuxMachineEditor(const std::string& machine_id_path) {
  base::Result<std::string> text = base::ReadFile(machine_id_path);
  if (!text.ok()) return base::Errorf("read the machine id: %w", text.error());
  std::string id(base::TrimWhiteSpace(*text));
  // Reads as "read the machine id: /etc/machine-id is empty" for the default path.
  if (id.empty()) return base::Errorf("read the machine id: %w", base::Errorf("%s is empty", machine_id_path));
  Editor e;
  e.ID = base::Sha256Hex(id);
  // Zeroed, and gethostname is given one byte less than the size, so the text is terminated even
  // if a long name is cut off without a final zero.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) e.Name = std::string(base::TrimWhiteSpace(host));
  if (e.Name.empty()) e.Name = kDefaultMachineName;
  return e;
}

base::Result<Editor> MachineEditor(const MachineSources& sources) {
#if defined(__APPLE__)
  return MacMachineEditor(sources.ioreg, sources.scutil);
#else
  return LinuxMachineEditor(sources.machine_id);
#endif
}

}  // namespace zarnud::projects
