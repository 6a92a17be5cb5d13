// Fuzz target: any answer settled against a fixed stage-one context, at
// every position, with two threads offered to the closing scene, either
// fails with an error or gives an answer that decodes as a JSON object in
// which only the closing scene carries closure, every kept closure entry is
// an offered thread's text citing events of the scene (none for
// not_addressed), no milestone stands where the position forbids it, and
// settling the result again changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"

namespace {

using tools::bot::analyzers::PromptRender;
using tools::bot::analyzers::PromptThread;
using tools::bot::analyzers::ScenePosition;
using Kind = tolq::JsonValue::Kind;

// One scene with ANNA and two characters called BOB, a line of ANNA's (E1),
// a transition (E2), a label of another scene's event (E3) and a pending
// appearance (P1) that may bind to ANNA (T1).
std::shared_ptr<const tools::bot::stage1::SceneStage1Context> context() {
  static const auto* c = [] {
    auto model = std::make_shared<tolq::Model>();
    model->scenes.resize(1);
    model->scenes[0].id = "s1";
    const std::pair<const char*, const char*> cast[] = {{"c_anna", "ANNA"}, {"c_bob1", "BOB"}, {"c_bob2", "BOB"}};
    for (const auto& [id, name] : cast) {
      model->characters.emplace_back();
      model->characters.back().id = id;
      model->characters.back().name = name;
      model->characters.back().scene_ids = {"s1"};
    }
    auto snapshot = std::make_shared<tools::bot::stage1::SceneStage1Snapshot>();
    snapshot->model = std::move(model);
    snapshot->extraction = std::make_shared<tolq::Extraction>();
    auto out = std::make_shared<tools::bot::stage1::SceneStage1Context>();
    out->snapshot = std::move(snapshot);
    const std::tuple<const char*, const char*, const char*, const char*> events[] = {
        {"ev_1", "dialogue", "c_anna", "We go now."}, {"ev_2", "transition", "", "CUT TO:"}};
    for (const auto& [id, kind, who, text] : events) {
      tolq::ModelEvent& e = out->scene_events[id];
      e.id = id;
      e.kind = kind;
      e.character_id = who;
      e.text = text;
    }
    out->offered["appear_1"] = {"appear_1", "character appearance", {"c_anna"}};
    out->labels = {{"P1", "appear_1"}, {"T1", "c_anna"}, {"E1", "ev_1"}, {"E2", "ev_2"}, {"E3", "ev_elsewhere"}};
    return new std::shared_ptr<const tools::bot::stage1::SceneStage1Context>(out);
  }();
  return *c;
}

PromptRender render() {
  PromptRender r;
  r.stage1 = context();
  r.closure_threads = {std::make_shared<const PromptThread>(PromptThread{"H1", "ANNA wants to go (scene 1)"}),
                       std::make_shared<const PromptThread>(PromptThread{"H2", "BOB wants to stay (scene 2)"})};
  return r;
}

void check(const std::string& answer, const ScenePosition& p) {
  tolq::JsonValue v;
  if (jsonx::Unmarshal(answer, &v) || v.kind != Kind::kObject) std::abort();
  auto closure = v.object.find("closure");
  if (!p.Closing() && closure != v.object.end()) std::abort();
  if (p.Closing()) {
    if (closure == v.object.end() || closure->second.kind != Kind::kArray) std::abort();
    std::set<std::string> texts;
    for (const tolq::JsonValue& e : closure->second.array) {
      const std::string& thread = e.object.at("thread").string;
      if (thread != "ANNA wants to go (scene 1)" && thread != "BOB wants to stay (scene 2)") std::abort();
      if (!texts.insert(thread).second) std::abort();
      const tolq::JsonValue& evidence = e.object.at("evidence_event_ids");
      if ((e.object.at("status").string == "not_addressed") != evidence.array.empty()) std::abort();
      for (const tolq::JsonValue& id : evidence.array) {
        if (context()->scene_events.count(id.string) == 0) std::abort();
      }
    }
  }
  auto moments = v.object.find("arc_moments");
  if (moments == v.object.end() || moments->second.kind != Kind::kArray) return;
  for (const tolq::JsonValue& m : moments->second.array) {
    if (m.kind != Kind::kObject) continue;
    auto t = m.object.find("milestone_type");
    if (t == m.object.end() || t->second.kind != Kind::kString || t->second.string.empty()) continue;
    const std::string& type = t->second.string;
    if (!p.is_first && !p.is_last) std::abort();
    if (type == "inciting" && !p.is_first) std::abort();
    if (type == "midpoint" && p.is_last) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const PromptRender r = render();
  for (const ScenePosition& p : {tools::bot::analyzers::ScenePositionOf(0, 3), tools::bot::analyzers::ScenePositionOf(1, 3),
                                 tools::bot::analyzers::ScenePositionOf(2, 3), tools::bot::analyzers::ScenePositionOf(0, 1)}) {
    base::Result<tools::bot::analyzers::settledAnswer> s = tools::bot::analyzers::settleResponse(text, p, r);
    if (!s.ok()) continue;
    check(s->answer, p);
    // Settled once, a closing answer's threads are texts, not labels: only
    // the guards of other positions may be applied again without a change.
    if (p.Closing()) continue;
    base::Result<tools::bot::analyzers::settledAnswer> again = tools::bot::analyzers::settleResponse(s->answer, p, r);
    if (!again.ok() || again->answer != s->answer) std::abort();
  }
  return 0;
}
