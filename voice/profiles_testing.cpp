/*
 * Builds voice profiles in layers and probes the folder they are written to. Plain gives the
 * required members, Draft adds the provider, and Claimed and Bound add an admission and then a
 * binding, while StockBound branches off Draft with a stock selection. The digests use fixed
 * repeated digits, so a test can predict them. Seed writes through the registry's own lock and
 * save, whereas the probes look at the files directly and so do not depend on the code under test.
 */
#include "voice/profiles_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/fileio.h"
#include "base/timefmt.h"
#include "voice/registry_steps.h"

namespace voicetest {

std::string Hash(char digit) { return "sha256:" + std::string(64, digit); }

voice::Profile Plain(const std::string& id, const std::string& name) {
  voice::Profile p;
  p.id = id;
  p.name = name;
  p.language = "en";
  p.created_at = "2026-01-02T03:04:05+01:00";
  p.updated_at = p.created_at;
  return p;
}

voice::Profile Draft(const std::string& id) {
  voice::Profile p = Plain(id, "Draft " + id);
  p.provider = kDraftProvider;
  return p;
}

// The expiry is read from the clock at each call, so two results can compare unequal; a test that
// needs the same voice twice must keep the first one.
synth::ProviderVoiceRef CustomVoice(const std::string& voice_id) {
  synth::ProviderVoiceRef v;
  v.provider = kDraftProvider;
  v.id = voice_id;
  v.scope = {kAccount, kProject};
  v.profile = "gemini-3.8-flash-tts";
  v.revision = "rev-1";
  v.ownership = synth::kOwnershipCustom;
  v.expires_at = synth::Instant(base::Add(base::Now(), std::chrono::hours(1)));
  return v;
}

synth::ProviderVoiceRef StockVoice(const std::string& voice_id) {
  synth::ProviderVoiceRef v = CustomVoice(voice_id);
  v.ownership = synth::kOwnershipStock;
  // Clears the expiry copied from CustomVoice, since ValidIntent wants none on a stock voice. That
  // was the only member taken from the clock, so repeated calls with one id are equal, and so are
  // the selection and the proof's copy of it in StockBound.
  v.expires_at = synth::Instant();
  return v;
}

voice::CandidateAdmission Admission(char digit) {
  return voice::CandidateAdmission{"claim_" + std::string(32, 'a'), Hash(digit), Hash('9')};
}

voice::ProviderBinding Active(const synth::ProviderVoiceRef& voice) {
  return voice::ProviderBinding{voice, voice::kStateActive, synth::Instant(base::Now()), voice::kOriginDesigned};
}

voice::CandidateBinding Candidate() { return voice::CandidateBinding{Active(CustomVoice()), Admission()}; }

voice::StockSelectionIntent Intent() {
  voice::StockSelectionIntent i;
  i.mode = voice::kStockMode;
  i.voice = StockVoice();
  i.speech_provider = {kDraftProvider, "gemini-3.8-flash-tts", "narration"};
  i.request_digest = Hash('3');
  i.key_hash = Hash('4');
  return i;
}

voice::PendingStockSelection Pending() {
  return voice::PendingStockSelection{Intent(), "claim_" + std::string(32, 'b')};
}

voice::StockAuditionProof Proof() {
  return voice::StockAuditionProof{Pending(), "gen-1", "art-1", std::string(64, 'c')};
}

voice::Profile Claimed(const std::string& id) {
  voice::Profile p = Draft(id);
  p.candidate_admission = Admission();
  return p;
}

voice::Profile Bound(const std::string& id) {
  voice::Profile p = Claimed(id);
  p.provider_binding = Active(CustomVoice());
  p.provider_voice_id = p.provider_binding->voice.id;
  return p;
}

voice::Profile StockBound(const std::string& id) {
  voice::Profile p = Draft(id);
  p.pending_stock_selection = Pending();
  p.stock_audition_proof = Proof();
  voice::ProviderBinding b = Active(StockVoice());
  // Active marks each binding as designed, so the origin is corrected before the binding is
  // stored.
  b.origin = voice::kOriginStock;
  p.provider_binding = b;
  p.provider_voice_id = b.voice.id;
  return p;
}

void Seed(const std::string& dir, const std::vector<voice::Profile>& profiles) {
  base::Result<voice::ProfilesLock> lock = voice::lockProfiles(dir);
  // A failed ASSERT returns from Seed only; the calling test runs on unless it checks for the
  // failure itself.
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  base::Error err = voice::saveProfiles(dir, profiles);
  ASSERT_FALSE(err) << err.message();
}

std::string FileBytes(const std::string& dir) {
  std::ifstream in(dir + "/profiles.json", std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(".profiles-", 0) == 0) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

bool LockFree(const std::string& dir) {
  // Opened without O_CREAT, so probing leaves no lock file behind. The flock belongs to this new
  // open file, so it also conflicts with a lock held elsewhere in the same process.
  int fd = ::open((dir + "/.profiles.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;  // never locked
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // drops the probe's own lock
  return free;
}

bool WaitingForLock(const std::string& dir, int pid) {
  struct stat st;
  if (::stat((dir + "/.profiles.lock").c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string who = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line)) {
    // The kernel marks a blocked waiter with "->"; a holder's line lacks it. The delimiters around
    // the pid and inode force whole-number matches: " 12 " does not match pid 123.
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(who) != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace voicetest
