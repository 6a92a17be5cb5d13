// First import and re-import of real screenplays into fresh packages.
#include "zarnu-tools/code/src/parser/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

const char kSample[] = "samples/the-kestrel-frequency.fountain";

template <class T>
T ReadDoc(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  EXPECT_TRUE(data.ok()) << path;
  T doc;
  if (data.ok()) {
    base::Error err = jsonx::Unmarshal(*data, &doc, jsonx::Lenient());
    EXPECT_FALSE(err) << path << ": " << err.message();
  }
  return doc;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { tolq::InitLibrary(); }
  std::string Pkg() const { return dir_.path() + "/film.tolq"; }
  base::ScopedTempDir dir_;
};

TEST_F(ImportTest, FirstImportOfTheSample) {
  base::Result<StoryImportResult> r = ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->change.seq, 1);
  EXPECT_EQ(r->change.kind, "import");
  EXPECT_EQ(r->change.actor, "zarnu-tools");

  EXPECT_EQ(*base::ReadFile(Pkg() + "/text.fountain"), ReadTestFile(RepoPath(kSample)));
  tolq::Ledger ledger = ReadDoc<tolq::Ledger>(Pkg() + "/story/ledger.json");
  ASSERT_EQ(ledger.changes.size(), 1u);
  tolq::StoryIndex index = ReadDoc<tolq::StoryIndex>(Pkg() + "/story/story.json");
  EXPECT_EQ(index.scenes.size(), 26u);
  std::map<std::string, int> types;
  for (const tolq::LedgerEntity& e : ledger.entities) types[e.type]++;
  EXPECT_EQ(types["scene"], 26);
  EXPECT_EQ(types["character"], static_cast<int>(index.characters.size()));
  EXPECT_EQ(types["location"], static_cast<int>(index.locations.size()));
  EXPECT_EQ(types["element"], static_cast<int>(index.events.size()));
}

}  // namespace
}  // namespace tools::parser
