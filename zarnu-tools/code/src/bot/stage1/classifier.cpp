/*
 * Has a classifier judge the kind of each pending claim and rebuilds the claims whose kind it
 * changes. classifyClaims gathers the records that match no character or location name of the
 * story, sorts them by line and gets one choice for each; where a choice differs, retypeClaims
 * removes the old record and makes a new one through a claimRecords builder, or drops it on
 * "none". Records, items and choices are matched by position, so none of them may be reordered or
 * thinned alone. DecisionClassifier also keeps a running tally of calls, cost and answers.
 */
#include "zarnu-tools/code/src/bot/stage1/classifier.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::bot::stage1 {
namespace {

// Referent kind of a reference -> classification kind.
std::string classificationKindOf(std::string_view referent_kind) {
  // Two vocabularies meet here: "entity" and "location" in records are "character" and "place" to
  // the classifier. recordKindOf is the inverse, so a kind survives the round trip.
  if (referent_kind == "entity") return "character";
  if (referent_kind == "object") return "object";
  if (referent_kind == "location") return "place";
  return "";
}

// Classification kind -> record kind (key word and drop kind).
std::string recordKindOf(std::string_view kind) {
  if (kind == "character") return "entity";
  if (kind == "object") return "object";
  if (kind == "place") return "location";
  return "";
}

// One claim of any record type in a common form: the item goes to the classifier, the event id and
// the span with its continuation are what a rebuild needs, and the name serves the drop list.
struct classifiedRecord {
  ClassificationItem item;
  std::string name;
  std::string event;
  claimSpan span;
};

// Works for all four record types because they share these field names. The head span is stored
// twice, in the item and in the claim span.
template <class R>
classifiedRecord classified(std::string kind, std::string name, const R& r) {
  tolq::SourceSpan head{r.line_number, r.line_text, r.start_byte, r.end_byte, r.source_phrase};
  return {{std::move(kind), head}, std::move(name), r.event_id, {head, r.continuation_spans}};
}

// Makes one record of the newly chosen kind in rec. The caller has already removed the old record
// and filtered out "none".
base::Error retyped(claimRecords& rec, const std::vector<claimEvent>& events, const std::string& option,
                    const classifiedRecord& c) {
  // If a record of the new kind already stands at this span, the claim merges into it: success,
  // with no second record and no drop reason.
  if (!rec.mark(keyOf(recordKindOf(option), c.span.head))) return base::Error();
  const tolq::SourceSpan& head = c.span.head;
  const claimEvent* event = nullptr;
  for (const claimEvent& e : events) {
    if (e.id == c.event) {
      event = &e;
      break;
    }
  }
  if (!event) {
    return base::Errorf("retype %q at line %d: event %s is not in the scene", head.source_phrase, head.line_number,
                        c.event);
  }
  // The event decides the form of objects and places: an appearance in an action event, a
  // reference in any other.
  bool action = event->kind == "action_";
  if (option == "character") {
    // The choice says nothing about entity kind or presence, so a retyped person is entered as a
    // present individual.
    return rec.entity({head.source_phrase, "individual", "present", head, c.span.continuation, *event});
  }
  if (option == "object") {
    std::string noun = claimDisplayNoun(head.source_phrase);
    return action ? rec.objectAppearance(noun, *event, c.span) : rec.reference("object", noun, "", *event, c.span);
  }
  if (option == "place") {
    return action ? rec.locationAppearance(head.source_phrase, *event, c.span)
                  : rec.reference("location", head.source_phrase, "", *event, c.span);
  }
  // Reached for an option that is none of the three kinds; the whole retyping then fails.
  return base::Errorf("retype %q at line %d: %q is not a kind", head.source_phrase, head.line_number, option);
}

// Removes the records whose key is in changed and keeps the others in order. The kind function
// must return the classifier's word, because the keys in changed were made with it.
template <class R, class Kind>
void removeChanged(std::vector<R>& list, const std::set<claimKey>& changed, Kind kind) {
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [&](const R& r) {
                       tolq::SourceSpan head{r.line_number, r.line_text, r.start_byte, r.end_byte, r.source_phrase};
                       return changed.count(keyOf(kind(r), head)) > 0;
                     }),
      list.end());
}

template <class R>
tolq::SourceSpan headOf(const R& r) {
  return {r.line_number, r.line_text, r.start_byte, r.end_byte, r.source_phrase};
}

