// Real screenplays written by others (the corpus folder, CorpusDir in
// testdata_testing.h): they parse without losing text, give the scenes and cues a
// reader counts, and the FDX and Fountain versions of one script agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "base/context.h"
#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnu-tools/code/src/parser/composition.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/parse.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

std::vector<int> CuesPerScene(const ParsedScreenplay& sp) {
  std::vector<int> out;
  for (const ParsedScene& s : sp.scenes) {
    int n = 0;
    for (const SceneElement& e : s.elements) n += e.type == ElementType::kCharacter;
    out.push_back(n);
  }
  return out;
}

TEST_F(CorpusTest, FountainScriptsParseWithoutLostText) {
  struct Case {
    const char* file;
    std::vector<int> cues;  // per scene, counted by reading the script
    const char* title;
  };
  const Case cases[] = {
      {"Brick-and-Steel.fountain", {7, 2, 1, 2, 0, 4, 2, 2}, "BRICK & STEEL FULL RETIRED"},
      {"Tutorial.fountain", {0, 2, 0, 0, 2, 0}, "Beat Tutorial"},
  };
  for (const Case& c : cases) {
    std::string text = ReadTestFile(CorpusPath(c.file));
    ParsedScreenplay sp = FountainParser().Parse(text, nullptr);
    EXPECT_EQ(sp.title, c.title) << c.file;
    EXPECT_EQ(CuesPerScene(sp), c.cues) << c.file;
    EXPECT_THAT(LostLines(text, sp), ::testing::IsEmpty()) << c.file;
    // The word count taken while reading is that of the composed texts.
    for (const ParsedScene& s : sp.scenes) {
      int64_t words = 0;
      for (const ComposedElement& e : CoalesceElements(s.elements))
        words += static_cast<int64_t>(CountWords(e.el.text));
      EXPECT_EQ(s.word_count, words) << c.file << ": " << s.slugline;
    }
  }
}

TEST_F(CorpusTest, TutorialElements) {
  ParsedScreenplay sp = FountainParser().Parse(ReadTestFile(CorpusPath("Tutorial.fountain")), nullptr);
  ASSERT_EQ(sp.scenes.size(), 6u);
  EXPECT_EQ(sp.scenes[4].slugline, "EXT. STREET - NIGHT");  // its color note is blanked
  EXPECT_EQ(sp.scenes[3].synopsis, "Dual dialogue & other special elements");
  ASSERT_EQ(sp.sections.size(), 1u);
  EXPECT_EQ(sp.sections[0].first_scene_index, 2);
  int lyrics = 0;
  for (const SceneElement& e : sp.scenes[5].elements) lyrics += e.type == ElementType::kLyric;
  EXPECT_EQ(lyrics, 3);
}

// The speech of a screenplay: per scene, each composed dialogue element as
// speaker, dual mark, plain text and parentheticals.
std::vector<std::string> Speech(const ParsedScreenplay& sp) {
  std::vector<std::string> out;
  for (const ParsedScene& s : sp.scenes) {
    out.push_back("== " + s.slugline);
    for (const ComposedElement& c : CoalesceElements(s.elements)) {
      if (c.kind != kComposedDialogue) continue;
      out.push_back(c.speaker + (c.el.simultaneous ? "^" : "") + ": " + c.el.text + " | " + c.el.parenthetical);
    }
  }
  return out;
}

// The FDX version read as an import reads it: converted, with the types
// its paragraphs state.
ParsedScreenplay parseFDX(const std::string& name, std::string* converted) {
  ParseOptions options = DefaultParseOptions();
  base::Result<std::string> text = ReadSource(base::Background(), CorpusPath(name), options);
  EXPECT_TRUE(text.ok()) << text.error().message();
  if (!text.ok()) return {};
  *converted = *text;
  return FountainParser().Parse(*text, &options);
}

TEST_F(CorpusTest, FDXAndFountainVersionsAgree) {
  ParsedScreenplay fountain = FountainParser().Parse(ReadTestFile(CorpusPath("Brick-and-Steel.fountain")), nullptr);
  std::string converted;
  ParsedScreenplay fdx = parseFDX("Brick-and-Steel.fdx", &converted);
  EXPECT_EQ(fdx.scenes.size(), 8u);  // the two headings the rules do not recognise are forced
  EXPECT_EQ(CuesPerScene(fdx), CuesPerScene(fountain));
  EXPECT_THAT(Speech(fdx), ::testing::ElementsAreArray(Speech(fountain)));
  EXPECT_EQ(fdx.metadata.dialogue_lines, fountain.metadata.dialogue_lines);
  EXPECT_THAT(LostLines(converted, fdx), ::testing::IsEmpty());
}

