// Re-pinning for a re-import: before a draft of kind "import" on a committed
// base is committed, every claim pinned to an older Fountain text is moved
// to the draft's new text where the scene's lines leave no doubt about where
// they went. An unchanged scene moves every line with it; in a changed scene
// only a claim a person decided moves, and only when each of its lines
// occurs exactly once in the scene before and after. Pending claims that
// cannot move are dropped; decided ones stay on the old text (stale).
//
// The claim kinds of the claims folder (entity appearances, location
// appearances, references) re-pin here; the kinds above this folder
// (object appearances, relation candidates, stage-one results) register a
// Repinner for their folder with RegisterRepinner, and the owner of the
// character and object profiles registers the recomputation of described
// appearances. Registration is safe from several threads; one re-pinning
// runs on its draft's thread.
#ifndef TOLQPROTOCOL_DRAFT_REPIN_H_
#define TOLQPROTOCOL_DRAFT_REPIN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"

namespace tolq {

// The content lines of every scene of one Fountain text, by its scene
// source map.
struct SourceVersion {
  std::map<std::string, std::vector<std::string>> lines;  // scene ID -> line texts, in range order
  std::map<std::string, std::vector<int64_t>> nums;       // scene ID -> their 1-based numbers
  std::vector<std::string> headings;                      // every scene's heading text, in map order
};

// The version of fountain by the map in scene_source ("%w: decode scene
// source map: %v"); lines past the end of the text are skipped.
base::Result<SourceVersion> newSourceVersion(std::string_view fountain, std::string_view scene_source);

// The version of the text whose digest is hash, from the newest snapshot
// of the ledger whose text has that digest and which holds a scene source
// map; none without a ledger or such a snapshot.
base::Result<std::optional<SourceVersion>> findSourceVersion(const base::Context& ctx, const std::string& root,
                                                             const Ledger* ledger, std::string_view hash);

// The working state of one re-pinning.
class Reimport {
 public:
  Reimport(const base::Context& ctx, StoryDataDraft* draft);

  // Builds the current version (absent without a map in the draft).
  base::Error Init();

  const base::Context& ctx() const { return ctx_; }
  StoryDataDraft* draft() const { return draft_; }
  const std::string& current_hash() const { return current_hash_; }
  const std::string& base_hash() const { return base_hash_; }
  bool has_current() const { return current_.has_value(); }
  const SourceVersion& current() const { return *current_; }

  // Whether the action with seq was a person's.
  bool PersonDecided(int64_t seq) const;

  // findSourceVersion behind a cache (errors are not cached).
  base::Result<const SourceVersion*> Version(std::string_view hash);

  // The new line numbers of a claim on hash in scene at old lines, or none
  // when the claim stays where it is.
  base::Result<std::optional<std::vector<int64_t>>> RepinLines(std::string_view hash, std::string_view scene,
                                                               const std::vector<int64_t>& old_lines,
                                                               bool person_decided);

  // Records whose currency changed, by path, in the order met.
  std::vector<std::string>& touched() { return touched_; }

 private:
  const base::Context& ctx_;
  StoryDataDraft* draft_;
  std::optional<SourceVersion> current_;
  std::string current_hash_;
  std::string base_hash_;
  std::map<std::string, std::optional<SourceVersion>> versions_;
  std::map<int64_t, bool> person_decided_;
  std::vector<std::string> touched_;
};

// Re-pins the claim file at path (its folder chose it).
using Repinner = std::function<base::Error(Reimport& r, const std::string& path)>;
// Brings described appearances in line after the walk.
using AppearanceRecompute = std::function<base::Error(Reimport& r)>;

// Registers the re-pinner of a claim folder ("story/object/appearance/");
// a second one for a folder aborts.
void RegisterRepinner(std::string folder, Repinner repinner);
// Registers the recomputation of described appearances; a second aborts.
void RegisterAppearanceRecompute(AppearanceRecompute recompute);

// Re-pins every claim file of the draft in ascending path order, then runs
// the registered recomputation. The first error is returned.
base::Error repinForReimport(const base::Context& ctx, StoryDataDraft& draft);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_REPIN_H_
