/*
 * Runs git in a project folder and turns its text output into Info and Commit records. ReadInfo
 * and ListCommits first look for a repository, then create one FolderGit, whose constructor
 * settles the environment, the program and the configuration check before the first command of the
 * reading. The output then passes through the small trimming, splitting and parsing helpers.
 * ReadInfo absorbs failures by leaving fields at zero, while ListCommits reports a folder that is
 * no repository and a failed listing as errors.
 */
#include "zarnud/internal/git/git.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include "base/child.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/lookpath.h"
#include "base/utf8.h"
#include "tolqprotocol/git/git_folder.h"
#include "tolqprotocol/git/history_git.h"
#include "zarnud/internal/childenv/childenv.h"

namespace zarnud::git {

// Built on the first call and never deleted, so the returned reference stays valid even while the
// process shuts down. The keys are written in the order listed here.
const jsonx::RecordDesc& Info::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("git_repo", &Info::IsRepo),
      jsonx::Field("git_branch", &Info::Branch, jsonx::kOmitEmpty),
      jsonx::Field("git_commit_count", &Info::CommitCount),
      jsonx::Field("git_dirty", &Info::Dirty),
      jsonx::Field("git_changed_files", &Info::ChangedFiles),
      jsonx::Field("git_has_remote", &Info::HasRemote),
      jsonx::Field("git_has_upstream", &Info::HasUpstream),
      jsonx::Field("git_ahead_count", &Info::AheadCount),
      jsonx::Field("git_behind_count", &Info::BehindCount),
      jsonx::Field("git_added_count", &Info::AddedCount),
      jsonx::Field("git_deleted_count", &Info::DeletedCount),
  });
  return *d;
}

const jsonx::RecordDesc& Commit::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("hash", &Commit::hash),
      jsonx::Field("message", &Commit::message),
      jsonx::Field("timestamp", &Commit::timestamp),
  });
  return *d;
}

// 719,162 days lie between 0001-01-01 and 1970-01-01; times 86,400 seconds, that is the
// 62,135,596,800 subtracted from the epoch.
base::Time ZeroTime() { return base::Time{-62135596800, 0, 0}; }

base::Error CommitTime::MarshalJSON(std::string* out) const {
  base::Result<std::string> text = jsonx::Marshal(base::FormatRFC3339Nano(time));
  if (!text.ok()) return text.error();
  *out = std::move(*text);
  return {};
}

// The time is assigned only after both the JSON string and the date have parsed, so a failure
// leaves the earlier value in place.
base::Error CommitTime::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  std::string s;
  if (base::Error err = jsonx::Unmarshal(text, &s, options)) return err;
  base::Result<base::Time> t = base::ParseRFC3339(s);
  if (!t.ok()) return t.error();
  time = *t;
  return {};
}

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimWhiteSpace(s)); }

// The whole text as a decimal integer with an optional sign.
bool parseInt(std::string_view s, int64_t* out) {
  // std::from_chars takes a leading minus but not a plus, so the plus is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // Requiring the end of the text rejects "12a", where from_chars stops at the "a" but has already
  // stored 12. Callers may therefore use *out only when this returns true. A number too large for
  // int64_t fails through ec.
  return ec == std::errc() && end == s.data() + s.size();
}

