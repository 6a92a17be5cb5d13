/*
 * Turns changes and rules into dispatches: Evaluate tries each pair with matches and copies the
 * whole change into every dispatch, so the results do not depend on the input vectors staying
 * alive.
 */
#include "zarnu-tools/code/src/triggers/evaluate.h"

#include <algorithm>

#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::triggers {

const jsonx::RecordDesc& Dispatch::JsonFields() {
  // Built on first use and never deleted, so the reference stays valid even during static
  // destruction.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("workflow", &Dispatch::workflow),
      jsonx::Field("change", &Dispatch::change),
  });
  return *d;
}

bool matches(const Rule& rule, const tolq::StoryActivity& change) {
  if (rule.source_change && change.source_changed) return true;
  for (const std::string& kind : change.changed) {
    if (std::find(rule.kinds.begin(), rule.kinds.end(), kind) != rule.kinds.end()) return true;
  }
  return false;
}

std::vector<Dispatch> Evaluate(const std::vector<Rule>& rules, const std::vector<tolq::StoryActivity>& changes) {
  std::vector<Dispatch> out;
  for (const tolq::StoryActivity& change : changes) {
    for (const Rule& rule : rules) {
      if (matches(rule, change)) out.push_back({rule.workflow, change});
    }
  }
  return out;
}

}  // namespace tools::triggers
