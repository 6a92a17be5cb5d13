// The job table: which prompt each model-driven job of the tool uses, and the
// default domain of the three scene-position jobs. Fixed tables; safe from
// several threads.
//
//   prompts::PromptFor("scene-run-record");      // "scene-analysis"
//   prompts::DefaultDomainFor("scene-closing");  // "sceneLast"
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_JOBS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_JOBS_H_

#include <string>
#include <vector>

namespace tools::bot::prompts {

// One row of the job table: its id, its display name and the prompt id (or
// alias) it uses.
struct Job {
  std::string id;
  std::string name;
  std::string prompt;
};

// A copy of the job table, in table order (18 rows).
std::vector<Job> Jobs();

// The prompt of the first row whose id equals job; empty for other jobs.
std::string PromptFor(const std::string& job);

// "sceneFirst", "scene" or "sceneLast" for the three scene-position jobs;
// empty for any other job.
std::string DefaultDomainFor(const std::string& job);

}  // namespace tools::bot::prompts

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_JOBS_H_
