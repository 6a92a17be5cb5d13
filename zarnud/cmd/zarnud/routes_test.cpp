// The route table as data: its rows bound on a router, the answers of the
// daemon's own state at their handlers, and every route's refusal of a
// method it does not list.
#include "zarnud/cmd/zarnud/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/encoding.h"
#include "base/fileio.h"
#include "base/fixed_ports_testing.h"
#include "base/shell_quote.h"
#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/cmd/zarnud/entry.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/recording_writer_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/console/console.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/observed_testing.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/query/fake_tools_testing.h"
#include "zarnud/internal/routes/system/liveness.h"
#include "zarnud/internal/sceneread/journal_testing.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"
#include "zarnud/internal/synthd/registry.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

TEST(RoutesTest, RegisteredRows) {
  base::ScopedTempDir home;
  childenv::ScopedEnv env;
  env.Set("HOME", home.path());
  env.Set("ZARNUD_CONFIG_PATH", home.path() + "/config.json");
  env.Set("ZARNUD_STATE_PATH", home.path() + "/state.json");
  auto mux = std::make_shared<server::Mux>();
  console::Log log(10);
  localservices::Manager services(home.path() + "/.zarnu", home.path() + "/scripts");
  RouteDeps deps;
  deps.mux = mux;
  deps.consoleLog = &log;
  deps.svcManager = &services;
  ASSERT_FALSE(RegisterRoutes(deps));
  // Every pattern is bound once: a second registration is refused.
  EXPECT_TRUE(RegisterRoutes(deps));
  // The objects only routes share.
  const RouteObjects& shared = SharedRouteObjects();
  ASSERT_NE(shared.settingsReadiness, nullptr);
  ASSERT_NE(shared.providerReadiness, nullptr);
  EXPECT_TRUE(shared.readiness && shared.installs && shared.hubTrees && shared.downloads && shared.updates);
  api::SettingsRouting routing = shared.settingsReadiness->routing();
  EXPECT_EQ(routing.Ready.size(), 6u);
  ASSERT_FALSE(routing.VoiceRenderers.empty());
  EXPECT_EQ(routing.VoiceRenderers[0].provider, "zarnu-synth");
  EXPECT_TRUE(routing.LocalSignals && routing.Installed && routing.Advanced);
  EXPECT_FALSE(shared.providerReadiness->signals);
  EXPECT_EQ(routing.Ready.at("media.voice")({"zarnu-synth", ""}).second,
            "the synthesis engine is not running — check the zarnud log");
  ASSERT_FALSE(mux->Handle("/", api::RootHandler()));
  server::Server srv(mux, "t", {}, nullptr);
  base::Result<int> port = srv.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(*port);
  server::Reply live = server::Fetch(base + "/api/livez", "GET", {});
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, std::string(R"({"ok":true,"service":"zarnud","version":")") + Version() + "\"}\n");
  EXPECT_EQ(server::Fetch(base + "/api/livez", "HEAD", {}).status, 200);
  EXPECT_EQ(server::Fetch(base + "/api/v1/livez", "GET", {}).status, 401);
  server::Reply post = server::Fetch(base + "/api/livez", "POST", {"Authorization: Bearer t"});
  EXPECT_EQ(post.status, 405);
  EXPECT_THAT(post.body, HasSubstr("use GET"));
  for (const char* method : {"GET", "POST"}) {
    server::Reply trace = server::Fetch(base + "/api/trace", method, {"Authorization: Bearer t"});
    EXPECT_EQ(trace.status, 501);
    EXPECT_THAT(trace.body, HasSubstr("PROMPT_PROVENANCE_UNAVAILABLE"));
  }
  // The rows of the daemon's own state, each at its handler.
  struct Row {
    const char* method;
    const char* path;
    long status;
    const char* body_start;
  } rows[] = {
      {"GET", "/api/health", 200, R"({"ok":true,"service":"zarnud")"},
      {"GET", "/api/services/", 200, "[]"},
      {"GET", "/api/services/synth-kitten/status", 200, R"({"id":"synth-kitten")"},
      {"GET", "/api/models", 200, R"({"models":[{"id":"qwen3-tts-voicedesign")"},
      {"POST", "/api/readiness", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED")"},
      {"POST", "/api/update-check", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED")"},
      {"GET", "/api/welcome/status", 200, R"({"data":{"first_seen_at":")"},
      {"GET", "/api/welcome/dismissed", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED")"},
      {"GET", "/api/providers/nope/models", 404, R"({"error":{"code":"UNKNOWN_PROVIDER")"},
      {"GET", "/api/settings", 200, R"({"config":{"provider_profiles":{"decision.presence":)"},
      {"POST", "/api/settings", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or PUT"}})"},
      {"GET", "/api/settings/configuration", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"GET", "/api/settings/configuration/export", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"GET", "/api/auth/login/openai-codex", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"POST", "/api/auth/status", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
      {"GET", "/api/providers/nope/setup", 404, R"({"error":{"code":"PROVIDER_NOT_FOUND")"},
      {"GET", "/api/workspace/providers", 400, R"({"error":{"code":"INVALID_REQUEST")"},
      {"GET", "/api/keys", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT"}})"},
      {"POST", "/api/providers/status", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
      {"GET", "/api/providers/install", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST )"},
      {"POST", "/api/providers/nope/test", 404, R"({"error":{"code":"UNKNOWN_PROVIDER")"},
      {"PUT", "/api/jobs", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"method not allowed"}})"},
      {"PUT", "/api/jobs/x", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"method not allowed"}})"},
      {"GET", "/api/import/start", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"POST", "/api/import/nothing", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown import endpoint"}})"},
      {"GET", "/api/projects/import", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED")"},
      {"GET", "/api/projects/import-git", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED")"},
  };
  for (const Row& row : rows) {
    server::Reply r = server::Fetch(base + row.path, row.method, {"Authorization: Bearer t"});
    EXPECT_EQ(r.status, row.status) << row.method << " " << row.path;
    EXPECT_THAT(r.body, StartsWith(row.body_start)) << row.method << " " << row.path;
  }
  server::Reply provider = server::Fetch(base + "/api/providers/x/other", "GET", {"Authorization: Bearer t"});
  EXPECT_EQ(provider.status, 404);
  EXPECT_THAT(provider.body, HasSubstr("no route for /api/providers/x/other"));
  EXPECT_FALSE(srv.Shutdown());
  bool config_line = false;
  for (const console::Entry& e : log.List(0, 10)) {
    config_line = config_line || (e.Topic == "settings" && e.Text.starts_with("config path: "));
  }
  EXPECT_TRUE(config_line);
}