base::Error retypeClaims(std::string_view scene_id, std::string_view source_hash, const std::vector<claimEvent>& events,
                         PendingSceneClaims* claims, const std::map<claimKey, classifiedRecord>& changed,
                         const claimIdentities& identities, const std::vector<decision::Choice>& choices,
                         const std::vector<classifiedRecord>& records) {
  std::set<claimKey> keys;
  for (const auto& [k, v] : changed) keys.insert(k);
  // These keys say "character" and "place", while the builder's keys below say "entity" and
  // "location". With the wrong set of words the lookup would find nothing and the old records
  // would stay beside the new ones.
  removeChanged(claims->entity_appearances, keys, [](const auto&) { return std::string("character"); });
  removeChanged(claims->objects, keys, [](const auto&) { return std::string("object"); });
  removeChanged(claims->locations, keys, [](const auto&) { return std::string("place"); });
  removeChanged(claims->references, keys,
                [](const tolq::Reference& r) { return classificationKindOf(r.referent_kind); });
  claimRecords rec(std::string(scene_id), std::string(source_hash), &identities);
  // Marks what is left, and must come after the removal. Suppose an object and a place at one span
  // trade kinds: both old keys are free by now, so both new records are made. Marked earlier, each
  // would block the other.
  for (const auto& r : claims->entity_appearances) rec.mark(keyOf("entity", headOf(r)));
  for (const auto& r : claims->objects) rec.mark(keyOf("object", headOf(r)));
  for (const auto& r : claims->locations) rec.mark(keyOf("location", headOf(r)));
  for (const auto& r : claims->references) rec.mark(keyOf(r.referent_kind, headOf(r)));
  for (size_t i = 0; i < records.size() && i < choices.size(); ++i) {
    const classifiedRecord& c = records[i];
    const decision::Choice& choice = choices[i];
    // The record was not removed, so there is nothing to rebuild.
    if (choice.option == c.item.kind) continue;
    if (choice.option == "none") {
      auto p = choice.probabilities.find("none");
      double none = p == choice.probabilities.end() ? 0 : p->second;
      claims->dropped_claims.push_back(
          {recordKindOf(c.item.kind), c.name,
           base::Sprintf("classified as none (p=%.2f) at line %d", none, c.span.head.line_number)});
      continue;
    }
    if (base::Error err = retyped(rec, events, choice.option, c)) return err;
  }
  // New records go behind the kept ones and the lists are not sorted again, so their order is no
  // longer by line.
  for (auto& r : rec.entity_appearances) claims->entity_appearances.push_back(std::move(r));
  for (auto& r : rec.object_appearances) claims->objects.push_back(std::move(r));
  for (auto& r : rec.location_appearances) claims->locations.push_back(std::move(r));
  for (auto& r : rec.references) claims->references.push_back(std::move(r));
  return base::Error();
}

}  // namespace

// What was spent after the snapshot earlier, which must come from the same tally. With 3 answers
// then and 5 now, the last 2 remain; the min keeps the start within the list. Provider and model
// names are those of the later state.
ClassificationSpend ClassificationSpend::since(const ClassificationSpend& earlier) const {
  ClassificationSpend out = *this;
  out.calls = calls - earlier.calls;
  out.cost_usd = cost_usd - earlier.cost_usd;
  out.answers.assign(answers.begin() + static_cast<std::ptrdiff_t>(std::min(earlier.answers.size(), answers.size())),
                     answers.end());
  return out;
}

DecisionClassifier::DecisionClassifier(std::shared_ptr<decision::Client> client, std::string provider)
    : client_(std::move(client)) {
  spend_.provider = std::move(provider);
}

std::shared_ptr<DecisionClassifier> NewDecisionClassifier(std::shared_ptr<decision::Client> client,
                                                          std::string provider) {
  return std::make_shared<DecisionClassifier>(std::move(client), std::move(provider));
}

