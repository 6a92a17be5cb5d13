#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "base/context.h"
#include "base/format.h"
#include "base/shell_quote.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/story_differences.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/src/bot/namerepair.h"
#include "zarnu-tools/code/src/tolq/git.h"

namespace tools::cmd {

namespace {

constexpr std::string_view kTolqUsage =
    R"(zarnu-tools tolq - TOLQ package operations that are not reads or writes

Reading and writing a package's documents belongs to TOLQ's own CLI, tolq
(for example: tolq read, tolq list). zarnud reads and writes them in process
through tolqprotocol.

Usage:
  zarnu-tools tolq resolve-names <project>                  Re-resolve character names in stored analyses
  zarnu-tools tolq alternative <create|list|compare|merge|discard> <project> --name <name>
  zarnu-tools tolq triggers <evaluate|stale|clear-stale> <project> [domain]
  zarnu-tools tolq checkpoint <project> [--message <text>]
  zarnu-tools tolq undo <project>
  zarnu-tools tolq restore <project> --checkpoint <hash>
  zarnu-tools tolq history <project> [--limit <n>]
  zarnu-tools tolq init <project>
  zarnu-tools tolq clone | link | push ...
  zarnu-tools tolq manifest show <project> [--json]         Show recovery manifest
  zarnu-tools tolq manifest rebuild <project> [--json]      Rebuild recovery manifest
  zarnu-tools tolq help
)";

constexpr int kDefaultHistoryLimit = 20;

using Handler = std::function<base::Error(const std::vector<std::string>&, const IO&)>;

// `tolq init`; members in sorted order.
struct InitJSON {
  bool ok = true;
  std::string path;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &InitJSON::ok),
        jsonx::Field("path", &InitJSON::path),
    });
    return *d;
  }
};

// `tolq history`.
struct HistoryJSON {
  std::vector<tolqpkg::HistoryEntry> checkpoints;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("checkpoints", &HistoryJSON::checkpoints)});
    return *d;
  }
};

base::Error projectRequired() { return base::Errorf("project path required"); }

// The project: the first word, which must not be empty, settled once at
// the command's start as every road settles it
// (tolq::settledStoryPackageEntry), so that Git's folders, the LFS store
// and every file the command reaches lie in the package the file system's
// walk of the word leads to.
std::optional<std::string> projectOf(const std::vector<std::string>& words) {
  if (words.empty() || words.front().empty()) return std::nullopt;
  return tolq::settledStoryPackageEntry(words.front());
}

// A decimal integer with an optional sign, the whole word.
std::optional<int> parseDecimal(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.front() == '+') return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

base::Error tolqInitCmd(const std::vector<std::string>& words, const IO& io) {
  const std::optional<std::string> project = projectOf(words);
  if (!project) return projectRequired();
  if (base::Error err = tolqpkg::InitGitRepo(*project)) return base::Errorf("tolqInitCmd: init git repo: %w", err);
  return writePretty(*io.out, InitJSON{true, *project});
}

// At most three of paths, then how many more: "a and b", "a, b and c",
// "a, b, c and 4 more".
std::string someOf(const std::vector<std::string>& paths) {
  const size_t shown = std::min<size_t>(paths.size(), 3);
  std::string named;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) named += i + 1 == shown && paths.size() == shown ? " and " : ", ";
    named += paths[i];
  }
  if (paths.size() > shown) named += base::Sprintf(" and %d more", paths.size() - shown);
  return named;
}

// Where paths lie: "story/" when they all lie below story/, "the package"
// when below several folders or when one lies at the package's top.
std::string folderOf(const std::vector<std::string>& paths) {
  const std::string top = paths.front().substr(0, paths.front().find('/') + 1);
  if (top.empty()) return "the package";
  for (const std::string& p : paths) {
    if (!p.starts_with(top)) return "the package";
  }
  return top;
}

