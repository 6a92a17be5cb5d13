/*
 * Tries the places for the command in a fixed order and returns the first hit, reading the
 * environment anew each time.
 */
#include "zarnud/internal/providerlink/edge_tts.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/lookpath.h"

namespace zarnud::api {

namespace {

// The path exists and is not a folder.
bool fileAt(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string FindEdgeTTSBinary() {
  if (const char* named = std::getenv("ZARNU_EDGE_TTS_BIN"); named != nullptr && *named != '\0') {
    // A variable that is set decides alone: a bad path gives "" and neither HOME nor PATH is
    // tried.
    return fileAt(named) ? named : "";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::string local = std::string(home) + "/.local/bin/edge-tts";
    if (fileAt(local)) return local;
  }
  base::Result<std::string> found = base::LookPath("edge-tts");
  return found.ok() ? *found : "";
}

}  // namespace zarnud::api
