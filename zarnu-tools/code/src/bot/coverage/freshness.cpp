/*
 * Decides whether a stored coverage report still matches its package, and lists the analysis
 * documents such a report rests on. CheckFreshness runs up to three independent tests and collects
 * every reason that applies, so one failed test does not hide the next; an error in the first two
 * ends the check at once. The hash test goes through hashFile and the date test through
 * anyAnalysisNewerThan, while the prompt version is compared directly. EnumerateDependencies works
 * from the model instead, so it can also name documents that were never written.
 */
#include "zarnu-tools/code/src/bot/coverage/freshness.h"

#include <fcntl.h>

#include "base/encoding.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::bot::coverage {

namespace {

// Only these kinds are dated, so a newer "character-journey" document does not make a report
// stale. The order also decides which listing or stat error is met first.
constexpr std::string_view kKinds[] = {"scene", "character", "location"};

}  // namespace

base::Result<std::string> hashFile(const std::string& path) {
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> f = fs.Open(path, O_RDONLY, 0);
  if (!f.ok()) {
    // An absent file gives an empty hash, which CheckFreshness takes as nothing to compare; other
    // open failures stay errors.
    if (base::Is(f.error(), base::ErrNotExist())) return std::string();
    return base::Errorf("hashFile open: %w", f.error());
  }
  base::File file = *f;
  base::Sha256 h;
  std::string buf(64 * 1024, '\0');
  // A read error is kept here instead of being returned inside the loop, so that Close runs on
  // both paths.
  base::Error err;
  for (;;) {
    base::Result<size_t> n = fs.Read(file, buf.data(), buf.size());
    if (!n.ok()) {
      err = base::Errorf("hashFile copy: %w", n.error());
      break;
    }
    if (*n == 0) break;
    // Only the first *n bytes belong to this read; after a short read the rest of the buffer still
    // holds older bytes.
    h.Update(std::string_view(buf.data(), *n));
  }
  (void)fs.Close(file);
  if (err) return err;
  const base::Sha256Digest d = h.Final();
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

base::Result<bool> anyAnalysisNewerThan(const std::string& package, const base::Time& t) {
  const base::Context& ctx = base::Background();
  for (std::string_view kind : kKinds) {
    const std::string k(kind);
    base::Result<std::vector<std::string>> ids = tolqpkg::ListAnalyses(ctx, package, k);
    if (!ids.ok()) return base::Errorf("contract: list %q analyses: %w", k, ids.error());
    for (const std::string& id : *ids) {
      base::Result<struct stat> st = base::Fs().Stat(tolq::AnalysisDocumentPath(package, k, id));
      if (!st.ok()) return base::Errorf("contract: stat analysis %q/%q: %w", k, id, st.error());
      base::Time mtime;
      mtime.unix_seconds = st->st_mtim.tv_sec;
      mtime.nanos = static_cast<int32_t>(st->st_mtim.tv_nsec);
      // One later document settles the answer, so the rest are neither listed nor dated.
      if (base::Compare(mtime, t) > 0) return true;
    }
  }
  return false;
}

base::Result<FreshnessResult> CheckFreshness(const std::string& package, const CoverageReport& report) {
  FreshnessResult result;
  if (!report.source_hash.empty()) {
    base::Result<std::string> hash = hashFile(tolq::FountainPath(package));
    if (!hash.ok()) return base::Errorf("contract: hash source file: %w", hash.error());
    if (!hash->empty() && *hash != report.source_hash) result.Reasons.emplace_back(kSourceHashMismatch);
  }
  if (!report.generated_at.empty()) {
    base::Result<base::Time> at = base::ParseRFC3339(report.generated_at);
    if (!at.ok()) return base::Errorf("contract: parse generatedAt %q: %w", report.generated_at, at.error());
    base::Result<bool> newer = anyAnalysisNewerThan(package, *at);
    // Passed on unchanged because anyAnalysisNewerThan already adds the "contract:" prefix.
    if (!newer.ok()) return newer.error();
    if (*newer) result.Reasons.emplace_back(kAnalysisNewerThanReport);
  }
  if (!report.prompt_version.empty() && report.prompt_version != kPromptVersion) {
    result.Reasons.emplace_back(kPromptVersionChanged);
  }
  // Derived from Reasons, so the two fields cannot disagree.
  result.Status = result.Reasons.empty() ? "fresh" : "stale";
  return result;
}

base::Result<std::pair<std::vector<AnalysisFileStatus>, std::vector<AnalysisFileStatus>>> EnumerateDependencies(
    const std::string& package) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(package);
  if (!model.ok()) return base::Errorf("contract: load story: %w", model.error());
  std::vector<AnalysisFileStatus> all;
  std::vector<AnalysisFileStatus> missing;
  const base::Context& ctx = base::Background();
  auto add = [&](const char* kind, const std::string& id) {
    AnalysisFileStatus s{kind, id, tolq::AnalysisDocumentPath(package, kind, id), false};
    s.Present = tolqpkg::AnalysisRecorded(ctx, package, kind, id);
    // The copy must come before the move below, which empties s, and after Present is set, so both
    // lists carry the same status.
    if (!s.Present) missing.push_back(s);
    all.push_back(std::move(s));
  };
  for (const tolq::ModelScene& s : model->scenes) add("scene", s.id);
  for (const tolqpkg::ModelCharacter& c : model->characters) add("character", c.id);
  for (const tolq::ModelLocation& l : model->locations) add("location", l.id);
  return std::make_pair(std::move(all), std::move(missing));
}

}  // namespace tools::bot::coverage
