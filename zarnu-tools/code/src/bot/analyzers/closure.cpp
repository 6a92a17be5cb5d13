/*
 * Turns the analyses of earlier scenes into a numbered list of story threads for the closing scene
 * and checks the answer that comes back. closureThreads builds the list under H labels and
 * renderClosureThreads prints it, while sceneSchemaFor decides whether the schema asks for
 * closure. guardClosure then needs the same thread list, since settleClosure matches entries by
 * those labels. The closing scene is one that is last but not first, and schema and guard must
 * apply that same test. Entries taken out are recorded as reviews, whereas unreadable input is
 * returned as an error.
 */
#include "zarnu-tools/code/src/bot/analyzers/closure.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"

namespace tools::bot::analyzers {
namespace {

using Kind = tolq::JsonValue::Kind;

// Used for building comparison keys, not for display. It changes ASCII letters only; other bytes,
// such as accented UTF-8 letters, pass through as they are.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

base::Result<tolq::JsonValue> readAnswer(std::string_view answer) {
  tolq::JsonValue v;
  if (base::Error err = jsonx::Unmarshal(answer, &v)) return base::Errorf("read the scene response: %w", err);
  if (v.kind != Kind::kObject) {
    return base::Errorf("read the scene response: %w", base::Error::New("the answer is not a JSON object"));
  }
  return v;
}

// Reads the closure list in typed form while the guard keeps the full JSON tree for the remaining
// fields. The descriptor is built on first use and never deleted, so references to it stay valid
// until the process ends.
struct closureOnly {
  std::vector<ClosureThread> closure;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("closure", &closureOnly::closure)});
    return *d;
  }
};

// A thread while the list is built.
struct thread {
  int64_t scene = 0;
  int64_t order = 0;
  std::string text;
};

}  // namespace

const jsonx::RecordDesc& recordNarrative::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("story_role", &recordNarrative::story_role),
      jsonx::Field("emotional_tone", &recordNarrative::emotional_tone),
      jsonx::Field("plot_beats", &recordNarrative::plot_beats),
      jsonx::Field("themes", &recordNarrative::themes),
  });
  return *d;
}

const jsonx::RecordDesc& recordSpeaker::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &recordSpeaker::name),
      jsonx::Field("goal", &recordSpeaker::goal),
      jsonx::Field("emotional_state", &recordSpeaker::emotional_state),
  });
  return *d;
}

const jsonx::RecordDesc& recordInteraction::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("from", &recordInteraction::from),
      jsonx::Field("to", &recordInteraction::to),
      jsonx::Field("interaction_type", &recordInteraction::interaction_type),
      jsonx::Field("description", &recordInteraction::description),
  });
  return *d;
}

const jsonx::RecordDesc& recordArcMoment::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("character", &recordArcMoment::character),
      jsonx::Field("arc_type", &recordArcMoment::arc_type),
      jsonx::Field("description", &recordArcMoment::description),
      jsonx::Field("emotional_shift", &recordArcMoment::emotional_shift),
  });
  return *d;
}

const jsonx::RecordDesc& sceneRecordFields::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("title", &sceneRecordFields::title),
      jsonx::Field("summary", &sceneRecordFields::summary),
      jsonx::Field("narrative", &sceneRecordFields::narrative),
      jsonx::Field("speaking_characters", &sceneRecordFields::speaking_characters),
      jsonx::Field("character_interactions", &sceneRecordFields::character_interactions),
      jsonx::Field("arc_moments", &sceneRecordFields::arc_moments),
  });
  return *d;
}

base::Result<sceneRecordFields> readSceneRecord(int64_t number, std::string_view artifact) {
  sceneRecordFields f;
  if (base::Error err = jsonx::Unmarshal(artifact, &f)) {
    return base::Errorf("scene %d's analysis does not read as a scene analysis: %w", number, err);
  }
  return f;
}

// Makes the goal fit after "wants": "To find her" becomes "to find her". The space is part of the
// test, so "Tomorrow's train" is unchanged.
std::string goalText(const std::string& goal) {
  if (goal.rfind("To ", 0) == 0) return "to " + goal.substr(3);
  return goal;
}

