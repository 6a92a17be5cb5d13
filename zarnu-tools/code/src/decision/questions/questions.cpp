/*
 * Turns an embedded JSON catalogue of multiple-choice questions into requests for the decision
 * client and checks what comes back. LoadText parses the document into records, PredicateVersion
 * digests a record's wording, and shipped() does both once per process and keeps the results that
 * the accessors and builders read. Classification goes through ClassifyRequest, the client and
 * then ClassifyAnswer, which find each other's items through the ids made by ClassifyKey. Presence
 * takes a line range as the state text and one question per entity name.
 */
#include "zarnu-tools/code/src/decision/questions/questions.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/format.h"
#include "base/sha256.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::decision::questions {
namespace {

using bot::providers::Value;

// The shipped questions. Their wording is measured: any edit changes the
// predicate versions that measured-model records and stored runs carry.
constexpr std::string_view kDocument = R"json({"questions":[
{"capability":"decision.presence","version":"1.0.0","type":"choice",
 "instructions":"How does this scene have the named entity? Decide from the scene text alone.",
 "criteria":{
  "present":"The entity is bodily in the scene: speaking, acting or described as being there. A character can be present without speaking.",
  "mentioned":"The entity is named or referred to but is not there: spoken about, on the far end of a phone call, remembered, or said to be elsewhere. Answer this when the scene text does not settle it."}},
{"capability":"decision.same_entity","version":"1.0.0","type":"choice",
 "instructions":"The state lists the known cast and how each name came to be held: parsed names head dialogue and are real speaking characters; authored and observed names were only found in prose or an analysis and may be nicknames, descriptions, references or no character at all. The proposed name and the cast member were paired only because they are written alike, which by itself proves nothing. What is the proposed name relative to the cast member? When the state does not settle it, do not answer same_person: a merge destroys a distinction, a missed alias only costs a link.",
 "criteria":{
  "same_person":"One individual written two ways (a short form or nickname, with or without a title, a spelling variant, singular, plural or possessive), and the two cannot be two different people in one room.",
  "different_person":"Both are people, but different ones; a shared surname, title stem or possessive root proves nothing.",
  "not_a_person":"The name does not pick out an individual of the story: a deity or scriptural figure, a celebrity or fictional character referred to, a relational phrase, a collective, or a bare occupational or descriptive noun phrase."}},
{"capability":"decision.relation","version":"1.0.0","type":"choice",
 "instructions":"Do the supplied exact screenplay spans state the proposed relation between the two source phrases? Use only the supplied text, and do not assume that a phrase identifies a particular entity id.",
 "criteria":{
  "supported":"The text directly supports the relation.",
  "unsupported":"The text contradicts the relation or describes a different one.",
  "unresolved":"The text does not settle it."}},
{"capability":"decision.classify","version":"1.0.0","type":"choice",
 "instructions":"What kind of thing do the words %q (%s) name, as used in their line?",
 "criteria":{
  "character":"A person or group of people that the scene names: a name, a role, a crowd, a band.",
  "place":"Somewhere a person can be or go: a building, room, dwelling, street or area; not furniture or parts of a room.",
  "object":"A physical thing someone can see, hold or use in the scene.",
  "none":"None of these: bare numbers and count words, money amounts, abstract things, idioms and body parts."}}
]})json";

// Copies of what the accessors hand out by reference, so the parsed catalogue need not outlive the
// setup in shipped().
struct Shipped {
  std::string classify_version;
  std::string presence_version;
  std::string relation_version;
  std::map<std::string, std::string> classify_options;
  std::map<std::string, std::string> presence_options;
  std::string classify_instructions;
  std::string presence_instructions;
};

// Used for failures in the built-in data, which no caller could recover from; the reason goes to
// stderr before the abort.
[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// The reference points into the catalogue passed in, so it lasts only as long as that catalogue.
const Record& need(const Catalog& c, const std::string& capability) {
  auto it = c.find(capability);
  if (it == c.end()) stop("decision: no shipped " + capability + " question");
  return it->second;
}

// Builds the shared data on first use. Initialisation of a function-local static runs once even
// when several threads arrive together, and later calls only read it.
const Shipped& shipped() {
  static const Shipped* s = [] {
    // Allocated and never deleted, so references from the accessors stay valid even while other
    // static objects are destroyed at exit.
    auto* out = new Shipped();
    base::Result<Catalog> c = Load();
    if (!c.ok()) stop(c.error().message());
    const Record& classify = need(*c, "decision.classify");
    const Record& presence = need(*c, "decision.presence");
    const Record& relation = need(*c, "decision.relation");
    // A version that cannot be computed means that the document and the option lists below
    // disagree, so the program stops instead of running with an empty version.
    auto version = [](const std::vector<std::string>& order, const Record& r) {
      base::Result<std::string> v = PredicateVersion(order, r);
      if (!v.ok()) stop(v.error().message());
      return *v;
    };
    // The order is part of the digest. It must stay as written here and cannot be taken from the
    // option map, which would sort the keys as character, none, object, place and give another
    // version.
    out->classify_version = version({"character", "place", "object", "none"}, classify);
    // Dereferenced without a check because version() has just run ChoiceOptions on the same record
    // and would have stopped on an error.
    out->classify_options = *classify.ChoiceOptions();
    out->classify_instructions = classify.instructions;
    out->presence_version = version({"present", "mentioned"}, presence);
    out->presence_options = *presence.ChoiceOptions();
    out->presence_instructions = presence.instructions;
    // Only the version is kept for this question; its options and instructions are not exposed
    // here.
    out->relation_version = version({"supported", "unsupported", "unresolved"}, relation);
    return out;
  }();
  return *s;
}

// Fills the two %q and %s placeholders of the classify instructions.
std::string classifyPrompt(const std::string& instructions, const std::string& words, const std::string& key) {
  // The catalogue text itself is the format string, so its wording must keep one %q followed by
  // one %s. The digest covers the text before filling, which gives all items the same predicate
  // version.
  return base::Sprintf(instructions, words, key);
}

}  // namespace

