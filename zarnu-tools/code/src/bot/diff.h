// Two tools for people who edit a prompt directory, over any artifact
// catalogue and without a model: the diff of two versions of one artifact,
// and the evaluation of a fixture of deterministic cases against one prompt.
// Stateless; safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_DIFF_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_DIFF_H_

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/catalog.h"

namespace tools::bot {

// The identity of one side of a diff.
struct ArtifactSide {
  std::string version, hash, source, layer;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

struct ArtifactDiff {
  std::string id;
  ArtifactSide from;
  ArtifactSide to;
  bool changed = false;
  // The unified diff; present exactly when changed.
  std::string unified;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// Compares two versions of artifact id (2999 errors: "artifact id
// required", "both --from and --to versions are required", "resolving
// --from version %q of %q", "resolving --to version %q of %q").
base::Result<ArtifactDiff> DiffArtifacts(const base::Context& ctx, ArtifactCatalog* catalog, const std::string& id,
                                         const std::string& from_version, const std::string& to_version);

// The text form: "%s@%s and %s@%s are identical\n", or an optional
// "layers: %s -> %s\n" line and the unified diff.
std::string FormatArtifactDiff(const ArtifactDiff& diff);

// One case of an evaluation fixture.
struct EvalCase {
  std::string name;
  prompts::TemplateVars vars;
  // Present (even empty) makes a render case; null counts as absent.
  std::optional<std::string> golden;
  // A sample structured answer (null when absent).
  prompts::Value output;
  std::vector<std::string> required_fields;
};

struct EvalFixture {
  std::string prompt;
  std::string version;
  std::vector<EvalCase> cases;
};

struct EvalCaseResult {
  std::string name;
  std::string mode;  // "render", "schema" or "unknown"
  bool pass = false;
  std::string detail;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

struct EvalReport {
  std::string prompt;
  bool ok = false;
  int64_t total = 0, passed = 0, failed = 0;
  std::vector<EvalCaseResult> cases;

  // The JSON form the catalog commands print.
  static const jsonx::RecordDesc& JsonFields();
};

// Reads a fixture file (2999 "failed to read eval fixture: <path>", 3002
// "failed to parse eval fixture: <path>").
base::Result<EvalFixture> LoadEvalFixture(const std::string& path);

// Runs every case in order; failed cases are results, not errors (2999 "eval
// requires an artifact catalog", "eval fixture has no cases: <prompt>").
base::Result<EvalReport> EvalArtifact(const base::Context& ctx, ArtifactCatalog* catalog, const std::string& prompt,
                                      const std::string& version, const std::vector<EvalCase>& cases);

// The fixtures folder: ZARNU_EVAL_FIXTURES_DIR (trimmed, not checked), else
// the prompt-directory override's "eval-fixtures" when it is a directory,
// else the materialised embedded tree's (2999 "failed to resolve embedded
// prompts dir for eval fixtures").
base::Result<std::string> EvalFixturesDir();

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_DIFF_H_
