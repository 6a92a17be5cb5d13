// A stand-in for zarnu-tools, scripted through its environment:
//   FAKE_RECORD      file that receives the arguments, one a line, then a
//                    line "--env--" and the environment, one entry a line
//   FAKE_STDIN       file that receives the standard input
//   FAKE_STDOUT      text written to standard output first
//   FAKE_STDERR      lines written to the error stream, "\n"-separated
//   FAKE_STDOUT_LINES lines written to standard output, "\n"-separated
//   FAKE_GAP_MS      pause between two lines
//   FAKE_STALL_MS    pause after the lines, before exiting
//   FAKE_EXIT        exit status (default 0)
//   FAKE_GRANDCHILD_PID  file that receives the pid of a grandchild that
//                    keeps both output pipes open and sleeps for a minute
//   FAKE_VERSION     version printed for --version
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void pause(const std::string& ms) {
  if (!ms.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::string v = env("FAKE_VERSION");
    std::printf("zarnu-tools %s (commit: 0123abc, built: 2026-12-01T00:00:00Z)\n", v.empty() ? "0.132.0" : v.c_str());
    return 0;
  }
  if (std::string path = env("FAKE_RECORD"); !path.empty()) {
    std::ofstream out(path);
    for (int i = 1; i < argc; i++) out << argv[i] << "\n";
    out << "--env--\n";
    for (char** e = environ; *e; e++) out << *e << "\n";
  }
  if (std::string path = env("FAKE_STDIN"); !path.empty()) {
    std::ofstream out(path);
    out << std::cin.rdbuf();
  }
  if (std::string path = env("FAKE_GRANDCHILD_PID"); !path.empty()) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 600; i++) usleep(100000);
      _exit(0);
    }
    std::ofstream(path) << pid << "\n";
  }
  std::fputs(env("FAKE_STDOUT").c_str(), stdout);
  std::fflush(stdout);
  std::string gap = env("FAKE_GAP_MS");
  for (const std::string& l : lines(env("FAKE_STDOUT_LINES"))) {
    std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    pause(gap);
  }
  for (const std::string& l : lines(env("FAKE_STDERR"))) {
    std::fprintf(stderr, "%s\n", l.c_str());
    std::fflush(stderr);
    pause(gap);
  }
  pause(env("FAKE_STALL_MS"));
  std::string code = env("FAKE_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
