// The daemon's read state of a package: its read model as of one committed
// head, with what the dashboard derives from that model and the committed
// documents alone, kept per package while the package's committed head
// stays the same and its story files stand unchanged. A commit (by
// zarnu-tools, the terminal UI or a route of this daemon) replaces the
// head, a story file changed outside a commit (by hand or by another
// program) fails the state's file marks, and either way the next read
// builds a new state.
//
// Every read first reads the package's committed head (committed_head.h);
// a state built at that head whose marks hold is shared, else one reader
// builds a new one while the others of that package wait for it, so a
// package's model is built once however many readers arrive together; a
// build whose state is not kept (its files could not be marked) is still
// the answer of every reader that waited for it. What a reader reads, the
// head and the build, runs whole on a context that carries the reader's
// values but not its end, while its waits end with the reader's context
// (base::WithoutCancelButWaits of base/waits.h): the wait for the story
// lock (held elsewhere by a writer) in the head check and in the build, and
// the wait for another reader's build. A reader whose client goes thus
// stops waiting, and leaves nothing waiting behind it: when the builder's
// own wait for the lock ends so, a reader still waiting begins the build
// again, and a build that has the lock reads the whole model for the
// others. A state is never older than the head its reader checked: it was built at
// that head or at a later one. The story files are the package's info and
// screenplay and every file below story/, marked (filewatch.h) before the
// build reads them; where the watch has no room for the marks, the states
// used least long ago are dropped one by one to make it, and a state whose
// files could not be marked is not kept. A package whose marks need more
// than the watch's whole room drops no state, nor does one whose marks
// lack more watches than dropping every other state would free (where the
// user's other programs hold the kernel's room): it is read afresh at
// every call, and the others stay kept. The cache keeps the states of the
// kReadStatePackages packages used last; a state handed out stays valid for
// its holder after it is dropped. A package whose head cannot be had (no
// ledger, a file system without the story lock, a ledger that cannot be
// read) is read afresh on every call, as it has no head to key by. Safe
// from several threads.
//
//   base::Result<std::shared_ptr<const tolqdata::ReadState>> s = tolqdata::readState(ctx, root);
//   if (!s.ok()) return s.error();
//   for (const tolq::ModelScene& scene : (*s)->model->scenes) ...
#ifndef ZARNUD_INTERNAL_TOLQDATA_READSTATE_H_
#define ZARNUD_INTERNAL_TOLQDATA_READSTATE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/filewatch.h"
#include "tolqprotocol/transaction/committed_head.h"

namespace zarnud::tolqdata {

// How many packages' states the cache keeps.
inline constexpr size_t kReadStatePackages = 8;

// What the scene rows take from the committed documents (rows.cpp).
struct SceneFacts;
// The package's figures as of the state (documents.cpp).
struct StateFigures;
// The scene list's encoding with what it was made from (rows.cpp).
struct SceneRowsJSON;
// The answers kept with the state (keptanswer.cpp).
struct KeptAnswers;

// One package's read state. The model and the head never change; the
// derived parts are made on first use and then shared.
struct ReadState {
  std::shared_ptr<const tolq::Model> model;
  // The committed head the model was read at; none for a state that is not
  // kept (a package without committed story data, or whose story files
  // could not be marked).
  std::optional<tolq::CommittedHead> head;
  // The marks of the story files, made before the model was read; the
  // state stands while they hold.
  std::vector<tolq::FileMark> files;

  // Guards the derived parts below.
  mutable std::mutex mu;
  mutable std::shared_ptr<const SceneFacts> scene_facts;
  mutable std::shared_ptr<const StateFigures> figures;
  // The scene rows as JSON, with the analysis titles they were made with.
  mutable std::shared_ptr<const SceneRowsJSON> scene_rows;
  // Answers made from the state and one document each (keptanswer.h).
  mutable std::shared_ptr<KeptAnswers> answers;
};

// The package's read state, from the cache when its head is current and its
// story files unchanged; "read model: %w" around the model read's errors
// and around the end of the reader's wait for the story lock, or that end
// itself when it comes while the reader waits for another's build.
base::Result<std::shared_ptr<const ReadState>> readState(const base::Context& ctx, const std::string& root);

// Builds one model with the head it was read at; the cache's builder.
using HeadedModelReader =
    std::function<base::Result<tolq::HeadedModel>(const base::Context& ctx, const std::string& root)>;

// The cache behind readState, exposed so that its bounds and its one build
// per head can be tested with a builder of the test's own.
class ReadStateCache {
 public:
  // A cache of the states of at most packages packages, built by build,
  // whose story files watch marks.
  ReadStateCache(size_t packages, HeadedModelReader build, tolq::FileWatch& watch = tolq::ProcessFileWatch());
  ReadStateCache(const ReadStateCache&) = delete;
  ReadStateCache& operator=(const ReadStateCache&) = delete;
  ~ReadStateCache();

  // As readState.
  base::Result<std::shared_ptr<const ReadState>> Get(const base::Context& ctx, const std::string& root);
  // Drops every kept state.
  void Clear();
  // How many packages have a kept state.
  size_t Kept() const;
  // How many readers wait for another reader's build now.
  size_t Waiting() const;

 private:
  struct Entry;
  struct Build;
  base::Result<std::shared_ptr<const ReadState>> build(const base::Context& ctx, const std::string& root,
                                                       const std::optional<tolq::CommittedHead>& checked);
  void evictLocked();
  // Drops the kept state used least long ago of a package other than root
  // (not being built, nor held by a reader), so that its file marks go;
  // false when there is none, or when dropping all of them would free
  // fewer than lacks kernel watches (and then none is dropped).
  bool dropFor(const std::string& root, size_t lacks);

  const size_t packages_;
  const HeadedModelReader build_;
  tolq::FileWatch& watch_;
  mutable std::mutex mu_;
  struct Entries;
  std::unique_ptr<Entries> entries_;
};

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_READSTATE_H_
