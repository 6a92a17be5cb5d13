/*
 * Builds the table that gives each document kind its write class, path function, schema file and
 * key rule, and puts it into a registry. BuildCatalogue assembles the rows through Row, Composite
 * and Ruled, and Catalogue keeps the one result for the life of the process. RegisterCatalogue
 * hands the rows to whatever registry it is given, while EnsureCatalogueRegistered does so once
 * for the shared Registry(). documentKindOf goes through that call first, so a path can be looked
 * up without any setup by the caller.
 */
#include "tolqprotocol/store/catalogue.h"

#include <mutex>

#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/store/kindpaths.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {

namespace {

using Prefixes = std::vector<std::string>;

// The path functions of the catalogue, in the registry's two-argument form.
// Singletons ignore the key.
#define TOLQ_ROOT_ONLY(fn) [](std::string_view root, std::string_view) { return fn(root); }
#define TOLQ_KEYED(fn) [](std::string_view root, std::string_view key) { return fn(root, key); }
// word is pasted in as a literal, so the lambda captures nothing and one path function serves
// three kinds: "scene" gives AnalysisDocumentPath(root, "scene", key).
#define TOLQ_ANALYSIS(word) \
  [](std::string_view root, std::string_view key) { return AnalysisDocumentPath(root, word, key); }

// The base of every row. Without prefixes key_prefixes stays empty, as in the singleton rows, and
// also in those from Composite and Ruled, which state their key rule in another field.
Registration Row(Kind kind, Class cls, PathFunc path, std::string schema, Prefixes prefixes = {}) {
  Registration r;
  r.kind = std::move(kind);
  r.write_class = cls;
  r.path = path;
  r.schema = std::move(schema);
  r.key_prefixes = std::move(prefixes);
  return r;
}

// For keys made of several parts: segments holds one list per part, in order, and each list gives
// the alternatives for that part. story/scene-take has two lists of one prefix each;
// assets/visual-design-revision has three, the first with three alternatives.
Registration Composite(Kind kind, Class cls, PathFunc path, std::string schema, std::vector<Prefixes> segments) {
  Registration r = Row(std::move(kind), cls, path, std::move(schema));
  r.composite_prefixes = std::move(segments);
  return r;
}

// For keys checked by a function instead of a prefix list, as validateLayoutName does for layout.
Registration Ruled(Kind kind, Class cls, PathFunc path, std::string schema, KeyRule rule) {
  Registration r = Row(std::move(kind), cls, path, std::move(schema));
  r.key_rule = rule;
  return r;
}

// Copied from the shared list, so the three kinds keyed by an event follow it when it gains a
// prefix.
Prefixes EventPrefixes() { return Prefixes(kEventIDPrefixes.begin(), kEventIDPrefixes.end()); }

const Prefixes kSubjectPrefixes = {"character_", "location_", "object_"};

// The rows stand in byte order of kind. A singleton pairs TOLQ_ROOT_ONLY with no prefixes, since
// its path function drops the key; a keyed row needs TOLQ_KEYED, or all its documents would share
// one path. Prefixes do not identify a kind: "run_" serves graph/observation and graph/run, and
// "appear_" three story kinds, so the kind must travel with the key.
std::vector<Registration> BuildCatalogue() {
  constexpr Class D = Class::kDurable;
  // R stands for kDerived because D is taken by kDurable; mixing them up would compile and give
  // the row the wrong write class.
  constexpr Class R = Class::kDerived;
  constexpr Class W = Class::kWriteOnce;
  constexpr Class A = Class::kAppendOnly;
  return {
      Row("analysis/character", R, TOLQ_ANALYSIS("character"), "analysis/analysis-artifact.schema.json",
          {"character_"}),
      Row("analysis/location", R, TOLQ_ANALYSIS("location"), "analysis/analysis-artifact.schema.json", {"location_"}),
      Row("analysis/scene", R, TOLQ_ANALYSIS("scene"), "analysis/analysis-artifact.schema.json", {"scene_"}),
      Row("assets/character-appearance", D, TOLQ_KEYED(AppearancePath), "assets/character-appearance.schema.json",
          {"character_"}),
      Row("assets/character-casting", D, TOLQ_KEYED(CastingPath), "assets/character-casting.schema.json",
          {"character_"}),
      Composite("assets/visual-design-revision", D, TOLQ_KEYED(visualDesignRevisionPath),
                "assets/visual-design-revision.schema.json", {kSubjectPrefixes, {"design_"}, {"design_revision_"}}),
      Composite("assets/visual-design-selection", D, TOLQ_KEYED(visualDesignSelectionPath),
                "assets/visual-design-selection.schema.json", {kSubjectPrefixes, {"design_"}}),
      Composite("assets/visual-reference", D, TOLQ_KEYED(visualReferencePath), "assets/visual-reference.schema.json",
                {kSubjectPrefixes, {"visual_reference_"}}),
      Row("composition", D, TOLQ_KEYED(CompositionDocumentPath), "composition.schema.json", {"composition_"}),
      Row("feedback/signals", A, TOLQ_ROOT_ONLY(SignalsPath), "feedback/signal-event.schema.json"),
      Row("feedback/state", R, TOLQ_ROOT_ONLY(FeedbackStatePath), "feedback/state.schema.json"),
      Row("graph/assertion", W, TOLQ_KEYED(graphAssertionDocPath), "graph/assertion.schema.json", {"edge_"}),
      Row("graph/context", W, TOLQ_ROOT_ONLY(graphContextDocPath), "graph/context.schema.json"),
      Row("graph/correction", W, TOLQ_KEYED(GraphCorrectionPath), "graph/correction.schema.json", {"edge_"}),
      Row("graph/observation", W, TOLQ_KEYED(graphObservationDocPath), "graph/observation.schema.json", {"run_"}),
      Row("graph/run", W, TOLQ_KEYED(graphRunDocPath), "graph/run.schema.json", {"run_"}),
      Row("info", D, TOLQ_ROOT_ONLY(InfoPath), "info.schema.json"),
      Ruled("layout", R, TOLQ_KEYED(LayoutPath), "layout.schema.json", &validateLayoutName),
      Row("media", D, TOLQ_ROOT_ONLY(MediaRegistryPath), "media.schema.json"),
      Row("package-stage", R, TOLQ_ROOT_ONLY(PackageStagePath), "package-stage.schema.json"),
      Row("story", D, TOLQ_ROOT_ONLY(IndexPath), "story.schema.json"),
      Row("story/character", D, TOLQ_KEYED(CharacterProfilePath), "story/character-profile.schema.json",
          {"character_"}),
      Row("story/character-registry", D, TOLQ_ROOT_ONLY(CharacterRegistryPath), "story/character-registry.schema.json"),
      Row("story/consolidation", R, TOLQ_ROOT_ONLY(ConsolidationPath), "story/consolidation.schema.json"),
      Row("story/entity-appearance", D, TOLQ_KEYED(EntityAppearancePath), "story/entity-appearance.schema.json",
          {"appear_"}),
      Row("story/event", D, TOLQ_KEYED(EventPath), "story/event.schema.json", EventPrefixes()),
      Row("story/ledger", D, TOLQ_ROOT_ONLY(LedgerPath), "story/ledger.schema.json"),
      Row("story/location", D, TOLQ_KEYED(LocationProfilePath), "story/location-profile.schema.json", {"location_"}),
      Row("story/location-appearance", D, TOLQ_KEYED(LocationAppearancePath), "story/location-appearance.schema.json",
          {"appear_"}),
      Row("story/location-redirects", D, TOLQ_ROOT_ONLY(LocationRedirectsPath), "story/location-redirects.schema.json"),
      Row("story/location-registry", D, TOLQ_ROOT_ONLY(LocationRegistryPath), "story/location-registry.schema.json"),
      Row("story/object", D, TOLQ_KEYED(ObjectProfilePath), "story/object-profile.schema.json", {"object_"}),
      Row("story/object-appearance", D, TOLQ_KEYED(ObjectAppearancePath), "story/object-appearance.schema.json",
          {"appear_"}),
      Row("story/object-registry", D, TOLQ_ROOT_ONLY(ObjectRegistryPath), "story/object-registry.schema.json"),
      Row("story/reference", D, TOLQ_KEYED(ReferencePath), "story/reference.schema.json", {"ref_"}),
      Row("story/relation-candidate", D, TOLQ_KEYED(RelationCandidatePath), "story/relation-candidate.schema.json",
          {"relation_"}),
      Row("story/scene", D, TOLQ_KEYED(SceneDocumentPath), "story/scene-document.schema.json", {"scene_"}),
      Row("story/scene-source", R, TOLQ_ROOT_ONLY(SceneSourcePath), "story/scene-source.schema.json"),
      Composite("story/scene-take", D, TOLQ_KEYED(SceneTakePath), "story/scene-take.schema.json",
                {{"scene_"}, {"scene_take_"}}),
      Row("story/scene-take-selection", D, TOLQ_KEYED(SceneTakeSelectionPath), "story/scene-take-selection.schema.json",
          {"scene_"}),
      Row("story/screenplay", R, TOLQ_ROOT_ONLY(StoryPath), "story/screenplay.schema.json"),
      Row("story/section", D, TOLQ_KEYED(SectionDocumentPath), "story/section-document.schema.json", {"section_"}),
      Row("story/stage1-scene-result", D, TOLQ_KEYED(StageOneSceneResultPath), "story/stage1-scene-result.schema.json",
          {"scene_"}),
      Composite("story/voice-take", D, TOLQ_KEYED(VoiceTakePath), "story/voice-take.schema.json",
                {EventPrefixes(), {"take_"}}),
      Row("story/voice-take-selection", D, TOLQ_KEYED(VoiceTakeSelectionPath), "story/voice-take-selection.schema.json",
          EventPrefixes()),
  };
}

#undef TOLQ_ROOT_ONLY
#undef TOLQ_KEYED
#undef TOLQ_ANALYSIS

}  // namespace

const std::vector<Registration>& Catalogue() {
  // Built on the first call, which the language makes happen once even with several threads, and
  // never deleted, so references to the rows stay valid during static destruction too.
  static const std::vector<Registration>* const rows = new std::vector<Registration>(BuildCatalogue());
  return *rows;
}

void RegisterCatalogue(KindRegistry& registry) {
  for (const Registration& reg : Catalogue()) registry.Register(reg);
}

void EnsureCatalogueRegistered() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to finish, so none goes on with a
  // half-filled registry. If registering throws, the flag stays unset and the next call tries
  // again.
  std::call_once(once, [] { RegisterCatalogue(Registry()); });
}

std::optional<Kind> documentKindOf(std::string_view rel) {
  EnsureCatalogueRegistered();
  return Registry().KindOfPath(rel);
}

}  // namespace tolq
