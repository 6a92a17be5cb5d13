// The project row: the summary of one story package that the daemon's
// clients list and open (title, counts, stage, modification time, Git
// state), read from the package's files on every call. Get never shares
// state; every function here is safe from any thread.
//
//   base::Result<projects::Project> row = projects::Get(path);
//   if (!row.ok()) return row.error();  // "no info.json or manifest.json in ..."
#ifndef ZARNUD_INTERNAL_PROJECTS_PROJECT_H_
#define ZARNUD_INTERNAL_PROJECTS_PROJECT_H_

#include <cstdint>
#include <string>

#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/git/git.h"

namespace zarnud::projects {

// One row of the project list. Only "author", "git_branch" and
// "analysis_error" are left out, when empty; every other key is written.
struct Project {
  std::string ID;                     // "id": the info file's "id"
  std::string Title;                  // "title"
  std::string Author;                 // "author", left out when empty
  std::string Path;                   // "path": the folder the row was read from
  int64_t SceneCount = 0;             // "scene_count": identifiers in the story index
  int64_t CharacterCount = 0;         // "character_count"
  int64_t LocationCount = 0;          // "location_count"
  bool Parsed = false;                // "parsed": story/screenplay.json exists
  std::string PackageStage;           // "package_stage"
  bool PackageStageRecorded = false;  // "package_stage_recorded"
  int64_t Modified = 0;               // "modified": Unix seconds
  bool GitRepo = false;               // "git_repo" ... "git_deleted_count": the Git
  std::string GitBranch;              // wrapper's information, filled only while
  int64_t GitCommitCount = 0;         // project history is on
  bool GitDirty = false;
  int64_t GitChangedFiles = 0;
  bool GitHasRemote = false;
  bool GitHasUpstream = false;
  int64_t GitAheadCount = 0;
  int64_t GitBehindCount = 0;
  int64_t GitAddedCount = 0;
  int64_t GitDeletedCount = 0;
  std::string AnalysisError;    // "analysis_error": only on a row that could not be read
  bool NeedsMigration = false;  // "needs_migration"

  bool operator==(const Project&) const = default;
  static const jsonx::RecordDesc& JsonFields();

  // Copies the Git wrapper's information into the row.
  void SetGit(const git::Info& info);
};

// The row of the project at path. The info file is info.json, else
// manifest.json ("no info.json or manifest.json in %s"), a JSON object
// ("parse project info: %w"); "id", "title" and "author" are copied when
// they are texts; "modified" is "updatedAt" when it is RFC 3339, else the
// folder's modification time. Then the counts of the story index (zero
// without one; an index that does not read is logged), whether the
// screenplay view exists, the package stage and the migration test. The
// Git fields stay zero.
base::Result<Project> Get(const std::string& path);

// Whether the package needs the composition migration: its compositions in
// story/composition decode but place no event, while story/screenplay.json
// still has a scene with text. Any read failure answers false.
bool CheckMigrationNeeded(const std::string& path);

// Where new projects go: $ZARNU_PROJECTS_ROOT when set; "." without a home
// folder; "projects_root" of ~/.zarnu/config.json when it is a non-empty
// text (that file, whatever ZARNUD_CONFIG_PATH says); else
// ~/zarnu/projects. Nothing is created.
std::string DefaultProjectsRoot();

}  // namespace zarnud::projects

#endif  // ZARNUD_INTERNAL_PROJECTS_PROJECT_H_
