/*
 * Links each job id to a display name and a prompt id in one fixed table and answers lookups by
 * scanning it. The id that PromptFor returns is meant for the prompt lookup, while
 * DefaultDomainFor compares ids itself and does not consult the table.
 */
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::bot::prompts {
namespace {

// Built on first use and constant afterwards. The row order is visible to callers, because Jobs
// returns the rows as they stand.
const std::vector<Job>& table() {
  static const std::vector<Job> jobs = {
      {"scene-opening", "Scene analysis \u00b7 opening scene", "scene-analysis-first"},
      {"scene-continuing", "Scene analysis \u00b7 continuing scene", "scene-analysis-nth"},
      {"scene-closing", "Scene analysis \u00b7 closing scene", "scene-analysis-last"},
      {"scene-run-record", "Scene analysis \u00b7 run record", "scene-analysis"},
      {"scene-cast-and-objects", "Scene analysis \u00b7 cast and objects", "scene-story-data"},
      {"scene-relations", "Scene analysis \u00b7 relations", "scene-relation-extraction"},
      {"stage1-scene-claims", "Stage 1 reading \u00b7 scene claims", "scene-stage1-claims"},
      {"character-story", "Character analysis \u00b7 story", "character-story"},
      {"character-casting", "Character analysis \u00b7 casting profile", "character-casting"},
      {"character-ties", "Character analysis \u00b7 ties", "character-ties"},
      {"location-story", "Location analysis \u00b7 story", "location-story"},
      {"location-setting", "Location analysis \u00b7 setting", "location-setting"},
      {"location-mentions", "Location analysis \u00b7 mentions", "location-mentions"},
      {"coverage-report", "Coverage report", "coverage-report"},
      {"project-premise", "Project premise", "project-premise"},
      {"relationship-synthesis", "Relationship synthesis", "relationship-synthesis"},
      {"journey-chunk-summary", "Character journey \u00b7 chunk summary", "journey-chunk-summary"},
      {"character-journey-merge", "Character journey \u00b7 merge", "character-journey-merge"},
  };
  return jobs;
}

}  // namespace

// Returns a copy, so a caller may reorder or edit its list freely.
std::vector<Job> Jobs() { return table(); }

// The match is exact, and job and prompt ids can differ: "scene-run-record" gives
// "scene-analysis".
std::string PromptFor(const std::string& job) {
  for (const Job& j : table()) {
    if (j.id == job) return j.prompt;
  }
  return "";
}

// The empty result covers both unknown jobs and known ones without a domain, such as
// "scene-relations"; callers cannot tell them apart here.
std::string DefaultDomainFor(const std::string& job) {
  if (job == "scene-opening") return "sceneFirst";
  if (job == "scene-continuing") return "scene";
  if (job == "scene-closing") return "sceneLast";
  return "";
}

}  // namespace tools::bot::prompts
