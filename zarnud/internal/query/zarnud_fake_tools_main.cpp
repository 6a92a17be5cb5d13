// A stand-in for zarnu-tools, scripted through its environment:
//   FAKE_RECORD      file that receives the arguments, one a line, then a
//                    line "--env--" and the environment, one entry a line
//   FAKE_STDIN       file that receives the standard input
//   FAKE_STDOUT      text written to standard output first
//   FAKE_STDERR      lines written to the error stream, "\n"-separated
//   FAKE_STDOUT_LINES lines written to standard output, "\n"-separated
//   FAKE_GAP_MS      pause between two lines
//   FAKE_WROTE       file created once every line above is written and
//                    flushed, before the stall
//   FAKE_STALL_MS    pause after the lines, before exiting
//   FAKE_EXIT        exit status (default 0)
//   FAKE_GRANDCHILD_PID  file that receives the pid of a grandchild that
//                    keeps both output pipes open and sleeps for a minute
//   FAKE_VERSION     version printed for --version
//   FAKE_ANSWERS     folder of answers keyed by leading words: for the
//                    longest run of leading arguments (joined by blanks,
//                    none holding "/") that names "<words>.out",
//                    "<words>.err" or "<words>.exit" there, those files give
//                    the standard output, the error output and the exit
//                    status, and the variables above give nothing
//   FAKE_LOG         file that receives one JSON line per run:
//                    {"args":[...],"stdin":"..."}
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

std::string readFile(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = in.is_open();
  std::ostringstream out;
  if (*found) out << in.rdbuf();
  return out.str();
}

// A JSON string literal of s (control bytes as \u escapes).
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The keyed answer for the arguments, when FAKE_ANSWERS has one.
struct Answer {
  bool found = false;
  std::string out, err;
  int exit = 0;
};

Answer keyedAnswer(const std::string& dir, int argc, char** argv) {
  Answer best;
  std::string key;
  for (int i = 1; i < argc; i++) {
    std::string word = argv[i];
    if (word.empty() || word.find('/') != std::string::npos) break;
    key += (i > 1 ? " " : "") + word;
    Answer a;
    bool out = false, err = false, code = false;
    a.out = readFile(dir + "/" + key + ".out", &out);
    a.err = readFile(dir + "/" + key + ".err", &err);
    std::string exit = readFile(dir + "/" + key + ".exit", &code);
    if (!out && !err && !code) continue;
    a.found = true;
    a.exit = code ? std::atoi(exit.c_str()) : 0;
    best = a;
  }
  return best;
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
  std::string input;
  if (!env("FAKE_STDIN").empty() || !env("FAKE_LOG").empty()) {
    std::ostringstream in;
    in << std::cin.rdbuf();
    input = in.str();
  }
  if (std::string path = env("FAKE_STDIN"); !path.empty()) std::ofstream(path) << input;
  if (std::string path = env("FAKE_LOG"); !path.empty()) {
    std::string line = "{\"args\":[";
    for (int i = 1; i < argc; i++) line += (i > 1 ? "," : "") + quote(argv[i]);
    line += "],\"stdin\":" + quote(input) + "}\n";
    std::ofstream(path, std::ios::app) << line;
  }
  if (std::string path = env("FAKE_GRANDCHILD_PID"); !path.empty()) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 600; i++) usleep(100000);
      _exit(0);
    }
    std::ofstream(path) << pid << "\n";
  }
  if (std::string dir = env("FAKE_ANSWERS"); !dir.empty()) {
    Answer a = keyedAnswer(dir, argc, argv);
    if (a.found) {
      std::fwrite(a.out.data(), 1, a.out.size(), stdout);
      std::fwrite(a.err.data(), 1, a.err.size(), stderr);
      return a.exit;
    }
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
  if (std::string path = env("FAKE_WROTE"); !path.empty()) std::ofstream(path).put('\n');
  pause(env("FAKE_STALL_MS"));
  std::string code = env("FAKE_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
