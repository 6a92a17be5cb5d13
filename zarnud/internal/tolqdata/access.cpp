#include "zarnud/internal/tolqdata/access.h"

#include <atomic>
#include <memory>
#include <utility>

#include "base/format.h"
#include "base/log_sink.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/logging/line_text.h"
#include "zarnud/internal/tolqdata/readstate.h"

namespace zarnud::tolqdata {

namespace {

base::LogSink& logSink() {
  static auto* sink = new base::LogSink;
  return *sink;
}

// The reader model() calls; null means the library's ReadModel.
std::atomic<std::shared_ptr<const ModelReader>>& installedReader() {
  static auto* reader = new std::atomic<std::shared_ptr<const ModelReader>>();
  return *reader;
}

}  // namespace

const base::Error& ErrCharacterNotFound() {
  static const base::Error err = base::Error::New("character not found");
  return err;
}

const base::Error& ErrSceneNotFound() {
  static const base::Error err = base::Error::New("no scene with that id in this package");
  return err;
}

const base::Error& ErrLedgerNotV3() {
  static const base::Error err = base::Error::New("package story ledger is not v3; regenerate it");
  return err;
}

void SetLog(LogFunc log) { logSink().Set(std::move(log)); }

void logLine(const std::string& line) { logSink().Write(logging::LogLineText(line)); }

namespace {

// The library's read, or the reader a test installed, which names no head:
// its model counts as read at the head the package shows after the read.
base::Result<tolq::HeadedModel> readHeadedModel(const base::Context& ctx, const std::string& root) {
  std::shared_ptr<const ModelReader> reader = installedReader().load();
  if (!reader) return tolq::ReadModelAtHead(ctx, root);
  base::Result<tolq::Model> m = (*reader)(ctx, root);
  if (!m.ok()) return m.error();
  tolq::HeadedModel out;
  out.model = std::move(*m);
  if (base::Result<std::optional<tolq::CommittedHead>> head = tolq::ReadCommittedHead(ctx, root); head.ok()) {
    out.head = *head;
  }
  return out;
}

ReadStateCache& stateCache() {
  static auto* cache = new ReadStateCache(kReadStatePackages, readHeadedModel);
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const ReadState>> readState(const base::Context& ctx, const std::string& root) {
  return stateCache().Get(ctx, root);
}

base::Result<std::shared_ptr<const tolq::Model>> model(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const ReadState>> state = readState(ctx, root);
  if (!state.ok()) return state.error();
  return (*state)->model;
}

base::Error editStoryData(const base::Context& ctx, const std::string& root,
                          const std::function<base::Error(tolq::StoryDataDraft* draft)>& edit,
                          const tolq::LedgerChange& change) {
  // Read under each attempt's hold on the story lock, before its draft
  // reads: an undo or a restore rewrites the ledger under the exclusive
  // hold, and a read beside it could find the file absent.
  auto v3_ledger = [&]() -> base::Error {
    base::Result<std::string> version = tolq::StoryLedgerVersion(ctx, root);
    if (!version.ok()) return base::Errorf("read story ledger: %w", version.error());
    if (*version != kLedgerV3) return base::Errorf("%w (found %q)", ErrLedgerNotV3(), *version);
    return base::Error();
  };
  base::Result<tolq::LedgerChange> committed = tolq::EditStoryData(ctx, root, edit, change, v3_ledger);
  if (!committed.ok()) return committed.error();
  return base::Error();
}

ScopedModelReaderForTesting::ScopedModelReaderForTesting(ModelReader reader) {
  std::shared_ptr<const ModelReader> old =
      installedReader().exchange(std::make_shared<const ModelReader>(std::move(reader)));
  if (old) previous_ = *old;
  stateCache().Clear();
}

ScopedModelReaderForTesting::~ScopedModelReaderForTesting() {
  installedReader().store(previous_ ? std::make_shared<const ModelReader>(std::move(previous_)) : nullptr);
  stateCache().Clear();
}

}  // namespace zarnud::tolqdata
