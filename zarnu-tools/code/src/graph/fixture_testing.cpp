/*
 * Makes story packages for tests by writing Fountain text to disk and running the real import over
 * it, with ImportSample passing through ImportFountain and that through WriteTestFile.
 */
#include "zarnu-tools/code/src/graph/fixture_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tolqprotocol/library.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::graph {

base::Clock FixedClock() {
  return [] {
    base::Time t;
    t.unix_seconds = 1735787045;
    return t;
  };
}

void WriteTestFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check flushes the buffer, so a write that fails only at that point is
  // caught too.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ImportFountain(const std::string& dir, const std::string& name, const std::string& fountain) {
  tolq::InitLibrary();
  std::string script = dir + "/" + name + ".fountain";
  WriteTestFile(script, fountain);
  std::string pkg = dir + "/" + name + ".tolq";
  base::Result<parser::StoryImportResult> r = parser::ImportStory(base::Background(), script, pkg, std::nullopt);
  // ADD_FAILURE marks the test failed but does not stop it, so the path is returned even when no
  // usable package stands there.
  if (!r.ok()) ADD_FAILURE() << "import: " << r.error().message();
  return pkg;
}

std::string ImportSample(const std::string& dir) {
  return ImportFountain(dir, "sample",
                        parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain")));
}

}  // namespace tools::graph
