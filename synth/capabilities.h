// What the local engines can do: the speech server's /capabilities report,
// with the voices of the Kitten, Pilot and image servers merged in, the
// image engine's description and the accepted controls of each speech
// engine. The three failures of the speech server stay apart by matching
// the wrapped error: ErrCapabilitiesDeadline (no answer within 3 s),
// ErrSpeechNotRunning (no connection) and ErrNoCapabilities (a status other
// than 200, or a body that is not a JSON object). Safe from several threads.
#ifndef SYNTH_CAPABILITIES_H_
#define SYNTH_CAPABILITIES_H_

#include <map>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "synth/adapters.h"
#include "tolqprotocol/jsonx/raw.h"

namespace synth {

// "the speech server did not answer /capabilities within 3s".
const base::Error& ErrCapabilitiesDeadline();
// "the speech server is not running".
const base::Error& ErrSpeechNotRunning();
// "the speech server does not report its capabilities".
const base::Error& ErrNoCapabilities();

// The accepted controls per speech engine, in order.
const std::map<std::string, std::vector<std::string>>& AcceptedControls();

// The combined report: the speech server's members, with "voices", "image"
// and "options" set.
base::Result<std::map<std::string, jsonx::RawValue>> Capabilities(const base::Context& ctx, const Services& services);

}  // namespace synth

#endif  // SYNTH_CAPABILITIES_H_
