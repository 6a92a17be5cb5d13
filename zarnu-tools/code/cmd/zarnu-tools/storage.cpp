/*
 * Runs the login, status and logout subcommands for one account in the custody store, and gives
 * other commands the endpoint, credential and repository path checks they need to reach Zarnu
 * Storage. The commands and the credential lookups read the store through storedStorageToken,
 * where an empty token stands for nothing stored. The endpoint is not kept with the key:
 * storageEndpoint works it out from the environment at each call. A Git URL or a package's storage
 * block is taken apart and checked here before its parts are used.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/storage.h"

#include <cstdlib>

#include "base/fileio.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "custody/errors.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/cmd/zarnu-tools/hosted_settings.h"
#include "zarnu-tools/code/cmd/zarnu-tools/keyurl.h"
#include "zarnu-tools/code/cmd/zarnu-tools/prompt.h"
#include "zarnu-tools/code/src/credentials/credentials.h"

namespace tools::cmd {

namespace {

constexpr std::string_view kStorageHelp =
    "zarnu-tools storage — Zarnu Storage credential management\n"
    "\n"
    "Subcommands:\n"
    "  login    Store the Zarnu Storage key in the custody store (account zarnu-storage)\n"
    "  status   Show whether the zarnu-storage credential is stored\n"
    "  logout   Remove the zarnu-storage credential from the custody store\n"
    "\n"
    "Run 'zarnu-tools storage <subcommand> --help' for per-command flags.\n";

// Both outer slashes matter: gitURL appends this to an endpoint whose trailing slashes are gone,
// and parseStorageGitURL skips its full length so that what is left starts at the owner.
constexpr std::string_view kGitPlanePath = "/v1/git/";

// The string is allocated once and not freed, so the reference stays valid until the process ends.
const std::string& account() {
  static const std::string* a = new std::string(kStorageAccount);
  return *a;
}

// The stored key and actor; both empty when nothing is stored.
base::Result<credentials::TokenAndSubject> storedStorageToken(const base::Context& ctx) {
  base::Result<credentials::Resolver> resolver = credentials::NewResolver();
  if (!resolver.ok()) return resolver.error();
  base::Result<credentials::TokenAndSubject> token = resolver->AccountToken(ctx, account());
  if (!token.ok()) {
    // Only the absent error becomes an empty pair. Any other failure is passed on, so that callers
    // don't mistake a store that could not be read for one that holds nothing.
    if (base::Is(token.error(), custody::ErrCredentialAbsent())) return credentials::TokenAndSubject{};
    return token.error();
  }
  return token;
}

void printLine(logging::Writer& w, std::string_view text) { writeLine(w, text); }

// Checks for a stored credential before prompting, so nobody types a key only to be refused. A
// store that cannot be read ends the command even with --force, since that flag is looked at only
// after a successful read.
int storageLoginCmd(const std::vector<std::string>& words, const IO& io) {
  base::FlagSet fs("login");
  std::string endpoint, actor, key;
  bool force = false;
  fs.String("endpoint", &endpoint, std::string(kStorageDefaultEndpoint),
            "Zarnu Storage API base URL (not persisted; set ZARNU_STORAGE_ENDPOINT)");
  fs.String("actor", &actor, "", "actor_id (e.g. actor_<uuid>); prompts if empty");
  fs.String("key", &key, "",
            "API key; prompts if empty (recommended for security — flag value lands in shell history)");
  fs.Bool("force", &force, false, "overwrite a zarnu-storage credential already in the custody store");
  fs.SetUsage(subcommandUsage(fs, "Usage: zarnu-tools storage login [options]", io));
  // A request for help ends with status 0, any other parse error with 1.
  if (base::Error err = fs.Parse(words)) return base::Is(err, base::ErrHelp()) ? 0 : 1;

  const base::Context& ctx = base::Background();
  base::Result<credentials::TokenAndSubject> stored = storedStorageToken(ctx);
  if (!stored.ok()) {
    printLine(*io.err, stored.error().message());
    return 1;
  }
  if (!stored->token.empty() && !force) {
    printLine(*io.err, base::Sprintf("a %s credential is already stored; pass --force to overwrite", account()));
    return 1;
  }
  // Only a prompted value is trimmed; one given by flag is used as it stands. Blank input trims to
  // empty and is refused below.
  if (actor.empty()) actor = std::string(base::TrimWhiteSpace(promptLine(io, "actor_id: ")));
  if (actor.empty()) {
    printLine(*io.err, "actor_id is required");
    return 1;
  }
  if (key.empty()) {
    key = std::string(base::TrimWhiteSpace(promptSecret(io, "api_key (input visible): ", "api_key (input hidden): ")));
  }
  if (key.empty()) {
    printLine(*io.err, "api_key is required");
    return 1;
  }
  base::Result<credentials::Resolver> resolver = credentials::NewResolver();
  if (!resolver.ok()) {
    printLine(*io.err, resolver.error().message());
    return 1;
  }
  if (base::Error err = resolver->StoreAccountToken(ctx, account(), actor, key)) {
    printLine(*io.err, err.message());
    return 1;
  }
  // Success is reported only after a fresh read returns exactly the key and actor just written.
  // When they differ the command fails, but what was written is not rolled back.
  base::Result<credentials::TokenAndSubject> back = storedStorageToken(ctx);
  if (!back.ok() || back->token != key || back->subject != actor) {
    printLine(*io.err, base::Sprintf("stored the %s credential but could not read it back", account()));
    return 1;
  }
  // Trimming first means the default endpoint typed with an extra trailing slash doesn't set off
  // the note. The flag has no other effect: the endpoint printed below comes from storageEndpoint,
  // not from it.
  const std::string flag_endpoint = trimTrailingSlashes(endpoint);
  if (flag_endpoint != kStorageDefaultEndpoint) {
    printLine(*io.err, base::Sprintf("note: --endpoint is not persisted; export ZARNU_STORAGE_ENDPOINT=%s instead",
                                     flag_endpoint));
  }
  printLine(*io.out, base::Sprintf("✓ stored the %s credential in the custody store", account()));
  printLine(*io.out, "  endpoint: " + storageEndpoint());
  printLine(*io.out, "  actor_id: " + actor);
  return 0;
}

// Having no credential is a normal answer with status 0; 1 means that the store could not be read.
// The key itself is not printed.
int storageStatusCmd(const IO& io) {
  base::Result<credentials::TokenAndSubject> stored = storedStorageToken(base::Background());
  if (!stored.ok()) {
    printLine(*io.err, stored.error().message());
    return 1;
  }
  if (stored->token.empty()) {
    printLine(*io.out, base::Sprintf("not configured (no %s credential in the custody store)", account()));
    printLine(*io.out, "run 'zarnu-tools storage login' to set one");
    return 0;
  }
  printLine(*io.out, base::Sprintf("configured: custody store (account %s)", account()));
  printLine(*io.out, "  endpoint: " + storageEndpoint());
  printLine(*io.out, "  actor_id: " + stored->subject);
  return 0;
}

// Removing what isn't there counts as success, so logout can be repeated.
int storageLogoutCmd(const IO& io) {
  const base::Context& ctx = base::Background();
  base::Result<credentials::TokenAndSubject> stored = storedStorageToken(ctx);
  if (!stored.ok()) {
    printLine(*io.err, stored.error().message());
    return 1;
  }
  if (stored->token.empty()) {
    printLine(*io.out, base::Sprintf("nothing to do (no %s credential in the custody store)", account()));
    return 0;
  }
  base::Result<credentials::Resolver> resolver = credentials::NewResolver();
  // Folds a failed resolver and a failed removal into one error, reported in one place.
  base::Error err = resolver.ok() ? resolver->inner().Remove(ctx, account()) : resolver.error();
  if (err) {
    printLine(*io.err, err.message());
    return 1;
  }
  printLine(*io.out, base::Sprintf("✓ removed the %s credential from the custody store", account()));
  return 0;
}

// True for a segment that is empty, a dot name, or holds a control byte or a character with a
// meaning of its own in a URL. The loop reads unsigned bytes: with a signed char, UTF-8 bytes from
// 0x80 up would be negative and fall under the 0x20 test. A '/' is not looked for here;
// checkRepoPath deals with it.
bool unsafeSegment(std::string_view seg) {
  if (seg.empty() || seg == "." || seg == "..") return true;
  for (unsigned char c : seg) {
    if (c < 0x20 || c == 0x7f || c == '?' || c == '#' || c == '%' || c == '\\') return true;
  }
  return false;
}

}  // namespace

const jsonx::RecordDesc& InfoForPush::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("storage", &InfoForPush::storage)});
  return *d;
}

int handleStorageCommand(const std::vector<std::string>& args, const IO& io) {
  if (args.empty()) {
    (void)io.out->Write(kStorageHelp);
    return 1;
  }
  const std::string& word = args.front();
  if (word == "help" || word == "-h" || word == "--help") {
    (void)io.out->Write(kStorageHelp);
    return 0;
  }
  if (word == "login") return storageLoginCmd(std::vector<std::string>(args.begin() + 1, args.end()), io);
  if (word == "status") return storageStatusCmd(io);
  if (word == "logout") return storageLogoutCmd(io);
  printLine(*io.err, base::Sprintf("unknown storage subcommand: %s", word));
  (void)io.out->Write(kStorageHelp);
  return 1;
}

std::string trimTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string storageEndpoint() {
  const char* env = std::getenv("ZARNU_STORAGE_ENDPOINT");
  std::string value = env == nullptr ? "" : trimTrailingSlashes(base::TrimWhiteSpace(env));
  return value.empty() ? std::string(kStorageDefaultEndpoint) : value;
}

// Keeps three outcomes apart: an error when the store fails, an empty optional when nothing is
// stored, and otherwise the credential with the endpoint in force at this call.
base::Result<std::optional<StorageCredentials>> resolveStorageCreds(const base::Context& ctx) {
  base::Result<credentials::TokenAndSubject> stored = storedStorageToken(ctx);
  if (!stored.ok()) return stored.error();
  if (stored->token.empty()) return std::optional<StorageCredentials>();
  return std::optional<StorageCredentials>(StorageCredentials{storageEndpoint(), stored->subject, stored->token});
}

// For callers that cannot go on without a credential: the empty optional becomes an error telling
// the user to log in.
base::Result<StorageCredentials> requireStorageCreds(const base::Context& ctx) {
  base::Result<std::optional<StorageCredentials>> creds = resolveStorageCreds(ctx);
  if (!creds.ok()) return creds.error();
  if (!creds->has_value()) return base::Errorf("storage credentials not configured; run 'zarnu-tools storage login'");
  return **creds;
}

std::string gitURL(std::string_view endpoint, const std::string& owner, const std::string& repo) {
  return trimTrailingSlashes(endpoint) + std::string(kGitPlanePath) + owner + "/" + repo;
}

base::Error checkKeyURL(std::string_view url) {
  if (keySafeURL(url)) return base::Error();
  return base::Errorf("expected https:// URL, got %q", url);
}

base::Result<StorageGitURL> parseStorageGitURL(std::string_view typed) {
  const std::string url = trimTrailingSlashes(typed);
  // The inner error is replaced so that the message quotes the URL as typed, not the trimmed one.
  if (base::Error err = checkKeyURL(url)) return base::Errorf("expected https:// URL, got %q", typed);
  size_t plane = url.find(kGitPlanePath);
  if (plane == std::string::npos) return base::Errorf("not a Zarnu Storage Git plane URL: %s", url);
  StorageGitURL out;
  out.base = url.substr(0, plane);
  const std::string rest = url.substr(plane + kGitPlanePath.size());
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    out.owner = rest.substr(0, slash);
    out.repo = rest.substr(slash + 1);
  }
  // Also catches a rest without any slash, which leaves both fields empty.
  if (out.owner.empty() || out.repo.empty()) return base::Errorf("expected /v1/git/<owner>/<repo>: %s", url);
  if (out.repo.ends_with(".git")) out.repo.resize(out.repo.size() - 4);
  return out;
}

// The owner must be one segment, while the repo may be several joined by slashes, each checked on
// its own. For "a//b" the second pass starts at 2, finds a slash there and refuses the empty
// segment between; a leading or trailing slash and an empty repo fail the same way.
base::Error checkRepoPath(const std::string& owner, const std::string& repo) {
  if (unsafeSegment(owner) || owner.find('/') != std::string::npos) {
    return base::Errorf("refusing storage owner %q: not one plain path segment", owner);
  }
  size_t start = 0;
  while (true) {
    size_t slash = repo.find('/', start);
    std::string_view seg =
        std::string_view(repo).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (unsafeSegment(seg)) return base::Errorf("refusing storage repo %q: not plain path segments", repo);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return base::Error();
}

// A block without an endpoint takes the configured one. A block naming another is refused rather
// than followed, because the stored key is used with the configured endpoint; the user must switch
// by exporting the variable.
base::Result<std::string> storageBlockEndpoint(const tolq::StorageRef& block) {
  const std::string configured = storageEndpoint();
  const std::string endpoint = block.endpoint.empty() ? configured : trimTrailingSlashes(block.endpoint);
  if (endpoint != configured) {
    return base::Errorf(
        "storage block endpoint %s is not the configured endpoint %s; export ZARNU_STORAGE_ENDPOINT=%s to use it",
        endpoint, configured, endpoint);
  }
  if (base::Error err = checkRepoPath(block.owner, block.repo)) return err;
  return endpoint;
}

base::Result<std::optional<InfoForPush>> loadInfoForPush(const std::string& project) {
  base::Result<std::string> bytes = base::ReadFile(project + "/info.json");
  if (!bytes.ok()) {
    // A project without info.json gives an empty optional, not an error; a file that exists but
    // cannot be read or parsed is an error.
    if (base::Is(bytes.error(), base::ErrNotExist())) return std::optional<InfoForPush>();
    return base::Errorf("read info.json: %w", bytes.error());
  }
  InfoForPush info;
  if (base::Error err = jsonx::Unmarshal(*bytes, &info, jsonx::Lenient()))
    return base::Errorf("parse info.json: %w", err);
  return std::optional<InfoForPush>(std::move(info));
}

}  // namespace tools::cmd
