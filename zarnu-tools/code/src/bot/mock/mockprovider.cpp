/*
 * Call parses the response schema, answerRule turns it into a row number, and a switch turns that
 * row into JSON text. Some rows build a Value tree and print it through SortedJSON; others return
 * a literal as written. Queued answers come before the canned ones for rows above 3, while row 2
 * has its own override. The call count, last prompt, queue, read index and override are shared
 * state guarded by mu_. AnswerRule exposes the row choice alone and touches none of that state.
 */
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"

#include <set>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"
#include "zarnu-tools/code/src/bot/providers/schema.h"

namespace tools::bot::mock {
namespace {

using providers::Value;
using Members = std::vector<std::pair<std::string, Value>>;

Value S(const char* s) { return Value::String(s); }
// Kind and text are set by hand, so a number travels as the characters given: 0.95 stays 0.95 and
// never passes through a double here. The text must already be a valid JSON number, since nothing
// here checks it.
Value Num(const char* text) {
  Value v;
  v.kind = Value::Kind::kNumber;
  v.text = text;
  return v;
}
// Members can be listed in any order, because SortedJSON prints the keys sorted; an entity written
// here as name, entity_kind comes out as entity_kind, name.
Value Obj(Members m) { return Value::Object(std::move(m)); }
Value Arr(std::vector<Value> items) { return Value::Array(std::move(items)); }
Value Empty() { return Arr({}); }

// Serves both row 10 and row 101. Row 101 appends "closure" to this tree, so the key must stay out
// of here: adding it would give row 10 a closure and row 101 two of them.
Value sceneAnalysis() {
  return Obj({
      {"title", S("The Reckoning")},
      {"summary", S("The protagonist confronts a buried truth and chooses a new path.")},
      {"narrative", Obj({{"themes", Arr({S("identity"), S("memory"), S("redemption")})},
                         {"plot_beats", Arr({S("A discovery unsettles the protagonist."),
                                             S("An old memory resurfaces."), S("A decision is made.")})},
                         {"emotional_tone", S("tense")},
                         {"story_role", S("reversal")}})},
      {"pacing", S("measured")},
      {"speaking_characters", Arr({Obj({{"name", S("PROTAGONIST")},
                                        {"goal", S("Learn what really happened.")},
                                        {"emotional_state", S("uneasy")}})})},
      {"character_interactions", Empty()},
      {"arc_moments", Arr({Obj({{"character", S("PROTAGONIST")},
                                {"arc_type", S("revelation")},
                                {"milestone_type", S("midpoint")},
                                {"description", S("The protagonist sees the past clearly.")},
                                {"emotional_shift", S("from denial to resolve")}})})},
  });
}

// The names PROTAGONIST, PAST SELF and hidden object return as the from and to ends in
// sceneRelations. Rename them in both places, or the relations will point at entities that this
// answer does not contain.
Value sceneEntityExtraction() {
  return Obj({{"entities", Arr({Obj({{"name", S("PROTAGONIST")}, {"entity_kind", S("individual")}}),
                                Obj({{"name", S("PAST SELF")}, {"entity_kind", S("individual")}})})},
              {"objects", Arr({Obj({{"name", S("hidden object")}})})}});
}

Value sceneRelations() {
  return Obj({{"relations", Arr({Obj({{"from", S("PROTAGONIST")},
                                      {"to", S("PAST SELF")},
                                      {"relation", S("his PAST SELF")},
                                      {"statement", S("The protagonist remembers who he used to be.")}}),
                                 Obj({{"from", S("PROTAGONIST")},
                                      {"to", S("hidden object")},
                                      {"relation", S("his hidden object")},
                                      {"statement", S("The protagonist keeps the hidden object close.")}})})}});
}

// The scenes lists and turns are empty, so the answer refers to no scene that the caller's own
// input might lack.
Value characterStory() {
  return Obj(
      {{"summary", S("A guarded figure learns to trust again.")},
       {"arc", Obj({{"start", Obj({{"state", S("guarded")}, {"scenes", Empty()}})},
                    {"turns", Empty()},
                    {"end", Obj({{"state", S("open")}, {"scenes", Empty()}})},
                    {"shape", S("holds")}})},
       {"relationships", Empty()},
       {"want", Obj({{"goal", S("Find the truth.")}, {"obstacle", S("Fear of the past.")}, {"scenes", Empty()}})},
       {"role", Obj({{"weight", S("main")}, {"function", S("Carries the story.")}})}});
}

Value characterCasting() {
  // One value fills both gender and age; each use in the initializer copies it, so the two members
  // are independent.
  Value notStated = Obj({{"value", S("not stated")}, {"basis", S("not stated")}, {"scenes", Empty()}});
  // Voice and voice_profile are present as JSON null, not left out, so a reader that looks for the
  // required keys still finds them.
  return Obj({{"voice", Value::Null()},
              {"voice_profile", Value::Null()},
              {"appearance", Obj({{"stated", Empty()},
                                  {"changes", Empty()},
                                  {"casting_note", S("No appearance is described in the script.")},
                                  {"suggested", Empty()}})},
              {"demographics", Obj({{"gender", notStated}, {"age", notStated}})}});
}

Value characterDetection() {
  return Obj({{"characters", Arr({Obj({{"name", S("ALEX")}, {"role", S("protagonist")}, {"confidence", Num("0.95")}}),
                                  Obj({{"name", S("SAM")}, {"role", S("supporting")}, {"confidence", Num("0.88")}}),
                                  Obj({{"name", S("GUARD")}, {"role", S("minor")}, {"confidence", Num("0.72")}})})}});
}

// The confidences lie on both sides of a wide gap: with a cut-off of 0.5, say, ALEX'S at 0.25 is
// dropped while DR. ALEX at 0.9 and ALEX at 0.85 are kept.
Value characterVariants() {
  return Obj({{"variants", Arr({Obj({{"name", S("ALEX'S")},
                                     {"confidence", Num("0.25")},
                                     {"reasoning", S("A possessive form names someone else's thing, not a person.")}}),
                                Obj({{"name", S("DR. ALEX")},
                                     {"confidence", Num("0.9")},
                                     {"reasoning", S("A title before the same name is the same person.")}}),
                                Obj({{"name", S("ALEX")},
                                     {"confidence", Num("0.85")},
                                     {"reasoning", S("The first name alone is the same person.")}})})}});
}

// This literal and the four below skip SortedJSON, so their keys reach the caller in the order
// written here, not sorted. Tests compare some of them character for character, so spacing and key
// order matter.
const char* kEmptyClaims = R"({"entities":[],"objects":[],"locations":[],"relations":[]})";
const char* kLocationStory =
    R"({"summary":"A quiet place where the story pauses.","events":[],"change":{"kind":"none","what":"","phases":[],"scenes":[]},"role":{"weight":"passing","function":"Gives the characters a place to meet."}})";
const char* kLocationSetting = R"({"stated":[],"changes":[],"atmosphere":"Still and watchful.","suggested":[]})";
const char* kEmptyWordings = R"({"wordings":[]})";
const char* kEmptyPending = R"({"pending":[]})";

// Walks the keys under "properties" and looks at neither their types nor the "required" list. A
// key without a branch is dropped: summary, tone and other give an object with just summary and
// tone, and a schema with no known key gives {}.
Value genericAnswer(const Value& properties) {
  Members out;
  for (const auto& [key, unused] : properties.members) {
    if (key == "summary") {
      out.emplace_back(key, S("Mock analysis summary"));
    } else if (key == "arc" || key == "mood" || key == "tone" || key == "theme" || key == "pacing" ||
               key == "symbolism" || key == "significance") {
      out.emplace_back(key, S("mock_value"));
    } else if (key == "goals" || key == "traits" || key == "changes" || key == "conflicts" || key == "key_moments") {
      out.emplace_back(key, Arr({S("mock_item_1"), S("mock_item_2")}));
    } else if (key == "is_main" || key == "turning_point") {
      out.emplace_back(key, Value::Bool(true));
    } else if (key == "relationships") {
      out.emplace_back(key, Obj({{"entity_1", S("relationship_type")}}));
    }
  }
  return Obj(std::move(out));
}

// The order of the enum decides: ["Main","Minor"] matches, ["Minor","Main"] does not and goes on
// to the later rows. The type checks run before items[0] is read, so an empty or non-array enum
// yields false.
bool importanceStartsWithMain(const Value& properties) {
  const Value* importance = properties.Find("importance");
  if (importance == nullptr || !importance->is_object()) return false;
  const Value* e = importance->Find("enum");
  return e != nullptr && e->is_array() && !e->items.empty() && e->items[0].is_string() && e->items[0].text == "Main";
}

// The table row for a parsed schema object with a "properties" object; the
// first matching row wins.
int answerRule(const Value& schema) {
  const Value* properties = schema.Find("properties");
  if (properties == nullptr || !properties->is_object()) return 0;
  // The transparent comparator std::less<> lets count take a const char* without building a
  // std::string. If "required" is missing or not an array the set stays empty; the req rows then
  // fail, but the prop rows can still match.
  std::set<std::string, std::less<>> required;
  if (const Value* r = schema.Find("required"); r != nullptr && r->is_array()) {
    for (const Value& name : r->items) {
      if (name.is_string()) required.insert(name.text);
    }
  }
  // True when every given name is required. Further names in the schema do no harm, so a row with
  // few names also matches larger schemas and has to come after the more specific ones.
  auto req = [&](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (required.count(n) == 0) return false;
    }
    return true;
  };
  auto prop = [&](const char* name) { return properties->Find(name) != nullptr; };
  // Must stay ahead of the next two rows. A schema that requires entities, objects, locations and
  // relations satisfies all three tests, and the first one decides that it gets the empty claims
  // answer.
  if (req({"entities", "locations"})) return 1;
  if (req({"entities", "objects"})) return 2;
  if (req({"relations"})) return 3;
  // Rows 5 to 8 go by property keys alone, whether or not the key is required. They also beat the
  // rows below: a schema with a "characters" property gets row 5 even if it requires everything
  // row 10 asks for.
  if (prop("characters")) return 5;
  if (prop("variants")) return 6;
  if (prop("is_same_character")) return 7;
  if (prop("relationship_type")) return 8;
  if (importanceStartsWithMain(*properties)) return 9;
  // Both scene variants share the three names, and a required "closure" alone tells them apart. A
  // closure that is merely listed under properties still gives row 10.
  if (req({"narrative", "arc_moments", "character_interactions"})) return required.count("closure") ? 101 : 10;
  if (req({"summary", "events", "change", "role"})) return 11;
  if (req({"stated", "changes", "atmosphere", "suggested"})) return 12;
  if (req({"wordings"})) return 13;
  if (req({"summary", "arc", "relationships", "want", "role"})) return 14;
  if (req({"appearance", "voice", "voice_profile", "demographics"})) return 15;
  if (req({"pending"})) return 16;
  // Any schema with a properties object ends here at the latest, so 0 is left to mean that there
  // was no such object.
  return 17;
}

}  // namespace

