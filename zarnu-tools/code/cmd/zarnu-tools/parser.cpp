/*
 * Turns the words after "parser" into an import, a version report or the usage, and into an exit
 * status. An import reads its flags into locals, sets up the runtime log, checks the output path,
 * hands over to parser::ImportStory and then reports. The text report goes to standard error; the
 * JSON report goes to standard output and reads its counts back from the package just written, so
 * it can only follow a successful import. Failures travel up as base::Error, gaining a prefix on
 * the way, and handleParserCommand has them turned into the status. The JSON records pair plain
 * members with a JsonFields description that fixes the names readers see.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/parser.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "base/filepath.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/import_target.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/runtimelog.h"
#include "zarnu-tools/code/src/common/ux/format.h"
#include "zarnu-tools/code/src/common/ux/style.h"
#include "zarnu-tools/code/src/pdftext/client.h"

namespace tools::cmd {

namespace {

// The text starts right after the opening parenthesis, so no empty line precedes it, and the blank
// line before the closing one is part of the output. UsageByteForByte compares it whole, and a
// flag added in parserParseCommand has to be described here by hand.
constexpr std::string_view kParserUsage = R"(zarnu-tools parser - Screenplay Parsing

Usage:
  zarnu-tools parser parse [options] <input-file>
  zarnu-tools parser version
  zarnu-tools parser help

Commands:

parse
  Parse screenplay file and generate TOLQ package

  Options:
    --format <format>       Force format: fountain, fdx, sbx (auto-detect if empty)
    --output <path>         Output TOLQ package path (default: <input>.tolq)
    --threshold <float>     Character consolidation threshold 0.0-1.0 (default: 0.75)
    --no-consolidate        Disable automatic character consolidation
    --log-format <fmt>      Runtime log format: text, json, logfmt. Under json, a
                            refused import also writes one refusal line
                            {"type":"refusal","code":…,"message":…} to stderr.
    --merge-location <A=B>  Declare that location A is location B (repeatable).
                            A is absorbed into B; B keeps its name and ID, and
                            A's slugline survives as an alias on B. Applies to
                            THIS import only — re-declare it on the next one.

  Examples:
    zarnu-tools parser parse screenplay.fountain
    zarnu-tools parser parse --format fountain --threshold 0.80 screenplay.txt
    zarnu-tools parser parse --merge-location "CONSTRUCTION SITE=BUILDING" screenplay.fountain

)";

// First line of the flag help that parserParseCommand prints; the flag list below it is made from
// the registered flags.
constexpr std::string_view kParseUsageLine = "Usage: zarnu-tools parser parse [options] <input-file>";

// `parser version --json`; members in sorted order.
struct ParserVersionJSON {
  std::string component = "parser";
  bool ok = true;
  std::string version;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends. The other records here do the same.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("component", &ParserVersionJSON::component),
        jsonx::Field("ok", &ParserVersionJSON::ok),
        jsonx::Field("version", &ParserVersionJSON::version),
    });
    return *d;
  }
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can give for bytes outside ASCII.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int parserVersion(const std::vector<std::string>& args, const IO& io) {
  // args still starts with the word "version", so the search begins one past it. That needs a
  // non-empty args, which handleParserCommand has checked.
  if (std::find(args.begin() + 1, args.end(), "--json") == args.end()) {
    writeLine(*io.out, base::Sprintf("parser version %s", kParserVersion));
    return 0;
  }
  ParserVersionJSON v;
  v.version = kParserVersion;
  (void)writePretty(*io.out, v);
  return 0;
}

// The value of the first exact "--output" that has an argument after it;
// this lets --output follow the input file.
std::string prescanOutput(const std::vector<std::string>& args) {
  // Writing the bound as i + 1 < size avoids an underflow on empty args and skips an --output that
  // is the last word. {"x.fountain", "--output", "o.tolq"} matches at i = 1 and gives "o.tolq";
  // the joined form "--output=o.tolq" does not match.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--output") return args[i + 1];
  }
  return "";
}

// The JSON forms of the introduced names.
struct IntroducedNameJSON {
  // parserParseJSONOutput fills this record by position, so the order of the members matters:
  // character and name are both strings, and swapping them would still compile.
  std::string character;
  std::string name;
  int64_t line = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("character", &IntroducedNameJSON::character),
        jsonx::Field("name", &IntroducedNameJSON::name),
        jsonx::Field("line", &IntroducedNameJSON::line),
    });
    return *d;
  }
};
// Filled by position like IntroducedNameJSON, with the reason last.
struct DroppedNameJSON {
  std::string character;
  std::string name;
  int64_t line = 0;
  std::string reason;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("character", &DroppedNameJSON::character),
        jsonx::Field("name", &DroppedNameJSON::name),
        jsonx::Field("line", &DroppedNameJSON::line),
        jsonx::Field("reason", &DroppedNameJSON::reason),
    });
    return *d;
  }
};
// A list without entries is written as [], so readers find both members in any result.
struct IntroducedJSON {
  std::vector<IntroducedNameJSON> derived;
  std::vector<DroppedNameJSON> dropped;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("derived", &IntroducedJSON::derived),
        jsonx::Field("dropped", &IntroducedJSON::dropped),
    });
    return *d;
  }
};

// The JSON result of `parser parse --json`; members in sorted order.
struct ParseResultJSON {
  std::string change_id;
  int64_t character_count = 0;
  IntroducedJSON introduced_names;
  int64_t location_count = 0;
  // Nothing here sets this to false, because a failed import returns its error before a record is
  // made.
  bool ok = true;
  std::string output_path;
  int64_t scene_count = 0;
  int64_t sequence = 0;
  std::string story_id;

  static const jsonx::RecordDesc& JsonFields() {
    // These strings are the names that children's callers parse; renaming a C++ member leaves them
    // as they are, while changing a string changes the output.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("changeId", &ParseResultJSON::change_id),
        jsonx::Field("characterCount", &ParseResultJSON::character_count),
        jsonx::Field("introducedNames", &ParseResultJSON::introduced_names),
        jsonx::Field("locationCount", &ParseResultJSON::location_count),
        jsonx::Field("ok", &ParseResultJSON::ok),
        jsonx::Field("outputPath", &ParseResultJSON::output_path),
        jsonx::Field("sceneCount", &ParseResultJSON::scene_count),
        jsonx::Field("sequence", &ParseResultJSON::sequence),
        jsonx::Field("storyId", &ParseResultJSON::story_id),
    });
    return *d;
  }
};

}  // namespace

base::Error parserParseJSONOutput(const std::string& output, const parser::StoryImportResult& result, const IO& io) {
  // The counts come from the package on disk rather than from the import result, so after a
  // re-import they describe the whole story and not just the change.
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(base::Background(), output, "");
  if (!index.ok()) return base::Errorf("parser parse: read story index: %w", index.error());
  // Refers into what index holds, so index has to stay in scope until the record is filled.
  const tolq::StoryIndex& story = *index->Value();
  ParseResultJSON out;
  out.change_id = result.change.id;
  out.character_count = static_cast<int64_t>(story.characters.size());
  for (const parser::IntroducedName& n : result.introduced.derived) {
    out.introduced_names.derived.push_back({n.character, n.name, n.line});
  }
  for (const parser::DroppedIntroducedName& n : result.introduced.dropped) {
    out.introduced_names.dropped.push_back({n.character, n.name, n.line, n.reason});
  }
  out.location_count = static_cast<int64_t>(story.locations.size());
  out.output_path = output;
  out.scene_count = static_cast<int64_t>(story.scenes.size());
  out.sequence = result.change.seq;
  out.story_id = story.story_id;
  return writePretty(*io.out, out);
}

int handleParserCommand(const std::vector<std::string>& args, const IO& io) {
  // A missing command prints the same usage as "help", but counts as a failure.
  if (args.empty()) {
    parserUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  if (word == "parse") {
    // The word "parse" is dropped here because the flag parser stops at the first word that is not
    // a flag, and would take it for the input file.
    return commandExitCode(parserParseCommand(std::vector<std::string>(args.begin() + 1, args.end()), io), nullptr, io);
  }
  if (word == "version") return parserVersion(args, io);
  if (word == "help") {
    parserUsage(io);
    return 0;
  }
  writeLine(*io.err, ux::Error(base::Sprintf("unknown parser command: %s", word)));
  return 1;
}

// Has the shape ParseOptions::convert_pdf expects, which is how the import reaches the PDF client.
base::Result<std::string> convertPDF(const base::Context& ctx, std::string_view pdf) {
  base::Result<pdftext::Conversion> conversion = pdftext::Convert(ctx, pdf);
  if (!conversion.ok()) return conversion.error();
  // The conversion is a local about to end, so its text is moved out instead of copied.
  return std::move(conversion->text);
}

std::string defaultOutputPath(const std::string& input) {
  std::string name = base::filepath::Base(input);
  // The dot is looked for in the base name alone, so one in a folder name is left alone:
  // "a.b/pilot" keeps its folder and gives "pilot.tolq" in it. For "y.final.fdx" only ".fdx" is
  // cut.
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return base::filepath::Join({base::filepath::Dir(input), name + ".tolq"});
}

void parserUsage(const IO& io) { (void)io.out->Write(kParserUsage); }

base::Error locationMergeFlag::Set(const std::string& value) {
  // Splits at the first "=", so "MILL=BARN=LOFT" makes "BARN=LOFT" the canonical name. An absorbed
  // name can therefore not contain "=".
  size_t eq = value.find('=');
  std::string absorbed, canonical;
  if (eq != std::string::npos) {
    absorbed = std::string(base::TrimWhiteSpace(std::string_view(value).substr(0, eq)));
    canonical = std::string(base::TrimWhiteSpace(std::string_view(value).substr(eq + 1)));
  }
  // Without an "=" both names are still empty here, so this one check covers that case as well as
  // "=B", "A=" and names made of white space.
  if (absorbed.empty() || canonical.empty()) {
    return base::Errorf("invalid --merge-location %q: expected ABSORBED=CANONICAL", value);
  }
  // Names are compared exactly, so "MILL" and "mill" are two entries. The check comes before the
  // store, so a refused value leaves the earlier declaration in place.
  auto it = merges_.find(absorbed);
  if (it != merges_.end() && it->second != canonical) {
    return base::Errorf("conflicting --merge-location for %q: already declared canonical %q, now %q", absorbed,
                        it->second, canonical);
  }
  merges_[absorbed] = canonical;
  return {};
}

std::string locationMergeFlag::String() const {
  std::vector<std::string> entries;
  for (const auto& [absorbed, canonical] : merges_) entries.push_back(absorbed + "=" + canonical);
  // The map's order is not enough, as it sorts by name and not by entry: "A" comes before "A B" as
  // a key, but "A B=X" sorts before "A=Y" because a space is less than "=".
  std::sort(entries.begin(), entries.end());
  return base::Join(entries, ",");
}

// Expects args without the word "parse". The steps are ordered so that cheap refusals (flags, log,
// missing input, output path) come before the import touches anything.
base::Error parserParseCommand(const std::vector<std::string>& args, const IO& io) {
  base::FlagSet fs("parse");
  std::string format, output, log_format;
  double threshold = 0;
  bool no_consolidate = false, json = false;
  locationMergeFlag merges;
  fs.String("format", &format, "", "Force format: fountain, fdx, sbx (auto-detect if empty)");
  fs.String("output", &output, "", "Output TOLQ package path (required)");
  fs.Float("threshold", &threshold, 0.75, "Character consolidation threshold (0.0-1.0)");
  fs.Bool("no-consolidate", &no_consolidate, false, "Disable automatic character consolidation");
  fs.Bool("json", &json, false, "Output JSON result to stdout");
  fs.String("log-format", &log_format, "", "Runtime log format: text, json, logfmt (json also writes a refusal line)");
  fs.Var("merge-location", &merges, "Declare a location merge as ABSORBED=CANONICAL (repeatable)");
  fs.SetUsage(subcommandUsage(fs, std::string(kParseUsageLine), io));

  // Runs before Parse, so an --output that Parse reads itself replaces this value, while one after
  // the input file, where Parse has stopped, still takes effect.
  output = prescanOutput(args);
  if (base::Error err = fs.Parse(args)) return base::Errorf("parserParseCommand: parse: %w", err);

  // Starts as a function that does nothing, because closeAtEnd calls it even when no log was
  // configured, and calling an empty std::function throws.
  std::function<void()> close_log = [] {};
  // writeRefusalEvent compares with "json" exactly, so lowering it here is what lets "--log-format
  // JSON" write the refusal line too.
  log_format = lower(log_format);
  if (!log_format.empty()) {
    RuntimeLogOptions log_options;
    log_options.log_format = log_format;
    base::Result<std::function<void()>> closer = configureRuntimeLogger(log_options, io);
    if (!closer.ok()) return base::Errorf("parser parse: %w", closer.error());
    close_log = std::move(*closer);
  }
  // Closes the log on each return below, the failing ones included. It holds a reference to
  // close_log, and being declared later it is destroyed first, while close_log still exists.
  struct closeAtEnd {
    std::function<void()>& close;
    ~closeAtEnd() { close(); }
  } close_at_end{close_log};

  // Only the first remaining word is used; what follows it is ignored, apart from the --output
  // found by prescanOutput.
  if (fs.Args().empty()) return base::Error::New("input file required");
  const std::string input = fs.Args().front();
  if (output.empty()) output = defaultOutputPath(input);
  // Comes before the input is opened, so with both a missing input and an impossible output the
  // output is what gets reported.
  if (base::Error err = tolq::CheckImportTarget(output)) {
    return base::Errorf("parser parse: output path cannot be held: %w", err);
  }

  // Progress goes to standard error, so that standard output holds nothing but the JSON result
  // under --json.
  writeLine(*io.err, ux::Muted(base::Sprintf("Parsing %s...", input)));

  parser::ParseOptions options = parser::DefaultParseOptions();
  options.format = format;
  options.threshold = threshold;
  options.consolidate = !no_consolidate;
  options.location_merges = merges.merges();
  options.convert_pdf = convertPDF;
  base::Result<parser::StoryImportResult> result = parser::ImportStory(base::Background(), input, output, options);
  if (!result.ok()) {
    // Written before the error is returned, so the refusal line precedes the failure line that the
    // caller prints.
    writeRefusalEvent(*io.err, log_format, result.error());
    return base::Errorf("parser parse: %w", result.error());
  }
  // Returns before the text report: under --json the introduced names are in the result and not on
  // standard error.
  if (json) return parserParseJSONOutput(output, *result, io);
  for (const parser::IntroducedName& n : result->introduced.derived) {
    writeLine(*io.err, ux::Muted(base::Sprintf("Introduced name %q for %s (line %d)", n.name, n.character, n.line)));
  }
  for (const parser::DroppedIntroducedName& n : result->introduced.dropped) {
    writeLine(*io.err, ux::Muted(base::Sprintf("Dropped introduced name %q for %s (line %d): %s", n.name, n.character,
                                               n.line, n.reason)));
  }
  writeLine(*io.err, ux::Success(base::Sprintf("Imported %s (change %s)", output, result->change.id)));
  return {};
}

}  // namespace tools::cmd
