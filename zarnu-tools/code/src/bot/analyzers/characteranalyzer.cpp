/*
 * Analyzes one character by asking a model about three parts, story, casting and ties, and joins
 * the answers into a single CharacterAnalysis. Analyze and RenderPrompt both start from
 * characterCalls, which loads the record, then the tie slots, then builds the calls; RenderPrompt
 * stops at the rendered sections, while Analyze goes on to analyzeCharacter. There the calls run
 * in order, guards add review notes to each answer, and the ties are merged, optionally with a
 * second model's decisions. The characterWork carries the record, slots and calls through all
 * steps, and the part names double as keys of the stored answers.
 */
#include "base/casefold.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/bot/analyzers/characteranalyzer.h"
#include "zarnu-tools/code/src/bot/analyzers/characterguards.h"
#include "zarnu-tools/code/src/bot/analyzers/characterrecord.h"
#include "zarnu-tools/code/src/bot/analyzers/entitycalls.h"
#include "zarnu-tools/code/src/bot/analyzers/recordcall.h"
#include "zarnu-tools/code/src/bot/analyzers/scenerefs.h"
#include "zarnu-tools/code/src/bot/analyzers/ties.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot::analyzers {

// Needs rec and slots filled in, as the ties record is made from both. The order is relied on
// later: the first call, story, supplies the prompt key for the provenance. Calls are appended, so
// w->calls should be empty on entry, and an error can leave some calls without a compiled schema.
base::Error buildCharacterCalls(const BaseAnalyzer& base, const base::Context& ctx, characterWork* w) {
  auto call = [](const std::string& part, std::string record) {
    return newRecordCall("character", part, std::move(record));
  };
  w->calls.push_back(call("story", w->rec.storyRecord()));
  w->calls.push_back(call("casting", w->rec.castingRecord()));
  w->calls.push_back(call("ties", w->rec.header() + tiesEvidence(w->rec, w->slots)));
  for (recordCall& c : w->calls) {
    if (base::Error err = compileCallSchema(base, ctx, &c)) return err;
  }
  return base::Error();
}

namespace {

using tolq::JsonValue;
using Kind = tolq::JsonValue::Kind;

base::Result<characterWork> characterCalls(const CharacterAnalyzer& a, const base::Context& ctx,
                                           const std::string& id) {
  if (a.base.tolq_path.empty()) {
    return errors::NewBotError(errors::kCodeGeneral,
                               "character analysis reads the package's scene records and script lines, and no "
                               "package path was given");
  }
  base::Result<characterRecord> rec = loadCharacterRecord(ctx, a.base.tolq_path, id);
  if (!rec.ok()) return base::Errorf("read the character's record: %w", rec.error());
  characterWork w;
  w.rec = std::move(*rec);
  // The record is moved into w first because the loader gets a mutable pointer to it; the calls
  // are built afterwards from that same record.
  base::Result<std::vector<tieSlot>> slots = loadTieSlots(ctx, a.base.tolq_path, id, &w.rec);
  if (!slots.ok()) return base::Errorf("read the character's ties: %w", slots.error());
  w.slots = std::move(*slots);
  if (base::Error err = buildCharacterCalls(a.base, ctx, &w)) return err;
  return w;
}

// Gives each relationship of the story answer that names a labelled
// character that character's C label as "with" and its name as "name".
void nameRelationships(JsonValue* story, const characterRecord& rec) {
  // count() comes first since operator[] would insert a null "relationships" into a story that has
  // none.
  JsonValue* list = story->kind == Kind::kObject && story->object.count("relationships")
                        ? &story->object["relationships"]
                        : nullptr;
  if (list == nullptr || list->kind != Kind::kArray) return;
  for (JsonValue& rel : list->array) {
    if (rel.kind != Kind::kObject) continue;
    std::string with = memberText(rel, "with");
    // Takes the text up to the first space, so "C2 Anna" gives "C2"; without a space find returns
    // npos and the whole text is kept.
    std::string first = with.substr(0, with.find(' '));
    for (const std::string& name : rec.others.order) {
      const std::string label = rec.others.find(name);
      // Either the leading label matches exactly or the whole text equals the name in any letter
      // case, so "C2 Anna" and "anna" both find Anna if her label is C2. The first match in the
      // record's order wins, and an entry that matches nobody is left as it was.
      if (first == label || base::EqualFold(with, name)) {
        rel.object["with"] = jsonString(label);
        rel.object["name"] = jsonString(name);
        break;
      }
    }
  }
}

// Copies a few values into the flat fields of the analysis. Missing or non-string values are
// tolerated: the summary becomes empty, and arc, gender and age keep what they had.
void summarise(CharacterAnalysis* out, const JsonValue& story, const JsonValue& casting) {
  out->summary = member(story, "summary") && member(story, "summary")->kind == Kind::kString
                     ? member(story, "summary")->string
                     : "";
  if (const JsonValue* arc = member(story, "arc")) {
    if (const JsonValue* end = member(*arc, "end")) {
      if (const JsonValue* s = member(*end, "state"); s != nullptr && s->kind == Kind::kString) out->arc = s->string;
    }
  }
  if (const JsonValue* rels = member(story, "relationships"); rels != nullptr && rels->kind == Kind::kArray) {
    for (const JsonValue& r : rels->array) {
      auto raw = [&](const char* key) {
        const JsonValue* v = member(r, key);
        return v != nullptr && v->kind == Kind::kString ? v->string : std::string();
      };
      AnalyzedRelationship ar;
      // "name" is filled in by nameRelationships, which therefore has to run first. For someone
      // without a label the model's own "with" text is used.
      ar.character_name = raw("name").empty() ? raw("with") : raw("name");
      ar.relationship_type = raw("nature");
      ar.evolution = raw("development");
      out->relationships.push_back(std::move(ar));
    }
  }
  const JsonValue* demographics = member(casting, "demographics");
  if (demographics == nullptr) return;
  // Reads demographics.<key>.value and gives an empty string when a step is missing. Below, empty
  // and "not stated" are treated alike, leaving both the value and its confidence unset.
  auto fact = [&](const char* key) {
    const JsonValue* f = member(*demographics, key);
    const JsonValue* v = f == nullptr ? nullptr : member(*f, "value");
    return v != nullptr && v->kind == Kind::kString ? v->string : std::string();
  };
  // The shared record holds a confidence as a number: a stated value is
  // held with the highest confidence, 1.
  if (std::string g = fact("gender"); !g.empty() && g != "not stated") {
    out->gender = g;
    out->gender_confidence = 1;
  }
  if (std::string age = fact("age"); !age.empty() && age != "not stated") {
    out->age_range = age;
    out->age_confidence = 1;
  }
}

}  // namespace

