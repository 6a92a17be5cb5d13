/*
 * Turns a place's record into a stored location analysis. locationCalls loads the record and
 * builds its model calls, analyzeLocation asks them in order and collects the answers by part, and
 * RenderPrompt stops at the prompts instead. Parts that need no model call, such as the facts and
 * the story of a one-scene place, are derived from the record. The mention wordings are settled
 * before the connections, which are partly made from them. Everything ends up in one answers map
 * that is encoded to JSON, and the summary fields are read back from that JSON.
 */
#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "zarnu-tools/code/src/bot/analyzers/locationanalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/characterguards.h"
#include "zarnu-tools/code/src/bot/analyzers/entitycalls.h"
#include "zarnu-tools/code/src/bot/analyzers/locationguards.h"
#include "zarnu-tools/code/src/bot/analyzers/placeconnections.h"
#include "zarnu-tools/code/src/bot/analyzers/placementions.h"
#include "zarnu-tools/code/src/bot/analyzers/placerecord.h"
#include "zarnu-tools/code/src/bot/analyzers/tables.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::analyzers {

base::Error buildLocationCalls(const BaseAnalyzer& base, const base::Context& ctx, locationWork* w) {
  if (w->rec.scenes.empty() && w->rec.mentioned_in.empty()) return ErrPlaceWithoutScenes();
  auto call = [](const std::string& part, std::string record) {
    return newRecordCall("location", part, std::move(record));
  };
  // A place with 3 scenes gets story and setting, one with 1 scene gets setting only, and one that
  // is merely spoken of gets story without setting. The one-scene story is filled in later by
  // sceneStory, so this condition and the one in analyzeLocation must stay in step.
  if (w->rec.scenes.size() != 1) w->calls.push_back(call("story", w->rec.storyRecord()));
  if (!w->rec.scenes.empty()) w->calls.push_back(call("setting", w->rec.settingRecord()));
  if (!w->rec.mentions.empty()) w->calls.push_back(call("mentions", w->rec.mentionsRecord()));
  for (recordCall& c : w->calls) {
    // An error here leaves the list with some schemas compiled and some not, so the work must be
    // dropped, as locationCalls does.
    if (base::Error err = compileCallSchema(base, ctx, &c)) return err;
  }
  return base::Error();
}

namespace {

using tolq::JsonValue;
using Kind = tolq::JsonValue::Kind;

base::Result<locationWork> locationCalls(const LocationAnalyzer& a, const base::Context& ctx, const std::string& id) {
  // The analyzer's own tolq_path wins, and base_dir is only the fallback when that path is empty.
  const std::string root = a.base.tolq_path.empty() ? a.base_dir : a.base.tolq_path;
  if (root.empty()) {
    return errors::NewBotError(errors::kCodeGeneral,
                               "location analysis reads the package's scene records and script lines, and no "
                               "package path was given");
  }
  base::Result<placeRecord> rec = loadPlaceRecord(ctx, root, id);
  if (!rec.ok()) return base::Errorf("read the place's record: %w", rec.error());
  locationWork w;
  w.rec = std::move(*rec);
  if (base::Error err = buildLocationCalls(a.base, ctx, &w)) return err;
  return w;
}


// Turns a tally into a JSON object with one number per key. An empty tally gives an empty object,
// not null.
JsonValue counts(const std::map<std::string, int64_t>& m) {
  std::map<std::string, JsonValue> o;
  for (const auto& [k, n] : m) o[k] = JsonValue::Number(static_cast<double>(n));
  return JsonValue::Object(std::move(o));
}

// Fills the short fields of the analysis from its encoded answers. Text that does not parse
// strictly leaves them as they were and reports nothing, so the analysis itself still succeeds.
void summariseLocation(LocationAnalysis* out, const std::string& encoded) {
  JsonValue all;
  if (all.UnmarshalJSON(encoded, jsonx::Strict())) return;
  // A missing member and one of another kind both read as an empty string, so an unexpected shape
  // cannot stop the summary.
  auto str = [](const JsonValue* v) { return v != nullptr && v->kind == Kind::kString ? v->string : std::string(); };
  if (const JsonValue* story = member(all, "story")) {
    out->summary = str(member(*story, "summary"));
    if (const JsonValue* role = member(*story, "role")) out->significance = str(member(*role, "weight"));
  }
  if (const JsonValue* setting = member(all, "setting")) {
    out->mood = str(member(*setting, "atmosphere"));
    if (const JsonValue* changes = member(*setting, "changes"); changes != nullptr && changes->kind == Kind::kArray) {
      // An entry without a text still adds an empty string, which keeps out->changes the same
      // length as the array.
      for (const JsonValue& c : changes->array) out->changes.push_back(str(member(c, "change")));
    }
  }
}

}  // namespace

