/*
 * Builds a project's row from its package folder. Get takes the names and the time from the info
 * file, and enrich then adds counts, stage and the migration flag from the story files. Get fails
 * only when no info file can be read or its text does not parse; trouble in the story files leaves
 * the fields concerned unset. The git fields are not read from disk here: SetGit copies them from
 * a git::Info. DefaultProjectsRoot stands apart and picks the folder that holds projects.
 */
#include "zarnud/internal/projects/project.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/context.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/homedir.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/logging/daemon_log.h"

namespace zarnud::projects {

// The row's JSON form, built on first use and kept for the life of the process. author, git_branch
// and analysis_error are left out when empty; the other members are written even when zero or
// false.
const jsonx::RecordDesc& Project::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &Project::ID),
      jsonx::Field("title", &Project::Title),
      jsonx::Field("author", &Project::Author, jsonx::kOmitEmpty),
      jsonx::Field("path", &Project::Path),
      jsonx::Field("scene_count", &Project::SceneCount),
      jsonx::Field("character_count", &Project::CharacterCount),
      jsonx::Field("location_count", &Project::LocationCount),
      jsonx::Field("parsed", &Project::Parsed),
      jsonx::Field("package_stage", &Project::PackageStage),
      jsonx::Field("package_stage_recorded", &Project::PackageStageRecorded),
      jsonx::Field("modified", &Project::Modified),
      jsonx::Field("git_repo", &Project::GitRepo),
      jsonx::Field("git_branch", &Project::GitBranch, jsonx::kOmitEmpty),
      jsonx::Field("git_commit_count", &Project::GitCommitCount),
      jsonx::Field("git_dirty", &Project::GitDirty),
      jsonx::Field("git_changed_files", &Project::GitChangedFiles),
      jsonx::Field("git_has_remote", &Project::GitHasRemote),
      jsonx::Field("git_has_upstream", &Project::GitHasUpstream),
      jsonx::Field("git_ahead_count", &Project::GitAheadCount),
      jsonx::Field("git_behind_count", &Project::GitBehindCount),
      jsonx::Field("git_added_count", &Project::GitAddedCount),
      jsonx::Field("git_deleted_count", &Project::GitDeletedCount),
      jsonx::Field("analysis_error", &Project::AnalysisError, jsonx::kOmitEmpty),
      jsonx::Field("needs_migration", &Project::NeedsMigration),
  });
  return *d;
}

// Overwrites every git field, so a row that is set again keeps nothing from an earlier reading.
void Project::SetGit(const git::Info& info) {
  GitRepo = info.IsRepo;
  GitBranch = info.Branch;
  GitCommitCount = info.CommitCount;
  GitDirty = info.Dirty;
  GitChangedFiles = info.ChangedFiles;
  GitHasRemote = info.HasRemote;
  GitHasUpstream = info.HasUpstream;
  GitAheadCount = info.AheadCount;
  GitBehindCount = info.BehindCount;
  GitAddedCount = info.AddedCount;
  GitDeletedCount = info.DeletedCount;
}

namespace {

// The members of a JSON object; a repeated member's last value wins.
using Members = std::map<std::string, jsonx::RawValue>;

// The member's value when it is a JSON text, else "".
std::string textMember(const Members& m, const std::string& key) {
  auto it = m.find(key);
  // The first character of the raw value tells its type: for {"id": 7} it is '7', so the id
  // becomes "" and the other members still count.
  if (it == m.end() || it->second.text.empty() || it->second.text[0] != '"') return "";
  std::string out;
  if (jsonx::Unmarshal(it->second.text, &out)) return "";
  return out;
}

// The parts of a composition the migration test reads, decoded tolerantly.
struct SegmentEvents {
  // Kept raw because only the number of events matters, so an event of any shape decodes.
  std::vector<jsonx::RawValue> events;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("events", &SegmentEvents::events)});
    return *d;
  }
};
struct CompositionSegments {
  std::vector<SegmentEvents> segments;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("segments", &CompositionSegments::segments)});
    return *d;
  }
};
struct SceneText {
  std::string text;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("text", &SceneText::text)});
    return *d;
  }
};
struct ScreenplayScenes {
  std::vector<SceneText> scenes;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("scenes", &ScreenplayScenes::scenes)});
    return *d;
  }
};

