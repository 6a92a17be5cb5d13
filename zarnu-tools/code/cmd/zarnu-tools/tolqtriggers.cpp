// The trigger forms of the tolq group: new committed activity turned into
// staleness markers, the markers listed and cleared.
#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tables.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/common/package_folder.h"
#include "zarnu-tools/code/src/triggers/changes.h"
#include "zarnu-tools/code/src/triggers/cursor.h"
#include "zarnu-tools/code/src/triggers/evaluate.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::cmd {

namespace {

// The cursor of these commands among the consumers of a package's activity.
constexpr std::string_view kTriggersConsumer = "triggers";

// `triggers evaluate`; members in sorted order.
struct EvaluateJSON {
  int64_t changes_processed = 0;
  std::vector<triggers::Dispatch> dispatches;
  std::vector<std::string> stale;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("changesProcessed", &EvaluateJSON::changes_processed),
        jsonx::Field("dispatches", &EvaluateJSON::dispatches),
        jsonx::Field("stale", &EvaluateJSON::stale),
    });
    return *d;
  }
};

// `triggers stale`.
struct StaleJSON {
  std::vector<std::string> stale;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("stale", &StaleJSON::stale)});
    return *d;
  }
};

// `triggers clear-stale`.
struct ClearedJSON {
  std::string cleared;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("cleared", &ClearedJSON::cleared)});
    return *d;
  }
};

// The refusal of a package whose marker folder (or the tool's folder above
// it) is a link: nothing is read or written through it.
base::Error markerFolderRefusal(const std::string& project) {
  base::Result<std::string> dir = common::PackageToolFolder(project, "stale", false);
  if (!dir.ok() && base::Is(dir.error(), common::ErrLinkInPackage())) return dir.error();
  return base::Error();
}

// Marks the domain of every dispatched workflow that has one, then moves
// the cursor: a marking failure leaves the cursor where it was, so the same
// changes are evaluated again.
base::Error tolqTriggersEvaluate(const std::vector<std::string>& words, const IO& io) {
  if (words.empty() || words.front().empty()) return base::Errorf("project path required");
  const std::string& project = words.front();
  if (base::Error err = markerFolderRefusal(project)) return err;
  base::Result<triggers::Cursor> cursor = triggers::ReadCursor(project, kTriggersConsumer);
  if (!cursor.ok()) return base::Errorf("read trigger cursor: %w", cursor.error());
  base::Result<triggers::NewChanges> fresh = triggers::ReadNewChanges(base::Background(), project, *cursor);
  if (!fresh.ok()) return base::Errorf("read new changes: %w", fresh.error());
  std::shared_ptr<logging::Logger> log = logging::Default();
  log->Info("triggers evaluate: read changes since the cursor",
            {{"changes", static_cast<int64_t>(fresh->changes.size())}});
  EvaluateJSON result;
  result.changes_processed = static_cast<int64_t>(fresh->changes.size());
  result.dispatches = triggers::Evaluate(triggers::DefaultRules(), fresh->changes);
  for (const triggers::Dispatch& d : result.dispatches) {
    const std::string domain = staleDomainForWorkflow(d.workflow);
    if (domain.empty()) continue;
    log->Info("triggers evaluate: marking stale", {{"domain", domain}, {"workflow", d.workflow}});
    if (base::Error err = triggers::MarkStale(project, domain)) return base::Errorf("mark %s stale: %w", domain, err);
  }
  if (base::Error err = triggers::WriteCursor(project, kTriggersConsumer, fresh->cursor)) {
    return base::Errorf("write cursor: %w", err);
  }
  result.stale = triggers::ListStale(project);
  return writePretty(*io.out, result);
}

base::Error tolqTriggersStale(const std::vector<std::string>& words, const IO& io) {
  if (words.empty() || words.front().empty()) return base::Errorf("project path required");
  if (base::Error err = markerFolderRefusal(words.front())) return err;
  return writePretty(*io.out, StaleJSON{triggers::ListStale(words.front())});
}

base::Error tolqTriggersClearStale(const std::vector<std::string>& words, const IO& io) {
  if (words.size() < 2) return base::Errorf("project path and domain required");
  // A missing marker is already clear; a linked marker folder is refused.
  if (base::Error err = triggers::ClearStale(words[0], words[1]); base::Is(err, common::ErrLinkInPackage())) {
    return base::Errorf("clear %s stale: %w", words[1], err);
  }
  return writePretty(*io.out, ClearedJSON{words[1]});
}

}  // namespace

base::Error tolqTriggersCmd(const std::vector<std::string>& words, const IO& io) {
  if (words.empty()) return base::Errorf("triggers requires a subcommand: evaluate, stale, clear-stale");
  const std::string& form = words.front();
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (form == "evaluate") return tolqTriggersEvaluate(rest, io);
  if (form == "stale") return tolqTriggersStale(rest, io);
  if (form == "clear-stale") return tolqTriggersClearStale(rest, io);
  return base::Errorf("unknown triggers subcommand: %s", form);
}

}  // namespace tools::cmd
