// The mentions of the read model: for each character, location or object,
// the model's scenes whose committed references are bound to it. Read from
// the package's committed story data under the read's own hold on the
// story-transaction lock. Internal to the read model; stateless and safe
// from several threads.
#ifndef TOLQPROTOCOL_READMODEL_MENTIONS_H_
#define TOLQPROTOCOL_READMODEL_MENTIONS_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/readmodel/model.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

class StoryLock;

// Referent id -> the scenes that mention it, in model scene order.
using MentionsMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// The committed story data a model read works from, or why there is none.
// Neither when the package has no story/ledger.json.
struct committedCopy {
  std::optional<CommittedStoryData> data;  // the served JSON documents' bytes only
  base::Error err;
};

// The committed story data of root, its JSON documents' bytes kept, read
// under lock (a hold on resolved_root taken with
// acquireStoryReadLockRecovered), or, when lock is null, with a hold of its
// own. Nothing when root has no story/ledger.json.
committedCopy readCommittedCopy(const base::Context& ctx, const std::string& root, StoryLock* lock,
                                const std::string& resolved_root);

// The committed references of a copy, each decoded ahead of mentionsFrom:
// decode(i) decodes the i-th of size(), in path order, and may run for
// distinct i on several threads at once. The copy must outlive it.
class referenceDecodes {
 public:
  explicit referenceDecodes(const committedCopy& copy);

  size_t size() const { return items_.size(); }
  void decode(size_t i);

 private:
  friend MentionsMap mentionsFrom(const committedCopy& copy, referenceDecodes& references, Model& model);
  struct item {
    const std::string* path = nullptr;
    const std::string* bytes = nullptr;
    bool decoded = false;
    bool valid = false;  // decodes and validates
    Reference ref;
  };
  std::vector<item> items_;
};

// The mentions of the scenes of model from copy. A failed read appends the
// entry "story/reference" with "the committed references could not be
// read: " and the error. A committed reference that does not decode or
// validate appends its file name less ".json" with "reference does not
// decode", by path. Only bound references mention, and only scenes of the
// model count.
MentionsMap mentionsFrom(const committedCopy& copy, Model& model);

// mentionsFrom with copy's references decoded in references (one not
// decoded yet is decoded here).
MentionsMap mentionsFrom(const committedCopy& copy, referenceDecodes& references, Model& model);

// mentionsFrom over readCommittedCopy.
MentionsMap readMentions(const base::Context& ctx, const std::string& root, StoryLock* lock,
                         const std::string& resolved_root, Model& model);

}  // namespace tolq

#endif  // TOLQPROTOCOL_READMODEL_MENTIONS_H_