// Builds the story from the first scene's analysis lines, with no events, a change of kind "none"
// and the weight "passing". The "source" member marks it as taken from the scene. With no scene or
// no matching line the summary is empty.
JsonValue sceneStory(const placeRecord& rec) {
  std::string summary;
  if (!rec.scenes.empty()) {
    for (const std::string& line : rec.scenes.front().analysis) {
      // The prefix is 14 characters long with its trailing space, so substr(14) keeps just the
      // text after it. If several lines carry the prefix, the last one wins.
      if (line.rfind("What happens: ", 0) == 0) summary = line.substr(14);
    }
  }
  return JsonValue::Object(
      {{"summary", jsonString(summary)},
       {"events", JsonValue::Array({})},
       {"change", JsonValue::Object({{"kind", jsonString("none")},
                                     {"what", jsonString("")},
                                     {"phases", JsonValue::Array({})},
                                     {"scenes", JsonValue::Array({})}})},
       {"role", JsonValue::Object({{"weight", jsonString("passing")}, {"function", jsonString("")}})},
       {"source", jsonString("scene")}});
}

// Builds the facts by walking the record's scenes, spoken lines and parts in their stored order.
// The tallies cover just the scenes that state a value: with three scenes of which one has an
// empty kind, the interior_exterior numbers add up to 2.
JsonValue locationFacts(const placeRecord& rec) {
  std::vector<JsonValue> scenes, spoken, parts;
  std::map<std::string, int64_t> kinds, times;
  for (const placeScene& s : rec.scenes) {
    std::map<std::string, JsonValue> o{{"label", jsonString(s.label)},
                                       {"number", JsonValue::Number(static_cast<double>(s.number))},
                                       {"slugline", jsonString(s.slugline)},
                                       {"characters", jsonStrings(s.characters)}};
    // The part is left out when empty, so a reader must test for the key.
    if (!s.part.empty()) o["part"] = jsonString(s.part);
    scenes.push_back(JsonValue::Object(std::move(o)));
    if (!s.kind.empty()) kinds[s.kind]++;
    if (!s.time_of_day.empty()) times[s.time_of_day]++;
  }
  for (const labelledLine& l : rec.mentioned_in) {
    spoken.push_back(JsonValue::Object({{"scene", jsonString(l.scene)}, {"text", jsonString(l.text)}}));
  }
  for (const placePart& p : rec.parts) {
    parts.push_back(JsonValue::Object({{"id", jsonString(p.id)},
                                       {"name", jsonString(p.name)},
                                       {"scenes", JsonValue::Number(static_cast<double>(p.scenes))}}));
  }
  return JsonValue::Object({{"scenes", JsonValue::Array(std::move(scenes))},
                            {"interior_exterior", counts(kinds)},
                            {"time_of_day", counts(times)},
                            {"spoken_of", JsonValue::Array(std::move(spoken))},
                            {"parts", JsonValue::Array(std::move(parts))}});
}