// Needs p->Path and fills the rest from it. The steps are independent: a story index that does not
// load does not stop the stage or the migration test. The background context sets no deadline.
void enrich(Project* p) {
  const base::Context ctx = base::Background();
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(ctx, p->Path, "");
  if (index.ok()) {
    const tolq::StoryIndex& i = *index->Value();
    p->SceneCount = static_cast<int64_t>(i.scenes.size());
    p->CharacterCount = static_cast<int64_t>(i.characters.size());
    p->LocationCount = static_cast<int64_t>(i.locations.size());
  } else if (!base::Is(index.error(), tolq::ErrNotFound())) {
    // A package without an index is passed over silently; any other failure is logged and the row
    // is still returned.
    base::Error err = base::Errorf("read story index in %s: %w", p->Path, index.error());
    logging::DaemonLogLine(base::Sprintf("projects: %v; entity counts ship as zero", err));
  }
  // Only the existence of the file is tested, not its content.
  p->Parsed = base::Fs().Stat(base::filepath::Join({p->Path, "story", "screenplay.json"})).ok();
  base::Result<tolq::StageAnswer> stage = tolq::StageForPackage(ctx, p->Path);
  // Without an answer both stage fields keep their initial values, and nothing is logged.
  if (stage.ok()) {
    p->PackageStage = stage->stage.name;
    p->PackageStageRecorded = stage->recorded;
  }
  p->NeedsMigration = CheckMigrationNeeded(p->Path);
}

}  // namespace

base::Result<Project> Get(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(base::filepath::Join({path, "info.json"}));
  // Any failure to read info.json leads here, not just its absence. An info.json that reads but
  // does not parse is an error below, with no second try on manifest.json.
  if (!text.ok()) text = base::ReadFile(base::filepath::Join({path, "manifest.json"}));
  if (!text.ok()) return base::Errorf("no info.json or manifest.json in %s", path);
  Members info;
  // Decoding into raw members keeps a member of an unexpected type from failing the whole file;
  // textMember then judges each one alone.
  if (base::Error err = jsonx::Unmarshal(*text, &info, jsonx::Lenient())) {
    return base::Errorf("parse project info: %w", err);
  }
  Project p;
  p.Path = path;
  p.ID = textMember(info, "id");
  p.Title = textMember(info, "title");
  p.Author = textMember(info, "author");
  // A missing, non-text or malformed updatedAt leaves Modified at 0, which selects the fallback
  // below.
  if (base::Result<base::Time> at = base::ParseRFC3339(textMember(info, "updatedAt")); at.ok()) {
    p.Modified = at->unix_seconds;
  }
  if (p.Modified == 0) {
    // A folder's modification time moves when an entry directly inside it is added, removed or
    // renamed, not when a file deeper down is edited. If the folder cannot be examined, Modified
    // stays 0.
    if (base::Result<struct stat> st = base::Fs().Stat(path); st.ok()) p.Modified = st->st_mtim.tv_sec;
  }
  enrich(&p);
  return p;
}

// True when at least one composition decodes, no decoded one has an event, and the screenplay has
// a scene with text. For example, a single a.json with one segment and no events, beside a scene
// with text, gives true; adding a b.json with one event gives false. Files that do not read or
// decode never make the answer true.
bool CheckMigrationNeeded(const std::string& path) {
  base::Result<std::vector<base::DirEntry>> entries =
      base::Fs().ReadDir(base::filepath::Join({path, "story", "composition"}));
  if (!entries.ok()) return false;
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  bool decoded = false;
  for (const base::DirEntry& e : *entries) {
    if (S_ISDIR(e.type) || !e.name.ends_with(".json")) continue;
    base::Result<std::string> bytes = base::ReadFile(base::filepath::Join({path, "story", "composition", e.name}));
    if (!bytes.ok()) continue;
    CompositionSegments c;
    // A skipped file does not set decoded, so a folder with nothing but undecodable files gives
    // false.
    if (jsonx::Unmarshal(*bytes, &c, jsonx::Lenient())) continue;
    decoded = true;
    for (const SegmentEvents& s : c.segments) {
      // One event in any segment settles the answer, so the remaining files and the screenplay are
      // not read.
      if (!s.events.empty()) return false;
    }
  }
  if (!decoded) return false;
  base::Result<std::string> bytes = base::ReadFile(base::filepath::Join({path, "story", "screenplay.json"}));
  if (!bytes.ok()) return false;
  ScreenplayScenes screenplay;
  if (jsonx::Unmarshal(*bytes, &screenplay, jsonx::Lenient())) return false;
  return std::any_of(screenplay.scenes.begin(), screenplay.scenes.end(),
                     [](const SceneText& s) { return !s.text.empty(); });
}

// Tries the environment variable, then projects_root in the user's config.json, then
// zarnu/projects in the home folder. The variable comes before the home lookup, so it works
// without a home folder; with neither, the answer is the working directory.
std::string DefaultProjectsRoot() {
  if (const char* root = std::getenv("ZARNU_PROJECTS_ROOT"); root != nullptr && *root != '\0') return root;
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return ".";
  if (base::Result<std::string> text = base::ReadFile(base::filepath::Join({*home, ".zarnu", "config.json"}));
      text.ok()) {
    Members config;
    // A config that does not parse, or whose projects_root is missing, empty or not text, falls
    // through to the default without an error. A value that is found is returned as written, so a
    // relative path stays relative.
    if (!jsonx::Unmarshal(*text, &config, jsonx::Lenient())) {
      std::string root = textMember(config, "projects_root");
      if (!root.empty()) return root;
    }
  }
  return base::filepath::Join({*home, "zarnu", "projects"});
}

}  // namespace zarnud::projects
