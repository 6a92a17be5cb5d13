/*
 * Backs each address with a ZARNU_ macro that no include here supplies, so the build must define
 * all four.
 */
#include "voice/endpoints.h"

namespace voice {

std::string_view ElevenLabsEndpoint() { return ZARNU_HOST_ELEVENLABS; }

std::string_view OpenAIEndpoint() { return ZARNU_HOST_OPENAI; }

std::string_view DruboEndpoint() { return ZARNU_HOST_DRUBO; }

std::string_view DruboWebOrigin() { return ZARNU_DRUBO_WEB_ORIGIN; }

}  // namespace voice