// Expects work as buildLocationCalls left it, since the story and mentions steps below rely on
// which calls were made. The first failed call, decision or encoding ends the analysis with an
// error, and no partial result is returned.
base::Result<LocationAnalysis> analyzeLocation(const LocationAnalyzer& a, const base::Context& ctx,
                                               const std::string& location_id, locationWork* work) {
  const placeRecord& rec = work->rec;
  LocationAnalysis out;
  out.location_id = location_id;
  out.name = rec.name;
  out.created_at.time = base::Now();
  std::map<std::string, JsonValue> answers;
  std::map<std::string, std::string> texts;
  // Each part starts with an empty list, so a part that was not asked still appears in the stored
  // review, and the merge notes below have an array to go into.
  std::map<std::string, JsonValue> review{
      {"story", JsonValue::Array({})}, {"setting", JsonValue::Array({})}, {"mentions", JsonValue::Array({})}};
  std::vector<std::string> user_prompts;
  for (recordCall& call : work->calls) {
    base::Result<entityAnswer> answer = askRecordCall(a.base, 0, ctx, call, location_id, rec.name, false);
    if (!answer.ok()) return base::Errorf("Analyze %s: %w", call.part, answer.error());
    answers[call.part] = std::move(*answer->answer);
    texts[call.part] = answer->json;
    // The guards only add notes; an answer with problems is still kept and stored.
    review[call.part] = jsonStrings(locationGuards(call.part, answer->user_prompt, answer->json, rec));
    // Each call overwrites the system prompt, so the last call's one is stored, while the user
    // prompts of all calls are joined further down.
    out.system_prompt = answer->system_prompt;
    user_prompts.push_back(answer->user_prompt);
  }
  if (rec.scenes.size() == 1) answers["story"] = sceneStory(rec);

  // The wordings, settled with the decision model when one is set.
  std::vector<locationWording> wordings;
  std::optional<tieDecisionCall> mention_call;
  if (!rec.mentions.empty()) {
    // A record with mentions always had a mentions call built, so its text is present here. The
    // text is decoded again into the typed form that the merge works on.
    base::Result<locationAnswer> mention_answer = decodeLocationAnswer(texts["mentions"]);
    if (!mention_answer.ok()) {
      return base::Errorf("Analyze: %w", base::Errorf("read the mentions answer: %w", mention_answer.error()));
    }
    std::optional<placeDecisions> decided;
    if (a.decider) {
      base::Result<placeDecisions> d = decidePlaceMentions(ctx, *a.decider, rec);
      if (!d.ok()) return base::Errorf("Analyze: %w", d.error());
      decided = std::move(*d);
      mention_call = decided->call;
    }
    // Without a decider the merge gets a null pointer and has the model's answer alone to go by.
    // The pointer refers into decided, which must therefore outlive this call.
    auto [settled, notes] = mergePlaceMentions(rec, decided ? &decided->kept : nullptr, *mention_answer);
    wordings = std::move(settled);
    for (const std::string& n : notes) review["mentions"].array.push_back(jsonString(n));
  }
  std::vector<JsonValue> stored_wordings;
  for (const locationWording& w : wordings) stored_wordings.push_back(w.ToJSON());
  std::map<std::string, JsonValue> mentions{{"wordings", JsonValue::Array(std::move(stored_wordings))}};
  if (mention_call) mentions["decision"] = mention_call->ToJSON();
  // Replaces the raw mentions answer with the settled wordings. The key is set for a place without
  // mentions too, with an empty wordings list.
  answers["mentions"] = JsonValue::Object(std::move(mentions));

  // Connections: the decided ones, then those the wordings make.
  decidedConnections decided;
  if (a.decider) {
    base::Result<decidedConnections> d = decideConnections(ctx, *a.decider, rec);
    if (!d.ok()) return base::Errorf("Analyze: %w", d.error());
    decided = std::move(*d);
  }
  // This copies the decided connections, because mentionConnections still needs the list on the
  // next line to skip places already joined to this one.
  std::vector<locationConnection> all = decided.connections;
  for (locationConnection& c : mentionConnections(rec, wordings, decided.connections)) all.push_back(std::move(c));
  std::vector<JsonValue> connections;
  for (const locationConnection& c : all) connections.push_back(c.ToJSON());
  answers["connections"] = JsonValue::Array(std::move(connections));
  // Null here records that no decision call was made, either for want of a decider or because the
  // record has no connecting lines.
  answers["_connections_decision"] = decided.call ? decided.call->ToJSON() : JsonValue::Null();
  answers["_response_review"] = JsonValue::Object(std::move(review));
  std::map<std::string, JsonValue> scenes;
  // Keyed by scene label, so that the labels used in the answers can be traced back to the stored
  // scenes.
  for (const placeScene& s : rec.scenes) scenes[s.label] = storedScene(s.id, s.number, s.slugline);
  answers["_scenes"] = JsonValue::Object(std::move(scenes));
  answers["_facts"] = locationFacts(rec);

  // This call is never sent. It only supplies the story prompt key for the provenance, which is
  // the same even when no story call was made.
  recordCall story;
  story.job = "location-story";
  a.base.stampProvenance(ctx, &out, story.GetPromptKey());
  out.user_prompt = base::Join(user_prompts, "\n\n");
  // Encodes a copy of the map, which leaves answers whole for the move into out.analysis below.
  if (base::Error err = JsonValue::Object(answers).MarshalJSON(&out.llm_response)) {
    return base::Errorf("Analyze: encode the answers: %w", err);
  }
  out.analysis = std::move(answers);
  summariseLocation(&out, out.llm_response);
  return out;
}

base::Result<LocationAnalysis> LocationAnalyzer::Analyze(const base::Context& ctx, const std::string& location_id,
                                                         ReadSceneAnalyses* read) const {
  const base::Time started = base::Now();
  base::Result<locationWork> work = locationCalls(*this, ctx, location_id);
  if (!work.ok()) return base::Errorf("Analyze: %w", work.error());
  // Handed over before any model call, so the caller learns which scene analyses were read even if
  // the analysis then fails.
  if (read != nullptr) *read = work->rec.read;
  base::Result<LocationAnalysis> out = analyzeLocation(*this, ctx, location_id, &*work);
  // Overrides the time set inside analyzeLocation, which is taken only after the record has been
  // loaded.
  if (out.ok()) out->created_at.time = started;  // the time the analysis began
  return out;
}

// Loads and builds the same work as Analyze but hands it to renderSections, so neither the record
// calls nor the decider are asked. On success it returns the place's name. A one-scene place shows
// no story section, as it has no such call.
base::Result<std::string> LocationAnalyzer::RenderPrompt(const base::Context& ctx, const std::string& location_id,
                                                         PromptRender* render, ReadSceneAnalyses* read) const {
  *render = PromptRender{};
  base::Result<locationWork> work = locationCalls(*this, ctx, location_id);
  if (!work.ok()) return base::Errorf("RenderPrompt: %w", work.error());
  if (read != nullptr) *read = work->rec.read;
  if (base::Error err = renderSections(base, ctx, work->calls, location_id, render)) {
    return base::Errorf("RenderPrompt: %w", err);
  }
  return work->rec.name;
}

}  // namespace tools::bot::analyzers