// Keeps the latest want per speaker, the latest interaction per pair and the first telling of a
// change. "Latest" follows the order of records, so the caller has to pass them in story order.
// One unreadable record fails the whole list.
base::Result<std::vector<std::shared_ptr<const PromptThread>>> closureThreads(
    const std::vector<earlierRecord>& records) {
  std::map<std::string, thread> wants;
  std::map<std::string, thread> interactions;
  std::vector<thread> changes;
  std::set<std::string> seen_changes;
  int64_t counter = 0;
  for (const earlierRecord& r : records) {
    base::Result<sceneRecordFields> f = readSceneRecord(r.number, r.artifact);
    if (!f.ok()) return f.error();
    for (const recordSpeaker& s : f->speaking_characters) {
      ++counter;
      // Assignment replaces the earlier want along with its order. If ANNA wants one thing at
      // count 1 and another at count 9, just the second remains and it sorts at 9.
      wants[upper(s.name)] = {r.number, counter,
                              base::Sprintf("%s wants %s; %s (scene %d)", s.name, goalText(s.goal), s.emotional_state,
                                            r.number)};
    }
    for (const recordInteraction& i : f->character_interactions) {
      ++counter;
      std::string a = upper(i.from);
      std::string b = upper(i.to);
      // Ordering the two names gives Anna to Bob and Bob to Anna the same key, so a later exchange
      // replaces the earlier one whoever starts it. The text below still uses the original
      // direction.
      if (b < a) std::swap(a, b);
      // The zero byte keeps names from running together: without it "AB" with "C" and "A" with
      // "BC" would share a key.
      interactions[a + std::string(1, '\0') + b] = {
          r.number, counter,
          base::Sprintf("%s to %s, %s: %s (scene %d)", i.from, i.to, i.interaction_type, i.description, r.number)};
    }
    for (const recordArcMoment& m : f->arc_moments) {
      ++counter;
      std::string text =
          base::Sprintf("%s changes, %s: %s; %s", m.character, m.arc_type, m.description, m.emotional_shift);
      // The comparison ignores ASCII case and leaves out the scene number, so a change repeated in
      // scenes 2 and 5 stays once, marked scene 2.
      if (!seen_changes.insert(upper(text)).second) continue;
      changes.push_back({r.number, counter, base::Sprintf("%s (scene %d)", text, r.number)});
    }
  }
  std::vector<thread> all = changes;
  for (auto& [key, t] : wants) all.push_back(t);
  for (auto& [key, t] : interactions) all.push_back(t);
  std::sort(all.begin(), all.end(), [](const thread& a, const thread& b) { return a.order < b.order; });
  std::vector<std::shared_ptr<const PromptThread>> out;
  for (size_t i = 0; i < all.size(); ++i) {
    out.push_back(std::make_shared<const PromptThread>(PromptThread{base::Sprintf("H%d", i + 1), all[i].text}));
  }
  return out;
}

std::string renderClosureThreads(const std::vector<std::shared_ptr<const PromptThread>>& threads) {
  std::string out;
  for (const auto& t : threads) out += base::Sprintf("%s. %s\n", t->label, t->text);
  return out;
}

// A story with a single scene is both first and last and gets no closure, as there is no earlier
// scene whose threads it could close.
base::Result<std::string> sceneSchemaFor(std::string_view schema, bool is_first, bool is_last) {
  tolq::JsonValue v;
  if (base::Error err = jsonx::Unmarshal(schema, &v)) return base::Errorf("read the scene schema: %w", err);
  if (v.kind != Kind::kObject) {
    return base::Errorf("read the scene schema: %w", base::Error::New("the schema is not a JSON object"));
  }
  tolq::JsonValue* properties = nullptr;
  if (auto it = v.object.find("properties"); it != v.object.end() && it->second.kind == Kind::kObject) {
    properties = &it->second;
  }
  const bool has_closure = properties != nullptr && properties->object.count("closure") != 0;
  if (!(is_last && !is_first)) {
    if (!has_closure) return std::string(schema);
    // This edits v through the pointer. The required list is not touched, so the incoming schema
    // must not already require closure.
    properties->object.erase("closure");
  } else {
    if (!has_closure) return base::Error::New("the scene schema declares no closure list for the closing scene");
    // Indexing creates the entry when the schema has no required list; a value of another kind is
    // replaced by an empty array.
    tolq::JsonValue& required = v.object["required"];
    if (required.kind != Kind::kArray) required = tolq::JsonValue::Array({});
    required.array.push_back(tolq::JsonValue::String("closure"));
  }
  return jsonx::Marshal(v);
}

// An empty reason means the entry is accepted, and evidence then holds event identifiers in place
// of labels.
settledThread settleThread(const ClosureThread& entry, const SceneStage1Context& stage1) {
  settledThread out;
  const std::vector<std::string>& statuses = ClosureStatuses();
  if (std::find(statuses.begin(), statuses.end(), entry.status) == statuses.end()) {
    out.reason = "the status is not resolved, left_open or not_addressed";
    return out;
  }
  for (const std::string& label : entry.evidence_event_ids) {
    auto id = stage1.labels.find(label);
    // A label has to be known and its event has to belong to this scene. The order matters, as id
    // can be read only once the first test has passed.
    if (id == stage1.labels.end() || stage1.scene_events.count(id->second) == 0) {
      out.evidence.clear();
      out.reason = base::Sprintf("%q is not an event of this scene", label);
      return out;
    }
    out.evidence.push_back(id->second);
  }
  if (entry.status == "not_addressed") {
    if (!entry.evidence_event_ids.empty()) {
      out.evidence.clear();
      out.reason = "a thread this scene does not address cites no event";
    }
    return out;
  }
  if (entry.evidence_event_ids.empty()) out.reason = "a thread resolved or left open here cites no event of this scene";
  return out;
}

