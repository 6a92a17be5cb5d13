/*
 * Finds the repository and the corpus from the working directory and turns parsed scenes into
 * lines of text that tests can compare. Paths build on RepoRoot, and CorpusTest decides from
 * CorpusDir whether a corpus test runs, is skipped or fails. Describe shows elements as parsed,
 * Projection evens out what other formats cannot carry, and LostLines checks the parse against its
 * source text.
 */
#include "zarnu-tools/code/src/parser/testdata_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/blanking.h"
#include "zarnu-tools/code/src/parser/readertext.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view KindName(ElementType t) {
  switch (t) {
    case ElementType::kSceneHeading:
      return "heading";
    case ElementType::kCharacter:
      return "cue";
    case ElementType::kDialogue:
      return "dialogue";
    case ElementType::kAction:
      return "action";
    case ElementType::kTransition:
      return "transition";
    case ElementType::kCentered:
      return "centered";
    case ElementType::kParenthetical:
      return "paren";
    case ElementType::kLyric:
      return "lyric";
    default:
      return "unknown";
  }
}

}  // namespace

const std::string& CorpusDir() {
  // Worked out once per process, so a later change of the environment or working directory has no
  // effect.
  static const std::string dir = [] {
    // A variable set to the empty string counts as unset.
    if (const char* env = std::getenv("ZARNU_CORPUS_DIR"); env != nullptr && *env != '\0') {
      return std::string(env);
    }
    std::string up = RepoRoot();
    // The search begins at the repository's parent: from /w/a/repo it tries /w/a, /w and then /,
    // which ends the loop. With no repository root the loop does not run and the result is empty.
    while (!up.empty() && up != "/") {
      up = up.substr(0, up.rfind('/'));
      if (up.empty()) up = "/";
      std::string candidate = (up == "/" ? "" : up) + "/shared/corpus";
      if (IsDir(candidate)) return candidate;
    }
    return std::string();
  }();
  return dir;
}

std::string CorpusPath(const std::string& name) { return CorpusDir() + "/" + name; }

void CorpusTest::SetUp() {
  // A folder named by ZARNU_CORPUS_DIR is returned unchecked, so its existence is tested here.
  if (!CorpusDir().empty() && IsDir(CorpusDir())) return;
  const std::string missing = CorpusDir().empty()
                                  ? "no shared/corpus beside the repository or above it, and no ZARNU_CORPUS_DIR"
                                  : "no corpus at " + CorpusDir();
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string_view(ci) == "true") {
    FAIL() << missing << " (under CI=true the corpus tests must run)";
  }
  // Skipping in SetUp keeps the test body from running, so bodies may rely on the corpus being
  // there.
  GTEST_SKIP() << missing;
}

std::string RepoRoot() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return {};
  std::string dir = buf;
  for (;;) {
    if (IsDir(dir + "/base") && IsDir(dir + "/tolqprotocol")) return dir;
    std::string up = base::filepath::Dir(dir);
    // The parent of the top folder is itself, which ends the climb.
    if (up == dir) return {};
    dir = up;
  }
}

std::string RepoPath(std::string_view relative) { return base::filepath::Join({RepoRoot(), relative}); }

std::string ReadTestFile(const std::string& path) {
  base::Result<std::string> r = base::ReadFile(path);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

std::vector<std::string> Describe(const ParsedScene& scene) {
  std::vector<std::string> out;
  for (const SceneElement& e : scene.elements) {
    std::string line(KindName(e.type));
    if (!e.character.empty()) line += "[" + e.character + "]";
    if (e.simultaneous) line += "^";
    line += ": ";
    line += e.text;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> DescribeAll(const ParsedScreenplay& sp) {
  std::vector<std::string> out;
  for (const ParsedScene& s : sp.scenes) {
    std::vector<std::string> d = Describe(s);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

std::vector<std::string> LostLines(std::string_view text, const ParsedScreenplay& sp) {
  std::vector<std::string> lost;
  // Without a scene there is no first heading to count from, and scenes[0] below would not exist.
  if (sp.scenes.empty()) return lost;
  std::string clean = ToValidUTF8(text);
  // Notes and boneyards must be blanked before lines are counted, and their line breaks must
  // survive, since the numbers are matched with each element's line_num.
  StripBoneyard(clean);
  StripNotes(clean);
  // A multimap, because one line can give several elements. The views point into sp, which
  // outlives this call.
  std::multimap<int64_t, std::string_view> texts;
  for (const ParsedScene& s : sp.scenes) {
    for (const SceneElement& e : s.elements) texts.emplace(e.line_num, e.text);
  }
  std::string_view rest = clean;
  int64_t number = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++number;
    std::string_view t = base::TrimWhiteSpace(line);
    // Text above the first heading, such as the title page, belongs to no scene and is not
    // reported.
    if (number < sp.scenes[0].heading_line || t.empty()) continue;
    if (t.size() >= 3 && t.find_first_not_of('=') == std::string_view::npos) continue;  // page break
    if (t[0] == '#' || t[0] == '=') continue;                                           // sections and synopses
    bool found = false;
    auto [lo, hi] = texts.equal_range(number);
    // One matching element keeps the line. Speech joined around a wryly need not occur in it:
    // "Hello (sighs) ." gives "Hello.", which is not found, but "(sighs)" is.
    for (auto it = lo; it != hi && !found; ++it) found = t.find(it->second) != std::string_view::npos;
    if (!found) lost.push_back("line " + std::to_string(number) + ": " + std::string(t));
  }
  return lost;
}

std::vector<std::string> Projection(const ParsedScene& scene) {
  std::vector<std::string> out;
  for (const SceneElement& e : scene.elements) {
    ElementType type = e.type == ElementType::kLyric ? ElementType::kAction : e.type;
    std::string line(KindName(type));
    if (!e.character.empty()) line += "[" + e.character + "]";
    if (e.simultaneous) line += "^";
    // Headings use the slugline, so a forcing full stop or a scene number makes no difference
    // between two renderings.
    line += ": " + (type == ElementType::kSceneHeading ? scene.slugline : LiftEmphasis(e.text).text);
    out.push_back(line);
  }
  return out;
}

}  // namespace tools::parser
