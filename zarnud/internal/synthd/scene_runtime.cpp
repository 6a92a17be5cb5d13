#include "zarnud/internal/synthd/scene_runtime.h"

#include <thread>
#include <variant>

#include "base/format.h"
#include "base/sha256.h"
#include "base/thread.h"
#include "synth/custodybinding.h"
#include "synth/keys.h"
#include "synth/wire.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/store/handle.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/builders.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/tableread.h"
#include "zarnud/internal/synthd/wav.h"

namespace zarnud::synthd {

namespace {

constexpr std::chrono::seconds kSweepPeriod{60};
constexpr std::chrono::hours kPlanLifetime{24};

bool expired(const synth::Instant& at, const base::Time& now) { return base::Compare(at.time, now) <= 0; }

// Steps 2 and 3 of the exactness test: the provider and the labels.
bool sameProviderAndLabels(const synth::Generation& g, const synth::Request& request) {
  if (!(g.provider == request.provider) || g.labels.size() != request.labels.size()) return false;
  for (const auto& [key, value] : g.labels) {
    auto it = request.labels.find(key);
    if (it == request.labels.end() || it->second != value) return false;
  }
  return true;
}

// ErrStorage, named after the element whose chosen take failed.
base::Error unverifiedTake(const std::string& element, const std::string& take) {
  return base::Error::Wrapping(
      base::Sprintf("element %s: chosen take %s cannot be read or does not match its audio", element, take),
      {sceneread::ErrStorage()});
}

// A line's refusal named after its element and speaking character, as a
// table read names the line it refused, unless it names an element
// already. Any other error keeps its identity and text.
base::Error atLine(const base::Error& err, const SceneElement& e) {
  const Rejection* r = FindRejection(err);
  if (r == nullptr || !r->element.empty()) return err;
  return AtElement(err, e.id, e.character_id);
}

base::Result<std::string> digestOf(const synth::Task& task, const synth::Generation& g) {
  synth::Request r;
  r.task = task;
  r.provider = g.provider;
  r.cost = g.cost;
  r.labels = g.labels;
  return synth::Digest(r);
}

}  // namespace

bool ValidSceneAudio(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxSceneAudio)) return false;
  base::Result<Clip> clip = ReadWAV(bytes);
  return clip.ok() && clip->sample_rate > 0 && !clip->samples.empty();
}

synth::Request SceneEngineRequest(const sceneread::Plan& plan, const sceneread::Summary& summary, size_t index,
                                  uint64_t attempt) {
  const sceneread::PlannedLine& line = plan.lines[index];
  const sceneread::LineSummary& ls = summary.lines[index];
  synth::Request r;
  const sceneread::Render render = line.render.value_or(sceneread::Render{});
  r.task = render.speech;
  r.provider = render.provider;
  r.cost.unpriced_consent = summary.cost.unpriced_consent || render.provider.provider == "local";
  r.idempotency_key = "scene-read/" + summary.id + "/" + line.element_id + "/" + std::to_string(attempt);
  r.labels = {
      {"workflow_id", summary.id},     {"line_id", line.element_id}, {"attempt", std::to_string(attempt)},
      {"take_id", line.take_id},       {"media_id", line.media_id},  {"profile_id", line.voice_profile_id},
      {"task_digest", ls.task_digest},
  };
  if (render.speech.voice && render.speech.voice->provider) r.labels["hosted_voice_profile"] = line.voice_profile_id;
  return r;
}

bool ExactSceneGeneration(const std::string& digest, const synth::Generation& g, const synth::Request& request) {
  if (g.id.empty() || !g.task || !sameProviderAndLabels(g, request)) return false;
  base::Result<std::string> d = digestOf(*g.task, g);
  return d.ok() && *d == digest;
}

bool ExactKnownSceneGeneration(const synth::Generation& g, const synth::Request& request,
                               const sceneread::LineSummary& line) {
  if (ExactSceneGeneration(line.engine_request_digest, g, request)) return g.id == line.generation_id;
  if (g.task || line.generation_id.empty() || line.generation_id != g.id || !sameProviderAndLabels(g, request)) {
    return false;
  }
  base::Result<std::string> d = digestOf(request.task, g);
  return d.ok() && *d == line.engine_request_digest;
}

base::Result<std::optional<synth::Generation>> SceneReceipt(const base::Context& ctx, synth::Engine& engine,
                                                            size_t index, const sceneread::Plan& plan,
                                                            const sceneread::Summary& summary) {
  const sceneread::LineSummary& ls = summary.lines[index];
  synth::Request request = SceneEngineRequest(plan, summary, index, ls.attempt);
  base::Result<std::vector<synth::Generation>> all = engine.List(ctx);
  if (!all.ok()) return all.error();
  int64_t matches = 0;
  const synth::Generation* last = nullptr;
  for (const synth::Generation& g : *all) {
    if (!ExactSceneGeneration(ls.engine_request_digest, g, request)) continue;
    ++matches;
    last = &g;
  }
  if (matches != 1 || (!ls.generation_id.empty() && ls.generation_id != last->id)) {
    return std::optional<synth::Generation>();
  }
  return std::optional<synth::Generation>(*last);
}

