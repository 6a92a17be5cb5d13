#include "base/waiting_testing.h"

#include <sys/syscall.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace base {

bool WaitsForFileLock(pid_t pid) {
  // "1: -> FLOCK  ADVISORY  WRITE 4242 fe:00:10954218 0 EOF"
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() >= 6 && f[1] == "->" && f[2] == "FLOCK" && f[5] == std::to_string(pid)) return true;
  }
  return false;
}

bool ThreadWaitsInFutex(pid_t tid) {
  // The number of the system call the thread is blocked in, "running", or
  // -1 outside one.
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return static_cast<bool>(syscall >> number) && number == std::to_string(SYS_futex);
}

}  // namespace base
