// The two serialised forms of a generation: the JSON wire form in which
// clients and the spool see a record (compact, members in a fixed order,
// the standard escapes; decoding is lenient about letter case and repeated
// members and ignores unknown ones), and the request digest that the
// idempotency check compares. Stateless; safe from several threads.
//
//   base::Result<std::string> bytes = synth::EncodeGeneration(g);
//   synth::Generation back;
//   if (base::Error err = synth::DecodeGeneration(*bytes, &back)) ...
//   base::Result<std::string> d = synth::Digest(request);  // "sha256:..."
#ifndef SYNTH_WIRE_H_
#define SYNTH_WIRE_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "synth/record.h"

namespace synth {

// The wire form of g; fails only for a NaN or infinite double.
base::Result<std::string> EncodeGeneration(const Generation& g);

// Replaces *out by the record in bytes, or fails with the decoder's error or
// a task decoding Error ("invalid_input", "task_<kind>" or "task_kind") and
// leaves *out as it was.
base::Error DecodeGeneration(std::string_view bytes, Generation* out);

// "sha256:" and the hex SHA-256 of the request's task, provider, cost and
// labels (not its idempotency key); fails for a NaN or infinite double.
base::Result<std::string> Digest(const Request& request);

}  // namespace synth

#endif  // SYNTH_WIRE_H_