// A request path for a sub-path pattern: every "{...}" piece and a lone
// "*" stand for "x".
std::string pathOf(const std::string& prefix, std::string pattern) {
  if (pattern == "*") return prefix + "x";
  if (pattern.starts_with("*/")) return prefix + "x" + pattern.substr(1);
  for (size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{')) {
    pattern.replace(open, pattern.find('}', open) - open + 1, "x");
  }
  return prefix + pattern;
}

// The error answer a refusal writes.
std::string answerOf(const api::Refusal& refusal) {
  api::RecordingWriter w;
  server::WriteError(w, refusal.status, refusal.code, refusal.message);
  return std::to_string(w.status) + " " + w.body;
}

// The methods the walk sends.
constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};

// One request the walk sends: a method none of the endpoints serving path
// lists, and the refusal it must get once the checks before the method
// let it through.
struct Probe {
  std::string path;
  std::string method;
  api::Refusal refusal;
  std::vector<api::Check> before;  // in the order they run
};

// The probes of endpoint serving path (or, for a table, its sub-paths
// below the router pattern), after the checks already met.
void probesOf(const api::Endpoint& e, const std::string& pattern, const std::string& path,
              std::vector<api::Check> before, std::vector<Probe>* out) {
  if (e.before) before.push_back(e.before);
  if (!e.below) {
    if (e.methods.empty()) return;  // every method is the handler's
    for (const char* m : kMethods) {
      if (!e.Allows(m)) out->push_back({path, m, e.refusal, before});
    }
    return;
  }
  const api::SubRoutes& table = *e.below;
  std::vector<std::string> paths;
  if (pattern.ends_with("/")) {
    for (const api::SubRoute& row : table.rows) paths.push_back(pathOf(table.prefix, row.path));
  } else {
    paths.push_back(path);
  }
  for (const std::string& p : paths) {
    if (pattern.ends_with("/") && !p.starts_with(pattern)) continue;
    std::string sub = api::SubPathOf(table, p);
    std::vector<const api::Endpoint*> matching;
    for (const api::SubRoute& row : table.rows) {
      if (api::MatchesSubPath(row.path, sub)) matching.push_back(&row.endpoint);
    }
    if (matching.empty()) continue;
    if (matching[0]->below) {
      probesOf(*matching[0], pattern, p, before, out);
      continue;
    }
    // Each method no matching row lists; the first of them refuses it.
    for (const char* m : kMethods) {
      bool listed = std::any_of(matching.begin(), matching.end(),
                                [&](const api::Endpoint* row) { return row->methods.empty() || row->Allows(m); });
      if (listed) continue;
      std::vector<api::Check> checks = before;
      if (matching[0]->before) checks.push_back(matching[0]->before);
      out->push_back({p, m, matching[0]->refusal, checks});
    }
  }
}

