/*
 * Builds project records by combining the file system, the package querier and reader, and the
 * text output of git commands. DiscoverProjects lists a directory and lets a few threads draw
 * names from one queue; each name that passes IsTOLQ goes through ReadProjectMetadata, which calls
 * readGitInfo last. The threads share the queue position, the records and the failures under one
 * mutex, and the results are used without it only after the join. Git trouble never fails a
 * record: a command that fails leaves its values at false or 0. The parsers take plain text and
 * run nothing, so they can be tested without a repository.
 */
#include "zarnu-tui/internal/projects/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/child.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/lookpath.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/git_folder.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tui/internal/activity/activity.h"

namespace tui::projects {

namespace {

constexpr size_t kMaxWorkers = 4;
constexpr size_t kReadChunk = 64 * 1024;

bool isBlank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

// "complete" when done, else "incomplete".
domain::ProjectStatus statusOf(bool done) {
  // The constants are turned into an owned string, which is what the record's state fields hold.
  return std::string(done ? domain::kProjectComplete : domain::kProjectIncomplete);
}

// The manifest's non-empty "title", else the folder name; a final ".tolq"
// is cut off either way.
std::string projectTitle(const std::string& path) {
  std::string title;
  base::Result<std::string> manifest = base::ReadFile(base::filepath::Join({path, "manifest.json"}));
  std::map<std::string, jsonx::RawValue> members;
  // Unmarshal gives an error, so "not" means success here. Members are kept raw at first, so an
  // odd value elsewhere in the manifest does not cost the title.
  if (manifest.ok() && !jsonx::Unmarshal(*manifest, &members)) {
    auto it = members.find("title");
    if (it != members.end()) {
      std::string value;
      // A title that is not a string fails to decode and leaves title empty, which leads to the
      // folder name below.
      if (!jsonx::Unmarshal(it->second.text, &value)) title = value;
    }
  }
  if (title.empty()) title = base::filepath::Base(path);
  // Five is the length of ".tolq". This runs after the fallback, so a folder "Night Ferry.tolq"
  // without a manifest title gives "Night Ferry".
  if (base::filepath::Ext(title) == ".tolq") title.resize(title.size() - 5);
  return title;
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
  // Seconds and nanoseconds are added first and then cast, because the system clock's own unit may
  // be coarser than a nanosecond and would not convert implicitly.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// One git command in the package: its standard output, or none when it
// cannot start or fails. It runs read-only: a status or diff beside a
// checkpoint must not take the index's lock from it.
std::optional<std::string> git(const base::Context& ctx, const std::string& program, const std::string& path,
                               const std::vector<std::string>& args) {
  base::ChildSpec spec = tolq::userGitChild(program, path, args);
  tolq::makeReadOnlyGit(&spec);
  base::ChildRun run;
  // An error means none, while a command that succeeds and prints nothing gives an empty string.
  // readGitInfo relies on the difference when it asks for the upstream.
  if (base::RunChild(ctx, spec, &run)) return std::nullopt;
  return std::move(run.out);
}

bool anyText(std::string_view text) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (!isBlank(line)) return true;
  }
  return false;
}

// Whether text is a decimal integer of 0 or more, into *out.
bool nonNegative(std::string_view text, int64_t* out) {
  // Eighteen digits at most stay below the int64_t limit of about 9.2e18, so the sum below cannot
  // overflow. Longer numbers are refused, even those with leading zeros.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Whether text is a decimal integer (a sign allowed), into *out.
bool integer(std::string_view text, int64_t* out) {
  // True for either sign: it only decides whether the first character is cut off. The minus itself
  // is looked at again below.
  bool negative = !text.empty() && (text[0] == '-' || text[0] == '+');
  std::string_view digits = negative ? text.substr(1) : text;
  if (!nonNegative(digits, out)) return false;
  // text[0] exists here, since an empty text has already failed in nonNegative, as has a lone "-".
  if (text[0] == '-') *out = -*out;
  return true;
}

// The lines of the file at path when it opens, without waiting, as a regular
// file.
int64_t regularFileLines(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  base::Result<base::File> opened = base::Fs().Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (!opened.ok()) return 0;
  base::File file = *opened;
  int64_t lines = 0;
  // The type is asked of the open file, not of the path, so what is checked is what is read even
  // if the path is replaced meanwhile.
  base::Result<struct stat> st = base::Fs().Fstat(file);
  if (st.ok() && S_ISREG(st->st_mode)) {
    std::string buf(kReadChunk, '\0');
    char last = '\n';
    bool any = false;
    for (;;) {
      base::Result<size_t> got = base::Fs().Read(file, buf.data(), buf.size());
      // A read error ends the count like the end of the file does; the lines seen so far are kept.
      if (!got.ok() || *got == 0) break;
      lines += std::count(buf.data(), buf.data() + *got, '\n');
      // Kept across chunks, since only the last byte of the whole file matters after the loop.
      last = buf[*got - 1];
      any = true;
    }
    // "a\nb" has one line feed and ends in b, so it counts 2; "a\nb\n" counts 2 as well, and an
    // empty file 0.
    if (any && last != '\n') ++lines;
  }
  base::Error closed = base::Fs().Close(file);
  (void)closed;
  return lines;
}

}  // namespace

bool IsTOLQ(const std::string& path) {
  base::Result<struct stat> st = base::Fs().Stat(path);
  if (!st.ok() || !S_ISDIR(st->st_mode)) return false;
  // The extension alone is enough: such a directory counts even without a manifest.
  if (base::filepath::Ext(path) == ".tolq") return true;
  // Lstat asks only whether the entry exists, so a link whose target is gone counts too.
  return base::Fs().Lstat(base::filepath::Join({path, "manifest.json"})).ok();
}

std::pair<int64_t, int64_t> parseNumstat(std::string_view text) {
  int64_t added = 0, deleted = 0;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (isBlank(line)) continue;
    size_t tab1 = line.find('\t');
    if (tab1 == std::string::npos) continue;
    size_t tab2 = line.find('\t', tab1 + 1);
    int64_t a = 0, d = 0;
    // "12\t3\tscene.txt" gives a = 12 and d = 3. Both columns must parse before either is added,
    // so "-\t-\tcover.png" changes nothing. Without a second tab the rest of the line is taken as
    // the second number.
    if (integer(std::string_view(line).substr(0, tab1), &a) &&
        integer(
            std::string_view(line).substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1),
            &d)) {
      added += a;
      deleted += d;
    }
  }
  return {added, deleted};
}

