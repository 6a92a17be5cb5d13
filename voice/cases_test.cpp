// One table over the rules of the registry's operations: patches, bulk
// saves and deletes, bindings and their moves, candidate claims, stock
// selections with their guards, and resolution for synthesis. Each case
// seeds a registry, runs one operation (or a short sequence) and checks the
// error and whether "profiles.json" kept its bytes.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fault_fs_testing.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "voice/admission.h"
#include "voice/bindings.h"
#include "voice/endpoints.h"
#include "voice/profiles_testing.h"
#include "voice/registry.h"
#include "voice/resolve.h"
#include "voice/stock.h"

namespace voice {
namespace {

using namespace voicetest;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The change reaches the whole process, so two objects for one name have to nest: each restores
  // the value it found, and the inner one must go first.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the text getenv points to
    // may change or vanish once the variable is set again.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // Restores by case: a variable that existed gets its old text back, even an empty one, and one
  // that did not exist is removed. Setting it to "" instead would leave it defined for later
  // cases.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object. The callers here pass string literals.
  const char* name_;
  // Without a value it records that the variable was not set at all, which differs from being set
  // to the empty text.
  std::optional<std::string> old_;
};

// The names differ and the ids collide, so the identity check is what fails. The table also uses
// these bytes as a tripwire: an operation that reports another error than the identity one has
// refused before it looked at the registry.
const char kDuplicateIDs[] = R"([{"id":"p1","name":"a"},{"id":"p1","name":"b"}])";

// Credentials by provider id; a provider missing from the map has none.
CredentialLookup Keys(std::map<std::string, std::string> keys, std::vector<std::string>* asked = nullptr) {
  // The map is copied into the returned function, but asked is held as a plain pointer, so the
  // vector must outlive each use of the lookup.
  return [keys, asked](const base::Context&, const std::string& provider) -> base::Result<std::string> {
    // The provider is noted before the search, so a miss is recorded too. An empty vector
    // afterwards therefore proves that no lookup was made, not just that none succeeded.
    if (asked) asked->push_back(provider);
    auto it = keys.find(provider);
    // A missing provider gives a successful result with empty text, not an error. Resolve has to
    // tell the two apart: empty text leads to "no credential stored", a failed lookup to the
    // lookup's own error.
    return it == keys.end() ? std::string() : it->second;
  };
}

// Drops the value of a result so that a case can return its error alone. A default Error stands
// for success and tests as false, which is how the table's loop reads it.
template <class T>
base::Error ErrorOf(const base::Result<T>& r) {
  return r.ok() ? base::Error() : r.error();
}

// The cases fill this struct by position, so the order of the fields is part of the table's
// format; trailing fields may be left out and keep their defaults. With both seed and raw empty
// the case starts in an empty directory.
struct Case {
  const char* name;
  std::vector<Profile> seed;  // written through the validated write
  const char* raw = nullptr;  // or written as these bytes
  std::function<base::Error(const std::string& dir)> run;
  // The table is used after Cases() has returned, so this must point at an error that outlives
  // that call, never at a local copy.
  const base::Error* sentinel = nullptr;  // the error must be this one (by identity)
  const char* message = nullptr;          // or begin with this text; neither: no error
  // Compares content only: a rewrite with identical bytes would pass. A case that must prove that
  // nothing was written has to count file operations, as the repeated bind does.
  bool unchanged = false;                 // profiles.json keeps its bytes
};

// Reads the optional binding without a test, so p must already hold one. It works on a copy and
// changes the state alone; the acceptance time, origin and admission stay as they were.
Profile WithState(Profile p, const char* state) {
  p.provider_binding->state = state;
  return p;
}

Profile WithPending(Profile p) {
  p.pending_stock_selection = Pending();
  return p;
}

// Stores the provider exactly as spelled, with no trimming or change of case, so that cases can
// seed spellings such as " AWS-Polly".
Profile WithProvider(Profile p, const std::string& provider) {
  p.provider = provider;
  return p;
}

std::vector<Case> Cases() {
  // These are references, so &conflict in the table is the address of the object that the function
  // returned, not of a local that ends with this call.
  const base::Error& conflict = ErrProviderBindingConflict();
  const base::Error& required = ErrProviderBindingRequired();
  return {
      // Patches.
      {"patch of providerBinding null on a plain profile",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"providerBinding":null})")); },
       &conflict,
       nullptr,
       true},
      {"patch spelled Name changes only updatedAt",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) {
         // The member name is matched by exact case here, so "Name" does not reach the name field.
         // The update still succeeds and still counts as one, which is why the time stamp moves.
         base::Result<Profile> r = UpdateProfile(d, "p1", R"({"Name":"other"})");
         if (!r.ok()) return r.error();
         Profile expected = Plain("p1", "a");
         EXPECT_NE(r->updated_at, expected.updated_at);
         // The new stamp is checked first and then copied into the expected profile, so the
         // comparison below covers the other fields without depending on the clock.
         expected.updated_at = r->updated_at;
         EXPECT_EQ(*r, expected);
         return base::Error();
       }},
      {"patch keeps id and createdAt, empties language, nulls a list",
       {[] {
         // The list starts with an entry so that the null in the patch has something to clear.
         Profile p = Plain("p1", "a");
         p.tone_tags = {"soft"};
         return p;
       }()},
       nullptr,
       [](const std::string& d) {
         // Mixes members that the update holds fixed (id, createdAt) with ones it applies. The
         // fixed ones are ignored without an error, so the call succeeds and the rest of the patch
         // still takes effect.
         base::Result<Profile> r = UpdateProfile(
             d, "p1", R"({"id":"p9","createdAt":"2000-01-01T00:00:00Z","language":"","toneTags":null,"tone":"dry"})");
         if (!r.ok()) return r.error();
         EXPECT_EQ(r->id, "p1");
         EXPECT_EQ(r->created_at, Plain("p1", "a").created_at);
         EXPECT_EQ(r->language, "");
         EXPECT_TRUE(r->tone_tags.empty());
         EXPECT_EQ(r->tone, "dry");
         // Reads the profile back from the directory, to show that the change was stored and is
         // not only in the returned value.
         EXPECT_EQ(GetProfile(d, "p1")->tone, "dry");
         return base::Error();
       }},
      {"patch of the name of a claimed draft",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"name":"new"})")); },
       &conflict,
       nullptr,
       true},
      {"patch of the name under an active accepted binding",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"name":"Renamed"})")); }},
      {"patch to a blank name under an active accepted binding",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"name":"  "})")); },
       &conflict,
       nullptr,
       true},
      {"patch of the provider voice id of a bound profile, any spelling",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"PROVIDERVOICEID":"x"})")); },
       &conflict,
       nullptr,
       true},
      {"patch value of the wrong type",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"seed":"yes"})")); },
       nullptr,
       "unmarshal merged profile: ",
       true},
      {"patch that is not an object",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", "[1]")); },
       nullptr,
       "unmarshal patch: ",
       true},
      {"patch that repeats a member",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p1", R"({"tone":"a","tone":"b"})")); },
       nullptr,
       "unmarshal patch: ",
       true},
      {"patch of an unknown id",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) { return ErrorOf(UpdateProfile(d, "p\"2", "{}")); },
       nullptr,
       "voice profile \"p\\\"2\" not found",
       true},

      // Whole-registry rules.
      {"repeated ids fail every operation",
       {},
       kDuplicateIDs,
       [](const std::string& d) {
         // Get, update, delete and create put their own name in front of this text, while the bulk
         // save returns it bare. Each is compared in full, except create, which the table checks
         // by its beginning.
         const std::string identity = "voice registry has missing or duplicate profile identity";
         EXPECT_EQ(GetProfile(d, "p1").error().message(), "GetProfile: " + identity);
         EXPECT_EQ(UpdateProfile(d, "p1", "{}").error().message(), "UpdateProfile: " + identity);
         EXPECT_EQ(DeleteProfile(d, "p1").message(), "DeleteProfile: " + identity);
         // The list passed in is empty and so has no duplicates itself. The error must come from
         // the stored registry: a bulk save checks what it is about to replace and cannot be used
         // to overwrite a broken file.
         EXPECT_EQ(SaveProfiles(d, {}).message(), identity);
         return ErrorOf(CreateProfile(d, Plain("", "n")));
       },
       nullptr,
       "CreateProfile: voice registry has missing or duplicate profile identity",
       true},
      {"create refuses a protected profile before reading",
       {},
       "not json",
       [](const std::string& d) { return ErrorOf(CreateProfile(d, Bound(""))); },
       &conflict,
       nullptr,
       true},
      {"bulk save that leaves out a bound profile",
       {Bound("p1"), Plain("p2", "b")},
       nullptr,
       [](const std::string& d) { return SaveProfiles(d, {Plain("p2", "b")}); },
       &conflict,
       nullptr,
       true},
      {"bulk save that changes one member of a binding",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) {
         // Starting from the stored profile makes the revision the only difference, so the refusal
         // can have no other cause.
         Profile p = *GetProfile(d, "p1");
         p.provider_binding->voice.revision = "rev-2";
         return SaveProfiles(d, {p});
       },
       &conflict,
       nullptr,
       true},
      {"bulk save that renames a claimed draft",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         // The admission is passed back untouched and only the name moves, which shows that a
         // claim protects the draft's name as well as the claim itself.
         Profile p = *GetProfile(d, "p1");
         p.name = "Another";
         return SaveProfiles(d, {p});
       },
       &conflict,
       nullptr,
       true},
      {"bulk save that adds, removes and changes plain profiles and renames a bound one",
       {Bound("p1"), Plain("p2", "b")},
       nullptr,
       [](const std::string& d) {
         // The bound profile is read back so that its binding returns identical; under an active
         // binding a new name alone is allowed, as in the patch case above.
         Profile bound = *GetProfile(d, "p1");
         bound.name = "Renamed";
         Profile added = Plain("p3", "c");
         added.tone = "new";
         if (base::Error err = SaveProfiles(d, {added, bound})) return err;
         base::Result<std::vector<Profile>> now = LoadProfiles(d);
         // Two profiles were stored, p2 is left out of the list and p3 is added: 2 - 1 + 1 = 2. An
         // unprotected profile is removed simply by not being listed.
         EXPECT_EQ(now->size(), 2u);
         // The list was passed as p3, then p1, so index 1 is the renamed profile: the registry
         // keeps the caller's order.
         EXPECT_EQ((*now)[1].name, "Renamed");
         return base::Error();
       }},
      {"delete of a profile whose binding is deleting",
       {WithState(Bound("p1"), kStateDeleting)},
       nullptr,
       [](const std::string& d) { return DeleteProfile(d, "p1"); },
       &conflict,
       nullptr,
       true},
      {"delete of a profile whose binding is deleted, admission and all",
       {WithState(Bound("p1"), kStateDeleted)},
       nullptr,
       [](const std::string& d) { return DeleteProfile(d, "p1"); }},
      {"delete of a profile with a pending stock selection",
       {WithPending(Draft("p1"))},
       nullptr,
       [](const std::string& d) { return DeleteProfile(d, "p1"); },
       &conflict,
       nullptr,
       true},

      // Bindings.
      {"the same bind twice writes nothing the second time",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         const CandidateBinding candidate = Candidate();
         base::Result<Profile> first = BindProviderVoice(d, "p1", candidate);
         if (!first.ok()) return first.error();
         EXPECT_EQ(first->provider_voice_id, candidate.binding.voice.id);
         EXPECT_EQ(first->candidate_admission, Admission()) << "the admission stays";
         // Installed only after the first bind, so the counter sees the second call alone. The
         // guard is declared after the file system it refers to and is therefore destroyed before
         // it.
         base::FaultInjectingFileSystem fs;
         base::ScopedFileSystemForTesting use(fs);
         base::Result<Profile> again = BindProviderVoice(d, "p1", candidate);
         // No rename means that the registry file was not replaced. Comparing bytes would not be
         // enough, since a rewrite of the same content looks the same.
         EXPECT_EQ(fs.Calls(base::FsOp::kRename), 0);
         if (again.ok()) {
           EXPECT_EQ(*again, *first);
         }
         return ErrorOf(again);
       }},
      {"a second, different voice for a bound profile",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) {
         CandidateBinding c = Candidate();
         // Only the binding is exchanged, for another voice id; the admission stays the
         // candidate's. A repeat counts as the same bind only when the binding matches too.
         c.binding = Active(CustomVoice("voice_design_2"));
         return ErrorOf(BindProviderVoice(d, "p1", c));
       },
       &conflict,
       nullptr,
       true},
      {"a custom voice without an expiry",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         CandidateBinding c = Candidate();
         // A default Instant means that no expiry is given, which a custom voice may not lack.
         c.binding.voice.expires_at = synth::Instant();
         return ErrorOf(BindProviderVoice(d, "p1", c));
       },
       &required,
       nullptr,
       true},
      {"a custom voice that has expired",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         CandidateBinding c = Candidate();
         // One second before the present clock, not a fixed date, so the only fault of the voice
         // is that its time has just run out.
         c.binding.voice.expires_at = synth::Instant(base::Add(base::Now(), -std::chrono::seconds(1)));
         return ErrorOf(BindProviderVoice(d, "p1", c));
       },
       &required,
       nullptr,
       true},
      {"a bind of origin stock is refused before the registry is read",
       {},
       kDuplicateIDs,
       [](const std::string& d) {
         CandidateBinding c = Candidate();
         // The registry holds repeated ids, so reading it would give the identity error. Getting
         // the conflict instead shows that the origin is tested first.
         c.binding.origin = kOriginStock;
         return ErrorOf(BindProviderVoice(d, "p1", c));
       },
       &conflict,
       nullptr,
       true},
      {"a bind in state deleting",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         CandidateBinding c = Candidate();
         // A bind takes an active binding only; a voice already on its way out is recorded through
         // ReserveProviderCleanup.
         c.binding.state = kStateDeleting;
         return ErrorOf(BindProviderVoice(d, "p1", c));
       },
       &conflict,
       nullptr,
       true},
      {"an admission that differs in its key hash only",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         CandidateBinding c = Candidate();
         // The admission id and fingerprint still match, so this shows that the key hash is
         // compared too and that one differing part is enough to refuse.
         c.admission.key_hash = Hash('8');
         return ErrorOf(BindProviderVoice(d, "p1", c));
       },
       &conflict,
       nullptr,
       true},
      {"a bind to an unknown profile",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(BindProviderVoice(d, "p2", Candidate())); },
       nullptr,
       "voice profile not found",
       true},
      {"a draft whose provider differs from the catalogue id in case only is no draft",
       {WithProvider(Draft("p1"), "Gemini-TTS")},
       nullptr,
       [](const std::string& d) {
         EXPECT_FALSE(IsProviderDraft("Gemini-TTS", *GetProfile(d, "p1")));
         // The control for the line above: with the exact catalogue id a draft is recognised, so
         // the refusal comes from the letter case. The test takes the profile itself, which need
         // not be stored.
         EXPECT_TRUE(IsProviderDraft(kDraftProvider, Draft("x")));
         return ErrorOf(ClaimCandidate(d, "p1", "Gemini-TTS", "", Hash('1'), Hash('9')));
       },
       &conflict,
       nullptr,
       true},
      {"a move from active straight to deleted",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) {
         // The way to deleted leads through deleting, so that the removal at the provider is on
         // record before it is reported as done.
         return ErrorOf(TransitionProviderVoice(d, "p1", kStateActive, kStateDeleted, CustomVoice()));
       },
       &conflict,
       nullptr,
       true},
      {"a move whose expected state is not the stored one",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) {
         // Uses the stored voice, and deleting to deleted is an allowed move, so the wrong
         // expected state is the only reason left for the refusal.
         synth::ProviderVoiceRef v = GetProfile(d, "p1")->provider_binding->voice;
         return ErrorOf(TransitionProviderVoice(d, "p1", kStateDeleting, kStateDeleted, v));
       },
       &conflict,
       nullptr,
       true},
      {"moves to deleted keep acceptedAt and origin, then the profile can go",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) {
         // Takes a copy, because the profile returned by GetProfile is a temporary, and because
         // the values from before the moves are needed for the comparison afterwards.
         const ProviderBinding before = *GetProfile(d, "p1")->provider_binding;
         EXPECT_TRUE(TransitionProviderVoice(d, "p1", kStateActive, kStateDeleting, before.voice).ok());
         base::Result<Profile> gone = TransitionProviderVoice(d, "p1", kStateDeleting, kStateDeleted, before.voice);
         if (!gone.ok()) return gone.error();
         EXPECT_EQ(gone->provider_binding->accepted_at, before.accepted_at);
         EXPECT_EQ(gone->provider_binding->origin, before.origin);
         // The delete is refused while the binding is still deleting, so its success here depends
         // on the second move having been stored.
         return DeleteProfile(d, "p1");
       }},
      {"a voice recorded for cleanup, then no second one",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         // Shaped as a voice that was created but never accepted: the state is deleting and there
         // is no acceptance time.
         CandidateBinding c = Candidate();
         c.binding.state = kStateDeleting;
         c.binding.accepted_at = synth::Instant();
         base::Result<Profile> reserved = ReserveProviderCleanup(d, "p1", c);
         if (!reserved.ok()) return reserved.error();
         EXPECT_EQ(reserved->provider_voice_id, c.binding.voice.id);
         // Unlike a repeated bind, a repeated cleanup record is a conflict, even with the same
         // candidate. The first call has written, so this case does not ask for unchanged bytes.
         return ErrorOf(ReserveProviderCleanup(d, "p1", c));
       },
       &conflict},

      // Candidate claims.
      {"a claim of an unclaimed draft with an admission id of the caller",
       {Draft("p1")},
       nullptr,
       [](const std::string& d) {
         // An admission id can only confirm a claim that exists. A new claim gets a generated id,
         // so a caller who names one for an unclaimed draft is refused.
         return ErrorOf(ClaimCandidate(d, "p1", kDraftProvider, Admission().id, Hash('1'), Hash('9')));
       },
       &conflict,
       nullptr,
       true},
      {"a claim, then the same claim with the id empty or equal",
       {Draft("p1")},
       nullptr,
       [](const std::string& d) {
         // The empty id asks for a new claim; the registry makes the id and marks the result
         // fresh.
         base::Result<CandidateClaim> first = ClaimCandidate(d, "p1", kDraftProvider, "", Hash('1'), Hash('9'));
         if (!first.ok()) return first.error();
         EXPECT_TRUE(first->fresh);
         const std::string id = first->profile.candidate_admission->id;
         EXPECT_TRUE(re2::RE2::FullMatch(id, "claim_[0-9a-f]{32}")) << id;
         // Both ways of repeating a claim, without the id and with it, must find the stored one:
         // fresh is false and the id is not generated again.
         for (const std::string& given : {std::string(), id}) {
           base::Result<CandidateClaim> again = ClaimCandidate(d, "p1", kDraftProvider, given, Hash('1'), Hash('9'));
           if (!again.ok()) return again.error();
           EXPECT_FALSE(again->fresh);
           EXPECT_EQ(again->profile.candidate_admission->id, id);
         }
         return base::Error();
       }},
      {"a claim of a claimed draft with another fingerprint, key hash or provider",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         // The control: with the stored fingerprint and key hash the claim succeeds. Each of the
         // three calls below changes one argument, so each refusal is due to that argument alone.
         EXPECT_TRUE(ClaimCandidate(d, "p1", kDraftProvider, "", Hash('1'), Hash('9')).ok());
         EXPECT_FALSE(ClaimCandidate(d, "p1", kDraftProvider, "", Hash('2'), Hash('9')).ok());
         EXPECT_FALSE(ClaimCandidate(d, "p1", kDraftProvider, "", Hash('1'), Hash('2')).ok());
         return ErrorOf(ClaimCandidate(d, "p1", "kittentts", "", Hash('1'), Hash('9')));
       },
       &conflict},
      {"a claim of a named profile of another speech provider",
       {WithProvider(Draft("p1"), "kittentts")},
       nullptr,
       [](const std::string& d) { return ErrorOf(ClaimCandidate(d, "p1", "kittentts", "", Hash('1'), Hash('9'))); },
       &conflict,
       nullptr,
       true},
      {"a claim of an unknown profile is a conflict, not a not-found",
       {Draft("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(ClaimCandidate(d, "p2", kDraftProvider, "", Hash('1'), Hash('9'))); },
       &conflict,
       nullptr,
       true},
      {"a claim with a malformed digest is refused before the registry is read",
       {},
       "not json",
       [](const std::string& d) {
         // The digest is far too short, and the registry is not even JSON. A conflict instead of a
         // parse error shows that the arguments are checked before the file is read.
         return ErrorOf(ClaimCandidate(d, "p1", kDraftProvider, "", "sha256:12", Hash('9')));
       },
       &conflict,
       nullptr,
       true},
      {"a release twice",
       {Claimed("p1")},
       nullptr,
       [](const std::string& d) {
         // A release must name the claim by all three parts: id, fingerprint and key hash.
         const CandidateAdmission a = Admission();
         base::Result<Profile> released = ReleaseCandidate(d, "p1", a.id, a.fingerprint, a.key_hash);
         if (!released.ok()) return released.error();
         EXPECT_FALSE(released->candidate_admission.has_value());
         // After the first release there is no admission left to match, so the repeat is a
         // conflict and not a silent success.
         return ErrorOf(ReleaseCandidate(d, "p1", a.id, a.fingerprint, a.key_hash));
       },
       &conflict},
      {"a release after the voice was bound",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) {
         // A bind leaves the admission on the profile, so matching values alone are not enough:
         // once a binding exists the claim can no longer be released.
         const CandidateAdmission a = Admission();
         return ErrorOf(ReleaseCandidate(d, "p1", a.id, a.fingerprint, a.key_hash));
       },
       &conflict,
       nullptr,
       true},

      // Stock selection.
      {"a select twice keeps the first claim id",
       {Draft("p1")},
       nullptr,
       [](const std::string& d) {
         base::Result<Profile> first = SelectStockVoice(d, "p1", Intent());
         if (!first.ok()) return first.error();
         base::Result<Profile> again = SelectStockVoice(d, "p1", Intent());
         if (!again.ok()) return again.error();
         // The second select returns the claim that is already stored. A new id would make the one
         // the first caller holds useless for later steps.
         EXPECT_EQ(again->pending_stock_selection->admission_id, first->pending_stock_selection->admission_id);
         StockSelectionIntent other = Intent();
         // The digest alone makes it a different request, which may not take over a selection that
         // is pending.
         other.request_digest = Hash('5');
         return ErrorOf(SelectStockVoice(d, "p1", other));
       },
       &conflict},
      {"a select on a bound profile or on one with a provider voice id",
       {Bound("p1"),
        [] {
          // This profile has no binding at all; a provider voice id by itself is enough to block a
          // selection.
          Profile p = Draft("p2");
          p.provider_voice_id = "Kore";
          return p;
        }()},
       nullptr,
       [](const std::string& d) {
         // The table sees only the error that is returned, so the refusal for p1 is checked here
         // and the one for p2 is handed on.
         EXPECT_TRUE(base::Is(ErrorOf(SelectStockVoice(d, "p1", Intent())), ErrProviderBindingConflict()));
         return ErrorOf(SelectStockVoice(d, "p2", Intent()));
       },
       &conflict,
       nullptr,
       true},
      {"an accept with a digest of 63 digits or with a prefix",
       {WithPending(Draft("p1"))},
       nullptr,
       [](const std::string& d) {
         StockAuditionProof proof = Proof();
         // One digit short of 64. The second attempt has all 64 digits but a prefix, so the
         // proof's digest must be exactly the bare digits.
         proof.artifact_sha256 = std::string(63, 'c');
         EXPECT_FALSE(AcceptStockVoice(d, "p1", proof).ok());
         proof.artifact_sha256 = "sha256:" + std::string(64, 'c');
         return ErrorOf(AcceptStockVoice(d, "p1", proof));
       },
       &conflict,
       nullptr,
       true},
      {"an accept twice with the same proof",
       {WithPending(Draft("p1"))},
       nullptr,
       [](const std::string& d) {
         // Accepting turns the pending selection into a binding of origin stock and copies the
         // voice id to the profile. The selection is kept, and the repeat below returns the same
         // profile.
         base::Result<Profile> first = AcceptStockVoice(d, "p1", Proof());
         if (!first.ok()) return first.error();
         EXPECT_EQ(first->provider_voice_id, StockVoice().id);
         EXPECT_EQ(first->provider_binding->origin, kOriginStock);
         EXPECT_TRUE(first->pending_stock_selection.has_value()) << "the selection stays";
         base::Result<Profile> again = AcceptStockVoice(d, "p1", Proof());
         if (again.ok()) {
           EXPECT_EQ(*again, *first);
         }
         return ErrorOf(again);
       }},
      {"a release of a selection whose claim id differs",
       {WithPending(Draft("p1"))},
       nullptr,
       [](const std::string& d) {
         PendingStockSelection other = Pending();
         // Well formed, with the prefix and 32 hex digits, so the refusal comes from comparing it
         // with the stored claim and not from its form.
         other.admission_id = "claim_" + std::string(32, 'd');
         base::Error err = ErrorOf(ReleaseStockSelection(d, "p1", other));
         EXPECT_TRUE(GetProfile(d, "p1")->pending_stock_selection.has_value());
         return err;
       },
       &conflict,
       nullptr,
       true},
      {"the audition guard runs its call under the lock only for the pending selection",
       {WithPending(Draft("p1"))},
       nullptr,
       [](const std::string& d) {
         // Tells a guard that refused from a call that ran and returned no error; the returned
         // error alone would not show whether the call was made.
         bool ran = false;
         base::Error err = WithPendingStockSelection(
             d, "p1",
             [&] {
               ran = true;
               // The lock is held while the call runs, so the selection cannot be changed through
               // the registry between the guard's check and the end of the call.
               EXPECT_FALSE(LockFree(d));
               return base::Error();
             },
             Pending());
         EXPECT_FALSE(err) << err.message();
         EXPECT_TRUE(ran);
         PendingStockSelection other = Pending();
         // One field deep inside the intent differs, which shows that the whole selection is
         // compared and not just its claim id.
         other.intent.speech_provider.model = "another";
         ran = false;
         err = WithPendingStockSelection(
             d, "p1",
             [&] {
               ran = true;
               return base::Error();
             },
             other);
         EXPECT_FALSE(ran);
         return err;
       },
       &conflict,
       nullptr,
       true},
      {"a dispatch lease whose voice differs in its revision only",
       {StockBound("p1")},
       nullptr,
       [](const std::string& d) {
         synth::ProviderVoiceRef v = GetProfile(d, "p1")->provider_binding->voice;
         bool ran = false;
         base::Error err = WithActiveProviderBinding(
             d, "p1",
             [&] {
               ran = true;
               EXPECT_FALSE(LockFree(d));
               return base::Error();
             },
             v);
         EXPECT_FALSE(err) << err.message();
         EXPECT_TRUE(ran);
         // Same voice id, other revision: the lease covers exactly the voice that was bound, so a
         // caller holding an older reference is turned away before its call runs.
         v.revision = "rev-9";
         ran = false;
         err = WithActiveProviderBinding(
             d, "p1",
             [&] {
               ran = true;
               return base::Error();
             },
             v);
         EXPECT_FALSE(ran);
         return err;
       },
       &required,
       nullptr,
       true},
      {"a dispatch lease whose call fails",
       {StockBound("p1")},
       nullptr,
       [](const std::string& d) {
         // Static, so that the lambda below can use it without a capture.
         static const base::Error failed = base::Error::New("speech failed");
         base::Error err = WithActiveProviderBinding(
             d, "p1", [] { return failed; }, GetProfile(d, "p1")->provider_binding->voice);
         // Compared by identity: the error of the call comes back as it is, not wrapped, so
         // callers can still recognise it.
         EXPECT_TRUE(err.SameAs(failed)) << err.message();
         EXPECT_TRUE(LockFree(d));
         // For an unknown profile the lease reports that a binding is required, not that the
         // profile was not found. The call would succeed, so the error can only come from the
         // guard.
         return WithActiveProviderBinding(
             d, "p9", [] { return base::Error(); }, StockVoice());
       },
       &required,
       nullptr,
       true},

      // Resolution.
      {"an override set to the empty text keeps the default endpoint",
       {WithProvider(Plain("p1", "a"), "openai")},
       nullptr,
       [](const std::string& d) {
         // Set but empty is treated like not set, so the default endpoint stays in force.
         ScopedEnv empty("ZARNU_TTS_OPENAI_ENDPOINT", "");
         base::Result<ResolvedProfile> r = Resolve(base::Background(), d, "p1", Keys({{"openai", "sk"}}));
         if (!r.ok()) return r.error();
         EXPECT_EQ(r->endpoint, OpenAIEndpoint());
         EXPECT_EQ(r->api_key, "sk");
         // Set while the first object still lives; the two are destroyed in reverse order, so
         // first the empty text returns and then the value from before the case.
         ScopedEnv set("ZARNU_TTS_OPENAI_ENDPOINT", "http://127.0.0.1:9");
         EXPECT_EQ(Resolve(base::Background(), d, "p1", Keys({{"openai", "sk"}}))->endpoint, "http://127.0.0.1:9");
         return base::Error();
       }},
      {"no lookup given",
       {WithProvider(Plain("p1", "a"), "openai")},
       nullptr,
       [](const std::string& d) { return ErrorOf(Resolve(base::Background(), d, "p1", nullptr)); },
       nullptr,
       "voice profile \"p1\": no credential resolver configured for TTS provider \"openai\""},
      {"a reference recording resolves as a local voice without a lookup",
       {[] {
         // The profile names a provider that needs a key, yet the recording wins: provider and
         // endpoint come out empty and no credential is asked for.
         Profile p = WithProvider(Plain("p1", "Clone"), "openai");
         p.reference_audio_b64 = "UklGRg==";
         p.provider_voice_id = "local-1";
         return p;
       }()},
       nullptr,
       [](const std::string& d) {
         std::vector<std::string> asked;
         base::Result<ResolvedProfile> r = Resolve(base::Background(), d, "p1", Keys({}, &asked));
         if (!r.ok()) return r.error();
         EXPECT_EQ(r->provider, "");
         EXPECT_EQ(r->endpoint, "");
         EXPECT_EQ(r->provider_voice_id, "local-1");
         EXPECT_EQ(r->ref_audio_b64, "UklGRg==");
         EXPECT_TRUE(asked.empty());
         return base::Error();
       }},
      {"a bound profile is not resolved here",
       {Bound("p1")},
       nullptr,
       [](const std::string& d) { return ErrorOf(Resolve(base::Background(), d, "p1", Keys({}))); },
       &required},
      {"an alias in other letter case resolves under the canonical id",
       {WithProvider(Plain("p1", "a"), " AWS-Polly")},
       nullptr,
       [](const std::string& d) {
         // The stored spelling has a leading space, capitals and the alias. The lookup knows
         // "polly" only, so receiving "key" proves that the name was made canonical before the
         // credential was asked for.
         base::Result<ResolvedProfile> r = Resolve(base::Background(), d, "p1", Keys({{"polly", "key"}}));
         if (!r.ok()) return r.error();
         EXPECT_EQ(r->provider, "polly");
         EXPECT_EQ(r->endpoint, "") << "polly has no default endpoint";
         EXPECT_EQ(r->api_key, "key");
         return base::Error();
       }},
      {"a key-less local provider takes its catalogue address or the override",
       {WithProvider(Plain("p1", "a"), "KittenTTS")},
       nullptr,
       [](const std::string& d) {
         std::vector<std::string> asked;
         base::Result<ResolvedProfile> r = Resolve(base::Background(), d, "p1", Keys({}, &asked));
         if (!r.ok()) return r.error();
         EXPECT_EQ(r->provider, "kittentts");
         EXPECT_EQ(r->endpoint, "http://localhost:8771");
         EXPECT_TRUE(asked.empty());
         // The override applies to a local provider as well and replaces the address from the
         // catalogue.
         ScopedEnv set("ZARNU_TTS_KITTENTTS_ENDPOINT", "http://127.0.0.1:1");
         EXPECT_EQ(Resolve(base::Background(), d, "p1", Keys({}))->endpoint, "http://127.0.0.1:1");
         return base::Error();
       }},
      {"a provider that needs a key and has none",
       {WithProvider(Plain("p1", "a"), "openai")},
       nullptr,
       [](const std::string& d) {
         // A gateway key alone does not open the way through the gateway: this profile has no
         // drubo id, so the error names the provider's own missing credential.
         return ErrorOf(Resolve(base::Background(), d, "p1", Keys({{"drubo", "dk"}})));
       },
       nullptr,
       "voice profile \"p1\": no credential stored for TTS provider \"openai\""},
      {"a drubo id and a stored gateway key resolve through the gateway",
       {[] {
         Profile p = WithProvider(Plain("p1", "a"), "openai");
         p.provider_voice_id = "alloy";
         p.drubo_id = "d-1";
         return p;
       }()},
       nullptr,
       [](const std::string& d) {
         base::Result<ResolvedProfile> r = Resolve(base::Background(), d, "p1", Keys({{"drubo", "dk"}}));
         if (!r.ok()) return r.error();
         EXPECT_EQ(r->provider, "drubo");
         // The gateway serves several providers, so the voice id is qualified: "openai" and
         // "alloy" become "openai:alloy". The endpoint and the key are then the gateway's, not the
         // provider's.
         EXPECT_EQ(r->provider_voice_id, "openai:alloy");
         EXPECT_EQ(r->endpoint, DruboEndpoint());
         EXPECT_EQ(r->api_key, "dk");
         return base::Error();
       }},
      {"a failing lookup without a way through the gateway",
       {WithProvider(Plain("p1", "a"), "openai")},
       nullptr,
       [](const std::string& d) {
         // Fails for whichever provider is asked. With no drubo id to fall back on, Resolve passes
         // the error on with the profile's id in front.
         CredentialLookup failing = [](const base::Context&, const std::string&) -> base::Result<std::string> {
           return base::Error::New("custody unreadable");
         };
         return ErrorOf(Resolve(base::Background(), d, "p1", failing));
       },
       nullptr,
       "voice profile \"p1\": custody unreadable"},
      {"a provider the catalogue does not know",
       {WithProvider(Plain("p1", "a"), "nope")},
       nullptr,
       [](const std::string& d) {
         base::Error err = ErrorOf(Resolve(base::Background(), d, "p1", Keys({})));
         // The message carries a prefix and the provider, so the sentinel must be found through
         // the wrapping. It is tested here because a table entry checks either a sentinel or a
         // message, not both.
         EXPECT_TRUE(base::Is(err, ErrTTSProviderNotInCatalog()));
         return err;
       },
       nullptr,
       "voice profile \"p1\": TTS provider is not in the provider catalog: \"nope\""},
      {"a profile without provider or recording",
       {Plain("p1", "a")},
       nullptr,
       [](const std::string& d) { return ErrorOf(Resolve(base::Background(), d, "p1", Keys({}))); },
       nullptr,
       "voice profile \"p1\" has no provider set"},
      {"resolving an unknown profile",
       {},
       nullptr,
       [](const std::string& d) { return ErrorOf(Resolve(base::Background(), d, "p1", Keys({}))); },
       nullptr,
       "resolve voice profile: voice profile \"p1\" not found"},
  };
}

