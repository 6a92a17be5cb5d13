// A process that uses the voice registry for its process-level tests.
//
//   registry_helper_main hold <dir>          takes the lock, writes "held",
//                                            keeps it until standard input
//                                            ends, writes "released"
//   registry_helper_main lease <dir> <id>    the same inside the dispatch
//                                            lease of the profile's binding
//   registry_helper_main create <dir> <name> creates a profile, writes its id
//   registry_helper_main write <dir> <n>     n updates of the first profile,
//                                            each with a description of
//                                            another length
//   registry_helper_main die <dir>           starts a create and is killed
//                                            while it holds the lock, just
//                                            before the rename
//
// A failure writes "error: <message>" and exits 1.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/fault_fs_testing.h"
#include "base/fsys.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"
#include "voice/stock.h"

namespace {

int Fail(const std::string& message) {
  std::printf("error: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Reads standard input to its end.
void AwaitEnd() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: registry_helper_main hold|lease|create|write|die <dir> [arg]");
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  const std::string arg = argc > 3 ? argv[3] : "";
  if (mode == "hold") {
    base::Result<voice::ProfilesLock> lock = voice::lockProfiles(dir);
    if (!lock.ok()) return Fail(lock.error().message());
    Say("held");
    AwaitEnd();
    lock->Release();
    Say("released");
    return 0;
  }
  if (mode == "lease") {
    base::Result<voice::Profile> p = voice::GetProfile(dir, arg);
    if (!p.ok() || !p->provider_binding) return Fail("no bound profile " + arg);
    base::Error err = voice::WithActiveProviderBinding(
        dir, arg,
        [] {
          Say("held");
          AwaitEnd();
          return base::Error();
        },
        p->provider_binding->voice);
    if (err) return Fail(err.message());
    Say("released");
    return 0;
  }
  if (mode == "create") {
    voice::Profile p;
    p.name = arg;
    base::Result<voice::Profile> made = voice::CreateProfile(dir, p);
    if (!made.ok()) return Fail(made.error().message());
    Say(made->id.c_str());
    return 0;
  }
  if (mode == "write") {
    base::Result<std::vector<voice::Profile>> profiles = voice::LoadProfiles(dir);
    if (!profiles.ok() || profiles->empty()) return Fail("no profile to write");
    const int n = std::atoi(arg.c_str());
    for (int i = 0; i < n; ++i) {
      const std::string patch =
          R"({"description":")" + std::string(static_cast<size_t>(1 + (i % 9) * 997), 'x') + "\"}";
      base::Result<voice::Profile> r = voice::UpdateProfile(dir, (*profiles)[0].id, patch);
      if (!r.ok()) return Fail(r.error().message());
    }
    Say("written");
    return 0;
  }
  if (mode == "die") {
    base::FaultInjectingFileSystem fs;
    base::ScopedFileSystemForTesting use(fs);
    fs.KillAtStep("publishProfiles.beforeRename");
    voice::Profile p;
    p.name = "never";
    base::Result<voice::Profile> made = voice::CreateProfile(dir, p);
    return Fail(made.ok() ? "survived the publish" : made.error().message());
  }
  return Fail("unknown mode " + mode);
}
