/*
 * Finds the lines that tie one character to other people and settles whom each line means.
 * Relation candidates from the extraction are joined with the speakers of their lines and grouped
 * into slots, one per kind of tie; the slots are printed as evidence, put to a decision model, and
 * finally merged with the decoded analysis answer. A slot's position gives its record number P1,
 * P2 and so on, and its lines are L1, L2 and so on. These labels are the keys between the steps,
 * so the same slots in the same order must go to all of them.
 */
#include "zarnu-tools/code/src/bot/analyzers/ties.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;
using Kind = tolq::JsonValue::Kind;

constexpr size_t kSlotLines = 8;
// Counted in bytes of the squashed text, not of the line as written.
constexpr size_t kSquashedPrefix = 40;
// The limit is inclusive: a best probability of 0.60 is kept and 0.59 is not.
constexpr double kTieThreshold = 0.6;

// The zero byte keeps the two parts apart, so scene "a" with text "bc" differs from scene "ab"
// with "c". It is built with a count because a plain "\0" literal would convert to an empty
// string.
std::string key(const std::string& scene, const std::string& text) { return scene + std::string(1, '\0') + text; }

bool isTieWord(const std::string& w) {
  const std::vector<std::string>& words = tieWords();
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::map<std::string, std::string> othersByName(const characterRecord& rec) {
  std::map<std::string, std::string> out;
  for (const std::string& name : rec.others.order) out[name] = rec.others.find(name);
  return out;
}

// The reverse of othersByName; mergeTies needs both directions, names to read the answer and
// labels to write the result.
std::map<std::string, std::string> namesByLabel(const characterRecord& rec) {
  std::map<std::string, std::string> out;
  for (const std::string& name : rec.others.order) out[rec.others.find(name)] = name;
  return out;
}

JsonValue num(double d) { return JsonValue::Number(d); }

}  // namespace

const std::vector<std::string>& tieWords() {
  // Words are compared for equality, so other forms must be listed themselves to count. The
  // spellings mom, dad and kid are here because a wording has to be recognised before tieNoun can
  // fold it.
  static const auto* w = new std::vector<std::string>{
      "husband", "wife",    "son",  "daughter", "mother", "father",    "mom",        "dad",
      "sister",  "brother", "baby", "child",    "kid",    "boyfriend", "girlfriend", "lover",
      "friend",  "partner", "boss", "uncle",    "aunt",   "cousin",    "ex"};
  return *w;
}

// Gives a line such as: L1, S2 · ANNA says · wording "my husband": "My husband left." An empty
// speaker is shown as the script describing, and an empty scene as another scene.
std::string tieLine::render() const {
  std::string note = known.empty() ? "" : " \u00b7 the story already holds this wording as " + known;
  return base::Sprintf("      %s  %s \u00b7 %s \u00b7 wording %q: %q%s", label, scene.empty() ? "another scene" : scene,
                       speaker.empty() ? std::string("the script, describing") : speaker + " says", phrase, text, note);
}

void tieSlot::add(tieLine line) {
  for (const tieLine& l : lines) {
    // The first line with a given scene and text wins, even if a later one has another wording or
    // a known person.
    if (l.scene == line.scene && l.text == line.text) return;
  }
  // Further lines are dropped without notice once the slot holds eight.
  if (lines.size() >= kSlotLines) return;
  // The label is taken at the moment of insertion, so skipped duplicates leave no gap: the labels
  // run from L1 to at most L8.
  line.label = "L" + std::to_string(lines.size() + 1);
  lines.push_back(std::move(line));
}

// Tries the exact text first and then a looser match within the same scene. An empty result means
// that no dialogue was found, which the callers take as the script itself speaking.
std::string lineSpeakers::speakerOf(const std::string& scene_id, const std::string& text) const {
  if (auto it = said.find(key(scene_id, text)); it != said.end()) return it->second;
  std::string squashed = squash(text).substr(0, kSquashedPrefix);
  // An empty prefix would be found in any line and would credit the scene's first speaker, so such
  // text ends here.
  if (squashed.empty()) return "";
  auto scene = by_scene.find(scene_id);
  if (scene == by_scene.end()) return "";
  // The lines stand in the order of the scene's events, so when several contain the prefix the
  // earliest one gives the speaker.
  for (const auto& [line, speaker] : scene->second) {
    if (line.find(squashed) != std::string::npos) return speaker;
  }
  return "";
}