// Parses the stored criteria text on each call. Any failure to read it as an object of strings
// leaves through the single wrapped error at the end, so a partly filled map is never returned.
base::Result<std::map<std::string, std::string>> Record::ChoiceOptions() const {
  // The type is tested before the criteria are parsed, so a question of another type gets this
  // message whatever its criteria look like.
  if (type != "choice") return base::Errorf("questions: %s is a %s, not a %s", capability, type, "choice");
  base::Result<Value> v = bot::providers::ParseJSON(criteria);
  base::Error err;
  if (!v.ok()) {
    err = v.error();
  } else if (!v->is_object()) {
    err = base::Error::New("json: criteria is not an object");
  }
  std::map<std::string, std::string> out;
  if (!err) {
    for (const auto& [k, c] : v->members) {
      if (!c.is_string()) {
        err = base::Errorf("json: criterion %q is not a string", k);
        break;
      }
      out[k] = c.text;
    }
  }
  if (err) return base::Errorf("questions: a choice's criteria is an option map: %w", err);
  return out;
}

// The view refers to static storage and stays valid for the whole run.
std::string_view EmbeddedDocument() { return kDocument; }

// Checks the outer shape and that capabilities are unique. Type, wording and criteria are stored
// unchecked; a wrong type or malformed criteria only shows when ChoiceOptions is called on the
// record.
base::Result<Catalog> LoadText(std::string_view document) {
  base::Result<Value> v = bot::providers::ParseJSON(document);
  // A default Error tests as false and means no failure, so the list check below runs only when
  // parsing succeeded.
  base::Error err = v.ok() ? base::Error() : v.error();
  const Value* list = v.ok() ? v->Find("questions") : nullptr;
  if (!err && (list == nullptr || !list->is_array())) err = base::Error::New("json: questions is not a list");
  if (err) return base::Errorf("questions: decode the embedded catalog: %w", err);
  Catalog out;
  for (const Value& item : list->items) {
    if (!item.is_object()) {
      return base::Errorf("questions: decode the embedded catalog: %w",
                          base::Error::New("json: a question is not an object"));
    }
    Record r;
    // A missing or non-string field reads as an empty string, not as an error. Two questions that
    // both lack a capability therefore collide on the empty key and are reported as recorded
    // twice.
    auto s = [&](const char* key) {
      const Value* m = item.Find(key);
      return m != nullptr && m->is_string() ? m->text : std::string();
    };
    r.capability = s("capability");
    r.version = s("version");
    r.type = s("type");
    r.instructions = s("instructions");
    // Kept as JSON text instead of a map, so the record can hold criteria of any shape until its
    // type is looked at.
    if (const Value* c = item.Find("criteria")) r.criteria = bot::providers::ToJSON(*c);
    // Tested before the insertion, since assigning through the map would silently replace the
    // earlier question.
    if (out.count(r.capability)) return base::Errorf("questions: %s is recorded twice", r.capability);
    out[r.capability] = std::move(r);
  }
  return out;
}

// Parses the document afresh on each call; shipped() is the cached way in.
base::Result<Catalog> Load() { return LoadText(kDocument); }