// The lines of text split at "\n".
std::vector<std::string_view> lines(std::string_view text) {
  // The pieces are views into text, which must outlive them. Text ending in a newline gives a last
  // empty piece ("a\nb\n" gives "a", "b" and ""), and empty text gives one, so callers skip empty
  // lines.
  std::vector<std::string_view> out;
  for (;;) {
    size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

// git's "%ai" date, "2024-05-01 14:03:09 +0200"; none when it does not read.
std::optional<base::Time> parseISODate(std::string_view s) {
  // Only the layout is checked here: date at 0 to 9, time at 11 to 18, sign at 20, offset digits
  // at 21 to 24. Whether the date and time are real is left to ParseRFC3339.
  if (s.size() != 25 || s[10] != ' ' || s[19] != ' ' || (s[20] != '+' && s[20] != '-')) return std::nullopt;
  for (size_t i = 21; i < 25; i++) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  // "2024-05-01 14:03:09 +0200" becomes "2024-05-01T14:03:09+02:00".
  std::string rfc = std::string(s.substr(0, 10)) + "T" + std::string(s.substr(11, 8)) + std::string(s.substr(20, 3)) +
                    ":" + std::string(s.substr(23, 2));
  base::Result<base::Time> t = base::ParseRFC3339(rfc);
  if (!t.ok()) return std::nullopt;
  return *t;
}

// The git commands of one reading of one folder. The environment and the
// repository's own configuration are checked once, at the start; when
// either fails, every command fails with that error.
class FolderGit {
 public:
  // A constructor cannot return an error, so the first failure is kept in refused_ and the
  // remaining steps are skipped. The program has to be found before the configuration check, which
  // is given its path.
  FolderGit(const base::Context& ctx, std::string folder) : ctx_(ctx), folder_(std::move(folder)) {
    base::Result<std::vector<std::string>> env = childenv::EnvFor(ctx_, {"github"});
    if (!env.ok()) {
      refused_ = env.error();
      return;
    }
    env_ = std::move(*env);
    base::Result<std::string> program = base::LookPath("git");
    if (!program.ok()) {
      refused_ = program.error();
      return;
    }
    program_ = *program;
    refused_ = tolq::checkRepositoryConfig(ctx_, tolq::HistoryGit(program_, folder_));
  }

  // The command's standard output; a non-zero exit is a failure.
  base::Result<std::string> output(const std::vector<std::string>& args) const {
    // This test must come before any command runs: it keeps git out of a folder whose
    // configuration was refused.
    if (refused_) return refused_;
    return run(args);
  }

 private:
  base::Result<std::string> run(const std::vector<std::string>& args) const {
    std::vector<std::string> in_folder = {"-C", folder_};
    in_folder.insert(in_folder.end(), args.begin(), args.end());
    base::ChildSpec spec = tolq::userGitChild(program_, "", in_folder);
    // The environment is put in place before makeReadOnlyGit receives the spec; assigned
    // afterwards, it would overwrite anything that call sets there.
    spec.env = env_;
    tolq::makeReadOnlyGit(&spec);
    base::ChildRun run;
    if (base::Error err = base::RunChild(ctx_, spec, &run)) return err;
    return std::move(run.out);
  }

  base::Context ctx_;
  std::string folder_;
  std::string program_;
  std::vector<std::string> env_;
  base::Error refused_;
};

void countChanges(std::string_view status, Info* info) {
  for (std::string_view line : lines(status)) {
    // Trimming also drops the blank first status column: " D f" becomes "D f", so a deletion only
    // in the work tree is found at entry[0], and one after a staged change ("MD") at entry[1].
    std::string entry = trimmed(line);
    if (entry.empty()) continue;
    info->ChangedFiles++;
    if (entry.starts_with("??")) {
      info->AddedCount++;
    } else if (entry[0] == 'D' || (entry.size() > 1 && entry[1] == 'D')) {
      info->DeletedCount++;
    } else {
      info->AddedCount++;
    }
  }
  info->Dirty = info->ChangedFiles > 0;
}

}  // namespace

bool IsRepo(const std::string& folder) {
  // The folder is opened where the file system walks its spelling, and
  // ".git" looked up in it: joined as text, a spelling the kernel takes
  // could grow past what it takes. O_PATH opens neither for reading, so a
  // .git that is no file or folder (a pipe, a device) is only looked at.
  base::Result<base::File> dir = base::Fs().Open(folder, O_PATH | O_DIRECTORY, 0);
  if (!dir.ok()) return false;
  base::Result<base::File> dot_git = base::Fs().OpenAt(*dir, ".git", O_PATH, 0);
  // The answer is kept in a variable so that both descriptors are closed before returning,
  // whatever the lookup gave.
  bool repo = false;
  if (dot_git.ok()) {
    base::Result<struct stat> st = base::Fs().Fstat(*dot_git);
    repo = st.ok() && (S_ISDIR(st->st_mode) || S_ISREG(st->st_mode));
    (void)base::Fs().Close(*dot_git);
  }
  (void)base::Fs().Close(*dir);
  return repo;
}

bool IsAcceptedRepo(const base::Context& ctx, const std::string& folder) {
  if (!IsRepo(folder)) return false;
  base::Result<std::string> program = base::LookPath("git");
  if (!program.ok()) return true;
  base::Result<tolq::GitFolderState> found = tolq::inspectGitFolder(ctx, *program, folder);
  // Only a definite answer other than kRepository turns the folder down; a failed inspection does
  // not.
  return !found.ok() || *found == tolq::GitFolderState::kRepository;
}

Info ReadInfo(const std::string& folder) { return ReadInfo(base::Background(), folder); }

// The commands are independent up to the remote: one that fails leaves its own fields at zero and
// the next still runs. From there each step needs the one before, so the function returns early.
Info ReadInfo(const base::Context& ctx, const std::string& folder) {
  Info info;
  if (!IsAcceptedRepo(ctx, folder)) return info;
  info.IsRepo = true;
  FolderGit git(ctx, folder);
  // On a detached HEAD git prints "HEAD" as the branch. Before the first commit the command fails
  // and Branch stays empty.
  if (base::Result<std::string> out = git.output({"rev-parse", "--abbrev-ref", "HEAD"}); out.ok()) {
    info.Branch = trimmed(*out);
  }
  if (base::Result<std::string> out = git.output({"rev-list", "--count", "HEAD"}); out.ok()) {
    int64_t n = 0;
    if (parseInt(trimmed(*out), &n)) info.CommitCount = n;
  }
  // With "all", each file in a new folder is an entry of its own: three new files count as three,
  // not as one folder.
  if (base::Result<std::string> out = git.output({"status", "--porcelain", "--untracked-files=all"}); out.ok()) {
    countChanges(*out, &info);
  }
  base::Result<std::string> remotes = git.output({"remote"});
  info.HasRemote = remotes.ok() && !trimmed(*remotes).empty();
  if (!info.HasRemote) return info;
  base::Result<std::string> upstream = git.output({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream.ok() || trimmed(*upstream).empty()) return info;
  info.HasUpstream = true;
  // In "HEAD...@{u}" the left side is the local branch and the right side its upstream. Two local
  // commits and one remote commit print as "2" and "1", so the first number is ahead and the
  // second behind.
  base::Result<std::string> counts = git.output({"rev-list", "--left-right", "--count", "HEAD...@{u}"});
  if (!counts.ok()) return info;
  std::vector<std::string> fields;
  std::string field;
  // The added space ends the last field, which would otherwise never be pushed.
  for (char c : trimmed(*counts) + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() != 2) return info;
  int64_t n = 0;
  if (parseInt(fields[0], &n)) info.AheadCount = n;
  if (parseInt(fields[1], &n)) info.BehindCount = n;
  return info;
}

base::Result<std::vector<Commit>> ListCommits(const std::string& folder, int limit) {
  return ListCommits(base::Background(), folder, limit);
}

// Asks IsRepo rather than IsAcceptedRepo, so a .git that Git refuses gives an empty list instead
// of the "not a git repository" error.
base::Result<std::vector<Commit>> ListCommits(const base::Context& ctx, const std::string& folder, int limit) {
  if (!IsRepo(folder)) return base::Errorf("not a git repository: %s", folder);
  FolderGit git(ctx, folder);
  std::vector<Commit> commits;
  // git log fails in a repository without commits; resolving HEAD first keeps that case from being
  // reported as an error.
  if (!git.output({"rev-parse", "HEAD"}).ok()) return commits;
  int n = limit > 0 ? limit : 50;
  const std::string sep = kSeparator;
  base::Result<std::string> out =
      git.output({"log", base::Sprintf("--max-count=%d", n), "--format=%H" + sep + "%s" + sep + "%ai"});
  if (!out.ok()) return base::Errorf("git log: %w", out.error());
  for (std::string_view raw : lines(base::TrimWhiteSpace(*out))) {
    std::string line = trimmed(raw);
    if (line.empty()) continue;
    size_t first = line.find(sep);
    if (first == std::string::npos) continue;
    // The split uses the first two separators. A subject that contains the separator is cut there,
    // and its remainder lands in the date field.
    size_t second = line.find(sep, first + sep.size());
    if (second == std::string::npos) continue;
    Commit c;
    c.hash = line.substr(0, first);
    c.message = trimmed(std::string_view(line).substr(first + sep.size(), second - first - sep.size()));
    std::optional<base::Time> at = parseISODate(trimmed(std::string_view(line).substr(second + sep.size())));
    // A date that does not parse costs only the time; the commit stays in the list.
    c.timestamp.time = at ? *at : ZeroTime();
    commits.push_back(std::move(c));
  }
  return commits;
}

}  // namespace zarnud::git
