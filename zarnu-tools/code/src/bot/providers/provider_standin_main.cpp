// A stand-in model provider on 127.0.0.1 for command tests: it serves chat
// answers (streamed when asked), Anthropic messages and whatever a test
// queues, until it is killed. The first argument is the port (0, the default,
// picks a free one); the port is printed on the first line of standard output.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "zarnu-tools/code/src/bot/providers/standin_testing.h"

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  tools::bot::providers::StandIn standin(port);
  if (standin.port() <= 0) {
    std::fprintf(stderr, "provider stand-in: cannot listen on port %d\n", port);
    return 1;
  }
  std::printf("%d\n", standin.port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