lineSpeakers speakersOf(const tolqpkg::Model& model, const tolq::CharacterRegistry& registry) {
  std::map<std::string, std::string> names;
  for (const auto& [k, entry] : registry.names) {
    // Only names that came from the parsed script serve as speakers, and the first such entry met
    // for a character stays.
    if (entry.origin == "parsed" && !entry.character_id.empty() && names.count(entry.character_id) == 0) {
      names[entry.character_id] = parser::ToUpper(entry.authored);
    }
  }
  lineSpeakers out;
  for (const tolq::ModelScene& scene : model.scenes) {
    for (const tolq::ModelEvent& ev : scene.events) {
      if (ev.kind != "dialogue") continue;
      auto name = names.find(ev.character_id);
      if (name == names.end()) continue;
      // A text spoken twice in one scene keeps its first speaker here, because emplace does not
      // replace; the list per scene receives both.
      out.said.emplace(key(scene.id, ev.text), name->second);
      out.by_scene[scene.id].emplace_back(squash(ev.text), name->second);
    }
  }
  return out;
}

base::Result<lineSpeakers> readLineSpeakers(const std::string& root, const tolq::CharacterRegistry& registry) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(root);
  if (!model.ok()) return base::Errorf("read scenes: %w", model.error());
  return speakersOf(*model, registry);
}

// Returns the first tie word as it stands, without folding mom into mother; tieWording uses it
// merely to test whether a phrase has one.
std::pair<std::string, bool> tieWord(std::string_view text) {
  for (const std::string& w : letterWords(text)) {
    if (isTieWord(w)) return {w, true};
  }
  return {"", false};
}

std::pair<std::string, bool> tieNoun(std::string_view text) {
  std::vector<std::string> words = letterWords(text);
  // The last tie word is normally the head of the phrase: "her baby brother" gives brother. With
  // "and" in the text the first one is taken, so "her husband and son" gives husband.
  bool with_and = std::find(words.begin(), words.end(), "and") != words.end();
  std::string noun;
  for (const std::string& w : words) {
    if (!isTieWord(w)) continue;
    noun = w;
    if (with_and) break;
  }
  // Folding comes after the choice, so "my mom" yields mother. If no word was found the empty noun
  // matches no entry and the result is false.
  if (auto kin = KinWords().find(noun); kin != KinWords().end()) noun = kin->second;
  return {noun, !noun.empty()};
}

// Judges from the first word and the speaker whether the wording speaks of this character's own
// tie. For ANNA, "my husband" counts when ANNA says it, and "your husband" when somebody else
// does.
bool tieIsOwn(std::string_view wording, std::string_view speaker, std::string_view character_name) {
  std::string_view trimmed = base::TrimWhiteSpace(wording);
  std::string first = parser::ToLower(trimmed.substr(0, trimmed.find(' ')));
  // Third-person wordings count only in the script's own description; in dialogue "her" could mean
  // another woman.
  if (first == "her" || first == "his" || first == "their") return speaker.empty();
  // Needs a known speaker other than the character, since the one addressed or spoken about is not
  // the one talking.
  if (first == "your" || first == "you're" || first == "he's" || first == "she's") {
    return !speaker.empty() && !sameName(speaker, character_name);
  }
  // All other openings, such as "my" or a bare noun, belong to the character if the character or
  // the script uses them.
  return speaker.empty() || sameName(speaker, character_name);
}

std::pair<std::string, std::string> tieWording(const std::string& from_phrase, const std::string& from_id,
                                               const std::string& to_phrase, const std::string& to_id,
                                               const std::function<bool(const std::string&)>& is_character,
                                               const std::string& label) {
  std::string phrase = to_phrase, other = to_id;
  // The wanted phrase is the side that does not name the character. The "to" side is assumed, and
  // the "from" side is taken when the "to" phrase is the character.
  if (is_character(to_phrase)) {
    phrase = from_phrase;
    other = from_id;
  }
  // The candidate's label replaces a phrase without a tie word, for instance when both sides are
  // plain names; the id of the other side is returned either way.
  return {tieWord(phrase).second ? phrase : label, other};
}

std::string heldCharacter(const tolq::CharacterRegistry& registry, bool accepted, const std::string& wording,
                          const std::string& other_id, const std::string& character_id) {
  // An accepted relation counts first, provided its other end is a character and not this one. A
  // pending candidate's id is not relied on.
  if (accepted && other_id.rfind("character_", 0) == 0 && other_id != character_id) return other_id;
  // Otherwise the wording itself may be registered as a name, for example when "my husband" has
  // been bound to a cast member.
  auto it = registry.names.find(tolq::NormalizeName(wording));
  if (it != registry.names.end() && it->second.character_id != character_id) return it->second.character_id;
  return "";
}

