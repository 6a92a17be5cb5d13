/*
 * Spells out the package layout as literal path parts and leaves the joining to
 * base::filepath::Join. The functions do not build on one another, apart from those that call
 * JSONName for a file name, so a directory's name is repeated in each function that passes through
 * it. Renaming story/section, for example, means changing SectionStoryDir, SectionDir and
 * SectionDocumentPath together, along with the expected strings in paths_test.cpp.
 */
#include "tolqprotocol/store/paths.h"

#include "base/filepath.h"

namespace tolq {

namespace {

using base::filepath::Join;

}  // namespace

// Appends to the raw identifier without cleaning it. The result is never empty, so Join cannot
// drop it: "" becomes ".json". An identifier "x/.." becomes "x/...json", whose last part is an
// ordinary name and no longer a step up.
std::string JSONName(std::string_view id) {
  std::string name(id);
  name += ".json";
  return name;
}

// ValidatePackageFolder looks for this file too, but spells the name itself, so a rename has to be
// made in both places.
std::string InfoPath(std::string_view root) { return Join({root, "info.json"}); }
std::string MediaRegistryPath(std::string_view root) { return Join({root, "media.json"}); }
std::string PackageStagePath(std::string_view root) { return Join({root, "package-stage.json"}); }
std::string FountainPath(std::string_view root) { return Join({root, "text.fountain"}); }
std::string IndexPath(std::string_view root) { return Join({root, "story", "story.json"}); }
std::string LedgerPath(std::string_view root) { return Join({root, "story", "ledger.json"}); }
// Easily confused with IndexPath: this one is screenplay.json, while story.json is the index.
std::string StoryPath(std::string_view root) { return Join({root, "story", "screenplay.json"}); }
std::string ConsolidationPath(std::string_view root) { return Join({root, "story", "consolidation.json"}); }
std::string SceneSourcePath(std::string_view root) { return Join({root, "story", "scene-source.json"}); }
// The registry lies beside the per-character directories, so code that walks CharacterStoryDir
// meets registry.json among the identifiers.
std::string CharacterRegistryPath(std::string_view root) { return Join({root, "story", "character", "registry.json"}); }
std::string LocationRegistryPath(std::string_view root) { return Join({root, "story", "location", "registry.json"}); }
std::string LocationRedirectsPath(std::string_view root) { return Join({root, "story", "location", "redirects.json"}); }
std::string ObjectRegistryPath(std::string_view root) { return Join({root, "story", "object", "registry.json"}); }
std::string SignalsPath(std::string_view root) { return Join({root, "feedback", "signals.jsonl"}); }
std::string FeedbackStatePath(std::string_view root) { return Join({root, "feedback", "state.json"}); }
std::string FeedbackDir(std::string_view root) { return Join({root, "feedback"}); }
std::string CharacterStoryDir(std::string_view root) { return Join({root, "story", "character"}); }
// Not every subdirectory here is a location: LocationAppearancePath puts its files in
// "appearance", next to the <id> directories. ObjectStoryDir has the same mix.
std::string LocationStoryDir(std::string_view root) { return Join({root, "story", "location"}); }
std::string ObjectStoryDir(std::string_view root) { return Join({root, "story", "object"}); }
std::string CompositionStoryDir(std::string_view root) { return Join({root, "story", "composition"}); }
std::string SceneStoryDir(std::string_view root) { return Join({root, "story", "scene"}); }
std::string SectionStoryDir(std::string_view root) { return Join({root, "story", "section"}); }
std::string EventStoryDir(std::string_view root) { return Join({root, "story", "event"}); }

std::string CharacterProfilePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "character", id, "character.json"});
}
std::string LocationProfilePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "location", id, "location.json"});
}
std::string ObjectProfilePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "object", id, "object.json"});
}
std::string SceneDocumentPath(std::string_view root, std::string_view id) {
  return Join({root, "story", "scene", id, "scene.json"});
}
std::string SectionDir(std::string_view root, std::string_view id) { return Join({root, "story", "section", id}); }
std::string SectionDocumentPath(std::string_view root, std::string_view id) {
  return Join({root, "story", "section", id, "section.json"});
}
std::string EventDir(std::string_view root, std::string_view id) { return Join({root, "story", "event", id}); }
std::string EventPath(std::string_view root, std::string_view id) {
  return Join({root, "story", "event", id, "event.json"});
}
// One file per identifier, with no directory of its own: "c1" gives story/composition/c1.json,
// where a scene "s1" gives story/scene/s1/scene.json.
std::string CompositionDocumentPath(std::string_view root, std::string_view id) {
  return Join({root, "story", "composition", JSONName(id)});
}
std::string EntityAppearancePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "entity", "appearance", JSONName(id)});
}
std::string LocationAppearancePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "location", "appearance", JSONName(id)});
}
std::string ObjectAppearancePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "object", "appearance", JSONName(id)});
}
std::string ReferencePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "reference", JSONName(id)});
}
std::string RelationCandidatePath(std::string_view root, std::string_view id) {
  return Join({root, "story", "relation", "candidate", JSONName(id)});
}
std::string StageOneSceneResultPath(std::string_view root, std::string_view scene_id) {
  return Join({root, "story", "stage1", "scene", JSONName(scene_id)});
}
std::string CastingPath(std::string_view root, std::string_view character_id) {
  return Join({root, "assets", "characters", character_id, "casting.json"});
}
// Lies under assets/characters, in the plural, beside casting.json; the other appearance paths are
// under story/ and end in <id>.json. The story and analysis trees use the singular "character".
std::string AppearancePath(std::string_view root, std::string_view character_id) {
  return Join({root, "assets", "characters", character_id, "appearance.json"});
}

std::string AnalysisPath(std::string_view root, std::string_view word, std::string_view id) {
  return Join({root, "analysis", word, id});
}
// word names both the directory and the file, so "scene" and "s1" give
// analysis/scene/s1/scene.json. It is not compared with the known words; an unknown one just
// yields another path.
std::string AnalysisDocumentPath(std::string_view root, std::string_view word, std::string_view id) {
  return Join({root, "analysis", word, id, JSONName(word)});
}

}  // namespace tolq