// The daemon's route table over a temporary HOME, bound on a router and
// served on a loopback port. With features on: the Advanced path with
// history and its sync, a synthesis engine with scene reads, the tool,
// and a story package named in the query; off: the Basic path, none of
// them, and a query folder that is no package.
class RouteWalk {
 public:
  explicit RouteWalk(bool features_on) {
    env_.Set("HOME", home_.path());
    env_.Set("ZARNUD_CONFIG_PATH", home_.path() + "/config.json");
    env_.Set("ZARNUD_STATE_PATH", home_.path() + "/state.json");
    std::ofstream(home_.path() + "/config.json")
        << (features_on ? R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})"
                        : R"({"setup":{"path":"basic"}})");
    project_ = home_.path() + "/story.tolq";
    EXPECT_EQ(mkdir(project_.c_str(), 0755), 0);
    RouteDeps deps;
    deps.mux = mux_;
    deps.consoleLog = &log_;
    deps.svcManager = &services_;
    deps.zarnuDir = home_.path() + "/.zarnu";
    if (features_on) {
      EXPECT_EQ(mkdir((project_ + "/story").c_str(), 0755), 0);
      std::ofstream(project_ + "/info.json") << "{}";
      deps.runner = &runner_;
      deps.synthEngine = synthd::TestEngine(home_.path());
      base::Result<std::unique_ptr<sceneread::Journal>> journal =
          sceneread::Journal::Open(home_.path() + "/scene-reads", sceneread::kTestKey, sceneread::DaemonOptions());
      EXPECT_TRUE(journal.ok());
      synthd::SceneReadParts parts;
      if (journal.ok()) parts.journal = std::move(*journal);
      parts.engine = deps.synthEngine;
      parts.story = std::make_shared<synthd::PackageStory>();
      parts.profiles = std::make_shared<synthd::RunnerRegistry>(&runner_);
      parts.hosted = std::make_shared<const synth::Hosted>();
      parts.ticker = [](const base::Context& ctx) { return !ctx.WaitFor(std::chrono::hours(1)); };
      deps.sceneReads = std::make_shared<synthd::SceneReadRuntime>(std::move(parts));
    }
    table_ = RouteTable(deps);
    for (const Route& row : table_) EXPECT_FALSE(mux_->Handle(row.pattern, row.endpoint)) << row.pattern;
    for (const Route& row : table_) probesOf(row.endpoint, row.pattern, row.pattern, {}, &probes_);
    srv_ = std::make_unique<server::Server>(mux_, "t", std::vector<std::string>{}, nullptr);
    base::Result<int> port = srv_->Start("127.0.0.1", 0);
    EXPECT_TRUE(port.ok());
    base_ = "http://127.0.0.1:" + std::to_string(port.ok() ? *port : 0);
  }
  ~RouteWalk() { EXPECT_FALSE(srv_->Shutdown()); }

  // The rows of the daemon's route table.
  const std::vector<Route>& table() const { return table_; }

  // The probes whose path the router serves with the row's own endpoint.
  std::vector<Probe> probes() const {
    std::vector<Probe> out;
    for (const Probe& p : probes_) {
      std::string redirect;
      if (!mux_->Match(p.path, &redirect).empty() && redirect.empty()) out.push_back(p);
    }
    return out;
  }
  // The query every probe carries: the story folder, an event and a scene.
  std::string query() const {
    const std::string at = custody::QueryEscape(project_);
    return "projectPath=" + at + "&project=" + at + "&eventId=e&sceneId=s";
  }
  // Status and body of the probe's request.
  std::string send(const Probe& p) const {
    server::Reply reply = server::Fetch(base_ + p.path + "?" + query(), p.method, {"Authorization: Bearer t"});
    return std::to_string(reply.status) + " " + reply.body;
  }

 private:
  base::ScopedTempDir home_;
  childenv::ScopedEnv env_;
  std::string project_;
  std::shared_ptr<server::Mux> mux_ = std::make_shared<server::Mux>();
  console::Log log_{10};
  localservices::Manager services_{home_.path() + "/.zarnu", home_.path() + "/scripts"};
  query::Runner runner_{home_.path() + "/no-tools"};
  std::vector<Route> table_;
  std::vector<Probe> probes_;
  std::unique_ptr<server::Server> srv_;
  std::string base_;
};

