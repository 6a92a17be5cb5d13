/*
 * Ties pending character records to characters that the registry already knows by name.
 * BindPendingToCharacters reads the pending extraction, passes its entity appearances and
 * references to bindParsedCharacters, and repeats that whole pass once if the package changed
 * meanwhile. The binding pass loads the registry, builds one adjudication for each record whose
 * name resolves, and submits them together. Records that do not resolve are skipped and stay as
 * they were.
 */
#include "zarnu-tools/code/src/bot/stage1/characterbindings.h"

#include "base/format.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/stageone/bindings.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/bot/stage1/claimevents.h"

namespace tools::bot::stage1 {
namespace {

// The character registry as read at the start of a pass; every record in the pass is resolved
// against this one copy.
struct parsedCast {
  tolq::CharacterRegistry registry;

  // The character id and note a name binds to, and whether it binds.
  bool character(std::string_view name, std::string_view entity_kind, std::string* id, std::string* note) const {
    // A record marked as a non-person never binds, even if its name equals that of a character.
    if (entity_kind == "non_person") return false;
    // Registry keys are normalised names, so the lookup has to normalise in the same way. An entry
    // without a character id counts as unknown.
    auto it = registry.names.find(tolq::NormalizeName(name));
    if (it == registry.names.end() || it->second.character_id.empty()) return false;
    // A known name is not enough: bindNote decides from the entry's authored and origin fields
    // whether it may bind, and supplies the note. The outputs are written only on success.
    auto [text, binds] = bindNote(it->second.character_id, it->second.authored, it->second.origin);
    if (!binds) return false;
    *id = it->second.character_id;
    *note = text;
    return true;
  }
};

base::Result<parsedCast> readParsedCast(const base::Context& ctx, const std::string& root) {
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return base::Errorf("read story for bindings: %w", draft.error());
  base::Result<tolq::CharacterRegistry> reg = tolq::ReadStoryDraftDocument<tolq::CharacterRegistry>(draft->get(), "");
  if (!reg.ok()) return base::Errorf("read character registry: %w", reg.error());
  return parsedCast{*reg};
}

// Gives every decision its own change id and the current time cut to whole seconds. A failure to
// generate the id leaves both outputs untouched.
base::Error decisionStamp(std::string* change_id, std::string* at) {
  base::Result<std::string> id = base::GenerateEntityID("change_");
  if (!id.ok()) return base::Errorf("generate decision change ID: %w", id.error());
  *change_id = *id;
  base::Time now = base::Now();
  now.nanos = 0;
  *at = base::FormatRFC3339(now);
  return base::Error();
}

// One complete attempt. It reads the pending records afresh, which is what makes a second call
// after a lost race meaningful.
base::Result<int64_t> bindPendingOnce(const base::Context& ctx, const std::string& root) {
  base::Result<tolq::PendingExtraction> pending = tolq::ReadPendingExtraction(ctx, root);
  if (!pending.ok()) return base::Errorf("read pending extraction: %w", pending.error());
  PendingSceneClaims claims;
  claims.entity_appearances = pending->entity_appearances;
  claims.references = pending->references;
  return bindParsedCharacters(ctx, root, &claims);
}

}  // namespace

// Returns a reference so that a test can assign a replacement; the object is shared by the whole
// process, so a test should put back an empty function. It is never destroyed.
bindingRun& bindingRunSeam() {
  static bindingRun* seam = new bindingRun();
  return *seam;
}

// Returns how many records were bound. Null claims, or claims without appearances and references,
// return 0 before the registry is read.
base::Result<int64_t> bindParsedCharacters(const base::Context& ctx, const std::string& root,
                                           const PendingSceneClaims* claims) {
  if (!claims || (claims->entity_appearances.empty() && claims->references.empty())) return int64_t{0};
  base::Result<parsedCast> cast = readParsedCast(ctx, root);
  if (!cast.ok()) return cast.error();
  std::vector<tolq::EntityAppearanceAdjudication> appearances;
  for (const auto& a : claims->entity_appearances) {
    std::string id, note;
    if (!cast->character(a.name, a.entity_kind, &id, &note)) continue;
    tolq::EntityAppearanceAdjudication adj;
    // An error here abandons the pass with nothing submitted, as the adjudications so far exist
    // only in memory.
    if (base::Error err = decisionStamp(&adj.change_id, &adj.at)) return err;
    adj.appearance_id = a.id;
    adj.proposal = {"existing", id};
    adj.verdict = "bound";
    adj.actor = "zarnu-tools";
    adj.actor_type = "system";
    adj.note = note;
    appearances.push_back(std::move(adj));
  }
  std::vector<tolq::ReferenceAdjudication> references;
  for (const auto& r : claims->references) {
    // Objects and locations can be referred to as well; only entity references may name a
    // character.
    if (r.referent_kind != "entity") continue;
    std::string id, note;
    if (!cast->character(r.name, r.entity_kind, &id, &note)) continue;
    tolq::ReferenceAdjudication adj;
    if (base::Error err = decisionStamp(&adj.change_id, &adj.at)) return err;
    adj.reference_id = r.id;
    adj.verdict = "bound";
    adj.referent_id = id;
    adj.actor = "zarnu-tools";
    adj.actor_type = "system";
    adj.note = note;
    references.push_back(std::move(adj));
  }
  int64_t n = static_cast<int64_t>(appearances.size() + references.size());
  // Without this, a pass that resolves no name would still submit an empty decision run.
  if (n == 0) return int64_t{0};
  // An empty std::function tests false, so the library call is the default. Its two empty lists
  // between appearances and references are kinds of decision this pass does not make.
  base::Result<std::vector<tolq::LedgerChange>> done =
      bindingRunSeam() ? bindingRunSeam()(ctx, root, appearances, references)
                       : tolq::AdjudicateBindings(ctx, root, appearances, {}, {}, references);
  // Wrapping with %w keeps the cause in the chain, which BindPendingToCharacters needs in order to
  // recognise ErrChanged.
  if (!done.ok()) return base::Errorf("bind %d records to parsed characters: %w", n, done.error());
  return n;
}

base::Result<int64_t> BindPendingToCharacters(const base::Context& ctx, const std::string& root) {
  base::Result<int64_t> first = bindPendingOnce(ctx, root);
  // Only a concurrent change is retried, and only once; the second attempt's result is returned
  // whatever it is. Other errors go straight back to the caller.
  if (!first.ok() && base::Is(first.error(), tolq::ErrChanged())) return bindPendingOnce(ctx, root);
  return first;
}

}  // namespace tools::bot::stage1
