// The identities a stage-one snapshot shows up to a scene: each character,
// place and object with the scene positions where it is present and where it
// is only named, and, for characters, the model aliases the story's own text
// has used. Plain values, built fresh by SceneStage1Snapshot::Identities.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_IDENTITIES_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_IDENTITIES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tools::bot::stage1 {

// The display name of an id that the model lacks or names with "".
inline constexpr const char* kUnnamedIdentity = "an unnamed identity";

struct Stage1Identity {
  std::string id;
  std::string name;
  std::string kind;  // "character", "place" or "object"
  // Scene positions, ascending without repeats; none of Named is in Present.
  std::vector<int64_t> present;
  std::vector<int64_t> named;
  // Characters only: the shown aliases.
  std::vector<std::string> aliases;

  // Whether position is in present.
  bool PresentIn(int64_t position) const;
  // Whether position is in present or in named.
  bool In(int64_t position) const;
};

// The cast of one scene, as display names (two identities of one name give
// two equal entries).
struct SceneCastLists {
  std::vector<std::string> places;
  std::vector<std::string> present_characters;
  std::vector<std::string> named_characters;
};

// Within this package: the model aliases to show for a character called name: in the model's
// order and spelling, each kept once, never one equal to name but for case
// (simple case folding), and only one that equals, but for case, one of the
// texts that bound claims have used for the character.
std::vector<std::string> shownAliases(const std::string& name, const std::vector<std::string>& model_aliases,
                                      const std::vector<std::string>& texts_used);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_IDENTITIES_H_