// With every feature on, every route that names its methods answers each
// method it does not list with its own refusal; the table walked is the
// daemon's, and each prefix's own table below it.
TEST(RoutesTest, EveryRouteRefusesAMethodItDoesNotListWithItsOwnText) {
  RouteWalk walk(true);
  std::vector<Probe> probes = walk.probes();
  ASSERT_FALSE(probes.empty());
  std::vector<std::string> paths;
  for (const Probe& p : probes) {
    EXPECT_EQ(walk.send(p), answerOf(p.refusal)) << p.method << " " << p.path;
    paths.push_back(p.path);
  }
  // The walk reaches the prefixes' own tables.
  for (const char* path : {"/api/voices/x/samples", "/api/models/x/download", "/api/readiness/probe",
                           "/api/synth/scene-takes/x/resume", "/api/workspace/provider-routes/x"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
  }
}

// With the features off, a check that comes before the method (a feature
// gate, the project folder, the synthesis engine) still answers first:
// each probe gets either its refusal or the answer of the first of its
// checks that refuses the same request.
TEST(RoutesTest, AChecksAnswerComesBeforeTheMethodRefusal) {
  RouteWalk walk(false);
  int checked_first = 0;
  for (const Probe& p : walk.probes()) {
    server::Request r;
    r.method = p.method;
    r.path = p.path;
    r.raw_query = walk.query();
    api::RecordingWriter w;
    bool through = true;
    for (const api::Check& check : p.before) {
      if (!check(w, r)) {
        through = false;
        break;
      }
    }
    std::string want = through ? answerOf(p.refusal) : std::to_string(w.status) + " " + w.body;
    EXPECT_EQ(walk.send(p), want) << p.method << " " << p.path;
    checked_first += through ? 0 : 1;
  }
  EXPECT_GT(checked_first, 0);
}

// The methods whose requests carry a body.
constexpr const char* kBodyMethods[] = {"POST", "PUT", "PATCH", "DELETE"};

// The requests with a body that the prefixes whose handler takes every
// method and dispatches its sub-paths itself answer, with their method.
// Every such row of the table is named by one of them (a route that reads
// no body names itself with no method).
const std::vector<std::pair<std::string, std::string>>& dispatchedRequests() {
  static const auto* requests = new std::vector<std::pair<std::string, std::string>>{
      {"", "/api/health"},
      {"", "/api/trace"},
      {"", "/api/events"},
      {"", "/api/projects/events"},
      {"POST", "/api/git/init"},
      {"POST", "/api/git/checkpoint"},
      {"POST", "/api/git/undo"},
      {"POST", "/api/git/restore"},
      {"POST", "/api/history/restore"},
      {"POST", "/api/history/remote"},
      {"POST", "/api/history/push"},
      {"POST", "/api/entities/create"},
      {"PUT", "/api/entities/update"},
      {"DELETE", "/api/entities/delete"},
      {"POST", "/api/catalog/render"},
      {"POST", "/api/catalog/validate"},
      {"POST", "/api/catalog/reload"},
      {"POST", "/api/catalog/authoring/prompts"},
      {"POST", "/api/catalog/authoring/prompts/x/versions"},
      {"POST", "/api/catalog/authoring/prompts/x/versions/x/publish"},
      {"POST", "/api/story/alternatives"},
      {"DELETE", "/api/story/alternatives"},
      {"POST", "/api/story/alternatives/merge"},
      {"POST", "/api/story/triggers/evaluate"},
      {"DELETE", "/api/story/triggers/stale"},
  };
  return *requests;
}

// Every request with a body that the endpoint serving path (or, for a
// table, its sub-paths) lists.
void bodyRequestsOf(const api::Endpoint& e, const std::string& path,
                    std::vector<std::pair<std::string, std::string>>* out) {
  if (!e.below) {
    for (const char* m : kBodyMethods) {
      if (!e.methods.empty() && e.Allows(m)) out->push_back({m, path.ends_with("/") ? path + "x" : path});
    }
    return;
  }
  for (const api::SubRoute& row : e.below->rows) {
    std::string p = pathOf(e.below->prefix, row.path);
    if (!p.starts_with(path)) continue;
    if (row.endpoint.methods.empty() && !row.endpoint.below) {
      for (const char* m : kBodyMethods) out->push_back({m, p});
    } else {
      bodyRequestsOf(row.endpoint, p, out);
    }
  }
}

// Every member name that a record of the daemon decodes or encodes, read
// from the sources, so that a field added later is walked too.
std::vector<std::string> recordMemberNames() {
  std::set<std::string> names;
  const std::string root = std::string(ZARNU_SOURCE_DIR) + "/zarnud/internal";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string file = entry.path().filename();
    if (!file.ends_with(".cpp")) continue;
    bool support = false;
    for (const char* end : {"_test.cpp", "_testing.cpp", "_bench.cpp", "_main.cpp", "_fuzz.cpp"}) {
      support = support || file.ends_with(end);
    }
    if (support) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    constexpr std::string_view kField = "Field(\"";
    for (size_t at = source.find(kField); at != std::string::npos; at = source.find(kField, at + 1)) {
      size_t begin = at + kField.size(), end = source.find('"', begin);
      if (end != std::string::npos && end > begin) names.insert(source.substr(begin, end - begin));
    }
  }
  return {names.begin(), names.end()};
}

// The member name of a NUL refusal ("<name> must not contain a NUL byte"),
// or "" for any other answer.
std::string refusedName(const server::Reply& reply) {
  const std::string head = R"({"error":{"code":"INVALID_REQUEST","message":")";
  const std::string foot = " must not contain a NUL byte\"}}\n";
  if (reply.status != 400 || !reply.body.starts_with(head) || !reply.body.ends_with(foot)) return "";
  return reply.body.substr(head.size(), reply.body.size() - head.size() - foot.size());
}

// Sends a route bodies whose members hold a text with a NUL byte in it
// (every member name at once, the project's names naming a story package
// otherwise): a member the route refuses is taken out and the rest sent
// again; a body refused otherwise than the route refuses a body without
// them is halved, so that a member of another type, or one the route checks
// before the rest, does not hide the others.
class NulWalk {
 public:
  NulWalk(const daemontest::Daemon& d, std::string project, std::string marked)
      : d_(d), project_(std::move(project)), marked_(std::move(marked)) {}

  void Walk(const std::string& method, const std::string& path, const std::vector<std::string>& names) {
    server::Reply plain = send(method, path, {});
    probe(method, path, names, std::to_string(plain.status) + " " + plain.body);
  }

  // "<method> <path> <member>" of every refusal met.
  const std::set<std::string>& refused() const { return refused_; }

 private:
  void probe(const std::string& method, const std::string& path, std::vector<std::string> names,
             const std::string& plain) {
    while (!names.empty()) {
      server::Reply reply = send(method, path, names);
      const std::string name = refusedName(reply);
      auto it = std::find(names.begin(), names.end(), name);
      if (it != names.end()) {
        refused_.insert(method + " " + path + " " + name);
        names.erase(it);
        continue;
      }
      if (reply.status != 400 || names.size() == 1 || std::to_string(reply.status) + " " + reply.body == plain) return;
      std::vector<std::string> first(names.begin(), names.begin() + names.size() / 2);
      std::vector<std::string> second(names.begin() + names.size() / 2, names.end());
      probe(method, path, first, plain);
      probe(method, path, second, plain);
      return;
    }
  }

