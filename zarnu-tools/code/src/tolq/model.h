// The tool's story model: the library's read model of the package's only
// composition, with the package path attached and each character reshaped
// into a ModelCharacter that answers the attention tier. Reads the package
// afresh on every call, unless a KeptReads keeps the package's reads
// (keptreads.h): then a model read at the package's current committed head
// is handed out again. The result is the caller's. Safe from several
// threads.
//
//   base::Result<tools::tolqpkg::Model> m = tools::tolqpkg::ReadModel("film.tolq");
//   for (const auto& c : m->characters) if (c.IsSpeaking()) ...
#ifndef TOOLS_TOLQ_MODEL_H_
#define TOOLS_TOLQ_MODEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/readmodel/model.h"

namespace tools::tolqpkg {

// "extra", "principal" or "under_five" for a profile override and the
// dialogue figures: a valid override wins; no line gives "extra"; five lines
// or 50 words "principal"; else "under_five".
std::string attentionTier(const tolq::CharacterProfile* profile, int64_t dialogue_lines, int64_t words);

struct ModelCharacter {
  std::string id;
  std::string name;
  std::string script_name;
  std::string short_name;
  std::vector<std::string> aliases;
  std::vector<std::string> authored_aliases;
  std::vector<std::string> scene_ids;
  std::vector<tolq::SceneAppearance> appearances;
  int64_t scene_count = 0;
  int64_t dialogue_lines = 0;
  int64_t words = 0;
  std::string first_scene;
  std::optional<tolq::CharacterProfile> profile;

  // attentionTier of the profile and the figures.
  std::string AttentionTier() const;
  // Whether the character has a dialogue line.
  bool IsSpeaking() const { return dialogue_lines > 0; }
  // Whether the character is known from the screenplay, not only from its
  // document.
  bool Scripted() const { return dialogue_lines > 0; }
};

struct Model {
  std::string path;  // as given
  std::string story_id;
  std::string title;
  std::vector<tolq::ModelScene> scenes;  // in composition order
  std::vector<ModelCharacter> characters;
  std::vector<tolq::ModelLocation> locations;
  std::vector<tolq::ModelObject> objects;
  std::vector<tolq::IncompleteRead> incomplete;  // what the library could not read
};

// The library's read model reshaped: "read the model: %w" around its error.
base::Result<Model> ReadModel(const std::string& path);

// ReadModel shared, for readers that only look: the kept model itself where
// a KeptReads keeps the package's reads, else a fresh one.
base::Result<std::shared_ptr<const Model>> SharedModel(const std::string& path);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_MODEL_H_
