#include "tolqprotocol/transaction/rewind_changes.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>

#include "base/child.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/git/repo_config.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/transaction/publish.h"

namespace tolq {

const jsonx::RecordDesc& RewoundFile::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &RewoundFile::path),
      jsonx::Field("found", &RewoundFile::found),
      jsonx::Field("foundSize", &RewoundFile::found_size),
      jsonx::Field("put", &RewoundFile::put),
      jsonx::Field("putSize", &RewoundFile::put_size),
  });
  return *d;
}

namespace {

constexpr std::string_view kLedgerPath = "story/ledger.json";
// What stands at a path that holds something other than a regular file.
constexpr std::string_view kNotRegular = "-";
// The first line of a Git LFS pointer, and the longest pointer.
constexpr std::string_view kLfsPointerVersion = "version https://git-lfs.github.com/spec/v1\n";
constexpr size_t kMaxLfsPointerBytes = 1024;
// What a raw listing gives for the side that holds nothing.
constexpr std::string_view kNoMode = "000000";
// The pathspec of history/, taken literally.
constexpr std::string_view kHistoryPathspec = ":(literal)history";

// What stands at one path.
struct pathState {
  std::string digest;
  int64_t size = 0;
  bool operator==(const pathState&) const = default;
};

bool wellFormedState(std::string_view digest, int64_t size) {
  if (digest.empty() || digest == kNotRegular) return size == 0;
  return WellFormedDigest(digest) && size >= 0;
}

pathState stateOf(const ObservedStoryFile& o) {
  if (o.present) return {o.digest, o.size};
  if (o.invalid) return {std::string(kNotRegular), 0};
  return {};
}

// The parts of a NUL-separated listing, empty ones left out.
std::vector<std::string_view> nulFields(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    if (end != 0) out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The library's identity: these commands commit nothing.
const GitIdentity& queryIdentity() {
  static const GitIdentity* identity = new GitIdentity{"tolq", "", "tolq", ""};
  return *identity;
}

// A git of the library's runner in root whose repository's configuration
// has been checked once: the read-only commands below run through it.
struct queryGit {
  std::string program;
  std::string root;
};

base::Result<queryGit> checkedGit(const base::Context& ctx, const std::string& root) {
  base::Result<std::string> program = base::LookPath("git");
  if (!program.ok()) return base::Errorf("git: %w: ", program.error());
  if (base::Error err = checkRepositoryConfig(ctx, HistoryGit(*program, root))) return base::Errorf("git: %w: ", err);
  return queryGit{*program, root};
}

// Standard output of a read-only git command, given input.
base::Result<std::string> askGit(const base::Context& ctx, const queryGit& git, const std::vector<std::string>& args,
                                 std::optional<std::string> input = {}) {
  base::ChildSpec spec = isolatedGitChild(git.program, git.root, queryIdentity(), args);
  makeReadOnlyGit(&spec);
  spec.keep_stderr = true;
  spec.input = std::move(input);
  base::ChildRun run;
  if (base::Error err = base::RunChild(ctx, spec, &run)) {
    return base::Errorf("git: %w: %s", err, std::string(base::TrimWhiteSpace(run.err)));
  }
  return std::move(run.out);
}

// askGit with each of items on its standard input, each ended by end.
base::Result<std::string> askGitOf(const base::Context& ctx, const queryGit& git, const std::vector<std::string>& args,
                                   const std::vector<std::string>& items, char end) {
  std::string input;
  for (const std::string& item : items) (input += item) += end;
  return askGit(ctx, git, args, std::move(input));
}

// What Git holds at a path (the index's or the commit's), as mode and
// object; a mode of "000000" where it holds nothing.
struct gitEntry {
  std::string mode;
  std::string object;
};

bool regularMode(std::string_view mode) { return mode == "100644" || mode == "100755"; }

// The paths of a raw listing (`diff-files --raw -z` or `diff-index --cached
// --raw -z`: ":<mode> <mode> <object> <object> <status>" and the path, each
// ended by a NUL) that keep accepts, with the first side of each, what Git
// holds (the index's, or the commit's); an unmerged path (status U) is left
// out, as Git refuses to check it out.
std::map<std::string, gitEntry> rawListing(std::string_view listing, bool (*keep)(std::string_view path)) {
  std::map<std::string, gitEntry> out;
  const std::vector<std::string_view> fields = nulFields(listing);
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string_view head = fields[i];
    const std::string_view path = fields[i + 1];
    if (!head.starts_with(':')) break;
    head.remove_prefix(1);
    std::vector<std::string_view> words;
    while (!head.empty()) {
      const size_t space = head.find(' ');
      words.push_back(head.substr(0, space));
      if (space == std::string_view::npos) break;
      head.remove_prefix(space + 1);
    }
    if (words.size() != 5 || words[4].starts_with('U')) continue;
    if (!keep(path)) continue;
    out[std::string(path)] = {std::string(words[0]), std::string(words[2])};
  }
  return out;
}

// The judged story paths of a raw listing.
std::map<std::string, gitEntry> rawEntries(std::string_view listing) {
  return rawListing(listing,
                    [](std::string_view path) { return rewoundStoryPath(path) && !invalidSnapshotName(path); });
}

// The digest and size of the file a Git LFS pointer names, or none when
// bytes are no pointer.
std::optional<pathState> lfsPointer(std::string_view bytes) {
  if (bytes.size() > kMaxLfsPointerBytes || !bytes.starts_with(kLfsPointerVersion) || !bytes.ends_with('\n')) {
    return std::nullopt;
  }
  pathState named;
  bool sized = false;
  std::string_view rest = bytes.substr(kLfsPointerVersion.size());
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (line.starts_with("oid sha256:")) {
      named.digest = std::string(kDigestPrefix) + std::string(line.substr(11));
    } else if (line.starts_with("size ")) {
      std::string_view digits = line.substr(5);
      if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      named.size = std::stoll(std::string(digits));
      sized = true;
    }
  }
  if (!WellFormedDigest(named.digest) || !sized) return std::nullopt;
  return named;
}

