/*
 * Finds how a place is joined to the other places of its record, from two sources.
 * decideConnections puts questions about the lines of scenes set here to a decision model and
 * merges the confident answers. mentionConnections then adds places that a settled wording reads
 * as part of this one, unless the decided list already joins them. In both, "THIS" is the label of
 * the analysed place and the other labels come from rec.others.
 */
#include "zarnu-tools/code/src/bot/analyzers/placeconnections.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::analyzers {
namespace {

using tolq::JsonValue;

constexpr double kConnectionThreshold = 0.85;
// Shorter words are ignored in matching, because by prefix they would fit too many others.
constexpr size_t kWordLetters = 4;

// Words too common to identify a place. They are upper case, so words must be upper-cased before
// the lookup. The set is never freed, which avoids any trouble with destruction order at exit.
const std::set<std::string>& genericPlaceWords() {
  static const auto* s = new std::set<std::string>{"APARTMENT", "HOUSE",  "HOME",    "ROOM", "OFFICE",
                                                   "BUILDING",  "STREET", "STREETS", "CITY", "SPACE"};
  return *s;
}

// True when either word begins with the other, so KITCHEN and KITCHENS match whichever comes
// first. An empty string would match everything.
bool prefixRelated(const std::string& a, const std::string& b) {
  return a.rfind(b, 0) == 0 || b.rfind(a, 0) == 0;
}

// Counts code points rather than bytes, so an accented letter counts as one.
bool longWord(const std::string& w) { return base::CountRunes(w) >= kWordLetters; }

// What a question id stands for: the index of its line in rec.connecting and the two places, kept
// so that the answer can be turned back into a connection.
struct askedConnection {
  size_t line = 0;
  connectionSubject a, b;
};

std::vector<connectionSubject> places(const placeRecord& rec) {
  std::vector<connectionSubject> out = {{"THIS", rec.name}};
  for (const std::string& name : rec.others.order) out.push_back({rec.others.find(name), name});
  return out;
}

}  // namespace

// The names, decided_by and probability are written only when set, so a probability of 0 is absent
// from the JSON rather than stored as 0.
JsonValue locationConnection::ToJSON() const {
  std::vector<JsonValue> ev;
  for (const connectionEvidence& e : evidence) {
    ev.push_back(JsonValue::Object({{"scene", jsonString(e.scene)}, {"words", jsonString(e.words)}}));
  }
  std::map<std::string, JsonValue> o{{"a", jsonString(a)},
                                     {"b", jsonString(b)},
                                     {"relation", jsonString(relation)},
                                     {"evidence", JsonValue::Array(std::move(ev))}};
  if (!a_name.empty()) o["a_name"] = jsonString(a_name);
  if (!b_name.empty()) o["b_name"] = jsonString(b_name);
  if (!decided_by.empty()) o["decided_by"] = jsonString(decided_by);
  if (probability != 0) o["probability"] = JsonValue::Number(probability);
  return JsonValue::Object(std::move(o));
}

// Chooses the places a line may be speaking from. For a speaker Anna the prefix is "ANNA'S ", so a
// place named "Anna's Kitchen" becomes the subject, and several such places all do. Without a
// match, or without a speaker, the subject is this place.
std::vector<connectionSubject> lineSubjects(const placeRecord& rec, const spokenLine& line) {
  if (!line.speaker.empty()) {
    const std::string prefix = parser::ToUpper(line.speaker) + "'S ";
    std::vector<connectionSubject> own;
    for (const connectionSubject& p : places(rec)) {
      if (parser::ToUpper(p.name).rfind(prefix, 0) == 0) own.push_back(p);
    }
    if (!own.empty()) return own;
  }
  return {{"THIS", rec.name}};
}