SceneReadRuntime::SceneReadRuntime(SceneReadParts parts)
    : journal_(std::move(parts.journal)),
      engine_(std::move(parts.engine)),
      story_(std::move(parts.story)),
      profiles_(std::move(parts.profiles)),
      hosted_(std::move(parts.hosted)),
      fault_(std::move(parts.fault)) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  SweepTicker ticker =
      parts.ticker ? std::move(parts.ticker) : [](const base::Context& c) { return !c.WaitFor(kSweepPeriod); };
  tasks_ = 1;
  base::Result<std::thread> sweeper = base::StartThread([this, ticker] {
    while (ticker(ctx_)) (void)CleanupPlans(ctx_);
    taskDone();
  });
  if (sweeper.ok()) {
    sweeper->detach();
  } else {
    // Expired plans then wait for the next daemon's start-up, which
    // retires them too.
    tasks_ = 0;
    Logf("synth: scene read plans not swept: %v", sweeper.error());
  }
}

SceneReadRuntime::~SceneReadRuntime() { (void)Close(); }

base::Result<std::unique_ptr<SceneReadRuntime>> SceneReadRuntime::Construct(const base::Context& ctx,
                                                                            std::shared_ptr<synth::Engine> engine,
                                                                            const std::string& zarnu_dir,
                                                                            std::shared_ptr<VoiceResolver> profiles) {
  if (!engine) return sceneread::ErrStorage();
  const std::string dir = zarnu_dir + "/scene-reads";
  base::Result<std::string> key = synth::SceneReadJournalKey(ctx, synth::CredentialsKeyCustody(), dir);
  if (!key.ok()) return key.error();
  base::Result<std::unique_ptr<sceneread::Journal>> journal =
      sceneread::Journal::Open(dir, *key, sceneread::DaemonOptions());
  std::fill(key->begin(), key->end(), '\0');
  if (!journal.ok()) return journal.error();
  SceneReadParts parts;
  parts.journal = std::move(*journal);
  parts.engine = std::move(engine);
  parts.story = std::make_shared<PackageStory>();
  parts.profiles = std::move(profiles);
  synth::Hosted hosted;
  hosted.profiles = synth::CertifiedGeminiProfiles();
  parts.hosted = std::make_shared<const synth::Hosted>(std::move(hosted));
  return std::make_unique<SceneReadRuntime>(std::move(parts));
}

void SceneReadRuntime::taskDone() {
  std::lock_guard<std::mutex> hold(mu_);
  --tasks_;
  idle_.notify_all();
}

void SceneReadRuntime::Start(const std::string& id, bool submit) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (closed_ || active_.count(id) > 0) return;
    active_.insert(id);
    ++tasks_;
  }
  auto done = [this, id] {
    std::lock_guard<std::mutex> hold(mu_);
    active_.erase(id);
    --tasks_;
    idle_.notify_all();
  };
  base::Result<std::thread> t = base::StartThread([this, id, submit, done] {
    Run(id, submit);
    done();
  });
  if (t.ok()) {
    t->detach();
    return;
  }
  Logf("synth: scene read %s: not run: %v", id, t.error());
  notStarted(id);
  done();
}

void SceneReadRuntime::notStarted(const std::string& id) {
  // A read left "running" without a run could neither go on nor be resumed.
  // With no line in flight it becomes partial, which the client may resume;
  // with one, indeterminate, as a run that cannot tell what became of it.
  // A read recovered from partial or indeterminate stays as it was.
  base::Result<sceneread::Summary> s = journal_->Get(ctx_, id);
  if (!s.ok() || s->state != sceneread::kRunning) return;
  std::string_view state = sceneread::kPartial;
  for (const sceneread::LineSummary& l : s->lines) {
    if (l.state != sceneread::kLinePending && l.state != sceneread::kLineRecorded &&
        l.state != sceneread::kLineFailedNoWork) {
      state = sceneread::kIndeterminate;
    }
  }
  (void)journal_->Finish(ctx_, id, s->revision, state);
}

bool SceneReadRuntime::Stopped(const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  return active_.count(id) == 0;
}

void SceneReadRuntime::Stop() {
  std::unique_lock<std::mutex> hold(mu_);
  closed_ = true;
  cancel_();
  idle_.wait(hold, [this] { return tasks_ == 0; });
}

