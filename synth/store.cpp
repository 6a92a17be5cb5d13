/*
 * Default for stores that do not offer DeleteArtifact: it fails with kInternal.
 */
#include "synth/store.h"

#include "synth/error.h"

namespace synth {

base::Error Store::DeleteArtifact(const base::Context&, const std::string&) { return Fail(kInternal, "store"); }

}  // namespace synth
