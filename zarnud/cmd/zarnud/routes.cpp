/*
 * Builds the daemon's table of path patterns and endpoints, then binds it on the router.
 * RegisterRoutes calls RouteTable, which copies the caller's dependencies, fills in the paths and
 * shared objects, and hands that copy to one function per group of routes. Objects that must
 * outlive the call go through keep, and those that several groups or outside callers need are also
 * published in routeObjects. The shared objects have to be in place before the groups run, because
 * the groups read those pointers while they build their handlers. The dependency copy dies when
 * RouteTable returns, so the closures here capture pointers, strings or shared pointers by value
 * and not the RouteDeps itself.
 */
#include "zarnud/cmd/zarnud/routes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/filepath.h"
#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "synth/hosted.h"
#include "tolqprotocol/transaction/recovery.h"
#include "zarnud/cmd/zarnud/entry.h"
#include "zarnud/cmd/zarnud/stdlog.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/pending_binding.h"
#include "zarnud/internal/catalog/runner_base.h"
#include "zarnud/internal/gates/gates.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/providerlink/connection.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/providerlink/probe_port.h"
#include "zarnud/internal/routes/console/console_handler.h"
#include "zarnud/internal/routes/console/logs_handler.h"
#include "zarnud/internal/routes/history/history_handlers.h"
#include "zarnud/internal/routes/jobs/events_handler.h"
#include "zarnud/internal/routes/jobs/jobs_handler.h"
#include "zarnud/internal/routes/projects/import_job.h"
#include "zarnud/internal/routes/projects/import_routes.h"
#include "zarnud/internal/routes/projects/import_run.h"
#include "zarnud/internal/routes/projects/project_events.h"
#include "zarnud/internal/routes/projects/projects_handler.h"
#include "zarnud/internal/routes/providers/keys.h"
#include "zarnud/internal/routes/providers/oauth_logins.h"
#include "zarnud/internal/routes/providers/provider_check.h"
#include "zarnud/internal/routes/providers/provider_events.h"
#include "zarnud/internal/routes/providers/provider_models.h"
#include "zarnud/internal/routes/providers/provider_routes.h"
#include "zarnud/internal/routes/providers/provider_setup.h"
#include "zarnud/internal/routes/providers/provider_status.h"
#include "zarnud/internal/routes/providers/providers_install.h"
#include "zarnud/internal/routes/scenereads/scene_routes.h"
#include "zarnud/internal/routes/settings/configuration_apply.h"
#include "zarnud/internal/routes/settings/settings_route.h"
#include "zarnud/internal/routes/settings/settings_view.h"
#include "zarnud/internal/routes/settings/workspace_providers.h"
#include "zarnud/internal/routes/story/analysis_edit.h"
#include "zarnud/internal/routes/story/analysis_jobs.h"
#include "zarnud/internal/routes/story/appearance.h"
#include "zarnud/internal/routes/story/authored_edits.h"
#include "zarnud/internal/routes/story/character_aliases.h"
#include "zarnud/internal/routes/story/coverage.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/routes/story/field_suggestions.h"
#include "zarnud/internal/routes/story/heading_places.h"
#include "zarnud/internal/routes/story/media.h"
#include "zarnud/internal/routes/story/story_views.h"
#include "zarnud/internal/routes/story/voice_brief.h"
#include "zarnud/internal/routes/synthesis/engine_routes.h"
#include "zarnud/internal/routes/synthesis/generations.h"
#include "zarnud/internal/routes/synthesis/table_reads.h"
#include "zarnud/internal/routes/synthesis/takes_routes.h"
#include "zarnud/internal/routes/system/health.h"
#include "zarnud/internal/routes/system/health_counters.h"
#include "zarnud/internal/routes/system/installed_versions.h"
#include "zarnud/internal/routes/system/liveness.h"
#include "zarnud/internal/routes/system/models.h"
#include "zarnud/internal/routes/system/readiness_routes.h"
#include "zarnud/internal/routes/system/services.h"
#include "zarnud/internal/routes/system/update_check.h"
#include "zarnud/internal/routes/system/welcome.h"
#include "zarnud/internal/routes/tools/catalog.h"
#include "zarnud/internal/routes/tools/catalog_authoring.h"
#include "zarnud/internal/routes/tools/entities.h"
#include "zarnud/internal/routes/tools/story_tools.h"
#include "zarnud/internal/routes/voices/auto_cast.h"
#include "zarnud/internal/routes/voices/builtin_add.h"
#include "zarnud/internal/routes/voices/casting.h"
#include "zarnud/internal/routes/voices/casting_preflight.h"
#include "zarnud/internal/routes/voices/handlers.h"
#include "zarnud/internal/routes/voices/listing.h"
#include "zarnud/internal/routes/voices/narrator.h"
#include "zarnud/internal/routes/voices/voice_profiles.h"
#include "zarnud/internal/routes/voices/voice_providers.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/synthd/registry.h"
#include "zarnud/internal/synthd/services.h"
#include "zarnud/internal/synthd/voices.h"
#include "zarnud/internal/tolqdata/access.h"

