/*
 * Checks the bot help tables and the functions that print them, in process, by capturing what they
 * write and comparing strings. The first two tests fix which names exist and what layout the texts
 * share. The later ones mostly take the table itself as the expected value, so a reworded text
 * passes while it keeps the layout and is not among the few lines quoted here. Texts reach the
 * checks either straight from the table or through the public lookup, and are cut into lines where
 * the position of a line matters. No test changes shared state, so they can run in any order.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bothelp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::cmd {
namespace {

const std::string kRule(80, '=');

// std::getline drops the newline and gives no extra element for a final one: "a\n" becomes {"a"},
// while "a\n\n" becomes {"a", ""}. An empty last element therefore means a surplus empty line at
// the end.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Goes through displaySubcommandHelp, so the name is normalised first and an unknown name returns
// the error text instead of failing.
std::string helpOf(std::string_view name) {
  logging::CaptureWriter w;
  displaySubcommandHelp(name, w);
  return w.Text();
}

TEST(BotHelpTest, TableAndOrder) {
  // The size and the lookups below pin the key set together: 19 distinct names from the order plus
  // extract-relations make 20, which leaves no room for another key. A new subcommand needs both
  // this number and the list changed.
  EXPECT_EQ(botHelpTable().size(), 20u);
  const std::vector<std::string> order = {"extract-entities",
                                          "analyze-scene",
                                          "analyze-character",
                                          "analyze-location",
                                          "analyze-all-scenes",
                                          "analyze-all-characters",
                                          "analyze-all-locations",
                                          "detect-characters",
                                          "query-analysis",
                                          "coverage-report",
                                          "premise",
                                          "staleness",
                                          "binding",
                                          "bind-pending",
                                          "stage1-case-coverage",
                                          "stage1-presence-audit",
                                          "analyze-character-journey",
                                          "synthesize-relationships",
                                          "dump-prompt"};
  EXPECT_EQ(botHelpOrder(), order);
  for (const std::string& name : order) EXPECT_EQ(botHelpTable().count(name), 1u) << name;
  EXPECT_EQ(botHelpTable().count("extract-relations"), 1u);
  EXPECT_EQ(botHelpTable().count("stage1-extract-scene"), 0u);
  EXPECT_EQ(botHelpTable().count("query"), 0u);
}

// The frame every detailed text keeps: the rules and the title, sections in
// their fixed order with four-space lines, entries aligned at column 20 of
// their section, one final newline.
TEST(BotHelpTest, EveryTextKeepsTheFrame) {
  // The position in this list is the rank of a section. A text may leave sections out, but those
  // it has must follow this order; a new kind of section has to be added here or its heading is
  // rejected.
  const std::vector<std::string> section_order = {
      "  DESCRIPTION:", "  MIN WEIGHT:", "  USAGE:", "  ARGUMENTS:", "  OPTIONS:", "  EXIT CODES:", "  EXAMPLES:"};
  for (const auto& [name, text] : botHelpTable()) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    const std::vector<std::string> ls = lines(text);
    // Guards the fixed indexes below: four frame lines, then at least a heading and one line under
    // it.
    ASSERT_GE(ls.size(), 6u);
    EXPECT_EQ(ls[0], kRule);
    // rfind with start 0 can match only at the beginning, so this is a "starts with" test that
    // also ties the title to the table key.
    EXPECT_EQ(ls[1].rfind(name + " - ", 0), 0u);
    EXPECT_EQ(ls[2], kRule);
    EXPECT_EQ(ls[3], "");
    // Ranks are counted from 1, so that 0 can stand for "no section yet".
    size_t last_section = 0;
    std::string section;
    for (size_t i = 4; i < ls.size(); ++i) {
      const std::string& l = ls[i];
      if (l.empty()) {
        // An empty line must have something after it; as the last element it would be a surplus
        // one at the end of the text.
        ASSERT_LT(i + 1, ls.size());
        continue;
      }
      // Two spaces and then a non-space mark a heading. A line with too little indent also lands
      // here and fails the lookup in section_order unless it equals a heading.
      if (l.size() > 2 && l[2] != ' ') {
        auto it = std::find(section_order.begin(), section_order.end(), l);
        ASSERT_NE(it, section_order.end()) << l;
        // "  USAGE:" has index 2 and so rank 3. The comparison is strict, which rejects a repeated
        // section as well as one out of order.
        size_t pos = static_cast<size_t>(it - section_order.begin()) + 1;
        EXPECT_GT(pos, last_section) << l;
        EXPECT_EQ(ls[i - 1], "") << l;
        last_section = pos;
        section = l;
        continue;
      }
      EXPECT_EQ(l.rfind("    ", 0), 0u) << l;
      if (section == "  OPTIONS:" || section == "  ARGUMENTS:") {
        if (l[4] == ' ') {  // a continuation at the description's column
          // Index 24 is the four-space indent plus the 20 columns of the entry.
          EXPECT_EQ(l.find_first_not_of(' '), 24u) << l;
        } else {  // padded to column 24, or one space after a longer entry
          // "--scene-id <id>" takes 15 characters and gets 5 spaces, so its description starts at
          // 24. "--call-timeout <dur>" fills all 20 up to index 23; its single space falls on 24
          // and the line passes by the second condition, having no double space after the indent.
          const bool padded = l.size() > 24 && l[23] == ' ' && l[24] != ' ';
          EXPECT_TRUE(padded || l.find("  ", 4) == std::string::npos) << l;
        }
      }
    }
    // USAGE has rank 3, so a text that stops at DESCRIPTION (1) or MIN WEIGHT (2) fails here.
    EXPECT_GE(last_section, 3u) << "no usage";
  }
}

TEST(BotHelpTest, EntriesAlignAndLongOnesTakeOneSpace) {
  const std::string scene = helpOf("analyze-scene");
  EXPECT_NE(scene.find("\n    --scene-id <id>     Scene identifier (e.g., scene_01hxyz...) [required]\n"),
            std::string::npos);
  EXPECT_NE(scene.find("\n    --call-timeout <dur> Per-call provider timeout override (e.g. 30m, 90s)\n"),
            std::string::npos);
  // The heading is part of the searched string, which shows that the first entry follows it with
  // no empty line between.
  EXPECT_NE(scene.find("\n  ARGUMENTS:\n    <screenplay>        Path to TOLQ package\n"), std::string::npos);
  const std::string binding = helpOf("binding");
  EXPECT_NE(binding.find("    --fail-on <list>    Comma-separated states (plus \"unreadable\") that make the command\n"
                         "                        exit 2 (default: mis-bound,unreadable)\n"),
            std::string::npos);
  EXPECT_LT(binding.find("  OPTIONS:"), binding.find("  EXIT CODES:"));
  const std::string synth = helpOf("synthesize-relationships");
  // Here the two optional sections are checked in texts known to have them; the frame test accepts
  // a text without either.
  EXPECT_LT(synth.find("  DESCRIPTION:"), synth.find("  MIN WEIGHT:"));
  EXPECT_LT(synth.find("  MIN WEIGHT:"), synth.find("  USAGE:"));
}

TEST(BotHelpTest, LookupNormalisesTheName) {
  // Two steps are needed for this result: lower-casing to "query", then the alias. The table has
  // no "query" entry, so skipping either step would give the unknown-command text.
  EXPECT_EQ(helpOf("QUERY"), botHelpTable().at("query-analysis"));
  EXPECT_EQ(helpOf("  Analyze-Scene\t"), botHelpTable().at("analyze-scene"));
  EXPECT_EQ(helpOf("extract-relations"), botHelpTable().at("extract-relations"));
  // An empty name is treated like an unknown one, and the space after the colon stays.
  EXPECT_EQ(helpOf(""), "Unknown command: \n\nUse 'zarnu-tools bot help' to see all available commands.\n");
  EXPECT_EQ(helpOf("stage1-extract-scene"),
            "Unknown command: stage1-extract-scene\n\nUse 'zarnu-tools bot help' to see all available commands.\n");
  EXPECT_EQ(normalizeBotSubcommand(" Query "), "query-analysis");
  // Normalising twice changes nothing: the alias replaces the whole name "query", not a name that
  // starts with it.
  EXPECT_EQ(normalizeBotSubcommand("query-analysis"), "query-analysis");
}

TEST(BotHelpTest, UsageHeaderThenNineteenTexts) {
  logging::CaptureWriter w;
  botUsageWithWriter(w);
  const std::string usage = w.Text();
  const std::string head =
      "zarnu-tools bot - AI-Powered Screenplay Analysis\n"
      "\n"
      "USAGE:\n"
      "  zarnu-tools bot <command> <screenplay> [entity_id] [options]\n"
      "\n"
      "COMMANDS:\n"
      "  extract-entities        Record who and what every scene names \xE2\x80\x94 run BEFORE analysis\n"
      "  analyze-scene           Analyze a single scene's mood, pacing, and themes\n"
      "  analyze-character       Analyze character traits, arcs, and relationships\n"
      "  analyze-location        Analyze location atmosphere and symbolic meaning\n"
      "  analyze-all-scenes      Analyze all scenes in a screenplay for mood, pacing, and themes\n"
      "  analyze-all-characters  Analyze all characters in a screenplay for traits and arcs\n"
      "  analyze-all-locations   Analyze all locations in a screenplay for atmosphere and meaning\n"
      "  detect-characters       Detect characters and generate consolidation recommendations\n"
      "  query-analysis          Query previously saved analysis results (alias: query)\n"
      "  coverage-report         Generate a coverage report for a TOLQ project\n"
      "                          (deterministic; add --provider for narrative synthesis)\n"
      "  premise                 Write a project logline + synopsis to info.json\n"
      "                          (requires --provider; what project lists display)\n"
      "  staleness               Report which scene analyses are out of date, and why\n"
      "  binding                 Report whether analyses still describe the right entity\n"
      "  bind-pending            Bind pending mentions that a cue, introduced name or alias now matches\n"
      "  stage1-case-coverage    Report each acceptance case whose record a package lacks (read-only)\n"
      "  stage1-presence-audit   Check every entity record against its presence answer (read-only)\n"
      "  analyze-character-journey  Build per-character journey artifacts (First Pass)\n"
      "  synthesize-relationships   Synthesize character relationships (First Pass)\n"
      "  dump-prompt             Print the exact prompt an entity analysis would send (no provider call)\n"
      "\n"
      "GLOBAL OPTIONS:\n"
      "  --provider <name>   LLM provider: ollama, openai, anthropic, mock (default: ollama)\n";
  // Cutting the usage to the length of head makes a failure show both texts side by side, and
  // leaves the rest of the header to the looser searches below.
  EXPECT_EQ(usage.substr(0, head.size()), head);
  // Options in the usage header are indented by two spaces, not the four of a detailed text. The
  // newline in the searched string keeps the detailed texts from satisfying it.
  EXPECT_NE(usage.find("\n  --call-timeout <dur> Per-call"), std::string::npos);
  EXPECT_NE(usage.find("\n  --reasoning-tokens <n> (analyze-scene)"), std::string::npos);
  EXPECT_NE(
      usage.find("\nCREDENTIALS:\n  Provider API keys are held by zarnu-custody, not read from the environment.\n"),
      std::string::npos);

  // The header ends with an empty line; each text follows with exactly one
  // empty line before the next.
  const size_t first = usage.find(kRule);
  ASSERT_NE(first, std::string::npos);
  // Keeps first - 3 from wrapping round, as size_t has no negative values.
  ASSERT_GT(first, 3u);
  EXPECT_EQ(usage.substr(first - 3, 3), ">\n\n");
  std::string expected_tail;
  // Each text ends with its own newline and gets one more, which makes the single empty line
  // between texts. The last text gets it too, so the usage as a whole ends with an empty line.
  for (const std::string& name : botHelpOrder()) expected_tail += botHelpTable().at(name) + "\n";
  EXPECT_EQ(usage.substr(first), expected_tail);
  EXPECT_EQ(usage.find("extract-relations - "), std::string::npos);
  const std::vector<std::string> all = lines(usage);
  // Two rules for each of the 19 texts make 38. Whole lines are compared, so a longer row of "="
  // would not count.
  EXPECT_EQ(std::count(all.begin(), all.end(), kRule), 2 * 19);
}

}  // namespace
}  // namespace tools::cmd