// The steps that end a checkpoint's refusal of a story that differs from
// its ledger's snapshot, each keeping what is the user's: a file of their
// own is moved out (an undo leaves it where it is); edits of text.fountain
// are copied out before the mend, which puts back the last checkpoint's
// story and so discards them, and the copy is imported again; edits of any
// other story file, which no import takes back, are the mend's to discard;
// a file a stopped undo or restore left empty or cut short, and a state
// between two that one left, need the mend alone.
std::string roadOut(const std::string& project, const tolq::StoryDifferences& told, const std::string& mend) {
  std::vector<std::string> steps;
  if (!told.added.empty()) {
    const bool one = told.added.size() == 1;
    const char* them = one ? "it" : "them";
    steps.push_back(base::Sprintf(
        "%s %s (no snapshot holds %s): a checkpoint does not take %s and an undo leaves %s where %s, so move %s "
        "out of %s to keep %s",
        someOf(told.added), one ? "is no story file" : "are no story files", them, them, them,
        one ? "it is" : "they are", them, folderOf(told.added), them));
  }
  std::vector<std::string> text, others;
  for (const std::string& path : told.edited) (path == "text.fountain" ? text : others).push_back(path);
  std::string mended;  // why the mend is run, each clause ended by "; "
  if (!told.cut_short.empty()) {
    mended += base::Sprintf("%s %s empty or cut short, as a stopped undo or restore leaves a file it was writing; ",
                            someOf(told.cut_short), told.cut_short.size() == 1 ? "is" : "are");
  }
  if (!others.empty()) {
    mended += base::Sprintf("a checkpoint cannot take the edits made outside Zarnu in %s; ", someOf(others));
  }
  const std::string puts_back =
      "run " + mend + " to put back the story of the last checkpoint, discarding every change made since";
  if (!text.empty()) {
    steps.push_back(mended +
                    base::Sprintf("to keep the edits made outside Zarnu in text.fountain (a checkpoint does not take "
                                  "them), copy it out of the package, %s, then re-import the copy with zarnu-tools "
                                  "parser parse --output %s <copy>",
                                  puts_back, base::ShellWord(project)));
  } else if (!mended.empty() || !told.rewound.empty()) {
    steps.push_back(mended + puts_back);
  }
  std::string road;
  for (const std::string& step : steps) road += (road.empty() ? "" : "; then, ") + step;
  return road;
}

// The checkpoint's test: the served story files are the snapshot that the
// ledger's last change names, as every story write requires, so that no
// checkpoint commits the state between two that a stopped undo or restore
// left, nor edits made outside the library. Otherwise one line says how
// many differ and the road out (roadOut): the mend is an undo where Git's
// index holds the last checkpoint's story, else a restore of that
// checkpoint. A package whose ledger has no change, or cannot be read, is
// committed as it stands.
base::Error storyCommitted(const std::string& project, const std::string& root, tolq::StoryReadSession* session) {
  static const base::Error* no_change = new base::Error(base::Error::New("the ledger has no change"));
  base::Result<tolq::Ledger> ledger = tolq::readCheckedLedgerLocked(base::Background(), root, session, *no_change);
  if (ledger.ok() || !base::Is(ledger.error(), tolq::ErrStoryDataDiffers())) return base::Error();
  const tolq::StoryDataConflict* conflict = base::As<tolq::StoryDataConflict>(ledger.error());
  if (conflict == nullptr) return ledger.error();
  // A file-sync tool's copy is the user's to move away; the text names it.
  if (!conflict->copies.empty()) return ledger.error();
  const std::vector<std::string>& paths = conflict->paths;
  const std::string differ =
      base::Sprintf("%d story %s from the snapshot the ledger names (%s): nothing is committed", paths.size(),
                    paths.size() == 1 ? "file differs" : "files differ", someOf(paths));
  base::Result<tolq::StoryDifferences> told =
      tolq::tellStoryDifferencesLocked(base::Background(), root, session, paths);
  if (!told.ok()) return base::Errorf("%s; tell them apart: %w", differ, told.error());
  std::string mend = "zarnu-tools tolq undo " + base::ShellWord(project);
  base::Result<tolqpkg::LastCheckpointState> last = tolqpkg::LastCheckpoint(project);
  if (last.ok() && !last->commit.empty() && !last->index_holds_its_story) {
    mend = "zarnu-tools tolq restore " + base::ShellWord(project) + " --checkpoint " + last->commit;
  }
  return base::Errorf("%s; %s", differ, roadOut(project, *told, mend));
}