namespace zarnud::cmd {

namespace {

// One group of routes: its rows of the table.
using Group = std::function<std::vector<Route>(const RouteDeps&)>;

// Declared ahead of its definition because the group functions below read the shared objects. It
// stays inside the unnamed namespace; other code goes through SharedRouteObjects.
RouteObjects& routeObjects();

// Every object registration made, kept until the process ends: handlers
// and their threads may use them to the last moment.
template <class T>
T* keep(std::unique_ptr<T> object) {
  // Each T gets its own vector, since a static in a template belongs to one instantiation. The
  // vector is allocated and not deleted, so no destructor runs at exit while a handler thread
  // still uses an object. Nothing locks it, so calls must stay on the one start-up thread.
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  // The raw pointer is read before the move, which leaves the unique_ptr null.
  T* raw = object.get();
  // Converting to shared_ptr<T> first stores the deleter for T, which lets objects of unrelated
  // types sit behind shared_ptr<void>.
  kept->push_back(std::shared_ptr<T>(std::move(object)));
  return raw;
}

// A handler that answers every method itself, as a row's endpoint.
api::Endpoint any(server::Handler handler) { return api::AnyMethod(std::move(handler)); }

// Sources that need an absent service stay unset, so the health answer is built from what this
// process has. The port travels as a shared atomic and not as a number: it is still 0 while the
// table is built and gets its value once the listener is up.
std::vector<Route> healthRows(const RouteDeps& d) {
  api::HealthSources sources;
  sources.startedAt = d.startedAt;
  sources.port = d.healthPort;
  sources.registry = d.registry;
  // The closure takes the service pointer itself. Capturing d would leave it with a reference to
  // RouteTable's local copy. The count is asked for at each call and not fixed at registration.
  if (const projects::Service* svc = d.projectSvc) {
    sources.projectCount = [svc] { return svc->cache()->Count().first; };
  }
  localservices::Manager* services = d.svcManager;
  // Both service sources are set together or not at all, so a process without a manager has
  // neither the list of IDs nor the states.
  if (services != nullptr) {
    sources.serviceIDs = [services] { return services->ServiceIDs(); };
    sources.serviceState = [services](const std::string& id) { return services->Status(id).State; };
  }
  sources.configPath = d.configPath;
  return {{"/api/livez", api::LivezHandler(Version())},
          {"/api/health", any(api::HealthHandler(api::HealthCounters(sources), Version()))}};
}

// A resource usually takes two rows, one exact and one ending in "/" for the paths below it:
// "/api/jobs" matches itself, "/api/jobs/" matches "/api/jobs/42". Further patterns under
// "/api/projects/" are added by importRows and mediaGitConsoleLogsRows, so look there too before
// adding one, as a pattern bound twice fails registration.
std::vector<Route> projectRows(const RouteDeps& d) {
  return {{"/api/projects/migration-status", api::MigrationStatusHandler()},
          {"/api/projects/migrate", api::MigrationHandler(d.toolsPath, d.projectSvc)},
          {"/api/projects", api::ProjectsHandler(d.projectSvc, d.registry)},
          {"/api/projects/", api::ProjectsHandler(d.projectSvc, d.registry)},
          {"/api/projects/events",
           api::newProjectsEventsHandler(std::chrono::seconds(2), api::projectsWatcherFor(d.projectSvc, d.registry))},
          {"/api/jobs", api::JobsHandler(d.executor, d.registry)},
          {"/api/jobs/", api::JobsHandler(d.executor, d.registry)},
          {"/api/events", api::EventsHandler(d.broadcaster)},
          {"/api/activity", api::ActivityHandler(d.activity)},
          {"/api/activity/", api::ActivityHandler(d.activity)}};
}

// Reads settingsReadiness while the rows are built, so RouteTable must have set that pointer
// first. The path comes from RouteTable's defaults and not from the caller.
std::vector<Route> settingsRows(const RouteDeps& d) {
  std::string config = d.configPath;
  if (d.consoleLog != nullptr) d.consoleLog->Infof("settings", "config path: %s", config);
  api::SettingsHost host;
  // The slash makes this a match on the whole system part of the platform string: "darwin/arm64"
  // gives true, "linux/amd64" gives false.
  host.macos = api::BuildPlatform().starts_with("darwin/");
  // The factory lets the settings route build its view for a path and routing chosen later, while
  // the host facts stay fixed in the closure by value.
  api::SettingsHandlerFactory view = [host](const std::string& path, api::SettingsRouting routing) {
    return api::SettingsHandler(path, std::move(routing), host);
  };
  return {{"/api/settings", api::SettingsRoute(config, routeObjects().settingsReadiness, view)},
          {"/api/settings/configuration", api::SettingsConfigurationHandler(config, host.macos)},
          {"/api/settings/configuration/export", api::SettingsConfigurationExportHandler(config)}};
}

// Hands provider events to the broadcaster; none without one.
api::ProviderEventEmitter broadcastTo(events::Broadcaster* broadcaster) {
  // An empty emitter stands for "nobody listens". authRows tests for the broadcaster itself and
  // leaves its emitter unset in that case.
  if (broadcaster == nullptr) return nullptr;
  return [broadcaster](const events::Envelope& e) { broadcaster->Broadcast(e); };
}

// Login, callback, logout and status all come from one kept OAuthLogins, so a sign-in begun
// through one row can be finished and reported through the others. Building one object per row
// would split that state.
std::vector<Route> authRows(const RouteDeps& d) {
  api::OAuthOptions o;
  // Sign-in progress is reported only where it can reach the event stream.
  if (d.broadcaster != nullptr) o.emit = api::LogProviderEvents(d.consoleLog, broadcastTo(d.broadcaster));
  o.loadStatuses = credentials::Statuses;
  o.log = StdLog;
  // The options are moved in here, so every field of o must be set above this line. The object is
  // kept because its handlers go on being used after this function returns.
  const api::OAuthLogins* logins = keep(std::make_unique<api::OAuthLogins>(std::move(o)));
  return {{"/api/keys", api::KeysHandlerFor(gates::BasicPath(d.configPath))},
          {"/api/auth/login/", logins->LoginHandler()},
          {"/api/auth/callback/", logins->CallbackHandler()},
          {"/api/auth/logout/", logins->LogoutHandler()},
          {"/api/auth/status", logins->StatusHandler()}};
}

// Needs nothing from the dependencies, but takes them so that it fits the Group signature. The
// same endpoint value is copied into all three rows.
std::vector<Route> workspaceRows(const RouteDeps&) {
  api::Endpoint h = api::WorkspaceProvidersHandler();
  return {{"/api/workspace/providers", h}, {"/api/workspace/providers/", h}, {"/api/workspace/provider-routes/", h}};
}

std::vector<Route> providerRows(const RouteDeps& d) {
  // The pointer is copied out of the shared objects now, so the closure stays with this table's
  // readiness object even if RouteTable runs again and publishes another one. The object is kept
  // for the process, which makes the bare pointer usable at request time.
  const api::RouteReadiness* readiness = routeObjects().providerReadiness;
  api::RendererStatus renderers = [readiness](const std::string& id) { return readiness->rendererStatus(id); };
  api::ProviderHandlers handlers;
  handlers.setup = api::ProviderSetupHandlerFor(gates::BasicPath(d.configPath));
  handlers.import_environment = api::ProviderEnvironmentImportHandler();
  // The test and models handlers are given the same process-wide model cache, which
  // newRouteReadiness also reads for its live listings. Giving one of them a cache of its own
  // would let the answers drift apart.
  handlers.test = api::ProviderTestHandler(api::LogProviderEvents(d.consoleLog, broadcastTo(d.broadcaster)),
                                           &modelsync::ProcessCache());
  handlers.models =
      api::ProviderModelsHandler(&modelsync::ProcessCache(), api::ConnectionTestOver(api::DefaultProbe()));
  return {{"/api/providers/status", api::ProviderStatusHandler(renderers)},
          {"/api/providers/install", api::ProvidersInstallHandler(api::ProvidersInstaller(d.toolsPath))},
          {"/api/providers/", api::ProviderDispatcher(std::move(handlers))}};
}

// Hands the same historyWrites to the import and upload rows that the git and history rows
// receive, so one object covers the writes of both groups. RouteTable has made sure by now that it
// is not null.
std::vector<Route> importRows(const RouteDeps& d) {
  // One mutex for the process, shared even between tables if RouteTable runs more than once. It is
  // not deleted, so a handler running during exit still finds it.
  static auto* admissions = new std::mutex;
  api::FeatureGate gate{gates::AdvancedFeatureGate(d.configPath)};
  return {{"/api/import/start", api::ImportStartHandler(admissions, d.registry, d.executor, d.toolsPath, d.projectSvc)},
          {"/api/import/", api::ImportHandler(d.toolsPath, d.projectSvc, gate, d.historyWrites)},
          {"/api/projects/import", api::ImportUploadAlias(d.toolsPath, d.projectSvc, gate, d.historyWrites)},
          {"/api/projects/import-git", api::ImportCloneAlias(gate, d.projectSvc)}};
}

// What the voice library's handlers are built with: the registry through
// the tool, the engine, the certified hosted wiring (keys from custody).
voicesd::VoiceRouteDeps voiceLibraryDeps(const RouteDeps& d) {
  // Runs once, from RouteTable, before any group; synthRows and voiceRows both read the result
  // through d.voices. It depends on the runner, engine and scene reads already being in the
  // dependencies.
  voicesd::VoiceRouteDeps v;
  // Without a runner the registry stays null, and castVoices turns that into a null lister.
  if (d.runner != nullptr) v.registry = std::make_shared<synthd::RunnerRegistry>(d.runner);
  v.engine = d.synthEngine;
  v.hosted = std::make_shared<synth::Hosted>(synthd::DefaultHosted());
  v.capabilities = voicesd::LocalCapabilities();
  // The closure holds its own shared pointer, so the runtime lives as long as the handlers do.
  // Availability is asked at each call, so a change after start-up shows. Without a runtime the
  // function stays unset.
  if (std::shared_ptr<synthd::SceneReadRuntime> runtime = d.sceneReads) {
    v.scene_reads_available = [runtime] { return runtime->Available(); };
  }
  return v;
}

// Handlers for voices take d.voices, built once in RouteTable, while the generation, take and
// scene handlers take the SynthRouteDeps assembled here. Rows whose path comes from a commission
// are built from that object, so their patterns are not spelled out in this table.
std::vector<Route> synthRows(const RouteDeps& d) {
  synthd::SynthRouteDeps s;
  s.engine = d.synthEngine;
  s.resolver = std::make_shared<synthd::RunnerRegistry>(d.runner);
  s.scene_reads = d.sceneReads;
  // Fills in the package story only where the struct's own default left it empty.
  if (!s.story) s.story = std::make_shared<synthd::PackageStory>();
  api::Endpoint voice_inputs = synthd::VoiceInputsHandler(s.engine);
  // Each commission supplies its path and both of its handlers: a path "/x" would give the exact
  // row "/x" for the commission and the prefix row "/x/" for its audio. The two paths must differ,
  // or the second pair would repeat the first pair's patterns and registration would fail.
  synthd::GeminiCommission design = synthd::DesignCommission();
  synthd::GeminiCommission stock = synthd::StockCommission();
  std::vector<Route> rows = {
      {"/api/synth/generations", synthd::GenerationsHandler(s)},
      {"/api/synth/generations/", synthd::GenerationDetailHandler(s)},
      {"/api/synth/table-reads", synthd::TableReadsHandler(s.engine, s.story, s.resolver)},
      {"/api/synth/takes", synthd::TakesHandler(s.engine, s.story, s.resolver)},
      {"/api/synth/takes/remove", synthd::RemoveTakesHandler("eventId", synthd::VoiceTakeRemover())},
      {"/api/synth/takes/", synthd::TakeDetailHandler()},
      {"/api/synth/scene-read-plans", synthd::ScenePlansHandler(s.scene_reads)},
      {"/api/synth/scene-read-plans/", synthd::ScenePlanDetailHandler(s.scene_reads)},
      {"/api/synth/scene-takes", synthd::SceneTakesHandler(s.scene_reads)},
      {"/api/synth/scene-takes/remove", synthd::RemoveTakesHandler("sceneId", synthd::SceneTakeRemover(s.scene_reads))},
      {"/api/synth/scene-takes/", synthd::SceneTakeDetailHandler(s.scene_reads)},
      {"/api/synth/loras", synthd::LoRAsHandler(s.engine)},
      {"/api/synth/loras/", synthd::LoRAHandler(s.engine)},
      {"/api/synth/voice-inputs", voice_inputs},
      {"/api/synth/voice-inputs/", voice_inputs},
      {"/api/synth/capabilities", synthd::CapabilitiesHandler(synthd::SynthServices)},
      {design.path, design.Handler(s.engine)},
      {design.path + "/", design.AudioHandler(s.engine)},
      {stock.path, stock.Handler(s.engine)},
      {stock.path + "/", stock.AudioHandler(s.engine)}};
  const voicesd::VoiceRouteDeps& voices = d.voices;
  // Credential status is looked up through a function at each call, so a key added or removed
  // after start-up is seen without rebuilding the table. voiceRows wires its own source the same
  // way.
  voicesd::BuiltinVoiceSource builtin{voices.hosted, [](const base::Context& ctx, const std::string& provider) {
                                        return credentials::Status(ctx, provider);
                                      }};
  rows.push_back({"/api/synth/voices", voicesd::SynthVoicesHandler(voices)});
  rows.push_back({"/api/synth/voices/builtin", voicesd::BuiltinVoicesHandler(builtin)});
  rows.push_back({"/api/synth/voice-providers", voicesd::VoiceProvidersHandler(voices.hosted)});
  return rows;
}

// A character's appearance and voice brief, and the package's media: its
// recordings and visual references.
std::vector<Route> characterRows(const RouteDeps& d) {
  // Copied to a local so that the closure captures the pointer and not the dependency struct.
  query::Runner* runner = d.runner;
  api::VoiceProfiles profiles = [runner](const base::Context& ctx, const std::string& id) {
    return runner->VoiceGet(ctx, id);
  };
  return {{"/api/characters/appearance", api::CharacterAppearanceHandler()},
          {"/api/characters/appearance/image", api::CharacterAppearanceImageHandler()},
          {"/api/characters/voice-brief", api::VoiceBriefHandler()},
          {"/api/visual/assets", api::VisualAssetsHandler()},
          {"/api/visual/references/", api::VisualReferenceImageHandler()},
          {"/api/audio/assets", api::AudioAssetsHandler(profiles)}};
}

// The cast-voice lister over the voice library: the registry's profiles and
// the presets asked for; none without a registry.
api::CastVoices castVoices(const voicesd::VoiceRouteDeps& v) {
  // A null lister tells the casting and narrator handlers that there is no voice library to ask,
  // which is the case when the process has no runner.
  if (!v.registry) return nullptr;
  // Copies of the shared pointers go into the closure and keep both objects alive for as long as
  // the lister exists.
  std::shared_ptr<synthd::VoiceRegistry> registry = v.registry;
  std::shared_ptr<const synth::Hosted> hosted = v.hosted;
  return
      [registry, hosted](const base::Context& ctx,
                         const std::vector<std::string>& ids) -> base::Result<std::map<std::string, api::CastVoice>> {
        // The requested ids go along with the query. A failure is returned unchanged, so the
        // caller can tell a failed lookup from an empty map.
        base::Result<std::map<std::string, voicesd::CastVoiceEntry>> entries =
            voicesd::CastVoicesOf(ctx, *registry, hosted.get(), ids);
        if (!entries.ok()) return entries.error();
        std::map<std::string, api::CastVoice> out;
        for (const auto& [id, e] : *entries) {
          // The fields are matched by position, not by name: reordering the members of either
          // struct would mix them up here, and two neighbouring flags or strings would still
          // compile.
          out[id] = api::CastVoice{e.name, e.kind, e.language, e.voiceable, e.needs_lock};
        }
        return out;
      };
}

// The voice profiles and their samples (the voice library's checks in front
// of the profile handlers), the speech providers, casting, the narrator
// voice and the local services.
std::vector<Route> voiceRows(const RouteDeps& d) {
  // One built-in adding record for the daemon's life.
  auto builtin = std::make_shared<voicesd::BuiltinAdd>();
  // The record is filled step by step through a shared pointer, and the handler made from it below
  // holds the same record, not a copy.
  builtin->source.hosted = d.voices.hosted;
  builtin->source.custody = [](const base::Context& ctx, const std::string& provider) {
    return credentials::Status(ctx, provider);
  };
  builtin->engine = d.synthEngine;
  builtin->voices_dir = d.voicesDir;
  builtin->executor = d.executor;
  builtin->save_sample = voicesd::ProfileSampleSaver();
  api::Endpoint providers = api::VoiceProviderHandlerWithServices(d.zarnuDir, d.svcManager);
  const voicesd::VoiceRouteDeps& voices = d.voices;
  // One lister serves both casting and the narrator, so they choose from the same voices.
  api::CastVoices lister = castVoices(voices);
  // Automatic casting and the preflight have no rows of their own. They are handed to the casting
  // handler, which stands behind both "/api/casting" and "/api/casting/"; the repair path has a
  // separate row.
  api::Endpoint casting =
      api::CastingHandler(lister, d.runner, {api::AutoCastHandler(d.runner), api::CastingPreflightHandler(d.runner)});
  std::vector<Route> rows = {
      {"/api/voices/protocol", voicesd::VoiceProtocolHandler()},
      {"/api/voices/builtin", voicesd::BuiltinAddHandler(builtin)},
      {"/api/voices/providers", providers},
      {"/api/voices/providers/", providers},
      {"/api/voices",
       voicesd::VoiceProfilesHandler(voices, api::VoiceProfileHandlerWithAvailability(d.runner, nullptr))},
      {"/api/voices/", voicesd::VoiceDetailHandler(voices, api::VoiceProfileDetailHandler(d.runner, d.voicesDir))},
      {"/api/casting/repair", api::CastingRepairHandler(d.runner)},
      {"/api/casting", casting},
      {"/api/casting/", casting},
      {"/api/narrator", api::NarratorHandler(lister)}};
  // Without a service manager the two service rows are left out of the table altogether, and the
  // rows built so far are returned. Rows that don't depend on the manager must therefore be added
  // above this line.
  if (d.svcManager == nullptr) return rows;
  std::string config = d.configPath;
  api::Endpoint services =
      api::ServicesHandler(d.svcManager, gates::AdvancedPath(config), gates::StartWithZarnuGate(config));
  rows.push_back({"/api/services", services});
  rows.push_back({"/api/services/", services});
  return rows;
}

// Needs the downloads in the shared objects and the hub trees in the dependencies, both set by
// RouteTable before the groups run.
std::vector<Route> modelRows(const RouteDeps& d) {
  api::ModelsDeps m;
  m.downloads = routeObjects().downloads;
  m.trees = d.hubTrees;
  localservices::Manager* services = d.svcManager;
  m.serviceRunning = [services](const std::string& id) {
    // The null test comes first, so a process without a manager reports each service as not
    // running. Any state other than exactly "running" also counts as not running.
    return services != nullptr && services->Status(id).State == "running";
  };
  m.token = api::HubToken;
  m.log = StdLog;
  api::Endpoint models = api::ModelsHandler(m);
  return {{"/api/models", models}, {"/api/models/", models}};
}

// The status comes from d.readiness and the installs from the shared objects; both work on the
// same store, so an install that ends refreshes what this endpoint reports. The user's choice is
// evaluated at each call from the configuration path.
std::vector<Route> readinessRows(const RouteDeps& d) {
  std::string config = d.configPath;
  api::Endpoint h = api::ReadinessHandler([config] { return gates::ReadinessChoiceOf(config); }, d.readiness,
                                          routeObjects().installs);
  return {{"/api/readiness", h}, {"/api/readiness/", h}};
}

// The story data of one project: the dashboard, a person's edits of
// characters, objects and locations, the analysis, extraction and ingest
// jobs, analysis edits and staleness, heading places, and coverage reports.
std::vector<Route> entityRows(const RouteDeps& d) {
  // Every import re-checks the new package's pending mentions through the
  // tool.
  if (query::Runner* runner = d.runner) {
    // This installs a hook outside the table, so building the table has an effect beyond its
    // return value. Without a runner no binder is set here.
    api::SetPendingBinder(
        [runner](const base::Context& ctx, const std::string& path) { return runner->BindPending(ctx, path); });
  }
  activity::Store* store = d.activity;
  // Stays empty without an activity store and is passed to the extraction handler all the same.
  // With a store, the pace is asked for at each call.
  api::UnitPacer pacer;
  if (store != nullptr) {
    pacer = [store](const std::string& type, const std::string& provider, const std::string& model) {
      return store->UnitPace(type, provider, model);
    };
  }
  // Broad prefixes stand before narrower rows here, as "/api/dashboard/" does before
  // "/api/dashboard/characters/aliases", while synthRows puts "/api/synth/takes/remove" before
  // "/api/synth/takes/". The rows are not sorted for a router that takes the first match.
  return {{"/api/dashboard/", api::DashboardHandler(d.runner)},
          {"/api/dashboard/characters/aliases", api::CharacterAliasesHandler()},
          {"/api/dashboard/characters/bind-correction", api::CharacterBindCorrectionHandler()},
          {"/api/dashboard/characters/authored", api::CharacterAuthoredHandler()},
          {"/api/dashboard/objects/authored", api::ObjectAuthoredHandler()},
          {"/api/dashboard/locations/authored", api::LocationAuthoredHandler()},
          {"/api/analysis/edit", api::AnalysisEditHandler()},
          {"/api/analysis/", api::AnalysisHandler(d.executor)},
          {"/api/analysis/all", api::AnalysisAllHandler(d.executor)},
          {"/api/analysis/staleness", api::AnalysisStalenessHandler(d.runner)},
          {"/api/extraction/start", api::ExtractionHandler(pacer, d.executor)},
          {"/api/locations/headings", api::HeadingLocationsHandler()},
          {"/api/locations/different-places", api::DifferentPlacesHandler()},
          {"/api/locations/split", api::SplitLocationHandler()},
          {"/api/ingest/start", api::IngestHandler(d.executor)},
          {"/api/coverage/report", api::CoverageReportHandler()},
          {"/api/coverage/status", api::CoverageStatusHandler()},
          {"/api/coverage/generate", api::CoverageGenerateHandler(d.executor, d.runner)},
          {"/api/entities/", any(api::EntityHandler(d.runner))},
          {"/api/suggest", api::SuggestHandler(d.runner)}};
}

// The tool's prompt catalogue, its evaluation runs and the prompts a user
// authors.
std::vector<Route> catalogRows(const RouteDeps& d) {
  // Rows wrapped in any() pass every method on to a handler that sorts them out itself; the
  // evaluation row brings its own endpoint. The authoring handler takes the shared catalogue
  // store, which must exist by now.
  return {{"/api/catalog/eval", api::CatalogEvalHandler(d.executor, d.runner)},
          {"/api/catalog/", any(api::CatalogHandler(d.runner))},
          {"/api/catalog/authoring/", any(api::CatalogAuthoringHandler(routeObjects().catalog))}};
}

// The story's graph, a character's lines, and the tool's alternatives and
// triggers.
std::vector<Route> storyRows(const RouteDeps& d) {
  return {{"/api/story/graph", api::StoryGraphHandler(d.runner)},
          {"/api/story/character-dialogues", api::CharacterDialoguesHandler()},
          {"/api/story/alternatives", any(api::AlternativesHandler(d.runner))},
          {"/api/story/alternatives/", any(api::AlternativesHandler(d.runner))},
          {"/api/story/triggers/", any(api::TriggersHandler(d.runner))}};
}

// The git and history rows each get their own gate over the same configuration path, and share the
// historyWrites that importRows uses.
std::vector<Route> mediaGitConsoleLogsRows(const RouteDeps& d) {
  std::string config = d.configPath;
  return {{"/api/trace", api::TraceHandler()},
          {"/api/git/",
           any(api::GitHandler(api::FeatureGate{gates::AdvancedFeatureGate(config)}, d.runner, d.historyWrites))},
          {"/api/history/",
           any(api::HistoryHandler(api::FeatureGate{gates::AdvancedFeatureGate(config)}, d.historyWrites))},
          {"/api/console/", api::ConsoleHandler(d.consoleLog, d.activity)},
          {"/api/logs", api::LogsHandler(d.logsDir)},
          {"/api/logs/", api::LogsHandler(d.logsDir)},
          {"/api/projects/tolq-events", api::StoryActivityHandler()}};
}

// Installed versions are collected when the check asks for them and not at start-up, so tools
// updated while the daemon runs are reported with their new version. The closure carries its own
// copy of the script directory.
std::vector<Route> updateRows(const RouteDeps& d) {
  std::string scripts = d.scriptDir;
  return {{"/api/update-check",
           api::UpdateCheckHandler([scripts] { return api::InstalledToolVersions(Version(), scripts); },
                                   routeObjects().updates, gates::AdvancedPath(d.configPath))}};
}

// Both handlers work on the same state file, so a dismissal written by one can be seen by the
// other. The path is the default that RouteTable filled in.
std::vector<Route> welcomeRows(const RouteDeps& d) {
  std::string state = d.statePath;
  return {{"/api/welcome/status", api::WelcomeStatusHandler(state)},
          {"/api/welcome/dismissed", api::WelcomeDismissHandler(state)}};
}

RouteObjects& routeObjects() {
  // Created at the first call and not destroyed, so a reference to it holds until the process
  // ends.
  static auto* o = new RouteObjects;
  return *o;
}

}  // namespace

// Gives access to the one lasting object and not a snapshot: a caller that got the reference
// before RouteTable sees null pointers and later, through the same reference, the filled ones. The
// const covers the pointers, not the objects they point to.
const RouteObjects& SharedRouteObjects() { return routeObjects(); }

namespace {

// Copies the store's results into the plain form the route checks take. Without a store the list
// is empty, so no requirement appears as met.
std::vector<api::RequirementResult> resultsOf(readiness::Store* store) {
  std::vector<api::RequirementResult> out;
  if (store == nullptr) return out;
  for (const readiness::Result& r : store->Results()) out.push_back({r.requirement.ID, r.requirement.Name, r.Verdict});
  return out;
}

// Reads the installed state anew at each call, so a model downloaded after start-up counts from
// the next request on.
std::vector<api::LocalModel> localModels() {
  std::vector<api::LocalModel> out;
  for (const localservices::LocalModel& m : localservices::SpeechModels()) {
    out.push_back({m.ID, m.Name, m.Kind, m.State().Installed});
  }
  return out;
}

// The checks' inputs shared by both records.
api::RouteReadiness newRouteReadiness(readiness::Store* store, bool engine) {
  // Called twice by RouteTable, giving two independent records with the same inputs. Signals,
  // serverInstalled and advanced are not set here; the settings record gets them afterwards.
  api::RouteReadiness r;
  r.custody = [](const base::Context& ctx, const std::string& id) { return credentials::Status(ctx, id); };
  r.engine = engine;
  r.platform = api::BuildPlatform();
  r.probe = [](const std::string& url) { return api::ProbeLocalPort(url); };
  // Keeps two cases apart: no listing held for the provider gives nullopt, while a listing with no
  // models gives an empty vector. Folding them together would make "not known yet" look like
  // "offers nothing".
  r.live = [](const std::string& provider) -> std::optional<std::vector<api::ListedModel>> {
    std::optional<std::vector<modelsync::ModelDetail>> models = modelsync::ProcessCache().Listed(provider);
    if (!models) return std::nullopt;
    std::vector<api::ListedModel> out;
    for (const modelsync::ModelDetail& m : *models) out.push_back({m.ID, m.Capabilities});
    return out;
  };
  // This one carries just the certified profiles, which is what the renderer list is derived from.
  // The wiring used by the voice handlers is made in voiceLibraryDeps.
  synth::Hosted hosted;
  hosted.profiles = synth::CertifiedGeminiProfiles();
  r.renderers = api::VoiceRenderers(hosted);
  // Takes functions and not their results, so that speech readiness can be worked out from the
  // current state whenever it is asked. The store pointer is captured by value and must outlive
  // the record.
  r.speech = api::SpeechReady([store] { return resultsOf(store); }, localModels);
  return r;
}

}  // namespace

// The order of the steps matters: paths and voices first, then the store, then the objects built
// on it, and the groups last, since they copy these pointers into their handlers. A second call
// makes new objects and publishes them, while the earlier ones stay alive through keep for the
// handlers that hold them.
std::vector<Route> RouteTable(const RouteDeps& given) {
  RouteDeps deps = given;
  // The configuration and state paths, and what the voice library's
  // handlers are built with, once for every group.
  deps.configPath = settings::DefaultConfigPath();
  // Both paths are overwritten whatever the caller put there.
  deps.statePath = settings::DefaultStatePath();
  // Must follow the copy of the caller's dependencies and come before the groups, which read the
  // result as d.voices.
  deps.voices = voiceLibraryDeps(deps);
  // A caller that wants to wait for these writes at shutdown must pass its own object. The one
  // made here sits in the local copy and is not published in the shared objects.
  if (deps.historyWrites == nullptr) deps.historyWrites = keep(std::make_unique<api::LastingWrites>());
  // The handlers and the story-data layer write their degraded reads, and
  // the library its recovery notes, to the standard log.
  api::SetLog(StdLog);
  tolqdata::SetLog(StdLog);
  tolq::SetStoryRecoveryLog(StdLog);
  // The system readiness store probes on first use and again when asked;
  // the requirement installs re-probe it when they end.
  std::string zarnu_dir = deps.zarnuDir;
  // The probe closure owns a copy of the directory string, because it runs long after this
  // function has returned.
  readiness::Store* store = keep(std::make_unique<readiness::Store>(
      [zarnu_dir] { return readiness::SystemProber().ProbeAll(readiness::Requirements(zarnu_dir)); }));
  // Set in two places on purpose: the groups read it from the dependencies, while code outside the
  // table reads it from the shared objects. The hub trees are handled the same way.
  deps.readiness = store;
  routeObjects().readiness = store;
  localservices::HubTrees* trees = keep(std::make_unique<localservices::HubTrees>(
      localservices::HubTreeFetcher(localservices::DefaultHubBase(), api::HubToken), base::Clock{}, StdLog));
  deps.hubTrees = trees;
  routeObjects().hubTrees = trees;
  routeObjects().downloads = keep(std::make_unique<localservices::ModelDownloads>(
      localservices::HubDownloader(deps.zarnuDir, api::HubToken, deps.scriptDir, StdLog)));
  routeObjects().updates = keep(std::make_unique<update::Checker>(update::DefaultFeedURL()));
  // Without a runner there is no base catalogue, and the store below is built with a null one.
  catalog::Base* prompts_base =
      deps.runner ? keep(std::make_unique<catalog::RunnerBase>(catalog::ListerOf(deps.runner))) : nullptr;
  // The user's prompts live in a subdirectory of the daemon's directory: "/home/u/.zarnu" gives
  // "/home/u/.zarnu/catalog".
  routeObjects().catalog =
      keep(std::make_unique<catalog::Store>(base::filepath::Join({deps.zarnuDir, "catalog"}), prompts_base));
  // Held as a local value while its extra functions are attached below. The kept object is copied
  // from it afterwards, so a field set after that copy would not reach the settings route.
  api::RouteReadiness settings_readiness = newRouteReadiness(store, deps.synthEngine != nullptr);
  localservices::Manager* services = deps.svcManager;
  // Gathers the names at each call. Of two services with one provisioned, that one is listed,
  // running or not. Without a manager the service names stay empty, but installed models and
  // requirement results are still reported.
  settings_readiness.signals = [store, services] {
    std::vector<std::string> names, models;
    if (services != nullptr) {
      for (const std::string& id : services->ServiceIDs()) {
        localservices::ServiceInfo info = services->Status(id);
        if (info.Provisioned) names.push_back(info.Name);
      }
    }
    for (const api::LocalModel& m : localModels()) {
      if (m.installed) models.push_back(m.Name);
    }
    return api::LocalSignalLines(resultsOf(store), names, models);
  };
  settings_readiness.serverInstalled = [store](const std::string& id) { return api::Satisfied(resultsOf(store), id); };
  // Captures the trees as a bare pointer, which holds because keep retains them for the life of
  // the process.
  settings_readiness.advanced = [zarnu_dir, trees] {
    return api::AdvancedNeedsOf(readiness::Requirements(zarnu_dir), localservices::SpeechModels(), trees);
  };
  routeObjects().settingsReadiness = keep(std::make_unique<api::RouteReadiness>(settings_readiness));
  // A separate record, made fresh and not copied from the settings one, so it lacks signals,
  // serverInstalled and advanced. Code that reads those three belongs on the settings record.
  routeObjects().providerReadiness =
      keep(std::make_unique<api::RouteReadiness>(newRouteReadiness(store, deps.synthEngine != nullptr)));
  // The callback refreshes the same store that the readiness endpoint and both route records read,
  // so the outcome of an install shows everywhere at once.
  routeObjects().installs =
      keep(std::make_unique<readiness::Installs>(readiness::SystemInstaller(zarnu_dir), [store] { store->Reprobe(); }));
  // In the order of the table: health, projects and jobs, settings, auth,
  // providers, import, characters, synthesis, voices, models, readiness,
  // workspace, entities, catalogue, story, media/git/console/logs, update,
  // welcome.
  const Group groups[] = {
      healthRows,   projectRows, settingsRows,  authRows,
      providerRows, importRows,  characterRows, synthRows,
      voiceRows,    modelRows,   readinessRows, workspaceRows,
      entityRows,   catalogRows, storyRows,     mediaGitConsoleLogsRows,
      updateRows,   welcomeRows,
  };
  std::vector<Route> table;
  for (const Group& g : groups) {
    // The vector returned by g(deps) lives until its inner loop ends, so its rows can be moved out
    // instead of copied. Rows keep their order within the group, and groups keep the order of the
    // array.
    for (Route& row : g(deps)) table.push_back(std::move(row));
  }
  return table;
}

// Stops at the first pattern the router refuses. Rows bound before it stay bound, and the log
// hooks, the pending binder and the shared objects set by RouteTable stay in place, so an error
// here is not a rollback.
base::Error RegisterRoutes(const RouteDeps& deps) {
  for (const Route& row : RouteTable(deps)) {
    // An error value tests true when it holds a failure; the empty one returned at the end means
    // every row was bound. The router must be set, as it is used without a check.
    if (base::Error err = deps.mux->Handle(row.pattern, row.endpoint)) return err;
  }
  return {};
}

}  // namespace zarnud::cmd
