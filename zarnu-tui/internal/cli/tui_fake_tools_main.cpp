// A stand-in for zarnu-tools in the terminal UI's tests, scripted through
// its environment. It appends its arguments to the file FAKE_TOOLS_ARGV
// (one run per line, arguments separated by the unit separator 0x1f), then
// runs the steps of FAKE_TOOLS_SCRIPT, one per line:
//   out TEXT          write TEXT on standard output (\n, \r, \\ and \xHH decoded)
//   err TEXT          the same on the error stream
//   outfill N C       write N bytes C on standard output
//   sleep MS          wait
//   grandchild FILE   start a process that writes its pid to FILE and sleeps
//   exit N            end with status N (the default is 0)
// When FAKE_TOOLS_SCRIPT_KEY names an argument position, the script is taken
// from FAKE_TOOLS_SCRIPT_<that argument> when that variable is set.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    if (c == 'n') {
      out.push_back('\n');
    } else if (c == 'r') {
      out.push_back('\r');
    } else if (c == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_TOOLS_ARGV")) {
    std::ofstream file(record, std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) file << (i > 1 ? "\x1f" : "") << argv[i];
    file << "\n";
  }
  const char* script = std::getenv("FAKE_TOOLS_SCRIPT");
  if (const char* key = std::getenv("FAKE_TOOLS_SCRIPT_KEY")) {
    int index = std::atoi(key);
    if (index > 0 && index < argc) {
      if (const char* chosen = std::getenv((std::string("FAKE_TOOLS_SCRIPT_") + argv[index]).c_str())) script = chosen;
    }
  }
  std::istringstream steps(script != nullptr ? script : "");
  for (std::string line; std::getline(steps, line);) {
    size_t space = line.find(' ');
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "out") {
      writeAll(1, decode(rest));
    } else if (word == "err") {
      writeAll(2, decode(rest));
    } else if (word == "outfill") {
      std::istringstream in(rest);
      size_t n = 0;
      char c = 'x';
      in >> n >> c;
      writeAll(1, std::string(n, c));
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (word == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) {
        std::ofstream(rest) << ::getpid() << "\n";
        ::sleep(60);
        _exit(0);
      }
    } else if (word == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  return 0;
}
