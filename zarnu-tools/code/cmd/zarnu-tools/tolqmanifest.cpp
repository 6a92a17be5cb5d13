// The recovery manifest of a package's first analysis pass
// (.zarnu/manifest.json): shown, or rebuilt locally as an empty manifest,
// or by the storage service for a package tied to it.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/fileio.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "custody/http.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/store/storyroot.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/localtime.h"
#include "zarnu-tools/code/cmd/zarnu-tools/storage.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"
#include "zarnu-tools/code/src/common/package_folder.h"
#include "zarnu-tools/code/src/tolq/package.h"
#include "zarnu-tools/code/src/workflow/manifest.h"

namespace tools::cmd {

namespace {

// Used both for writing and for reading, so raising it makes show refuse every manifest written
// before, until it is rebuilt.
constexpr int64_t kManifestSchema = 2;
// The most bytes of the service's answer that are kept, which also bounds what an error message
// can quote.
constexpr size_t kRebuildErrorBody = 4096;
constexpr std::string_view kManifestUsage = "Usage: zarnu-tools tolq manifest <show|rebuild> <project-path> [--json]";

// "manifest missing".
const base::Error& errManifestMissing() {
  // Built on first use and never freed, so the reference stays valid until the process ends.
  static const base::Error* e = new base::Error(base::Error::New("manifest missing"));
  return *e;
}

// Tested only on the first word after show or rebuild. A help flag after the project is left to
// the flag parser.
bool helpWord(const std::string& w) { return w == "help" || w == "--help" || w == "-help" || w == "-h"; }

// A plain join that cleans nothing. show passes the path as the user typed it and rebuild passes
// the settled root, so messages follow that spelling.
std::string manifestPath(const std::string& project) { return project + "/.zarnu/manifest.json"; }

// The absolute form of path, a file below a settled package root
// (tolq::settledStoryPackageRoot), whose text is clean: a relative one is
// taken from the working directory, never reached through a link, so the
// cleaning names what the file system walks. path itself when the working
// directory cannot be read.
std::string absoluteOr(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // With the working directory /w, "p/.zarnu/manifest.json" becomes "/w/p/.zarnu/manifest.json".
  // The normal form is worked out on the text alone, hence the precondition above.
  return ec ? path : abs.lexically_normal().string();
}

// `manifest rebuild --json`; members in sorted order.
struct RebuildJSON {
  // "1" for a manifest rebuilt locally, "2" for one rebuilt by the service. The member cannot be
  // called case, which is a C++ keyword.
  std::string case_word;
  std::string manifest_path;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("case", &RebuildJSON::case_word),
        jsonx::Field("manifest_path", &RebuildJSON::manifest_path),
    });
    return *d;
  }
};

// The flags of one form: "json", read from the words after the project.
struct FormFlags {
  base::FlagSet fs;
  bool json = false;
  // The flag set is given the address of json, so a FormFlags has to stay where it was built: a
  // copy's flags would still write to the first object.
  FormFlags(const std::string& name, std::string usage, const IO& io) : fs(name) {
    fs.Bool("json", &json, false, "Output JSON format");
    fs.SetUsage(subcommandUsage(fs, std::move(usage), io));
  }
};

base::Result<workflow::Manifest> loadManifestFile(const std::string& path) {
  // The manifest is read where it is, never through a link planted there.
  if (base::Result<struct stat> st = base::Fs().Lstat(path); st.ok() && S_ISLNK(st->st_mode)) {
    return base::Errorf("read manifest: %w", base::Errorf("%s: %w", path, common::ErrLinkInPackage()));
  }
  // A failed Lstat is not reported above. If the file is missing, this read fails as well and
  // leads to the hint to rebuild.
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), base::ErrNotExist())) {
      return base::Errorf("manifest not present at %s: run 'tolq manifest rebuild' first: %w", path,
                          errManifestMissing());
    }
    return base::Errorf("read manifest: %w", bytes.error());
  }
  workflow::Manifest m;
  // Lenient reading matches names in any case, ignores unknown ones and takes the last value of a
  // repeated name.
  if (base::Error err = jsonx::Unmarshal(*bytes, &m, jsonx::Lenient())) {
    return base::Errorf("parse manifest at %s: %w", path, err);
  }
  // Older and newer versions are refused alike: a file at version 3 gives "got v3, expected v2".
  // No other field is used before this check.
  if (m.schema_version != kManifestSchema) {
    return base::Errorf("manifest schema version skew at %s: got v%d, expected v%d", path, m.schema_version,
                        kManifestSchema);
  }
  return m;
}