base::Error tolqCheckpointCmd(const std::vector<std::string>& words, const IO& io) {
  const std::optional<std::string> project = projectOf(words);
  if (!project) return projectRequired();
  base::Result<tolqpkg::CheckpointResult> result =
      tolqpkg::Checkpoint(*project, scanOption(words, "--message").value_or(""),
                          [&](const std::string& root, tolq::StoryReadSession* session) {
                            return storyCommitted(*project, root, session);
                          });
  if (!result.ok()) return base::Errorf("tolqCheckpointCmd: %w", result.error());
  pushIfStorageConfigured(*project, io);
  return writePretty(*io.out, *result);
}

base::Error tolqUndoCmd(const std::vector<std::string>& words, const IO& io) {
  const std::optional<std::string> project = projectOf(words);
  if (!project) return projectRequired();
  base::Result<tolqpkg::MutationResult> result = tolqpkg::Undo(*project);
  if (!result.ok()) return base::Errorf("tolqUndoCmd: %w", result.error());
  return writePretty(*io.out, *result);
}

base::Error tolqRestoreCmd(const std::vector<std::string>& words, const IO& io) {
  const std::optional<std::string> project = projectOf(words);
  if (!project) return projectRequired();
  const std::string hash = scanOption(words, "--checkpoint").value_or("");
  if (hash.empty()) return base::Errorf("--checkpoint <hash> required");
  base::Result<tolqpkg::MutationResult> result = tolqpkg::Restore(*project, hash);
  if (!result.ok()) return base::Errorf("tolqRestoreCmd: %w", result.error());
  return writePretty(*io.out, *result);
}

base::Error tolqHistoryCmd(const std::vector<std::string>& words, const IO& io) {
  const std::optional<std::string> project = projectOf(words);
  if (!project) return projectRequired();
  int limit = kDefaultHistoryLimit;
  if (std::optional<std::string> word = scanOption(words, "--limit")) limit = parseDecimal(*word).value_or(limit);
  base::Result<std::vector<tolqpkg::HistoryEntry>> entries = tolqpkg::History(*project, limit);
  if (!entries.ok()) return base::Errorf("tolqHistoryCmd: %w", entries.error());
  return writePretty(*io.out, HistoryJSON{std::move(*entries)});
}

base::Error tolqResolveNames(const std::vector<std::string>& words, const IO& io) {
  const std::optional<std::string> project = projectOf(words);
  if (!project) return base::Errorf("usage: tolq resolve-names <project-path>");
  base::Result<bot::ResolveReport> report = bot::ReResolveNames(base::Background(), *project);
  if (!report.ok()) return base::Errorf("tolqResolveNames: %w", report.error());
  return writePretty(*io.out, *report);
}

const std::map<std::string, Handler, std::less<>>& tolqHandlers() {
  static const auto* table = new std::map<std::string, Handler, std::less<>>{
      {"resolve-names", tolqResolveNames},
      {"alternative", tolqAlternativeCmd},
      {"triggers", tolqTriggersCmd},
      {"checkpoint", tolqCheckpointCmd},
      {"undo", tolqUndoCmd},
      {"restore", tolqRestoreCmd},
      {"history", tolqHistoryCmd},
      {"init", tolqInitCmd},
      {"clone", tolqCloneCmd},
      {"link", tolqLinkCmd},
      {"push", tolqPushCmd},
  };
  return *table;
}

}  // namespace

void tolqUsage(const IO& io) { (void)io.out->Write(kTolqUsage); }

std::optional<std::string> scanOption(const std::vector<std::string>& words, std::string_view name) {
  std::optional<std::string> value;
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == name) value = words[++i];
  }
  return value;
}

int handleTolqCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    tolqUsage(io);
    return 1;
  }
  const std::string& word = args.front();
  if (word == "help" || word == "--help" || word == "-h") {
    tolqUsage(io);
    return 0;
  }
  return commandExitCode(dispatchTolqCommand(word, std::vector<std::string>(args.begin() + 1, args.end()), io), nullptr,
                         io);
}

base::Error dispatchTolqCommand(const std::string& word, const std::vector<std::string>& rest, const IO& io) {
  if (word == "manifest") {
    if (rest.empty()) {
      tolqUsage(io);
      return base::Errorf("tolq %s requires arguments", word);
    }
    return tolqManifestCommand(rest, io);
  }
  auto it = tolqHandlers().find(word);
  if (it == tolqHandlers().end()) return base::Errorf("unknown tolq command: %s", word);
  return it->second(rest, io);
}

}  // namespace tools::cmd
