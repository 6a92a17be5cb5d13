// A character's ties: the words of family, love, friendship or work that
// stage-one relation candidates hold between the character and someone else
// ("my mother", "her boss"), gathered into tie slots (one per kind of tie,
// each with up to eight lines and who says them), written as the ties
// evidence of the ties call, put to the decision model as one closed
// question per line and labelled cast member, and merged with the ties
// call's answer into the stored ties. Nothing here writes to the package.
// Everything belongs to one analysis and one thread.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_TIES_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_TIES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"
#include "zarnu-tools/code/src/decision/client.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::analyzers {

// The 23 tie words, in their fixed order.
const std::vector<std::string>& tieWords();

// One line of a tie slot.
struct tieLine {
  std::string label;    // "L1" to "L8"
  std::string scene;    // the record's S label; empty for another scene
  std::string speaker;  // upper-case; empty for the script's own line
  std::string phrase;   // the wording
  std::string text;     // the whole script line
  std::string known;    // the C label the story already holds; empty when none

  // "      L1  S2 · ANNA says · wording \"my mother\": \"...\"" and the holding note.
  std::string render() const;
};

// One kind of tie of the character.
struct tieSlot {
  std::string noun;
  std::vector<tieLine> lines;

  // Adds a line numbered by its position; a repeat of scene and text, or a
  // ninth line, is dropped.
  void add(tieLine line);
};

// Who speaks each dialogue line of the story.
struct lineSpeakers {
  std::map<std::string, std::string> said;  // scene id, NUL, text -> speaker
  // Per scene, in story order: the squashed dialogue text and its speaker.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_scene;

  // The exact line's speaker, else the first dialogue of the scene (story
  // order) whose squashed text holds the squashed line's first 40 bytes.
  std::string speakerOf(const std::string& scene_id, const std::string& text) const;
};

// The speakers of the model's dialogue, by the registry's "parsed" names
// (visited in ascending key order; a character's first such name wins).
lineSpeakers speakersOf(const tolqpkg::Model& model, const tolq::CharacterRegistry& registry);
// speakersOf over the package's model: "read scenes: %w".
base::Result<lineSpeakers> readLineSpeakers(const std::string& root, const tolq::CharacterRegistry& registry);

// The first tie word among the text's words.
std::pair<std::string, bool> tieWord(std::string_view text);
// The noun of the kind of tie a wording names (the first tie word when the
// words hold "and", else the last), through the kin nouns.
std::pair<std::string, bool> tieNoun(std::string_view text);
// Whether the wording ties the person to this character, by its first word
// and who speaks it.
bool tieIsOwn(std::string_view wording, std::string_view speaker, std::string_view character_name);
// The wording of a candidate and the identifier of its other end.
std::pair<std::string, std::string> tieWording(const std::string& from_phrase, const std::string& from_id,
                                               const std::string& to_phrase, const std::string& to_id,
                                               const std::function<bool(const std::string&)>& is_character,
                                               const std::string& label);
// The cast member the story already holds for the tie, or empty.
std::string heldCharacter(const tolq::CharacterRegistry& registry, bool accepted, const std::string& wording,
                          const std::string& other_id, const std::string& character_id);
// The C label of a character, labelling it in the record's others when new;
// empty for an empty identifier.
std::string labelOf(characterRecord* rec, const tolq::CharacterRegistry& registry, const std::string& id);

// The slots of the character from the extraction's pending and accepted
// relation candidates with source spans, in order of creation.
std::vector<tieSlot> buildTieSlots(const std::string& character_id, characterRecord* rec,
                                   const tolq::Extraction& extraction, const tolq::CharacterRegistry& registry,
                                   const lineSpeakers& speakers);
// buildTieSlots over the package: "read relations: %w", "read cast: %w",
// "read scenes: %w".
base::Result<std::vector<tieSlot>> loadTieSlots(const base::Context& ctx, const std::string& root,
                                                const std::string& character_id, characterRecord* rec);

// The ties evidence; the ties call's record is the header followed by it.
std::string tiesEvidence(const characterRecord& rec, const std::vector<tieSlot>& slots);

// The record of one decision call.
struct tieDecisionCall {
  std::string model;
  int64_t questions = 0;
  int64_t milliseconds = 0;
  double cost = 0;
  tolq::JsonValue ToJSON() const;
};

// A kept decision about one tie line.
struct tieDecision {
  std::string label;
  double probability = 0;
};

// What decideTies gives: decisions keyed "P1/L2", and the call's record
// when the client was asked.
struct tieDecisions {
  std::map<std::string, tieDecision> kept;
  std::optional<tieDecisionCall> call;
};

// A monotonic clock in milliseconds; the decision calls are timed with it.
using millisClock = std::function<int64_t()>;
millisClock steadyMillis();

// Asks the decision model, in one request, which labelled cast member each
// line without a known label means: "ask the decision model about ties: %w".
base::Result<tieDecisions> decideTies(const base::Context& ctx, decision::Client& client,
                                      const characterRecord& rec, const std::vector<tieSlot>& slots,
                                      const millisClock& clock = steadyMillis());

// The decoded view of a character answer that the guards and the merge
// read; keys it lacks stay empty.
struct characterAnswer {
  struct turn {
    std::string scene, kind;
  };
  struct relationship {
    std::string with, basis, nature;
    std::vector<std::string> scenes;
  };
  struct audition {
    std::string line, scene;
  };
  struct person {
    std::vector<std::string> lines;
    std::string reading, who;
  };
  struct pendingEntry {
    std::string record, why;
    std::vector<person> people;
  };
  std::vector<turn> turns;
  std::vector<relationship> relationships;
  bool has_voice_profile = false;
  std::vector<audition> audition_lines;
  std::vector<pendingEntry> pending;
};

// Decodes an answer's JSON text; fails for text that is not JSON, a value
// that is not an object, or a member of another type than the view's.
base::Result<characterAnswer> decodeCharacterAnswer(std::string_view json);

// The stored ties of the slots: one {"record", "tie", "why", "people",
// "lines"} per slot, and the notes where the decisions overrule the answer.
struct mergedTies {
  std::vector<tolq::JsonValue> ties;
  std::vector<std::string> notes;
};
mergedTies mergeTies(const characterRecord& rec, const std::vector<tieSlot>& slots,
                     const std::map<std::string, tieDecision>* decisions, const characterAnswer& answer);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_TIES_H_
