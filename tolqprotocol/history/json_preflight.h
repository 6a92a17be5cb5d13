// The preflight of snapshot JSON: a one-pass syntax check that every delta
// record, and every manifest that serves as the base of a delta, must pass
// before the JSON decoder sees it. Such files may come from other machines
// (a cloned or imported package), so the check admits only documents of the
// exact expected shape with a bounded number of entries: the decoder then
// never meets an unknown member, a value of the wrong kind or an oversized
// list. Stateless and safe from several threads.
//
//   if (base::Error err = tolq::preflightSnapshotJSON(bytes, /*delta=*/true)) return err;
//   ... jsonx::Unmarshal(bytes, &record) ...
//
// The two modes:
//   - manifest mode: exactly the members "schemaVersion" (a string) and
//     "files" (an array of at most 65,536 entry objects);
//   - delta mode: exactly "schemaVersion", "target", "base" (strings),
//     "upserts" (entry objects) and "removes" (strings that are delta paths,
//     snapshot_delta.h), the two arrays holding at most 4,096 elements
//     together.
// Members come in any order, each once. An entry object has exactly "path"
// and "digest" (strings) and "size" (ASCII digits only), in any order; its
// text must decode strictly as a StorySnapshotFile with a delta path, a
// well-formed digest and a size of 0 or more. String contents other than
// paths are not examined; their values are the decoder's and the
// validator's concern. White space is space, tab, line feed and carriage
// return only.
#ifndef TOLQPROTOCOL_HISTORY_JSON_PREFLIGHT_H_
#define TOLQPROTOCOL_HISTORY_JSON_PREFLIGHT_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tolq {

// Elements of one array a manifest-mode document may hold.
inline constexpr int64_t kPreflightManifestEntries = 65536;
// Elements of "upserts" and "removes" together a delta-mode document may
// hold.
inline constexpr int64_t kPreflightDeltaEntries = 4096;

// Checks data in delta mode (delta true) or manifest mode. No error for a
// document of the mode's shape; "tolq: document does not conform: invalid
// UTF-8 delta JSON" when data is not valid UTF-8; "tolq: document does not
// conform: invalid or over-budget delta JSON" for any other departure. Both
// wrap ErrNotConform().
base::Error preflightSnapshotJSON(std::string_view data, bool delta);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_JSON_PREFLIGHT_H_
