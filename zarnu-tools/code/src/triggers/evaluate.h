// Evaluating trigger rules against committed story changes: each change
// that a rule matches gives one dispatch of the rule's workflow, grouped by
// change in the order given and, within a change, in rule order. Plain
// functions over plain data; safe from several threads.
//
//   std::vector<tools::triggers::Dispatch> d =
//       tools::triggers::Evaluate(tools::triggers::DefaultRules(), changes);
#ifndef TOOLS_TRIGGERS_EVALUATE_H_
#define TOOLS_TRIGGERS_EVALUATE_H_

#include <string>
#include <vector>

#include "tolqprotocol/transaction/activity.h"
#include "zarnu-tools/code/src/triggers/rules.h"

namespace jsonx {
class RecordDesc;
}

namespace tools::triggers {

// One workflow to run for one change.
struct Dispatch {
  std::string workflow;        // "workflow"
  tolq::StoryActivity change;  // "change": the activity record that matched
  static const jsonx::RecordDesc& JsonFields();
};

// Whether rule matches change: a source change when the rule asks for one,
// else any changed kind among the rule's kinds.
bool matches(const Rule& rule, const tolq::StoryActivity& change);

// For each change in order, for each rule in order, a dispatch when it
// matches.
std::vector<Dispatch> Evaluate(const std::vector<Rule>& rules, const std::vector<tolq::StoryActivity>& changes);

}  // namespace tools::triggers

#endif  // TOOLS_TRIGGERS_EVALUATE_H_
