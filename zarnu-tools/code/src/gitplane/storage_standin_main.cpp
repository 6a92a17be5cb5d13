// The storage stand-in as a program, for trying the tool by hand: it serves
// the Git plane and the manifest rebuild on 127.0.0.1 (a free port) until
// it is killed, and prints its base URL on the first line of standard
// output. "--key KEY" is the bearer it accepts (default "standin-key");
// each "--empty OWNER/REPO" makes an empty repository.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zarnu-tools/code/src/gitplane/standin_testing.h"

int main(int argc, char** argv) {
  std::string key = "standin-key";
  std::vector<std::string> empty;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--key") {
      key = argv[i + 1];
    } else if (flag == "--empty") {
      empty.push_back(argv[i + 1]);
    } else {
      std::fprintf(stderr, "storage stand-in: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  tools::gitplane::StorageStandIn storage(key);
  for (const std::string& target : empty) {
    size_t slash = target.find('/');
    if (slash == std::string::npos) {
      std::fprintf(stderr, "storage stand-in: expected OWNER/REPO, got %s\n", target.c_str());
      return 2;
    }
    storage.CreateEmpty(target.substr(0, slash), target.substr(slash + 1));
  }
  std::printf("%s\n", storage.URL().c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