std::string labelOf(characterRecord* rec, const tolq::CharacterRegistry& registry, const std::string& id) {
  if (id.empty()) return "";
  // Looks first for a listed name that leads to this id, so a person already in the record keeps
  // the label the evidence uses.
  for (const std::string& name : rec->others.order) {
    auto it = registry.names.find(tolq::NormalizeName(name));
    if (it != registry.names.end() && it->second.character_id == id) return rec->others.find(name);
  }
  // Parsed names come before authored ones and both before any other origin. Equal ranks are
  // decided by the smaller authored text, so the choice does not depend on the order of the
  // registry.
  auto rank = [](const std::string& origin) { return origin == "parsed" ? 0 : origin == "authored" ? 1 : 2; };
  const tolq::CharacterNameEntry* best = nullptr;
  for (const auto& [k, entry] : registry.names) {
    if (entry.character_id != id) continue;
    if (best == nullptr || rank(entry.origin) < rank(best->origin) ||
        (rank(entry.origin) == rank(best->origin) && entry.authored < best->authored)) {
      best = &entry;
    }
  }
  if (best == nullptr) return "";
  return rec->others.of(parser::ToUpper(best->authored));
}

std::vector<tieSlot> buildTieSlots(const std::string& character_id, characterRecord* rec,
                                   const tolq::Extraction& extraction, const tolq::CharacterRegistry& registry,
                                   const lineSpeakers& speakers) {
  std::vector<std::string> names = {rec->name};
  for (const std::string& a : rec->aliases) names.push_back(a);
  // Aliases count as the character too, so a candidate that uses one is neither missed nor
  // mistaken for the other side of the tie.
  auto is_character = [&](const std::string& phrase) {
    for (const std::string& n : names) {
      if (sameName(phrase, n)) return true;
    }
    return false;
  };
  std::vector<tieSlot> slots;
  for (const tolq::RelationCandidate& c : extraction.relations) {
    // Candidates of other statuses are ignored. One without a source span has no line to quote,
    // and the front() call below needs at least one.
    if ((c.status != "pending" && c.status != "accepted") || c.source_spans.empty()) continue;
    // One match among the two ids and the two phrases is enough, because a pending candidate may
    // name the character without being bound to it.
    if (c.from_id != character_id && c.to_id != character_id && !is_character(c.from_phrase) &&
        !is_character(c.to_phrase)) {
      continue;
    }
    auto [wording, other] = tieWording(c.from_phrase, c.from_id, c.to_phrase, c.to_id, is_character, c.label);
    // Named, not bound: the lambda below may not capture a structured binding.
    const auto tie = tieNoun(wording);
    const auto& noun = tie.first;
    if (!tie.second) continue;
    std::string held = heldCharacter(registry, c.status == "accepted", wording, other, character_id);
    const std::string& text = c.source_spans.front().line_text;
    // The speaker is looked up by the scene's id, while the line stored in the slot carries the
    // scene's label from the record.
    std::string speaker = speakers.speakerOf(c.scene_id, text);
    if (!tieIsOwn(wording, speaker, rec->name)) continue;
    // Slots appear in the order in which their nouns are first met, and that order fixes the P
    // numbers.
    auto slot = std::find_if(slots.begin(), slots.end(), [&](const tieSlot& s) { return s.noun == noun; });
    if (slot == slots.end()) {
      slots.push_back({noun, {}});
      // The iterator is taken anew because push_back may move the vector's storage.
      slot = slots.end() - 1;
    }
    std::string known = labelOf(rec, registry, held);
    // The label is left empty here and filled in by add, which knows how many lines the slot has.
    slot->add({"", rec->scene_keys.find(c.scene_id), speaker, wording, text, known});
  }
  return slots;
}

base::Result<std::vector<tieSlot>> loadTieSlots(const base::Context& ctx, const std::string& root,
                                                const std::string& character_id, characterRecord* rec) {
  base::Result<tolq::Extraction> extraction = tolq::ReadExtraction(ctx, root);
  if (!extraction.ok()) return base::Errorf("read relations: %w", extraction.error());
  base::Result<tolq::Handle<tolq::CharacterRegistry>> registry = tolq::Load<tolq::CharacterRegistry>(ctx, root, "");
  if (!registry.ok()) return base::Errorf("read cast: %w", registry.error());
  base::Result<lineSpeakers> speakers = readLineSpeakers(root, *registry->Value());
  // Passed on as it is, since readLineSpeakers has already put its own context in front of the
  // error.
  if (!speakers.ok()) return speakers.error();
  return buildTieSlots(character_id, rec, *extraction, *registry->Value(), *speakers);
}

