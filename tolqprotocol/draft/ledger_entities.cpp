/*
 * Checks a proposed entity against the one the draft started from, not against an earlier staging,
 * before it replaces the draft's entry. Reading goes through JSON and back, so that callers hold a
 * record of their own.
 */
#include "tolqprotocol/draft/ledger_entities.h"

#include <string>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/transaction/ledger_actions.h"

namespace tolq {

namespace {

const LedgerEntity* findBaseEntity(const StoryDataDraft& draft, std::string_view id) {
  auto it = draft.base_entities.find(std::string(id));
  if (it == draft.base_entities.end()) return nullptr;
  return it->second;
}

}  // namespace

base::Error StageLedgerEntity(StoryDataDraft* draft, const LedgerEntity& entity) {
  if (base::Error err = writable(draft)) return err;
  std::optional<LedgerEntity> base;
  // With no base entity the optional stays empty, and the check treats the id as new.
  if (const LedgerEntity* was = findBaseEntity(*draft, entity.id)) base = *was;
  if (base::Error err = checkLedgerEntityUpdate(base, entity)) return err;
  draft->entities.insert_or_assign(entity.id, entity);
  return base::Error();
}

std::optional<LedgerEntity> BaseLedgerEntity(const StoryDataDraft* draft, std::string_view id) {
  if (draft == nullptr) return std::nullopt;
  const LedgerEntity* was = findBaseEntity(*draft, id);
  if (was == nullptr) return std::nullopt;
  base::Result<std::string> bytes = jsonx::MarshalDeterministic(*was);
  if (!bytes.ok()) return std::nullopt;
  LedgerEntity copy;
  // Unmarshal returns an error, so a true condition means the decoding failed.
  if (jsonx::Unmarshal(*bytes, &copy)) return std::nullopt;
  return copy;
}

}  // namespace tolq
