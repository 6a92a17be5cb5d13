/*
 * Lets tests lay out a package on disk, list it and check history files against their names.
 * MisnamedHistoryFiles walks root/history through FilesUnder and rehashes the bytes in process,
 * while Sha256sum takes its digest from an external program. No state is kept between calls.
 */
#include "tolqprotocol/history/history_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sha256.h"
#include "tolqprotocol/history/history_layout.h"

namespace tolq::historytest {

namespace fs = std::filesystem;

void PutFile(const std::string& root, const std::string& rel, std::string_view bytes) {
  const fs::path p = fs::path(root) / rel;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // A fatal assertion returns from PutFile alone; the calling test runs on unless it checks for
  // the failure.
  ASSERT_FALSE(ec) << ec.message();
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // A missing directory gives an empty set, so a package without history has no misnamed files.
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so the second test keeps a link to a directory in the list; the
    // walk does not descend into it.
    if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

std::string Sha256sum(const std::string& path) {
  const std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char buf[128] = {};
  const size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

std::map<std::string, std::string> FixtureFiles() {
  // The take needs its explicit length 12: read as a C string it would end at the first zero byte,
  // leaving the 4 bytes "RIFF".
  return {
      {"text.fountain", "INT. KITCHEN - DAY\n\nAnna pours coffee.\n"},
      {"info.json", "{\n  \"title\": \"Kitchen\"\n}\n"},
      {"story/story.json", "{\n  \"scenes\": [\"scene_01ARZ3NDEKTSV4RRFFQ69G5FAV\"]\n}\n"},
      {"story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV/scene.json", "{\n  \"slugline\": \"INT. KITCHEN - DAY\"\n}\n"},
      {"story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV/audio/take-1.wav", std::string("RIFF\0\0\0\0WAVE", 12)},
      {"assets/characters/character_01ARZ3NDEKTSV4RRFFQ69G5FAW/portrait.png", "\x89PNG\r\n\x1a\n"},
      {"story/character/character_01ARZ3NDEKTSV4RRFFQ69G5FAW/character.json", "{\n  \"name\": \"ANNA\"\n}\n"},
  };
}

std::set<std::string> MisnamedHistoryFiles(const std::string& root) {
  std::set<std::string> out;
  for (const std::string& rel : FilesUnder(root + "/history")) {
    const std::string path = "history/" + rel;
    const std::string named = HistoryFileNameDigest(path);
    // Links are passed over before the open, which would read their target's bytes instead.
    if (named.empty() || fs::is_symlink(root + "/" + path)) continue;
    std::ifstream in(root + "/" + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (base::DigestText(bytes.str()) != named) out.insert(path);
  }
  return out;
}

}  // namespace tolq::historytest
