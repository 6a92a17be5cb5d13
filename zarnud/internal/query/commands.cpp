// The tool commands of the query runner: argument lists and answers.
#include <cctype>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::query {

namespace {

// Builds an argument list; the first positional that the tool would read
// as a flag is kept as the list's error.
class ArgList {
 public:
  // For fixed text from this file. It is not checked, so switches such as "--json" can be added
  // this way.
  ArgList& word(const char* w) {
    args_.emplace_back(w);
    return *this;
  }
  // For a caller's value that stands without a flag name. Only the first refusal is kept, and the
  // value is added even when refused, so the list must not be run before error() has been looked
  // at.
  ArgList& pos(const std::string& v) {
    if (!err_) err_ = CheckPositional(v);
    args_.push_back(v);
    return *this;
  }
  // Name and value go in as two arguments, the value as it is, even when empty. The check made by
  // pos does not apply here, because the value follows its flag.
  ArgList& flag(const char* name, const std::string& v) {
    args_.emplace_back(name);
    args_.push_back(v);
    return *this;
  }
  // An empty value leaves out the name as well, so the tool sees no flag at all instead of one
  // with an empty value.
  ArgList& opt(const char* name, const std::string& v) {
    if (!v.empty()) flag(name, v);
    return *this;
  }
  const base::Error& error() const { return err_; }
  const Args& args() const { return args_; }

 private:
  Args args_;
  base::Error err_;
};

// Runs the list (through RunWithStdin when input is given) unless one of
// its positionals was refused.
base::Result<std::string> runList(Runner& r, const base::Context& ctx, const std::string* input, const ArgList& a) {
  // A refused value ends the call before the tool is started. After that the pointer decides, not
  // the text: an empty input still goes through RunWithStdin, and only null means Run.
  if (a.error()) return a.error();
  return input ? r.RunWithStdin(ctx, *input, a.args()) : r.Run(ctx, a.args());
}

}  // namespace

// The error is made on the first call and never freed, so the reference stays good until the
// process ends. StoryGraph wraps it for callers to recognise.
const base::Error& ErrStoryGraphUnavailable() {
  static const base::Error* err =
      new base::Error(base::Error::New("zarnu-tools relationships graph subcommand unavailable"));
  return *err;
}

// Kept for the life of the process in the same way. CheckPositional wraps it, so a refusal can be
// told from a failure of the tool itself.
const base::Error& ErrFlagArgument() {
  static const base::Error* err = new base::Error(base::Error::New("argument would be read as a flag"));
  return *err;
}

// Only the first character counts: "-x" and a lone "-" are refused, while "a-b" and an empty value
// pass.
base::Error CheckPositional(const std::string& value) {
  if (!value.empty() && value[0] == '-') {
    return base::Error::Wrapping(base::Sprintf("argument %q would be read as a flag", value), {ErrFlagArgument()});
  }
  return {};
}

base::Result<std::string> Runner::CatalogList(const base::Context& ctx) {
  // The unnamed list lives until the whole expression ends, so runList may take it by reference.
  return runList(*this, ctx, nullptr, ArgList().word("catalog").word("list"));
}

base::Result<std::string> Runner::CatalogGet(const base::Context& ctx, const std::string& id,
                                             const std::string& version) {
  // With id "intro" and version "2" the tool gets: catalog get intro --version 2. Without a
  // version the list ends after the id.
  return runList(*this, ctx, nullptr, ArgList().word("catalog").word("get").pos(id).opt("--version", version));
}

base::Result<std::string> Runner::CatalogVersions(const base::Context& ctx, const std::string& id) {
  return runList(*this, ctx, nullptr, ArgList().word("catalog").word("versions").pos(id));
}

base::Result<std::string> Runner::CatalogSystem(const base::Context& ctx, const std::string& entity_type,
                                                const std::string& version) {
  // The entity type takes the place that the id has in the other catalogue commands, so it is the
  // value that can be refused.
  return runList(*this, ctx, nullptr,
                 ArgList().word("catalog").word("system").pos(entity_type).opt("--version", version));
}

base::Result<std::string> Runner::CatalogRender(const base::Context& ctx, const std::string& id,
                                                const std::string& version, const std::string& vars) {
  // vars travels as one argument, whatever it holds; the two flags are left out independently of
  // each other.
  return runList(*this, ctx, nullptr,
                 ArgList().word("catalog").word("render").pos(id).opt("--version", version).opt("--vars", vars));
}

base::Result<std::string> Runner::CatalogValidate(const base::Context& ctx, const std::string& id,
                                                  const std::string& version, const std::string& vars) {
  // The arguments match those of CatalogRender except for the command word, so the two can be
  // called with the same values.
  return runList(*this, ctx, nullptr,
                 ArgList().word("catalog").word("validate").pos(id).opt("--version", version).opt("--vars", vars));
}