base::Result<CharacterAnalysis> analyzeCharacter(const CharacterAnalyzer& a, const base::Context& ctx,
                                                 const std::string& character_id, const std::string& name,
                                                 characterWork* work) {
  CharacterAnalysis out;
  out.character_id = character_id;
  out.name = name;
  out.created_at.time = base::Now();
  std::map<std::string, JsonValue> answers;
  std::map<std::string, std::string> texts;
  std::map<std::string, JsonValue> review;
  std::vector<std::string> user_prompts;
  for (recordCall& call : work->calls) {
    base::Result<entityAnswer> answer =
        askRecordCall(a.base, a.ties_reasoning, ctx, call, character_id, out.name,
                      /*render_only=*/call.part == "ties" && work->slots.empty());
    if (!answer.ok()) return base::Errorf("Analyze %s: %w", call.part, answer.error());
    // Overwritten on each pass, so the stored system prompt is that of the last call, ties; the
    // user prompts are all kept and joined.
    out.system_prompt = answer->system_prompt;
    user_prompts.push_back(answer->user_prompt);
    // Set before the answer is checked, so a part that was just rendered still gets an empty list
    // of notes.
    review[call.part] = JsonValue::Array({});
    if (answer->answer) {
      review[call.part] = jsonStrings(characterGuards(call.part, answer->user_prompt, answer->json, work->rec,
                                                      work->slots));
      texts[call.part] = answer->json;
      answers[call.part] = std::move(*answer->answer);
    }
  }
  // Without script lines a voice has no evidence, so whatever the model said about it is replaced
  // by null. The kind check also covers a casting answer that is absent, which operator[] would
  // create as null.
  if (work->rec.lines.empty() && answers["casting"].kind == Kind::kObject) {
    answers["casting"].object["voice"] = JsonValue::Null();
    answers["casting"].object["voice_profile"] = JsonValue::Null();
  }
  // The ties: merged with the decision model's reading when asked.
  std::vector<JsonValue> ties;
  std::optional<tieDecisionCall> decision_call;
  std::vector<std::string> merge_notes;
  // With no slots texts has no ties answer, so decoding is skipped and an empty pending list is
  // stored.
  if (!work->slots.empty()) {
    base::Result<characterAnswer> tie_answer = decodeCharacterAnswer(texts["ties"]);
    if (!tie_answer.ok()) {
      return base::Errorf("Analyze: %w", base::Errorf("read the ties answer: %w", tie_answer.error()));
    }
    std::optional<tieDecisions> decided;
    if (a.decider) {
      base::Result<tieDecisions> d = decideTies(ctx, *a.decider, work->rec, work->slots);
      if (!d.ok()) return base::Errorf("Analyze: %w", d.error());
      decided = std::move(*d);
      decision_call = decided->call;
    }
    // A null pointer tells mergeTies that no decision model was asked. If one was asked and
    // failed, the whole analysis has already ended above.
    mergedTies merged = mergeTies(work->rec, work->slots, decided ? &decided->kept : nullptr, *tie_answer);
    ties = std::move(merged.ties);
    merge_notes = std::move(merged.notes);
  }
  std::map<std::string, JsonValue> stored_ties{{"pending", JsonValue::Array(std::move(ties))}};
  if (decision_call) stored_ties["decision"] = decision_call->ToJSON();
  // Replaces the raw ties answer with the merged form, which is thus also what llm_response will
  // hold.
  answers["ties"] = JsonValue::Object(std::move(stored_ties));
  nameRelationships(&answers["story"], work->rec);
  // Merge notes follow the guard notes in the same list. This has to happen before review is moved
  // away on the next line.
  for (const std::string& note : merge_notes) review["ties"].array.push_back(jsonString(note));
  answers["_response_review"] = JsonValue::Object(std::move(review));
  std::map<std::string, JsonValue> scenes;
  // Lets a reader resolve the scene labels used in the answers. The stored number is one above the
  // index, so index 0 becomes 1.
  for (const recordScene& s : work->rec.scenes) scenes[s.label] = storedScene(s.id, s.index + 1, s.slugline);
  answers["_scenes"] = JsonValue::Object(std::move(scenes));

  a.base.stampProvenance(ctx, &out, work->calls.front().GetPromptKey());
  out.user_prompt = base::Join(user_prompts, "\n\n");
  // A copy, as answers is still needed for out.analysis below.
  JsonValue all = JsonValue::Object(answers);
  if (base::Error err = all.MarshalJSON(&out.llm_response)) return base::Errorf("Analyze: encode the answers: %w", err);
  out.analysis = std::move(answers);
  std::string story_json;
  if (base::Error err = out.analysis["story"].MarshalJSON(&story_json)) {
    return base::Errorf("Analyze: encode the story answer: %w", err);
  }
  summarise(&out, out.analysis["story"], out.analysis["casting"]);
  return out;
}

