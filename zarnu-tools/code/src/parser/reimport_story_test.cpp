// A re-import gives the story that a first import of the same draft gives,
// whatever a line became: compared with identifiers replaced by what they
// name (scenes and their headings and locations, every event's kind, text,
// speaker, source lines and timing, the composition's order). The lines
// whose kind did not change keep their identifiers.
//
// The differential test edits the sample and the corpus scripts as a
// writer would, draft after draft, with a seeded generator; each draft is
// re-imported over the last and imported fresh beside it. Settings:
// ZARNU_REIMPORT_SEED (the seed, printed with every failure) and
// ZARNU_REIMPORT_DRAFTS (drafts of each script; a longer run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/forwarding_fs_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/src/identity/identity.h"
#include "zarnu-tools/code/src/parser/consolidate.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/parse.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/parser/writer.h"

namespace tools::parser {
namespace {

template <class T>
std::optional<T> docOf(const std::map<std::string, std::string>& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  T doc;
  if (jsonx::Unmarshal(it->second, &doc, jsonx::Lenient())) return std::nullopt;
  return doc;
}

template <class T>
std::string jsonOf(const T& doc) {
  base::Result<std::string> text = jsonx::Marshal(doc);
  return text.ok() ? *text : "(unencodable)";
}

// The draft as the import parses it, and its composed elements.
struct Parsed {
  ParsedScreenplay sp;
  std::map<std::string, std::vector<ComposedElement>> composed;
};

Parsed parse(const std::string& path) {
  ParseOptions options = DefaultParseOptions();
  FillConsolidationSeams(options);
  Parsed out;
  base::Result<std::string> text = ReadSource(base::Background(), path, options);
  EXPECT_TRUE(text.ok()) << path;
  if (!text.ok()) return out;
  base::Result<ParsedScreenplay> sp = ParseFountain(*text, options);
  EXPECT_TRUE(sp.ok()) << path;
  if (!sp.ok()) return out;
  out.sp = std::move(*sp);
  out.composed = ComposeScenes(out.sp);
  return out;
}

// What an identifier of a character or location names: name, normalised,
// when the package's registry registers that name (or, for a speaker, the
// name of the parsed character whose alias it is) to the identifier, else
// "?" and the profile's name, which no right import gives.
template <class Registry>
std::string named(const Registry& reg, const std::string& id, const std::vector<std::string>& names,
                  const std::string& profile_name) {
  for (const std::string& n : names) {
    if (!n.empty() && reg.Lookup(n).first == id) return tolq::NormalizeName(names.front());
  }
  return "? " + profile_name;
}

// The story of pkg, one line for each scene and each event, identifiers
// replaced by what they name. draft is the script last imported into it.
std::vector<std::string> StoryOf(const std::string& pkg, const Parsed& draft) {
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), pkg);
  if (!data.ok()) return {"unreadable: " + data.error().message()};
  const std::map<std::string, std::string>& files = data->files;
  std::optional<tolq::StoryIndex> index = docOf<tolq::StoryIndex>(files, "story/story.json");
  if (!index || index->compositions.size() != 1) return {"no story index with one composition"};
  std::optional<tolq::Composition> comp =
      docOf<tolq::Composition>(files, "story/composition/" + index->compositions[0] + ".json");
  tolq::CharacterRegistry chars =
      docOf<tolq::CharacterRegistry>(files, "story/character/registry.json").value_or(tolq::CharacterRegistry());
  tolq::LocationRegistry locs =
      docOf<tolq::LocationRegistry>(files, "story/location/registry.json").value_or(tolq::LocationRegistry());
  if (!comp) return {"no composition"};
  std::vector<std::string> out;
  if (comp->segments.size() != draft.sp.scenes.size())
    out.push_back("segments: " + std::to_string(comp->segments.size()));
  std::vector<std::string> listed;
  for (size_t i = 0; i < comp->segments.size() && i < draft.sp.scenes.size(); ++i) {
    const tolq::Segment& seg = comp->segments[i];
    const ParsedScene& scene = draft.sp.scenes[i];
    if (index->scenes.size() <= i || index->scenes[i] != seg.scene_id) out.push_back("scene out of index order");
    tolq::SceneDocument doc = docOf<tolq::SceneDocument>(files, "story/scene/" + seg.scene_id + "/scene.json")
                                  .value_or(tolq::SceneDocument());
    std::string where;
    if (!doc.location_id.empty()) {
      auto profile = docOf<tolq::LocationProfile>(files, "story/location/" + doc.location_id + "/location.json");
      where = named(locs, doc.location_id, {scene.location_name}, profile ? profile->name : "(no profile)");
    }
    doc.id.clear();
    doc.location_id.clear();
    out.push_back("scene " + jsonOf(doc) + " at " + where);
    auto composed = draft.composed.find(std::to_string(scene.index));
    for (size_t k = 0; k < seg.events.size(); ++k) {
      const tolq::PlacedEvent& placed = seg.events[k];
      listed.push_back(placed.id);
      tolq::Event ev = docOf<tolq::Event>(files, "story/event/" + placed.id + "/event.json").value_or(tolq::Event());
      std::string line = std::string(tolq::EventPrefixOf(placed.id)) + " " + std::to_string(placed.start_ms) + "+" +
                         std::to_string(placed.duration_ms);
      if (!ev.character_id.empty()) {
        std::vector<std::string> names;
        if (composed != draft.composed.end() && k < composed->second.size()) {
          const std::string cue = tolq::NormalizeName(composed->second[k].speaker);
          names.push_back(cue);
          for (const auto& [key, c] : draft.sp.characters) {
            for (const std::string& alias : c.aliases) {
              if (tolq::NormalizeName(alias) == cue) names.push_back(key);
            }
          }
        }
        auto profile = docOf<tolq::CharacterProfile>(files, "story/character/" + ev.character_id + "/character.json");
        line += " by " + named(chars, ev.character_id, names, profile ? profile->name : "(no profile)");
      }
      ev.id.clear();
      ev.character_id.clear();
      out.push_back(line + " " + jsonOf(ev));
    }
  }
  if (listed != index->events) out.push_back("index events differ from the composition's");
  return out;
}

