// The outside addresses the voice registry knows, fixed when the program is
// built: the default speech endpoints of the hosted providers that have one.
// The OpenAI and drubo ones are the provider catalogue's hosts. Constant;
// safe from several threads.
#ifndef VOICE_ENDPOINTS_H_
#define VOICE_ENDPOINTS_H_

#include <string_view>

namespace voice {

// The HTTPS base address of the ElevenLabs API.
std::string_view ElevenLabsEndpoint();
// The HTTPS base address of the OpenAI API.
std::string_view OpenAIEndpoint();
// The HTTPS base address of the drubo voice gateway's API.
std::string_view DruboEndpoint();

}  // namespace voice

#endif  // VOICE_ENDPOINTS_H_