std::string tiesEvidence(const characterRecord& rec, const std::vector<tieSlot>& slots) {
  std::string out = "THE STORY, a line per scene this character is in\n";
  for (const recordScene& s : rec.scenes) {
    std::string what = "(no analysis)";
    for (const std::string& line : s.lines) {
      // 14 is the length of the prefix "What happens: " with its trailing space, so the two must
      // change together. Scenes without such a line keep "(no analysis)".
      if (line.rfind("What happens: ", 0) == 0) what = line.substr(14);
    }
    out += base::Sprintf("%s  %s\n", s.label, what);
  }
  out += rec.othersBlock();
  const std::string upper = parser::ToUpper(rec.name);
  out += base::Sprintf(
      "\nPEOPLE THE SCRIPT TIES TO %s\nEach record is one kind of tie, with every line that uses it and who says "
      "it.\n",
      upper);
  for (size_t i = 0; i < slots.size(); ++i) {
    // Numbered from 1, as in decideTies and mergeTies; a change here alone would make the
    // questions point at the wrong record.
    out += base::Sprintf("P%d  %s's %s\n", static_cast<int64_t>(i + 1), upper, slots[i].noun);
    for (const tieLine& l : slots[i].lines) out += l.render() + "\n";
  }
  return out;
}

JsonValue tieDecisionCall::ToJSON() const {
  return JsonValue::Object({{"model", JsonValue::String(model)},
                            {"questions", num(static_cast<double>(questions))},
                            {"milliseconds", num(static_cast<double>(milliseconds))},
                            {"cost", num(cost)}});
}

// The steady clock does not jump when the system time is set, but its readings mean something only
// as differences. It is returned as a function so that a caller can pass another clock to
// decideTies.
millisClock steadyMillis() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// Asks one question for each pair of an unbound line and a cast member, all in a single request:
// three such lines and four people make twelve questions. A line gets at most one person, the
// likeliest who reaches the threshold.
base::Result<tieDecisions> decideTies(const base::Context& ctx, decision::Client& client, const characterRecord& rec,
                                      const std::vector<tieSlot>& slots, const millisClock& clock) {
  const std::string upper = parser::ToUpper(rec.name);
  std::map<std::string, std::string> options;
  for (const OptionDefinition& o : TieOptions()) options[o.option] = o.definition;
  decision::Request request;
  for (size_t i = 0; i < slots.size(); ++i) {
    for (const tieLine& l : slots[i].lines) {
      // A line the story already binds needs no decision; mergeTies uses the held person directly.
      if (!l.known.empty()) continue;
      for (const std::string& name : rec.others.order) {
        const std::string c = rec.others.find(name);
        decision::Question q;
        q.capability = "decision.classify";
        q.options = options;
        q.prompt = base::Sprintf(
            "Record P%d, line %s: the wording %q is used for %s's %s. Is the cast member %s (%s) the person it means?",
            static_cast<int64_t>(i + 1), l.label, l.phrase, upper, slots[i].noun, name, c);
        // Ids look like p1_l2_c3. The loop that reads the answers rebuilds them with the same
        // format, and a mismatch would pass silently as a probability of zero.
        request.questions[parser::ToLower(base::Sprintf("p%d_%s_%s", static_cast<int64_t>(i + 1), l.label, c))] = q;
      }
    }
  }
  tieDecisions out;
  // With every line bound or no other cast there is nothing to ask, so the client is not called
  // and the result stays empty.
  if (request.questions.empty()) return out;
  request.state = decision::NewState(rec.header() + tiesEvidence(rec, slots));
  const int64_t started = clock();
  base::Result<decision::Response> response = client.Choice(ctx, request);
  if (!response.ok()) return base::Errorf("ask the decision model about ties: %w", response.error());
  out.call = tieDecisionCall{response->model, static_cast<int64_t>(request.questions.size()), clock() - started,
                             response->cost};
  for (size_t i = 0; i < slots.size(); ++i) {
    for (const tieLine& l : slots[i].lines) {
      std::string best_label;
      double best = 0;
      for (const std::string& name : rec.others.order) {
        const std::string c = rec.others.find(name);
        std::string id = parser::ToLower(base::Sprintf("p%d_%s_%s", static_cast<int64_t>(i + 1), l.label, c));
        // A missing answer, or one without this option, counts as zero and so can never be kept.
        // Bound lines, for which nothing was asked, fall out in the same way.
        double p = 0;
        if (auto a = response->answers.find(id); a != response->answers.end()) {
          if (auto pr = a->second.probabilities.find("same_person"); pr != a->second.probabilities.end()) {
            p = pr->second;
          }
        }
        // Strictly greater, so of two equal probabilities the person listed first stays.
        if (p > best) {
          best = p;
          best_label = c;
        }
      }
      // The people are judged in separate questions, so their values need not add up to one: with
      // 0.72 and 0.65 the first is kept, with 0.55 and 0.30 the line stays undecided.
      if (best >= kTieThreshold) {
        out.kept[base::Sprintf("P%d/%s", static_cast<int64_t>(i + 1), l.label)] = {best_label, best};
      }
    }
  }
  return out;
}