// The first difference of two stories, with a little around it.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::ostringstream out;
  out << "first difference at line " << i << ":\n";
  for (size_t j = i > 2 ? i - 2 : 0; j < i + 3; ++j) {
    out << "  re-import: " << (j < a.size() ? a[j] : "(end)") << "\n";
    out << "  fresh:     " << (j < b.size() ? b[j] : "(end)") << "\n";
  }
  return out.str();
}

std::string write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

// The event identifiers of pkg by their text, in story order.
std::multimap<std::string, std::string> eventsByText(const std::string& pkg) {
  std::multimap<std::string, std::string> out;
  const tolq::StoryIndex index = ReadTestDoc<tolq::StoryIndex>(pkg + "/story/story.json");
  for (const std::string& id : index.events) {
    out.emplace(ReadTestDoc<tolq::Event>(pkg + "/story/event/" + id + "/event.json").text, id);
  }
  return out;
}

class ReimportStoryTest : public ::testing::Test {
 protected:
  void SetUp() override { tolq::InitLibrary(); }

  // Imports v1, re-imports v2 over it and imports v2 fresh: the re-import
  // must answer 0 and give the fresh one's story.
  void ExpectSameStory(const std::string& name, const std::string& v1, const std::string& v2) {
    const std::string tag = std::to_string(++n_);
    const std::string pkg = dir_.path() + "/chain" + tag;
    const std::string fresh = dir_.path() + "/fresh" + tag;
    ASSERT_TRUE(ImportStory(base::Background(), write(dir_.path() + "/v1.fountain", v1), pkg, std::nullopt).ok())
        << name;
    before_ = eventsByText(pkg);
    const std::string v2_path = write(dir_.path() + "/v2-" + tag + ".fountain", v2);
    base::Result<StoryImportResult> again = ImportStory(base::Background(), v2_path, pkg, std::nullopt);
    ASSERT_TRUE(again.ok()) << name << ": " << again.error().message();
    base::Result<StoryImportResult> first = ImportStory(base::Background(), v2_path, fresh, std::nullopt);
    ASSERT_TRUE(first.ok()) << name << ": " << first.error().message();
    const Parsed draft = parse(v2_path);
    const std::vector<std::string> reimported = StoryOf(pkg, draft), imported = StoryOf(fresh, draft);
    EXPECT_EQ(reimported, imported) << name << ": " << firstDifference(reimported, imported);
    after_ = eventsByText(pkg);
  }

