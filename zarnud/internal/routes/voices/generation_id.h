// The body {"generationId": text} of the keep and accept-candidate writes.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_GENERATION_ID_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_GENERATION_ID_H_

#include <cstddef>
#include <optional>
#include <string>

#include "zarnud/internal/server/http.h"

namespace zarnud::voicesd {

// The non-empty id of a body of at most limit bytes that decodes; none
// once 400 "INVALID_REQUEST" "generationId is required" is written.
std::optional<std::string> ReadGenerationID(server::ResponseWriter& w, const server::Request& r, size_t limit);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_GENERATION_ID_H_
