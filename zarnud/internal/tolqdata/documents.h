// The package-level documents as the dashboard, casting, narrator and
// appearance endpoints see them: the info document with its title fallback
// and its update, the castings and their writes, a character's appearance
// with its images, the package statistics, the composition list, and one
// scene's text and events. Every call takes the package root and reads the
// package afresh but Statistics, which is computed once per committed head
// from the package's read state (readstate.h); every write is one story
// change through editStoryData (access.h). Safe from several threads.
//
//   base::Result<tolq::Info> info = tolqdata::Info(ctx, root);
//   base::Result<tolq::Info> after = tolqdata::UpdateInfo(ctx, root,
//       [](tolq::Info* i) { i->title = "Night Train"; }, change);
#ifndef ZARNUD_INTERNAL_TOLQDATA_DOCUMENTS_H_
#define ZARNUD_INTERNAL_TOLQDATA_DOCUMENTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/story/info.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::tolqdata {

// The package's figures.
struct Summary {
  std::string title;           // "title": the read model's (no fallback)
  int64_t scenes = 0;          // "scenes"
  int64_t characters = 0;      // "characters"
  int64_t locations = 0;       // "locations"
  int64_t pages = 0;           // "pages": the scenes' page counts summed, rounded up
  int64_t words = 0;           // "words"
  int64_t dialogue_lines = 0;  // "dialogue_lines"
  int64_t compositions = 0;    // "compositions": composition documents, readable or not

  static const jsonx::RecordDesc& JsonFields();
};

// One composition document.
struct Composition {
  std::string id;        // "id": its key
  int64_t segments = 0;  // "segment_count"

  static const jsonx::RecordDesc& JsonFields();
};

// One event of a scene: the read model's event as it stands.
using SceneEvent = tolq::ModelEvent;

// One casting document: "characterId", then the casting's own members.
struct Casting {
  std::string character_id;        // "characterId": the document's key
  tolq::CharacterCasting casting;  // embedded

  static const jsonx::RecordDesc& JsonFields();
};

// The info document, unknown keys kept: "read info: %w" when it cannot be
// loaded, "read info: no id: %w" (tolq::ErrNotFound()) when its id is
// empty. A blank title is replaced in the result (never on disk) by
// fallbackTitle(root).
base::Result<tolq::Info> Info(const base::Context& ctx, const std::string& root);

// The title of a package without one: the last element of root without an
// exact ".tolq" ending, or "Untitled" when that leaves "" or ".".
std::string fallbackTitle(const std::string& root);

// Every casting document, by character id: "list castings: %w", and "read
// casting %s: %w" for the first one that cannot be loaded (no partial
// list).
base::Result<std::vector<Casting>> Castings(const base::Context& ctx, const std::string& root);

// The read model's counts, with the composition documents counted
// ("counting compositions: %w").
base::Result<Summary> Statistics(const base::Context& ctx, const std::string& root);

// A row per readable composition document, in key order ("listing
// compositions: %w"); one that cannot be loaded is left out with a log
// line.
base::Result<std::vector<Composition>> Compositions(const base::Context& ctx, const std::string& root);

// The scene rendered as text with the speakers' display names: "scene
// reader: %w"; ErrSceneNotFound() itself when the scene's documents are
// missing; "render scene %s: %w" for any other failure (a malformed id
// among them).
base::Result<std::string> SceneText(const base::Context& ctx, const std::string& root, const std::string& scene_id);

// The events of the model scene scene_id in order: "scene %s: %w" around
// ErrSceneNotFound() when the model has no such scene.
base::Result<std::vector<SceneEvent>> SceneEvents(const base::Context& ctx, const std::string& root,
                                                  const std::string& scene_id);

// Changes the info document in place; runs once per commit attempt.
using InfoMutation = std::function<void(tolq::Info* info)>;

// One story change: the draft's info document ("info has no id: %w" with
// tolq::ErrNotFound() when its id is empty), mutate, "updatedAt" set to now
// (UTC, whole seconds), staged. The document as last staged, or "update
// info: %w".
base::Result<tolq::Info> UpdateInfo(const base::Context& ctx, const std::string& root, const InfoMutation& mutate,
                                    const tolq::LedgerChange& change);

// Stages casting as the character's casting document: "write casting %s:
// %w".
base::Error WriteCasting(const base::Context& ctx, const std::string& root, const std::string& character_id,
                         const tolq::CharacterCasting& casting, const tolq::LedgerChange& change);

// Removes the character's casting document ("remove casting %s: %w"; a
// character without one fails with tolq::ErrNotFound() and commits
// nothing).
base::Error RemoveCasting(const base::Context& ctx, const std::string& root, const std::string& character_id,
                          const tolq::LedgerChange& change);

// The character's appearance with its image assets, in one story change:
// the appearance validated first, then each name of remove taken out
// ("remove image %s: %w"), each image of add set ("add image %s: %w"),
// both at assets/characters/<id>/<last element of the name>, then the
// appearance staged. Failures read "write appearance %s: %w".
base::Error WriteAppearance(const base::Context& ctx, const std::string& root, const std::string& character_id,
                            const tolq::CharacterAppearance& appearance, const std::map<std::string, std::string>& add,
                            const std::vector<std::string>& remove, const tolq::LedgerChange& change);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_DOCUMENTS_H_
