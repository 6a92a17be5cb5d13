// The PDF-to-text stand-in as a program, for tests that run the tool as a
// child: it serves POST /v1/text on 127.0.0.1 (a free port) until it is
// killed, and prints its endpoint URL on the first line of standard output.
// "--status N --body TEXT" answers every request with that status and body
// instead of converting.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "zarnu-tools/code/src/pdftext/standin_testing.h"

int main(int argc, char** argv) {
  tools::pdftext::StandIn service;
  tools::pdftext::StandIn::Reply reply;
  bool scripted = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--status") {
      reply.status = std::atoi(argv[i + 1]);
      scripted = true;
    } else if (flag == "--body") {
      reply.body = argv[i + 1];
      scripted = true;
    } else {
      std::fprintf(stderr, "pdftext stand-in: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (scripted) service.Script(reply);
  std::printf("%s\n", service.URL().c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
