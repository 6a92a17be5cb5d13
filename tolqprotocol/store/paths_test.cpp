/*
 * Pins the package layout as literal strings, without touching the disk. The table test runs the
 * path functions of paths.h on a plain root and identifier; JSONName is reached through the paths
 * that use it. The other tests feed in odd roots and keys to fix what the lexical join does with
 * empty parts, dots and slashes. Existing packages are found by these paths, so a changed
 * expectation here means a changed layout on disk.
 */
#include "tolqprotocol/store/paths.h"

#include <gtest/gtest.h>

namespace tolq {
namespace {

// Absolute and without a trailing slash, because the table's loop adds the separator itself.
constexpr std::string_view kRoot = "/pkgs/film";
// Not a valid identifier of any kind, which is enough here since the path functions do not check
// keys.
constexpr std::string_view kID = "ID";

TEST(PathsTest, EveryPathUnderTheRoot) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The wanted paths are relative to kRoot. Rows are kept by hand, so a new path function is
  // untested until it gets one.
  const Case cases[] = {
      {InfoPath(kRoot), "info.json"},
      {MediaRegistryPath(kRoot), "media.json"},
      {PackageStagePath(kRoot), "package-stage.json"},
      {FountainPath(kRoot), "text.fountain"},
      {IndexPath(kRoot), "story/story.json"},
      {LedgerPath(kRoot), "story/ledger.json"},
      {StoryPath(kRoot), "story/screenplay.json"},
      {ConsolidationPath(kRoot), "story/consolidation.json"},
      {SceneSourcePath(kRoot), "story/scene-source.json"},
      {CharacterRegistryPath(kRoot), "story/character/registry.json"},
      {LocationRegistryPath(kRoot), "story/location/registry.json"},
      {LocationRedirectsPath(kRoot), "story/location/redirects.json"},
      {ObjectRegistryPath(kRoot), "story/object/registry.json"},
      {SignalsPath(kRoot), "feedback/signals.jsonl"},
      {FeedbackStatePath(kRoot), "feedback/state.json"},
      {FeedbackDir(kRoot), "feedback"},
      {CharacterStoryDir(kRoot), "story/character"},
      {LocationStoryDir(kRoot), "story/location"},
      {ObjectStoryDir(kRoot), "story/object"},
      {CompositionStoryDir(kRoot), "story/composition"},
      {SceneStoryDir(kRoot), "story/scene"},
      {SectionStoryDir(kRoot), "story/section"},
      {EventStoryDir(kRoot), "story/event"},
      {CharacterProfilePath(kRoot, kID), "story/character/ID/character.json"},
      {LocationProfilePath(kRoot, kID), "story/location/ID/location.json"},
      {ObjectProfilePath(kRoot, kID), "story/object/ID/object.json"},
      {SceneDocumentPath(kRoot, kID), "story/scene/ID/scene.json"},
      {SectionDir(kRoot, kID), "story/section/ID"},
      {SectionDocumentPath(kRoot, kID), "story/section/ID/section.json"},
      {EventDir(kRoot, kID), "story/event/ID"},
      {EventPath(kRoot, kID), "story/event/ID/event.json"},
      {CompositionDocumentPath(kRoot, kID), "story/composition/ID.json"},
      {EntityAppearancePath(kRoot, kID), "story/entity/appearance/ID.json"},
      {LocationAppearancePath(kRoot, kID), "story/location/appearance/ID.json"},
      {ObjectAppearancePath(kRoot, kID), "story/object/appearance/ID.json"},
      {ReferencePath(kRoot, kID), "story/reference/ID.json"},
      {RelationCandidatePath(kRoot, kID), "story/relation/candidate/ID.json"},
      {StageOneSceneResultPath(kRoot, kID), "story/stage1/scene/ID.json"},
      {CastingPath(kRoot, kID), "assets/characters/ID/casting.json"},
      {AppearancePath(kRoot, kID), "assets/characters/ID/appearance.json"},
      {AnalysisPath(kRoot, "character", kID), "analysis/character/ID"},
      {AnalysisDocumentPath(kRoot, "character", kID), "analysis/character/ID/character.json"},
  };
  // The expected path is built by plain concatenation, not with Join, so that a fault in the join
  // cannot cancel itself out.
  for (const Case& c : cases) EXPECT_EQ(c.got, std::string(kRoot) + "/" + c.want);
}

TEST(PathsTest, RootIsJoinedLexically) {
  // An empty root is dropped, which leaves a relative path and not "/info.json".
  EXPECT_EQ(InfoPath(""), "info.json");
  EXPECT_EQ(InfoPath("."), "info.json");
  EXPECT_EQ(IndexPath("pkg/"), "pkg/story/story.json");
  EXPECT_EQ(IndexPath("a//b/./pkg"), "a/b/pkg/story/story.json");
  EXPECT_EQ(FeedbackDir("/"), "/feedback");
  // A leading ".." stays, since there is no part before it to remove.
  EXPECT_EQ(LedgerPath("../pkg"), "../pkg/story/ledger.json");
}

TEST(PathsTest, KeysAreNotCheckedOnlyJoined) {
  // An empty key drops out of the join, or leaves a bare suffix.
  EXPECT_EQ(CharacterProfilePath("", ""), "story/character/character.json");
  EXPECT_EQ(CompositionDocumentPath("", ""), "story/composition/.json");
  // ".." in a key leaves the kind's directory: keys are checked before this.
  EXPECT_EQ(CharacterProfilePath("", "../x"), "story/x/character.json");
  // Before cleaning this is /pkg/story/scene/../../../etc/scene.json; the three ".." parts remove
  // scene, story and pkg, so the path leaves the package altogether.
  EXPECT_EQ(SceneDocumentPath("/pkg", "../../../etc"), "/etc/scene.json");
  // The suffix belongs to the key before the join, so "x/.." is not undone
  // into the directory itself.
  EXPECT_EQ(ReferencePath("pkg", "x/.."), "pkg/story/reference/x/...json");
  // A slash in a key is not escaped: it adds a directory level, and the suffix goes to the last
  // part.
  EXPECT_EQ(CompositionDocumentPath("pkg", "a/b"), "pkg/story/composition/a/b.json");
}

TEST(PathsTest, AnalysisDocumentNamesTheWordTwice) {
  const std::string scene = "scene_01ARYZ6S41TSV4RRFFQ69G5FAV";
  EXPECT_EQ(AnalysisDocumentPath("pkg", "scene", scene), "pkg/analysis/scene/" + scene + "/scene.json");
  EXPECT_EQ(AnalysisPath("pkg", "location", "location_X"), "pkg/analysis/location/location_X");
  // The empty identifier drops out, which puts the file directly in the word's directory, one
  // level higher than a subject's document.
  EXPECT_EQ(AnalysisDocumentPath("pkg", "scene", ""), "pkg/analysis/scene/scene.json");
}

}  // namespace
}  // namespace tolq