// Each case gets a directory of its own, so no case sees another's registry. The file is captured
// after seeding and before the run, then the error, the bytes and the lock are checked, in that
// order.
TEST(RegistryCasesTest, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    // Raw bytes take precedence over a seed and skip the validated write, which is how a case gets
    // a registry that is not well formed.
    if (c.raw != nullptr) {
      // The stream is a temporary that closes at the end of this statement, so the bytes are in
      // the file before it is read back below.
      std::ofstream(dir.path() + "/profiles.json", std::ios::binary) << c.raw;
    } else if (!c.seed.empty()) {
      Seed(dir.path(), c.seed);
    }
    const std::string before = FileBytes(dir.path());
    base::Error err = c.run(dir.path());
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(base::Is(err, *c.sentinel)) << (err ? err.message() : "no error");
    } else if (c.message != nullptr) {
      // Asserted, because the next line reads the message. A failure here leaves the whole test,
      // so the cases after it are not run.
      ASSERT_TRUE(err);
      // Searching backwards from position 0 can match only at index 0, so this tests the beginning
      // of the message and leaves the rest free.
      EXPECT_EQ(err.message().rfind(c.message, 0), 0u) << err.message();
    } else {
      EXPECT_FALSE(err) << err.message();
    }
    if (c.unchanged) {
      EXPECT_EQ(FileBytes(dir.path()), before);
    }
    // Checked after each case, refusals included, so an error path that kept the registry lock
    // would show up here.
    EXPECT_TRUE(LockFree(dir.path()));
  }
}

