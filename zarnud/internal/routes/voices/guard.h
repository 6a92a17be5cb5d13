// The profile write guard: a write may not set a provider binding (only
// accepting a candidate does), and may not leave a profile that no engine
// can voice, unless it is a hosted draft waiting for a candidate or holds a
// binding. Pure functions over JSON texts and the request; safe from any
// thread.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_GUARD_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_GUARD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "synth/hosted.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::voicesd {

// The largest profile write.
inline constexpr size_t kMaxProfileBody = size_t{32} << 20;

// The request's whole body, or none after answering 400 "INVALID_REQUEST"
// "could not read the request body".
std::optional<std::string> ReadProfileBody(server::ResponseWriter& w, const server::Request& r);

// Answers 400 "providerBinding is set only by accepting a candidate" and
// returns true when body is an object with a top-level member of that name
// in any letter case.
bool RejectsProviderBindingWrite(server::ResponseWriter& w, std::string_view body);

// The one-level merge of patch into current (both JSON objects): a member
// that is null is removed, any other replaces the member whole.
base::Result<std::string> MergeProfilePatch(std::string_view current, std::string_view patch);

// The decoding error of document, or the refusal of voice resolution for it
// under id; none when it is voiceable.
base::Error VoiceableError(const synth::Hosted* hosted, const std::string& id, std::string_view document);
// VoiceableError, except that hosted drafts and bound profiles pass.
base::Error SavableProfileError(const synth::Hosted* hosted, const std::string& id, std::string_view document);

// 422 "VOICE_NOT_VOICEABLE" with the error's text.
void RefuseUnvoiceable(server::ResponseWriter& w, const base::Error& err);

// Hands r to next with body as its body.
void ForwardWithBody(const server::Handler& next, server::ResponseWriter& w, server::Request& r, std::string body);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_GUARD_H_