// Every transition the FDX version states reads back as the one the
// Fountain version writes, in the same scene ("BURN TO PINK." among them, a
// transition that only a ">" makes one).
TEST_F(CorpusTest, FDXTransitionsMatchTheFountainVersion) {
  auto transitions = [](const ParsedScreenplay& sp) {
    std::vector<std::string> out;
    for (const ParsedScene& scene : sp.scenes) {
      for (const SceneElement& e : scene.elements) {
        if (e.type == ElementType::kTransition) out.push_back(scene.slugline + ": " + std::string(e.text));
      }
    }
    return out;
  };
  std::string converted;
  ParsedScreenplay fdx = parseFDX("Brick-and-Steel.fdx", &converted);
  ParsedScreenplay fountain = FountainParser().Parse(ReadTestFile(CorpusPath("Brick-and-Steel.fountain")), nullptr);
  std::vector<std::string> got = transitions(fdx);
  EXPECT_EQ(got, transitions(fountain));
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const std::string& t) { return t.ends_with(": BURN TO PINK."); }))
      << ::testing::PrintToString(got);
}

// The identifiers of a package: its scenes and events in story order and
// its ledger's entities with their retired flags.
std::vector<std::string> IdentifiersOf(const std::string& pkg) {
  std::vector<std::string> out;
  const tolq::StoryIndex index = ReadTestDoc<tolq::StoryIndex>(pkg + "/story/story.json");
  for (const std::string& id : index.scenes) out.push_back("scene " + id);
  for (const std::string& id : index.events) out.push_back("event " + id);
  for (const tolq::LedgerEntity& e : ReadTestDoc<tolq::Ledger>(pkg + "/story/ledger.json").entities) {
    out.push_back(e.id + (e.retired ? " retired" : ""));
  }
  return out;
}

// Every script of the corpus imports into a package of its own, and
// re-imports unchanged keeping every identifier. No corpus script has one
// speaker say a line twice in a scene, so Brick & Steel also runs with
// BRICK's toast said again after the drink: its two copies keep their
// events too.
TEST_F(CorpusTest, EveryScriptReimportsKeepingItsIdentifiers) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  std::vector<std::string> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir())) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".fountain" || ext == ".fdx") scripts.push_back(entry.path().string());
  }
  ASSERT_FALSE(scripts.empty());
  std::string brick = ReadTestFile(CorpusPath("Brick-and-Steel.fountain"));
  // The script's lines end in CR LF; the added ones do too.
  const size_t at = brick.find("They drink long and well from the beers.\r\n");
  ASSERT_NE(at, std::string::npos);
  brick.insert(brick.find('\n', at) + 1, "\r\nBRICK\r\nTo retirement.\r\n");
  scripts.push_back(dir.path() + "/toast-twice.fountain");
  std::ofstream(scripts.back(), std::ios::binary) << brick;
  int n = 0;
  for (const std::string& script : scripts) {
    const std::string pkg = dir.path() + "/pkg" + std::to_string(++n);
    base::Result<StoryImportResult> r = ImportStory(base::Background(), script, pkg, std::nullopt);
    ASSERT_TRUE(r.ok()) << script << ": " << r.error().message();
    const std::vector<std::string> first = IdentifiersOf(pkg);
    r = ImportStory(base::Background(), script, pkg, std::nullopt);
    ASSERT_TRUE(r.ok()) << script << ": " << r.error().message();
    EXPECT_EQ(IdentifiersOf(pkg), first) << script;
  }
  // The toast is said three times: twice by BRICK, once by STEEL.
  const std::string toasted = dir.path() + "/pkg" + std::to_string(n);
  int toasts = 0;
  std::set<std::string> speakers;
  for (const std::string& id : ReadTestDoc<tolq::StoryIndex>(toasted + "/story/story.json").events) {
    tolq::Event e = ReadTestDoc<tolq::Event>(toasted + "/story/event/" + id + "/event.json");
    if (e.text != "To retirement.") continue;
    ++toasts;
    speakers.insert(e.character_id);
  }
  EXPECT_EQ(toasts, 3);
  EXPECT_EQ(speakers.size(), 2u);
}

}  // namespace
}  // namespace tools::parser
