#include "tolqprotocol/transaction/rewind_changes.h"

#include <map>
#include <optional>
#include <set>

#include "base/child.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/git/lfs_storage.h"
#include "tolqprotocol/git/repo_config.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/history/history_layout.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/package_format.h"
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

// Both sides of one path of a raw listing: what Git holds first (the
// index's for `diff-files`, the commit's for `diff-index --cached`) and
// what it holds second (the working file's, or the index's).
struct rawChange {
  gitEntry first;
  gitEntry second;
};

// The paths of a raw listing (`diff-files --raw -z` or `diff-index --cached
// --raw -z`: ":<mode> <mode> <object> <object> <status>" and the path, each
// ended by a NUL) that keep accepts, with both sides of each; an unmerged
// path (status U) is left out, as Git refuses to check it out.
std::map<std::string, rawChange> rawListing(std::string_view listing, bool (*keep)(std::string_view path)) {
  std::map<std::string, rawChange> out;
  const std::vector<std::string_view> fields = gitEntriesZ(listing);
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
    out[std::string(path)] = {{std::string(words[0]), std::string(words[2])},
                              {std::string(words[1]), std::string(words[3])}};
  }
  return out;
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
  const std::vector<std::string_view> fields = gitFieldsZ(*said);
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

bool historyPath(std::string_view path) { return path.starts_with("history/"); }

// What Git holds differently at the story's paths and history/'s, asked
// of Git once for both: the working files against the index (`diff-files`)
// and, for a restore, the commit against the index (`diff-index
// --cached`), each one pass over the index. Unmerged paths are left out.
struct gitListing {
  std::map<std::string, rawChange> files;
  std::map<std::string, rawChange> committed;
};

base::Result<gitListing> listChanges(const base::Context& ctx, const queryGit& git, const std::string& restore_commit) {
  auto listed = [&](std::vector<std::string> args) -> base::Result<std::map<std::string, rawChange>> {
    args.insert(args.end(), storyPathspecs().begin(), storyPathspecs().end());
    args.push_back(std::string(kHistoryPathspec));
    base::Result<std::string> said = askGit(ctx, git, args);
    if (!said.ok()) return said.error();
    return rawListing(*said, [](std::string_view path) {
      return historyPath(path) || (rewoundStoryPath(path) && !invalidSnapshotName(path));
    });
  };
  gitListing out;
  base::Result<std::map<std::string, rawChange>> files = listed({"diff-files", "--raw", "-z", "--"});
  if (!files.ok()) return files.error();
  out.files = std::move(*files);
  if (!restore_commit.empty()) {
    // The commit is asked against the index and the index against the
    // working files, each in one pass: asking the commit against the
    // working files costs Git time that grows with the square of the files.
    base::Result<std::map<std::string, rawChange>> committed =
        listed({"diff-index", "--cached", "--raw", "-z", "--no-renames", restore_commit, "--"});
    if (!committed.ok()) return committed.error();
    out.committed = std::move(*committed);
  }
  return out;
}

