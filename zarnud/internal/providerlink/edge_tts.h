// Where the edge-tts command is on this machine, looked up afresh on each
// call. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_PROVIDERLINK_EDGE_TTS_H_
#define ZARNUD_INTERNAL_PROVIDERLINK_EDGE_TTS_H_

#include <string>

namespace zarnud::api {

// The path of the edge-tts command, or "": ZARNU_EDGE_TTS_BIN when it is set
// and not empty (only that, and only when it names something that is not a
// folder), else $HOME/.local/bin/edge-tts when it is there and not a folder,
// else "edge-tts" on PATH.
std::string FindEdgeTTSBinary();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_PROVIDERLINK_EDGE_TTS_H_