// Feeds the form check directly, with no registry. Unlike the table above, it compares messages in
// full, since they are meant to tell the user the expected form.
TEST(RegistryCasesTest, ProviderVoiceIDForms) {
  struct Form {
    const char* provider;
    const char* id;
    const char* error;  // empty: passes
  };
  // The entries sit close to the limits: "21m00Tcm4TlvDq8ikWAM" has 20 characters, the shortest
  // length allowed; "Léa" passes with an accent after its first letter, while a first letter
  // outside A to Z is refused; "openai" has no rule; and the empty id passes even where a form is
  // required.
  const Form forms[] = {
      {"kittentts", "Bella", ""},
      {"kittentts", "bella",
       "invalid KittenTTS voice ID \"bella\": expected one of Bella, Jasper, Luna, Bruno, Rosie, Hugo, Kiki, Leo"},
      {"openai", "anything at all", ""},
      {"polly", "", ""},
      {"polly", "Joanna", ""},
      {"aws_polly", "Léa", ""},
      {"polly", "Ǆemal", "invalid Polly voice ID \"Ǆemal\": expected capitalized name (e.g. Joanna)"},
      {"polly", "joanna", "invalid Polly voice ID \"joanna\": expected capitalized name (e.g. Joanna)"},
      {"elevenlabs", "21m00Tcm4TlvDq8ikWAM", ""},
      {"elevenlabs", "short", "invalid ElevenLabs voice ID \"short\": expected 20-22 alphanumeric characters"},
      {"azure_tts", "en-US-AriaNeural", ""},
      {"azure", "en-us-AriaNeural",
       "invalid Azure TTS voice ID \"en-us-AriaNeural\": expected format like en-US-AriaNeural"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(std::string(f.provider) + " " + f.id);
    base::Error err = ValidateProviderVoiceID(f.provider, f.id);
    // No error is mapped to the empty text, so one comparison serves the ids that pass and those
    // that fail. The left side is a std::string, so the content is compared and not the pointers.
    EXPECT_EQ(err ? err.message() : "", f.error);
  }
}

}  // namespace
}  // namespace voice
