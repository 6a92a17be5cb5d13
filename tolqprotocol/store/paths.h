// Where every file of a story package lives. A story package is a directory;
// each function here turns its root (and, for keyed documents, an
// identifier) into a file path with the lexical path join: empty parts are
// dropped, "." parts removed, ".." parts applied to the part before them and
// repeated separators collapsed. Where a file name is an identifier plus
// ".json", the suffix is added to the identifier before the join.
//
// The functions never check their arguments and never touch the disk, so an
// empty key gives story/character/character.json and a key "../x" leaves the
// kind's directory: every key must pass its kind's key check before a path is
// built from it. Stateless and safe from several threads.
//
//   tolq::InfoPath("/pkgs/film");                       // "/pkgs/film/info.json"
//   tolq::SceneDocumentPath(root, "scene_01ARYZ...");   // root/story/scene/<id>/scene.json
#ifndef TOLQPROTOCOL_STORE_PATHS_H_
#define TOLQPROTOCOL_STORE_PATHS_H_

#include <string>
#include <string_view>

namespace tolq {

// Singleton documents and directories: root only.

// info.json: the package's info document.
std::string InfoPath(std::string_view root);
// media.json: the media registry.
std::string MediaRegistryPath(std::string_view root);
// package-stage.json: the package stage record.
std::string PackageStagePath(std::string_view root);
// text.fountain: the screenplay source text.
std::string FountainPath(std::string_view root);
// story/story.json: the story index.
std::string IndexPath(std::string_view root);
// story/ledger.json: the story ledger.
std::string LedgerPath(std::string_view root);
// story/screenplay.json: the screenplay view.
std::string StoryPath(std::string_view root);
// story/consolidation.json: the consolidation report.
std::string ConsolidationPath(std::string_view root);
// story/scene-source.json: the scene source map.
std::string SceneSourcePath(std::string_view root);
// story/character/registry.json: the character name registry.
std::string CharacterRegistryPath(std::string_view root);
// story/location/registry.json: the location name registry.
std::string LocationRegistryPath(std::string_view root);
// story/location/redirects.json: the location redirects.
std::string LocationRedirectsPath(std::string_view root);
// story/object/registry.json: the object name registry.
std::string ObjectRegistryPath(std::string_view root);
// feedback/signals.jsonl: the feedback signal stream.
std::string SignalsPath(std::string_view root);
// feedback/state.json: the folded feedback state.
std::string FeedbackStatePath(std::string_view root);
// feedback: the feedback directory.
std::string FeedbackDir(std::string_view root);
// story/character: the directory of character records.
std::string CharacterStoryDir(std::string_view root);
// story/location: the directory of location records.
std::string LocationStoryDir(std::string_view root);
// story/object: the directory of object records.
std::string ObjectStoryDir(std::string_view root);
// story/composition: the directory of compositions.
std::string CompositionStoryDir(std::string_view root);
// story/scene: the directory of scene records.
std::string SceneStoryDir(std::string_view root);
// story/section: the directory of section records.
std::string SectionStoryDir(std::string_view root);
// story/event: the directory of event records.
std::string EventStoryDir(std::string_view root);

// Keyed documents and directories: root and one identifier.

// story/character/<id>/character.json.
std::string CharacterProfilePath(std::string_view root, std::string_view id);
// story/location/<id>/location.json.
std::string LocationProfilePath(std::string_view root, std::string_view id);
// story/object/<id>/object.json.
std::string ObjectProfilePath(std::string_view root, std::string_view id);
// story/scene/<id>/scene.json.
std::string SceneDocumentPath(std::string_view root, std::string_view id);
// story/section/<id>.
std::string SectionDir(std::string_view root, std::string_view id);
// story/section/<id>/section.json.
std::string SectionDocumentPath(std::string_view root, std::string_view id);
// story/event/<id>.
std::string EventDir(std::string_view root, std::string_view id);
// story/event/<id>/event.json.
std::string EventPath(std::string_view root, std::string_view id);
// story/composition/<id>.json.
std::string CompositionDocumentPath(std::string_view root, std::string_view id);
// story/entity/appearance/<id>.json.
std::string EntityAppearancePath(std::string_view root, std::string_view id);
// story/location/appearance/<id>.json.
std::string LocationAppearancePath(std::string_view root, std::string_view id);
// story/object/appearance/<id>.json.
std::string ObjectAppearancePath(std::string_view root, std::string_view id);
// story/reference/<id>.json.
std::string ReferencePath(std::string_view root, std::string_view id);
// story/relation/candidate/<id>.json.
std::string RelationCandidatePath(std::string_view root, std::string_view id);
// story/stage1/scene/<id>.json, keyed by the scene's identifier.
std::string StageOneSceneResultPath(std::string_view root, std::string_view scene_id);
// assets/characters/<id>/casting.json, keyed by a character identifier.
std::string CastingPath(std::string_view root, std::string_view character_id);
// assets/characters/<id>/appearance.json, keyed by a character identifier.
std::string AppearancePath(std::string_view root, std::string_view character_id);

// Analysis documents: word is "scene", "character" or "location" and id the
// subject's identifier.

// analysis/<word>/<id>.
std::string AnalysisPath(std::string_view root, std::string_view word, std::string_view id);
// analysis/<word>/<id>/<word>.json.
std::string AnalysisDocumentPath(std::string_view root, std::string_view word, std::string_view id);

// The identifier with ".json" appended, as one path part: the file name of
// every keyed document stored as <key>.json.
std::string JSONName(std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_PATHS_H_
