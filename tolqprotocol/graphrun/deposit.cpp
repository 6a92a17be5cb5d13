#include "tolqprotocol/graphrun/deposit.h"

#include <memory>

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/store/kindpaths.h"
#include "tolqprotocol/store/prepare.h"
#include "tolqprotocol/store/registry.h"
#include "tolqprotocol/transaction/commit_at_base.h"

namespace tolq {

namespace {

constexpr std::string_view kContextPath = "graph/context.json";

// Each term object stands on one line with spaces inside its braces; the
// document is 801 bytes in this form.
constexpr std::string_view kGraphContext = R"({
  "@context": {
    "@version": 1.1,
    "tolq": "urn:tolq:id:",
    "id": "@id",
    "a": { "@id": "tolq:a", "@type": "@id" },
    "b": { "@id": "tolq:b", "@type": "@id" },
    "from": { "@id": "tolq:from", "@type": "@id" },
    "to": { "@id": "tolq:to", "@type": "@id" },
    "run": { "@id": "tolq:run", "@type": "@id" },
    "evidence": { "@id": "tolq:evidence", "@type": "@id", "@container": "@set" },
    "type": "@type",
    "co_appearance": "tolq:rel/co_appearance",
    "placement": "tolq:rel/placement",
    "interaction": "tolq:rel/interaction",
    "synthesis": "tolq:rel/synthesis",
    "ner_relation": "tolq:rel/ner_relation"
  },
  "tolq:directional": {
    "interaction": true,
    "synthesis": true,
    "ner_relation": true,
    "co_appearance": false,
    "placement": false
  }
}
)";

template <Document T>
base::Result<std::string> prepareRecord(const base::Context& ctx, const std::string& key, const T& doc) {
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return prepare<T>(ctx, Class::kWriteOnce, key, &doc, {}, *reg);
}

}  // namespace

const base::Error& ErrIllegalGraphAddress() {
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: record fields cannot form a legal graph address"));
  return *e;
}

std::string_view graphContextJSON() { return kGraphContext; }

base::Result<std::string> graphObservationKey(const GraphObservation& obs) {
  if (!isDurableEntityID(obs.a) || !isDurableEntityID(obs.b)) {
    return base::Errorf("tolq: %w: endpoints %q, %q are not durable IDs", ErrIllegalGraphAddress(), obs.a, obs.b);
  }
  if (!(obs.a < obs.b)) {
    return base::Errorf("tolq: %w: endpoints %q, %q are not in canonical order (a < b)", ErrIllegalGraphAddress(),
                        obs.a, obs.b);
  }
  return obs.run + "/" + obs.a + "__" + obs.b + "." + obs.type;
}

std::string graphRecordPath(const std::string& root, const std::string& path) {
  base::Result<std::string> rel = base::filepath::Rel(root, path);
  if (!rel.ok() || *rel == ".." || rel->starts_with("../")) return path;
  return *rel;
}

base::Result<std::map<std::string, std::string>> graphDepositRecords(const base::Context& ctx, const std::string& root,
                                                                     const std::vector<GraphObservation>& observations,
                                                                     const GraphRun& run) {
  std::map<std::string, std::string> records;
  base::Result<std::string> run_bytes = prepareRecord(ctx, run.id, run);
  if (!run_bytes.ok()) return run_bytes.error();
  records[graphRecordPath(root, graphRunDocPath(root, run.id))] = std::move(*run_bytes);
  for (const GraphObservation& obs : observations) {
    if (obs.run != run.id) {
      return base::Errorf("%w: observation names run %q, not %q", ErrNotConform(), obs.run, run.id);
    }
    base::Result<std::string> bytes = prepareRecord(ctx, run.id, obs);
    if (!bytes.ok()) return bytes.error();
    base::Result<std::string> key = graphObservationKey(obs);
    if (!key.ok()) return key.error();
    std::string path = graphRecordPath(root, graphObservationDocPath(root, *key));
    if (!records.emplace(path, std::move(*bytes)).second) {
      return base::Errorf("%w: run repeats observation %s", ErrNotConform(), *key);
    }
  }
  return records;
}

base::Result<LedgerChange> DepositGraphRun(const base::Context& ctx, const std::string& root,
                                           const std::vector<GraphObservation>& observations, const GraphRun& run) {
  const int64_t given = static_cast<int64_t>(observations.size());
  if (run.manifest.observations != given) {
    return base::Errorf("%w: run manifest declares %d observations, got %d", ErrNotConform(), run.manifest.observations,
                        given);
  }
  base::Result<std::map<std::string, std::string>> records = graphDepositRecords(ctx, root, observations, run);
  if (!records.ok()) return records.error();
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  StoryDataDraft& d = **draft;
  if (d.base_seq == 0) return base::Errorf("%w: graph deposit needs a committed v3 story state", ErrNotConform());
  bool added = false;
  for (auto& [path, bytes] : *records) {
    auto it = d.files.find(path);
    if (it != d.files.end()) {
      if (static_cast<std::string_view>(it->second) != bytes) {
        return base::Errorf("tolq: %w: %s holds a different record", ErrAlreadyExists(), path);
      }
      continue;
    }
    d.files[path] = StoryBytes(std::move(bytes));
    added = true;
  }
  if (!added) return LedgerChange{};
  if (d.files.find(std::string(kContextPath)) == d.files.end()) {
    d.files[std::string(kContextPath)] = StoryBytes(std::string(kGraphContext));
  }
  LedgerChange change;
  std::string_view suffix = run.id;
  if (suffix.starts_with("run_")) suffix.remove_prefix(4);
  change.id = "change_" + std::string(suffix);
  change.at = run.at;
  change.kind = "graphDeposit";
  change.actor = run.producer;
  return commitExistingStoryDataAtBase(ctx, d.root, plainStoryFiles(d.files), d.carried, d.base_seq, d.observed,
                                       change);
}

}  // namespace tolq