int64_t countChangedFilesFromPorcelain(std::string_view text) {
  int64_t n = 0;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) n += isBlank(line) ? 0 : 1;
  return n;
}

std::pair<int64_t, int64_t> parseAheadBehind(std::string_view text) {
  std::istringstream fields{std::string(base::TrimWhiteSpace(text))};
  std::vector<std::string> parts;
  for (std::string f; fields >> f;) parts.push_back(f);
  int64_t behind = 0, ahead = 0;
  // "2\t5" gives behind 2 and ahead 5. One bad field voids both, so a half-read pair never shows.
  if (parts.size() != 2 || !nonNegative(parts[0], &behind) || !nonNegative(parts[1], &ahead)) return {0, 0};
  return {behind, ahead};
}

int64_t countUntrackedAddedLines(const std::string& path, std::string_view listing) {
  int64_t lines = 0;
  std::istringstream names{std::string(listing)};
  for (std::string name; std::getline(names, name);) {
    std::string_view trimmed = base::TrimWhiteSpace(name);
    if (trimmed.empty()) continue;
    lines += regularFileLines(base::filepath::Join({path, trimmed}));
  }
  return lines;
}

GitInfo readGitInfo(const base::Context& ctx, const std::string& path) {
  GitInfo info;
  base::Result<struct stat> dot_git = base::Fs().Stat(base::filepath::Join({path, ".git"}));
  // Git would otherwise search the parent folders and report on a repository around the package. A
  // ".git" that is a file, as linked worktrees have, does not count either.
  if (!dot_git.ok() || !S_ISDIR(dot_git->st_mode)) return info;
  base::Result<std::string> program = base::LookPath("git");
  if (!program.ok()) return info;
  // A folder that a stopped git init left, or any other that Git refuses,
  // holds no repository.
  base::Result<tolq::GitFolderState> found = tolq::inspectGitFolder(ctx, *program, path);
  // Only a definite other answer stops here; when the inspection itself fails, the folder is still
  // treated as a repository.
  if (found.ok() && *found != tolq::GitFolderState::kRepository) return info;
  // Set before the configuration check, so a refused repository is still reported as one, with the
  // other values at their defaults.
  info.repo = true;
  // Must stay ahead of the git commands below, which would act on the repository's own
  // configuration.
  if (base::Error err = tolq::checkRepositoryConfig(ctx, tolq::HistoryGit(*program, path))) {
    activity::Warn("git status skipped", {{"path", path}, {"error", err}});
    return info;
  }
  if (std::optional<std::string> remotes = git(ctx, *program, path, {"remote"})) info.has_remote = anyText(*remotes);
  if (info.has_remote) {
    // rev-parse fails when the branch has no upstream, so success alone is the answer and the
    // printed name is dropped.
    info.has_upstream =
        git(ctx, *program, path, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"}).has_value();
  }
  if (info.has_upstream) {
    if (std::optional<std::string> counts =
            git(ctx, *program, path, {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"})) {
      // The upstream is on the left of the range, so the first number counts commits only it has
      // (behind) and the second those only HEAD has (ahead). The tie must keep that order.
      std::tie(info.behind, info.ahead) = parseAheadBehind(*counts);
    }
  }
  // With "all", each file in a new folder has its own line; by default Git would print one line
  // for the folder.
  if (std::optional<std::string> status =
          git(ctx, *program, path, {"status", "--porcelain", "--untracked-files=all"})) {
    info.changed_files = countChangedFilesFromPorcelain(*status);
  }
  // The first diff covers changes not yet staged, the second the staged ones. A file with both
  // kinds is counted in both.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"diff", "--numstat"}, {"diff", "--cached", "--numstat"}}) {
    if (std::optional<std::string> numstat = git(ctx, *program, path, args)) {
      auto [added, deleted] = parseNumstat(*numstat);
      info.added += added;
      info.deleted += deleted;
    }
  }
  // git diff leaves untracked files out, so their lines are counted from the files themselves and
  // added as new.
  if (std::optional<std::string> untracked = git(ctx, *program, path, {"ls-files", "--others", "--exclude-standard"})) {
    info.added += countUntrackedAddedLines(path, *untracked);
  }
  return info;
}

base::Result<domain::Project> ReadProjectMetadata(const base::Context& ctx, domain::ProjectQuerier& querier,
                                                  domain::PackageStatusReader& reader, const std::string& path) {
  base::Result<struct stat> st = base::Fs().Stat(path);
  if (!st.ok()) return base::Errorf("failed to stat project: %w", st.error());
  domain::Project p;
  p.path = path;
  p.title = projectTitle(path);
  p.last_modified = modified(*st);
  base::Result<domain::ProjectSummary> summary = querier.QueryProjectSummary(ctx, path);
  // Checked before the summary's own error, so that a cancelled query is not taken for a package
  // whose state is unknown.
  if (base::Error err = ctx.Err()) return err;
  if (!summary.ok()) {
    // Other errors leave parsed and ingested empty, meaning unknown, and the record is still
    // returned. FillIngestStates can later try such a row again.
    if (base::Is(summary.error(), tolq::ErrNotFound())) {
      p.parsed = std::string(domain::kProjectIncomplete);
      p.ingested = std::string(domain::kProjectIncomplete);
    }
  } else {
    p.scene_count = summary->scenes;
    p.character_count = summary->characters;
    p.location_count = summary->locations;
    // Asked only after a good summary. If it fails while the context still runs, the counts stay
    // and both states remain empty.
    base::Result<domain::PackageStatus> status = reader.QueryPackageStatus(ctx, path);
    if (status.ok()) {
      p.parsed = statusOf(status->has_parsed_content);
      p.ingested = statusOf(status->entities_addressable);
    } else if (base::Error err = ctx.Err()) {
      return err;
    }
  }
  GitInfo git = readGitInfo(ctx, path);
  p.git_repo = git.repo;
  p.git_has_remote = git.has_remote;
  p.git_has_upstream = git.has_upstream;
  p.git_ahead_count = git.ahead;
  p.git_behind_count = git.behind;
  p.git_changed_files = git.changed_files;
  p.git_added_count = git.added;
  p.git_deleted_count = git.deleted;
  return p;
}

void FillIngestStates(const base::Context& ctx, domain::PackageStatusReader& reader,
                      std::vector<domain::Project>* rows) {
  for (domain::Project& p : *rows) {
    if (!p.ingested.empty()) continue;
    base::Result<domain::PackageStatus> status = reader.QueryPackageStatus(ctx, p.path);
    // A failure is passed over, so one unreadable package does not keep the later rows from being
    // filled.
    if (status.ok()) p.ingested = statusOf(status->entities_addressable);
  }
}

base::Result<std::vector<domain::Project>> DiscoverProjects(const base::Context& ctx, domain::ProjectQuerier& querier,
                                                            domain::PackageStatusReader& reader,
                                                            const std::string& dir) {
  base::Result<struct stat> st = base::Fs().Stat(dir);
  if (!st.ok() || !S_ISDIR(st->st_mode)) return base::Errorf("projects directory not found: %s", dir);
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return base::Errorf("failed to read projects directory: %w", entries.error());
  // Fixes the order in which names are handed out; the order of the result comes from the last
  // sort.
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  std::vector<std::string> work;
  for (const base::DirEntry& e : *entries) {
    if (S_ISDIR(e.type)) work.push_back(e.name);
  }

  std::mutex mu;
  size_t next = 0;                     // guarded by mu: the next unit of work
  std::vector<domain::Project> found;  // guarded by mu
  std::vector<base::Error> failures;   // guarded by mu
  auto worker = [&] {
    for (;;) {
      // Looked at before each name, so an ended context stops a worker from taking more work.
      if (ctx.Done()) return;
      std::string name;
      {
        std::lock_guard<std::mutex> hold(mu);
        if (next == work.size()) return;
        // Taking the name and moving next under one lock gives each name to exactly one worker.
        // The lock is released before the slow reading starts.
        name = work[next++];
      }
      std::string path = base::filepath::Join({dir, name});
      base::Result<struct stat> own = base::Fs().Lstat(path);
      // IsTOLQ follows links, so this Lstat is what keeps links to directories out, also when the
      // entry has changed since the listing.
      if (!own.ok() || !S_ISDIR(own->st_mode) || !IsTOLQ(path)) continue;
      base::Result<domain::Project> project = ReadProjectMetadata(ctx, querier, reader, path);
      // Held only to store the result; the package was read without the lock, so workers can read
      // at the same time.
      std::lock_guard<std::mutex> hold(mu);
      if (project.ok()) {
        found.push_back(std::move(*project));
      } else {
        failures.push_back(base::Errorf("failed to read project %s: %w", name, project.error()));
      }
    }
  };
  std::vector<std::thread> workers;
  // The bound counts all entries, plain files too, so there may be more workers than names; a
  // spare one finds the queue empty and returns.
  for (size_t i = 0; i < std::min(entries->size(), kMaxWorkers); ++i) {
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the workers started take the whole queue
    }
  }
  // When no thread could be started, the calling thread works through the queue itself.
  if (workers.empty() && !work.empty()) worker();
  // The workers refer to this function's locals, so they must end before it returns. After the
  // join, found and failures are read without the lock.
  for (std::thread& t : workers) t.join();

  // Printed from one thread after the join, so warnings from different workers do not mix.
  for (const base::Error& err : failures) std::fputs(base::Sprintf("Warning: %v\n", err).c_str(), stderr);
  std::sort(found.begin(), found.end(),
            [](const domain::Project& a, const domain::Project& b) { return a.last_modified > b.last_modified; });
  return found;
}

}  // namespace tui::projects