// Reviews name an entry by its position in the original answer, so closure[2] is still the third
// entry after earlier ones were removed.
std::vector<ClosureThread> settleClosure(const std::vector<ClosureThread>& entries, const SceneStage1Context& stage1,
                                         const std::vector<std::shared_ptr<const PromptThread>>& offered,
                                         std::vector<ResponseReview>* reviews) {
  std::map<std::string, const PromptThread*> by_label;
  for (const auto& t : offered) by_label.emplace(t->label, t.get());
  std::set<std::string> answered;
  std::vector<ClosureThread> kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ClosureThread& e = entries[i];
    auto removed = [&](std::string reason) {
      reviews->push_back({base::Sprintf("closure[%d]", i), e.thread, "removed", std::move(reason)});
    };
    auto offer = by_label.find(e.thread);
    if (offer == by_label.end()) {
      removed("not an H label of a thread this scene was offered");
      continue;
    }
    // A label counts as answered before its entry is checked. If H1 comes first with a bad status
    // and then with a good one, both are removed and H1 is not reported as missing.
    if (!answered.insert(e.thread).second) {
      removed("the thread is already answered");
      continue;
    }
    settledThread s = settleThread(e, stage1);
    if (!s.reason.empty()) {
      removed(s.reason);
      continue;
    }
    // The kept entry carries the thread's text instead of its H label, which is just a position in
    // the offered list.
    kept.push_back({offer->second->text, e.status, std::move(s.evidence)});
  }
  for (const auto& t : offered) {
    if (answered.count(t->label) != 0) continue;
    reviews->push_back({"closure", t->label + " " + t->text, "missing", "a thread this scene was offered has no answer"});
  }
  return kept;
}

base::Result<guardedAnswer> guardClosure(std::string_view answer, const SceneStage1Context* stage1, bool is_first,
                                         bool is_last,
                                         const std::vector<std::shared_ptr<const PromptThread>>& threads) {
  base::Result<tolq::JsonValue> v = readAnswer(answer);
  if (!v.ok()) return v.error();
  closureOnly c;
  if (base::Error err = jsonx::Unmarshal(answer, &c)) return base::Errorf("read closure: %w", err);
  guardedAnswer out;
  const bool has_closure = v->object.count("closure") != 0;
  if (!(is_last && !is_first)) {
    for (size_t i = 0; i < c.closure.size(); ++i) {
      out.reviews.push_back(
          {base::Sprintf("closure[%d]", i), c.closure[i].thread, "removed", "only the closing scene reports closure"});
    }
    if (!has_closure) {
      out.answer = std::string(answer);
      return out;
    }
    v->object.erase("closure");
  } else {
    if (!has_closure) return base::Error::New("the closing scene's answer carries no closure list");
    // Needed just here: other scenes return before the events are consulted, so they may pass
    // null.
    if (stage1 == nullptr) {
      return base::Error::New("the closing scene's closure cannot be checked without its Stage 1 events");
    }
    std::vector<ClosureThread> kept = settleClosure(c.closure, *stage1, threads, &out.reviews);
    // Writing the typed list out and reading it back turns it into a JsonValue that fits in the
    // answer tree.
    base::Result<std::string> bytes = jsonx::Marshal(kept);
    if (!bytes.ok()) return bytes.error();
    tolq::JsonValue list;
    if (base::Error err = jsonx::Unmarshal(*bytes, &list)) return err;
    v->object["closure"] = std::move(list);
  }
  base::Result<std::string> bytes = jsonx::Marshal(*v);
  if (!bytes.ok()) return bytes.error();
  out.answer = std::move(*bytes);
  return out;
}

// A single-scene story may keep "inciting" but loses "midpoint"; an opening scene followed by
// others keeps either. A missing or non-array arc_moments is passed through.
base::Result<guardedAnswer> guardArcMilestones(std::string_view answer, bool is_first, bool is_last) {
  base::Result<tolq::JsonValue> v = readAnswer(answer);
  if (!v.ok()) return v.error();
  guardedAnswer out;
  if (auto moments = v->object.find("arc_moments"); moments != v->object.end() && moments->second.kind == Kind::kArray) {
    for (size_t i = 0; i < moments->second.array.size(); ++i) {
      tolq::JsonValue& entry = moments->second.array[i];
      if (entry.kind != Kind::kObject) continue;
      auto m = entry.object.find("milestone_type");
      if (m == entry.object.end() || m->second.kind != Kind::kString || m->second.string.empty()) continue;
      const std::string& value = m->second.string;
      std::string reason;
      if (!is_first && !is_last) {
        reason =
            "a middle scene carries no story-position milestone; where a change sits in the story is settled in "
            "character analysis, after every scene";
      } else if (value == "inciting" && !is_first) {
        reason = "only the opening scene may mark \"inciting\"";
      } else if (value == "midpoint" && is_last) {
        reason = "the closing scene is not the story's midpoint";
      }
      if (reason.empty()) continue;
      // value refers to the string inside m->second, so the review has to copy it before the next
      // line blanks it. The moment itself stays in the list.
      out.reviews.push_back({base::Sprintf("arc_moments[%d].milestone_type", i), value, "removed", reason});
      m->second = tolq::JsonValue::String("");
    }
  }
  base::Result<std::string> bytes = jsonx::Marshal(*v);
  if (!bytes.ok()) return bytes.error();
  out.answer = std::move(*bytes);
  return out;
}

}  // namespace tools::bot::analyzers
