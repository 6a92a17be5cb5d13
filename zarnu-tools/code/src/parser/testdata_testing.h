// Test support: files of the repository found from the test's working
// directory, a package's documents read leniently, and a compact text form
// of parsed elements for table tests.
#ifndef TOOLS_PARSER_TESTDATA_TESTING_H_
#define TOOLS_PARSER_TESTDATA_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The repository root: the nearest folder at or above the working directory
// that holds base/ and tolqprotocol/; empty when there is none.
std::string RepoRoot();

// RepoRoot() joined with a path relative to it ("samples/x.fountain",
// "../shared/corpus").
std::string RepoPath(std::string_view relative);

// The folder of real screenplays written by others: ZARNU_CORPUS_DIR when
// set, else the nearest shared/corpus in a folder that holds the
// repository (a clone may sit deeper than its usual place); empty when
// there is none.
const std::string& CorpusDir();

// CorpusDir() joined with a file's name.
std::string CorpusPath(const std::string& name);

// A test that reads the corpus. Without it the test is skipped, except
// under CI (CI=true), where every test must run: there it fails.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// The content of a file (the test fails when it cannot be read).
std::string ReadTestFile(const std::string& path);

// The document of type T at path, read leniently; the test fails (and an
// empty T comes back) when it cannot be read or decoded.
template <class T>
T ReadTestDoc(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  EXPECT_TRUE(data.ok()) << path;
  T doc;
  if (data.ok()) {
    base::Error err = jsonx::Unmarshal(*data, &doc, jsonx::Lenient());
    EXPECT_FALSE(err) << path << ": " << err.message();
  }
  return doc;
}

// One line per element: "kind[speaker]^: text", kinds heading, cue,
// dialogue, action, transition, centered, paren, lyric; "^" marks
// simultaneous elements, the speaker is shown for cues and speech.
std::vector<std::string> Describe(const ParsedScene& scene);

// Describe of every scene, in order.
std::vector<std::string> DescribeAll(const ParsedScreenplay& sp);

// The non-blank lines of a Fountain text, from the first heading on and
// outside notes and boneyards, that ended up in no element of sp (an
// element on that line whose text is part of the line); page breaks,
// sections and synopses count as kept. Each entry is "line N: text".
std::vector<std::string> LostLines(std::string_view text, const ParsedScreenplay& sp);

// One scene's elements as "kind[speaker]^: text" with the text's emphasis
// lifted and lyrics counted as action, for comparing renderings of a
// screenplay in formats that carry neither.
std::vector<std::string> Projection(const ParsedScene& scene);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_TESTDATA_TESTING_H_