// The reader notes trouble in its problem field while the fields are copied, and that field is
// examined once at the end. A partly filled answer is therefore never returned when a problem was
// noted.
base::Result<characterAnswer> decodeCharacterAnswer(std::string_view json) {
  JsonValue v;
  if (base::Error err = v.UnmarshalJSON(json, jsonx::Strict())) return err;
  if (v.kind != Kind::kObject) return base::Error::New("the answer is not a JSON object");
  answerReader r;
  characterAnswer out;
  if (const JsonValue* arc = r.object(v, "arc", "answer")) {
    for (const JsonValue* t : r.objects(*arc, "turns", "arc")) {
      out.turns.push_back({r.text(*t, "scene", "arc.turns"), r.text(*t, "kind", "arc.turns")});
    }
  }
  for (const JsonValue* rel : r.objects(v, "relationships", "answer")) {
    out.relationships.push_back({r.text(*rel, "with", "relationships"), r.text(*rel, "basis", "relationships"),
                                 r.text(*rel, "nature", "relationships"), r.texts(*rel, "scenes", "relationships")});
  }
  if (const JsonValue* vp = r.object(v, "voice_profile", "answer")) {
    // Remembers that the object was present, which an empty list of audition lines could not tell.
    out.has_voice_profile = true;
    for (const JsonValue* a : r.objects(*vp, "audition_lines", "voice_profile")) {
      out.audition_lines.push_back(
          {r.text(*a, "line", "voice_profile.audition_lines"), r.text(*a, "scene", "voice_profile.audition_lines")});
    }
  }
  for (const JsonValue* p : r.objects(v, "pending", "answer")) {
    characterAnswer::pendingEntry entry{r.text(*p, "record", "pending"), r.text(*p, "why", "pending"), {}};
    for (const JsonValue* person : r.objects(*p, "people", "pending")) {
      entry.people.push_back({r.texts(*person, "lines", "pending.people"), r.text(*person, "reading", "pending.people"),
                              r.text(*person, "who", "pending.people")});
    }
    out.pending.push_back(std::move(entry));
  }
  if (!r.problem.empty()) return base::Error::New(r.problem);
  return out;
}

namespace {

// One reading shared by some lines of a record. For a character, who holds the label and name is
// filled in later; for other readings, who keeps the text of the answer.
struct tiePerson {
  std::vector<std::string> lines;
  std::string reading, who, name, decided_by;
  double probability = 0;
};

// The answer's readings of one record by line label; fills *why.
std::map<std::string, tiePerson> tieReadings(const characterAnswer& answer, const std::string& record, std::string* why,
                                             const std::map<std::string, std::string>& by_name) {
  std::map<std::string, tiePerson> out;
  for (const characterAnswer::pendingEntry& p : answer.pending) {
    if (p.record != record) continue;
    *why = p.why;
    for (const characterAnswer::person& person : p.people) {
      tiePerson reading;
      reading.decided_by = "analysis";
      // A who that matches a cast name becomes that person's label, and the reading becomes
      // "character" whatever the answer called it: " Anna" with ANNA listed as C2 gives C2.
      auto named = by_name.find(parser::ToUpper(base::TrimWhiteSpace(person.who)));
      if (named != by_name.end()) {
        reading.reading = "character";
        reading.who = named->second;
      } else {
        reading.reading = person.reading;
        reading.who = person.who;
      }
      // A line claimed by several people takes the last one, so a line has a single reading
      // afterwards.
      for (const std::string& l : person.lines) out[l] = reading;
    }
  }
  return out;
}

}  // namespace