base::Result<EvalResult> Runner::CatalogEval(const base::Context& ctx, const std::string& id,
                                             const std::string& version, const std::string& fixtures) {
  // The list is built here because it ends in Eval and not in runList, which returns only text.
  // The refusal check that runList makes has to be repeated for that reason.
  ArgList a;
  a.word("catalog").word("eval").pos(id).opt("--version", version).opt("--fixtures", fixtures);
  if (a.error()) return a.error();
  return Eval(ctx, a.args());
}

base::Result<std::string> Runner::CatalogDiff(const base::Context& ctx, const std::string& id, const std::string& from,
                                              const std::string& to) {
  // Both versions are sent even when empty, unlike the optional version of the other catalogue
  // commands.
  return runList(*this, ctx, nullptr,
                 ArgList().word("catalog").word("diff").pos(id).flag("--from", from).flag("--to", to).word("--json"));
}

base::Result<std::string> Runner::TOLQAlternativeCreate(const base::Context& ctx, const std::string& path,
                                                        const std::string& name) {
  // Creating, comparing, merging and discarding share this shape: the path is checked as a
  // positional, the name follows its flag. A relative path such as "-draft" is refused, while
  // "./-draft" passes.
  return runList(*this, ctx, nullptr,
                 ArgList().word("tolq").word("alternative").word("create").pos(path).flag("--name", name));
}

base::Result<std::string> Runner::TOLQAlternativeList(const base::Context& ctx, const std::string& path) {
  // Listing concerns all alternatives of the path, so it takes no name.
  return runList(*this, ctx, nullptr, ArgList().word("tolq").word("alternative").word("list").pos(path));
}

base::Result<std::string> Runner::TOLQAlternativeCompare(const base::Context& ctx, const std::string& path,
                                                         const std::string& name) {
  return runList(*this, ctx, nullptr,
                 ArgList().word("tolq").word("alternative").word("compare").pos(path).flag("--name", name));
}

base::Result<std::string> Runner::TOLQAlternativeMerge(const base::Context& ctx, const std::string& path,
                                                       const std::string& name) {
  return runList(*this, ctx, nullptr,
                 ArgList().word("tolq").word("alternative").word("merge").pos(path).flag("--name", name));
}

base::Result<std::string> Runner::TOLQAlternativeDiscard(const base::Context& ctx, const std::string& path,
                                                         const std::string& name) {
  return runList(*this, ctx, nullptr,
                 ArgList().word("tolq").word("alternative").word("discard").pos(path).flag("--name", name));
}

base::Result<std::string> Runner::TOLQUndo(const base::Context& ctx, const std::string& path) {
  // Names no checkpoint, in contrast to TOLQRestore, which sends one.
  return runList(*this, ctx, nullptr, ArgList().word("tolq").word("undo").pos(path));
}

base::Result<std::string> Runner::TOLQRestore(const base::Context& ctx, const std::string& path,
                                              const std::string& checkpoint) {
  // The checkpoint flag is sent even when empty; this code does not choose a default.
  return runList(*this, ctx, nullptr,
                 ArgList().word("tolq").word("restore").pos(path).flag("--checkpoint", checkpoint));
}

base::Result<std::string> Runner::TOLQTriggersEvaluate(const base::Context& ctx, const std::string& path) {
  return runList(*this, ctx, nullptr, ArgList().word("tolq").word("triggers").word("evaluate").pos(path));
}

base::Result<std::string> Runner::TOLQTriggersStale(const base::Context& ctx, const std::string& path) {
  return runList(*this, ctx, nullptr, ArgList().word("tolq").word("triggers").word("stale").pos(path));
}

base::Result<std::string> Runner::TOLQTriggersClearStale(const base::Context& ctx, const std::string& path,
                                                         const std::string& domain) {
  // Both values are positionals, so their order matters to the tool and both are checked. If both
  // start with '-', the error names the path, being the first.
  return runList(*this, ctx, nullptr,
                 ArgList().word("tolq").word("triggers").word("clear-stale").pos(path).pos(domain));
}

base::Result<std::string> Runner::SceneStaleness(const base::Context& ctx, const std::string& path) {
  // The switch stands before the path here. As fixed text it does not go through the check for
  // positionals.
  return runList(*this, ctx, nullptr, ArgList().word("bot").word("staleness").word("--json").pos(path));
}

