// The committed reads of visual assets: all subjects of a package at once
// (ReadVisualAssets) or one character, location or object
// (ReadVisualDesigns), each subject's references, revisions and selections
// decoded, validated and ordered. Image files are neither read nor decoded.
// Safe from several threads and processes; the results belong to the
// caller.
//
//   base::Result<tolq::VisualDesignCollection> c = tolq::ReadVisualDesigns(ctx, root, "character", id);
#ifndef TOLQPROTOCOL_MEDIA_VISUAL_READS_H_
#define TOLQPROTOCOL_MEDIA_VISUAL_READS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/media/visual_design.h"
#include "tolqprotocol/media/visual_reference.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The visual assets of one subject; the lists are never null.
struct VisualDesignCollection {
  VisualSubject subject;                          // "subject"
  std::vector<VisualReference> references;        // "references": by id
  std::vector<VisualDesignRevision> revisions;    // "revisions": by id
  std::vector<VisualDesignSelection> selections;  // "selections": by designId

  static const jsonx::RecordDesc& JsonFields();
};

struct VisualAssetInventory {
  std::vector<VisualDesignCollection> subjects;  // "subjects": by kind, then id

  static const jsonx::RecordDesc& JsonFields();
};

// One subject's assets: the subject's validation first, the committed
// read's errors, bare ErrNotFound() without the subject's profile, the
// first document that does not decode or validate.
base::Result<VisualDesignCollection> ReadVisualDesigns(const base::Context& ctx, const std::string& root,
                                                       std::string_view kind, std::string_view id);

// Every subject found under assets/visual/<kind>/<id>/, by path alone.
base::Result<VisualAssetInventory> ReadVisualAssets(const base::Context& ctx, const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_VISUAL_READS_H_