base::Error SceneReadRuntime::Close() {
  Stop();
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (journal_closed_) return {};
    journal_closed_ = true;
  }
  return journal_->Close();
}

bool SceneReadRuntime::Available() {
  if (ctx_.Done()) return false;
  return journal_->List(ctx_, "").ok();
}

base::Error SceneReadRuntime::retireExpired(const base::Context& ctx, bool tolerant, bool start_unfinished) {
  base::Result<std::vector<sceneread::Summary>> all = journal_->List(ctx, "");
  if (!all.ok()) return all.error();
  base::Time now = base::Now();
  for (const sceneread::Summary& s : *all) {
    if (s.state == sceneread::kPrepared && expired(s.expires_at, now)) {
      base::Result<sceneread::Summary> retired = journal_->Retire(ctx, s.id, s.revision);
      if (!retired.ok()) {
        bool passable =
            base::Is(retired.error(), sceneread::ErrConflict()) || base::Is(retired.error(), sceneread::ErrNotFound());
        if (!tolerant || !passable) return retired.error();
      }
      continue;
    }
    if (!start_unfinished || s.admission_id.empty()) continue;
    if (s.state == sceneread::kRunning || s.state == sceneread::kPartial || s.state == sceneread::kIndeterminate) {
      Logf("synth: scene read %s: recovering (%s)", s.id, s.state);
      Start(s.id, false);
    }
  }
  return {};
}

base::Error SceneReadRuntime::CleanupPlans(const base::Context& ctx) { return retireExpired(ctx, true, false); }

base::Error SceneReadRuntime::Recover() { return retireExpired(ctx_, false, true); }

base::Result<std::map<std::string, tolq::VoiceTake>> SceneReadRuntime::ChosenSceneTakes(
    const base::Context& ctx, const std::string& project, const std::vector<SceneElement>& elements) {
  std::map<std::string, tolq::VoiceTake> out;
  for (const SceneElement& e : elements) {
    if (e.kind != "dialogue" && e.kind != "action") continue;
    base::Result<tolq::Handle<tolq::VoiceTakeSelection>> selection =
        tolq::Load<tolq::VoiceTakeSelection>(ctx, project, e.id);
    if (!selection.ok()) {
      if (base::Is(selection.error(), tolq::ErrNotFound())) continue;
      return base::Error::Wrapping(base::Sprintf("element %s: its take selection cannot be read", e.id),
                                   {sceneread::ErrStorage()});
    }
    const std::string& chosen = selection->Value()->chosen_take_id;
    base::Result<tolq::Handle<tolq::VoiceTake>> take = tolq::Load<tolq::VoiceTake>(ctx, project, e.id + "/" + chosen);
    if (!take.ok()) return unverifiedTake(e.id, chosen);
    base::Result<std::string> audio = tolq::ReadMedia(ctx, project, take->Value()->media_asset_id);
    if (!audio.ok() || !ValidSceneAudio(*audio) || take->Value()->content_hash != "sha256:" + base::Sha256Hex(*audio)) {
      return unverifiedTake(e.id, chosen);
    }
    out.emplace(e.id, *take->Value());
  }
  return out;
}

base::Result<sceneread::PlannedLine> SceneReadRuntime::freezeNewSceneLine(const base::Context& ctx,
                                                                          const SceneElement& e,
                                                                          const std::string& character_id,
                                                                          const TableReadLine& line) {
  if (base::Error err = RequireLockedVoices(ctx, *profiles_, {line})) return err;
  GenerationRequest req;
  req.kind = "speech";
  req.text = line.text;
  req.voice_profile_id = line.voice_profile_id;
  req.direction = e.parenthetical;
  base::Result<BuiltTask> built = BuildSpeechTaskForHosted(ctx, *profiles_, hosted_, req);
  if (!built.ok()) return built.error();
  if (base::Error err = ValidateTask(built->hosted ? built->hosted : hosted_, built->task, built->provider)) {
    return err;
  }
  const synth::SpeechSynthesis* speech = std::get_if<synth::SpeechSynthesis>(&built->task);
  if (speech == nullptr) return sceneread::ErrInvalidInput();
  base::Result<voice::Profile> profile = ReadVoiceProfile(ctx, *profiles_, line.voice_profile_id);
  if (!profile.ok()) return profile.error();
  sceneread::PlannedLine out;
  out.element_id = e.id;
  out.character_id = character_id;
  out.voice_profile_id = line.voice_profile_id;
  out.voice_name = profile->name;
  out.provider_name = built->provider.provider;
  out.model_name = built->provider.model;
  sceneread::Render render;
  render.speech = *speech;
  render.provider = built->provider;
  if (speech->voice && speech->voice->provider) {
    render.binding_scope = speech->voice->provider->scope;
    render.binding_revision = speech->voice->provider->revision;
  }
  out.render = std::move(render);
  return out;
}