// Returns the number under "bound" in the tool's JSON answer: {"bound":3} gives 3, and an object
// without that key gives 0. Text that is not a JSON object, or a "bound" that is not an integer,
// is an error and never a count of 0.
base::Result<int64_t> Runner::BindPending(const base::Context& ctx, const std::string& path) {
  ArgList a;
  a.word("bot").word("bind-pending").word("--json").pos(path);
  if (a.error()) return a.error();
  base::Result<std::string> out = Run(ctx, a.args());
  if (!out.ok()) return out.error();
  // The members stay undecoded, so only "bound" has to have the expected type and others may be
  // added to the answer freely.
  std::map<std::string, jsonx::RawValue> obj;
  if (base::Error err = jsonx::Unmarshal(*out, &obj)) return base::Errorf("decode zarnu-tools bind-pending: %w", err);
  int64_t bound = 0;
  if (auto it = obj.find("bound"); it != obj.end()) {
    // Unmarshal returns its error, so entering this branch means that decoding failed.
    if (base::Error err = jsonx::Unmarshal(it->second.text, &bound)) {
      return base::Errorf("decode zarnu-tools bind-pending: %w", err);
    }
  }
  return bound;
}

// Unwraps the "suggestion" of a JSON answer and otherwise hands back the tool's output unchanged.
// So {"suggestion":"Go on"} gives "Go on", plain text gives itself, and {"suggestion":""} gives
// the whole JSON text. A decoding problem is never an error here, in contrast to BindPending.
base::Result<std::string> Runner::Suggest(const base::Context& ctx, const std::string& path,
                                          const std::string& prompt) {
  ArgList a;
  a.word("bot").word("suggest").pos(path).flag("--prompt", prompt);
  if (a.error()) return a.error();
  base::Result<std::string> out = Run(ctx, a.args());
  // A failed run and an empty output leave here as they are, before anything is parsed.
  if (!out.ok() || out->empty()) return out;
  std::map<std::string, jsonx::RawValue> obj;
  // The negation reads as success, since a set error means failure. Each step that does not fit
  // falls through to the last return.
  if (!jsonx::Unmarshal(*out, &obj)) {
    if (auto it = obj.find("suggestion"); it != obj.end()) {
      std::string s;
      if (!jsonx::Unmarshal(it->second.text, &s) && !s.empty()) return s;
    }
  }
  return out;
}

base::Result<std::string> Runner::QueryGraphEntities(const base::Context& ctx, const std::string& path,
                                                     const std::string& type) {
  // An empty type is still sent after --type; leaving it out would be a different request to the
  // tool.
  return runList(*this, ctx, nullptr,
                 ArgList().word("graph").word("query").word("entities").pos(path).flag("--type", type).word("--json"));
}

base::Result<std::string> Runner::QueryGraphCharacterContext(const base::Context& ctx, const std::string& path,
                                                             const std::string& id) {
  // The id follows a flag here, so only the path can be refused.
  return runList(*this, ctx, nullptr,
                 ArgList().word("graph").word("query").word("character").pos(path).flag("--id", id));
}

base::Result<std::string> Runner::QueryGraphLocationContext(const base::Context& ctx, const std::string& path,
                                                            const std::string& id) {
  // Built like the character query, with only the kind of entity changed.
  return runList(*this, ctx, nullptr,
                 ArgList().word("graph").word("query").word("location").pos(path).flag("--id", id));
}

// Here the path goes behind --tolq, and the positionals are the type and then the data. The data
// is checked like any positional: a JSON object starts with '{' and passes, while a bare "-1" is
// refused.
base::Result<std::string> Runner::GraphUpdate(const base::Context& ctx, const std::string& path,
                                              const std::string& type, const std::string& id, const std::string& data) {
  return runList(*this, ctx, nullptr,
                 ArgList().word("graph").word("update").pos(type).pos(data).flag("--tolq", path).flag("--id", id));
}

base::Result<std::string> Runner::GraphDelete(const base::Context& ctx, const std::string& path,
                                              const std::string& type, const std::string& id) {
  // Without data the type is the only positional; path and id both follow flags.
  return runList(*this, ctx, nullptr,
                 ArgList().word("graph").word("delete").pos(type).flag("--tolq", path).flag("--id", id));
}

base::Result<std::string> Runner::GraphWrite(const base::Context& ctx, const std::string& path, const std::string& type,
                                             const std::string& data) {
  // Sends no id, which is what sets its arguments apart from those of GraphUpdate; the data is
  // checked in the same way.
  return runList(*this, ctx, nullptr, ArgList().word("graph").word("write").pos(type).pos(data).flag("--tolq", path));
}

// Separates a tool that does not know this subcommand from other failures, so that a caller can
// treat the former as a missing feature. The only sign of it is the wording of the error, so this
// depends on the text the tool prints.
base::Result<std::string> Runner::StoryGraph(const base::Context& ctx, const std::string& path) {
  ArgList a;
  a.word("relationships").word("graph").pos(path).word("--json");
  if (a.error()) return a.error();
  base::Result<std::string> out = Run(ctx, a.args());
  if (out.ok()) return out;
  // Only a copy is lowered for the comparison; the error returned below keeps its own spelling.
  std::string lower = out.error().message();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Both words are needed: "Unknown subcommand: graph" matches, while "unknown project" does not
  // and is returned as it came.
  if (lower.find("unknown") != std::string::npos && lower.find("subcommand") != std::string::npos) {
    // The sentinel is the wrapped error, so callers can test for it; the tool's error is added as
    // text.
    return base::Errorf("%w: %v", ErrStoryGraphUnavailable(), out.error());
  }
  return out;
}

