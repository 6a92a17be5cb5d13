// The machine service stand-in as a program, for trying the tool by hand:
// it serves on 127.0.0.1 (a free port) until it is killed and prints its
// base URL on the first line of standard output. "--key KEY" is the bearer
// it accepts (default "zmk_live_standin"), "--owner ID" the account's owner
// (default "owner_1"; "" for an account not provisioned yet).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "zarnu-tools/code/cmd/zarnu-tools/machine_standin_testing.h"

int main(int argc, char** argv) {
  std::string key = "zmk_live_standin";
  std::string owner = "owner_1";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--key") {
      key = argv[i + 1];
    } else if (flag == "--owner") {
      owner = argv[i + 1];
    } else {
      std::fprintf(stderr, "machine stand-in: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  tools::cmd::MachineStandIn machine(key);
  machine.SetOwner(owner);
  std::printf("%s\n", machine.URL().c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
