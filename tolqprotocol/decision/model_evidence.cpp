/*
 * Checks the evidence behind a model's verdict and, once it holds, records it on a ledger action.
 * The presence check looks only at who decided and whether evidence was supplied. The adjudication
 * check then compares the evidence with the question asked, the pending record, the screenplay
 * text and the ledger's runs. attachModelEvidence runs that second check on its own copy, so the
 * action changes only after the copy has passed.
 */
#include "tolqprotocol/decision/model_evidence.h"

#include <string>
#include <vector>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/ledger/model_decision_checks.h"
#include "tolqprotocol/ledger/model_decision_question.h"

namespace tolq {

base::Error validateModelDecisionEvidencePresence(std::string_view noun, std::string_view actor_type,
                                                  const std::optional<LedgerModelDecision>& evidence, bool existing) {
  const bool model = actor_type == "model";
  // Fails both ways round, for a model without evidence and for another actor with it, so past
  // this line model also tells whether evidence is present.
  if (model != evidence.has_value()) return Nonconform("%s model evidence must match a model actor", noun);
  if (model && !existing) return Nonconform("pairwise %s model verdict needs an existing candidate", noun);
  return base::Error();
}

base::Error validateModelAdjudication(const LedgerModelDecision& decision, std::string_view target_kind,
                                      std::string_view source_hash, std::string_view candidate,
                                      std::string_view verdict, const SourceSpan& subject, const Ledger& ledger,
                                      int64_t seq, const StoryFileMap& files) {
  const ModelDecisionQuestion* question = ModelDecisionQuestionFor(decision.question, target_kind);
  if (question == nullptr) return Nonconform("model decision does not answer a question this target asks");
  // Runs before the comparisons below, so a source hash changed without its digest is reported as
  // a proposal mismatch, not as a wrong source.
  if (base::Error err = decision.Validate(*question)) return err;
  const std::string_view noun = question->noun;
  if (decision.source_hash != source_hash || !(decision.subject == subject)) {
    return Nonconform("%s model evidence does not name the pending appearance's source", noun);
  }
  if (decision.candidate_id != candidate) return Nonconform("%s model candidate differs from the proposal", noun);
  std::vector<SourceSpan> spans = {decision.subject};
  spans.insert(spans.end(), decision.context.begin(), decision.context.end());
  spans.insert(spans.end(), decision.candidate_evidence.begin(), decision.candidate_evidence.end());
  // A missing screenplay becomes empty text instead of an error of its own, which leaves the
  // outcome to ValidateSourceEvidence.
  auto text = files.find("text.fountain");
  const std::string_view fountain = text == files.end() ? std::string_view() : std::string_view(text->second);
  if (base::Error err = ValidateSourceEvidence(fountain, decision.source_hash, spans)) return err;
  // Verdicts other than these two, such as "unresolved", pass through under their own name.
  std::string_view action = verdict;
  if (verdict == "bound") action = "accept";
  if (verdict == "refused") action = "refuse";
  if (base::Error err = ValidateModelDecisionVerdict(decision, action, *question)) return err;
  // The first run with the ID settles the result, pass or fail; a later run with the same ID is
  // not consulted.
  for (const LedgerRun& run : ledger.runs) {
    if (run.id == decision.run_id) return ValidateModelDecisionRun(decision, seq, *question, run);
  }
  return Nonconform("%s model decision names no committed inference run", noun);
}

base::Error attachModelEvidence(LedgerAction& action, const std::optional<LedgerModelDecision>& evidence,
                                std::string_view target_kind, std::string_view source_digest,
                                std::string_view source_hash, std::string_view candidate, std::string_view verdict,
                                const SourceSpan& subject, const Ledger& ledger, int64_t seq,
                                const StoryFileMap& files) {
  if (!evidence.has_value()) return base::Error();
  LedgerModelDecision copy = *evidence;
  // Replaces whatever digest the evidence carried, and does so before the check so that the
  // checked value is the stored one.
  copy.proposal_digest = std::string(source_digest);
  if (base::Error err =
          validateModelAdjudication(copy, target_kind, source_hash, candidate, verdict, subject, ledger, seq, files)) {
    return err;
  }
  action.model_decision = std::move(copy);
  return base::Error();
}

}  // namespace tolq