// What `cat-file --batch` says of each object asked for, by object name.
base::Result<std::map<std::string, std::string>> blobBytes(const base::Context& ctx, const queryGit& git,
                                                           const std::set<std::string>& objects) {
  std::map<std::string, std::string> out;
  if (objects.empty()) return out;
  base::Result<std::string> said =
      askGitOf(ctx, git, {"cat-file", "--batch"}, std::vector<std::string>(objects.begin(), objects.end()), '\n');
  if (!said.ok()) return said.error();
  std::string_view rest = *said;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view head = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    // "<object> <type> <size>", or "<object> missing".
    const size_t a = head.find(' '), b = head.rfind(' ');
    if (a == std::string_view::npos || a == b) continue;
    const std::string_view digits = head.substr(b + 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const size_t size = std::stoull(std::string(digits));
    if (size + 1 > rest.size()) break;
    if (head.substr(a + 1, b - a - 1) == "blob")
      out[std::string(head.substr(0, a))] = std::string(rest.substr(0, size));
    rest.remove_prefix(size + 1);
  }
  return out;
}

// The paths among paths whose Git attribute "filter" is "lfs".
base::Result<std::set<std::string>> lfsFiltered(const base::Context& ctx, const queryGit& git,
                                                const std::vector<std::string>& paths) {
  std::set<std::string> out;
  if (paths.empty()) return out;
  base::Result<std::string> said = askGitOf(ctx, git, {"check-attr", "-z", "--stdin", "filter"}, paths, '\0');
  if (!said.ok()) return said.error();
  // "<path>\0filter\0<value>\0" for each path.
  std::vector<std::string_view> fields;
  std::string_view rest = *said;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (size_t i = 0; i + 2 < fields.size(); i += 3) {
    if (fields[i + 2] == "lfs") out.insert(std::string(fields[i]));
  }
  return out;
}