// The whole file to path + ".tmp", then renamed over path; not synced.
// path lies in the package's .zarnu folder, which is made when missing
// and, like the temporary file, never reached through a link.
base::Error writeManifestFileAtomic(const std::string& project, const std::string& path, const workflow::Manifest& m) {
  // Comes first because the temporary file is opened inside this folder. The last argument asks
  // for the folder to be made, where show passes false.
  if (base::Result<std::string> dir = common::PackageToolFolder(project, "", true); !dir.ok()) {
    return base::Errorf("mkdir .zarnu: %w", dir.error());
  }
  jsonx::EncodeOptions options;
  options.indent = "  ";
  options.standard = true;
  base::Result<std::string> bytes = jsonx::MarshalWith(m, options);
  if (!bytes.ok()) return base::Errorf("marshal manifest: %w", bytes.error());
  const std::string tmp = path + ".tmp";
  // O_TRUNC lets a temporary file left by an interrupted run be reused without keeping its old
  // bytes.
  base::Result<base::File> file = common::OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file.ok()) return base::Errorf("write temp manifest: %w", file.error());
  base::Error err = base::Fs().WriteAll(*file, *bytes);
  // Closed even when the write failed, so the descriptor is not leaked. If both fail, the write's
  // error is the one reported.
  base::Error closed = base::Fs().Close(*file);
  if (err || closed) return base::Errorf("write temp manifest: %w", err ? err : closed);
  // Both names lie in one folder, so the rename stays on one file system and replaces the old
  // manifest in a single step: a reader finds the old or the new one. If it fails, the old
  // manifest is still in place.
  if (base::Error renamed = base::Fs().Rename(tmp, path)) {
    (void)base::Fs().Remove(tmp);
    return base::Errorf("rename manifest: %w", renamed);
  }
  return base::Error();
}

// Never looks at an existing manifest; whatever it held is replaced. Returns the absolute path of
// the file written.
base::Result<std::string> rebuildCase1Empty(const std::string& project) {
  workflow::Manifest m;
  m.schema_version = kManifestSchema;
  m.status = "none";
  m.card_summary.last_updated = localNowRFC3339();
  // Called once the other fields are set, because the summary is derived from the manifest. No
  // stages are set here.
  m.RecomputeCardSummary();
  const std::string path = manifestPath(project);
  if (base::Error err = writeManifestFileAtomic(project, path, m)) return err;
  return absoluteOr(path);
}

// Credentials, endpoint and URL are all settled before the request is built, so a failure in any
// of them means nothing is sent. On success the local manifest path is returned without touching
// the disk.
base::Result<std::string> rebuildCase2ViaAPI(const std::string& project, const tolq::StorageRef& block) {
  base::Result<StorageCredentials> creds = requireStorageCreds(base::Background());
  if (!creds.ok()) return creds.error();
  base::Result<std::string> endpoint = storageBlockEndpoint(block);
  if (!endpoint.ok()) return endpoint.error();
  // Has to stay ahead of the request, which carries the API key in its Authorization header.
  if (base::Error err = checkKeyURL(*endpoint)) return err;
  custody::HttpRequest req;
  req.method = "POST";
  req.url = base::Sprintf("%s/v1/projects/%s/%s/first-pass/manifest/rebuild", *endpoint, block.owner, block.repo);
  req.headers = {{"Authorization", "Bearer " + creds->api_key}, {"Content-Type", "application/json"}};
  req.max_body = kRebuildErrorBody;
  base::Result<custody::HttpResponse> res = custody::DefaultHttpClient().Do(base::Background(), req);
  if (!res.ok()) return base::Errorf("manifest rebuild: POST %s: %w", req.url, res.error());
  // Any 2xx status counts as success, 202 included, and the body is not read.
  if (res->status >= 200 && res->status < 300) return absoluteOr(manifestPath(project));
  if (res->status == 404 || res->status == 501) {
    return base::Errorf(
        "manifest rebuild: cloud rebuild endpoint not yet available (depends on #256); re-run after "
        "zarnu-tools-api ships ManifestBuilder.Rebuild");
  }
  // The body was capped before it is trimmed here, so leading white space counts towards the cap.
  return base::Errorf("manifest rebuild: POST %s returned %d: %s", req.url, res->status,
                      std::string(base::TrimWhiteSpace(res->body)));
}

