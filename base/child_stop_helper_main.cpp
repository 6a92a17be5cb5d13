// A program that runs children and is stopped by a signal, for the tests of
// StopChildrenOnSignals: child_stop_helper_main <dir> <grace ms> [ignore-hup].
// It takes the signals with the grace (after ignoring SIGHUP when asked),
// then runs, each on a thread of its own, a child that ends on SIGTERM and
// one that ignores it, each writing its pid to <dir>/plain or
// <dir>/stubborn; a thread whose RunChild call returns writes
// <dir>/returned. Once both pids are written it prints "ready" and starts
// short children one after another on the main thread, each appending its
// pid to <dir>/late, until a signal ends it.
//
// child_stop_helper_main <dir> <grace ms> deferred: under a StopDeferral,
// runs one child that writes its pid to <dir>/deferred, waits for
// <dir>/go and writes <dir>/done; once the pid is written it prints
// "ready". When its RunChild call returns it writes <dir>/returned; past
// the deferral it writes <dir>/past and exits 0. Its standard error goes
// to its standard output, so that the deferral's note is a line there.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/stop_signals.h"

namespace {

void runShell(const std::string& script) {
  base::ChildSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  (void)base::RunChild(base::Background(), spec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: child_stop_helper_main <dir> <grace ms> [ignore-hup]\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (argc > 3 && std::string(argv[3]) == "ignore-hup") ::signal(SIGHUP, SIG_IGN);
  if (base::Error err = base::StopChildrenOnSignals(std::chrono::milliseconds(std::stoi(argv[2])))) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  if (argc > 3 && std::string(argv[3]) == "deferred") {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    std::thread ready([dir] {
      while (::access((dir + "/deferred").c_str(), F_OK) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::printf("ready\n");
      std::fflush(stdout);
    });
    {
      base::StopDeferral whole("child_stop_helper_main: stopping once the child has ended");
      runShell("cd '" + dir +
               "' && echo $$ > deferred.tmp && mv deferred.tmp deferred && "
               "while [ ! -e go ]; do sleep 0.01; done; echo done > done");
      std::ofstream(dir + "/returned") << "the deferred child's RunChild call returned\n";
    }
    ready.join();
    std::ofstream(dir + "/past") << "nothing stopped the program\n";
    return 0;
  }
  std::vector<std::thread> threads;
  for (const char* script :
       {"echo $$ > plain.tmp && mv plain.tmp plain; exec sleep 60",
        "trap '' TERM INT HUP; echo $$ > stubborn.tmp && mv stubborn.tmp stubborn; exec sleep 60"}) {
    threads.emplace_back([dir, script] {
      runShell("cd '" + dir + "' && " + script);
      std::ofstream(dir + "/returned") << "a RunChild call returned\n";
    });
  }
  for (int i = 0;
       i < 2000 && (::access((dir + "/plain").c_str(), F_OK) != 0 || ::access((dir + "/stubborn").c_str(), F_OK) != 0);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) runShell("echo $$ >> '" + dir + "/late'; sleep 0.05");
}
