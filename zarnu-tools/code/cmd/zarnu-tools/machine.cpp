/*
 * Runs the machine commands. handleMachineCommand picks a handler by the first word, and the
 * projects group dispatches once more on the next. Handlers that call the service resolve the
 * stored key and the endpoint, send through doMachineRequest, which attaches the key, and decode
 * the JSON answer into the records below. Results go to io.out, failure lines to io.err, and each
 * handler returns 0 or 1 as the exit status. Between calls only the custody store and the request
 * limit carry state.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/machine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "base/context.h"
#include "base/fileio.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "custody/http.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/hosted_settings.h"
#include "zarnu-tools/code/cmd/zarnu-tools/keyurl.h"
#include "zarnu-tools/code/cmd/zarnu-tools/prompt.h"
#include "zarnu-tools/code/src/credentials/credentials.h"

namespace tools::cmd {

namespace {

using jsonx::Field;
using jsonx::kOmitEmpty;

// The time allowed for one request unless the override below is positive.
constexpr std::chrono::seconds kRequestLimit(30);
// 8 MiB, passed to the HTTP client as the largest answer body.
constexpr size_t kMaxAnswer = 8 << 20;
constexpr size_t kErrorBodyShown = 400;
// Milliseconds; zero means no override. Atomic, so it can be set while another thread is sending.
std::atomic<int64_t> request_limit_ms{0};

// The key form as people see it: the prefix and an ellipsis.
std::string keyForm() { return std::string(kMachineKeyPrefix) + "…"; }

// Built on each call because keyForm() is joined at run time, whereas kProjectsUsage is a
// constant.
std::string machineUsage() {
  return "zarnu-tools machine — Zarnu Machine credential and project management\n"
         "\n"
         "Subcommands:\n"
         "  login             Store a " +
         keyForm() +
         " key in the custody store\n"
         "  status            Show whether a credential is configured (and where it came from)\n"
         "  logout            Remove the key from the custody store\n"
         "  projects list     List your repos on the Machine\n"
         "  projects create   Upload a fountain file as a new parse:true project\n"
         "  projects delete   Hard-delete a project (frees the name, purges history)\n"
         "  repack            Request maintenance repack of a single repo (sync or async)\n"
         "\n"
         "Run 'zarnu-tools machine <subcommand> --help' for per-command flags.\n";
}

constexpr std::string_view kProjectsUsage =
    "zarnu-tools machine projects — TOLQ project management on Zarnu Machine\n"
    "\n"
    "Subcommands:\n"
    "  list                      List your repos (newest first)\n"
    "  create <slug> <fountain>  Upload a fountain file, parse:true, commit a full TOLQ\n"
    "  delete <slug>             Hard delete a project (frees the name)\n";

// The service's records.
struct MachineMe {
  std::string sub, owner_id, email;
  // Binds JSON names to members. The description is built on first use and never freed, so
  // references to it stay valid until the process ends; the other records follow the same pattern.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("sub", &MachineMe::sub),
        Field("owner_id", &MachineMe::owner_id),
        Field("email", &MachineMe::email),
    });
    return *d;
  }
};

// One repository as the service describes it. The list and create commands print only some of
// these fields; list --json writes them all.
struct MachineRepo {
  std::string owner, repo, visibility, status, default_branch, created_at, updated_at, clone_url;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("owner", &MachineRepo::owner),
        Field("repo", &MachineRepo::repo),
        Field("visibility", &MachineRepo::visibility),
        Field("status", &MachineRepo::status),
        Field("default_branch", &MachineRepo::default_branch),
        Field("created_at", &MachineRepo::created_at),
        Field("updated_at", &MachineRepo::updated_at),
        Field("clone_url", &MachineRepo::clone_url),
    });
    return *d;
  }
};

// The list answer wraps its repositories in a "data" member. Since --json encodes this record
// again, its output holds the declared fields, not the service's raw body.
struct MachineListResponse {
  std::vector<MachineRepo> data;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("data", &MachineListResponse::data)});
    return *d;
  }
};

struct MachineFile {
  std::string path, content;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d =
        new jsonx::RecordDesc({Field("path", &MachineFile::path), Field("content", &MachineFile::content)});
    return *d;
  }
};

// The create request. The name is written even when empty; the kOmitEmpty members drop out, as
// visibility does in machineProjectsCreateCmd, which leaves it unset.
struct MachineCreateBody {
  std::string name;
  std::string visibility;
  bool parse = false;
  std::vector<MachineFile> files;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("name", &MachineCreateBody::name),
        Field("visibility", &MachineCreateBody::visibility, kOmitEmpty),
        Field("parse", &MachineCreateBody::parse, kOmitEmpty),
        Field("files", &MachineCreateBody::files, kOmitEmpty),
    });
    return *d;
  }
};

// Embed places the repository's fields at the top level beside written_files, with no nested
// "repo" object around them.
struct MachineCreateResponse {
  MachineRepo repo;
  std::vector<std::string> written_files;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Embed(&MachineCreateResponse::repo),
        Field("written_files", &MachineCreateResponse::written_files),
    });
    return *d;
  }
};

void fail(const IO& io, std::string_view text) { writeLine(*io.err, text); }

// body cut after its first 400 bytes, "…" added when it was longer.
std::string cutBody(std::string_view body) {
  // Counts bytes, not characters: a 400-byte body is returned whole, a 401-byte one loses its last
  // byte and gains the ellipsis.
  if (body.size() <= kErrorBodyShown) return std::string(body);
  return std::string(body.substr(0, kErrorBodyShown)) + "…";
}

// value in the standard compact JSON encoding.
template <class T>
base::Result<std::string> standardJSON(const T& value) {
  jsonx::EncodeOptions options;
  options.standard = true;
  base::Result<std::string> out = jsonx::MarshalWith(value, options);
  if (!out.ok()) return base::Errorf("encode: %w", out.error());
  return out;
}

// Gives the typed answers one decoding mode. The repack answer, whose shape is not fixed here, is
// decoded separately into a generic value.
template <class T>
base::Error decodeAnswer(const std::string& body, T* out) {
  return jsonx::Unmarshal(body, out, jsonx::Lenient());
}

base::Result<credentials::Resolver> resolver() { return credentials::NewResolver(); }

// Joins the key from the custody store with the endpoint from the environment. A failed lookup and
// an empty key give different errors, so success means the key is not empty.
base::Result<MachineCredentials> resolveMachineCredentials(const base::Context& ctx) {
  base::Result<credentials::Resolver> r = resolver();
  if (!r.ok()) return r.error();
  base::Result<std::string> key = r->inner().APIKey(ctx, std::string(kMachineAccount));
  if (!key.ok()) return base::Errorf("resolve the %s credential: %w", kMachineAccount, key.error());
  if (key->empty()) return base::Errorf("not configured (run 'zarnu-tools machine login')");
  return MachineCredentials{machineEndpoint(), *key};
}

base::Result<MachineMe> fetchMe(const MachineCredentials& creds) {
  base::Result<std::string> body = doMachineRequest("GET", creds, "/v1/me", std::nullopt);
  if (!body.ok()) return body.error();
  MachineMe me;
  if (base::Error err = decodeAnswer(*body, &me)) {
    return base::Errorf("decode /v1/me: %w (body: %s)", err, cutBody(*body));
  }
  // Callers put owner_id into request paths. Letting an empty one through would produce
  // "/v1/git/repos//name", so a successful result guarantees that it is set.
  if (me.owner_id.empty()) {
    return base::Errorf("account not provisioned yet (sign in to %s once, then retry)", kMachineWebApp);
  }
  return me;
}

// Whether name can stand as one segment of a request path: not empty, not
// "." or "..", and without "/", "\\" or control characters, so that no
// client or server can read it as a step to another path.
bool plainPathSegment(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the "below 0x20" test,
    // so without the cast names with non-ASCII UTF-8 letters would be refused.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

// name percent-encoded as one path segment: every byte but the unreserved
// ones (letters, digits, "-", ".", "_", "~") as %XX.
std::string pathSegment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    // isalnum is undefined for negative values, and the shifts below need a number from 0 to 255.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      // High four bits first, then the low four: a space (0x20) becomes "%20", and the two bytes
      // of "é" become "%C3%A9".
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

// "/v1/git/repos/<owner>/<repo>" with both encoded as one segment each.
std::string repoPath(std::string_view owner, std::string_view repo) {
  return "/v1/git/repos/" + pathSegment(owner) + "/" + pathSegment(repo);
}

struct OwnerRepo {
  std::string owner, repo;
};

// The target's parts, checked before any request: a repository alone (the
// owner left empty, for the account's own) or <owner>/<repo>, each one
// plain path segment.
base::Result<OwnerRepo> parseOwnerRepo(const std::string& target) {
  // Splits at the first slash. "a/b/c" gives owner "a" and repository "b/c", which the segment
  // check then refuses for its slash.
  const size_t slash = target.find('/');
  const OwnerRepo out =
      slash == std::string::npos ? OwnerRepo{"", target} : OwnerRepo{target.substr(0, slash), target.substr(slash + 1)};
  // An empty owner is accepted only when there was no slash. "/demo" is refused here; otherwise it
  // would pass for "demo" and be resolved to the caller's own account.
  const bool owner_ok = slash == std::string::npos || plainPathSegment(out.owner);
  if (!owner_ok || !plainPathSegment(out.repo)) return base::Errorf("bad target %q: expected <owner>/<repo>", target);
  return out;
}

// Fills in a missing owner with one /v1/me request. A target that names its owner, such as
// "acme/demo", returns at once without touching the network.
base::Result<OwnerRepo> splitOwnerRepo(OwnerRepo target, const MachineCredentials& creds) {
  if (!target.owner.empty()) return target;
  base::Result<MachineMe> me = fetchMe(creds);
  if (!me.ok()) return base::Errorf("resolve owner: %w", me.error());
  target.owner = me->owner_id;
  return target;
}

// Stores a key after checking its form, then reads it back before reporting success. No request
// goes to the service, so a well-formed key that the service would refuse is still stored.
int machineLoginCmd(const std::vector<std::string>& words, const IO& io) {
  base::FlagSet fs("machine login");
  std::string endpoint, key;
  bool force = false;
  fs.String("endpoint", &endpoint, std::string(kMachineDefaultEndpoint),
            "Zarnu Machine API base URL (not persisted; set ZARNU_MACHINE_ENDPOINT)");
  fs.String(
      "key", &key, "",
      "API key (" + keyForm() + "); prompts if empty (recommended for security — flag value lands in shell history)");
  fs.Bool("force", &force, false, "overwrite a zarnu-machine credential already in the custody store");
  fs.SetUsage(subcommandUsage(fs, "Usage: zarnu-tools machine login [options]", io));
  // Asking for help also arrives as an error from Parse, but exits with 0; any other parse error
  // exits with 1.
  if (base::Error err = fs.Parse(words)) return base::Is(err, base::ErrHelp()) ? 0 : 1;

  const base::Context& ctx = base::Background();
  const std::string account(kMachineAccount);
  base::Result<credentials::Resolver> r = resolver();
  if (!r.ok()) {
    fail(io, r.error().message());
    return 1;
  }
  // Comes before the prompt, so nobody types a key only to be told that one exists. With --force
  // the lookup is skipped altogether.
  if (!force) {
    base::Result<bool> has = r->Has(ctx, account);
    if (!has.ok()) {
      fail(io, has.error().message());
      return 1;
    }
    if (*has) {
      fail(io, base::Sprintf("a %s credential is already stored; pass --force to overwrite", account));
      return 1;
    }
  }
  // Only a prompted answer is trimmed; a key given by flag is kept exactly as passed.
  if (key.empty()) {
    key = std::string(base::TrimWhiteSpace(promptSecret(
        io, "api_key (" + keyForm() + ", input visible): ", "api_key (" + keyForm() + ", input hidden): ")));
  }
  // Reached when the prompt yielded nothing or only white space.
  if (key.empty()) {
    fail(io, "api_key is required");
    return 1;
  }
  // Compares just the first four bytes of each. substr from position 0 accepts shorter strings, so
  // a very short key is refused here without throwing.
  if (key.substr(0, 4) != kMachineKeyPrefix.substr(0, 4)) {
    fail(io, base::Sprintf("api_key does not look like a Zarnu Machine key (expected %s)", keyForm()));
    return 1;
  }
  if (base::Error err = r->inner().Store(ctx, account, key)) {
    fail(io, err.message());
    return 1;
  }
  // A store can accept a write and still not return the same value. Comparing the two here turns
  // that into a failure now, not at the next command.
  base::Result<std::string> back = r->inner().APIKey(ctx, account);
  if (!back.ok() || *back != key) {
    fail(io, base::Sprintf("stored the %s credential but could not read it back", account));
    return 1;
  }
  // The flag changes nothing that is stored, so a different value earns only a note, and the
  // status stays 0. Trailing slashes are removed from the suggestion just as machineEndpoint does
  // when it reads the variable.
  if (endpoint != kMachineDefaultEndpoint) {
    std::string shown = endpoint;
    while (!shown.empty() && shown.back() == '/') shown.pop_back();
    fail(io, base::Sprintf("note: --endpoint is no longer persisted; export ZARNU_MACHINE_ENDPOINT=%s instead", shown));
  }
  writeLine(*io.out, base::Sprintf("✓ stored the %s credential in the custody store", account));
  // The endpoint in effect, from the environment or the default, which may differ from the flag's
  // value.
  writeLine(*io.out, "  endpoint: " + machineEndpoint());
  // Shows the first twelve bytes and the last four, so a 40-byte key leaves 24 out. The size test
  // keeps size() - 4 from wrapping round.
  writeLine(*io.out, "  api_key:  " + key.substr(0, 12) + "…" + (key.size() > 4 ? key.substr(key.size() - 4) : ""));
  return 0;
}

// Reports only whether a key is stored; it neither reads the key nor asks the service about it.
// "Not configured" is an answer, not a failure, and also exits with 0.
int machineStatusCmd(const IO& io) {
  const std::string account(kMachineAccount);
  base::Result<credentials::Resolver> r = resolver();
  // Carries a resolver failure into the same result, so the one check below covers both steps.
  base::Result<bool> has = r.ok() ? r->Has(base::Background(), account) : base::Result<bool>(r.error());
  if (!has.ok()) {
    fail(io, has.error().message());
    return 1;
  }
  if (*has) {
    writeLine(*io.out, base::Sprintf("configured: custody store (account %s)", account));
    writeLine(*io.out, "  endpoint: " + machineEndpoint());
  } else {
    writeLine(*io.out, base::Sprintf("not configured (no %s credential in the custody store)", account));
    writeLine(*io.out, "run 'zarnu-tools machine login' to set one");
  }
  return 0;
}

// Removes the local copy only. The service is not contacted, so nothing about the key changes
// there.
int machineLogoutCmd(const IO& io) {
  const std::string account(kMachineAccount);
  base::Result<credentials::Resolver> r = resolver();
  base::Error err = r.ok() ? r->inner().Remove(base::Background(), account) : r.error();
  if (err) {
    fail(io, err.message());
    return 1;
  }
  writeLine(*io.out, base::Sprintf("✓ removed the %s credential from the custody store", account));
  return 0;
}

int machineProjectsListCmd(const std::vector<std::string>& words, const IO& io) {
  base::Result<MachineCredentials> creds = resolveMachineCredentials(base::Background());
  if (!creds.ok()) {
    fail(io, creds.error().message());
    return 1;
  }
  base::Result<std::string> body = doMachineRequest("GET", *creds, "/v1/git/repos", std::nullopt);
  if (!body.ok()) {
    fail(io, base::Sprintf("list repos: %v", body.error()));
    return 1;
  }
  MachineListResponse list;
  if (base::Error err = decodeAnswer(*body, &list)) {
    fail(io, base::Sprintf("decode: %v", err));
    fail(io, "body: " + cutBody(*body));
    return 1;
  }
  // Looked for in any position; other words are ignored. Testing it before the empty case keeps
  // the output JSON for scripts even when there are no projects.
  if (std::find(words.begin(), words.end(), "--json") != words.end()) {
    // writePretty returns an error that is true on failure, hence 1 for true.
    return writePretty(*io.out, list) ? 1 : 0;
  }
  if (list.data.empty()) {
    writeLine(*io.out, "no projects yet — try 'zarnu-tools machine projects create'");
    return 0;
  }
  // Tab-separated, one repository a line, in the order the service sent them.
  for (const MachineRepo& r : list.data) writeLine(*io.out, r.repo + "\t" + r.visibility + "\t" + r.updated_at);
  return 0;
}

// Uploads one local script as a new project. The key is resolved before the file is read, so a
// missing credential is reported ahead of a bad path.
int machineProjectsCreateCmd(const std::vector<std::string>& words, const IO& io) {
  if (words.size() < 2) {
    fail(io, "usage: machine projects create <slug> <fountain-file>");
    return 1;
  }
  // Travels in the JSON body, not in the request path, so it needs no percent-encoding.
  const std::string slug(base::TrimWhiteSpace(words[0]));
  const std::string& file = words[1];
  base::Result<MachineCredentials> creds = resolveMachineCredentials(base::Background());
  if (!creds.ok()) {
    fail(io, creds.error().message());
    return 1;
  }
  base::Result<std::string> text = base::ReadFile(file);
  if (!text.ok()) {
    fail(io, base::Sprintf("read %s: %v", file, text.error()));
    return 1;
  }
  // Refuses an unlikely file before anything is sent, so a mistyped path does not create a
  // project.
  if (!looksLikeFountain(file, *text)) {
    fail(io, base::Sprintf("%s doesn't look like a Fountain file (extension or contents); refusing", file));
    return 1;
  }
  MachineCreateBody request;
  request.name = slug;
  request.parse = true;
  // The name in the project is fixed: a local "drafts/play.txt" is also sent as "text.fountain".
  request.files = {{"text.fountain", *text}};
  base::Result<std::string> encoded = standardJSON(request);
  if (!encoded.ok()) {
    fail(io, base::Sprintf("create repo: %v", encoded.error()));
    return 1;
  }
  base::Result<std::string> body = doMachineRequest("POST", *creds, "/v1/git/repos", *encoded);
  if (!body.ok()) {
    fail(io, base::Sprintf("create repo: %v", body.error()));
    return 1;
  }
  MachineCreateResponse created;
  // The service has already answered with a 2xx status here, so exit status 1 from this branch
  // does not mean that no project was created.
  if (base::Error err = decodeAnswer(*body, &created)) {
    fail(io, base::Sprintf("decode: %v", err));
    fail(io, "body: " + cutBody(*body));
    return 1;
  }
  writeLine(*io.out, base::Sprintf("✓ created %s/%s", created.repo.owner, created.repo.repo));
  writeLine(*io.out, "  clone:   " + created.repo.clone_url);
  if (!created.written_files.empty()) writeLine(*io.out, "  files:   " + base::Join(created.written_files, ", "));
  return 0;
}

// Takes a bare slug and always pairs it with the account's own owner_id, so "acme/demo" is refused
// for its slash instead of reaching another owner's project.
int machineProjectsDeleteCmd(const std::vector<std::string>& words, const IO& io) {
  if (words.empty()) {
    fail(io, "usage: machine projects delete <slug>");
    return 1;
  }
  // Checked before the credential lookup and the /v1/me call, so a bad slug costs no request.
  if (!plainPathSegment(words[0])) {
    fail(io, base::Sprintf("bad slug %q: expected one path segment", words[0]));
    return 1;
  }
  base::Result<MachineCredentials> creds = resolveMachineCredentials(base::Background());
  if (!creds.ok()) {
    fail(io, creds.error().message());
    return 1;
  }
  base::Result<MachineMe> me = fetchMe(*creds);
  if (!me.ok()) {
    fail(io, base::Sprintf("resolve owner: %v", me.error()));
    return 1;
  }
  // With owner "u1" and slug "my play" the path is "/v1/git/repos/u1/my%20play".
  base::Result<std::string> body = doMachineRequest("DELETE", *creds, repoPath(me->owner_id, words[0]), std::nullopt);
  if (!body.ok()) {
    fail(io, base::Sprintf("delete: %v", body.error()));
    return 1;
  }
  writeLine(*io.out, base::Sprintf("✓ deleted %s (every commit purged; name freed)", words[0]));
  return 0;
}

int machineRepackCmd(const std::vector<std::string>& words, const IO& io) {
  if (words.empty()) {
    fail(io, "usage: machine repack <owner>/<repo>   (or just <repo> for your own)");
    return 1;
  }
  // Only the form is checked here; the owner may still be empty until splitOwnerRepo fills it in,
  // which needs the credentials.
  base::Result<OwnerRepo> parsed = parseOwnerRepo(words[0]);
  if (!parsed.ok()) {
    fail(io, parsed.error().message());
    return 1;
  }
  base::Result<MachineCredentials> creds = resolveMachineCredentials(base::Background());
  if (!creds.ok()) {
    fail(io, creds.error().message());
    return 1;
  }
  base::Result<OwnerRepo> target = splitOwnerRepo(*parsed, *creds);
  if (!target.ok()) {
    fail(io, target.error().message());
    return 1;
  }
  // The suffix is added after encoding, so its slashes remain separators. The "{}" makes
  // doMachineRequest send a JSON content type.
  base::Result<std::string> body =
      doMachineRequest("POST", *creds, repoPath(target->owner, target->repo) + "/maintenance/repack", "{}");
  if (!body.ok()) {
    fail(io, base::Sprintf("repack: %v", body.error()));
    return 1;
  }
  tolq::JsonValue answer;
  // Unmarshal returns an error, so the negation means it succeeded. An object is printed indented;
  // anything else, even text that is not JSON, is passed through below and still exits with 0.
  if (!jsonx::Unmarshal(*body, &answer) && answer.kind == tolq::JsonValue::Kind::kObject) {
    return writePretty(*io.out, answer) ? 1 : 0;
  }
  writeLine(*io.out, *body);
  return 0;
}

int handleMachineProjectsCommand(const std::vector<std::string>& args, const IO& io) {
  // Usage goes to standard output both here and for help, but a missing subcommand exits with 1
  // and a request for help with 0.
  if (args.empty()) {
    (void)io.out->Write(kProjectsUsage);
    return 1;
  }
  const std::string& word = args.front();
  // Drops the subcommand word, so handlers find their first operand at index 0.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "-h" || word == "help" || word == "--help") {
    (void)io.out->Write(kProjectsUsage);
    return 0;
  }
  if (word == "list" || word == "ls") return machineProjectsListCmd(rest, io);
  if (word == "create" || word == "new") return machineProjectsCreateCmd(rest, io);
  if (word == "delete" || word == "rm") return machineProjectsDeleteCmd(rest, io);
  fail(io, base::Sprintf("unknown projects subcommand: %s", word));
  (void)io.out->Write(kProjectsUsage);
  return 1;
}

}  // namespace

std::string machineEndpoint() {
  const char* env = std::getenv("ZARNU_MACHINE_ENDPOINT");
  // The null test matters because building a string from a null pointer is undefined.
  std::string value(env == nullptr ? "" : base::TrimWhiteSpace(env));
  while (!value.empty() && value.back() == '/') value.pop_back();
  // Trailing slashes are gone by now, so appending "/v1/me" gives a single slash. A value of only
  // blanks or slashes counts as unset.
  return value.empty() ? std::string(kMachineDefaultEndpoint) : value;
}

// Applies to the whole process until changed; zero or a negative limit brings back kRequestLimit.
void setMachineRequestLimitForTesting(std::chrono::milliseconds limit) { request_limit_ms = limit.count(); }

// Sends one request and returns the body of a 2xx answer. Transport failures and other statuses
// come back as errors, so callers never inspect a status themselves.
base::Result<std::string> doMachineRequest(std::string_view method, const MachineCredentials& creds,
                                           const std::string& path, const std::optional<std::string>& body) {
  // Must precede building the Authorization header and sending, so the key never leaves for a
  // refused endpoint.
  if (!keySafeURL(creds.endpoint)) {
    return base::Errorf("machine endpoint %s must use https:// (plain http only for loopback)", creds.endpoint);
  }
  custody::HttpRequest req;
  req.method = std::string(method);
  req.url = creds.endpoint + path;
  req.headers = {{"Authorization", "Bearer " + creds.api_key}};
  // An absent body differs from an empty one: only a present body sets the content type.
  if (body) {
    req.body = *body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  req.max_body = kMaxAnswer;
  const int64_t limit = request_limit_ms.load();
  req.timeout = limit > 0 ? std::chrono::milliseconds(limit) : kRequestLimit;
  base::Result<custody::HttpResponse> res = custody::DefaultHttpClient().Do(base::Background(), req);
  if (!res.ok()) return res.error();  // "http: <method> <url>: <cause>"
  // A 204 passes with whatever body it has; a 304 or 404 that reaches this line becomes an error
  // quoting the start of its body.
  if (res->status < 200 || res->status > 299) return base::Errorf("HTTP %d: %s", res->status, cutBody(res->body));
  return std::move(res->body);
}

// Accepts a file by its extension alone, or failing that by a marker near its start. It is a guess
// that keeps out obvious mistakes, not a parse.
bool looksLikeFountain(const std::string& path, std::string_view bytes) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Lets "PLAY.TXT" match. The cast is needed because tolower is undefined for negative char
  // values.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".fountain" || ext == ".spmd" || ext == ".txt") return true;
  // At most the first 1024 bytes; substr shortens this for smaller files. A marker counts anywhere
  // in them, not just at the start of a line, and in any letter case.
  std::string head(bytes.substr(0, 1024));
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* marker : {"TITLE:", "INT.", "EXT.", "FADE IN"}) {
    if (head.find(marker) != std::string::npos) return true;
  }
  return false;
}

int handleMachineCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    (void)io.out->Write(machineUsage());
    return 1;
  }
  const std::string& word = args.front();
  // Each level strips one word: "projects list --json" arrives here, "list --json" goes to the
  // projects handler, and "--json" to the list command.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "-h" || word == "help" || word == "--help") {
    (void)io.out->Write(machineUsage());
    return 0;
  }
  if (word == "login") return machineLoginCmd(rest, io);
  // Neither status nor logout receives the remaining words, so extra ones have no effect.
  if (word == "status") return machineStatusCmd(io);
  if (word == "logout") return machineLogoutCmd(io);
  if (word == "projects") return handleMachineProjectsCommand(rest, io);
  if (word == "repack") return machineRepackCmd(rest, io);
  // The complaint goes to the error stream and the usage to standard output.
  fail(io, base::Sprintf("unknown machine subcommand: %s", word));
  (void)io.out->Write(machineUsage());
  return 1;
}

}  // namespace tools::cmd