// The paths of entries whose blob (its bytes in blobs, by object name) is a
// Git LFS pointer that Git's filter takes at that path: Git's command
// writes there the bytes the pointer names.
base::Result<std::set<std::string>> filteredPointers(const base::Context& ctx, const queryGit& git,
                                                     const std::map<std::string, gitEntry>& entries,
                                                     const std::map<std::string, std::string>& blobs) {
  std::vector<std::string> pointers;
  for (const auto& [path, e] : entries) {
    auto it = blobs.find(e.object);
    if (regularMode(e.mode) && it != blobs.end() && lfsPointer(it->second)) pointers.push_back(path);
  }
  return lfsFiltered(ctx, git, pointers);
}

// What stands now at each path, by position.
base::Result<std::vector<pathState>> observe(const base::Context& ctx, const std::string& root,
                                             const std::vector<std::string>& paths) {
  SnapshotReader reader(root);
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(ctx, reader, paths);
  if (!seen.ok()) return seen.error();
  std::vector<pathState> out;
  out.reserve(seen->size());
  for (const ObservedStoryFile& o : *seen) out.push_back(stateOf(o));
  return out;
}

}  // namespace

const std::vector<std::string>& storyPathspecs() {
  static const auto* specs = new std::vector<std::string>{":(literal)text.fountain", ":(literal)info.json",
                                                          ":(literal)story", ":(literal)graph", ":(literal)assets"};
  return *specs;
}

