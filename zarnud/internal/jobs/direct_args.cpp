/*
 * Maps a job to a tool command line, or to an error when the job cannot be expressed as one. Job
 * type and scope are matched strictly, while the JSON parameters are read leniently. Bot commands
 * share one order: subcommand, output flags, optional switches, provider and model, then the
 * project path and last the entity id.
 */
#include "zarnud/internal/jobs/direct_args.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {

namespace {

struct Params {
  std::string scope, entity_id, provider, model;
  bool force = false;
};

// The parameters direct jobs read; a value of another type counts as absent.
Params readParams(const Job& job) {
  // Missing or undecodable parameters leave the defaults: empty strings and no force.
  Params p;
  std::map<std::string, jsonx::RawValue> m;
  if (job.Params.empty() || jsonx::Unmarshal(job.Params.text, &m)) return p;
  auto text = [&](const char* key) {
    std::string s;
    auto it = m.find(key);
    if (it == m.end() || it->second.text.empty() || it->second.text[0] != '"' ||
        jsonx::Unmarshal(it->second.text, &s)) {
      return std::string();
    }
    return s;
  };
  p.scope = text("scope");
  p.entity_id = text("entityId");
  p.provider = text("provider");
  p.model = text("model");
  // Compares the raw JSON, so the string "true", which keeps its quotes here, does not switch
  // force on.
  if (auto it = m.find("force"); it != m.end()) p.force = it->second.text == "true";
  return p;
}

// Guards values passed without a flag name in front of them. An empty value passes, because the
// entity id is optional.
base::Error positional(const std::string& v) {
  if (!v.empty() && v[0] == '-') return base::Errorf("argument %q would be read as a flag", v);
  return {};
}

}  // namespace

base::Result<std::vector<std::string>> DirectToolArgs(const Job& job) {
  if (job.ProjectPath.empty()) return base::Error::New("project path is required");
  if (base::Error err = positional(job.ProjectPath)) return err;
  Params p = readParams(job);
  if (job.Type == "ingest") return std::vector<std::string>{"graph", "ingest", job.ProjectPath};
  std::vector<std::string> args;
  auto common = [&](const char* sub) { args = {"bot", sub, "--json", "--save", "--log-format", "json"}; };
  auto providerModel = [&] {
    if (!p.provider.empty()) args.insert(args.end(), {"--provider", p.provider});
    if (!p.model.empty()) args.insert(args.end(), {"--model", p.model});
  };
  if (job.Type == "extract") {
    common("extract-entities");
    providerModel();
    args.push_back(job.ProjectPath);
    return args;
  }
  if (job.Type != "analyze") return base::Errorf("job type %q is not supported by direct jobs", job.Type);
  static const std::map<std::string, const char*> kScopes = {
      {"all-scenes", "analyze-all-scenes"},       {"all-characters", "analyze-all-characters"},
      {"all-locations", "analyze-all-locations"}, {"scene", "analyze-scene"},
      {"character", "analyze-character"},         {"location", "analyze-location"}};
  auto it = kScopes.find(p.scope);
  if (it == kScopes.end()) return base::Errorf("analysis scope %q is not supported by direct jobs", p.scope);
  // A search from position 0 can match only at the start, making this a prefix test: true for
  // "all-scenes", false for "scene".
  bool all = p.scope.rfind("all-", 0) == 0;
  if (all && !p.entity_id.empty()) return base::Errorf("entity id is not valid for analysis scope %q", p.scope);
  if (base::Error err = positional(p.entity_id)) return err;
  common(it->second);
  if (all) args.push_back("--refresh-stale");
  if (p.force) args.push_back("--force");
  providerModel();
  args.push_back(job.ProjectPath);
  // Left out when empty, so that the tool does not receive an empty argument.
  if (!p.entity_id.empty()) args.push_back(p.entity_id);
  return args;
}

}  // namespace zarnud::jobs