base::Result<std::vector<decision::Choice>> DecisionClassifier::Classify(const base::Context& ctx,
                                                                         std::string_view scene_id,
                                                                         const std::vector<ClassificationItem>& items) {
  // Nothing to ask means no request, and the call count stays as it is.
  if (items.empty()) return std::vector<decision::Choice>{};
  // Counted before the request, so a failed call is in the tally too.
  ++spend_.calls;
  std::vector<decision::questions::ClassifyItem> qs;
  for (const ClassificationItem& it : items)
    qs.push_back({it.span.source_phrase, it.span.line_number, it.span.line_text});
  base::Result<decision::Response> resp = client_->Choice(ctx, decision::questions::ClassifyRequest(qs));
  if (!resp.ok()) return base::Errorf("classify %d extracted items: %w", items.size(), resp.error());
  // The cost is added before any answer is read, so it stays counted when an answer turns out
  // unreadable.
  spend_.cost_usd += resp->cost;
  // An empty name in the response does not overwrite one reported earlier.
  if (!resp->model.empty()) spend_.model = resp->model;
  if (!resp->provider.empty()) spend_.reported_provider = resp->provider;
  std::vector<decision::Choice> out;
  for (size_t i = 0; i < items.size(); ++i) {
    base::Result<decision::Choice> c = decision::questions::ClassifyAnswer(*resp, i);
    // One unreadable answer fails the whole call, but the answers before it stay in the tally.
    if (!c.ok()) {
      return base::Errorf("classify %q at line %d: %w", items[i].span.source_phrase, items[i].span.line_number,
                          c.error());
    }
    spend_.answers.push_back({std::string(scene_id), items[i].span, items[i].kind, c->option, c->probabilities});
    out.push_back(*c);
  }
  return out;
}

// Answers each item with the kind it came with, so classifyClaims finds no change and leaves the
// claims as they are.
base::Result<std::vector<decision::Choice>> keepExtractedKinds::Classify(const base::Context&, std::string_view,
                                                                         const std::vector<ClassificationItem>& items) {
  std::vector<decision::Choice> out;
  for (const ClassificationItem& it : items) out.push_back({it.kind, {}, 0});
  return out;
}

foundational::foundational(const tolq::Story& story) {
  if (story.characters) {
    for (const auto& c : *story.characters) names_.insert(tolq::NormalizeName(c.name));
  }
  if (story.locations) {
    for (const auto& l : *story.locations) names_.insert(tolq::NormalizeName(l.name));
  }
}

// True when at least one of the names is a story name; both sides are normalised, so spelling
// variants that normalise alike match.
bool foundational::holds(const std::vector<std::string>& names) const {
  for (const std::string& n : names) {
    if (names_.count(tolq::NormalizeName(n))) return true;
  }
  return false;
}

// The claims are untouched if classification fails. An error during retyping comes after records
// were taken out, so claims is then incomplete.
base::Error classifyClaims(const base::Context& ctx, StageOneClassifier& classifier, std::string_view scene_id,
                           std::string_view source_hash, const tolq::Story& story,
                           const std::vector<claimEvent>& events, const claimIdentities& identities,
                           PendingSceneClaims* claims) {
  foundational known(story);
  std::vector<classifiedRecord> records;
  for (const auto& r : claims->entity_appearances) {
    // A character or location name from the screenplay is settled and not asked about; a match of
    // either the name or the source phrase is enough.
    if (!known.holds({r.name, r.source_phrase})) records.push_back(classified("character", r.name, r));
  }
  for (const auto& r : claims->objects) {
    if (!known.holds({r.source_phrase})) records.push_back(classified("object", r.source_phrase, r));
  }
  for (const auto& r : claims->locations) {
    if (!known.holds({r.source_phrase})) records.push_back(classified("place", r.source_phrase, r));
  }
  for (const auto& r : claims->references) {
    if (!known.holds({r.name, r.source_phrase})) {
      records.push_back(classified(classificationKindOf(r.referent_kind), r.name, r));
    }
  }
  // Sorting comes before the items are copied out, so both lists share one order. Being stable, it
  // keeps entities, objects, places and references in that sequence within a line.
  std::stable_sort(records.begin(), records.end(), [](const classifiedRecord& a, const classifiedRecord& b) {
    return a.span.head.line_number < b.span.head.line_number;
  });
  std::vector<ClassificationItem> items;
  for (const classifiedRecord& r : records) items.push_back(r.item);
  base::Result<std::vector<decision::Choice>> choices = classifier.Classify(ctx, scene_id, items);
  if (!choices.ok()) return base::Errorf("classify scene %s: %w", scene_id, choices.error());
  // The loops that follow pair choices with records by index, which needs equal lengths.
  if (choices->size() != items.size()) {
    return base::Errorf("classify scene %s: %d choices for %d items", scene_id, choices->size(), items.size());
  }
  std::map<claimKey, classifiedRecord> changed;
  for (size_t i = 0; i < records.size(); ++i) {
    // "none" differs from every kind, so a claim to be dropped counts as changed too.
    if ((*choices)[i].option != records[i].item.kind) {
      changed.insert_or_assign(keyOf(records[i].item.kind, records[i].span.head), records[i]);
    }
  }
  if (changed.empty()) return base::Error();
  return retypeClaims(scene_id, source_hash, events, claims, changed, identities, *choices, records);
}

}  // namespace tools::bot::stage1