  server::Reply send(const std::string& method, const std::string& path, const std::vector<std::string>& names) {
    std::map<std::string, std::string> members;
    for (const char* p : {"projectPath", "project_path", "path"}) members[p] = project_;
    for (const std::string& n : names) members[n] = marked_;
    std::string body = jsonx::Marshal(members).value();
    server::FetchArgs args;
    const std::string at = custody::QueryEscape(project_);
    args.url = "http://127.0.0.1:" + std::to_string(d_.port()) + path + "?projectPath=" + at + "&project=" + at +
               "&eventId=e&sceneId=s";
    args.method = method;
    args.headers = {"Authorization: Bearer " + d_.token(), "Content-Type: application/json"};
    args.body = body;
    args.timeout_ms = base::ScaledBound(std::chrono::seconds(5)).count();
    return server::Fetch(args);
  }

  const daemontest::Daemon& d_;
  std::string project_, marked_;
  std::set<std::string> refused_;
};

// The names of the entries of dir (and below it, when deep) holding text.
std::vector<std::string> entriesNaming(const std::string& dir, const std::string& text, bool deep) {
  std::vector<std::string> out;
  auto note = [&](const std::filesystem::path& p) {
    if (p.filename().string().find(text) != std::string::npos) out.push_back(p.string());
  };
  if (deep) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) note(entry.path());
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) note(entry.path());
  }
  return out;
}

// Every text of a request body that reaches a path or a child's arguments
// refuses a NUL byte before any child starts: walked over the daemon's own
// route table against the built daemon, with a stand-in tool and a git
// that notes its arguments, neither of them ever gets a text cut at a NUL,
// and no file is made under such a name; the texts nested in a body, or
// met only past the checks of other members, answer the refusal too.
TEST(RoutesDaemonTest, NoBodyTextWithANulByteReachesAChildOrAFileName) {
  RouteWalk walk(true);
  querytest::FakeTool fake(FAKE_TOOLS_BINARY);
  const std::string bin = fake.bin_dir();
  {
    std::ofstream git(bin + "/git");
    git << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << base::ShellQuoted(bin + "/git-runs")
        << "\nexec /usr/bin/git \"$@\"\n";
  }
  std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
  auto git_runs_now = [&bin] {
    base::Result<std::string> t = base::ReadFile(bin + "/git-runs");
    return t.ok() ? *t : std::string();
  };
  daemontest::DaemonOptions options;
  options.env = fake.DaemonEnv();
  daemontest::Daemon d(options);
  // History and its sync on, again before each route (a settings route
  // walked may have changed them).
  auto advanced = [&d] {
    std::filesystem::create_directories(d.zarnu_dir());
    std::ofstream(d.zarnu_dir() + "/config.json")
        << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})";
  };
  advanced();
  const std::string project = d.home() + "/films/walk.tolq";
  std::filesystem::create_directories(d.home() + "/films");
  {
    base::ChildSpec spec;
    spec.argv = {daemontest::Daemon::ToolsBinary(),
                 "parser",
                 "parse",
                 "--output",
                 project,
                 std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"};
    spec.env = std::vector<std::string>{"HOME=" + d.home(), "PATH=/usr/bin:/bin"};
    spec.keep_stderr = true;
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), spec, &run);
    ASSERT_FALSE(err) << err.message() << ": " << run.err;
  }
  ASSERT_TRUE(d.Start());
  const std::string project_body = R"({"project_path":)" + jsonx::Marshal(project).value();
  server::Reply init = d.Do("POST", "/api/git/init", project_body + "}");
  ASSERT_EQ(init.status, 200) << init.body;

  std::vector<std::pair<std::string, std::string>> requests;
  for (const Route& row : walk.table()) {
    if (row.endpoint.methods.empty() && !row.endpoint.below) {
      bool named = false;
      for (const auto& [method, path] : dispatchedRequests()) {
        if (!path.starts_with(row.pattern)) continue;
        named = true;
        if (!method.empty()) requests.push_back({method, path});
      }
      EXPECT_TRUE(named) << row.pattern << " dispatches its own sub-paths: name its requests above";
      continue;
    }
    bodyRequestsOf(row.endpoint, row.pattern, &requests);
  }
  std::sort(requests.begin(), requests.end());
  requests.erase(std::unique(requests.begin(), requests.end()), requests.end());

  const std::string marked = "nulwalk" + std::string(1, '\0') + "tail";
  const std::vector<std::string> names = recordMemberNames();
  ASSERT_GT(names.size(), 100u);
  NulWalk nul(d, project, marked);
  for (const auto& [method, path] : requests) {
    advanced();
    nul.Walk(method, path, names);
  }
  advanced();
  // The walk reaches the history's texts (and refuses them).
  for (const char* refusal : {"POST /api/git/checkpoint message", "POST /api/git/restore commit_hash",
                              "POST /api/history/restore commit", "POST /api/story/alternatives name"}) {
    EXPECT_EQ(nul.refused().count(refusal), 1u) << refusal;
  }

  for (const querytest::FakeRun& run : fake.Runs()) {
    for (const std::string& arg : run.args) {
      EXPECT_EQ(arg.find("nulwalk"), std::string::npos) << "the tool got " << base::Join(run.args, " ");
    }
  }
  std::stringstream lines(git_runs_now());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("nulwalk"), std::string::npos) << "git got " << line;
  }
  EXPECT_THAT(entriesNaming(d.dir(), "nulwalk", true), IsEmpty());
  EXPECT_THAT(entriesNaming(std::filesystem::current_path(), "nulwalk", false), IsEmpty());

  // Texts nested in a body, or met only once the other members pass.
  const std::string m = jsonx::Marshal(marked).value();
  const std::string pp = R"("project_path":)" + jsonx::Marshal(project).value();
  const std::string cp = R"("projectPath":)" + jsonx::Marshal(project).value();
  struct Case {
    std::string method, path, body, field;
  } cases[] = {
      {"POST", "/api/git/checkpoint", "{" + pp + R"(,"message":)" + m + "}", "message"},
      {"POST", "/api/git/restore", "{" + pp + R"(,"commit_hash":)" + m + "}", "commit_hash"},
      {"POST", "/api/history/restore", "{" + pp + R"(,"commit":)" + m + "}", "commit"},
      {"POST", "/api/jobs", "{" + cp + R"(,"type":"analyze","params":{"scope":"scene","entityId":)" + m + "}}",
       "params.entityId"},
      {"POST", "/api/analysis/scene", "{" + pp + R"(,"scene_id":)" + m + "}", "scene_id"},
      {"POST", "/api/analysis/all", "{" + pp + R"(,"section":"scenes","model":)" + m + "}", "model"},
      {"POST", "/api/suggest", "{" + cp + R"(,"entityType":"location","entityId":"loc_x","field":)" + m + "}", "field"},
      {"DELETE", "/api/entities/delete", "{" + cp + R"(,"entityType":"scene","entityId":)" + m + "}", "entityId"},
      {"POST", "/api/story/alternatives", "{" + cp + R"(,"name":)" + m + "}", "name"},
      {"POST", "/api/catalog/render", R"({"id":)" + m + "}", "id"},
      {"POST", "/api/catalog/eval", R"({"id":"scene-tone","fixtures":)" + m + "}", "fixtures"},
  };
  for (const Case& c : cases) {
    const size_t tool_runs = fake.Runs().size();
    const std::string git_before = git_runs_now();
    server::Reply r = d.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(r.body,
              R"({"error":{"code":"INVALID_REQUEST","message":")" + c.field + " must not contain a NUL byte\"}}\n")
        << c.path;
    EXPECT_EQ(fake.Runs().size(), tool_runs) << c.path;
    EXPECT_EQ(git_runs_now(), git_before) << c.path;
  }
  EXPECT_EQ(d.Stop(), 0);
}

