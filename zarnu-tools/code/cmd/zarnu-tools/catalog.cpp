/*
 * Runs one prompt catalogue operation for the words after "catalog" and prints its answer as
 * pretty JSON, or as plain text for a diff without --json. handleCatalogCommand picks the
 * function; that function reads its words through CatalogArgs, refuses a missing id before opening
 * anything, opens the registry and wraps the result in a small record whose field table shapes the
 * output. Failures travel back as base::Error and become status 1 in commandExitCode. The
 * evaluation goes its own way, because it needs status 2 to tell an error from a failed case.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/catalog.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/context.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/diff.h"
#include "zarnu-tools/code/src/bot/manifest.h"
#include "zarnu-tools/code/src/bot/promptdir.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::cmd {

namespace {

// Written out verbatim, the last newline included, since the closing delimiter stands on its own
// line.
constexpr std::string_view kCatalogUsage = R"(zarnu-tools catalog - text artifact catalog

Usage:
  zarnu-tools catalog list
  zarnu-tools catalog get <id> [--version V]
  zarnu-tools catalog versions <id>
  zarnu-tools catalog diff <id> --from <version> --to <version> [--json]
  zarnu-tools catalog system <entityType> [--version V]
  zarnu-tools catalog render <id> [--version V] [--vars '{"KEY":"value"}']
  zarnu-tools catalog validate <id> [--vars '{"KEY":"value"}']
  zarnu-tools catalog eval <id> [--version V] [--fixtures DIR]

Exit codes for 'eval': 0 = all cases passed, 1 = one or more cases failed,
2 = error (missing id, fixture not found / malformed, prompt not found).
)";

using jsonx::Field;

// The answers, members in sorted order.
struct ListJSON {
  std::vector<bot::ArtifactMetadata> artifacts;
  bool ok = true;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never deleted, so no destructor runs on it at exit. The records
    // below keep their tables in the same way.
    static const auto* d =
        new jsonx::RecordDesc({Field("artifacts", &ListJSON::artifacts), Field("ok", &ListJSON::ok)});
    return *d;
  }
};

// Filled as GetJSON{artifact}: the braces set the first member and ok keeps its default. Moving ok
// to the front would break that call.
struct GetJSON {
  bot::ArtifactContent artifact;
  bool ok = true;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("artifact", &GetJSON::artifact), Field("ok", &GetJSON::ok)});
    return *d;
  }
};

// A prompt version as the catalogue prints it.
struct VersionJSON {
  std::string version;
  std::string file;
  std::string released;
  std::string status;
  bool deprecated = false;
  // Members print in this order, not sorted. released and status are left out when empty, while
  // deprecated is printed even when false.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("version", &VersionJSON::version),
        Field("file", &VersionJSON::file),
        Field("released", &VersionJSON::released, jsonx::kOmitEmpty),
        Field("status", &VersionJSON::status, jsonx::kOmitEmpty),
        Field("deprecated", &VersionJSON::deprecated),
    });
    return *d;
  }
};

struct VersionsJSON {
  std::string id;
  bool ok = true;
  std::vector<VersionJSON> versions;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &VersionsJSON::id),
        Field("ok", &VersionsJSON::ok),
        Field("versions", &VersionsJSON::versions),
    });
    return *d;
  }
};

struct DiffJSON {
  bot::ArtifactDiff diff;
  bool ok = true;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("diff", &DiffJSON::diff), Field("ok", &DiffJSON::ok)});
    return *d;
  }
};

// Filled by position in catalogSystem, so the member order here must match the braces there. The
// JSON names are spelled separately in the table and differ from the C++ ones.
struct SystemJSON {
  std::string entity_type;
  bool ok = true;
  std::string system_prompt;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("entityType", &SystemJSON::entity_type),
        Field("ok", &SystemJSON::ok),
        Field("systemPrompt", &SystemJSON::system_prompt),
    });
    return *d;
  }
};

// ok sorts first here, so callers have to write true explicitly before the other values.
struct RenderJSON {
  bool ok = true;
  bot::ArtifactProvenance provenance;
  std::string rendered;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("ok", &RenderJSON::ok),
        Field("provenance", &RenderJSON::provenance),
        Field("rendered", &RenderJSON::rendered),
    });
    return *d;
  }
};

// ok says that the check ran, not that the variables are right. A missing required variable gives
// ok true with "valid": false inside validation.
struct ValidateJSON {
  bool ok = true;
  bot::VariableValidation validation;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({Field("ok", &ValidateJSON::ok), Field("validation", &ValidateJSON::validation)});
    return *d;
  }
};

// Unlike in the other records, ok starts false and carries the verdict of the report.
struct EvalJSON {
  bot::EvalReport eval;
  bool ok = false;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("eval", &EvalJSON::eval), Field("ok", &EvalJSON::ok)});
    return *d;
  }
};

void catalogUsage(const IO& io) { (void)io.err->Write(kCatalogUsage); }

// Used for the words after a subcommand. It accepts "-help", which the test of the first word does
// not: "get -help" prints the usage, but "-help" alone is an unknown command.
bool isHelpWord(std::string_view w) { return w == "help" || w == "--help" || w == "-help" || w == "-h"; }

// The words after the subcommand, read by the group's own rules.
struct CatalogArgs {
  // Borrowed, not copied: the vector must outlive this object. handleCatalogCommand keeps it in a
  // local until the subcommand returns.
  const std::vector<std::string>& words;

  // The first word that does not begin with "-"; "" when none.
  std::string id() const {
    for (const std::string& w : words) {
      // Flags are not paired with their values here, so "--version 2 hello" gives "2". An empty
      // word also ends the search and is returned, which callers treat as a missing id.
      if (w.empty() || w.front() != '-') return w;
    }
    return "";
  }
  // The word after the first occurrence of name that has one.
  std::string value(std::string_view name) const {
    // Written as i + 1 < size so that an empty list does not underflow and a flag standing last
    // has no value. The next word is taken whatever it looks like: "--from --to 2" gives "--to"
    // for --from.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == name) return words[i + 1];
    }
    return "";
  }
  // An exact match at any position, even where the word stands as the value of another flag.
  bool has(std::string_view name) const { return std::find(words.begin(), words.end(), name) != words.end(); }
};

// The registry as the catalogue commands use it.
struct OpenCatalog {
  // Keeps the registry alive. catalog points at the same object and does not own it, so the two
  // must travel together.
  std::shared_ptr<bot::PromptRegistry> registry;
  bot::ArtifactCatalog* catalog = nullptr;
};

base::Result<std::shared_ptr<bot::PromptRegistry>> openRegistry() {
  base::Result<std::shared_ptr<bot::FileSystemPromptRegistry>> r = bot::OpenPromptRegistry();
  if (!r.ok()) return base::Errorf("open prompt registry: %w", r.error());
  // Converts to the interface type while sharing ownership with the result it came from.
  return std::shared_ptr<bot::PromptRegistry>(*r);
}

base::Result<OpenCatalog> openCatalog() {
  base::Result<std::shared_ptr<bot::PromptRegistry>> registry = openRegistry();
  if (!registry.ok()) return registry.error();
  // Asks at run time whether the object behind the registry also implements ArtifactCatalog. A
  // pointer cast gives null instead of throwing when it does not.
  auto* catalog = dynamic_cast<bot::ArtifactCatalog*>(registry->get());
  if (catalog == nullptr) return base::Errorf("prompt registry does not support the artifact catalog");
  // Copies the shared pointer, so the object survives the local result and the raw pointer stays
  // valid for the caller.
  return OpenCatalog{*registry, catalog};
}

// A JSON object of variables; "", white space or no value at all give none.
base::Result<bot::prompts::TemplateVars> parseVarsFlag(const std::string& text) {
  bot::prompts::TemplateVars vars;
  // Must come before the parser: a missing --vars, or one standing last, arrives as "" and means
  // no variables, not bad JSON.
  if (base::TrimWhiteSpace(text).empty()) return vars;
  base::Result<bot::prompts::Value> v = bot::prompts::ParseJSON(text);
  if (!v.ok()) return base::Errorf("invalid --vars JSON: %w", v.error());
  // Text such as [1] or 3 parses and is refused here, while "{" already fails above. Both report
  // the same prefix.
  if (!bot::IsObject(*v)) return base::Errorf("invalid --vars JSON: %w", base::Errorf("not a JSON object"));
  for (auto& [name, value] : v->object) vars.emplace(name, std::move(value));
  return vars;
}

// Takes the arguments only to fit the Subcommand signature; extra words are ignored.
base::Error catalogList(const CatalogArgs&, const IO& io) {
  base::Result<OpenCatalog> c = openCatalog();
  if (!c.ok()) return c.error();
  base::Result<std::vector<bot::ArtifactMetadata>> list = c->catalog->ListArtifacts(base::Background());
  if (!list.ok()) return base::Errorf("list artifacts: %w", list.error());
  return writePretty(*io.out, ListJSON{std::move(*list)});
}

base::Error catalogGet(const CatalogArgs& a, const IO& io) {
  const std::string id = a.id();
  // Tested before opening, so a bad command line gets this message even when the registry cannot
  // be opened.
  if (id.empty()) return base::Errorf("catalog get requires <id>");
  base::Result<OpenCatalog> c = openCatalog();
  if (!c.ok()) return c.error();
  // Without --version the lookup receives an empty version string.
  base::Result<bot::ArtifactContent> got = c->catalog->GetArtifact(base::Background(), id, a.value("--version"));
  if (!got.ok()) return base::Errorf("get artifact %q: %w", id, got.error());
  return writePretty(*io.out, GetJSON{std::move(*got)});
}

base::Error catalogVersions(const CatalogArgs& a, const IO& io) {
  const std::string id = a.id();
  if (id.empty()) return base::Errorf("catalog versions requires <id>");
  // Listing versions needs only the registry interface, so this path does not require
  // ArtifactCatalog support.
  base::Result<std::shared_ptr<bot::PromptRegistry>> registry = openRegistry();
  if (!registry.ok()) return registry.error();
  base::Result<std::vector<bot::PromptVersion>> versions = (*registry)->GetAvailableVersions(base::Background(), id);
  if (!versions.ok()) return base::Errorf("list versions for %q: %w", id, versions.error());
  VersionsJSON out;
  out.id = id;
  for (const bot::PromptVersion& v : *versions) {
    // Filled by position, so the order must follow the members of VersionJSON.
    out.versions.push_back({v.version, v.file, v.released, v.status, v.deprecated});
  }
  return writePretty(*io.out, out);
}

base::Error catalogDiff(const CatalogArgs& a, const IO& io) {
  const std::string id = a.id();
  if (id.empty()) return base::Errorf("usage: zarnu-tools catalog diff <id> --from <version> --to <version> [--json]");
  base::Result<OpenCatalog> c = openCatalog();
  if (!c.ok()) return c.error();
  // Missing --from or --to is not tested here. The empty strings go to DiffArtifacts, whose error
  // comes back under the "catalog diff" prefix.
  base::Result<bot::ArtifactDiff> diff =
      bot::DiffArtifacts(base::Background(), c->catalog, id, a.value("--from"), a.value("--to"));
  if (!diff.ok()) return base::Errorf("catalog diff: %w", diff.error());
  // The move happens only on the branch that returns, so the text form below still has the whole
  // diff.
  if (a.has("--json")) return writePretty(*io.out, DiffJSON{std::move(*diff)});
  return io.out->Write(bot::FormatArtifactDiff(*diff));
}

base::Error catalogSystem(const CatalogArgs& a, const IO& io) {
  // The entity type is read by the same rule as an id: the first word without a leading "-".
  const std::string type = a.id();
  if (type.empty()) return base::Errorf("catalog system requires <entityType>");
  base::Result<std::shared_ptr<bot::PromptRegistry>> registry = openRegistry();
  if (!registry.ok()) return registry.error();
  base::Result<std::string> text = (*registry)->GetSystemPrompt(base::Background(), type, a.value("--version"));
  if (!text.ok()) return base::Errorf("get system prompt for %q: %w", type, text.error());
  return writePretty(*io.out, SystemJSON{type, true, std::move(*text)});
}

base::Error catalogRender(const CatalogArgs& a, const IO& io) {
  const std::string id = a.id();
  if (id.empty()) return base::Errorf("catalog render requires <id>");
  // Parsed before the catalogue is opened, so bad JSON is reported first even when the prompt
  // folder is broken.
  base::Result<bot::prompts::TemplateVars> vars = parseVarsFlag(a.value("--vars"));
  if (!vars.ok()) return vars.error();
  base::Result<OpenCatalog> c = openCatalog();
  if (!c.ok()) return c.error();
  base::Result<bot::RenderedArtifact> r =
      c->catalog->RenderArtifact(base::Background(), id, a.value("--version"), *vars);
  if (!r.ok()) return base::Errorf("render artifact %q: %w", id, r.error());
  return writePretty(*io.out, RenderJSON{true, r->provenance, r->text});
}

base::Error catalogValidate(const CatalogArgs& a, const IO& io) {
  const std::string id = a.id();
  if (id.empty()) return base::Errorf("catalog validate requires <id>");
  base::Result<bot::prompts::TemplateVars> vars = parseVarsFlag(a.value("--vars"));
  if (!vars.ok()) return vars.error();
  base::Result<OpenCatalog> c = openCatalog();
  if (!c.ok()) return c.error();
  base::Result<bot::VariableValidation> v =
      c->catalog->ValidateVariables(base::Background(), id, a.value("--version"), *vars);
  if (!v.ok()) return base::Errorf("validate variables for %q: %w", id, v.error());
  // Missing variables are an answer, not an error, so the status stays 0 and callers must read
  // "valid".
  return writePretty(*io.out, ValidateJSON{true, std::move(*v)});
}

// The evaluation's own failure line; status 2.
int evalFailure(const base::Error& err, const IO& io) {
  // Styled like the failures of commandExitCode, but that function would return 1, which here
  // means a failed case.
  writeLine(*io.err, ux::Error(err.message()));
  return 2;
}

int catalogEval(const CatalogArgs& a, const IO& io) {
  const std::string id = a.id();
  // "eval --help" ends here too, because no word is left that could be an id. "eval help" instead
  // looks for a fixture named help.
  if (id.empty()) return evalFailure(base::Errorf("catalog eval requires <id>"), io);
  // The id becomes a file name, so both kinds of slash are refused on every platform, and ".."
  // anywhere in it, as in "a..b".
  if (id.find("..") != std::string::npos || id.find('/') != std::string::npos || id.find('\\') != std::string::npos) {
    return evalFailure(base::Errorf("invalid fixture id: %q (no path traversal)", id), io);
  }
  std::string dir = a.value("--fixtures");
  if (dir.empty()) {
    base::Result<std::string> fallback = bot::EvalFixturesDir();
    if (!fallback.ok()) return evalFailure(fallback.error(), io);
    dir = *fallback;
  }
  const std::filesystem::path file = std::filesystem::path(dir) / (id + ".json");
  // Compares path text without touching the disk: folder "fx" and id "pass" give "pass.json". An
  // empty result or one starting with ".." means the file would not lie under the folder.
  const std::string rel = file.lexically_relative(dir).string();
  if (rel.empty() || rel.starts_with("..")) {
    return evalFailure(base::Errorf("invalid fixture id: %q (path traversal)", id), io);
  }
  // Loaded before the catalogue is opened, so a missing or empty fixture is the error reported
  // first.
  base::Result<bot::EvalFixture> fixture = bot::LoadEvalFixture(file.string());
  if (!fixture.ok()) return evalFailure(fixture.error(), io);
  // The command line wins over the version named in the fixture, which stays in force when
  // --version is absent.
  if (const std::string version = a.value("--version"); !version.empty()) fixture->version = version;
  base::Result<OpenCatalog> c = openCatalog();
  if (!c.ok()) return evalFailure(c.error(), io);
  // The prompt comes from the fixture, not from the id, which only names the file. Several
  // fixtures can therefore test one prompt.
  base::Result<bot::EvalReport> report =
      bot::EvalArtifact(base::Background(), c->catalog, fixture->prompt, fixture->version, fixture->cases);
  if (!report.ok()) return evalFailure(report.error(), io);
  // Copied out before the report is moved into the answer, since the exit status still needs it
  // afterwards.
  const bool ok = report->ok;
  // A report that could not be written counts as an error, 2, whatever its verdict.
  if (base::Error err = writePretty(*io.out, EvalJSON{std::move(*report), ok})) return evalFailure(err, io);
  return ok ? 0 : 1;
}

using Subcommand = base::Error (*)(const CatalogArgs&, const IO&);

// Gives nothing for "eval" as well, whose function returns a status instead of an error. The
// caller must handle that word first.
std::optional<Subcommand> subcommand(std::string_view word) {
  if (word == "list") return catalogList;
  if (word == "get") return catalogGet;
  if (word == "versions") return catalogVersions;
  if (word == "diff") return catalogDiff;
  if (word == "system") return catalogSystem;
  if (word == "render") return catalogRender;
  if (word == "validate") return catalogValidate;
  return std::nullopt;
}

}  // namespace

int handleCatalogCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    catalogUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  // A copy that lives until this function returns, as CatalogArgs only refers to it.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Stands before the search for help words, so eval sees them as its own arguments.
  if (word == "eval") return catalogEval(CatalogArgs{rest}, io);
  std::optional<Subcommand> run = subcommand(word);
  // Any later help word counts, even as a flag's value: "render hello --vars help" prints the
  // usage. The test of run comes first so that "publish help" is still reported as unknown.
  if (run && std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return isHelpWord(w); })) {
    catalogUsage(io);
    return 0;
  }
  if (word == "-h" || word == "help" || word == "--help") {
    catalogUsage(io);
    return 0;
  }
  if (!run) return commandExitCode(base::Errorf("unknown catalog command: %s", word), nullptr, io);
  // No usage function is passed, as help words were dealt with above.
  return commandExitCode((*run)(CatalogArgs{rest}, io), nullptr, io);
}

}  // namespace tools::cmd
