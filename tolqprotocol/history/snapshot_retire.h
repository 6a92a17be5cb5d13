// The rule that keeps a change from retiring a story element that still
// owns authored data (recorded takes and their audio, casting and
// appearance records). An owned path belongs to the element whose owner
// document the first matching row names:
//
//   prefix               owner document                        owned paths
//   story/event/         story/event/<id>/event.json           only story/event/<id>/audio/...
//   assets/events/       story/event/<id>/event.json           every assets/events/<id>/...
//   story/scene/         story/scene/<id>/scene.json           only story/scene/<id>/audio/...
//   assets/scenes/       story/scene/<id>/scene.json           every assets/scenes/<id>/...
//   assets/characters/   story/character/<id>/character.json   every assets/characters/<id>/...
//
// A snapshot may not hold owned data without its owner document, and a
// change may not drop an owner document that the base held while the base
// had data owned by it (even when the change drops the data too). Stateless
// and safe from several threads.
#ifndef TOLQPROTOCOL_HISTORY_SNAPSHOT_RETIRE_H_
#define TOLQPROTOCOL_HISTORY_SNAPSHOT_RETIRE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/history/snapshot_manifest.h"

namespace tolq {

// "tolq: document does not conform: a change cannot retire an element that
// still owns authored data", wrapping ErrNotConform(); one value for the
// process. The refusals below wrap it as "%w: <ids joined by ", ">", and
// carry the ids as a RetiredOwners payload (base::As).
const base::Error& ErrRetiresAuthoredData();

// The elements a retire refusal names, in its order.
struct RetiredOwners {
  std::vector<std::string> ids;
};

// The owner of an owned path.
struct AuthoredDataOwner {
  std::string element_id;
  std::string owner_document;
};

// The owner of path, or none when path is not owned by any element.
std::optional<AuthoredDataOwner> authoredDataOwner(std::string_view path);

// The element ids, in order of first appearance and each once, of the owned
// paths among sorted_paths whose owner document is not among them.
std::vector<std::string> elementsRetiredWithAuthoredData(const std::vector<std::string>& sorted_paths);

// The whole-manifest check of a captured manifest: the retire refusal when
// it holds owned data without the owner document, else m.Validate(). Counts
// one whole-manifest retire scan.
base::Error validateCapturedManifest(const StorySnapshotManifest& m);

// The retire refusal for every element that owned data in base_paths and
// whose owner document base_paths hold and new_paths lack. Both sorted.
base::Error checkRetiresFromBase(const std::vector<std::string>& base_paths, const std::vector<std::string>& new_paths);

// checkRetiresFromBase with the base manifest's paths and, as the new
// paths, the keys of files and carried together.
base::Error checkChangeRetiresFromBase(const StorySnapshotManifest& base,
                                       const std::map<std::string, std::string>& files,
                                       const std::map<std::string, StorySnapshotFile>& carried);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_SNAPSHOT_RETIRE_H_