// The registry is asked for the name before the package is read, so an unknown id fails early.
// read may be null; otherwise it is set before the first model call and stays filled in even if a
// later call fails.
base::Result<CharacterAnalysis> CharacterAnalyzer::Analyze(const base::Context& ctx, const std::string& character_id,
                                                           ReadSceneAnalyses* read) const {
  if (!base.registry) return base::Errorf("Analyze: %w", base::Error::New("no entity registry"));
  base::Result<CharacterInfo> info = base.registry->GetCharacter(character_id);
  if (!info.ok()) return base::Errorf("Analyze: %w", info.error());
  base::Result<characterWork> work = characterCalls(*this, ctx, character_id);
  if (!work.ok()) return base::Errorf("Analyze: %w", work.error());
  if (read != nullptr) *read = work->rec.read;
  return analyzeCharacter(*this, ctx, character_id, info->name, &*work);
}

// Returns the character's name, with the prompt in *render. It resets *render first, so an early
// error leaves no older prompt there.
base::Result<std::string> CharacterAnalyzer::RenderPrompt(const base::Context& ctx, const std::string& character_id,
                                                          PromptRender* render, ReadSceneAnalyses* read) const {
  *render = PromptRender{};
  if (!base.registry) return base::Errorf("RenderPrompt: %w", base::Error::New("no entity registry"));
  base::Result<CharacterInfo> info = base.registry->GetCharacter(character_id);
  if (!info.ok()) return base::Errorf("RenderPrompt: %w", info.error());
  base::Result<characterWork> work = characterCalls(*this, ctx, character_id);
  if (!work.ok()) return base::Errorf("RenderPrompt: %w", work.error());
  if (read != nullptr) *read = work->rec.read;
  if (base::Error err = renderSections(base, ctx, work->calls, character_id, render)) {
    return base::Errorf("RenderPrompt: %w", err);
  }
  return info->name;
}

}  // namespace tools::bot::analyzers
