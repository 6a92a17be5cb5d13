/*
 * Runs the voice command group, which reads and changes voice profiles stored in one folder.
 * runVoiceCommand answers requests for help, finds the handler for the first word in a fixed
 * table, passes it the remaining words and turns the error it returns into an exit code. A handler
 * checks its words, reads a JSON document from standard input if it needs one, calls the voice
 * library on the folder that voicesDir picks and prints the result as JSON. Handlers share no
 * state in memory, only that folder; the catalogue merge holds the folder's lock across its load
 * and save.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/voice.h"

#include <cstdint>
#include <functional>
#include <map>

#include "base/format.h"
#include "base/mkdirall.h"
#include "base/utf8.h"
#include "credentials/resolver.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/admission.h"
#include "voice/bindings.h"
#include "voice/catalog.h"
#include "voice/migrate.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"
#include "voice/resolve.h"
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"
#include "zarnu-tools/code/src/common/ux/format.h"
#include "zarnu-tools/code/src/voice/castings.h"

namespace tools::cmd {

namespace {

// The largest document read from standard input: room for a profile that
// carries a reference recording, or a whole hosted catalogue.
constexpr size_t kMaxInput = 256u << 20;

using Args = std::vector<std::string>;
using Subcommand = std::function<base::Error(const Args& args, const IO& io)>;

// Looks at the start of the word only: "--voices-dir" matches, "-h" and "a--b" do not.
bool startsWithDashes(const std::string& word) { return word.rfind("--", 0) == 0; }

// The voices folder named by --voices-dir among args, else the default.
std::string voicesDir(const Args& args) { return firstOption(args, "--voices-dir").value_or(::voice::DefaultDir()); }

// The words after the profile id.
Args afterID(const Args& args) { return args.empty() ? Args{} : Args(args.begin() + 1, args.end()); }

// A non-empty option value.
std::string nonEmptyOption(const Args& args, std::string_view name) { return firstOption(args, name).value_or(""); }

// Hands back the error of the write, so a handler that ends with print fails when its result could
// not be written.
template <class T>
base::Error print(const IO& io, const T& value) {
  return writePretty(*io.out, value);
}

// The small result objects; members in sorted order.
struct Deleted {
  // Starts as true because the object is built only after the deletion has succeeded; there is no
  // output with false.
  bool deleted = true;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never freed, so it stays valid until the process ends. The other
    // descriptors below follow the same pattern.
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("deleted", &Deleted::deleted)});
    return *d;
  }
};

// voiceSeed fills this by position, and both members are integers, so a change of their order here
// would swap the two printed numbers without a compile error.
struct SeedResult {
  int64_t migrated = 0;
  int64_t total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("migrated", &SeedResult::migrated),
        jsonx::Field("total", &SeedResult::total),
    });
    return *d;
  }
};

struct MigrateOutput {
  std::vector<std::string> casting_errors;   // "castingErrors", when not empty
  std::optional<int64_t> castings_migrated;  // "castingsMigrated", with --project
  int64_t profiles_migrated = 0;             // "profilesMigrated"
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("castingErrors", &MigrateOutput::casting_errors, jsonx::kOmitEmpty),
        jsonx::Field("castingsMigrated", &MigrateOutput::castings_migrated, jsonx::kOmitZero),
        jsonx::Field("profilesMigrated", &MigrateOutput::profiles_migrated),
    });
    return *d;
  }
};

// The counts are tied together: skipped is the sum over skipped_by_provider, and added is total
// less the number of profiles stored before the merge. merged can be true while added is 0, when
// the merge only altered existing profiles.
struct MergeSummary {
  int64_t added = 0;
  int64_t drubo_voices = 0;
  bool merged = false;
  int64_t skipped = 0;
  std::map<std::string, int64_t> skipped_by_provider;
  int64_t total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("added", &MergeSummary::added),
        jsonx::Field("druboVoices", &MergeSummary::drubo_voices),
        jsonx::Field("merged", &MergeSummary::merged),
        jsonx::Field("skipped", &MergeSummary::skipped),
        jsonx::Field("skippedByProvider", &MergeSummary::skipped_by_provider),
        jsonx::Field("total", &MergeSummary::total),
    });
    return *d;
  }
};

// The input documents of the provider-voice and candidate subcommands.
struct Transition {
  synth::ProviderVoiceRef voice;
  std::string expected;
  std::string next;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("voice", &Transition::voice),
        jsonx::Field("expected", &Transition::expected),
        jsonx::Field("next", &Transition::next),
    });
    return *d;
  }
};

// Claiming uses the provider and the admission; releasing reads the same document but works from
// the admission alone.
struct Claim {
  std::string provider;
  ::voice::CandidateAdmission admission;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("provider", &Claim::provider),
        jsonx::Field("admission", &Claim::admission),
    });
    return *d;
  }
};

base::Error voiceList(const Args& args, const IO& io) {
  const std::string provider = nonEmptyOption(args, "--provider");
  const std::string language = nonEmptyOption(args, "--language");
  base::Result<std::vector<::voice::Profile>> profiles = ::voice::LoadProfiles(voicesDir(args));
  if (!profiles.ok()) return base::Errorf("list voices: %w", profiles.error());
  std::vector<::voice::Profile> kept;
  for (::voice::Profile& p : *profiles) {
    // An empty filter lets everything through, and a given one must match exactly. With provider
    // "x" and no language, every profile of "x" is kept, whatever its language.
    if ((provider.empty() || p.provider == provider) && (language.empty() || p.language == language)) {
      kept.push_back(std::move(p));
    }
  }
  return print(io, kept);
}

base::Error voiceGet(const Args& args, const IO& io) {
  if (args.empty()) return base::Error::New("usage: voice get <profileId>");
  // The first word is taken as the id, and options are looked for only after it: for "p1
  // --voices-dir /v" the id is "p1" and the folder "/v".
  base::Result<::voice::Profile> p = ::voice::GetProfile(voicesDir(afterID(args)), args[0]);
  if (!p.ok()) return base::Errorf("voiceGet: %w", p.error());
  return print(io, *p);
}

base::Error voiceCreate(const Args& args, const IO& io) {
  // A first word that is not an option is probably the profile itself given as an argument. It is
  // refused before the input is read, so the command does not sit waiting on a terminal.
  if (!args.empty() && !startsWithDashes(args[0])) {
    return base::Error::New("usage: voice create < profile.json (JSON is read from stdin, not argv)");
  }
  base::Result<std::string> input = readStdinJSON(io);
  if (!input.ok()) return base::Errorf("voiceCreate: %w", input.error());
  ::voice::Profile profile;
  // The decoder's own message is replaced by this fixed text.
  if (jsonx::Unmarshal(*input, &profile)) return base::Error::New("parse profile JSON: invalid schema");
  if (profile.name.empty()) return base::Error::New("name is required");
  // The id can be checked only against a provider, so a profile that lacks either one skips this
  // step and can still be created.
  if (!profile.provider.empty() && !profile.provider_voice_id.empty()) {
    if (base::Error err = ::voice::ValidateProviderVoiceID(profile.provider, profile.provider_voice_id)) {
      return base::Errorf("voiceCreate: validate provider voice i d: %w", err);
    }
  }
  base::Result<::voice::Profile> created = ::voice::CreateProfile(voicesDir(args), profile);
  if (!created.ok()) return base::Errorf("voiceCreate: %w", created.error());
  return print(io, *created);
}

base::Error voiceUpdate(const Args& args, const IO& io) {
  // The second word, if there is one, must be an option: "p1 --voices-dir /v" passes, while "p1
  // {...}" is refused because the patch belongs on standard input.
  if (args.empty() || startsWithDashes(args[0]) || (args.size() > 1 && !startsWithDashes(args[1]))) {
    return base::Error::New("usage: voice update <profileId> < patch.json (JSON is read from stdin, not argv)");
  }
  base::Result<std::string> patch = readStdinJSON(io);
  if (!patch.ok()) return base::Errorf("voiceUpdate: %w", patch.error());
  // The patch is passed on as text and not decoded into a profile here, since a decoded profile
  // could no longer tell a key that was left out from one set to its default value.
  base::Result<::voice::Profile> updated = ::voice::UpdateProfile(voicesDir(afterID(args)), args[0], *patch);
  if (!updated.ok()) return base::Errorf("voiceUpdate: %w", updated.error());
  return print(io, *updated);
}

base::Error voiceDelete(const Args& args, const IO& io) {
  if (args.empty()) return base::Error::New("usage: voice delete <profileId>");
  if (base::Error err = ::voice::DeleteProfile(voicesDir(afterID(args)), args[0])) {
    return base::Errorf("voiceDelete: delete profile: %w", err);
  }
  return print(io, Deleted{});
}

base::Error voiceSeed(const Args& args, const IO& io) {
  const std::string dir = voicesDir(args);
  // Comes first so that the migration and the load have a folder to work on even when no profile
  // was ever stored.
  if (base::Error err = base::MkdirAll(dir, 0755)) return base::Errorf("create voices dir: %w", err);
  base::Result<::voice::MigrateResult> migrated = ::voice::MigrateProfileIDs(dir);
  if (!migrated.ok()) return base::Errorf("migrate profile IDs: %w", migrated.error());
  // Loaded after the migration, so the total describes the folder as the migration left it.
  base::Result<std::vector<::voice::Profile>> profiles = ::voice::LoadProfiles(dir);
  if (!profiles.ok()) return base::Errorf("load profiles: %w", profiles.error());
  return print(io, SeedResult{migrated->profiles_migrated, static_cast<int64_t>(profiles->size())});
}

base::Error voiceMergeCatalog(const Args& args, const IO& io) {
  // Read directly and not through readStdinJSON, so blank input reaches the catalogue parser and
  // any error about it comes from there.
  base::Result<std::string> bytes = io.in->ReadAll(kMaxInput);
  if (!bytes.ok()) return base::Errorf("read catalog from stdin: %w", bytes.error());
  base::Result<std::vector<::voice::DruboVoice>> voices = ::voice::ParseDruboCatalog(*bytes);
  if (!voices.ok()) return base::Errorf("voiceMergeCatalog: %w", voices.error());
  const std::vector<::voice::Profile> mapped = ::voice::MapDruboCatalog(*voices);
  ::voice::KeptProfiles kept = ::voice::KeepCatalogProviders(mapped);
  MergeSummary summary;
  // Counted before the providers are filtered, so it includes the voices that are reported as
  // skipped.
  summary.drubo_voices = static_cast<int64_t>(mapped.size());
  summary.skipped_by_provider = kept.dropped;
  for (const auto& [provider, count] : kept.dropped) {
    summary.skipped += count;
    // Warnings go to the error stream, which keeps standard output a single JSON document for a
    // program that reads it.
    writeLine(*io.err, ux::Warning(base::Sprintf(
                           "skipped %d Drubo voice(s) on provider %q — not in the provider catalog", count, provider)));
  }
  // One hold of the lock covers the load, the merge and the write, so that
  // no change another writer makes in between is lost.
  const std::string dir = voicesDir(args);
  base::Result<::voice::ProfilesLock> lock = ::voice::lockProfiles(dir);
  if (!lock.ok()) return base::Errorf("load existing profiles: %w", lock.error());
  base::Result<std::vector<::voice::Profile>> stored = ::voice::LoadProfiles(dir);
  if (!stored.ok()) return base::Errorf("load existing profiles: %w", stored.error());
  ::voice::Merge merge = ::voice::MergeByDruboID(*stored, kept.profiles);
  // When the merge changes nothing, the stored profiles are not written again.
  if (merge.changed) {
    // The bindings of the merged set are checked against the stored set before anything is saved;
    // a failed check skips the save, and both failures are reported with the same prefix.
    base::Error err = ::voice::validateBulkBindings(*stored, merge.profiles);
    if (!err) err = ::voice::saveProfiles(dir, merge.profiles);
    if (err) return base::Errorf("save merged profiles: %w", err);
  }
  // From here on only values already in memory are used, so the lock need not be held while the
  // summary is printed.
  lock->Release();
  summary.merged = merge.changed;
  summary.total = static_cast<int64_t>(merge.changed ? merge.profiles.size() : stored->size());
  // With 10 profiles stored and a merged set of 12, this gives 2. Without a change the total is
  // the stored count, and this gives 0.
  summary.added = summary.total - static_cast<int64_t>(stored->size());
  return print(io, summary);
}

base::Error voiceResolve(const Args& args, const IO& io) {
  if (args.empty()) return base::Error::New("usage: voice resolve <profileId>");
  // voiceCredential is handed over as the lookup, so the resolver sees a missing credential as an
  // empty key and not as an error.
  base::Result<::voice::ResolvedProfile> resolved =
      ::voice::Resolve(base::Background(), voicesDir(afterID(args)), args[0], voiceCredential);
  if (!resolved.ok()) return base::Errorf("voiceResolve: %w", resolved.error());
  return print(io, *resolved);
}

// The profiles are migrated first, and the castings only when a project is named. If the casting
// step then returns an error, the command fails without output although the profile step has
// already been carried out.
base::Error voiceMigrate(const Args& args, const IO& io) {
  base::Result<::voice::MigrateResult> profiles = ::voice::MigrateProfileIDs(voicesDir(args));
  if (!profiles.ok()) return base::Errorf("migrate profiles: %w", profiles.error());
  MigrateOutput out;
  out.profiles_migrated = profiles->profiles_migrated;
  const std::string project = nonEmptyOption(args, "--project");
  // An empty value for --project counts as no project, and castingsMigrated is then left out of
  // the output.
  if (!project.empty()) {
    base::Result<::voice::MigrateResult> castings = tools::voice::MigrateVoiceProfileRefs(base::Background(), project);
    if (!castings.ok()) return base::Errorf("migrate casting refs: %w", castings.error());
    out.castings_migrated = castings->castings_migrated;
    // Errors collected for castings are part of the printed result and do not make the command
    // fail; only an error from the call itself does.
    out.casting_errors = castings->errors;
  }
  return print(io, out);
}

// Reads and decodes the document of a provider-voice subcommand: "provider
// voice mutation: %w" for the input, the fixed schema text for the rest.
template <class T>
base::Result<T> mutationInput(const IO& io, const char* schema_error) {
  base::Result<std::string> input = readStdinJSON(io);
  if (!input.ok()) return base::Errorf("provider voice mutation: %w", input.error());
  T doc;
  if (jsonx::Unmarshal(*input, &doc)) return base::Error::New(schema_error);
  return doc;
}

// A provider-voice subcommand over a candidate binding.
Subcommand candidateBindingCommand(const char* usage,
                                   base::Result<::voice::Profile> (*op)(const std::string&, const std::string&,
                                                                        const ::voice::CandidateBinding&)) {
  // Both captures are plain pointers, to a string literal and to a function, which live as long as
  // the program. The returned command can therefore stay in the table after this call has ended.
  return [usage, op](const Args& args, const IO& io) -> base::Error {
    // Checked before the input is read, so a call without an id gets the usage text at once.
    if (args.empty()) return base::Error::New(usage);
    base::Result<::voice::CandidateBinding> doc =
        mutationInput<::voice::CandidateBinding>(io, "provider voice mutation: invalid binding schema");
    if (!doc.ok()) return doc.error();
    base::Result<::voice::Profile> p = op(voicesDir(afterID(args)), args[0], *doc);
    if (!p.ok()) return base::Errorf("provider voice mutation: %w", p.error());
    return print(io, *p);
  };
}

base::Error voiceTransitionProvider(const Args& args, const IO& io) {
  if (args.empty()) return base::Error::New("usage: voice transition-provider <profileId> < transition.json");
  base::Result<Transition> doc = mutationInput<Transition>(io, "provider voice mutation: invalid transition schema");
  if (!doc.ok()) return doc.error();
  // The expected state goes before the next one. Both are strings, so swapping them would compile
  // and reverse the transition that is asked for.
  base::Result<::voice::Profile> p =
      ::voice::TransitionProviderVoice(voicesDir(afterID(args)), args[0], doc->expected, doc->next, doc->voice);
  if (!p.ok()) return base::Errorf("provider voice mutation: %w", p.error());
  return print(io, *p);
}

// The claim document of claim-candidate and release-candidate.
base::Result<Claim> claimInput(const Args& args, const IO& io) {
  // The check on the id is made here for both callers; once they hold a claim, they may use
  // args[0] without testing it again.
  if (args.empty()) return base::Error::New("usage: voice claim-candidate|release-candidate <profileId> < claim.json");
  base::Result<std::string> input = readStdinJSON(io);
  // Unlike in the other handlers, the cause is not passed on: the claim commands answer with fixed
  // texts only, here and when the library refuses.
  if (!input.ok()) return base::Error::New("candidate admission: invalid input");
  Claim claim;
  if (jsonx::Unmarshal(*input, &claim)) return base::Error::New("candidate admission: invalid schema");
  return claim;
}

base::Error voiceClaimCandidate(const Args& args, const IO& io) {
  base::Result<Claim> claim = claimInput(args, io);
  if (!claim.ok()) return claim.error();
  // Refers into claim, which must stay alive until the call below has returned.
  const ::voice::CandidateAdmission& a = claim->admission;
  base::Result<::voice::CandidateClaim> r =
      ::voice::ClaimCandidate(voicesDir(afterID(args)), args[0], claim->provider, a.id, a.fingerprint, a.key_hash);
  if (!r.ok()) return base::Error::New("candidate admission failed");
  return print(io, *r);
}

base::Error voiceReleaseCandidate(const Args& args, const IO& io) {
  base::Result<Claim> claim = claimInput(args, io);
  if (!claim.ok()) return claim.error();
  const ::voice::CandidateAdmission& a = claim->admission;
  // The reservation to release is identified by id, fingerprint and key hash; no provider is
  // passed, as it is when claiming.
  base::Result<::voice::Profile> r =
      ::voice::ReleaseCandidate(voicesDir(afterID(args)), args[0], a.id, a.fingerprint, a.key_hash);
  if (!r.ok()) return base::Error::New("candidate admission failed");
  return print(io, *r);
}

// The fourteen subcommands.
const std::map<std::string, Subcommand, std::less<>>& subcommands() {
  // Built on first use and kept until the process ends. The help text in voiceUsage is a separate
  // list, so a new subcommand needs a row in both places.
  static const auto* table = new std::map<std::string, Subcommand, std::less<>>{
      {"list", voiceList},
      {"get", voiceGet},
      {"create", voiceCreate},
      {"update", voiceUpdate},
      {"delete", voiceDelete},
      {"seed", voiceSeed},
      {"merge-catalog", voiceMergeCatalog},
      {"resolve", voiceResolve},
      {"migrate", voiceMigrate},
      {"bind-provider",
       candidateBindingCommand("usage: voice bind-provider <profileId> < binding.json", ::voice::BindProviderVoice)},
      {"transition-provider", voiceTransitionProvider},
      {"reserve-provider-cleanup",
       candidateBindingCommand("usage: voice reserve-provider-cleanup <profileId> < binding.json",
                               ::voice::ReserveProviderCleanup)},
      {"claim-candidate", voiceClaimCandidate},
      {"release-candidate", voiceReleaseCandidate},
  };
  return *table;
}

// Applied to the words after a known subcommand; runVoiceCommand tests the first word against its
// own, shorter list.
bool isHelpWord(std::string_view w) { return w == "help" || w == "--help" || w == "-help" || w == "-h"; }

}  // namespace

std::optional<std::string> firstOption(const std::vector<std::string>& args, std::string_view name) {
  // Stops before the last word, since a name there has no value and counts as not given. Writing i
  // + 1 < size() also keeps an empty list from wrapping below zero. The word after the name is
  // taken as it stands, even with dashes: "--provider --language en" yields "--language" for the
  // provider and "en" for the language.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::nullopt;
}

base::Result<std::string> readStdinJSON(const IO& io) {
  base::Result<std::string> bytes = io.in->ReadAll(kMaxInput);
  if (!bytes.ok()) return base::Errorf("read JSON from stdin: %w", bytes.error());
  // Only blank input is refused here. The bytes are returned untrimmed, and whether they are valid
  // JSON is left to the code that decodes them.
  if (base::TrimWhiteSpace(*bytes).empty()) return base::Error::New("no JSON on stdin");
  return bytes;
}

base::Result<std::string> voiceCredential(const base::Context& ctx, const std::string& provider) {
  base::Result<std::string> key = credentials::Resolve(ctx, provider);
  // Only the error for an absent credential becomes an empty key; any other failure of the lookup
  // reaches the caller as an error.
  if (!key.ok() && base::Is(key.error(), credentials::ErrCredentialAbsent())) return std::string();
  return key;
}

void voiceUsage(const IO& io) {
  static constexpr std::pair<std::string_view, std::string_view> kLines[] = {
      {"zarnu-tools voice list [--provider <p>] [--language <l>]", "List voice profiles"},
      {"zarnu-tools voice get <profileId>", "Get single profile"},
      {"zarnu-tools voice create < profile.json", "Create profile from stdin JSON (generates voice_profile_ ID)"},
      {"zarnu-tools voice update <profileId> < patch.json", "Partial update from stdin JSON (preserves all fields)"},
      {"zarnu-tools voice claim-candidate <profileId> < claim.json", "Reserve a hosted draft before creation"},
      {"zarnu-tools voice release-candidate <profileId> < claim.json", "Release a proven no-work reservation"},
      {"zarnu-tools voice bind-provider <profileId> < binding.json",
       "Accept a hosted candidate into an unbound hosted draft"},
      {"zarnu-tools voice reserve-provider-cleanup <profileId> < binding.json",
       "Reserve an unaccepted candidate for cleanup"},
      {"zarnu-tools voice transition-provider <profileId> < transition.json",
       "Compare and record a remote deletion state"},
      {"zarnu-tools voice delete <profileId>", "Delete profile"},
      {"zarnu-tools voice seed", "Migrate legacy IDs (idempotent)"},
      {"zarnu-tools voice merge-catalog", "Merge Drubo voice catalog from stdin"},
      {"zarnu-tools voice resolve <profileId>", "Resolve to TTS config"},
      {"zarnu-tools voice migrate [--project <path>]", "Migrate legacy slug IDs"},
      {"zarnu-tools voice help", "Show this help"},
  };
  std::string text = "zarnu-tools voice - Voice Profile Operations\n\nUsage:\n";
  // The descriptions start at column 62, or two spaces after a longer
  // synopsis.
  for (const auto& [synopsis, description] : kLines) {
    std::string line = "  " + std::string(synopsis);
    // The line for "voice help" is 24 characters long and gets 38 spaces, which makes 62; the one
    // for "transition-provider" is 69 long and gets 2. The test also guards the subtraction, which
    // is unsigned and would wrap for a line longer than 62.
    line += std::string(line.size() + 2 > 62 ? 2 : 62 - line.size(), ' ');
    text += line + std::string(description) + "\n";
  }
  text += "\nAll commands use ~/.zarnu/voices/ by default. Override with --voices-dir <path>.\n";
  (void)io.out->Write(text);
}

int runVoiceCommand(const std::vector<std::string>& args, const IO& io) {
  // Without any word the same help is printed as on request, but the exit code is 1, so a script
  // notices the missing subcommand.
  if (args.empty()) {
    voiceUsage(io);
    return 1;
  }
  const auto& table = subcommands();
  auto sub = table.find(args[0]);
  // A help word anywhere after a known subcommand wins before the handler runs, so "delete p1
  // --help" deletes nothing. This covers option values too: "list --language help" prints the
  // help.
  if (sub != table.end()) {
    for (size_t i = 1; i < args.size(); ++i) {
      if (isHelpWord(args[i])) {
        voiceUsage(io);
        return 0;
      }
    }
  }
  if (args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
    voiceUsage(io);
    return 0;
  }
  // Reached for a first word that is neither a subcommand nor a request for help. Help words after
  // it are not looked at, so "nosuch --help" is an error.
  if (sub == table.end()) {
    return commandExitCode(base::Errorf("unknown voice command: %s", args[0]), nullptr, io);
  }
  // The subcommand's own word is dropped, so args[0] in a handler is the profile id or the first
  // option.
  return commandExitCode(sub->second(Args(args.begin() + 1, args.end()), io), nullptr, io);
}

}  // namespace tools::cmd