// One copy of a package, and the spelling of its path the requests give.
struct SpelledPackage {
  std::string name;     // what the spelling goes through
  std::string given;    // the path the requests name
  std::string reached;  // the folder the file system reaches through it
};

// A status and body with what differs between copies of one package
// masked: the copy's path (as given and as reached), identifiers, times
// (a folder's modification time too) and digests.
std::string maskedAnswer(const server::Reply& reply, const SpelledPackage& p) {
  std::string body = reply.body;
  // The resolved form first: the folder as given may be a part of it.
  for (const std::string& path : {std::filesystem::weakly_canonical(p.reached).string(), p.given, p.reached}) {
    for (size_t at = body.find(path); at != std::string::npos; at = body.find(path, at)) {
      body.replace(at, path.size(), "<package>");
    }
  }
  static const std::regex* ids = new std::regex("[0-9A-HJKMNP-TV-Z]{26}");
  static const std::regex* times = new std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9:]+)");
  static const std::regex* modified = new std::regex("\"modified\":[0-9]+");
  static const std::regex* digests = new std::regex("[0-9a-f]{40,64}");
  body = std::regex_replace(body, *ids, "<id>");
  body = std::regex_replace(body, *times, "<time>");
  body = std::regex_replace(body, *modified, "\"modified\":<time>");
  body = std::regex_replace(body, *digests, "<digest>");
  return std::to_string(reply.status) + " " + body;
}

// text with every "{name}" replaced by its value.
std::string filledIn(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string from = "{" + name + "}";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + value.size())) {
      text.replace(at, from.size(), value);
    }
  }
  return text;
}

