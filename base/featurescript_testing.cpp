/*
 * Builds the long benchmark text by joining strings read from disk. An empty string from readAll
 * stands for both an unreadable and an empty file, and the callers take it as the cue to fall back
 * or give up.
 */
#include "base/featurescript_testing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace benchtest {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the title page ends: after the first blank line that follows it.
size_t bodyStart(const std::string& text) {
  // Without a blank line the offset is 0, so the whole text counts as body.
  size_t at = text.find("\n\n");
  return at == std::string::npos ? 0 : at + 2;
}

// A set variable is the only place tried. Otherwise the search climbs from the parent: /a/b/c
// tries /a/b, /a and /. The root is its own parent, which ends the loop.
std::string corpusScript(const std::string& source_dir) {
  const char* env = std::getenv("ZARNU_CORPUS_DIR");
  if (env != nullptr && *env != '\0') return readAll(std::string(env) + "/Brick-and-Steel.fountain");
  std::filesystem::path dir = std::filesystem::absolute(source_dir);
  while (dir.has_parent_path() && dir != dir.parent_path()) {
    dir = dir.parent_path();
    std::string text = readAll((dir / "shared/corpus/Brick-and-Steel.fountain").string());
    if (!text.empty()) return text;
  }
  return "";
}

}  // namespace

std::string SamplePath(const std::string& source_dir) { return source_dir + "/samples/the-kestrel-frequency.fountain"; }

std::string FeatureScreenplay(const std::string& source_dir) {
  const std::string sample = readAll(SamplePath(source_dir));
  if (sample.empty()) return "";
  const size_t body = bodyStart(sample);
  std::string out = sample;
  for (int i = 1; i < 7; ++i) out += "\n" + sample.substr(body);
  const std::string extra = corpusScript(source_dir);
  out += "\n" + (extra.empty() ? sample.substr(body) : extra.substr(bodyStart(extra)));
  return out;
}

}  // namespace benchtest
