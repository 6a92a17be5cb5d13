// The drubo gateway stand-in as a program, for tests of other programs.
//
//   drubo_standin_main [--key K] [--providers FILE] [--static-voices FILE] [--live-voices FILE]
//
// Serves each given file on its path, writes its base URL on the first line
// of standard output, and stops when standard input ends.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/drubo_standin_testing.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string key = "drubo-test-key";
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--key") {
      key = args[i + 1];
    } else if (args[i] == "--providers") {
      files.emplace_back(tools::cmd::DruboStandIn::kProviders, args[i + 1]);
    } else if (args[i] == "--static-voices") {
      files.emplace_back(tools::cmd::DruboStandIn::kStaticVoices, args[i + 1]);
    } else if (args[i] == "--live-voices") {
      files.emplace_back(tools::cmd::DruboStandIn::kLiveVoices, args[i + 1]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  tools::cmd::DruboStandIn gateway(key);
  for (const auto& [path, file] : files) gateway.Set(path, tools::cmd::DruboStandIn::Document(readFile(file)));
  std::printf("%s\n", gateway.BaseURL().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