// Every route that writes a package, in the daemon's own process or
// through the tool (its alternatives among them), and those that keep the
// project's provider settings, given the package through an inner ".", an
// inner "..", a link beside it followed by "..", or a link to another
// folder followed by ".." (which
// leads up from the link's target, not back to where the link sits): each
// answers as for the plain path and writes the package the file system
// reaches. Each spelling names a copy of its own of one package with an
// analysed scene and a history, and every copy gets the same requests in
// the same order; a copy where the far spelling's text, cleaned, would
// lead is left as it was.
TEST(RoutesDaemonTest, EveryWritingRouteAnswersASpellingOfThePackageAsItsPlainPath) {
  // Every answer of the project's provider settings lists the local model
  // servers' models as the daemon finds them on their fixed ports, and the
  // daemon's model-list refresher asks them from its start on: the lock,
  // taken before the daemon starts, keeps the tests' stand-ins off those
  // ports, so that every spelling finds them closed alike.
  base::FixedPortsLock ports;
  daemontest::Daemon d;
  std::filesystem::create_directories(d.zarnu_dir());
  std::ofstream(d.zarnu_dir() + "/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})";
  const std::string made_in = d.dir() + "/template";
  std::filesystem::create_directories(made_in);
  base::Result<std::string> made = api::ImportMockAnalysedSample(made_in, {});
  ASSERT_TRUE(made.ok()) << made.error().message();
  const std::string package = *made;
  tolq::JsonValue index = api::ParseJSON(base::ReadFile(package + "/story/story.json").value());
  ASSERT_FALSE(index.object["characters"].array.empty());
  ASSERT_FALSE(index.object["locations"].array.empty());
  ASSERT_FALSE(index.object["scenes"].array.empty());
  const std::string character = index.object["characters"].array[0].string;
  const std::string scene = index.object["scenes"].array[0].string;
  base::ChildRun analysed =
      api::RunBuiltTool(made_in, {"bot", "analyze-scene", "--provider", "mock", "--log-level", "warn", package, scene});
  ASSERT_EQ(analysed.code, 0) << analysed.err;
  ASSERT_TRUE(d.Start());
  ASSERT_EQ(d.Do("POST", "/api/git/init", R"({"project_path":)" + jsonx::Marshal(package).value() + "}").status, 200);
  ASSERT_EQ(d.Do("POST", "/api/projects/open", R"({"path":)" + jsonx::Marshal(package).value() + "}").status, 200);
  // Two heading occurrences, to be declared different places.
  tolq::JsonValue headings =
      api::ParseJSON(d.Do("GET", "/api/locations/headings?projectPath=" + custody::QueryEscape(package)).body);
  std::vector<tolq::JsonValue>& listed = headings.object["occurrences"].array;
  ASSERT_GE(listed.size(), 2u);
  const std::string occurrences = api::EncodeJSON(tolq::JsonValue::Array({listed[0], listed[1]}));

  const std::string root = d.dir() + "/spelled";
  for (const char* dir : {"/films", "/deep/x", "/elsewhere/dir"}) std::filesystem::create_directories(root + dir);
  std::filesystem::create_directory_symlink("films", root + "/lnk");
  std::filesystem::create_directory_symlink(root + "/elsewhere/dir", root + "/far");
  const std::vector<SpelledPackage> packages = {
      {"the plain path", root + "/films/p0.tolq", root + "/films/p0.tolq"},
      {"an inner .", root + "/films/./p1.tolq", root + "/films/p1.tolq"},
      {"an inner ..", root + "/deep/x/../../films/p2.tolq", root + "/films/p2.tolq"},
      {"a link beside it, then ..", root + "/lnk/../films/p3.tolq", root + "/films/p3.tolq"},
      {"a link elsewhere, then ..", root + "/far/../p4.tolq", root + "/elsewhere/p4.tolq"},
  };
  const auto copy = std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks;
  for (const SpelledPackage& p : packages) {
    std::filesystem::copy(package, p.reached, copy);
    // Opened once where it lies, each copy takes an identity of its own.
    ASSERT_EQ(d.Do("POST", "/api/projects/open", R"({"path":)" + jsonx::Marshal(p.reached).value() + "}").status, 200);
  }
  const std::string lexical = root + "/p4.tolq";
  std::filesystem::copy(package, lexical, copy);
  const std::map<std::string, std::string> lexical_before = daemontest::TreeOf(lexical);

  struct Request {
    std::string method, target, body;  // {P}: the path as JSON text, {Q}: query-escaped
  };
  const std::string alias = R"({"projectPath":{P},"characterId":"{C}","alias":"The Skipper"})";
  const std::vector<Request> requests = {
      {"PUT", "/api/dashboard/info", R"({"projectPath":{P},"patch":{"title":"Spelled"}})"},
      {"PUT", "/api/narrator?project_path={Q}", R"({"voiceProfileId":""})"},
      {"POST", "/api/dashboard/characters/aliases", alias},
      {"DELETE", "/api/dashboard/characters/aliases", alias},
      {"POST", "/api/dashboard/characters/authored", R"({"projectPath":{P},"name":"Ana Vell"})"},
      {"POST", "/api/dashboard/locations/authored", R"({"projectPath":{P},"name":"The Lighthouse Stair"})"},
      {"POST", "/api/dashboard/objects/authored",
       R"({"projectPath":{P},"name":"brass key","identityKind":"individual"})"},
      {"POST", "/api/characters/appearance",
       R"({"projectPath":{P},"characterId":"{C}","appearance":{"primaryImage":"front.png"},)"
       R"("images":[{"name":"front.png","data":"{PNG}"}]})"},
      {"DELETE", "/api/characters/appearance/image?projectPath={Q}&characterId={C}&filename=front.png", ""},
      {"POST", "/api/analysis/edit",
       R"({"projectPath":{P},"entityType":"scene","entityId":"{S}","patches":{"mood":"tense"}})"},
      {"POST", "/api/dashboard/pending-suggestions/dismiss",
       R"({"projectPath":{P},"sceneId":"{S}","recordId":"r1","dismissed":true})"},
      {"POST", "/api/locations/different-places?projectPath={Q}", R"({"occurrences":{O},"note":"two rooms"})"},
      {"POST", "/api/locations/split?projectPath={Q}", R"({"mergeSeq":1})"},
      {"DELETE", "/api/casting/{C}?projectPath={Q}", ""},
      {"DELETE", "/api/dashboard/characters/authored", R"({"projectPath":{P},"characterId":"{C}"})"},
      {"POST", "/api/entities/create", R"({"projectPath":{P},"entityType":"character","data":{"name":"Ora Lind"}})"},
      {"PUT", "/api/entities/update",
       R"({"projectPath":{P},"entityType":"character","entityId":"{C}","data":{"aliases":["The Doctor"]}})"},
      {"POST", "/api/git/checkpoint", R"({"project_path":{P},"message":"spelled"})"},
      {"POST", "/api/git/undo", R"({"project_path":{P}})"},
      // The package's alternatives, through the tool: each made, listed,
      // compared, merged or discarded in the package the file system
      // reaches, and named there; "kept" stays.
      {"POST", "/api/story/alternatives", R"({"projectPath":{P},"name":"draft"})"},
      {"GET", "/api/story/alternatives?projectPath={Q}", ""},
      {"GET", "/api/story/alternatives/compare?projectPath={Q}&name=draft", ""},
      {"POST", "/api/story/alternatives/merge", R"({"projectPath":{P},"name":"draft"})"},
      {"POST", "/api/story/alternatives", R"({"projectPath":{P},"name":"gone"})"},
      {"DELETE", "/api/story/alternatives?projectPath={Q}&name=gone", ""},
      {"POST", "/api/story/alternatives", R"({"projectPath":{P},"name":"kept"})"},
      {"GET", "/api/story/alternatives?projectPath={Q}", ""},
      {"POST", "/api/projects/open", R"({"path":{P}})"},
      {"POST", "/api/projects/close", R"({"path":{P}})"},
      // The project's provider settings, in its .zarnu folder (made by the
      // first change), and the view that reads them back.
      {"PUT", "/api/workspace/providers/OpenAI?projectPath={Q}", R"({"enabled":true})"},
      {"PUT", "/api/workspace/providers/openai/models?project_path={Q}", R"({"models":["gpt-6-luna"]})"},
      {"PUT", "/api/workspace/provider-routes/analysis.text?projectPath={Q}", R"({"provider":"openai"})"},
      {"PUT", "/api/workspace/provider-routes/chat.project?projectPath={Q}", R"({"provider":"openai"})"},
      {"DELETE", "/api/workspace/provider-routes/chat.project?projectPath={Q}", ""},
      {"GET", "/api/workspace/providers?projectPath={Q}", ""},
  };
  std::vector<std::vector<std::string>> answers(packages.size());
  for (const Request& q : requests) {
    for (size_t i = 0; i < packages.size(); ++i) {
      const SpelledPackage& p = packages[i];
      const std::map<std::string, std::string> values = {
          {"P", jsonx::Marshal(p.given).value()},
          {"Q", custody::QueryEscape(p.given)},
          {"C", character},
          {"S", scene},
          {"O", occurrences},
          {"PNG", base::Base64Encode(mediatest::PNG(4, 4))},
      };
      answers[i].push_back(maskedAnswer(d.Do(q.method, filledIn(q.target, values), filledIn(q.body, values)), p));
    }
  }
  for (size_t i = 1; i < packages.size(); ++i) {
    for (size_t k = 0; k < requests.size(); ++k) {
      EXPECT_EQ(answers[i][k], answers[0][k])
          << requests[k].method << " " << requests[k].target << " through " << packages[i].name;
    }
  }
  // Each copy took the same changes, and the lexical place none.
  auto changes = [](const std::string& at) {
    base::Result<std::string> ledger = base::ReadFile(at + "/story/ledger.json");
    return ledger.ok() ? api::ParseJSON(*ledger).object["changes"].array.size() : 0;
  };
  EXPECT_GT(changes(packages[0].reached), changes(package));
  for (const SpelledPackage& p : packages) EXPECT_EQ(changes(p.reached), changes(packages[0].reached)) << p.name;
  // Each copy holds the same provider settings.
  auto providers = [](const SpelledPackage& p) {
    base::Result<std::string> text = base::ReadFile(p.reached + "/.zarnu/providers.json");
    return text.ok() ? *text : "(none: " + text.error().message() + ")";
  };
  EXPECT_THAT(providers(packages[0]), HasSubstr(R"("analysis.text": {)"));
  EXPECT_THAT(providers(packages[0]), HasSubstr(R"("gpt-6-luna")"));
  EXPECT_THAT(providers(packages[0]), Not(HasSubstr("chat.project")));
  for (const SpelledPackage& p : packages) EXPECT_EQ(providers(p), providers(packages[0])) << p.name;
  // Each copy holds the one alternative kept, a whole working tree.
  for (const SpelledPackage& p : packages) {
    std::set<std::string> alternatives;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.reached + "/.alternatives", ec)) {
      alternatives.insert(e.path().filename().string());
    }
    EXPECT_EQ(alternatives, std::set<std::string>{"kept"}) << p.name;
    EXPECT_TRUE(base::ReadFile(p.reached + "/.alternatives/kept/info.json").ok()) << p.name;
  }
  EXPECT_THAT(base::ChangedPaths(lexical_before, daemontest::TreeOf(lexical)), IsEmpty());
  EXPECT_EQ(d.Stop(), 0);
}

}  // namespace
}  // namespace zarnud::cmd