  // The identifier of the event with text before and after the re-import.
  std::pair<std::string, std::string> idsOf(const std::string& text) const {
    auto a = before_.find(text), b = after_.find(text);
    return {a == before_.end() ? "(none before)" : a->second, b == after_.end() ? "(none after)" : b->second};
  }

  base::ScopedTempDir dir_;
  int n_ = 0;
  std::multimap<std::string, std::string> before_, after_;
};

// Each pair of drafts changes the kind of one line (or of a few); the
// other lines keep their events, and the changed line's event is one of
// its new kind.
TEST_F(ReimportStoryTest, KindChanges) {
  const std::string head = "INT. KITCHEN - DAY\n\nShe hands the phone to Will.\n\n";
  const std::string tail = "\n\nWILL\nHi.\n";
  struct Case {
    const char* name;
    std::string v1, v2;
    std::string changed;  // the text of the line the edit is about
    std::string kind;     // the prefix of its new event; empty: its kind and event stay
  };
  const Case cases[] = {
      {"action to dialogue", head + "It is your mother." + tail, head + "JOSEPHINE\nIt is your mother." + tail,
       "It is your mother.", "dialogue_"},
      {"dialogue to action", head + "JOSEPHINE\nIt is your mother." + tail, head + "It is your mother." + tail,
       "It is your mother.", "action_"},
      {"action to transition", head + "CUT TO BLACK." + tail, head + "> CUT TO BLACK." + tail, "CUT TO BLACK.",
       "transition_"},
      {"transition to action", head + "> CUT TO BLACK." + tail, head + "CUT TO BLACK." + tail, "CUT TO BLACK.",
       "action_"},
      {"a blank line typed under a cue", head + "JOSEPHINE\nIt is your mother." + tail,
       head + "JOSEPHINE\n\nIt is your mother." + tail, "It is your mother.", "action_"},
      {"a parenthetical given to a line", head + "JOSEPHINE\nIt is your mother." + tail,
       head + "JOSEPHINE\n(softly)\nIt is your mother." + tail, "It is your mother.", ""},
      {"dual dialogue", head + "JOSEPHINE\nIt is your mother." + tail,
       head + "JOSEPHINE\nIt is your mother.\n\nWILL ^\nHi.\n", "It is your mother.", ""},
  };
  for (const Case& c : cases) {
    ExpectSameStory(c.name, c.v1, c.v2);
    if (HasFatalFailure()) return;
    for (const std::string kept : {"She hands the phone to Will.", "Hi."}) {
      auto [was, is] = idsOf(kept);
      EXPECT_EQ(is, was) << c.name << ": " << kept;
    }
    auto [was, is] = idsOf(c.changed);
    if (c.kind.empty()) {
      EXPECT_EQ(is, was) << c.name;
    } else {
      EXPECT_NE(is, was) << c.name;
      EXPECT_EQ(is.substr(0, c.kind.size()), c.kind) << c.name;
    }
  }
  // A line made a scene heading: the lines around it keep their events.
  ExpectSameStory("action to heading", head + "In the garden." + tail, head + ".In the garden." + tail);
  EXPECT_EQ(idsOf("Hi.").second, idsOf("Hi.").first);
  // Three action lines given cues on a longer script, as one draft.
  const std::string sample = ReadTestFile(RepoPath("samples/the-kestrel-frequency.fountain"));
  std::string cued = sample;
  int given = 0;
  for (size_t at = cued.find("\n\nINT."); at != std::string::npos && given < 3; at = cued.find("\n\nINT.", at + 2)) {
    const size_t para = cued.find("\n\n", at + 2);
    if (para == std::string::npos) break;
    const std::string line = cued.substr(para + 2, cued.find('\n', para + 2) - para - 2);
    if (std::none_of(line.begin(), line.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) continue;
    cued.insert(para + 2, "JOSEPHINE\n");
    ++given;
  }
  ASSERT_EQ(given, 3);
  ExpectSameStory("three action lines given a cue", sample, cued);
}

// A writer's edits of a Fountain draft, paragraph by paragraph: what comes
// before the first scene heading (the title page) stays as it is.
class DraftEditor {
 public:
  // The draft of text, or, with scenes above 0, of at most that many of
  // its scenes from a place the seed picks (a short draft imports fast).
  DraftEditor(std::string text, uint64_t seed, size_t scenes) : rng_(seed) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    std::vector<std::string> paragraphs;
    std::istringstream in(text);
    std::string line, para;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t") == std::string::npos) {
        if (!para.empty()) paragraphs.push_back(para);
        para.clear();
      } else {
        para += (para.empty() ? "" : "\n") + line;
      }
    }
    if (!para.empty()) paragraphs.push_back(para);
    size_t first = 0;
    while (first < paragraphs.size() && !isHeading(paragraphs[first])) ++first;
    head_.assign(paragraphs.begin(), paragraphs.begin() + static_cast<std::ptrdiff_t>(first));
    std::vector<size_t> headings;
    for (size_t i = first; i < paragraphs.size(); ++i) {
      if (isHeading(paragraphs[i])) headings.push_back(i);
    }
    size_t from = first, to = paragraphs.size();
    if (scenes > 0 && headings.size() > scenes) {
      const size_t start = pick(headings.size() - scenes + 1);
      from = headings[start];
      to = start + scenes < headings.size() ? headings[start + scenes] : paragraphs.size();
    }
    body_.assign(paragraphs.begin() + static_cast<std::ptrdiff_t>(from),
                 paragraphs.begin() + static_cast<std::ptrdiff_t>(to));
    for (const std::string& p : body_) {
      if (isDialogue(p)) names_.push_back(cueName(p));
    }
    names_.insert(names_.end(), {"JOSEPHINE", "WILL", "A STRANGER"});
  }

  // The draft after n more edits; what each did is appended to done.
  std::string Edit(int n, std::vector<std::string>* done) {
    for (int i = 0; i < n; ++i) done->push_back(editOnce());
    return Text();
  }

  std::string Text() const {
    std::string out;
    for (const auto* part : {&head_, &body_}) {
      for (const std::string& p : *part) out += p + "\n\n";
    }
    return out;
  }

 private:
  static std::string firstLine(const std::string& p) { return p.substr(0, p.find('\n')); }
  static bool isHeading(const std::string& p) {
    const std::string l = firstLine(p);
    for (const char* start : {"INT", "EXT", "EST", "I/E"}) {
      if (l.rfind(start, 0) == 0) return true;
    }
    return l.size() > 1 && l[0] == '.' && l[1] != '.';
  }
  static bool isCueLine(const std::string& l) {
    if (l.empty() || l.back() == ':' || std::string("!>#=[/~(").find(l[0]) != std::string::npos) return false;
    bool letter = false;
    for (char ch : l.substr(0, l.find('('))) {
      if (ch >= 'a' && ch <= 'z') return false;
      letter |= ch >= 'A' && ch <= 'Z';
    }
    return letter;
  }
  static bool isDialogue(const std::string& p) {
    return p.find('\n') != std::string::npos && !isHeading(p) && isCueLine(firstLine(p));
  }
  static bool isTransition(const std::string& p) {
    const std::string l = firstLine(p);
    return p.find('\n') == std::string::npos &&
           ((l[0] == '>' && l.back() != '<') || (isCueLine(l) && l.ends_with("TO:")));
  }
  static bool isAction(const std::string& p) {
    return !isHeading(p) && !isDialogue(p) && !isTransition(p) && std::string("#=[/~!").find(p[0]) == std::string::npos;
  }
  static std::string cueName(const std::string& p) {
    std::string l = firstLine(p);
    l = l.substr(0, l.find('('));
    while (!l.empty() && (l.back() == ' ' || l.back() == '^')) l.pop_back();
    return l.empty() ? "WILL" : l;
  }

  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  // A body paragraph for which is holds, or -1.
  template <class Pred>
  int some(Pred is) {
    std::vector<int> found;
    for (size_t i = 0; i < body_.size(); ++i) {
      if (is(i)) found.push_back(static_cast<int>(i));
    }
    return found.empty() ? -1 : found[pick(found.size())];
  }

  std::string editOnce() {
    for (int tries = 0; tries < 20; ++tries) {
      std::string what = tryEdit(pick(13));
      if (!what.empty()) return what;
    }
    body_.push_back("A door bangs somewhere.");
    return "added an action line at the end";
  }

  std::string tryEdit(size_t kind) {
    auto action = [&](size_t i) { return isAction(body_[i]); };
    auto dialogue = [&](size_t i) { return isDialogue(body_[i]); };
    const int n = static_cast<int>(body_.size());
    int i = -1;
    switch (kind) {
      case 0:  // a cue given to an action paragraph
        if ((i = some(action)) < 0) return "";
        body_[i] = names_[pick(names_.size())] + "\n" + body_[i];
        return "cue added at " + std::to_string(i);
      case 1:  // a speech's cue dropped
        if ((i = some(dialogue)) < 0) return "";
        body_[i] = body_[i].substr(body_[i].find('\n') + 1);
        return "cue dropped at " + std::to_string(i);
      case 2:  // an action line made a transition, or a transition put in
        if ((i = some(action)) >= 0 && pick(2) == 0) {
          body_[i] = "> " + firstLine(body_[i]);
          return "action made a transition at " + std::to_string(i);
        }
        i = static_cast<int>(pick(body_.size() + 1));
        body_.insert(body_.begin() + i, pick(2) ? "CUT TO:" : "> SMASH CUT TO BLACK.");
        return "transition put in at " + std::to_string(i);
      case 3:  // a transition made action
        if ((i = some([&](size_t j) { return isTransition(body_[j]); })) < 0) return "";
        body_[i] = body_[i][0] == '>' ? body_[i].substr(body_[i].find_first_not_of("> ")) : "They cut to it.";
        return "transition made action at " + std::to_string(i);
      case 4:  // a paragraph duplicated
        if (n == 0) return "";
        i = static_cast<int>(pick(body_.size()));
        body_.insert(body_.begin() + i + static_cast<int>(pick(2)), body_[i]);
        return "paragraph duplicated at " + std::to_string(i);
      case 5:  // a paragraph deleted
        if (n < 3) return "";
        i = 1 + static_cast<int>(pick(body_.size() - 1));
        body_.erase(body_.begin() + i);
        return "paragraph deleted at " + std::to_string(i);
      case 6:  // two paragraphs swapped
        if (n < 3) return "";
        i = 1 + static_cast<int>(pick(body_.size() - 2));
        std::swap(body_[i], body_[i + 1]);
        return "paragraphs swapped at " + std::to_string(i);
      case 7:  // a speech given to another speaker
        if ((i = some(dialogue)) < 0) return "";
        body_[i] = names_[pick(names_.size())] + body_[i].substr(body_[i].find('\n'));
        return "speaker changed at " + std::to_string(i);
      case 8:  // a parenthetical put under a cue
        if ((i = some(dialogue)) < 0) return "";
        body_[i].insert(body_[i].find('\n') + 1, "(quietly)\n");
        return "parenthetical at " + std::to_string(i);
      case 9:  // a speech made dual with the one before it
        if ((i = some([&](size_t j) { return j > 0 && isDialogue(body_[j]) && isDialogue(body_[j - 1]); })) < 0) {
          return "";
        }
        body_[i].insert(body_[i].find('\n'), " ^");
        return "dual dialogue at " + std::to_string(i);
      case 10:  // a new scene
        i = 1 + static_cast<int>(pick(body_.size()));
        body_.insert(body_.begin() + i, "INT. BACK ROOM " + std::to_string(++scenes_) + " - NIGHT");
        return "new scene at " + std::to_string(i);
      case 11:  // a blank line typed under a cue
        if ((i = some(dialogue)) < 0) return "";
        body_.insert(body_.begin() + i + 1, body_[i].substr(body_[i].find('\n') + 1));
        body_[i] = firstLine(body_[i]);
        return "blank line under the cue at " + std::to_string(i);
      default:  // an action line made a scene heading
        if ((i = some([&](size_t j) { return j > 0 && action(j); })) < 0) return "";
        body_[i] = "." + firstLine(body_[i]);
        return "action made a heading at " + std::to_string(i);
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> head_, body_, names_;
  int scenes_ = 0;
};

// The file system without its flushes to stable storage: what the drafts
// are compared on is what the imports write, not whether it would outlive
// a power loss, and a flush costs more than the import of a short script.
class UnflushedFileSystem final : public base::BatchForwardingFileSystem {
 public:
  base::Error Sync(const base::File&) override { return base::Error(); }
  std::vector<base::Error> SyncAll(std::span<const base::File> files) override {
    return std::vector<base::Error>(files.size());
  }
};

uint64_t setting(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 10);
}