base::Result<std::string> MockProvider::Call(const base::Context&, std::string_view, std::string_view user_prompt,
                                             std::string_view schema) {
  // The lock is held for the whole call, so taking a queued answer and moving the index are one
  // step. std::mutex is not recursive: code running under it must not call GetCallCount or another
  // hook that locks.
  std::lock_guard<std::mutex> lock(mu_);
  // Count and prompt are recorded before the schema is parsed, so a call that fails below still
  // counts and still replaces the last prompt.
  ++call_count_;
  last_prompt_ = std::string(user_prompt);
  base::Result<Value> parsed = providers::ParseJSON(schema);
  if (!parsed.ok()) return base::Errorf("Call: unmarshal: %w", parsed.error());
  if (!parsed->is_object()) return base::Error::New("Call: unmarshal: the response schema is not a JSON object");
  const Value* properties = parsed->Find("properties");
  // The same test as in answerRule, done first so that row 0 becomes an error and never reaches
  // the switch. The pointer leads into parsed, which must outlive the default case that reads it.
  if (properties == nullptr || !properties->is_object()) {
    return errors::NewBotError(errors::kCodeMalformed, "invalid response schema: missing properties");
  }
  using providers::SortedJSON;
  const int rule = answerRule(*parsed);
  // Rows 1 to 3 never take from the queue. With one answer queued, a claims call returns the empty
  // claims and the next generic call gets the queued text. That text is returned as it is, without
  // a check that it is JSON or fits the schema.
  if (rule > 3 && response_index_ < queued_responses_.size()) return queued_responses_[response_index_++];
  switch (rule) {
    case 1:
      return std::string(kEmptyClaims);
    case 2:
      if (scene_entity_extraction_override_) return *scene_entity_extraction_override_;
      return SortedJSON(sceneEntityExtraction());
    case 3:
      return SortedJSON(sceneRelations());
    case 5:
      return SortedJSON(characterDetection());
    case 6:
      return SortedJSON(characterVariants());
    case 7:
      return SortedJSON(Obj({{"is_same_character", Value::Bool(true)},
                             {"confidence", Num("0.85")},
                             {"reasoning", S("Both names appear in the same scenes with the same voice.")}}));
    case 8:
      return SortedJSON(
          Obj({{"relationship_type", S("mentorship")},
               {"description", S("One guides the other through the story.")},
               {"confidence", Num("0.82")},
               {"evidence", Arr({S("Advice is given."), S("Lessons are learned."), S("Trust grows.")})}}));
    case 9:
      return SortedJSON(Obj({{"importance", S("Main")},
                             {"confidence", Num("0.92")},
                             {"reasoning", S("The character drives most scenes.")}}));
    case 10:
      return SortedJSON(sceneAnalysis());
    // The extra member goes on the end of the tree; SortedJSON decides where it is printed.
    case 101: {
      Value v = sceneAnalysis();
      v.members.emplace_back("closure", Empty());
      return SortedJSON(std::move(v));
    }
    case 11:
      return std::string(kLocationStory);
    case 12:
      return std::string(kLocationSetting);
    case 13:
      return std::string(kEmptyWordings);
    case 14:
      return SortedJSON(characterStory());
    case 15:
      return SortedJSON(characterCasting());
    case 16:
      return std::string(kEmptyPending);
    default:
      return SortedJSON(genericAnswer(*properties));
  }
}

