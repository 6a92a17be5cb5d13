// The built-in voices: the stock voices of the hosted speech provider that
// a certified stock-speech profile can speak and a held key can reach,
// paged through the provider anew on every call (at most 50 pages of 100
// voices per listing target; a longer list fails rather than being served
// in part). Keeps no state between calls; safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_BUILTIN_SOURCE_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_BUILTIN_SOURCE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "custody/status.h"
#include "synth/hosted.h"

namespace zarnud::voicesd {

inline constexpr int kBuiltinMaxPages = 50;
inline constexpr int kBuiltinPageSize = 100;

// "built-in voice listing passed its page bound".
const base::Error& ErrBuiltinPageBound();

// The custody status of a provider's credential.
using CustodyStatusFunc = std::function<base::Result<custody::Status>(const base::Context&, const std::string&)>;

// The stock voices offered now, and why none can be added (empty when ready).
struct BuiltinOffer {
  std::vector<synth::ProviderVoiceRef> voices;
  std::string reason;
};

struct BuiltinVoiceSource {
  std::shared_ptr<const synth::Hosted> hosted;
  CustodyStatusFunc custody;

  // Every listing target with a stock-speech profile and a held key, listed.
  base::Result<BuiltinOffer> Discover(const base::Context& ctx) const;
  // The stock voices of one target that a certified profile speaks; a failed
  // page is "built-in voice listing failed[: <category> <detail>]".
  base::Result<std::vector<synth::ProviderVoiceRef>> List(const base::Context& ctx, const synth::ProviderRef& provider,
                                                          const synth::VoiceScope& scope) const;
};

// The hosted speech route that can speak a stock voice, or none.
std::optional<synth::ProviderRef> StockSpeechProvider(const std::shared_ptr<const synth::Hosted>& hosted,
                                                      const synth::ProviderVoiceRef& voice);

}  // namespace zarnud::voicesd

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_BUILTIN_SOURCE_H_