// Digests the wording a model actually sees, in the given option order. The record's version field
// and type are not part of the input, so raising the version alone leaves the result unchanged,
// while one changed letter in a criterion alters it.
base::Result<std::string> PredicateVersion(const std::vector<std::string>& order, const Record& record) {
  base::Result<std::map<std::string, std::string>> options = record.ChoiceOptions();
  if (!options.ok()) return base::Errorf("decision: %w", options.error());
  // Equal sizes, together with the known-key and no-repeat checks in the loop, make the order a
  // permutation of the options. For two options, {present, present} passes here and fails at its
  // second key.
  if (order.size() != options->size()) {
    return base::Errorf("decision: %s offers %d options, the order names %d", record.capability, options->size(),
                        order.size());
  }
  std::string input = record.instructions;
  std::set<std::string> seen;
  for (const std::string& key : order) {
    auto it = options->find(key);
    if (it == options->end() || !seen.insert(key).second) {
      return base::Errorf("decision: %s does not offer %q exactly once", record.capability, key);
    }
    // NUL marks where each key and criterion begins, so text cannot move between neighbours and
    // still give the same input: key "ab" with "c" differs from key "a" with "bc". Appending the
    // literal "\0" would add nothing, hence push_back.
    input.push_back('\0');
    input += key;
    input.push_back('\0');
    input += it->second;
  }
  std::string name = record.capability;
  // "decision." has 9 characters, so decision.presence becomes presence; a capability without the
  // prefix is used whole.
  if (name.rfind("decision.", 0) == 0) name = name.substr(9);
  return name + "-" + base::Sha256Hex(input).substr(0, 12);
}

// These accessors return references into the shared data, and whichever is called first pays for
// loading it.
const std::string& ClassifyPredicateVersion() { return shipped().classify_version; }
const std::string& PresencePredicateVersion() { return shipped().presence_version; }
const std::string& RelationPredicateVersion() { return shipped().relation_version; }
const std::map<std::string, std::string>& ClassifyOptions() { return shipped().classify_options; }
const std::map<std::string, std::string>& PresenceOptions() { return shipped().presence_options; }

// Index 0 gives item1. Request and answer both derive their ids here, so a change to the form
// stays consistent between them.
std::string ClassifyKey(size_t index) { return "item" + std::to_string(index + 1); }

// Puts all items into one shared state and asks one question per item. The same key labels the
// item's line in the state, appears in its prompt and names its question, which is how the model
// and ClassifyAnswer tell items apart. No items gives only the heading and no questions.
Request ClassifyRequest(const std::vector<ClassifyItem>& items) {
  std::string state =
      "Items extracted from one screenplay scene. Each item is the exact words, then the line they appear in.\n\n";
  Request r;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string key = ClassifyKey(i);
    state +=
        base::Sprintf("%s: %q, line %d: %s", key, items[i].source_phrase, items[i].line_number, items[i].line_text) +
        "\n";
    // The map sorts ids as text, with item10 before item2; this is harmless because answers are
    // looked up by id, not by position.
    r.questions[key] =
        Question{"decision.classify", classifyPrompt(shipped().classify_instructions, items[i].source_phrase, key),
                 ClassifyOptions()};
  }
  r.state = NewState(std::move(state));
  return r;
}

// The chosen option must be in the distribution, and every key of the distribution must have been
// offered; together these prove that the choice itself was offered. Options left out of the
// distribution are accepted, and the probability values are not examined.
base::Error CheckDistribution(const Choice& choice, const std::map<std::string, std::string>& options) {
  if (choice.probabilities.count(choice.option) == 0) {
    return base::Errorf("answer %q is absent from its distribution", choice.option);
  }
  for (const auto& [k, p] : choice.probabilities) {
    if (options.count(k) == 0) return base::Errorf("distribution includes unsupplied option %q", k);
  }
  return base::Error();
}

// The index is the item's zero-based position in the vector given to ClassifyRequest. The returned
// Choice is a copy, independent of the response.
base::Result<Choice> ClassifyAnswer(const Response& response, size_t index) {
  const std::string key = ClassifyKey(index);
  auto it = response.answers.find(key);
  if (it == response.answers.end()) return base::Errorf("decision: no %s answer", key);
  if (base::Error err = CheckDistribution(it->second, ClassifyOptions())) return base::Errorf("decision: %w", err);
  return it->second;
}

// Splits the whole source first, so that the range can be checked against its real line count,
// then joins the wanted lines with plain line feeds.
base::Result<std::string> PresenceSceneText(std::string_view source, int64_t first, int64_t last) {
  // Starting with one empty line makes an empty source one line long, and a final line feed opens
  // another empty line: "a\n" counts as two.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < source.size(); ++i) {
    // Drops a carriage return only directly before a line feed; a lone one stays in the text.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    if (source[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(source[i]);
    }
  }
  const int64_t n = static_cast<int64_t>(lines.size());
  // The three tests together also keep first within n, so the indexing below stays in range.
  if (first < 1 || last < first || last > n) {
    return base::Errorf("decision: presence scene lines %d..%d are outside the %d-line source", first, last, n);
  }
  std::string out;
  for (int64_t i = first; i <= last; ++i) out += lines[i - 1] + "\n";
  return out;
}

// The name is added after the digested instructions, so every entity shares one presence version.
Question PresenceQuestion(std::string_view name) {
  return Question{"decision.presence", shipped().presence_instructions + "\n\nEntity: " + std::string(name),
                  PresenceOptions()};
}

}  // namespace tools::decision::questions
