// ReadModel reads a story package into its read model (model.h): the one
// read-only view that analyses, the daemon's dashboard and the terminal UI's
// package reader share. The read is forgiving: once the story index and the
// composition are loaded it fails only when its context ends during the
// read (a read cut short is no model of the package); a document it cannot
// read is left out or left partly empty and named in the model's
// incomplete entries.
//
// The whole read holds the package's story-transaction lock shared, taken
// after every interrupted transaction is recovered, so a model never mixes
// two committed versions. Where the package's file system cannot carry the
// lock no commit can run there, and the documents are read without it; any
// other failure to take the lock or to recover is the read's error. The
// documents are decoded on the worker pool (worker_pool.h) during the call
// and assembled in order, so equal packages give equal models; nothing is
// kept between calls; safe from several threads and processes.
//
//   base::Result<tolq::Model> m = tolq::ReadModel(ctx, root);
//   if (!m.ok()) return m.error();   // no index, or not exactly one composition
//   for (const tolq::IncompleteRead& r : m->incomplete) warn(r.id, r.reason);
#ifndef TOLQPROTOCOL_READMODEL_READ_MODEL_H_
#define TOLQPROTOCOL_READMODEL_READ_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/transaction/committed_head.h"

namespace tolq {

// The read model in the order of the package's one composition. Errors:
// "tolq: the model read needs the index: %w" (the index's load error); "%w:
// the package holds no composition, so there is no order to read in" and
// "%w: the package holds %d compositions (%s); name one with ReadModelFor"
// (the ids in index order, joined by ", "), both wrapping ErrNotConform();
// and those of ReadModelFor.
base::Result<Model> ReadModel(const base::Context& ctx, const std::string& root);

// A read model with the committed head it was read at.
struct HeadedModel {
  Model model;
  // The head of the committed story data the read took its documents from,
  // under the same hold; none when the package has no committed story data
  // or its committed read failed (the model then holds the files as they
  // stand and names the failure among its incomplete entries).
  std::optional<CommittedHead> head;
};

// ReadModel with the head it was read at; the same errors.
base::Result<HeadedModel> ReadModelAtHead(const base::Context& ctx, const std::string& root);

// The read model in the order of the composition composition_id. Errors:
// the lock's or the recovery's (a context that ended while waiting for the
// lock among them), the index's as in ReadModel, "tolq: the model read needs the composition:
// %w" (its load error), and the context's own error when it ended during
// the read, whatever was read by then.
base::Result<Model> ReadModelFor(const base::Context& ctx, const std::string& root, std::string_view composition_id);

// Internal steps of the read, exposed for tests.

// The kind of an event by its id's prefix ("action", "dialogue",
// "transition", "lyric", "synopsis"), or "" when the id is no event id.
std::string eventKind(std::string_view event_id);

// "document not found" for an error that is or wraps ErrNotFound(), else
// the error's full text.
std::string loadReason(const base::Error& err);

// The number of words of text: maximal runs of characters that are not
// Unicode White_Space (an ill-formed byte counts as a character).
int64_t countWords(std::string_view text);

}  // namespace tolq

#endif  // TOLQPROTOCOL_READMODEL_READ_MODEL_H_