bool rewoundStoryPath(std::string_view path) {
  if (path == kLedgerPath) return true;
  if (!validStorySnapshotPath(path)) return false;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (isPackageClutter(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

bool validRewoundFile(const RewoundFile& f) {
  return rewoundStoryPath(f.path) && !invalidSnapshotName(f.path) && wellFormedState(f.found, f.found_size) &&
         wellFormedState(f.put, f.put_size);
}

base::Result<std::vector<RewoundFile>> storyFilesGitRewinds(const base::Context& ctx, const std::string& root,
                                                            const std::string& restore_commit) {
  base::Result<queryGit> git = checkedGit(ctx, root);
  if (!git.ok()) return git.error();
  // Only the story's own paths are looked at: a package tracks history/
  // too, whose Git LFS files Git would otherwise filter one by one.
  auto listed = [&](std::vector<std::string> args) -> base::Result<std::map<std::string, gitEntry>> {
    args.insert(args.end(), storyPathspecs().begin(), storyPathspecs().end());
    base::Result<std::string> said = askGit(ctx, *git, args);
    if (!said.ok()) return said.error();
    return rawEntries(*said);
  };
  // The paths whose working file differs from the index's entry, with what
  // the index holds: each of them Git's command writes (judged by the
  // index's file information, as Git's command judges it).
  base::Result<std::map<std::string, gitEntry>> entries = listed({"diff-files", "--raw", "-z", "--"});
  if (!entries.ok()) return entries.error();
  if (!restore_commit.empty()) {
    // A restore also writes every path whose entry in the commit differs
    // from the index's, whatever the working file holds: Git gives it the
    // commit's entry, and with it a file written anew. A path the commit
    // lacks Git leaves as it is. The commit is asked against the index and
    // the index against the working files, each in one pass: asking the
    // commit against the working files costs Git time that grows with the
    // square of the files.
    base::Result<std::map<std::string, gitEntry>> committed =
        listed({"diff-index", "--cached", "--raw", "-z", "--no-renames", restore_commit, "--"});
    if (!committed.ok()) return committed.error();
    for (auto& [path, e] : *committed) (*entries)[path] = std::move(e);
  }
  // A path Git's command does not hold it keeps as it stands.
  std::erase_if(*entries, [](const auto& entry) { return entry.second.mode == "000000"; });
  if (entries->empty()) return std::vector<RewoundFile>();

  std::set<std::string> objects;
  for (const auto& [path, e] : *entries) {
    if (regularMode(e.mode)) objects.insert(e.object);
  }
  base::Result<std::map<std::string, std::string>> blobs = blobBytes(ctx, *git, objects);
  if (!blobs.ok()) return blobs.error();
  base::Result<std::set<std::string>> lfs = filteredPointers(ctx, *git, *entries, *blobs);
  if (!lfs.ok()) return lfs.error();

  std::vector<std::string> paths;
  for (const auto& [path, e] : *entries) paths.push_back(path);
  base::Result<std::vector<pathState>> found = observe(ctx, root, paths);
  if (!found.ok()) return found.error();
  std::vector<RewoundFile> out;
  out.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const gitEntry& e = entries->at(paths[i]);
    pathState put{std::string(kNotRegular), 0};  // a link, a submodule, or an object Git lacks (its command fails)
    if (regularMode(e.mode)) {
      if (auto blob = blobs->find(e.object); blob != blobs->end()) {
        put = lfs->count(paths[i]) != 0
                  ? *lfsPointer(blob->second)
                  : pathState{snapshotDigest(blob->second), static_cast<int64_t>(blob->second.size())};
      }
    }
    // Kept also where the bytes stay: Git removes the file and writes it
    // anew, and a stop in between leaves it missing or short.
    out.push_back({paths[i], (*found)[i].digest, (*found)[i].size, put.digest, put.size});
  }
  return out;
}

namespace {

bool historyPath(std::string_view path) { return path.starts_with("history/"); }

// The size of each blob asked for that Git holds (`cat-file
// --batch-check`), by object name; objects that are missing or no blob are
// left out.
base::Result<std::map<std::string, int64_t>> blobSizes(const base::Context& ctx, const queryGit& git,
                                                       const std::set<std::string>& objects) {
  std::map<std::string, int64_t> out;
  if (objects.empty()) return out;
  base::Result<std::string> said =
      askGitOf(ctx, git, {"cat-file", "--batch-check"}, std::vector<std::string>(objects.begin(), objects.end()), '\n');
  if (!said.ok()) return said.error();
  std::string_view rest = *said;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // "<object> blob <size>", or "<object> missing".
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string_view::npos || a == b || line.substr(a + 1, b - a - 1) != "blob") continue;
    const std::string_view digits = line.substr(b + 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    out[std::string(line.substr(0, a))] = std::stoll(std::string(digits));
  }
  return out;
}

// The object name Git gives each file's bytes as they stand, unfiltered
// (`hash-object --no-filters --stdin-paths`), by position.
base::Result<std::vector<std::string>> rawObjectNames(const base::Context& ctx, const queryGit& git,
                                                      const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  if (paths.empty()) return out;
  base::Result<std::string> said = askGitOf(ctx, git, {"hash-object", "--no-filters", "--stdin-paths"}, paths, '\n');
  if (!said.ok()) return said.error();
  std::string_view rest = *said;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    out.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  if (out.size() != paths.size())
    return base::Errorf("git: hash-object named %d of %d files", out.size(), paths.size());
  return out;
}

}  // namespace

base::Result<HistoryRewind> historyFilesGitRewinds(const base::Context& ctx, const std::string& root,
                                                   const std::string& restore_commit) {
  base::Result<queryGit> git = checkedGit(ctx, root);
  if (!git.ok()) return git.error();
  auto listed = [&](std::vector<std::string> args) -> base::Result<std::map<std::string, gitEntry>> {
    args.push_back(std::string(kHistoryPathspec));
    base::Result<std::string> said = askGit(ctx, *git, args);
    if (!said.ok()) return said.error();
    return rawListing(*said, historyPath);
  };
  // What Git's command would write: each path whose file differs from the
  // index's entry by its file information, with that entry; for a restore,
  // each path the commit holds with another entry, with the commit's, and
  // none the commit lacks, which the command leaves as they stand. Each
  // listing is one pass.
  base::Result<std::map<std::string, gitEntry>> targets = listed({"diff-files", "--raw", "-z", "--"});
  if (!targets.ok()) return targets.error();
  HistoryRewind out;
  if (!restore_commit.empty()) {
    base::Result<std::map<std::string, gitEntry>> committed =
        listed({"diff-index", "--cached", "--raw", "-z", "--no-renames", restore_commit, "--"});
    if (!committed.ok()) return committed.error();
    for (auto& [path, e] : *committed) {
      if (e.mode == kNoMode) {
        targets->erase(path);
        continue;
      }
      out.entries.push_back({e.mode, e.object, path});
      (*targets)[path] = std::move(e);
    }
  }
  std::erase_if(*targets, [](const auto& t) { return t.second.mode == kNoMode; });
  if (targets->empty()) return out;

  // What each entry puts there: the blob's bytes, or, for a Git LFS
  // pointer that Git's filter takes at its path, the bytes it names.
  std::set<std::string> objects;
  for (const auto& [path, e] : *targets) {
    if (regularMode(e.mode)) objects.insert(e.object);
  }
  base::Result<std::map<std::string, int64_t>> sizes = blobSizes(ctx, *git, objects);
  if (!sizes.ok()) return sizes.error();
  std::set<std::string> small;
  for (const auto& [object, size] : *sizes) {
    if (size <= static_cast<int64_t>(kMaxLfsPointerBytes)) small.insert(object);
  }
  base::Result<std::map<std::string, std::string>> bytes = blobBytes(ctx, *git, small);
  if (!bytes.ok()) return bytes.error();
  base::Result<std::set<std::string>> lfs = filteredPointers(ctx, *git, *targets, *bytes);
  if (!lfs.ok()) return lfs.error();

  // A file stands when it is a regular file (reached through real
  // folders) of the entry's mode whose bytes are what the entry puts
  // there; every other path is written.
  SnapshotReader reader(root);
  std::vector<std::string> raw;  // compared by their unfiltered object names
  std::set<std::string> standing;
  for (const auto& [path, e] : *targets) {
    if (!regularMode(e.mode) || sizes->count(e.object) == 0) continue;
    base::Result<SnapshotReader::Inspected> in = reader.inspect(path);
    if (!in.ok() || ((in->info.mode & S_IXUSR) != 0) != (e.mode == "100755")) continue;
    if (lfs->count(path) != 0) {
      const pathState named = *lfsPointer(bytes->at(e.object));
      base::Result<SnapshotReader::Digested> d = reader.digest(path);
      if (d.ok() && d->digest == named.digest && d->size == named.size) standing.insert(path);
    } else if (path.find('\n') == std::string::npos) {
      raw.push_back(path);
    }
  }
  base::Result<std::vector<std::string>> names = rawObjectNames(ctx, *git, raw);
  if (!names.ok()) return names.error();
  for (size_t i = 0; i < raw.size(); ++i) {
    if ((*names)[i] == targets->at(raw[i]).object) standing.insert(raw[i]);
  }
  for (const auto& [path, e] : *targets) {
    if (standing.count(path) == 0) out.writes.push_back(path);
  }
  return out;
}

base::Result<RewindProgress> judgeRewoundFiles(const base::Context& ctx, const std::string& root,
                                               const std::vector<RewoundFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const RewoundFile& f : files) paths.push_back(f.path);
  base::Result<std::vector<pathState>> now = observe(ctx, root, paths);
  if (!now.ok()) return now.error();
  RewindProgress progress{true, true};
  for (size_t i = 0; i < files.size(); ++i) {
    const pathState& s = (*now)[i];
    if (s != pathState{files[i].found, files[i].found_size}) progress.as_found = false;
    if (s != pathState{files[i].put, files[i].put_size}) progress.as_put = false;
  }
  return progress;
}

}  // namespace tolq
