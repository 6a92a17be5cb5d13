/*
 * Builds the help output of the bot commands: one framed text per command, plus a usage header
 * that lists commands and global options. buildTable writes each command's text as a list of
 * sections, and frame and alignedEntry turn those into plain text with fixed columns. The result
 * is kept in a table keyed by command name, built on first use and then shared for the life of the
 * process. A separate list, kUsageCommands, supplies both the command lines of the header and the
 * order in which the full usage prints the texts. Names typed by a user pass through
 * normalizeBotSubcommand before lookup, so the table keys must be trimmed, lower-case and free of
 * aliases.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bothelp.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/utf8.h"

namespace tools::cmd {

namespace {

// The column at which entry descriptions start, after the entry's indent.
constexpr size_t kEntryColumn = 20;

// One argument or option: the flag with its placeholder, and the lines of
// its description.
struct Entry {
  // Padding is worked out from the byte length of this string, so it should hold single-width
  // ASCII; a multi-byte character would pull its description out of line.
  std::string left;
  // One element is one printed line. The indent of a continuation line is added between elements,
  // so a newline inside an element would send the rest of it back to the left margin.
  std::vector<std::string> desc;
};

// One section: plain lines, or entries aligned at the column.
struct Section {
  // Stored without a colon, since frame adds the colon and the indent.
  std::string heading;
  // Printed as written, without wrapping. An empty string stands for a blank line, which is how
  // the texts separate their paragraphs.
  std::vector<std::string> lines;
  // The text and entries helpers fill one of the two lists and leave the other empty. If both were
  // filled, frame would print the plain lines first and the entries after them.
  std::vector<Entry> entries;
};

// Takes its arguments by value and moves them, so the literal lists in buildTable are built once
// and handed over. Keep the strings in a single pair of braces at the call: with a second pair,
// two literals can be taken as the begin and end of one string instead of two lines.
Section text(std::string heading, std::vector<std::string> lines) {
  return Section{std::move(heading), std::move(lines), {}};
}

// The counterpart of text for aligned rows. The shared option constants are copied into the list
// at the call, so moving the list here leaves the constants intact.
Section entries(std::string heading, std::vector<Entry> list) {
  return Section{std::move(heading), {}, std::move(list)};
}

// "<indent><left padded to width><desc>" and its continuation lines at the
// description's column; one space after a left part that fills the width.
std::string alignedEntry(std::string_view indent, const Entry& e, size_t width) {
  // The width counts from the end of the indent, not from the start of the line. A section entry
  // with an indent of 4 and a width of 20 has its description at offset 24; a header command with
  // an indent of 2 and a width of 24 has it at offset 26.
  std::string out(indent);
  out += e.left;
  // "--json" has 6 characters, so at width 20 it gets 14 spaces. "--call-timeout <dur>" has
  // exactly 20 and takes the one-space branch, which puts its first description line one column
  // right of the others. The comparison has to come before the subtraction because both sizes are
  // unsigned: a longer left part would wrap round to a huge padding length.
  out += e.left.size() >= width ? std::string(1, ' ') : std::string(width - e.left.size(), ' ');
  // Built from the width alone, not from the length of the left part, so continuation lines stay
  // in the common column even when a long flag has pushed the first line further right. For
  // "--reasoning-tokens <n>", 22 characters long, the first line starts 23 columns after the
  // indent and the second one 20.
  const std::string continuation = std::string(indent) + std::string(width, ' ');
  for (size_t i = 0; i < e.desc.size(); ++i) {
    // The first line follows the padded left part directly; the later ones need the blank prefix
    // in its place.
    if (i > 0) out += continuation;
    out += e.desc[i] + "\n";
  }
  // The newline otherwise comes from the description lines, so an entry without any has to end its
  // own line, or the next entry would run on behind it.
  if (e.desc.empty()) out += "\n";
  return out;
}

// Lays out one help text: a title between two 80-character rules, then the sections in the order
// given. No section is required, so a command without options or examples simply leaves them out.
// The result ends in a newline, which botUsageWithWriter counts on when it adds one more to get a
// blank line between texts.
std::string frame(std::string_view name, std::string_view title, const std::vector<Section>& sections) {
  // The rule also marks the practical limit for the texts: lines are not wrapped and get four
  // spaces in front, so a plain line of up to 76 characters stays within the rule.
  const std::string rule(80, '=');
  std::string out = rule + "\n" + std::string(name) + " - " + std::string(title) + "\n" + rule + "\n";
  for (const Section& s : sections) {
    // The leading newline separates a section from the rule or from the section before it, so
    // sections need no blank line at their own end.
    out += "\n  " + s.heading + ":\n";
    // An empty line is written as a bare newline, since adding the indent to it would leave
    // trailing spaces in the output.
    for (const std::string& line : s.lines) out += line.empty() ? "\n" : "    " + line + "\n";
    for (const Entry& e : s.entries) out += alignedEntry("    ", e, kEntryColumn);
  }
  return out;
}

// Option entries several texts share.
const Entry kProvider{"--provider <name>", {"LLM provider (default: ollama)"}};
// These entries are objects with strings and vectors, set up when the program starts, and
// buildTable copies them. The table must therefore not be requested for the first time from
// another global's initializer, which could run before these are ready.
const Entry kModel{"--model <name>", {"Model name"}};
const Entry kAPIKey{"--api-key <key>", {"API key for provider"}};
// The left part fills the 20 columns exactly, so the description follows after one space. Texts
// where the option acts differently, such as coverage-report, spell out their own entry instead of
// using this one.
const Entry kCallTimeout{"--call-timeout <dur>", {"Per-call provider timeout override (e.g. 30m, 90s)"}};
const Entry kJSON{"--json", {"Output JSON format"}};
// Changing the wording here changes it in each text that lists the constant. detect-characters has
// its own --save entry because it stores consolidated character data, not an analysis.
const Entry kSave{"--save", {"Save analysis to graph storage"}};

// Writes each text under its command name. The name appears twice, as the key used for lookup and
// as the first argument of frame, which is what gets printed; the two are separate literals and
// have to be kept equal. The map sorts by key, so the order of the assignments has no effect on
// the output. For a new command to show up in the full usage, it needs an entry in kUsageCommands
// as well as a text here.
std::map<std::string, std::string, std::less<>> buildTable() {
  // The transparent comparator std::less<> lets a caller look up a string_view or a literal
  // without first building a std::string.
  std::map<std::string, std::string, std::less<>> t;
  t["analyze-scene"] =
      frame("analyze-scene", "Analyze Scene Dynamics",
            {text("DESCRIPTION", {"Analyzes a scene for mood, pacing, themes and turning points, and",
                                  "identifies its key moments and dramatic beats."}),
             text("USAGE", {"zarnu-tools bot analyze-scene [options] <screenplay>"}),
             entries("ARGUMENTS", {{"<screenplay>", {"Path to TOLQ package"}}}),
             entries("OPTIONS", {{"--scene-id <id>", {"Scene identifier (e.g., scene_01hxyz...) [required]"}},
                                 kProvider,
                                 kAPIKey,
                                 kCallTimeout,
                                 kJSON,
                                 kSave,
                                 {"--force", {"Force re-analysis"}}}),
             text("EXAMPLES", {"zarnu-tools bot analyze-scene story.tolq scene_01hxyz",
                               "zarnu-tools bot analyze-scene --scene-id scene_01hxyz --provider openai story.tolq",
                               "zarnu-tools bot analyze-scene story.tolq scene_01hxyz --json"})});
  // The empty string in the description prints as a blank line between its two paragraphs. In the
  // last example the doubled backslash prints as a single one, the shell's line continuation, and
  // the string after it starts with two spaces to show that it belongs to the same command.
  t["analyze-character"] = frame(
      "analyze-character", "Analyze Character Development",
      {text("DESCRIPTION", {"Analyzes a character's traits, goals, conflicts and relationships, and",
                            "tracks the character's arc across the story.", "",
                            "Demographics (gender and age range) are an optional part of the analysis",
                            "and are recorded in the artifact. Small local models (such as the default",
                            "ollama/qwen3 route) often omit the demographics object, which leaves the",
                            "gender \"unknown\". A stronger model gives reliable demographics:",
                            "--provider openai --model gpt-4o-mini, or anthropic, deepseek, openrouter."}),
       text("USAGE", {"zarnu-tools bot analyze-character [options] <screenplay>"}),
       entries("OPTIONS", {{"--character-id <id>", {"Character identifier (e.g., character_01hxyz...) [required]"}},
                           kProvider,
                           kAPIKey,
                           kCallTimeout,
                           kJSON,
                           kSave}),
       text("EXAMPLES", {"zarnu-tools bot analyze-character --character-id character_01hxyz story.tolq",
                         "zarnu-tools bot analyze-character --character-id character_01hxyz --provider openai \\",
                         "  --model gpt-4o-mini story.tolq"})});
  t["analyze-location"] =
      frame("analyze-location", "Analyze Location Atmosphere",
            {text("DESCRIPTION",
                  {"Analyzes a location's atmosphere, its symbolic meaning and its importance", "to the story."}),
             text("USAGE", {"zarnu-tools bot analyze-location [options] <screenplay>"}),
             entries("OPTIONS", {{"--location-id <id>", {"Location identifier (e.g., location_01hxyz...) [required]"}},
                                 kProvider,
                                 kAPIKey,
                                 kCallTimeout,
                                 kJSON,
                                 kSave}),
             text("EXAMPLES", {"zarnu-tools bot analyze-location --location-id location_01hxyz story.tolq",
                               "zarnu-tools bot analyze-location --location-id location_01hxyz --json story.tolq"})});
  // The --scene-id entry is written out here because the option narrows the run to one scene,
  // whereas in analyze-scene it is marked as required. The last example chains three commands with
  // && to show the order in which the passes depend on each other.
  t["extract-entities"] =
      frame("extract-entities", "Record Who And What Every Scene Names",
            {text("DESCRIPTION", {"Runs the scene-entity-extraction pass over every scene and records the",
                                  "people and objects it finds. It analyses nothing.", "",
                                  "Extraction (who and what is present) runs before analysis (what the",
                                  "scene means). Without it, a character who never speaks is discovered",
                                  "only while the analysis that needed it is already under way.", "",
                                  "A screenplay without dialogue has no cast until something reads its",
                                  "action: this pass is that reading."}),
             text("USAGE", {"zarnu-tools bot extract-entities [options] <screenplay.tolq>"}),
             entries("OPTIONS", {kProvider,
                                 kModel,
                                 kAPIKey,
                                 {"--scene-id <id>", {"Extract only this scene"}},
                                 {"--no-save", {"Make the calls and write nothing to the package"}},
                                 {"--verbose", {"Debug detail; each call's usage is logged on every run"}}}),
             text("EXAMPLES", {"zarnu-tools bot extract-entities story.tolq",
                               "zarnu-tools bot extract-entities --scene-id scene_01hxyz --no-save story.tolq",
                               "zarnu-tools bot extract-entities story.tolq && \\",
                               "  zarnu-tools bot extract-relations story.tolq && \\",
                               "  zarnu-tools bot analyze-all-scenes story.tolq"})});
  t["extract-relations"] =
      frame("extract-relations", "Report The Relations Each Scene's Text States",
            {text("DESCRIPTION", {"Runs the scene-relation-extraction pass and reports the relations a",
                                  "scene's text states between known entities (a kinship, a partner, a",
                                  "possessed object), as surface forms resolved against the package's own",
                                  "cast, objects and locations.", "",
                                  "It runs after extract-entities, whose observed entities it reads. On a",
                                  "package without observed entities it warns that the entity pass seems",
                                  "not to have run, and proceeds with the cast the parser sees.", "",
                                  "Report-only: resolved relations are reported, not deposited into the",
                                  "graph layer. An endpoint that does not match the roster exactly is a",
                                  "reported finding, never a fuzzy match."}),
             text("USAGE", {"zarnu-tools bot extract-relations [options] <screenplay.tolq>"}),
             entries("OPTIONS", {kProvider, kModel, kAPIKey}),
             text("EXAMPLES", {"zarnu-tools bot extract-relations story.tolq",
                               "zarnu-tools bot extract-relations --provider openai --model gpt-4o-mini story.tolq"})});
  // The three analyze-all commands differ only in the four strings held here, so one template in
  // the loop below produces their texts.
  struct AllKind {
    std::string name, title, what, noun;
  };
  // The vector is a temporary, but as the range of the loop it lives until the loop ends, so the
  // reference k stays valid throughout the body.
  for (const AllKind& k : std::vector<AllKind>{
           {"analyze-all-scenes", "Analyze All Scenes",
            "Analyzes every scene of a screenplay for mood, pacing and themes.", "scenes"},
           {"analyze-all-characters", "Analyze All Characters",
            "Analyzes every character of a screenplay for traits and arcs.", "characters"},
           {"analyze-all-locations", "Analyze All Locations",
            "Analyzes every location of a screenplay for atmosphere and meaning.", "locations"},
       }) {
    // For the first row this gives the key "analyze-all-scenes", the usage line "zarnu-tools bot
    // analyze-all-scenes [options] <screenplay>" and the --force description "Force re-analysis of
    // all scenes". A wording change here reaches all three commands; an option that only one of
    // them takes would need a field in AllKind or a text of its own.
    t[k.name] = frame(
        k.name, k.title,
        {text("DESCRIPTION", {k.what}), text("USAGE", {"zarnu-tools bot " + k.name + " [options] <screenplay>"}),
         entries("OPTIONS",
                 {kProvider, kAPIKey, kCallTimeout, kJSON, kSave, {"--force", {"Force re-analysis of all " + k.noun}}}),
         text("EXAMPLES", {"zarnu-tools bot " + k.name + " story.tolq",
                           "zarnu-tools bot " + k.name + " --provider openai --force story.tolq"})});
  }
  t["detect-characters"] = frame(
      "detect-characters", "Detect and Consolidate Characters",
      {text("DESCRIPTION",
            {"Detects the characters of a screenplay and recommends consolidations of", "duplicate or similar names."}),
       text("USAGE", {"zarnu-tools bot detect-characters [options] <screenplay>"}),
       entries("OPTIONS", {kProvider,
                           kAPIKey,
                           kCallTimeout,
                           kJSON,
                           {"--save", {"Save consolidated character data to graph storage"}}}),
       text("EXAMPLES", {"zarnu-tools bot detect-characters story.tolq",
                         "zarnu-tools bot detect-characters --json --save story.tolq"})});
  // Three options deliberately avoid the shared constants. The shared --provider entry names a
  // default, while here leaving the option out means no model call at all; --json sends the report
  // to stdout instead of a file; and --call-timeout has an effect only together with --provider.
  t["coverage-report"] =
      frame("coverage-report", "Generate Coverage Report",
            {text("DESCRIPTION", {"Assembles a coverage report from the analysis files already on disk.",
                                  "Structure, viability and production metrics always come from",
                                  "screenplay.json, without a model. The narrative fields (logline,",
                                  "synopsis, genre, tone, pacing, rubric scores, assessment) are produced",
                                  "only with --provider; otherwise they stay empty and are marked low", "confidence.",
                                  "", "The synthesis pass is grounded in the whole first pass (scene and",
                                  "character analyses, journey arcs, relationship arcs, location",
                                  "intelligence) and reports missing layers as gaps in the report's",
                                  "warnings. Coverage refuses to run over missing or stale analysis unless",
                                  "--allow-incomplete is given."}),
             text("USAGE", {"zarnu-tools bot coverage-report [options] <tolq-path>"}),
             entries("ARGUMENTS", {{"<tolq-path>", {"Path to TOLQ package directory"}}}),
             entries("OPTIONS",
                     {{"--json", {"Write report JSON to stdout instead of file"}},
                      {"--force", {"Overwrite existing coverage-report.json"}},
                      {"--allow-incomplete", {"Assemble even though upstream analysis is incomplete"}},
                      {"--provider <name>",
                       {"Provider for narrative synthesis (ollama, openai, anthropic, mock);",
                        "omit for a deterministic report with no model call"}},
                      kModel,
                      kAPIKey,
                      {"--call-timeout <dur>", {"Per-call provider timeout override; no effect without --provider"}}}),
             text("EXAMPLES",
                  {"zarnu-tools bot coverage-report story.tolq", "zarnu-tools bot coverage-report --json story.tolq",
                   "zarnu-tools bot coverage-report --provider openai --force story.tolq",
                   "zarnu-tools bot coverage-report --allow-incomplete story.tolq"})});
  // The --provider entry is local because the option is mandatory for this command, which would
  // contradict the default named in kProvider. It also appears in the usage line, outside the
  // bracketed options, for the same reason.
  t["premise"] =
      frame("premise", "Write A Project Logline And Synopsis",
            {text("DESCRIPTION", {"Produces a one-sentence logline and a two-paragraph synopsis and writes",
                                  "them to the package's info.json under \"premise\", where a project list",
                                  "reads identity metadata. Both carry provenance (source, confidence,", "model).", "",
                                  "The pass is grounded in the whole first pass through the coverage",
                                  "assembler and marks absent layers in the prompt. It is not a coverage",
                                  "run: no genre, tone, pacing, rubric scores or verdict.", "",
                                  "--provider is required: there is no deterministic premise. A premise",
                                  "already present stays unless --force is given."}),
             text("USAGE", {"zarnu-tools bot premise --provider <name> [options] <tolq-path>"}),
             entries("OPTIONS", {{"--provider <name>", {"(ollama, openai, anthropic, mock). Required."}},
                                 kModel,
                                 kAPIKey,
                                 kCallTimeout,
                                 {"--json", {"Also write the premise JSON to stdout"}},
                                 {"--force", {"Regenerate over a premise that is already present"}},
                                 {"--allow-incomplete", {"Generate even though upstream analysis is incomplete"}}}),
             text("EXAMPLES", {"zarnu-tools bot premise --provider ollama story.tolq",
                               "zarnu-tools bot premise --provider openai --model gpt-4o-mini --json story.tolq",
                               "zarnu-tools bot premise --provider anthropic --force story.tolq"})});
  // Lists no provider, model or key options, in keeping with the description, which says that no
  // provider is called. The empty string among the examples sets the follow-up command apart from
  // the commands that only report.
  t["staleness"] = frame(
      "staleness", "Report Which Analyses Are Out Of Date",
      {text("DESCRIPTION", {"Reports which scene analyses no longer reflect their inputs, and why.",
                            "Read-only: no provider is called and nothing is re-analysed or written.", "",
                            "A scene is stale when its text was edited, when its prompt changed, or",
                            "when an earlier scene changed, since each scene is analysed with the",
                            "accumulated context of the scenes before it.", "",
                            "Staleness marks and does not act: a normal run analyses only scenes",
                            "without analysis, and --refresh-stale on analyze-all-scenes re-analyses",
                            "the stale ones. An analysis made before input fingerprinting existed is",
                            "reported as undecidable, never as current."}),
       text("USAGE", {"zarnu-tools bot staleness [options] <tolq-path>"}),
       entries("OPTIONS", {{"--json", {"Write the report as JSON to stdout"}},
                           {"--stale-only", {"List only scenes needing re-analysis"}}}),
       text("EXAMPLES", {"zarnu-tools bot staleness story.tolq", "zarnu-tools bot staleness --stale-only story.tolq",
                         "zarnu-tools bot staleness --json story.tolq", "", "Then re-analyse what is stale:",
                         "zarnu-tools bot analyze-all-scenes --refresh-stale story.tolq"})});
  t["stage1-case-coverage"] =
      frame("stage1-case-coverage", "Report Acceptance Cases The Extraction Did Not Cover",
            {text("DESCRIPTION", {"For every acceptance case of the one sample screenplay whose cases are",
                                  "built in, reports whether the package holds a record of the expected",
                                  "kind on each cited span: missing, or present in the wrong shape (another",
                                  "kind, a shorter phrase, or a new place where the case binds an existing",
                                  "one). A package of any other source is refused.", "",
                                  "Reads only and calls no model; exits non-zero on any defect."}),
             text("USAGE", {"zarnu-tools bot stage1-case-coverage <tolq-path>"}),
             text("EXAMPLES", {"zarnu-tools bot stage1-case-coverage the-kestrel-frequency.tolq"})});
  // Has neither an options nor an examples section; frame prints just the sections it is given, so
  // the text ends after the usage line.
  t["stage1-presence-audit"] =
      frame("stage1-presence-audit", "Check Every Entity Record Against Its Presence Answer",
            {text("DESCRIPTION", {"Reads the package's presence runs and reports every run answered under a",
                                  "policy other than the catalogue's measured presence record, every entity",
                                  "appearance without a kept answer on its span, every kept answer without",
                                  "an appearance, and every refused answer without a reference.", "",
                                  "Reads only and calls no model; exits non-zero on any defect."}),
             text("USAGE", {"zarnu-tools bot stage1-presence-audit <tolq-path>"})});
  t["bind-pending"] =
      frame("bind-pending", "Bind Pending Mentions To The Characters They Name",
            {text("DESCRIPTION", {"Re-checks every pending entity appearance and entity reference against",
                                  "the names the story now declares, and binds each one that a parsed cue,",
                                  "an introduced name or an authored alias matches, as a system decision",
                                  "whose note names the match. Refused and unresolved records are never",
                                  "touched; a second run binds nothing. No model is called."}),
             text("USAGE", {"zarnu-tools bot bind-pending [options] <tolq-path>"}),
             entries("OPTIONS", {{"--json", {"Print {\"bound\": <count>} instead of text"}}}),
             text("EXAMPLES",
                  {"zarnu-tools bot bind-pending story.tolq", "zarnu-tools bot bind-pending --json story.tolq"})});
  // The verdicts and exit codes are plain lines whose columns are aligned by spaces inside the
  // strings, not by alignedEntry. Each verdict description starts at offset 15 of its string, for
  // instance 2 spaces, the 11 letters of "undecidable" and 2 more spaces, so a longer verdict name
  // means re-spacing all the rows.
  t["binding"] = frame(
      "binding", "Report Whether Analyses Still Describe The Right Entity",
      {text("DESCRIPTION",
            {"Reports whether every scene, character and location analysis still",
             "describes the entity now at its id. Read-only.", "",
             "This is a different question from staleness: what must not be consumed,",
             "rather than what should be re-analysed. Across a re-parse, identity is",
             "keyed on position for scenes and on the upper-case name for characters",
             "and locations, so inserting a scene can silently re-attach an analysis", "to a different entity.", "",
             "Verdicts:", "  current      the recorded evidence matches the entity at this id",
             "  stale        the recorded evidence matches nothing now present",
             "  mis-bound    the recorded evidence now matches a different entity",
             "  orphaned     no entity in screenplay.json carries the id", "  unanalyzed   no analysis yet",
             "  undecidable  no usable evidence, or an ambiguous match; never guessed"}),
       text("USAGE", {"zarnu-tools bot binding [options] <tolq-path>..."}),
       entries("ARGUMENTS", {{"<tolq-path>...", {"One or more package directories, or directories containing them"}}}),
       entries("OPTIONS", {{"--json", {"Write the report as JSON to stdout"}},
                           {"--recursive", {"Descend into subdirectories looking for .tolq packages"}},
                           {"--state <list>", {"Comma-separated states to include (default: all)"}},
                           {"--fail-on <list>",
                            {"Comma-separated states (plus \"unreadable\") that make the command",
                             "exit 2 (default: mis-bound,unreadable)"}}}),
       text("EXIT CODES", {"0  the scan ran and found nothing in --fail-on",
                           "1  the tool itself failed (bad arguments, unreadable flags)",
                           "2  the scan ran and found something in --fail-on"}),
       text("EXAMPLES", {"zarnu-tools bot binding story.tolq", "zarnu-tools bot binding --recursive ~/projects",
                         "zarnu-tools bot binding --json --state mis-bound,undecidable story.tolq"})});
  t["analyze-character-journey"] = frame(
      "analyze-character-journey", "Build Per-Character Journey Artifacts",
      {text("DESCRIPTION",
            {"Runs the character-journey stage of the first pass: for each character,",
             "collects the scene appearances, splits them into ordered chunks,",
             "summarises each chunk with the model and merges the summaries into one", "journey artifact.", "",
             "Artifacts land in analysis/character-journey/: the merged journey at",
             "<character-id>.json, the chunk summaries under <character-id>/.", "",
             "Scene analysis must be complete, since journeys are built from the",
             "appearances that scene analysis completes by minting observed",
             "characters. Chunk summaries are durable, so an interrupted run resumes."}),
       text("USAGE", {"zarnu-tools bot analyze-character-journey [options] <tolq-path>"}),
       entries("OPTIONS", {kProvider,
                           kModel,
                           kCallTimeout,
                           {"--force", {"Rebuild journeys that already exist"}},
                           {"--allow-incomplete", {"Build even though scene analysis is incomplete"}}}),
       text("EXAMPLES", {"zarnu-tools bot analyze-character-journey story.tolq",
                         "zarnu-tools bot analyze-character-journey --provider ollama --model qwen3 story.tolq"})});
  // The default weight of 2 and the artifact path are literals in the text and are not read from
  // the command's code. If either changes there, this text has to be edited by hand.
  t["synthesize-relationships"] =
      frame("synthesize-relationships", "Synthesize Character Relationships",
            {text("DESCRIPTION",
                  {"Runs the relationship-synthesis stage of the first pass: for each pair",
                   "of characters that share scenes, sends the deterministic co-appearance",
                   "evidence to the model and writes a structured relationship analysis",
                   "(type, trajectory, turning points, emotional dynamics, conflict",
                   "patterns, a beginning/middle/end arc) to", "analysis/relationships/synthesis/<A>__<B>.json.", "",
                   "The evidence is rebuilt from screenplay.json on every run. Scene", "analysis must be complete."}),
             text("MIN WEIGHT",
                  {"One model call is made per edge, and edges grow with the square of the",
                   "cast. Pairs below --min-weight are skipped and recorded as skipped (an",
                   "absent file cannot be told from a stage that never ran). Lower it for a", "short screenplay."}),
             text("USAGE", {"zarnu-tools bot synthesize-relationships [options] <tolq-path>"}),
             entries("OPTIONS", {kProvider,
                                 kModel,
                                 kCallTimeout,
                                 {"--min-weight <n>", {"Co-appearance weight cutoff (default 2)"}},
                                 {"--force", {"Re-synthesize edges that already have an artifact"}},
                                 {"--allow-incomplete", {"Synthesize even though scene analysis is incomplete"}}}),
             text("EXAMPLES", {"zarnu-tools bot synthesize-relationships story.tolq",
                               "zarnu-tools bot synthesize-relationships --min-weight 1 story.tolq"})});
  // The table has no key for the alias "query": normalizeBotSubcommand maps it to this one, so
  // this single text answers for both spellings and shows both in its usage lines.
  t["query-analysis"] = frame(
      "query-analysis", "Query Saved Analysis Results",
      {text("DESCRIPTION", {"Retrieves the previously saved analysis of one entity. The alias query",
                            "takes the same arguments and behaves the same."}),
       text("USAGE", {"zarnu-tools bot query-analysis [options] <screenplay> <entity_type> <entity_id>",
                      "zarnu-tools bot query [options] <screenplay> <entity_type> <entity_id>"}),
       entries("ARGUMENTS", {{"<screenplay>", {"Path to TOLQ package"}},
                             {"<entity_type>", {"scene | character | location | screenplay"}},
                             {"<entity_id>", {"Entity identifier (e.g., scene_..., character_..., location_...)"}}}),
       entries("OPTIONS", {{"--json", {"Output raw JSON format"}}}),
       text("EXAMPLES", {"zarnu-tools bot query-analysis story.tolq scene scene_01hxyz",
                         "zarnu-tools bot query story.tolq character character_01hxyz --json"})});
  t["dump-prompt"] =
      frame("dump-prompt", "Print an Entity's Rendered Prompt",
            {text("DESCRIPTION", {"Prints exactly what an entity analysis would send to a provider, without",
                                  "calling one, through the analysers' own render path."}),
             text("USAGE", {"zarnu-tools bot dump-prompt --entity <type> <screenplay> <entity_id>"}),
             entries("OPTIONS", {{"--entity <type>", {"Entity type: scene, character or location [required]"}},
                                 {"--json", {"Emit one JSON object instead of delimited text"}}}),
             text("EXAMPLES", {"zarnu-tools bot dump-prompt --entity scene story.tolq scene_01hxyz",
                               "zarnu-tools bot dump-prompt --entity character --json story.tolq character_01hxyz"})});
  return t;
}

// The commands of the bot usage header, in help order, with their
// descriptions (a second line where one is given).
struct UsageCommand {
  // Has to match the key in buildTable exactly, because botHelpOrder hands it on for lookup
  // without normalizing it. The view points at a literal, so nothing here owns memory.
  std::string_view name;
  std::string_view description;
  // Empty for a command with a one-line description; usageHeader tests for that, so no blank row
  // is printed.
  std::string_view second_line;
};
// Gives the order for both parts of the full usage: the command list in the header and the help
// texts after it. A name that is listed here but has no text in buildTable still appears in the
// header, is skipped among the texts and is answered as unknown by displaySubcommandHelp.
constexpr UsageCommand kUsageCommands[] = {
    {"extract-entities", "Record who and what every scene names — run BEFORE analysis", ""},
    {"analyze-scene", "Analyze a single scene's mood, pacing, and themes", ""},
    {"analyze-character", "Analyze character traits, arcs, and relationships", ""},
    {"analyze-location", "Analyze location atmosphere and symbolic meaning", ""},
    {"analyze-all-scenes", "Analyze all scenes in a screenplay for mood, pacing, and themes", ""},
    {"analyze-all-characters", "Analyze all characters in a screenplay for traits and arcs", ""},
    {"analyze-all-locations", "Analyze all locations in a screenplay for atmosphere and meaning", ""},
    {"detect-characters", "Detect characters and generate consolidation recommendations", ""},
    {"query-analysis", "Query previously saved analysis results (alias: query)", ""},
    {"coverage-report", "Generate a coverage report for a TOLQ project",
     "(deterministic; add --provider for narrative synthesis)"},
    {"premise", "Write a project logline + synopsis to info.json", "(requires --provider; what project lists display)"},
    {"staleness", "Report which scene analyses are out of date, and why", ""},
    {"binding", "Report whether analyses still describe the right entity", ""},
    {"bind-pending", "Bind pending mentions that a cue, introduced name or alias now matches", ""},
    {"stage1-case-coverage", "Report each acceptance case whose record a package lacks (read-only)", ""},
    {"stage1-presence-audit", "Check every entity record against its presence answer (read-only)", ""},
    {"analyze-character-journey", "Build per-character journey artifacts (First Pass)", ""},
    {"synthesize-relationships", "Synthesize character relationships (First Pass)", ""},
    {"dump-prompt", "Print the exact prompt an entity analysis would send (no provider call)", ""},
};

// The column of the command descriptions, and the wider one of the two
// longest names.
constexpr size_t kCommandColumn = 24;
// Leaves two spaces after the longest name, "analyze-character-journey" with 25 characters. A name
// of 27 or more would fall back to the single space of alignedEntry.
constexpr size_t kLongCommandColumn = 27;

// Assembles the part of the usage that belongs to no single command: synopsis, command list,
// global options and setup notes. It is built anew on each call and does not touch the help table.
std::string usageHeader() {
  std::string out =
      "zarnu-tools bot - AI-Powered Screenplay Analysis\n\nUSAGE:\n"
      "  zarnu-tools bot <command> <screenplay> [entity_id] [options]\n\nCOMMANDS:\n";
  for (const UsageCommand& c : kUsageCommands) {
    // The column is chosen per row, so most names keep the narrow one. "synthesize-relationships"
    // has 24 characters, which already fills the narrow column, and gets 27 - 24 = 3 spaces;
    // "analyze-all-characters" has 22 and gets 24 - 22 = 2.
    const size_t width = c.name.size() >= kCommandColumn ? kLongCommandColumn : kCommandColumn;
    std::vector<std::string> desc{std::string(c.description)};
    // Without this test an empty second line would still be printed, as a row holding nothing but
    // the continuation indent.
    if (!c.second_line.empty()) desc.emplace_back(c.second_line);
    out += alignedEntry("  ", Entry{std::string(c.name), desc}, width);
  }
  out += "\nGLOBAL OPTIONS:\n";
  // Kept apart from the shared constants because the header words these options for the whole
  // command set, naming in parentheses the command that an option is limited to. The timeout
  // defaults and the list of commands that call a provider are literals too, so a new command of
  // that kind has to be added to the --call-timeout lines by hand.
  const std::vector<Entry> global = {
      {"--provider <name>", {"LLM provider: ollama, openai, anthropic, mock (default: ollama)"}},
      {"--api-key <key>", {"API key (for openai/anthropic providers)"}},
      {"--config <path>",
       {"Path to provider-config.json (default: ./provider-config.json or ~/.zarnu/provider-config.json)"}},
      {"--call-timeout <dur>",
       {"Per-call provider timeout override, as a duration (e.g. 30m, 10m, 90s).",
        "Applies to every command that calls a provider: analyze-scene,",
        "analyze-character, analyze-location, the analyze-all commands,",
        "detect-characters, coverage-report, premise, analyze-character-journey", "and synthesize-relationships.",
        "Overrides the built-in default (30m for ollama, lmstudio and deepseek,", "15m otherwise) for the whole run.",
        "Must be positive."}},
      {"--verbose", {"Enable verbose diagnostics (maps runtime logger to debug level)"}},
      {"--log-level <lvl>", {"Runtime log level: debug, info, warn, error, fatal"}},
      {"--log-format <fmt>", {"Runtime log format: text, json, logfmt"}},
      {"--log-file <path>", {"Also write runtime logs to a file"}},
      {"--json", {"Output JSON format (default: human-readable)"}},
      {"--save", {"Save analysis results to graph storage"}},
      {"--force", {"Force re-analysis even if already analyzed"}},
      {"--refresh-stale", {"Also re-analyse scenes whose recorded inputs no longer match"}},
      {"--allow-incomplete", {"Analyse characters/locations before scene analysis is complete"}},
      {"--min-weight <n>", {"(synthesize-relationships) Co-appearance weight cutoff"}},
      {"--chunk-size <n>", {"(analyze-character-journey) Appearances per chunk"}},
      {"--reasoning-tokens <n>",
       {"(analyze-scene) Turn reasoning on with this thinking budget, added to",
        "the output allowance; off by default on DeepSeek"}},
      {"--stale-only", {"(staleness) List only scenes needing re-analysis"}},
      {"--recursive", {"(binding) Descend into subdirectories looking for .tolq packages"}},
      {"--state <list>", {"(binding) Comma-separated states to include"}},
      {"--fail-on <list>", {"(binding) Comma-separated states that make binding exit 2"}},
  };
  // Uses the same column width as the sections of a command text but an indent of 2 instead of 4,
  // so descriptions start at offset 22 here and at 24 there.
  for (const Entry& e : global) out += alignedEntry("  ", e, kEntryColumn);
  out +=
      "\nCREDENTIALS:\n"
      "  Provider API keys are held by zarnu-custody, not read from the environment.\n"
      "  Store one with: zarnu-custody set <provider>   (e.g. openai, anthropic)\n"
      "  The value is read from a no-echo prompt or stdin, never from an argument.\n"
      "\nSETUP - OLLAMA (Recommended - No API Key Required):\n"
      "  1. Install Ollama: https://ollama.com/download\n"
      "  2. Start the service: ollama serve\n"
      "  3. Pull a model: ollama pull qwen3\n"
      "  4. Verify: curl http://127.0.0.1:11434/api/tags\n"
      "  5. Run: zarnu-tools bot analyze-scene screenplay.tolq scene_<id>\n"
      "\nSETUP - OPENAI:\n"
      "  1. Get an API key: https://platform.openai.com/api-keys\n"
      "  2. Store it: zarnu-custody set openai\n"
      "  3. Run: zarnu-tools bot analyze-scene --provider openai screenplay.tolq scene_<id>\n"
      "\nSETUP - ANTHROPIC:\n"
      "  1. Get an API key: https://console.anthropic.com/\n"
      "  2. Store it: zarnu-custody set anthropic\n"
      "  3. Run: zarnu-tools bot analyze-scene --provider anthropic screenplay.tolq scene_<id>\n"
      "\n";
  return out;
}

}  // namespace

// Turns a typed command name into a table key: " Query " becomes "query" and then
// "query-analysis". An unknown name comes back trimmed and in lower case, not rejected, and an
// empty one stays empty; finding out whether the command exists is left to the lookup.
std::string normalizeBotSubcommand(std::string_view name) {
  std::string out(base::TrimWhiteSpace(name));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  // The alias is compared only after trimming and lower-casing, so "QUERY" is matched as well. A
  // further alias belongs here and not in the table, where it would need a second copy of the
  // text.
  if (out == "query") out = "query-analysis";
  return out;
}

// Builds the table on the first call and returns the same object from then on.
const std::map<std::string, std::string, std::less<>>& botHelpTable() {
  // Initialization of a local static runs once even when several threads make the first call
  // together. The map is allocated and never deleted, so references and iterators into it stay
  // valid until the process ends, including while other static objects are being destroyed.
  static const auto* table = new std::map<std::string, std::string, std::less<>>(buildTable());
  return *table;
}

// Returns the names in the order of kUsageCommands, which the table cannot supply because it is
// sorted by key. It is built once and kept for the life of the process in the same way as the
// table.
const std::vector<std::string>& botHelpOrder() {
  // The lambda is called on the spot, so the vector is filled before the pointer is set and no
  // caller can see a partly filled list.
  static const auto* order = [] {
    auto* names = new std::vector<std::string>;
    for (const UsageCommand& c : kUsageCommands) names->emplace_back(c.name);
    return names;
  }();
  return *order;
}

// Writes the help text of one command, or a message pointing to the general help if the name is
// not in the table. It returns nothing, and the result of the write is dropped, so a caller that
// needs to tell a known name from an unknown one has to search botHelpTable itself.
void displaySubcommandHelp(std::string_view name, logging::Writer& w) {
  // The normalized name serves for the message as well as the lookup, so typing "FooBar" is
  // answered with "Unknown command: foobar".
  const std::string normalized = normalizeBotSubcommand(name);
  auto it = botHelpTable().find(normalized);
  // The iterator is compared with the end of a second botHelpTable call; that is valid because
  // both calls return the same map.
  if (it != botHelpTable().end()) {
    (void)w.Write(it->second);
    return;
  }
  (void)w.Write(
      base::Sprintf("Unknown command: %s\n\nUse 'zarnu-tools bot help' to see all available commands.\n", normalized));
}

// Prints the complete usage: the header, then the text of each listed command in the header's
// order. Everything is gathered in one string and passed to the writer in a single call.
void botUsageWithWriter(logging::Writer& w) {
  std::string out = usageHeader();
  for (const std::string& name : botHelpOrder()) {
    auto it = botHelpTable().find(name);
    // A listed command without a text is passed over, which keeps the end iterator from being
    // dereferenced below.
    if (it == botHelpTable().end()) continue;
    // Each text already ends in a newline, so the extra one leaves a blank line before the rule
    // that opens the next text.
    out += it->second + "\n";
  }
  (void)w.Write(out);
}

}  // namespace tools::cmd