base::Result<std::string> Runner::VoiceList(const base::Context& ctx) {
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("list"));
}

base::Result<std::string> Runner::VoiceListFiltered(const base::Context& ctx, const std::string& provider,
                                                    const std::string& language) {
  // With both filters empty the arguments are just "voice list", the same as from VoiceList.
  return runList(*this, ctx, nullptr,
                 ArgList().word("voice").word("list").opt("--provider", provider).opt("--language", language));
}

base::Result<std::string> Runner::VoiceGet(const base::Context& ctx, const std::string& profile_id) {
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("get").pos(profile_id));
}

base::Result<std::string> Runner::VoiceCreate(const base::Context& ctx, const std::string& profile) {
  // The profile goes to the tool's standard input and not into the arguments, so it is not checked
  // for a leading '-'. Passing the address is enough, as the text is used only during this call.
  return runList(*this, ctx, &profile, ArgList().word("voice").word("create"));
}

base::Result<std::string> Runner::VoiceUpdate(const base::Context& ctx, const std::string& profile_id,
                                              const std::string& patch) {
  // The id is an argument and the patch goes to standard input. If the id is refused, the tool is
  // not started and the patch goes nowhere.
  return runList(*this, ctx, &patch, ArgList().word("voice").word("update").pos(profile_id));
}

base::Result<std::string> Runner::VoiceDelete(const base::Context& ctx, const std::string& profile_id) {
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("delete").pos(profile_id));
}

base::Result<std::string> Runner::VoiceMergeCatalog(const base::Context& ctx, const std::string& catalogue) {
  // There is no positional to refuse, so this always reaches the tool, even with an empty
  // catalogue.
  return runList(*this, ctx, &catalogue, ArgList().word("voice").word("merge-catalog"));
}

base::Result<std::string> Runner::VoiceSeed(const base::Context& ctx) {
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("seed"));
}

base::Result<std::string> Runner::VoiceResolve(const base::Context& ctx, const std::string& profile_id) {
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("resolve").pos(profile_id));
}

base::Result<std::string> Runner::VoiceMigrate(const base::Context& ctx) {
  // Names no project; the variant for one project is a separate method.
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("migrate"));
}

base::Result<std::string> Runner::VoiceMigrateProject(const base::Context& ctx, const std::string& path) {
  // The path follows a flag and so is not checked as a positional. An empty path is still sent
  // with --project and does not turn the call into the plain migration above.
  return runList(*this, ctx, nullptr, ArgList().word("voice").word("migrate").flag("--project", path));
}

base::Result<std::string> Runner::VoiceBindProvider(const base::Context& ctx, const std::string& profile_id,
                                                    const std::string& binding) {
  // The binding is passed on as it is: nothing here parses it, so whether it is valid is for the
  // tool to say.
  return runList(*this, ctx, &binding, ArgList().word("voice").word("bind-provider").pos(profile_id));
}

base::Result<std::string> Runner::VoiceTransitionProvider(const base::Context& ctx, const std::string& profile_id,
                                                          const std::string& transition) {
  // Works like VoiceBindProvider, but the text on standard input describes a transition.
  return runList(*this, ctx, &transition, ArgList().word("voice").word("transition-provider").pos(profile_id));
}

base::Result<std::string> Runner::VoiceReserveProviderCleanup(const base::Context& ctx, const std::string& profile_id,
                                                              const std::string& binding) {
  // Takes a binding on standard input as VoiceBindProvider does; only the command word tells the
  // tool what to do with it.
  return runList(*this, ctx, &binding, ArgList().word("voice").word("reserve-provider-cleanup").pos(profile_id));
}

base::Result<std::string> Runner::VoiceClaimCandidate(const base::Context& ctx, const std::string& profile_id,
                                                      const std::string& claim) {
  // The profile is chosen by the argument and the claim comes on standard input, so the two are
  // never mixed in one text.
  return runList(*this, ctx, &claim, ArgList().word("voice").word("claim-candidate").pos(profile_id));
}

base::Result<std::string> Runner::VoiceReleaseCandidate(const base::Context& ctx, const std::string& profile_id,
                                                        const std::string& claim) {
  // Mirrors VoiceClaimCandidate with the same parameters. Nothing here remembers an earlier claim,
  // so the caller has to supply the claim text again.
  return runList(*this, ctx, &claim, ArgList().word("voice").word("release-candidate").pos(profile_id));
}

}  // namespace zarnud::query
