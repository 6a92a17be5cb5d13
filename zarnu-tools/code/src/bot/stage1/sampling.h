// Deterministic sampling: every analysis model call goes through a provider
// set for repeatable answers, temperature exactly 0 and, for catalogue models
// published by "DeepSeek", reasoning switched off explicitly. A provider that
// cannot be tuned is used as it is. The provider passed in is never changed.
//
//   std::shared_ptr<Provider> p = WithDeterministicSampling(provider);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SAMPLING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SAMPLING_H_

#include <memory>

#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot::stage1 {

// The provider's WithSampling copy with the analysis reasoning setting and a
// temperature of 0 when it offers SamplingTuner; else the provider itself.
// The reasoning setting is "disabled, no token allowance" when the provider
// tells its name and model and the catalogue resolves that model (exactly or
// by family) to the publisher "DeepSeek"; otherwise none, and the copy keeps
// the provider's own reasoning default.
std::shared_ptr<providers::Provider> WithDeterministicSampling(std::shared_ptr<providers::Provider> provider);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_SAMPLING_H_
