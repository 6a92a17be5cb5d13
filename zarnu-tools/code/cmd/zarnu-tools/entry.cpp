#include "zarnu-tools/code/cmd/zarnu-tools/entry.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "base/child.h"
#include "base/format.h"
#include "base/stop_signals.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/cmd/zarnu-tools/botfront.h"
#include "zarnu-tools/code/cmd/zarnu-tools/catalog.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph.h"
#include "zarnu-tools/code/cmd/zarnu-tools/machine.h"
#include "zarnu-tools/code/cmd/zarnu-tools/parser.h"
#include "zarnu-tools/code/cmd/zarnu-tools/providers.h"
#include "zarnu-tools/code/cmd/zarnu-tools/relationships.h"
#include "zarnu-tools/code/cmd/zarnu-tools/storage.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tables.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"
#include "zarnu-tools/code/cmd/zarnu-tools/voice.h"
#include "zarnu-tools/code/src/bot/opening/startup.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::cmd {

namespace {

// How long the program's own children (its Git runs) have to end after
// SIGTERM when the program is stopped: shorter than what is left of the
// grace the daemon's runner gives the program itself (base::kChildStopGrace)
// after its second SIGTERM, halfway through (ChildSpec::stop_twice), so
// that they are stopped before it is killed.
constexpr std::chrono::milliseconds kChildrenStopGrace{800};
static_assert(kChildrenStopGrace < base::kChildStopGrace / 2);

// The listed subcommands and their descriptions, in usage order.
struct UsageEntry {
  std::string_view word;
  std::string_view description;
};
constexpr UsageEntry kUsageEntries[] = {
    {"parser", "Parse screenplay files and query TOLQ packages"},
    {"graph", "Manage story graph structure (nodes and edges)"},
    {"bot", "Analyze screenplay entities using AI providers"},
    {"tolq", "TOLQ project data operations (read/write/patch assets)"},
    {"voice", "Voice profile operations (list, create, resolve TTS voices)"},
    {"catalog", "Text artifact catalog (prompts, schemas, system messages)"},
    {"providers", "Shared provider catalog (endpoints, health, fallback, remediation)"},
    {"storage", "zarnu-storage credential management (backs tolq clone, tolq link and tolq push)"},
    {"relationships", "Deterministic relationship extractors (pre-LLM)"},
    {"version", "Show version information"},
    {"help", "Show this help message"},
};

// The version's JSON form; members in sorted order.
struct VersionJSON {
  bool ok = true;
  std::string revision;
  std::string tool;
  std::string version;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &VersionJSON::ok),
        jsonx::Field("revision", &VersionJSON::revision, jsonx::kOmitEmpty),
        jsonx::Field("tool", &VersionJSON::tool),
        jsonx::Field("version", &VersionJSON::version),
    });
    return *d;
  }
};

bool isHelpWord(std::string_view w) { return w == "help" || w == "-h" || w == "-help" || w == "--help"; }

bool isVersionWord(std::string_view w) { return w == "version" || w == "-version" || w == "--version"; }

int unknownSubcommand(std::string_view word, const IO& io) {
  writeLine(*io.err, ux::Error(base::Sprintf("unknown subcommand: %s", word)));
  printMainUsage(io);
  return 1;
}

}  // namespace

int Main(int argc, char** argv, const BuildIdentity& identity) {
  // First, before any thread: SIGTERM, SIGINT and SIGHUP stop the Git runs
  // this program started, then end it as they would have.
  base::Error stop_err = base::StopChildrenOnSignals(kChildrenStopGrace);
  SetBuildIdentity(identity);
  // A closed error stream must be a failed write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  const IO io = ProcessIO();
  if (stop_err) writeLine(*io.err, base::Sprintf("warning: children are not stopped with the program: %v", stop_err));
  initProcessTables();
  tolq::InitLibrary();
  return run(std::vector<std::string>(argv + 1, argv + argc), io);
}

int run(const std::vector<std::string>& args, const IO& io) {
  bot::InstallUnmeasuredNotifier();
  if (args.empty()) {
    printMainUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "parser") {
    if (rest.empty()) {
      parserUsage(io);
      return 1;
    }
    return handleParserCommand(rest, io);
  }
  if (word == "bot") return runBotSubcommand(args, io);
  if (word == "tolq") return handleTolqCommand(rest, io);
  if (word == "voice") return runVoiceCommand(rest, io);
  if (word == "providers") return handleProvidersCommand(rest, io);
  if (word == "storage") return handleStorageCommand(rest, io);
  if (word == "catalog") return handleCatalogCommand(rest, io);
  if (word == "machine") return handleMachineCommand(rest, io);
  if (word == "graph") return handleGraphCommand(rest, io);
  if (word == "relationships") return handleRelationshipsCommand(rest, io);
  if (isVersionWord(word)) return runVersionSubcommand(args, CurrentBuildIdentity(), io);
  if (isHelpWord(word)) {
    printMainUsage(io);
    return 0;
  }
  return unknownSubcommand(word, io);
}

void printMainUsage(const IO& io) {
  std::string text = base::Sprintf(
      "%s - Screenplay Analysis Framework\n\nUsage:\n  %s <subcommand> [options] [arguments]\n\n"
      "Subcommands:\n",
      kToolName, kToolName);
  // Each word in a 12-character column; a word that fills it is followed by
  // one space.
  for (const UsageEntry& e : kUsageEntries) {
    text += base::Sprintf("  %-12s", e.word) + (e.word.size() >= 12 ? " " : "") + std::string(e.description) + "\n";
  }
  text += base::Sprintf(
      "\nExamples:\n"
      "  %s parser parse --output story.tolq screenplay.fountain\n"
      "  %s graph ingest all --tolq story.tolq\n"
      "  %s graph query entities story.tolq\n"
      "  %s bot analyze-scene story.tolq scene_123\n"
      "\nFor more information on a subcommand, use:\n"
      "  %s <subcommand> help\n",
      kToolName, kToolName, kToolName, kToolName, kToolName);
  (void)io.out->Write(text);
}

int runVersionSubcommand(const std::vector<std::string>& args, const BuildIdentity& identity, const IO& io) {
  if (std::find(args.begin(), args.end(), "--json") == args.end()) {
    writeLine(*io.out, std::string(kToolName) + " " + VersionText(identity));
    return 0;
  }
  VersionJSON v;
  v.revision = identity.revision;
  v.tool = kToolName;
  v.version = kToolVersion;
  (void)writePretty(*io.out, v);
  return 0;
}

}  // namespace tools::cmd
