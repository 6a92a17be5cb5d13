/*
 * Compares two versions of an artifact and scores evaluation cases, taking artifacts from a
 * caller-supplied catalog. For a diff, both versions are fetched, their contents compared and,
 * when they differ, split into lines for UnifiedDiff; FormatArtifactDiff then turns the result
 * into text. For an evaluation, EvalFixturesDir finds the folder, LoadEvalFixture turns a JSON
 * file into cases, and EvalArtifact renders or checks each one and tallies the outcome. Bad
 * arguments, lookups and files come back as errors, while a case that fails is recorded in the
 * report.
 */
#include "zarnu-tools/code/src/bot/diff.h"

#include <sys/stat.h>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/strings.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/unified.h"

namespace tools::bot {
namespace {

using errors::kCodeGeneral;
using errors::kCodeMalformed;
using errors::NewBotError;
using errors::NewBotErrorWithCause;
using prompts::Value;

// The braces fill ArtifactSide by position, so this order must match its declaration. All four
// members are strings, and a reordering there would still compile but swap values.
ArtifactSide sideOf(const ArtifactMetadata& m) { return {m.version, m.hash, m.source, m.layer}; }

base::Error shape(std::string_view what) { return base::Errorf("eval fixture: %s", what); }

// Turns one element of "cases" into an EvalCase, stopping at the first wrongly typed member. Keys
// outside the five handled here are ignored, so a misspelt key leaves its field at the default
// instead of failing.
base::Result<EvalCase> readCase(const Value& v) {
  if (!IsObject(v)) return shape("a case is not an object");
  EvalCase c;
  for (const auto& [key, m] : v.object) {
    if (key == "name") {
      if (!IsString(m) && !IsNull(m)) return shape("\"name\" is not a string");
      c.name = m.string;
    } else if (key == "vars") {
      if (IsNull(m)) continue;
      if (!IsObject(m)) return shape("\"vars\" is not an object");
      for (const auto& [k, x] : m.object) c.vars[k] = x;
    } else if (key == "golden") {
      // Skipping null before the assignment keeps the optional disengaged, which lets EvalArtifact
      // go on to requiredFields. Assigning "" here would turn the case into a render case.
      if (IsNull(m)) continue;
      if (!IsString(m)) return shape("\"golden\" is not a string");
      c.golden = m.string;
    } else if (key == "output") {
      if (!IsObject(m) && !IsNull(m)) return shape("\"output\" is not an object");
      c.output = m;
    } else if (key == "requiredFields") {
      if (IsNull(m)) continue;
      if (!IsArray(m)) return shape("\"requiredFields\" is not a list");
      for (const Value& f : m.array) {
        if (!IsString(f)) return shape("\"requiredFields\" holds a non-string");
        c.required_fields.push_back(f.string);
      }
    }
  }
  return c;
}

// Reads the top level with the same leniency towards unknown keys. The first bad case fails the
// whole fixture, so a caller never gets a partial list of cases.
base::Result<EvalFixture> parseFixture(std::string_view bytes) {
  base::Result<Value> root = prompts::ParseJSON(bytes);
  if (!root.ok()) return root.error();
  if (!IsObject(*root)) return shape("not an object");
  EvalFixture f;
  for (const auto& [key, m] : root->object) {
    if (key == "prompt" || key == "version") {
      if (!IsString(m) && !IsNull(m)) return shape(base::Sprintf("%q is not a string", key));
      (key == "prompt" ? f.prompt : f.version) = m.string;
    } else if (key == "cases") {
      if (IsNull(m)) continue;
      if (!IsArray(m)) return shape("\"cases\" is not a list");
      for (const Value& item : m.array) {
        base::Result<EvalCase> c = readCase(item);
        if (!c.ok()) return c.error();
        f.cases.push_back(std::move(*c));
      }
    }
  }
  return f;
}

}  // namespace

// The arguments are checked before the catalog is touched, and the from side is resolved first, so
// when both versions are bad the error names --from. The catalog must not be null: it is used
// without a check.
base::Result<ArtifactDiff> DiffArtifacts(const base::Context& ctx, ArtifactCatalog* catalog, const std::string& id,
                                         const std::string& from_version, const std::string& to_version) {
  if (id.empty()) return NewBotError(kCodeGeneral, "artifact id required");
  if (from_version.empty() || to_version.empty()) {
    return NewBotError(kCodeGeneral, "both --from and --to versions are required");
  }
  base::Result<ArtifactContent> from = catalog->GetArtifact(ctx, id, from_version);
  if (!from.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("resolving --from version %q of %q", from_version, id),
                                from.error());
  }
  base::Result<ArtifactContent> to = catalog->GetArtifact(ctx, id, to_version);
  if (!to.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, base::Sprintf("resolving --to version %q of %q", to_version, id),
                                to.error());
  }
  ArtifactDiff d;
  d.id = id;
  d.from = sideOf(from->metadata);
  d.to = sideOf(to->metadata);
  // Content alone decides this. Two versions may differ in hash, source or layer and still count
  // as unchanged.
  d.changed = from->content != to->content;
  if (d.changed) {
    // The line vectors hold views, not copies, so both contents and these two strings must stay
    // alive until UnifiedDiff has returned.
    std::string last_a, last_b;
    std::vector<std::string_view> a = SplitDiffLines(from->content, &last_a);
    std::vector<std::string_view> b = SplitDiffLines(to->content, &last_b);
    // The labels take the version from the resolved metadata, not the one asked for. The last
    // argument is the number of context lines around a change.
    d.unified = UnifiedDiff(a, b, id + "@" + d.from.version, id + "@" + d.to.version, 3);
  }
  return d;
}

