// The outside addresses the voice registry knows, fixed when the program is
// built: the default speech endpoints of the hosted providers that have one
// (the OpenAI and drubo ones are the provider catalogue's hosts) and the
// public web site of the drubo voice gateway. Constant; safe from several
// threads.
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
// The scheme and host of the drubo gateway's public web site, without a
// trailing "/": the origin of its voice pages, clips and static catalogue.
std::string_view DruboWebOrigin();

}  // namespace voice

#endif  // VOICE_ENDPOINTS_H_