int MockProvider::GetCallCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return call_count_;
}

std::string MockProvider::GetLastPrompt() {
  // The returned string is copied while the lock is still held, so a Call on another thread cannot
  // change it halfway.
  std::lock_guard<std::mutex> lock(mu_);
  return last_prompt_;
}

void MockProvider::ResetCallCount() {
  std::lock_guard<std::mutex> lock(mu_);
  call_count_ = 0;
  last_prompt_.clear();
  queued_responses_.clear();
  // The index has to go back along with the cleared queue. Left at 2, it would make the next two
  // added answers unreachable.
  response_index_ = 0;
}

void MockProvider::SetResponse(std::string answer) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the whole vector, so unread answers are lost as well as used ones, and the index
  // restarts at the new answer.
  queued_responses_ = {std::move(answer)};
  response_index_ = 0;
}

void MockProvider::AddResponse(std::string answer) {
  std::lock_guard<std::mutex> lock(mu_);
  // Used answers stay in the vector and only the index moves. After two answers are read the index
  // is 2, so one added now lands in slot 2 and is the next one returned.
  queued_responses_.push_back(std::move(answer));
}

void MockProvider::SetSceneEntityExtractionResponse(std::string answer) {
  std::lock_guard<std::mutex> lock(mu_);
  scene_entity_extraction_override_ = std::move(answer);
}

// Needs no lock, since it works on its argument alone. A schema that does not parse gives 0, the
// same as one without properties, whereas Call reports these two as different errors.
int AnswerRule(std::string_view schema) {
  base::Result<Value> parsed = providers::ParseJSON(schema);
  if (!parsed.ok() || !parsed->is_object()) return 0;
  return answerRule(*parsed);
}

}  // namespace tools::bot::mock
