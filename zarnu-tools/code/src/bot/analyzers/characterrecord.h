// The character record: the deterministic text from which the model reads
// one character of a story package. It holds every scene the character
// speaks in, is on screen in or is mentioned in (in story order, labelled
// S1, S2, ...), what the scene analyses and the script say of them there,
// the action lines that name them, their own lines, and the other
// characters they interact with (labelled C1, C2, ...). The story, casting
// and header texts are rendered from it byte for byte. A record belongs to
// one analysis and one thread.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERRECORD_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERRECORD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"
#include "zarnu-tools/code/src/parser/queries.h"

namespace tools::bot::analyzers {

// One scene of the record.
struct recordScene {
  std::string id;
  std::string label;
  std::string slugline;
  std::string presence;  // "speaking", "on screen" or "mentioned only"
  int64_t index = 0;     // zero-based position in the story
  std::vector<std::string> lines;
};

struct characterRecord {
  std::string id;
  std::string name;
  std::vector<std::string> aliases;
  int64_t total = 0;
  std::vector<recordScene> scenes;
  std::vector<labelledLine> about;  // action lines naming the character
  std::vector<labelledLine> lines;  // the character's dialogue, without parenthetical
  std::map<std::string, int64_t> counts;
  labeller others{"C", {}, {}};
  std::map<std::string, std::vector<std::string>> shared;  // C label -> S labels
  labeller scene_keys{"S", {}, {}};
  ReadSceneAnalyses read;  // the scene analyses read, with their fingerprints

  std::string header() const;
  std::string othersBlock() const;
  std::string storyRecord() const;
  std::string castingRecord() const;
};

// A stored scene analysis as the records read it: its body, and the
// fingerprint of its provenance (empty without one).
struct readAnalysis {
  tolq::JsonObject body;
  std::string fingerprint;
};

// Reads the analysis of a scene; none when it is missing or unreadable.
using sceneAnalysisReader = std::function<std::optional<readAnalysis>(const std::string& scene_id)>;

// The reader over the package's stored scene analyses.
sceneAnalysisReader packageAnalyses(const base::Context& ctx, const std::string& root);

// Everything a character record is built from.
struct characterSources {
  parser::CharacterContextResult context;
  parser::ScenesResult scenes;
  tolq::CharacterRegistry registry;
  std::vector<tolq::Reference> references;  // bound to the character
  sceneAnalysisReader analyses;
};

// Scene identifier to presence value.
std::map<std::string, std::string> characterPresence(const parser::CharacterContextResult& context,
                                                     const std::vector<tolq::Reference>& references);

// The record of character_id: "load package: %w", "read character: %w",
// "read scenes: %w", "read cast: %w", "read mentions: %w".
base::Result<characterRecord> loadCharacterRecord(const base::Context& ctx, const std::string& root,
                                                  const std::string& character_id);

// The record built from its sources.
characterRecord buildCharacterRecord(const std::string& character_id, const characterSources& sources);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_CHARACTERRECORD_H_
