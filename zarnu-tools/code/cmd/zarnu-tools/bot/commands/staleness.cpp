/*
 * Compares the stored scene and entity analyses of a package with their present inputs and prompts
 * and reports which have fallen behind. Execute reads the scene inputs once and uses them for both
 * evaluations, then writes either text or JSON. The JSON form also carries the readiness verdicts.
 * A registry or entity evidence that cannot be read shortens the report instead of failing the
 * command.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"

#include "base/flags.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/jsonx/pretty.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;
using tools::bot::EntityState;
using tools::bot::SceneState;

namespace {

// A default-constructed time stands for an unknown one; both writers test for it before they
// format a date.
bool isZeroTime(const base::Time& t) { return t == base::Time{}; }

// One entity row of the JSON report.
struct stalenessEntityRow {
  std::string entity_id;
  std::string name;
  bool analyzed = false;
  bool stale = false;
  std::vector<std::string> reasons;
  std::vector<std::string> details;
  static const jsonx::RecordDesc& JsonFields();
};

const jsonx::RecordDesc& stalenessEntityRow::JsonFields() {
  // Built on the first call and never freed, so the descriptor stays valid even while other
  // statics are being destroyed. The other two descriptors work the same way.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("entity_id", &stalenessEntityRow::entity_id),
      jsonx::Field("name", &stalenessEntityRow::name, jsonx::kOmitEmpty),
      jsonx::Field("analyzed", &stalenessEntityRow::analyzed),
      jsonx::Field("stale", &stalenessEntityRow::stale),
      jsonx::Field("reasons", &stalenessEntityRow::reasons, jsonx::kOmitEmpty),
      jsonx::Field("details", &stalenessEntityRow::details, jsonx::kOmitEmpty),
  });
  return *d;
}

// One verdict per gate. An empty member means there is no refusal to show, so a reader must not
// expect a text for a gate that is ready.
struct stalenessReadiness {
  std::optional<RefusalEvent> characters;
  std::optional<RefusalEvent> locations;
  std::optional<RefusalEvent> coverage;
  static const jsonx::RecordDesc& JsonFields();
};

const jsonx::RecordDesc& stalenessReadiness::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("characters", &stalenessReadiness::characters),
      jsonx::Field("locations", &stalenessReadiness::locations),
      jsonx::Field("coverage", &stalenessReadiness::coverage),
  });
  return *d;
}

// The three counters cover scenes only; characters and locations have rows but do not enter total,
// stale or unanalyzed.
struct stalenessJSON {
  bool domain_flagged = false;
  std::string domain_flagged_since;
  int64_t total = 0;
  int64_t stale = 0;
  int64_t unanalyzed = 0;
  std::vector<stalenessSceneRow> scenes;
  std::vector<stalenessEntityRow> characters;
  std::vector<stalenessEntityRow> locations;
  stalenessReadiness readiness;
  static const jsonx::RecordDesc& JsonFields();
};

const jsonx::RecordDesc& stalenessJSON::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("domain_flagged", &stalenessJSON::domain_flagged),
      jsonx::Field("domain_flagged_since", &stalenessJSON::domain_flagged_since, jsonx::kOmitEmpty),
      jsonx::Field("total", &stalenessJSON::total),
      jsonx::Field("stale", &stalenessJSON::stale),
      jsonx::Field("unanalyzed", &stalenessJSON::unanalyzed),
      jsonx::Field("scenes", &stalenessJSON::scenes),
      jsonx::Field("characters", &stalenessJSON::characters, jsonx::kOmitEmpty),
      jsonx::Field("locations", &stalenessJSON::locations, jsonx::kOmitEmpty),
      jsonx::Field("readiness", &stalenessJSON::readiness),
  });
  return *d;
}

// Flattens the state into plain fields, since staleness is computed by a method and the descriptor
// can name members only. Reasons and details are copied in the same order, because detail i
// belongs to reason i.
stalenessEntityRow entityRowOf(const EntityState& e) {
  stalenessEntityRow row;
  row.entity_id = e.entity_id;
  row.name = e.name;
  row.analyzed = e.analyzed;
  row.stale = e.Stale();
  row.reasons = e.reasons;
  row.details = e.details;
  return row;
}

// The current id, version and hash of prompt_id when the registry is an
// artifact catalogue that knows it; empty otherwise.
tools::bot::PromptFingerprint currentPrompt(const base::Context& ctx, tools::bot::PromptRegistry& registry,
                                            const std::string& prompt_id) {
  // Only an artifact catalogue can tell a prompt's version and hash. Any other registry gives an
  // empty fingerprint, just as an unknown prompt does, and the caller goes on with it.
  auto* catalog = dynamic_cast<tools::bot::ArtifactCatalog*>(&registry);
  if (!catalog) return {};
  base::Result<tools::bot::ArtifactProvenance> p = catalog->GetArtifactProvenance(ctx, prompt_id, "");
  if (!p.ok()) return {};
  return {p->id, p->version, p->hash};
}

}  // namespace

// Accepts a null context and one without dependencies; both fall back to a default table. A
// registry that cannot be opened becomes a null pointer, which callers must check or pass on
// knowingly. Each call opens the registry again.
std::shared_ptr<tools::bot::PromptRegistry> scenePrompts(const CommandContext* cc) {
  auto deps = cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = deps->MustOpenRegistry();
  if (!registry.ok()) return nullptr;
  return *registry;
}

// Returns an empty function when there is no registry, so test the result before calling it.
// Otherwise the registry is moved into the resolver.
tools::bot::ScenePromptResolverFunc currentScenePrompt(const base::Context& ctx, const CommandContext* cc) {
  std::shared_ptr<tools::bot::PromptRegistry> registry = scenePrompts(cc);
  if (!registry) return {};
  return tools::bot::analyzers::ScenePromptResolver(ctx, std::move(registry));
}

// Returns nullopt when the registry or the evidence cannot be read, which differs from a map with
// empty lists: the writers then leave the entity sections out altogether.
std::optional<entityStateMap> entityStatesFor(const base::Context& ctx, const CommandContext* cc,
                                             const std::string& path,
                                             const std::vector<tools::bot::SceneInput>& inputs) {
  std::shared_ptr<tools::bot::PromptRegistry> registry = scenePrompts(cc);
  if (!registry) return std::nullopt;
  base::Result<entityEvidence> evidence = readEntityEvidence(path, inputs);
  if (!evidence.ok()) return std::nullopt;
  entityStateMap out;
  // The kinds become the keys of the map, and both writers look them up by these exact strings. A
  // new kind needs its job here and a lookup in each writer.
  for (const auto& [kind, job] : {std::pair<std::string, std::string>{"character", "character-story"},
                                  std::pair<std::string, std::string>{"location", "location-story"}}) {
    const tools::bot::PromptFingerprint prompt = currentPrompt(ctx, *registry, tools::bot::prompts::PromptFor(job));
    // Each kind is judged against its own inputs and its own job's prompt, while the labels are
    // shared by both.
    out[kind] = tools::bot::EvaluateEntityStaleness(path, kind, evidence->inputs(kind), evidence->labels, prompt.id,
                                                    prompt.version, prompt.hash);
  }
  return out;
}

// Turns counts into the refusal that the gate would give, or nullopt when the counts are ready. It
// builds the gate's own error and takes the verdict from it, so the report and the refusal share
// one wording.
std::optional<RefusalEvent> verdict(const Readiness& counts, const std::string& path, const std::string& subject,
                                    const std::string& verb) {
  if (counts.Ready()) return std::nullopt;
  base::Error err = notReadyError(counts, path, "", subject, verb);
  const NotReadyError* refusal = AsNotReadyError(err);
  if (!refusal) return std::nullopt;
  // The pointer was obtained from err, so the verdict is made here, while err is still alive.
  return refusal->Verdict();
}

stalenessVerdicts gateVerdicts(const base::Context& ctx, const std::string& path,
                               const std::vector<SceneState>& scenes) {
  stalenessVerdicts v;
  // Characters and locations are gated by the scene counts alone, so their verdicts differ only in
  // the subject named.
  const Readiness counts = scenesReadiness(scenes);
  v.characters = verdict(counts, path, "The characters", "analysed");
  v.locations = verdict(counts, path, "The places", "analysed");
  // Coverage starts from the same scene counts and adds the entities' presence. If that cannot be
  // read, its verdict stays empty and the other two are kept.
  base::Result<Readiness> all = withEntityPresence(ctx, path, tools::bot::AnalysisStore{path}, counts);
  if (all.ok()) v.coverage = verdict(*all, path, "Coverage", "assembled");
  return v;
}

base::Error writeStalenessJSON(logging::Writer& w, const sceneStaleness& scenes,
                               const std::optional<entityStateMap>& entities, const stalenessVerdicts& verdicts) {
  stalenessJSON doc;
  doc.domain_flagged = scenes.flagged;
  // An unknown time leaves the string empty, and the field is then omitted. The flag itself is
  // still reported, so domain_flagged can be true without a date.
  if (scenes.flagged && !isZeroTime(scenes.flagged_at)) doc.domain_flagged_since = base::FormatRFC3339(scenes.flagged_at);
  doc.total = static_cast<int64_t>(scenes.scenes.size());
  for (const SceneState& s : scenes.scenes) {
    // The two counters are independent tests on the same scene, so do not derive the number of
    // current scenes by subtracting both from total.
    if (s.Stale()) ++doc.stale;
    if (!s.analyzed) ++doc.unanalyzed;
    doc.scenes.push_back(sceneRowOf(s));
  }
  // Without entity states both lists stay empty and their keys are omitted, as they also are for a
  // package that has no such entities.
  if (entities) {
    if (auto it = entities->find("character"); it != entities->end()) {
      for (const EntityState& e : it->second) doc.characters.push_back(entityRowOf(e));
    }
    if (auto it = entities->find("location"); it != entities->end()) {
      for (const EntityState& e : it->second) doc.locations.push_back(entityRowOf(e));
    }
  }
  doc.readiness.characters = verdicts.characters;
  doc.readiness.locations = verdicts.locations;
  doc.readiness.coverage = verdicts.coverage;
  // The document is marshalled completely before the first write, so a marshalling error leaves no
  // partial JSON on the output.
  base::Result<std::string> text = jsonx::MarshalIndent(doc, "  ");
  if (!text.ok()) return base::Errorf("staleness: write json: %w", text.error());
  if (base::Error err = w.Write(*text + "\n")) return base::Errorf("staleness: write json: %w", err);
  return {};
}

base::Error StalenessCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  bool json = false, stale_only = false;
  base::FlagSet fs("staleness");
  fs.Bool("json", &json, false, "Write the report as JSON to stdout");
  fs.Bool("stale-only", &stale_only, false, "List only scenes needing re-analysis");
  if (base::Error err = fs.Parse(args_)) {
    // The usage goes to the error writer, so standard output stays free of it when a caller reads
    // JSON from there.
    std::shared_ptr<logging::Writer> errw = cc_.ErrWriter ? cc_.ErrWriter : logging::Stderr();
    (void)errw->Write(err.message() + "\nUsage of staleness:\n" + fs.Defaults());
    return errors::NewBotError(errors::kCodeGeneral, "failed to parse flags: " + err.message());
  }
  if (fs.Args().empty()) return errors::NewBotError(errors::kCodeGeneral, "tolq path required");
  const std::string path = fs.Args()[0];
  base::Result<std::vector<tools::bot::SceneInput>> inputs = tools::bot::analyzers::SceneInputs(path);
  if (!inputs.ok()) return base::Errorf("staleness: %w", inputs.error());
  // The registry may be null here; it is passed on without a check, and entity evaluation opens
  // its own.
  tools::bot::StalenessResult evaluated =
      tools::bot::analyzers::SceneStalenessOf(ctx, path, *inputs, scenePrompts(&cc_));
  // Only the scene list is moved out; the flag and its time are read from the same object
  // afterwards, which the move leaves untouched.
  sceneStaleness scenes{std::move(evaluated.scenes), evaluated.flagged, evaluated.flagged_at};
  const std::optional<entityStateMap> entities = entityStatesFor(ctx, &cc_, path, *inputs);
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  // The verdicts are worked out for JSON only, since the text report does not show them. In turn,
  // stale_only has no part in the JSON, which lists all scenes.
  if (json) return writeStalenessJSON(*out, scenes, entities, gateVerdicts(ctx, path, scenes.scenes));
  writeStalenessText(*out, scenes, entities, stale_only);
  return {};
}

// Prints the flag of the whole domain ahead of the scenes. The longer note appears only when the
// flag is set and no scene is stale, because the two would otherwise seem to contradict each
// other.
void writeDomainFlag(std::string* out, bool flagged, const base::Time& since, int stale) {
  if (!flagged) return;
  const std::string when = isZeroTime(since) ? "time unknown" : base::FormatRFC3339(since);
  *out += base::Sprintf("  \u26a0 the analysis domain is flagged stale (since %s, via TOLQ mutation triggers)\n", when);
  if (stale == 0) {
    *out +=
        "    No scene fingerprint has moved. An element mutation changes scene\n"
        "    elements without changing the scene text that fingerprints hash, so\n"
        "    treat this flag as authoritative over the per-scene verdicts below.\n";
  }
  *out += "\n";
}

// Writes one block per kind with a count line and then the stale entities. Unanalysed ones that
// are not stale show up in the count alone. A kind with no entities gets no block.
void writeEntityStaleness(std::string* out, const std::optional<entityStateMap>& entities) {
  if (!entities) return;
  for (const char* kind : {"character", "location"}) {
    auto it = entities->find(kind);
    if (it == entities->end() || it->second.empty()) continue;
    int stale = 0, unanalysed = 0;
    for (const EntityState& e : it->second) {
      if (e.Stale()) ++stale;
      if (!e.analyzed) ++unanalysed;
    }
    *out += base::Sprintf("  %ss \u2014 %d total, %d stale, %d unanalysed\n", kind, it->second.size(), stale,
                          unanalysed);
    for (const EntityState& e : it->second) {
      if (!e.Stale()) continue;
      *out += base::Sprintf("    %s\n", e.name);
      for (size_t i = 0; i < e.reasons.size(); ++i) {
        // Details may be shorter than reasons: with two reasons and one detail, the second line
        // ends after its dash instead of reading past the end.
        const std::string detail = i < e.details.size() ? e.details[i] : "";
        *out += base::Sprintf("        %s \u2014 %s\n", e.reasons[i], detail);
      }
    }
    *out += "\n";
  }
}

// Collects the text in one string and writes it once. The result of that write is dropped, so
// unlike the JSON form this report cannot make the command fail.
void writeStalenessText(logging::Writer& w, const sceneStaleness& scenes, const std::optional<entityStateMap>& entities,
                        bool stale_only) {
  // Counted over all scenes before any line is filtered, so the header reads the same with and
  // without stale_only.
  int stale = 0, unanalysed = 0;
  for (const SceneState& s : scenes.scenes) {
    if (s.Stale()) ++stale;
    if (!s.analyzed) ++unanalysed;
  }
  std::string out =
      base::Sprintf("\n%d scenes \u2014 %d stale, %d unanalysed\n\n", scenes.scenes.size(), stale, unanalysed);
  writeDomainFlag(&out, scenes.flagged, scenes.flagged_at, stale);
  for (const SceneState& s : scenes.scenes) {
    // Indexes start at 0 and the printed numbers at 1: index 0 appears as scene 1, padded to four
    // columns so that the sluglines align up to scene 9999.
    const int64_t number = s.index + 1;
    if (s.Stale()) {
      out += base::Sprintf("  scene %-4d %s\n", number, s.slugline);
      for (size_t i = 0; i < s.reasons.size(); ++i) {
        const std::string detail = i < s.details.size() ? s.details[i] : "";
        out += base::Sprintf("      %s \u2014 %s\n", s.reasons[i], detail);
      }
    } else if (!stale_only) {
      // Scenes that are not stale are listed only without stale_only. That includes unanalysed
      // ones, which the filtered report then shows in the header count alone.
      out += base::Sprintf("  scene %-4d %s\n      %s\n", number, s.slugline,
                           s.analyzed ? "current" : "not analysed yet");
    }
  }
  out += "\n";
  writeEntityStaleness(&out, entities);
  // Depends on stale scenes only; stale characters or locations by themselves do not bring up this
  // hint.
  if (stale > 0) out += "  Re-analyse with: zarnu-tools bot analyze-all-scenes --refresh-stale <tolq>\n\n";
  (void)w.Write(out);
}

}  // namespace tools::botcmd::commands
