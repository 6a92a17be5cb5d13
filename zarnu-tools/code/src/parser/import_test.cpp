// First import and re-import of real screenplays into fresh packages.
#include "zarnu-tools/code/src/parser/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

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

// The identifiers of a package: its index lists and every event's id.
struct Ids {
  tolq::StoryIndex index;
  tolq::Ledger ledger;
};

Ids ReadIds(const std::string& pkg) {
  return {ReadDoc<tolq::StoryIndex>(pkg + "/story/story.json"), ReadDoc<tolq::Ledger>(pkg + "/story/ledger.json")};
}

std::string WriteScript(const base::ScopedTempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST_F(ImportTest, UnchangedReimportKeepsEveryIdentifier) {
  ASSERT_TRUE(ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  base::Result<StoryImportResult> r = ImportStory(base::Background(), RepoPath(kSample), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->change.seq, 2);
  EXPECT_EQ(r->change.parent_seq, 1);
  Ids after = ReadIds(Pkg());
  EXPECT_EQ(after.index.scenes, before.index.scenes);
  EXPECT_EQ(after.index.events, before.index.events);
  EXPECT_EQ(after.index.characters, before.index.characters);
  EXPECT_EQ(after.index.locations, before.index.locations);
  EXPECT_EQ(after.index.story_id, before.index.story_id);
  ASSERT_EQ(after.ledger.entities.size(), before.ledger.entities.size());
  for (size_t i = 0; i < before.ledger.entities.size(); ++i) {
    EXPECT_EQ(after.ledger.entities[i].id, before.ledger.entities[i].id);
    EXPECT_EQ(after.ledger.entities[i].source_key, before.ledger.entities[i].source_key);
    EXPECT_FALSE(after.ledger.entities[i].retired);
  }
}

TEST_F(ImportTest, DeletedSceneIsRemovedAndRetired) {
  const std::string two =
      "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n\n"
      "EXT. GARDEN - DAY\n\nRain falls.\n\nBOB\nIt is wet.\n";
  const std::string one = "INT. KITCHEN - NIGHT\n\nAnna opens the door.\n\nANNA\nHello.\n";
  ASSERT_TRUE(ImportStory(base::Background(), WriteScript(dir_, "a.fountain", two), Pkg(), std::nullopt).ok());
  Ids before = ReadIds(Pkg());
  ASSERT_EQ(before.index.scenes.size(), 2u);
  base::Result<StoryImportResult> r =
      ImportStory(base::Background(), WriteScript(dir_, "b.fountain", one), Pkg(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Ids after = ReadIds(Pkg());
  ASSERT_EQ(after.index.scenes, std::vector<std::string>{before.index.scenes[0]});
  const std::string gone = before.index.scenes[1];
  EXPECT_FALSE(base::ReadFile(Pkg() + "/story/scene/" + gone + "/scene.json").ok());
  std::map<std::string, bool> retired;
  for (const tolq::LedgerEntity& e : after.ledger.entities) retired[e.id] = e.retired;
  EXPECT_TRUE(retired.at(gone));
  EXPECT_FALSE(retired.at(before.index.scenes[0]));
  // The garden's two events are gone too; BOB stays as a character.
  ASSERT_EQ(after.index.events.size(), 2u);
  for (size_t i = 2; i < before.index.events.size(); ++i) {
    EXPECT_TRUE(retired.at(before.index.events[i]));
    EXPECT_FALSE(base::ReadFile(Pkg() + "/story/event/" + before.index.events[i] + "/event.json").ok());
  }
  EXPECT_EQ(after.index.characters, before.index.characters);
}

}  // namespace
}  // namespace tools::parser
