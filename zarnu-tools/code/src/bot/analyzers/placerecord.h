// The place record: the deterministic text from which the model reads one
// place of a story package. It holds the scenes set at the place or in one
// of its parts (labelled S1, S2, ...), the wordings that name a place in
// them with their lines, the story's other places (labelled O1, O2, ... by
// display name), the lines that speak of where places lie, which places
// have interior scenes, and the lines of other scenes that speak of the
// place. The story, setting, mentions and header texts are rendered from it
// byte for byte. A record belongs to one analysis and one thread.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACERECORD_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACERECORD_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {

// A line of a scene: its speaker (upper case; empty for a line without a
// character) and text; scene holds the S label in the connecting lines.
struct spokenLine {
  std::string scene;
  std::string speaker;
  std::string text;
};

struct placeScene {
  std::string id;
  std::string label;
  std::string slugline;
  std::string kind;         // the interior or exterior marker
  std::string time_of_day;
  std::string part;         // the part's display name for a scene set in a part
  int64_t number = 0;       // position in the story, from 1
  std::vector<std::string> characters;
  std::vector<std::string> analysis;
  std::vector<std::string> opening;
  std::vector<spokenLine> lines;
};

struct placePart {
  std::string id;
  std::string name;
  int64_t scenes = 0;
};

struct placeMentionLine {
  std::string label;  // "L1" ...
  std::string scene;  // S label
  std::string text;
  std::string bound;  // display name of the place the claim is bound to
};

struct placeMention {
  std::string wording;  // trimmed, lower case
  std::vector<placeMentionLine> lines;
};

struct placeRecord {
  std::string id;
  std::string name;
  std::vector<std::string> aliases;
  int64_t total = 0;
  std::vector<placeScene> scenes;
  std::vector<placeMention> mentions;
  labeller others{"O", {}, {}};
  std::vector<spokenLine> connecting;
  std::set<std::string> interior;  // "THIS" and O labels with an interior scene
  std::vector<placePart> parts;
  std::vector<labelledLine> mentioned_in;  // scene holds "scene %d"
  ReadSceneAnalyses read;

  std::string header() const;
  std::string storyRecord() const;
  std::string settingRecord() const;
  std::string mentionsRecord() const;
};

// Display names and aliases of the story's places, by identifier.
struct placeNameTable {
  std::map<std::string, std::string> display;
  std::map<std::string, std::vector<std::string>> aliases;
};

// The names of the registry's places: a "parsed" entry names its place,
// else the first entry met (entries are met in ascending key order).
placeNameTable placeNamesOf(const tolq::LocationRegistry& registry);
// placeNamesOf over the package: "read places: %w".
base::Result<placeNameTable> placeNames(const base::Context& ctx, const std::string& root);

// Whether candidate names a part of the place called name: trimmed and
// upper-cased, candidate begins with name (not empty) and one space.
bool isPartOf(std::string_view candidate, std::string_view name);

// Everything a place record is built from.
struct placeSources {
  tolqpkg::Model model;
  placeNameTable names;
  tolq::Extraction extraction;
  std::vector<tolq::Reference> references;  // bound to the place
  sceneAnalysisReader analyses;
};

// The record built from its sources; "no place %s in this story" for a
// place without a display name.
base::Result<placeRecord> buildPlaceRecord(const std::string& location_id, const placeSources& sources);

// The record of location_id: "read scenes: %w", "read places: %w", "no
// place %s in this story", "read mentions: %w", "read the lines that speak
// of the place: %w".
base::Result<placeRecord> loadPlaceRecord(const base::Context& ctx, const std::string& root,
                                          const std::string& location_id);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_PLACERECORD_H_