base::Error tolqManifestShow(const std::vector<std::string>& words, const IO& io) {
  FormFlags f("show", "Usage: zarnu-tools tolq manifest show <project-path> [--json]", io);
  // Guards the calls to front() and begin() + 1 below, which need at least one word.
  if (words.empty()) return base::Errorf("project path required");
  if (helpWord(words.front())) {
    subcommandUsage(f.fs, "Usage: zarnu-tools tolq manifest show <project-path> [--json]", io)();
    return base::ErrHelp();
  }
  const std::string& project = words.front();
  // Parsing stops at the first word that is not a flag, so in "show p extra --json" the flag has
  // no effect and the text form is printed.
  if (base::Error err = f.fs.Parse(std::vector<std::string>(words.begin() + 1, words.end()))) {
    return base::Errorf("parse flags: %w", err);
  }
  // Stat follows links, so a link to a package folder is accepted as the project.
  base::Result<struct stat> st = base::Fs().Stat(project);
  if (!st.ok()) return base::Errorf("tolqManifestShow: stat project path: %w", st.error());
  if (!S_ISDIR(st->st_mode)) return base::Errorf("tolqManifestShow: project path is not a directory: %s", project);
  const std::string path = manifestPath(project);
  // false means the folder is not made, since show must not change the package. A package without
  // .zarnu passes on to the load below, which reports the missing manifest.
  if (base::Result<std::string> dir = common::PackageToolFolder(project, "", false); !dir.ok()) {
    return base::Errorf("tolqManifestShow: %w", dir.error());
  }
  base::Result<workflow::Manifest> m = loadManifestFile(path);
  if (!m.ok()) return m.error();
  if (f.json) return writePretty(*io.out, *m);
  int64_t succeeded = 0, failed = 0;
  // stages may be absent, written as null in an empty manifest, and then counts as zero.
  const size_t stages = m->stages ? m->stages->size() : 0;
  for (size_t i = 0; i < stages; ++i) {
    // The totals are added up from the stages, not taken from the card summary: stages with 3 and
    // 2 succeeded print succeeded=5.
    succeeded += (*m->stages)[i].succeeded;
    failed += (*m->stages)[i].failed;
  }
  (void)io.out->Write(
      base::Sprintf("Project:      %s\nManifest:     %s\nSchema:       v%d\nJob:          %s\nStarted:      %s\n"
                    "Status:       %s\nStages:       %d (succeeded=%d, failed=%d)\n"
                    "Card summary: stage=%q baseline_ready=%v last_updated=%s\n",
                    project, path, m->schema_version, m->job_id, m->started_at, m->status, stages, succeeded, failed,
                    m->card_summary.stage, m->card_summary.baseline_ready, m->card_summary.last_updated));
  return base::Error();
}

base::Error tolqManifestRebuild(const std::vector<std::string>& words, const IO& io) {
  FormFlags f("rebuild", "Usage: zarnu-tools tolq manifest rebuild <project-path> [--json]", io);
  if (words.empty()) return base::Errorf("project path required");
  if (helpWord(words.front())) {
    subcommandUsage(f.fs, "Usage: zarnu-tools tolq manifest rebuild <project-path> [--json]", io)();
    return base::ErrHelp();
  }
  const std::string& project = words.front();
  if (base::Error err = f.fs.Parse(std::vector<std::string>(words.begin() + 1, words.end()))) {
    return base::Errorf("parse flags: %w", err);
  }
  // The package the file system reaches through the path as given: its
  // files are named below the settled root, which a join does not clean a
  // ".." after a link out of, and so is the manifest path the answer names.
  const std::string root = tolq::settledStoryPackageRoot(project);
  // Read before anything is written, so a folder without an info.json fails here and gets no
  // manifest.
  base::Result<tolq::Info> info = tolqpkg::LoadInfo(root);
  if (!info.ok()) return base::Errorf("tolqManifestRebuild: %w", info.error());
  const std::string case_word = info->storage ? "2" : "1";
  // The storage block in info.json alone decides the case, and it is dereferenced only where it is
  // present.
  base::Result<std::string> path = info->storage ? rebuildCase2ViaAPI(root, *info->storage) : rebuildCase1Empty(root);
  if (!path.ok()) {
    // Errors of the service's case are passed on as they are; only the local case gets the
    // command's prefix.
    if (info->storage) return path.error();
    return base::Errorf("tolqManifestRebuild: case 1: %w", path.error());
  }
  if (f.json) return writePretty(*io.out, RebuildJSON{case_word, *path});
  writeLine(*io.out, "wrote manifest at " + *path);
  return base::Error();
}

}  // namespace

base::Error tolqManifestCommand(const std::vector<std::string>& words, const IO& io) {
  // The caller has to pass at least one word, since front() of an empty list is undefined.
  const std::string& word = words.front();
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (word == "-h" || word == "help" || word == "--help") {
    writeLine(*io.out, kManifestUsage);
    return base::ErrHelp();
  }
  if (word == "show") return tolqManifestShow(rest, io);
  if (word == "rebuild") return tolqManifestRebuild(rest, io);
  return base::Errorf("unknown manifest resource: %s (use show, rebuild)", word);
}

}  // namespace tools::cmd
