/*
 * Checks the parser group by calling its functions in this process with a CapturedIO, and also the
 * runtime log helpers that its imports use. Expected texts and error messages are mostly spelled
 * out whole, so a change of wording in the program has to be repeated here. Tests that need files
 * work in a temporary folder of their own, and those that read packages call tolq::InitLibrary
 * first. The logger test changes the process-wide default logger and configures it anew before it
 * ends.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/path_length_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/import_target.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/runtimelog.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/common/ux/refusal.h"
#include "zarnu-tools/code/src/pdftext/error.h"

namespace tools::cmd {
namespace {

TEST(ParserGroupTest, UsageByteForByte) {
  CapturedIO c;
  parserUsage(c.io());
  // The ellipses and the dash are written as UTF-8 byte escapes. A hex escape runs on through any
  // hex digits after it, so the character that follows one must not be such a digit; here it is a
  // comma, a closing brace or a space.
  EXPECT_EQ(
      c.out(),
      "zarnu-tools parser - Screenplay Parsing\n"
      "\n"
      "Usage:\n"
      "  zarnu-tools parser parse [options] <input-file>\n"
      "  zarnu-tools parser version\n"
      "  zarnu-tools parser help\n"
      "\n"
      "Commands:\n"
      "\n"
      "parse\n"
      "  Parse screenplay file and generate TOLQ package\n"
      "\n"
      "  Options:\n"
      "    --format <format>       Force format: fountain, fdx, sbx (auto-detect if empty)\n"
      "    --output <path>         Output TOLQ package path (default: <input>.tolq)\n"
      "    --threshold <float>     Character consolidation threshold 0.0-1.0 (default: 0.75)\n"
      "    --no-consolidate        Disable automatic character consolidation\n"
      "    --log-format <fmt>      Runtime log format: text, json, logfmt. Under json, a\n"
      "                            refused import also writes one refusal line\n"
      "                            {\"type\":\"refusal\",\"code\":\xE2\x80\xA6,\"message\":\xE2\x80\xA6} to stderr.\n"
      "    --merge-location <A=B>  Declare that location A is location B (repeatable).\n"
      "                            A is absorbed into B; B keeps its name and ID, and\n"
      "                            A's slugline survives as an alias on B. Applies to\n"
      "                            THIS import only \xE2\x80\x94 re-declare it on the next one.\n"
      "\n"
      "  Examples:\n"
      "    zarnu-tools parser parse screenplay.fountain\n"
      "    zarnu-tools parser parse --format fountain --threshold 0.80 screenplay.txt\n"
      "    zarnu-tools parser parse --merge-location \"CONSTRUCTION SITE=BUILDING\" screenplay.fountain\n"
      "\n");
}

TEST(ParserGroupTest, ParseHelpListsEveryFlag) {
  CapturedIO c;
  base::Error err = parserParseCommand({"-h"}, c.io());
  // The help request arrives wrapped as "parserParseCommand: parse: ...", so it is looked for
  // through the wrapping and not compared directly.
  EXPECT_TRUE(base::Is(err, base::ErrHelp()));
  // The flags come out sorted by name, not in the order parserParseCommand registers them, and
  // only -threshold shows a default.
  EXPECT_EQ(c.out(),
            "Usage: zarnu-tools parser parse [options] <input-file>\n"
            "\n"
            "Options:\n"
            "  -format string\n"
            "    \tForce format: fountain, fdx, sbx (auto-detect if empty)\n"
            "  -json\n"
            "    \tOutput JSON result to stdout\n"
            "  -log-format string\n"
            "    \tRuntime log format: text, json, logfmt (json also writes a refusal line)\n"
            "  -merge-location value\n"
            "    \tDeclare a location merge as ABSORBED=CANONICAL (repeatable)\n"
            "  -no-consolidate\n"
            "    \tDisable automatic character consolidation\n"
            "  -output string\n"
            "    \tOutput TOLQ package path (required)\n"
            "  -threshold float\n"
            "    \tCharacter consolidation threshold (0.0-1.0) (default 0.75)\n");
  // Help that was asked for belongs on standard output, so the error stream stays empty.
  EXPECT_EQ(c.err(), "");
}

// Runs Set over a list of values and then checks both the last error and what the flag still
// holds.
TEST(ParserGroupTest, MergeLocationDeclarations) {
  struct Case {
    std::vector<std::string> values;
    std::string error;  // of the last value; empty: all accepted
    std::string text;   // String() after the accepted values
  };
  // The second row shows that a refused value changes nothing, since "A=B" is still there after
  // "A=C". The last row shows the byte order of the entries: upper case sorts before lower case,
  // so "mill=a" ends up behind "ZED=Y".
  const Case cases[] = {
      {{"A=B", "A=B"}, "", "A=B"},
      {{"A=B", "A=C"}, "conflicting --merge-location for \"A\": already declared canonical \"B\", now \"C\"", "A=B"},
      {{"=B"}, "invalid --merge-location \"=B\": expected ABSORBED=CANONICAL", ""},
      {{"A="}, "invalid --merge-location \"A=\": expected ABSORBED=CANONICAL", ""},
      {{"A"}, "invalid --merge-location \"A\": expected ABSORBED=CANONICAL", ""},
      {{"="}, "invalid --merge-location \"=\": expected ABSORBED=CANONICAL", ""},
      {{"  \t"}, "invalid --merge-location \"  \\t\": expected ABSORBED=CANONICAL", ""},
      {{"  OLD MILL =  MILL  "}, "", "OLD MILL=MILL"},
      {{"MILL=BARN=LOFT"}, "", "MILL=BARN=LOFT"},
      {{"ZED=Y", "mill=a", "MILL=b"}, "", "MILL=b,ZED=Y,mill=a"},
  };
  for (const Case& c : cases) {
    locationMergeFlag flag;
    base::Error last;
    // Keeps the result of the last value alone; an earlier refusal would show up only as an entry
    // missing from the text.
    for (const std::string& v : c.values) last = flag.Set(v);
    EXPECT_EQ(last.message(), c.error) << c.values.back();
    EXPECT_EQ(flag.String(), c.text) << c.values.back();
  }
}

TEST(ParserGroupTest, RefusedMergeLocationIsAFlagError) {
  CapturedIO c;
  // Uses both spellings of a flag. In "--merge-location=A=C" the first "=" ends the flag's name,
  // and the value "A=C" keeps its own. The input file need not exist, because parsing fails first.
  base::Error err = parserParseCommand({"--merge-location", "A=B", "--merge-location=A=C", "x.fountain"}, c.io());
  EXPECT_EQ(err.message(),
            "parserParseCommand: parse: invalid value \"A=C\" for flag -merge-location: conflicting --merge-location "
            "for \"A\": already declared canonical \"B\", now \"C\"");
  // rfind with position 0 tests for a prefix: it can match at the start or not at all.
  EXPECT_EQ(c.out().rfind("Usage: zarnu-tools parser parse [options] <input-file>\n", 0), 0u);
}

// An output that the file system cannot hold (a name over its folder's
// bound) is refused before the input is read or anything is made.
TEST(ParserGroupTest, AnOutputTheFileSystemCannotHoldIsRefusedBeforeAnythingIsMade) {
  base::ScopedTempDir dir;
  // The limit on one name is asked of the folder itself, as it can differ between file systems.
  const long bound = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  const std::string name(static_cast<size_t>(bound) + 1, 'N');
  CapturedIO c;
  base::Error err =
      parserParseCommand({"--output", dir.path() + "/sub/" + name, dir.path() + "/missing.fountain"}, c.io());
  EXPECT_EQ(err.message(), base::Sprintf("parser parse: output path cannot be held: file name too long: %s is %d "
                                         "bytes, more than %d",
                                         name, name.size(), bound));
  struct stat st {};
  // The folder "sub" would be the first thing made on the way to the output, so its absence shows
  // that nothing was.
  EXPECT_NE(::stat((dir.path() + "/sub").c_str(), &st), 0);
}

// An output where the longest path an import writes below it just fits
// the system's bound is imported whole; one a byte longer is refused before
// the input is read or anything is made. The lengths come from this
// machine's bound and the test's own folder.
TEST(ParserGroupTest, AnOutputIsImportedOnlyWhereTheLongestPathOfItsPackageFits) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  // The package path, one separator and the longest path below it must together stay within the
  // bound. With a bound of 4095 and a longest path of 100 bytes, fits is 3994, since 3994 + 1 +
  // 100 = 4095.
  const size_t fits = base::LongestPathAt(dir.path()) - 1 - tolq::LongestImportPath().size();
  const std::string output = base::PathOfLength(dir.path() + "/fits", fits, ".tolq");
  // Guards the arithmetic: with a path of another length the test would no longer sit on the
  // boundary.
  ASSERT_EQ(output.size(), fits);
  // A path this long has to be spread over several folders, and the import is given one whose
  // parent exists.
  std::filesystem::create_directories(std::filesystem::path(output).parent_path());
  CapturedIO imported;
  base::Error err = parserParseCommand({"--output", output, sample}, imported.io());
  ASSERT_FALSE(err) << err.message();
  // Reads the package back through the library, so the import is known to have been committed and
  // not just to have returned without an error.
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), output);
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->files.count("story/story.json"), 1u);

  // One byte more than the length that was just accepted. The parent folders are made here too, so
  // that length is the one thing wrong with it.
  const std::string longer = base::PathOfLength(dir.path() + "/longer", fits + 1, ".tolq");
  std::filesystem::create_directories(std::filesystem::path(longer).parent_path());
  CapturedIO refused;
  err = parserParseCommand({"--output", longer, dir.path() + "/missing.fountain"}, refused.io());
  // The first number is the length that was refused, output plus separator plus longest path, and
  // the second is the bound, one less. With the numbers above they are 4096 and 4095.
  EXPECT_EQ(err.message(),
            base::Sprintf("parser parse: output path cannot be held: the package's files would not "
                          "fit below it: file name too long: path of %d bytes, more than %d: %s/%s",
                          fits + 2 + tolq::LongestImportPath().size(), fits + 1 + tolq::LongestImportPath().size(),
                          longer, tolq::LongestImportPath()));
  struct stat st {};
  EXPECT_NE(::stat(longer.c_str(), &st), 0);
}

TEST(ParserGroupTest, DefaultOutputPath) {
  // The cases cover a name with two dots, where only the last part goes, a name without an
  // extension, a leading "./", which disappears when the path is joined, and an extension in
  // capitals.
  const std::pair<std::string, std::string> cases[] = {
      {"scripts/pilot.fountain", "scripts/pilot.tolq"},
      {"x/y.final.fdx", "x/y.final.tolq"},
      {"pilot", "pilot.tolq"},
      {"pilot.fountain", "pilot.tolq"},
      {"./pilot.fountain", "pilot.tolq"},
      {"/abs/dir/Script.PDF", "/abs/dir/Script.tolq"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(defaultOutputPath(input), want) << input;
}

TEST(ParserGroupTest, JSONResultFromTheStoryIndex) {
  tolq::InitLibrary();
  base::ScopedTempDir dir;
  // The result is filled by hand and no import runs, so the ids, lines and counts in the expected
  // text are fixed.
  parser::StoryImportResult result;
  result.change.seq = 3;
  result.change.id = "change_01JZ0000000000000000000000";
  result.introduced.derived = {{"MARA", "MARA VOSS", 12}};
  result.introduced.dropped = {{"TEO", "TEO AND MARA", 40, "joins names (AND, &, AKA)"}};

  // The folder holds no story index yet, so the load fails, and standard output must stay empty so
  // that a reader is not handed half a result.
  CapturedIO missing;
  base::Error err = parserParseJSONOutput(dir.path(), result, missing.io());
  // Only the prefix is compared, as the rest of the message comes from the loader.
  EXPECT_EQ(err.message().rfind("parser parse: read story index: ", 0), 0u) << err.message();
  EXPECT_EQ(missing.out(), "");

  // Two scenes, one character and no locations: three different counts, so a mix-up between them
  // would show in the output.
  tolq::StoryIndex index;
  index.story_id = "story_01JZ0000000000000000000000";
  index.scenes = {"scene_01JZ0000000000000000000001", "scene_01JZ0000000000000000000002"};
  index.characters = {"character_01JZ0000000000000000000001"};
  ASSERT_EQ(mkdir((dir.path() + "/story").c_str(), 0755), 0);
  base::Result<std::string> bytes = jsonx::MarshalIndent(index, "  ");
  ASSERT_TRUE(bytes.ok());
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before it is read below.
  std::ofstream(dir.path() + "/story/story.json") << *bytes << "\n";
  CapturedIO c;
  ASSERT_FALSE(parserParseJSONOutput(dir.path(), result, c.io()));
  // Pins the indentation and the order of the members as well as the values. The introduced names
  // keep the order character, name, line and are not sorted.
  EXPECT_EQ(
      c.out(),
      "{\n"
      "  \"changeId\": \"change_01JZ0000000000000000000000\",\n"
      "  \"characterCount\": 1,\n"
      "  \"introducedNames\": {\n"
      "    \"derived\": [\n"
      "      {\n        \"character\": \"MARA\",\n        \"name\": \"MARA VOSS\",\n        \"line\": 12\n      }\n"
      "    ],\n"
      "    \"dropped\": [\n"
      "      {\n        \"character\": \"TEO\",\n        \"name\": \"TEO AND MARA\",\n        \"line\": 40,\n"
      "        \"reason\": \"joins names (AND, &, AKA)\"\n      }\n"
      "    ]\n"
      "  },\n"
      "  \"locationCount\": 0,\n"
      "  \"ok\": true,\n"
      "  \"outputPath\": \"" +
          dir.path() +
          "\",\n"
          "  \"sceneCount\": 2,\n"
          "  \"sequence\": 3,\n"
          "  \"storyId\": \"story_01JZ0000000000000000000000\"\n"
          "}\n");

  // Clears both lists to show that they are written as [] and not left out.
  result.introduced = {};
  CapturedIO empty;
  ASSERT_FALSE(parserParseJSONOutput(dir.path(), result, empty.io()));
  EXPECT_NE(empty.out().find("\"introducedNames\": {\n    \"derived\": [],\n    \"dropped\": []\n  },"),
            std::string::npos)
      << empty.out();
}

// The smallest Readiness that notReadyError can report on here: one missing place and the other
// members at their defaults.
botcmd::commands::Readiness oneMissingPlace() {
  botcmd::commands::Readiness r;
  r.LocationsMissing = 1;
  return r;
}

TEST(RuntimeLogTest, RefusalLineOnlyUnderJSONAndOnlyForARefusal) {
  // The refusal is a payload inside another error, as it is when parserParseCommand wraps a failed
  // import, so finding it means looking through the wrapping.
  const base::Error refused = base::Errorf(
      "parser parse: %w",
      base::Error::WithPayload("This PDF is over 4 MB", ux::Refusal{"TOO_LARGE", "This PDF is over 4 MB", {}}));
  struct Case {
    std::string format;
    base::Error err;
    std::string line;
  };
  // A line needs both the exact format "json" and an error that carries a refusal. "plain failure"
  // has no refusal, and "logfmt" has one but the wrong format, so both give nothing. The not-ready
  // refusal adds members of its own after the message.
  const Case cases[] = {
      {"json", refused, "{\"type\":\"refusal\",\"code\":\"TOO_LARGE\",\"message\":\"This PDF is over 4 MB\"}\n"},
      {"JSON", refused, ""},  // callers lower-case the format first
      {"text", refused, ""},
      {"", refused, ""},
      {"json", base::Error::New("plain failure"), ""},
      {"json", base::Errorf("parser parse: x.tolq: %w", pdftext::NewError(pdftext::kTooLarge)),
       "{\"type\":\"refusal\",\"code\":\"TOO_LARGE\",\"message\":\"This PDF is over 4 MB, which is more than "
       "Zarnu can convert. Import the screenplay as Fountain or Final Draft instead.\"}\n"},
      {"logfmt", pdftext::NewError(pdftext::kNoText), ""},
      // The analyses' not-ready refusal, found behind any wrapping.
      {"json",
       base::Errorf("Execute: %w",
                    botcmd::commands::notReadyError(oneMissingPlace(), "p", "x", "The place", "analysed")),
       "{\"type\":\"refusal\",\"code\":\"not_ready\",\"message\":\"The place can't be analysed yet: 1 place has "
       "not been analysed.\",\"scenes\":[],\"characters_missing\":0,\"locations_missing\":1}\n"},
  };
  for (const Case& c : cases) {
    CapturedIO io;
    writeRefusalEvent(*io.io().err, c.format, c.err);
    EXPECT_EQ(io.err(), c.line) << c.format;
  }
}

// Sends one visible and one hidden message through the default logger, then checks that a log file
// that cannot be opened is reported.
TEST(RuntimeLogTest, ConfiguredLoggerWritesTheChosenFormatOnTheErrorStream) {
  CapturedIO io;
  RuntimeLogOptions json;
  json.log_format = "json";
  base::Result<std::function<void()>> close = configureRuntimeLogger(json, io.io());
  ASSERT_TRUE(close.ok());
  logging::Default()->Info("hello", {{"k", "v"}});
  // Must not appear: no level is set in the options, and debug messages are below the one used
  // then.
  logging::Default()->Debug("hidden");
  (*close)();
  const std::string line = io.err();
  EXPECT_NE(line.find("\"level\":\"info\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"prefix\":\"zarnu-tools\""), std::string::npos) << line;
  // The closing brace is part of the match, so the caller's fields have to come last in the line.
  EXPECT_NE(line.find("\"msg\":\"hello\",\"k\":\"v\"}"), std::string::npos) << line;
  EXPECT_EQ(line.find("hidden"), std::string::npos);

  RuntimeLogOptions missing_dir;
  // The folder does not exist, so opening the file fails.
  missing_dir.log_file = "/nonexistent/dir/x.log";
  base::Result<std::function<void()>> bad = configureRuntimeLogger(missing_dir, io.io());
  ASSERT_FALSE(bad.ok());
  // The system's own reason follows the colon and is left out of the comparison.
  EXPECT_EQ(bad.error().message().rfind("failed to open log file /nonexistent/dir/x.log: ", 0), 0u);
  // The default logger is shared by the whole process, and the one configured above writes to io,
  // which ends with this test.
  logging::ConfigureDefault(nullptr, "", "", "", true, false);
}

}  // namespace
}  // namespace tools::cmd