base::Result<sceneread::PlannedLine> SceneReadRuntime::freezeSceneLine(
    const base::Context& ctx, const tolq::VoiceTake* chosen, const std::map<std::string, std::string>& cast,
    const std::string& narrator, const std::optional<tolq::MediaRegistry>& registry, const SceneElement& e) {
  std::string character_id = e.character_id.empty() ? "narrator" : e.character_id;
  if (chosen != nullptr) {
    sceneread::PlannedLine out;
    out.element_id = e.id;
    out.character_id = character_id;
    out.voice_profile_id = chosen->voice_profile_id;
    out.voice_name = chosen->voice_profile_id;
    if (registry) {
      for (const tolq::MediaAsset& a : registry->assets) {
        if (a.id != chosen->media_asset_id) continue;
        out.provider_name = a.provider;
        out.model_name = a.provider_model;
        break;
      }
    }
    const std::string& hash = chosen->content_hash;
    std::string hex = hash.size() == 71 && hash.starts_with("sha256:") ? hash.substr(7) : "";
    out.reuse = sceneread::SavedTake{chosen->id, chosen->media_asset_id, hex};
    return out;
  }
  TableReadLine line;
  if (e.kind == "dialogue") {
    base::Result<TableReadLine> l = DialogueLineFor(cast, e);
    if (!l.ok()) return l.error();
    line = *l;
  } else if (!narrator.empty()) {
    line = TableReadLine{e.id, e.kind, "", narrator, e.text};
  } else {
    return base::Error::Wrapping(
        base::Sprintf("element %s: the scene has action and the project has no narrator voice", e.id),
        {sceneread::ErrInvalidInput()});
  }
  return freezeNewSceneLine(ctx, e, character_id, line);
}

base::Result<sceneread::ExecutionView> SceneReadRuntime::Prepare(const base::Context& ctx, const std::string& project,
                                                                 const std::string& scene_id, double pause_seconds) {
  if (base::Error err = CleanupPlans(ctx)) return err;
  base::Result<std::vector<SceneElement>> elements = ReadSceneElements(ctx, *story_, project, scene_id);
  if (!elements.ok()) return elements.error();
  base::Result<std::map<std::string, tolq::VoiceTake>> chosen = ChosenSceneTakes(ctx, project, *elements);
  if (!chosen.ok()) return chosen.error();

  // The casting, read only for the lines that reuse no take.
  std::map<std::string, std::string> cast;
  std::string narrator;
  bool uncast = false, action = false;
  for (const SceneElement& e : *elements) {
    if ((e.kind != "dialogue" && e.kind != "action") || chosen->count(e.id) > 0) continue;
    uncast = true;
    action |= e.kind == "action";
  }
  if (uncast) {
    base::Result<std::map<std::string, std::string>> voices = ReadCastVoices(ctx, *story_, project);
    if (!voices.ok()) return voices.error();
    cast = std::move(*voices);
    if (action) {
      base::Result<std::string> n = ReadNarratorVoice(ctx, *story_, project);
      if (!n.ok()) return n.error();
      narrator = *n;
    }
  }

  std::optional<tolq::MediaRegistry> registry;
  base::Result<tolq::Handle<tolq::MediaRegistry>> loaded = tolq::Load<tolq::MediaRegistry>(ctx, project, "");
  if (loaded.ok()) {
    registry = *loaded->Value();
  } else if (!chosen->empty()) {
    return base::Error::Wrapping("the media registry of reused takes cannot be read", {sceneread::ErrStorage()});
  }

  sceneread::Plan plan;
  plan.project = project;
  plan.scene_id = scene_id;
  plan.pause_seconds = pause_seconds;
  plan.expires_at = synth::Instant(base::Add(base::Now(), kPlanLifetime));
  for (const SceneElement& e : *elements) {
    if (plan.scene_heading.empty()) plan.scene_heading = e.scene_slugline;
    if (e.kind != "dialogue" && e.kind != "action") {
      plan.skipped.push_back({e.id, e.kind, std::string(sceneread::kNotSpoken)});
      continue;
    }
    if (!e.parenthetical.empty()) {
      plan.skipped.push_back({e.id, "parenthetical", std::string(sceneread::kNotSpoken)});
    }
    auto it = chosen->find(e.id);
    base::Result<sceneread::PlannedLine> line =
        freezeSceneLine(ctx, it == chosen->end() ? nullptr : &it->second, cast, narrator, registry, e);
    if (!line.ok()) return atLine(line.error(), e);
    plan.lines.push_back(std::move(*line));
  }
  base::Result<sceneread::Summary> stored = journal_->Prepare(ctx, plan);
  if (!stored.ok()) return stored.error();
  return journal_->Execution(ctx, stored->id);
}

}  // namespace zarnud::synthd