class ReimportDifferentialTest : public CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    tolq::InitLibrary();
  }
  base::ScopedTempDir dir_;
};

// Chains of drafts of each script (a few of its scenes at a time, from
// places the seed picks), one to three edits each, every draft re-imported
// over the last and compared with a first import of the same draft.
// ZARNU_REIMPORT_DRAFTS sets the drafts of each script (seven a chain) and
// ZARNU_REIMPORT_SCENES the scenes a chain starts from (0: all of them).
TEST_F(ReimportDifferentialTest, ChainedDraftsGiveTheStoryOfAFirstImport) {
  const uint64_t seed = setting("ZARNU_REIMPORT_SEED", 152);
  const uint64_t drafts = setting("ZARNU_REIMPORT_DRAFTS", 35);
  const uint64_t scenes = setting("ZARNU_REIMPORT_SCENES", 3);
  constexpr uint64_t kChain = 7;
  UnflushedFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  const std::vector<std::string> scripts = {RepoPath("samples/the-kestrel-frequency.fountain"),
                                            CorpusPath("Brick-and-Steel.fountain"), CorpusPath("Tutorial.fountain")};
  int n = 0;
  for (const std::string& script : scripts) {
    const std::string text = ReadTestFile(script);
    for (uint64_t done_drafts = 0; done_drafts < drafts; ++n) {
      const std::string tag = std::to_string(n);
      const uint64_t chain_seed = seed * 1000 + static_cast<uint64_t>(n);
      DraftEditor editor(text, chain_seed, scenes);
      std::mt19937_64 counts(chain_seed);
      const std::string chain = dir_.path() + "/chain" + tag;
      const std::string start = write(dir_.path() + "/start" + tag + ".fountain", editor.Text());
      ASSERT_TRUE(ImportStory(base::Background(), start, chain, std::nullopt).ok()) << script;
      for (uint64_t d = 1; d <= kChain && done_drafts < drafts; ++d, ++done_drafts) {
        std::vector<std::string> done;
        const std::string draft = editor.Edit(1 + static_cast<int>(counts() % 3), &done);
        const std::string path = write(dir_.path() + "/draft" + tag + ".fountain", draft);
        std::string replay = "seed " + std::to_string(seed) + " (ZARNU_REIMPORT_SEED), " + script + ", chain " + tag +
                             ", draft " + std::to_string(d) + " after:";
        for (const std::string& e : done) replay += " " + e + ";";
        replay += "\n--- the draft ---\n" + draft + "--- end of the draft ---\n";
        const std::string fresh = dir_.path() + "/fresh" + tag;
        base::Result<StoryImportResult> first = ImportStory(base::Background(), path, fresh, std::nullopt);
        ASSERT_TRUE(first.ok()) << "the first import refuses: " << first.error().message() << "\n" << replay;
        base::Result<StoryImportResult> again = ImportStory(base::Background(), path, chain, std::nullopt);
        ASSERT_TRUE(again.ok()) << "the re-import refuses: " << again.error().message() << "\n" << replay;
        const Parsed parsed = parse(path);
        const std::vector<std::string> reimported = StoryOf(chain, parsed), imported = StoryOf(fresh, parsed);
        ASSERT_EQ(reimported, imported) << firstDifference(reimported, imported) << replay;
        std::filesystem::remove_all(fresh);
      }
      std::filesystem::remove_all(chain);
    }
  }
}

}  // namespace
}  // namespace tools::parser
