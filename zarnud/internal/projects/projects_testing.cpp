/*
 * Makes the folders and files the tests work on and collects the daemon log's lines in a list
 * global to this file. CapturedLog installs the callback that fills the list, and creating another
 * one empties it, so only one may be in use at a time.
 */
#include "zarnud/internal/projects/projects_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tolqprotocol/draft/draft_testing.h"
#include "zarnud/internal/logging/daemon_log.h"

namespace zarnud::projects::testing {

std::string MakePackage(const std::string& dst) {
  drafttest::TwoScenePackage pkg;
  EXPECT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  // Only the parents are made; the copy creates dst itself.
  std::filesystem::create_directories(std::filesystem::path(dst).parent_path());
  std::filesystem::copy(pkg.root(), dst, std::filesystem::copy_options::recursive);
  return pkg.story().story_id;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, closed when the statement ends, so the bytes can be read back at
  // once.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void MakeFolder(const std::string& dst, const std::string& info) {
  std::filesystem::create_directories(dst + "/story");
  WriteFile(dst + "/info.json", info);
}

namespace {

std::mutex g_mu;
std::vector<std::string> g_lines;

}  // namespace

CapturedLog::CapturedLog() {
  g_lines.clear();
  logging::SetDaemonLog([](const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_lines.push_back(line);
  });
}

CapturedLog::~CapturedLog() { logging::SetDaemonLog({}); }

// Refers to the live list, which grows with later lines; to compare before and after, keep the
// size.
const std::vector<std::string>& CapturedLog::lines() const { return g_lines; }

}  // namespace zarnud::projects::testing