std::string FormatArtifactDiff(const ArtifactDiff& d) {
  if (!d.changed) return base::Sprintf("%s@%s and %s@%s are identical\n", d.id, d.from.version, d.id, d.to.version);
  std::string out;
  // One known layer is enough to print the line, with the other side shown as "unknown": an empty
  // from layer and "user" give "layers: unknown -> user".
  if (!d.from.layer.empty() || !d.to.layer.empty()) {
    out = base::Sprintf("layers: %s -> %s\n", d.from.layer.empty() ? "unknown" : d.from.layer,
                        d.to.layer.empty() ? "unknown" : d.to.layer);
  }
  return out + d.unified;
}

base::Result<EvalFixture> LoadEvalFixture(const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) return NewBotErrorWithCause(kCodeGeneral, "failed to read eval fixture: " + path, bytes.error());
  base::Result<EvalFixture> f = parseFixture(*bytes);
  if (!f.ok()) return NewBotErrorWithCause(kCodeMalformed, "failed to parse eval fixture: " + path, f.error());
  return f;
}

// Chooses a mode per case: a golden wins over requiredFields, and having neither is itself a
// failure. An error is returned only for a null catalog or an empty case list.
base::Result<EvalReport> EvalArtifact(const base::Context& ctx, ArtifactCatalog* catalog, const std::string& prompt,
                                      const std::string& version, const std::vector<EvalCase>& cases) {
  if (!catalog) return NewBotError(kCodeGeneral, "eval requires an artifact catalog");
  if (cases.empty()) return NewBotError(kCodeGeneral, "eval fixture has no cases: " + prompt);
  EvalReport r;
  r.prompt = prompt;
  for (const EvalCase& c : cases) {
    EvalCaseResult res;
    res.name = c.name;
    if (c.golden.has_value()) {
      res.mode = "render";
      base::Result<RenderedArtifact> out = catalog->RenderArtifact(ctx, prompt, version, c.vars);
      if (!out.ok()) {
        res.detail = "render failed: " + out.error().message();
      } else if (out->text == *c.golden) {
        res.pass = true;
      } else {
        res.detail = base::Sprintf("rendered output does not match golden (got %d bytes, want %d)", out->text.size(),
                                   c.golden->size());
      }
    } else if (!c.required_fields.empty()) {
      res.mode = "schema";
      std::vector<std::string> missing;
      for (const std::string& f : c.required_fields) {
        // Presence is what counts: a key whose value is null satisfies the requirement, and only
        // absent keys are listed, in the order the fixture names them.
        if (!Find(c.output, f)) missing.push_back(f);
      }
      if (missing.empty()) {
        res.pass = true;
      } else {
        res.detail = "missing required field(s): " + base::Join(missing, ", ");
      }
    } else {
      // pass keeps its initial false, so such a case is counted as failed and makes the report not
      // ok.
      res.mode = "unknown";
      res.detail = "case declares neither a golden (render mode) nor requiredFields (schema mode)";
    }
    (res.pass ? r.passed : r.failed)++;
    r.cases.push_back(std::move(res));
  }
  // Each case is tallied once and pushed once, so total equals passed plus failed.
  r.total = static_cast<int64_t>(r.cases.size());
  r.ok = r.failed == 0;
  return r;
}

base::Result<std::string> EvalFixturesDir() {
  if (std::string env = EnvTrimmed("ZARNU_EVAL_FIXTURES_DIR"); !env.empty()) return env;
  if (std::string dir = PromptsDirOverride(); !dir.empty()) {
    // Only the override directory itself is checked, not the "eval-fixtures" folder under it. If
    // it is missing or is a plain file, the embedded tree is used instead of reporting an error.
    base::Result<struct stat> st = base::Fs().Stat(dir);
    if (st.ok() && S_ISDIR(st->st_mode)) return base::filepath::Join({dir, "eval-fixtures"});
  }
  base::Result<std::string> embedded = EmbeddedPromptsDir();
  if (!embedded.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to resolve embedded prompts dir for eval fixtures",
                                embedded.error());
  }
  return base::filepath::Join({*embedded, "eval-fixtures"});
}

}  // namespace tools::bot
