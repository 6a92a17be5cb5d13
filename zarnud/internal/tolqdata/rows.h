// The rows of the dashboard's four entity sections: one per scene,
// character, location and object of a package, in the read model's order,
// with what the read model does not carry: take counts, the scene
// analysis's title, who is present, mentioned or only referred to in each
// scene, each character's share of the dialogue and introduced names, each
// entity's origin (the best of the origins its registry names carry) and
// object group memberships. Lists marked "[]" are written as [] when empty,
// maps as {}; members marked "omitted" disappear when empty. What comes from
// the model and the committed documents (references, takes) is taken from
// the package's read state (readstate.h) and so read once per committed
// head; the registries are read on every call, and a scene's analysis
// title is kept while a file watch shows its document unchanged
// (filememo.h). Unreadable registries only cost the rows their origins,
// with a log line. Safe from several threads.
//
//   base::Result<std::vector<tolqdata::Scene>> rows = tolqdata::Scenes(ctx, root);
//   std::string json = *jsonx::Marshal(*rows);
#ifndef ZARNUD_INTERNAL_TOLQDATA_ROWS_H_
#define ZARNUD_INTERNAL_TOLQDATA_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/entity_appearance.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::tolqdata {

// How many scene analyses' titles are kept at most.
inline constexpr size_t kSceneTitleFiles = 8192;

struct Scene {
  std::string id;                                       // "id"
  std::string slugline;                                 // "slugline", omitted
  int64_t index = 0;                                    // "index"
  std::string type;                                     // "type", omitted
  std::string time_of_day;                              // "timeOfDay", omitted
  std::string scene_number;                             // "sceneNumber", omitted
  std::string location_id;                              // "locationId", omitted
  std::vector<std::string> section_ids;                 // "sectionIds", omitted
  std::string content;                                  // "content", omitted: the scene's text
  int64_t word_count = 0;                               // "word_count"
  int64_t line_count = 0;                               // "line_count": 0 for no text, else line feeds + 1
  int64_t duration_ms = 0;                              // "durationMs"
  double page_count = 0;                                // "page_count"
  int64_t scene_take_count = 0;                         // "scene_take_count"
  int64_t line_take_count = 0;                          // "line_take_count": voice takes of its events
  std::vector<std::string> characters;                  // "characters" []: speakers, sorted
  std::map<std::string, int64_t> dialogue_counts;       // "dialogue_counts" {}
  std::map<std::string, int64_t> dialogue_word_counts;  // "dialogue_word_counts" {}
  std::vector<std::string> non_speaking;                // "nonSpeaking" []: appear without speaking
  std::vector<std::string> mentioned;                   // "mentioned" []: bound by a reference, absent, sorted
  std::vector<std::string> objects;                     // "objects" []: one entry per appearance
  std::vector<std::string> mentioned_objects;           // "mentionedObjects" []
  std::vector<std::string> mentioned_locations;         // "mentionedLocations" []: not the scene's own
  std::string analysis_title;                           // "analysis_title": "" without an analysis

  static const jsonx::RecordDesc& JsonFields();
};

struct Character {
  std::string id;                                  // "id"
  std::string name;                                // "name"
  std::string script_name;                         // "scriptName", omitted
  std::vector<std::string> aliases;                // "aliases" []
  std::vector<std::string> authored_aliases;       // "authoredAliases" []
  std::vector<std::string> introduced_aliases;     // "introducedAliases" []: sorted
  int64_t dialogue_lines = 0;                      // "dialogue_lines"
  int64_t words = 0;                               // "words"
  int64_t scene_count = 0;                         // "scene_count"
  std::string first_scene;                         // "firstScene", omitted
  std::vector<std::string> scenes;                 // "scenes" []
  std::vector<tolq::SceneAppearance> appearances;  // "appearances" []
  std::vector<std::string> mentioned_scene_ids;    // "mentionedSceneIds" []
  double percentage = 0;                           // "percentage": share of all dialogue lines, 0 to 100
  std::string origin;                              // "origin", omitted

  static const jsonx::RecordDesc& JsonFields();
};

struct Location {
  std::string id;                                // "id"
  std::string name;                              // "name"
  std::string script_name;                       // "scriptName", omitted
  std::vector<std::string> aliases;              // "aliases" []
  std::string kind;                              // "kind", omitted
  int64_t scene_count = 0;                       // "scene_count"
  std::vector<std::string> scene_ids;            // "sceneIds" []
  std::vector<std::string> mentioned_scene_ids;  // "mentionedSceneIds" []
  std::string first_scene;                       // "firstScene", omitted
  double page_count = 0;                         // "page_count": its model scenes' page counts summed
  std::string origin;                            // "origin", omitted

  static const jsonx::RecordDesc& JsonFields();
};

struct Object {
  std::string id;                                  // "id"
  std::string name;                                // "name"
  std::vector<std::string> aliases;                // "aliases" []
  std::vector<std::string> authored_aliases;       // "authoredAliases", omitted
  int64_t scene_count = 0;                         // "scene_count"
  std::string first_scene;                         // "firstScene", omitted: earliest model scene it appears in
  std::vector<tolq::SceneAppearance> appearances;  // "appearances" []
  std::vector<std::string> mentioned_scene_ids;    // "mentionedSceneIds" []
  std::string origin;                              // "origin", omitted
  std::string identity_kind;                       // "identityKind", omitted: the profile's
  std::vector<std::string> member_of;              // "memberOf", omitted: its groups, sorted
  std::vector<std::string> members;                // "members", omitted: a group's members, sorted

  static const jsonx::RecordDesc& JsonFields();
};

// The scene rows. Failures: the model's; "list references: %w", "read
// reference %s: %w" (one bad reference fails the call); a take listing's
// error as it is; "read scene analysis %s: %w".
base::Result<std::vector<Scene>> Scenes(const base::Context& ctx, const std::string& root);

// Scenes as JSON. The encoding is kept with the read state and the titles
// it was made with: handed out again at once while a file watch shows every
// title's document unchanged, and made again when a title differs.
base::Result<std::string> ScenesJSON(const base::Context& ctx, const std::string& root);

// finish's form of ScenesJSON (the answer as written), kept under name with
// the encoding it was made from: finish runs once for each encoding and
// name.
base::Result<std::shared_ptr<const std::string>> ScenesAnswer(
    const base::Context& ctx, const std::string& root, const std::string& name,
    const std::function<std::string(const std::string& json)>& finish);

// The row of the model scene scene_id, as Scenes gives it, or none when the
// model has no such scene; only that scene's analysis is read. The errors
// of Scenes.
base::Result<std::optional<Scene>> SceneRow(const base::Context& ctx, const std::string& root,
                                            const std::string& scene_id);

// The character rows; the model's failure only.
base::Result<std::vector<Character>> Characters(const base::Context& ctx, const std::string& root);

// The location rows; the model's failure only.
base::Result<std::vector<Location>> Locations(const base::Context& ctx, const std::string& root);

// The object rows. Memberships are read from packages with a v3 ledger:
// "read story ledger version: %w", "read object memberships: %w".
base::Result<std::vector<Object>> Objects(const base::Context& ctx, const std::string& root);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_ROWS_H_
