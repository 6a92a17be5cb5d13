#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tools::cmd {

namespace {

// A loopback port that nothing listens on.
constexpr char kClosedProxy[] = "http://127.0.0.1:9";

std::map<std::string, std::string> gitEnv(const std::string& home) {
  return {{"HOME", home},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_AUTHOR_NAME", "tester"},
          {"GIT_AUTHOR_EMAIL", "tester@localhost"},
          {"GIT_COMMITTER_NAME", "tester"},
          {"GIT_COMMITTER_EMAIL", "tester@localhost"},
          {"GIT_TERMINAL_PROMPT", "0"}};
}

// The sample imported once for the whole test program.
const std::string& importedTemplate() {
  static base::ScopedTempDir* dir = new base::ScopedTempDir();
  static const std::string* pkg = [] {
    auto* path = new std::string(dir->path() + "/sample.tolq");
    ChildOutcome o = runProgram({ZARNU_TOOLS_BINARY, "parser", "parse", "--json", "--output", *path, SampleFountain()},
                                dir->path(), {{"HOME", dir->path()}, {"ZARNU_HOME", ""}});
    EXPECT_EQ(o.code, 0) << o.err;
    return path;
  }();
  return *pkg;
}

}  // namespace

std::string SampleFountain() { return std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"; }

std::string ReadTestdata(const std::string& name) {
  return ReadFile(std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/cmd/zarnu-tools/testdata/" + name);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Scratch::Scratch() : home_(tmp_.path() + "/home"), work_(tmp_.path() + "/work") {
  ::mkdir(home_.c_str(), 0755);
  ::mkdir(work_.c_str(), 0755);
  env_ = {{"HOME", home_},
          {"ZARNU_HOME", ""},
          {"ZARNU_CUSTODY_PATH", ""},
          {"NO_COLOR", "1"},
          {"https_proxy", kClosedProxy},
          {"HTTPS_PROXY", kClosedProxy},
          {"http_proxy", kClosedProxy},
          {"ALL_PROXY", kClosedProxy},
          {"NO_PROXY", "localhost,127.0.0.1,::1"}};
}

ChildOutcome Scratch::Tool(const std::vector<std::string>& args) const { return ToolIn(work_, args); }

ChildOutcome Scratch::ToolIn(const std::string& dir, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {ZARNU_TOOLS_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, dir, env_);
}

std::string Scratch::ImportSample(const std::string& name) const {
  const std::string target = work_ + "/" + name;
  ChildOutcome o = runProgram({"cp", "-a", importedTemplate(), target});
  EXPECT_EQ(o.code, 0) << o.err;
  return target;
}

ChildOutcome Scratch::GitRun(const std::string& dir, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, "", gitEnv(home_));
}

std::string Scratch::Git(const std::string& dir, const std::vector<std::string>& args) const {
  ChildOutcome o = GitRun(dir, args);
  EXPECT_EQ(o.code, 0) << "git " << (args.empty() ? "" : args.front()) << ": " << o.err;
  while (!o.out.empty() && (o.out.back() == '\n' || o.out.back() == ' ')) o.out.pop_back();
  return o.out;
}

}  // namespace tools::cmd