bool lineMeans(std::string_view text, const std::string& label, const std::string& name) {
  if (label == "THIS") return true;
  std::vector<std::string> line_words;
  for (std::string& w : letterWords(text, true)) {
    if (longWord(w)) line_words.push_back(std::move(w));
  }
  auto named = [&](const std::string& word) {
    return std::any_of(line_words.begin(), line_words.end(),
                       [&](const std::string& w) { return prefixRelated(w, word); });
  };
  const std::string upper = parser::ToUpper(name);
  std::string owner;
  // For a possessive name the captured owner alone decides, so the rest of the name need not occur
  // in the line.
  if (RE2::PartialMatch(upper, PossessivePattern(), &owner)) return named(owner);
  std::vector<std::string> counted;
  for (const std::string& w : letterWords(upper, true)) {
    if (longWord(w) && genericPlaceWords().count(w) == 0) counted.push_back(w);
  }
  // Every distinctive word must be met in the line. CITY HOSPITAL needs only a match for HOSPITAL,
  // as CITY is generic, while a name made up of generic or short words never matches.
  return !counted.empty() && std::all_of(counted.begin(), counted.end(), named);
}

// Tests whether the wording ends with the whole name, word by word. For a wording of three words
// and a name of one, the offset is 2 and only the last word is compared. The size check comes
// first because the unsigned subtraction would wrap for a shorter wording.
bool namesWhole(std::string_view wording, std::string_view name) {
  std::vector<std::string> ww = letterWords(wording, true), nw = letterWords(name, true);
  if (nw.empty() || ww.size() < nw.size()) return false;
  const size_t offset = ww.size() - nw.size();
  for (size_t i = 0; i < nw.size(); ++i) {
    if (!longWord(ww[offset + i]) || !prefixRelated(ww[offset + i], nw[i])) return false;
  }
  return true;
}

base::Result<decidedConnections> decideConnections(const base::Context& ctx, decision::Client& client,
                                                   const placeRecord& rec, const millisClock& clock) {
  decidedConnections out;
  // With nothing to ask about, the model is not called and out.call stays unset.
  if (rec.connecting.empty()) return out;
  std::string state = rec.header() + "LINES, each from a scene set at this place\n";
  for (size_t n = 0; n < rec.connecting.size(); ++n) {
    const spokenLine& l = rec.connecting[n];
    // The N numbers start at 1 and must agree with those in the prompts below, since that is how a
    // question points at its line.
    state += base::Sprintf("N%d  %s: %q\n", static_cast<int64_t>(n + 1),
                           l.speaker.empty() ? std::string("the script") : l.speaker + " says", l.text);
  }
  std::map<std::string, std::string> options;
  for (const OptionDefinition& o : ConnectionDefinitions()) options[o.option] = o.definition;
  decision::Request request;
  request.state = decision::NewState(state);
  std::map<std::string, askedConnection> asked;
  for (size_t n = 0; n < rec.connecting.size(); ++n) {
    const spokenLine& l = rec.connecting[n];
    for (const connectionSubject& a : lineSubjects(rec, l)) {
      for (const connectionSubject& b : places(rec)) {
        // A place is not paired with itself, and a place the line does not seem to mean is not
        // asked about, which keeps the number of questions down.
        if (b.label == a.label || !lineMeans(l.text, b.label, b.name)) continue;
        const int64_t number = static_cast<int64_t>(n + 1);
        const std::string id = parser::ToLower(base::Sprintf("n%d_%s_%s", number, a.label, b.label));
        decision::Question q;
        q.capability = "decision.classify";
        q.options = options;
        q.prompt = base::Sprintf("Line N%d: A is %s. B is %s. What does the line say of where A is from B?", number,
                                 a.name, b.name);
        request.questions[id] = q;
        // Stored under the same id as the question, so that the loop over the answers can find the
        // line and both places again.
        asked[id] = {n, a, b};
      }
    }
  }
  const int64_t started = clock();
  base::Result<decision::Response> response = client.Choice(ctx, request);
  if (!response.ok()) return base::Errorf("ask the decision model about connections: %w", response.error());
  out.call = tieDecisionCall{response->model, static_cast<int64_t>(request.questions.size()), clock() - started,
                             response->cost};
  std::map<std::string, size_t> by_key;
  // This is string order, not line order: n10_ sorts before n1_, because the digit 0 comes before
  // the underscore. The order of the connections and of their evidence follows from it.
  for (const auto& [id, q] : asked) {  // ascending byte order of the ids
    std::string option;
    double probability = 0;
    // A missing answer leaves the option empty and a missing probability leaves 0, so either one
    // is dropped by the test below.
    if (auto a = response->answers.find(id); a != response->answers.end()) {
      option = a->second.option;
      if (auto p = a->second.probabilities.find(option); p != a->second.probabilities.end()) probability = p->second;
    }
    if (option.empty() || option == "none" || options.count(option) == 0 || probability < kConnectionThreshold) {
      continue;
    }
    // A relation within one building is believed only if both places are listed as interior in the
    // record.
    if (SameBuildingRelations().count(option) &&
        (rec.interior.count(q.a.label) == 0 || rec.interior.count(q.b.label) == 0)) {
      continue;
    }
    connectionSubject a = q.a, b = q.b;
    std::string relation = option;
    // Relations with an inverse are turned round, so the same fact asked in both directions gives
    // one key and one connection.
    if (auto inv = InverseRelations().find(option); inv != InverseRelations().end()) {
      std::swap(a, b);
      relation = inv->second;
    }
    const std::string key = a.label + "|" + relation + "|" + b.label;
    auto found = by_key.find(key);
    if (found == by_key.end()) {
      locationConnection c;
      c.a = a.label;
      c.a_name = a.name;
      c.b = b.label;
      c.b_name = b.name;
      c.relation = relation;
      c.decided_by = "decision";
      c.probability = probability;
      // The index is taken before the push, when the size equals the new element's position. An
      // index stays valid when the vector grows, which a pointer would not.
      found = by_key.emplace(key, out.connections.size()).first;
      out.connections.push_back(std::move(c));
    }
    locationConnection& c = out.connections[found->second];
    // A merged connection is only as sure as its weakest answer: 0.95 and 0.88 give 0.88.
    c.probability = std::min(c.probability, probability);
    const spokenLine& line = rec.connecting[q.line];
    bool seen = std::any_of(c.evidence.begin(), c.evidence.end(), [&](const connectionEvidence& e) {
      return e.scene == line.scene && e.words == line.text;
    });
    // The same line can support a connection through both directions of the question, and is cited
    // once.
    if (!seen) c.evidence.push_back({line.scene, line.text});
  }
  return out;
}

