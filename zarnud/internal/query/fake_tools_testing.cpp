/*
 * Passes scripted answers to a child process as files and reads its run log back as structs. The
 * constructor lays out a temporary folder and points FAKE_ANSWERS and FAKE_LOG into it; Answer
 * writes there, and Runs parses the log as one JSON object per line. An answer has to be written
 * before the run that needs it. Nothing is cached, so each Runs call reads the log again.
 */
#include "zarnud/internal/query/fake_tools_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::querytest {

namespace {

struct logLine {
  std::vector<std::string> args;
  std::string stdin_text;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("args", &logLine::args),
        jsonx::Field("stdin", &logLine::stdin_text),
    });
    return *d;
  }
};

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether args begins with the blank-separated words of key.
bool startsWith(const query::Args& args, const std::string& key) {
  // An empty key has no words and so matches every run; "catalog list" matches catalog, list, x
  // but not catalog alone.
  std::istringstream words(key);
  size_t i = 0;
  for (std::string w; words >> w; ++i) {
    if (i >= args.size() || args[i] != w) return false;
  }
  return true;
}

}  // namespace

// dir_ must stay declared before the paths built from it, and the environment holders after it, so
// that they are destroyed before the folder is.
FakeTool::FakeTool(std::string binary)
    : binary_(std::move(binary)),
      answers_(dir_.path() + "/answers"),
      log_(dir_.path() + "/runs.jsonl"),
      bin_dir_(dir_.path() + "/bin") {
  std::filesystem::create_directories(answers_);
  std::filesystem::create_directories(bin_dir_);
  std::filesystem::create_symlink(binary_, bin_dir_ + "/zarnu-tools");
  answers_env_ = std::make_unique<base::ScopedEnv>("FAKE_ANSWERS", answers_.c_str());
  log_env_ = std::make_unique<base::ScopedEnv>("FAKE_LOG", log_.c_str());
}

// The key is used whole as a file name: "catalog list" gives "catalog list.out", ".err" and
// ".exit". Repeating a key replaces its earlier answer.
void FakeTool::Answer(const std::string& key, const std::string& out, const std::string& err, int code) {
  const std::string base = answers_ + "/" + key;
  writeFile(base + ".out", out);
  writeFile(base + ".err", err);
  writeFile(base + ".exit", std::to_string(code));
}

std::vector<FakeRun> FakeTool::Runs() const {
  std::vector<FakeRun> runs;
  // Before the first run there may be no log; the stream then fails to open and the result is
  // empty.
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    logLine l;
    if (base::Error err = jsonx::Unmarshal(line, &l)) {
      ADD_FAILURE() << "fake tool log: " << err.message() << ": " << line;
      continue;
    }
    runs.push_back({std::move(l.args), std::move(l.stdin_text)});
  }
  return runs;
}

std::vector<FakeRun> FakeTool::RunsOf(const std::string& key) const {
  std::vector<FakeRun> out;
  for (FakeRun& r : Runs()) {
    if (startsWith(r.args, key)) out.push_back(std::move(r));
  }
  return out;
}

void FakeTool::ClearRuns() { std::filesystem::remove(log_); }

std::vector<std::string> FakeTool::DaemonEnv() const {
  return {"FAKE_ANSWERS=" + answers_, "FAKE_LOG=" + log_, "PATH=" + bin_dir_ + ":/usr/bin:/bin"};
}

}  // namespace zarnud::querytest
