// Import identity facts: both sides of the match between a new parse and the
// package's previous import, as identity entities with their source keys,
// the identifiers a resolution gives them, and the (identifier, type, source
// key) facts the ledger keeps for the next re-import. Each call belongs to
// one import; LoadPriorEntities decodes on a few threads of its own.
#ifndef TOOLS_PARSER_FACTS_H_
#define TOOLS_PARSER_FACTS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "zarnu-tools/code/src/identity/identity.h"
#include "zarnu-tools/code/src/parser/composition.h"
#include "zarnu-tools/code/src/parser/screenplay.h"

namespace tools::parser {

// The document at path among files, decoded leniently; none when it is
// absent or does not decode.
template <class T>
std::optional<T> DecodeStoryFile(const tolq::StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  T doc;
  if (jsonx::Unmarshal(it->second.str(), &doc, jsonx::Lenient())) return std::nullopt;
  return doc;
}

// What the previous import left.
struct PriorPackage {
  std::string story_id;
  std::vector<identity::Entity> scenes;                              // story order
  std::vector<identity::Entity> characters;                          // index order
  std::vector<identity::Entity> locations;                           // index order
  std::map<std::string, std::vector<std::string>> location_aliases;  // location id -> authored aliases
  std::map<std::string, std::vector<identity::Entity>> elements;     // scene id -> its lines, in order

  // Every prior line, scene after scene, and the scene of each.
  std::vector<identity::Entity> Lines(std::map<std::string, std::string>* scene_of) const;
};

// One fact for the ledger.
struct LedgerEntityFact {
  std::string id;
  std::string type;  // "scene", "character", "location" or "element"
  std::string source_key;

  bool operator==(const LedgerEntityFact&) const = default;
};

// "scene:sha256:" and the hex SHA-256 of NormalizeKey(text).
std::string SceneSourceKey(std::string_view text);
// "element:<scene key>:" and the hex SHA-256 of NormalizeKey(text); empty
// for an empty scene key.
std::string ElementSourceKey(std::string_view scene_key, std::string_view text);
// The composed texts joined with one line feed.
std::string ComposedSceneText(const std::vector<ComposedElement>& elements);
// "<scene ref>/<position>".
std::string ElementRef(std::string_view scene_ref, size_t position);

// The prior package from a package's committed story files and its ledger
// entities (whose recorded keys the prior entities take); nothing when the
// files hold no readable story.
std::optional<PriorPackage> LoadPriorEntities(const tolq::StoryFileMap& files,
                                              const std::vector<tolq::LedgerEntity>* ledger);

// Normalised name -> identifier for every character key and every alias
// of a parsed character whose identifier is set.
std::map<std::string, std::string> SpeakerIDs(const ParsedScreenplay& screenplay,
                                              const std::map<std::string, std::string>& character_index);
// For dialogue: the speaker's identifier, or "cue:" and the normalised name;
// empty for other kinds.
std::string LineSpeaker(const std::map<std::string, std::string>& speakers, const ComposedElement& element);

std::vector<identity::Entity> IncomingScenes(const ParsedScreenplay& screenplay,
                                             const std::map<std::string, std::vector<ComposedElement>>& composed);
std::vector<identity::Entity> IncomingCharacters(const ParsedScreenplay& screenplay);
std::vector<identity::Entity> IncomingLocations(const ParsedScreenplay& screenplay);
std::vector<identity::Entity> IncomingElements(std::string_view scene_ref, std::string_view scene_key,
                                               const std::vector<std::string>& texts);

// Identifier of an incoming reference, or an error.
using MintFunc = std::function<base::Result<std::string>(const std::string& ref)>;

// Bound references keep their prior identifier; fresh, then conflicting
// ones take mint's ("mint ID for %q: %w").
base::Result<std::map<std::string, std::string>> AssignIDs(const MintFunc& mint, const identity::Resolution& r);
// As AssignIDs, but only bound references, and fresh ones when attempted.
base::Result<std::map<std::string, std::string>> AssignElementIDs(bool attempted, const MintFunc& mint,
                                                                  const identity::Resolution& r);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_FACTS_H_