// The story paths of a listing, with what Git holds first.
std::map<std::string, gitEntry> storyEntries(const std::map<std::string, rawChange>& listing) {
  std::map<std::string, gitEntry> out;
  for (const auto& [path, change] : listing) {
    if (!historyPath(path)) out[path] = change.first;
  }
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

namespace {

// The story part of gitRewindChanges, from the listing.
base::Result<std::vector<RewoundFile>> storyFilesGitRewinds(const base::Context& ctx, const queryGit& git,
                                                            const std::string& root, const gitListing& listing) {
  // The paths whose working file differs from the index's entry, with what
  // the index holds: each of them Git's command writes (judged by the
  // index's file information, as Git's command judges it). A restore also
  // writes every path whose entry in the commit differs from the index's,
  // whatever the working file holds: Git gives it the commit's entry, and
  // with it a file written anew. A path the commit lacks Git leaves as it
  // is.
  std::map<std::string, gitEntry> entries = storyEntries(listing.files);
  for (auto& [path, e] : storyEntries(listing.committed)) entries[path] = std::move(e);
  // A path Git's command does not hold it keeps as it stands.
  std::erase_if(entries, [](const auto& entry) { return entry.second.mode == "000000"; });
  if (entries.empty()) return std::vector<RewoundFile>();

  std::set<std::string> objects;
  for (const auto& [path, e] : entries) {
    if (regularMode(e.mode)) objects.insert(e.object);
  }
  base::Result<std::map<std::string, std::string>> blobs = blobBytes(ctx, git, objects);
  if (!blobs.ok()) return blobs.error();
  base::Result<std::set<std::string>> lfs = filteredPointers(ctx, git, entries, *blobs);
  if (!lfs.ok()) return lfs.error();

  std::vector<std::string> paths;
  for (const auto& [path, e] : entries) paths.push_back(path);
  base::Result<std::vector<pathState>> found = observe(ctx, root, paths);
  if (!found.ok()) return found.error();
  std::vector<RewoundFile> out;
  out.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const gitEntry& e = entries.at(paths[i]);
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

// Whether Git's object name names none: the side of a raw listing that
// holds nothing.
bool noObject(std::string_view object) { return object.find_first_not_of('0') == std::string_view::npos; }

// A history path the rewind looks at: the entry it leaves there, and the
// blobs Git holds for the path (the entry's first, then the index's where
// a restore gives the path another), any of which may hold its bytes.
struct historyTarget {
  gitEntry entry;
  std::vector<std::string> objects;
};

// The folder of Git LFS's objects in the repository of git (lfs_storage.h:
// the runner has checked that it lies inside the repository).
base::Result<std::string> lfsObjectsDir(const base::Context& ctx, const queryGit& git) {
  base::Result<std::string> common = askGit(ctx, git, {"rev-parse", "--git-common-dir"});
  if (!common.ok()) return common.error();
  base::Result<std::string> listing = askGit(ctx, git, {"config", "--list", "--show-scope", "--null", "--no-includes"});
  if (!listing.ok()) return listing.error();
  std::string dir(base::TrimWhiteSpace(*common));
  if (!base::filepath::IsAbs(dir)) dir = base::filepath::Join({git.root, dir});
  return base::filepath::Join({lfsStorageDir(dir, lfsStorageSetting(*listing)), "objects"});
}

// What Git LFS's store holds for one object.
struct storedObject {
  enum Kind {
    kAbsent,      // nothing at its path
    kFound,       // a regular file of the bytes asked for
    kWrong,       // a regular file of other bytes, or of another size
    kNotRegular,  // a link, a folder, a FIFO, a device or a socket, at its path or on the way
  };
  Kind kind = kAbsent;
  std::string bytes;  // kFound's
  std::string file;   // the object's path
};

// The Git LFS object whose SHA-256 is digest in the folder objects, where
// Git LFS keeps it (<2 digits>/<2 digits>/<64 digits>), of size bytes (a
// pointer gives them) or, where size is negative (only the name is known),
// of the size its streamed hash gives. The store is outside input: the
// object is inspected through the package reader (history/package_reader.h)
// below objects, so that a link, a FIFO or a device is refused before any
// open, and its size is checked before its bytes are read, or its hash
// streamed before they are taken; a file of other bytes is never taken.
base::Result<storedObject> lfsObject(const std::string& objects, std::string_view digest, int64_t size) {
  const std::string_view hex = digestHex(digest);
  storedObject out;
  if (hex.size() < 4) return out;
  const std::string rel = std::string(hex.substr(0, 2)) + "/" + std::string(hex.substr(2, 2)) + "/" + std::string(hex);
  out.file = base::filepath::Join({objects, rel});
  if (packageFileMissing(objects, rel)) return out;
  // Refusals of the reader's own (ErrNotConform) tell what stands there.
  auto judged = [&](const base::Error& err, storedObject::Kind kind) -> base::Result<storedObject> {
    if (!base::Is(err, ErrNotConform())) return err;
    if (packageFileMissing(objects, rel)) return out;  // gone meanwhile
    out.kind = kind;
    return out;
  };
  SnapshotReader reader(objects);
  base::Result<SnapshotReader::Inspected> in = reader.inspect(rel);
  if (!in.ok()) return judged(in.error(), storedObject::kNotRegular);
  if (size >= 0 && in->info.size != size) {
    out.kind = storedObject::kWrong;
    return out;
  }
  if (size < 0) {
    base::Result<SnapshotReader::Digested> d = reader.digest(rel);
    if (!d.ok()) return judged(d.error(), storedObject::kNotRegular);
    if (d->digest != digest) {
      out.kind = storedObject::kWrong;
      return out;
    }
    size = d->size;
  }
  base::Result<std::string> bytes = reader.readAtMost(rel, size);
  if (!bytes.ok()) return judged(bytes.error(), storedObject::kWrong);
  if (static_cast<int64_t>(bytes->size()) != size || snapshotDigest(*bytes) != digest) {
    out.kind = storedObject::kWrong;
    return out;
  }
  out.kind = storedObject::kFound;
  out.bytes = std::move(*bytes);
  return out;
}

// The bytes whose digest is want among the blobs any commit of the
// repository holds at path (a checkpoint that kept the file as its bytes,
// before its history went to Git LFS), or none: asked only where neither
// the entry nor Git LFS's store gives them.
base::Result<std::optional<std::string>> fromCheckpoints(const base::Context& ctx, const queryGit& git,
                                                         const std::string& path, const std::string& want) {
  base::Result<std::string> said = askGit(
      ctx, git, {"log", "--all", "--no-renames", "--raw", "-z", "--no-abbrev", "--format=", "--", ":(literal)" + path});
  if (!said.ok()) return said.error();
  // Every change of the path, ":<mode> <mode> <object> <object> <status>"
  // and the path: the second object is the blob a commit holds there.
  std::set<std::string> objects;
  for (std::string_view field : gitEntriesZ(*said)) {
    if (!field.starts_with(':')) continue;
    std::vector<std::string_view> words;
    for (std::string_view head = field.substr(1); !head.empty();) {
      const size_t space = head.find(' ');
      words.push_back(head.substr(0, space));
      if (space == std::string_view::npos) break;
      head.remove_prefix(space + 1);
    }
    if (words.size() == 5 && regularMode(words[1]) && !noObject(words[3])) objects.insert(std::string(words[3]));
  }
  base::Result<std::map<std::string, std::string>> blobs = blobBytes(ctx, git, objects);
  if (!blobs.ok()) return blobs.error();
  for (auto& [object, bytes] : *blobs) {
    if (snapshotDigest(bytes) == want) return std::optional<std::string>(std::move(bytes));
  }
  return std::optional<std::string>();
}

// path relative to root where it lies below root, else path.
std::string shownPath(const std::string& root, const std::string& path) {
  const std::string clean_root = base::filepath::Clean(root);
  const std::string clean = base::filepath::Clean(path);
  if (clean.size() > clean_root.size() + 1 && clean.starts_with(clean_root) && clean[clean_root.size()] == '/') {
    return clean.substr(clean_root.size() + 1);
  }
  return clean;
}

// What the rewind found of a history file's real bytes in Git LFS's store,
// for the words of its refusal when it found none.
struct storeLook {
  bool pointed = false;  // a blob of the path is a Git LFS pointer to them
  storedObject::Kind kind = storedObject::kAbsent;
  std::string file;  // the store's file, where one stands
};

// Why the real bytes of a history file to write are not on hand: the path,
// whether its file stands (with bytes that do not hash to its name, or
// other than the entry's), what Git LFS's store held, and whether the
// package has a Git remote for git lfs pull to fetch from. Each names the
// path, what to do and that nothing is changed; a Git LFS object not
// downloaded keeps the not-fetched error, wrapped, and says what serves
// the bytes where no remote can.
base::Error bytesNotOnHand(const std::string& root, const std::string& path, bool stands, const storeLook& look,
                           bool remote) {
  const std::string what = stands ? "holds bytes that do not hash to its name" : "is missing";
  const std::string back = "put the file back from a backup of the package";
  if (look.kind == storedObject::kWrong || look.kind == storedObject::kNotRegular) {
    return base::Errorf(
        "tolq: history file %s %s, and Git LFS's copy of its bytes, %s, %s: nothing is changed; move that copy out of "
        "the package, then %s",
        path, what, shownPath(root, look.file),
        look.kind == storedObject::kWrong ? "holds other bytes" : "is not a regular file",
        remote ? "run git lfs pull to fetch it again, or " + back : back);
  }
  if (look.pointed && !stands) {
    if (remote) return base::Errorf("%w: nothing is changed", notFetched(path));
    return base::Errorf(
        "%w: the package has no Git remote for git lfs pull to fetch them from, and no checkpoint holds them: nothing "
        "is changed; %s",
        notFetched(path), back);
  }
  return base::Errorf(
      "tolq: history file %s %s, and neither Git nor its Git LFS store holds %s: nothing is changed; %s", path, what,
      stands ? "the right ones" : "its bytes", back);
}

// The history folder's own path: history/ and a name that no object store
// holds, such as the format marker.
bool outsideObjectStores(std::string_view path) { return !InHistoryObjectStore(path); }

// Whether the marker standing at path is a valid one of a higher
// generation than put (none where put is no marker): it is kept then. What
// stands is read as outside input, no further than a marker's most bytes.
bool higherMarker(SnapshotReader& reader, const std::string& path, const std::optional<std::string>& put) {
  base::Result<std::string> bytes = reader.readAtMost(path, kMaxPackageFormatBytes);
  if (!bytes.ok()) return false;
  const std::optional<PackageFormat> standing = decodePackageFormat(*bytes);
  if (!standing) return false;
  const std::optional<PackageFormat> target = put ? decodePackageFormat(*put) : std::nullopt;
  return !target || standing->generation > target->generation;
}

// The history part of gitRewindChanges, from the listing: the paths Git's
// command would write there, each whose file differs from the index's
// entry by its file information; for a restore, each the commit holds with
// another entry, and none the commit lacks, which the command leaves as
// they stand.
// The index's entry for each of paths (history paths named by their
// digest, so no newline among them) that targets lacks, as `cat-file
// --batch-check` names it: where Git holds it unchanged, the commit of a
// restore holds the same or none. Paths the index lacks are left out.
base::Error addWaitingTargets(const base::Context& ctx, const queryGit& git, const std::vector<std::string>& paths,
                              std::map<std::string, historyTarget>* targets) {
  std::vector<std::string> wanted, names;
  for (const std::string& path : paths) {
    if (targets->count(path) != 0 || path.find('\n') != std::string::npos) continue;
    wanted.push_back(path);
    names.push_back(":" + path);
  }
  if (names.empty()) return base::Error();
  base::Result<std::string> said = askGitOf(ctx, git, {"cat-file", "--batch-check"}, names, '\n');
  if (!said.ok()) return said.error();
  // "<object> <type> <size>" or "<name> missing", one line a name.
  std::string_view rest = *said;
  for (const std::string& path : wanted) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(space + 1, 5) != "blob ") continue;
    const std::string object(line.substr(0, space));
    (*targets)[path] = {{"100644", object}, {object}};
  }
  return base::Error();
}

base::Result<HistoryRewind> historyFilesGitRewinds(const base::Context& ctx, const queryGit& git,
                                                   const std::string& root, const gitListing& listing,
                                                   const std::vector<std::string>& also) {
  std::map<std::string, historyTarget> targets;
  HistoryRewind out;
  for (const auto& [path, c] : listing.files) {
    if (!historyPath(path)) continue;
    out.listed = true;
    if (c.first.mode != kNoMode) targets[path] = {c.first, {c.first.object}};
  }
  for (const auto& [path, c] : listing.committed) {
    if (!historyPath(path)) continue;
    if (c.first.mode == kNoMode) {
      targets.erase(path);
      continue;
    }
    out.entries.push_back({c.first.mode, c.first.object, path});
    historyTarget t{c.first, {c.first.object}};
    if (c.second.mode != kNoMode) t.objects.push_back(c.second.object);
    targets[path] = std::move(t);
  }
  if (base::Error err = addWaitingTargets(ctx, git, also, &targets)) return err;

  // A file that stands stays when its name gives its bytes and they are
  // those bytes, and when it lies in an object store under a name that
  // gives none (a pack, a preimage): the stores only grow. Any other file
  // of history/ (the format marker among them) is the entry's, put back
  // unless it holds those bytes already, or is a valid marker of a higher
  // generation than the one put back (the generation only grows). A
  // missing file is written. History holds no link or submodule of Git's:
  // such an entry writes nothing.
  SnapshotReader reader(root);
  std::vector<std::string> wanted;
  std::set<std::string> standing;                            // of wanted, those whose file stands
  std::map<std::string, SnapshotReader::Digested> compared;  // outside the stores: what stands
  for (const auto& [path, t] : targets) {
    if (!regularMode(t.entry.mode)) continue;
    if (packageFileMissing(root, path)) {
      wanted.push_back(path);
      continue;
    }
    base::Result<SnapshotReader::Inspected> in = reader.inspect(path);
    if (!in.ok()) return in.error();
    const std::string named = HistoryFileNameDigest(path);
    if (named.empty() && !outsideObjectStores(path)) continue;
    base::Result<SnapshotReader::Digested> d = reader.digest(path);
    if (!d.ok()) return d.error();
    if (!named.empty() && d->digest == named) continue;
    if (named.empty()) compared[path] = *d;
    wanted.push_back(path);
    standing.insert(path);
  }
  if (wanted.empty()) return out;

  // The real bytes of each: for a file named by its bytes, a blob Git
  // holds for the path that hashes to the name, or the Git LFS object of
  // that name; for another, the entry's blob, or the Git LFS object its
  // pointer names. A pointer's text is never a history file's bytes.
  std::set<std::string> objects;
  for (const std::string& path : wanted) {
    for (const std::string& object : targets.at(path).objects) {
      if (!noObject(object)) objects.insert(object);
    }
  }
  base::Result<std::map<std::string, std::string>> blobs = blobBytes(ctx, git, objects);
  if (!blobs.ok()) return blobs.error();
  std::optional<std::string> store;
  auto fromStore = [&](std::string_view digest, int64_t size,
                       storeLook* look) -> base::Result<std::optional<std::string>> {
    if (!store) {
      base::Result<std::string> dir = lfsObjectsDir(ctx, git);
      if (!dir.ok()) return dir.error();
      store = std::move(*dir);
    }
    base::Result<storedObject> found = lfsObject(*store, digest, size);
    if (!found.ok()) return found.error();
    if (found->kind == storedObject::kFound) return std::optional<std::string>(std::move(found->bytes));
    if (found->kind != storedObject::kAbsent || look->kind == storedObject::kAbsent) {
      look->kind = found->kind;
      look->file = found->file;
    }
    return std::optional<std::string>();
  };
  for (const std::string& path : wanted) {
    const std::string named = HistoryFileNameDigest(path);
    const std::vector<std::string>& candidates = targets.at(path).objects;
    std::optional<std::string> real;
    storeLook look;
    for (size_t i = 0; i < candidates.size() && !real && (i == 0 || !named.empty()); ++i) {
      auto blob = blobs->find(candidates[i]);
      if (blob == blobs->end()) continue;
      if (!named.empty() && snapshotDigest(blob->second) == named) {
        real = blob->second;
        break;
      }
      const std::optional<pathState> pointer = lfsPointer(blob->second);
      if (!pointer) {
        if (named.empty()) real = blob->second;
        continue;
      }
      if (!named.empty() && pointer->digest != named) continue;
      look.pointed = true;
      base::Result<std::optional<std::string>> stored = fromStore(pointer->digest, pointer->size, &look);
      if (!stored.ok()) return stored.error();
      real = std::move(*stored);
    }
    if (!real && !named.empty() && !look.pointed) {
      // Only the name is known (a pointer would have given the size, and
      // was asked above): the store's object is hashed as a stream first.
      base::Result<std::optional<std::string>> stored = fromStore(named, -1, &look);
      if (!stored.ok()) return stored.error();
      real = std::move(*stored);
    }
    const auto seen = compared.find(path);
    if (!real && seen != compared.end() && path == kPackageFormatPath && higherMarker(reader, path, std::nullopt)) {
      continue;  // a valid marker is not given up for bytes not on hand
    }
    if (!real && look.pointed) {
      // Not downloaded: a checkpoint may hold the bytes themselves.
      const std::string want = !named.empty() ? named : lfsPointer(blobs->at(candidates[0]))->digest;
      base::Result<std::optional<std::string>> kept = fromCheckpoints(ctx, git, path, want);
      if (!kept.ok()) return kept.error();
      real = std::move(*kept);
    }
    if (!real) {
      base::Result<std::string> remotes = askGit(ctx, git, {"remote"});
      const bool remote = !remotes.ok() || !base::TrimWhiteSpace(*remotes).empty();
      return bytesNotOnHand(root, path, standing.count(path) != 0, look, remote);
    }
    if (seen != compared.end()) {
      // Outside the stores: what stands is kept where it holds the entry's
      // bytes, or a valid marker of a higher generation.
      if (seen->second.digest == snapshotDigest(*real)) continue;
      if (path == kPackageFormatPath && higherMarker(reader, path, *real)) continue;
    }
    (standing.count(path) != 0 ? out.mended : out.missing).push_back({path, std::move(*real)});
  }
  return out;
}

}  // namespace

base::Result<GitRewindChanges> gitRewindChanges(const base::Context& ctx, const std::string& root,
                                                const std::string& restore_commit,
                                                const std::vector<std::string>& also) {
  base::Result<queryGit> git = checkedGit(ctx, root);
  if (!git.ok()) return git.error();
  base::Result<gitListing> listing = listChanges(ctx, *git, restore_commit);
  if (!listing.ok()) return listing.error();
  base::Result<std::vector<RewoundFile>> story = storyFilesGitRewinds(ctx, *git, root, *listing);
  if (!story.ok()) return story.error();
  base::Result<HistoryRewind> history = historyFilesGitRewinds(ctx, *git, root, *listing, also);
  if (!history.ok()) return history.error();
  return GitRewindChanges{std::move(*story), std::move(*history)};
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
