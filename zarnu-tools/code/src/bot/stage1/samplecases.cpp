/*
 * Returns a case set holding only a name and a SHA-256, everything else default.
 */
#include "zarnu-tools/code/src/bot/stage1/casecoverage.h"

namespace tools::bot::stage1 {

CaseSet SampleScreenplayCases() {
  CaseSet set;
  set.name = "The Kestrel Frequency";
  set.sha256 = "816bb8b39f16bcc68d9335dab72d799a43d191e19369492f1181eddedc25068c";
  return set;
}

}  // namespace tools::bot::stage1
