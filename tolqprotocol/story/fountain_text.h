// The screenplay source text of a story package: text.fountain at the
// package root, read as stored. Takes no lock; safe from several threads.
//
//   base::Result<std::string> text = tolq::ReadFountain(ctx, root);
//   if (!text.ok() && base::Is(text.error(), tolq::ErrNotFound())) { ... no screenplay yet ... }
#ifndef TOLQPROTOCOL_STORY_FOUNTAIN_TEXT_H_
#define TOLQPROTOCOL_STORY_FOUNTAIN_TEXT_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace tolq {

// The bytes of FountainPath(root) exactly as stored: no decoding, no change
// of line ends. An ended context gives its error before the disk is touched;
// a missing file "tolq: the fountain text at <path>: tolq: document not
// found" (wrapping ErrNotFound()); any other failure "tolq: reading <path>:
// <failure>".
base::Result<std::string> ReadFountain(const base::Context& ctx, std::string_view root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_FOUNTAIN_TEXT_H_