// Settles every line by a fixed precedence: the person the story already holds, then the decision
// model, then the analysis answer, then "cannot_tell". The source is stored with the reading, so a
// reader can see which of them decided.
mergedTies mergeTies(const characterRecord& rec, const std::vector<tieSlot>& slots,
                     const std::map<std::string, tieDecision>* decisions, const characterAnswer& answer) {
  mergedTies out;
  const std::map<std::string, std::string> by_label = namesByLabel(rec);
  const std::map<std::string, std::string> by_name = othersByName(rec);
  for (size_t i = 0; i < slots.size(); ++i) {
    const std::string record = "P" + std::to_string(i + 1);
    std::string why;
    std::map<std::string, tiePerson> readings = tieReadings(answer, record, &why, by_name);
    std::vector<tiePerson> people;
    std::vector<JsonValue> lines;
    for (const tieLine& l : slots[i].lines) {
      tiePerson person;
      const tieDecision* decided = nullptr;
      // A null pointer means that no decisions are at hand, and the lines then fall through to the
      // analysis.
      if (decisions != nullptr) {
        if (auto d = decisions->find(record + "/" + l.label); d != decisions->end()) decided = &d->second;
      }
      auto read = readings.find(l.label);
      if (!l.known.empty()) {
        person = {{}, "character", l.known, "", "review", 0};
      } else if (decided != nullptr) {
        // A note is written only if both sources name a character and they differ. A descriptive
        // or undecided reading gives way without one.
        if (read != readings.end() && read->second.reading == "character" && read->second.who != decided->label) {
          out.notes.push_back(base::Sprintf(
              "%s %s: the decision model names %s (%.2f) and the ties call names %s; the decision model's reading is "
              "kept",
              record, l.label, decided->label, decided->probability, read->second.who));
        }
        person = {{}, "character", decided->label, "", "decision", decided->probability};
      } else if (read == readings.end()) {
        person = {{}, "cannot_tell", "", "", "analysis", 0};
      } else {
        person = read->second;
      }
      if (person.reading == "character") {
        // A label that is not in the record leaves the name empty, and the name is then omitted
        // from the stored object.
        auto n = by_label.find(person.who);
        person.name = n == by_label.end() ? "" : n->second;
      }
      // Lines are joined when reading, person and source all agree. The same person held by the
      // story for L1 and decided for L2 therefore makes two entries.
      auto same = std::find_if(people.begin(), people.end(), [&](const tiePerson& p) {
        return p.reading == person.reading && p.who == person.who && p.decided_by == person.decided_by;
      });
      if (same != people.end()) {
        same->lines.push_back(l.label);
        // The group keeps its weakest probability: L1 at 0.9 and L3 at 0.7 give one person with
        // 0.7.
        same->probability = std::min(same->probability, person.probability);
      } else {
        person.lines = {l.label};
        people.push_back(person);
      }
      std::map<std::string, JsonValue> line{
          {"label", jsonString(l.label)}, {"wording", jsonString(l.phrase)}, {"text", jsonString(l.text)}};
      if (!l.scene.empty()) line["scene"] = jsonString(l.scene);
      if (!l.speaker.empty()) line["speaker"] = jsonString(l.speaker);
      lines.push_back(JsonValue::Object(std::move(line)));
    }
    std::vector<JsonValue> stored_people;
    for (const tiePerson& p : people) {
      std::map<std::string, JsonValue> o{{"lines", jsonStrings(p.lines)},
                                         {"reading", jsonString(p.reading)},
                                         {"who", jsonString(p.who)},
                                         {"decided_by", jsonString(p.decided_by)}};
      if (!p.name.empty()) o["name"] = jsonString(p.name);
      // Zero marks a reading that did not come from the decision model, so the field is left out
      // and no zero certainty is stored.
      if (p.probability != 0) o["probability"] = num(p.probability);
      stored_people.push_back(JsonValue::Object(std::move(o)));
    }
    out.ties.push_back(JsonValue::Object({{"record", jsonString(record)},
                                          {"tie", jsonString(slots[i].noun)},
                                          {"why", jsonString(why)},
                                          {"people", JsonValue::Array(std::move(stored_people))},
                                          {"lines", JsonValue::Array(std::move(lines))}}));
  }
  return out;
}

}  // namespace tools::bot::analyzers