std::vector<locationConnection> mentionConnections(const placeRecord& rec,
                                                   const std::vector<locationWording>& wordings,
                                                   const std::vector<locationConnection>& decided) {
  std::vector<locationConnection> out;
  // Looks at the decided list and at what this function has added so far, in either direction and
  // whatever the relation. Each other place thus gets at most one connection from here, and a
  // decided one takes precedence.
  auto joined = [&](const std::string& label) {
    auto joins = [&](const locationConnection& c) {
      return (c.a == label && c.b == "THIS") || (c.a == "THIS" && c.b == label);
    };
    return std::any_of(decided.begin(), decided.end(), joins) || std::any_of(out.begin(), out.end(), joins);
  };
  for (const locationWording& w : wordings) {
    for (const wordingReading& r : w.readings) {
      if (r.reading != "part_of_this_place" || r.decided_by != "both" || r.probability < kConnectionThreshold) {
        continue;
      }
      for (const std::string& name : rec.others.order) {
        const std::string label = rec.others.find(name);
        if (!namesWhole(w.wording, name) || joined(label)) continue;
        // Filled by position, so it depends on the field order of locationConnection. It says that
        // the other place is inside this one.
        locationConnection c{label, name, "THIS", rec.name, "inside", {}, "mention", r.probability};
        for (const placeMentionLine& l : w.lines) {
          // Cites only the lines given to this reading, as other lines of the same wording may
          // have been read differently.
          if (std::find(r.lines.begin(), r.lines.end(), l.label) != r.lines.end()) {
            c.evidence.push_back({l.scene, l.text});
          }
        }
        out.push_back(std::move(c));
      }
    }
  }
  return out;
}

}  // namespace tools::bot::analyzers
