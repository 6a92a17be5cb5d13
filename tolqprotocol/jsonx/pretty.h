// WritePretty: the one way results are printed as JSON on standard output,
// the deterministic encoding indented by two spaces and one newline.
//
//   if (base::Error err = jsonx::WritePretty(std::cout, result)) return err;
#ifndef TOLQPROTOCOL_JSONX_PRETTY_H_
#define TOLQPROTOCOL_JSONX_PRETTY_H_

#include <ostream>

#include "base/error.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace jsonx {

// Encodes value with MarshalIndent(value, "  "), writes it and then one
// newline byte. An encoding failure writes nothing and is returned; a
// failed write is "jsonx: cannot write to the output stream".
template <class T>
base::Error WritePretty(std::ostream& out, const T& value) {
  Encoder encoder(out);
  encoder.SetIndent("  ");
  return encoder.Encode(value);
}

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_PRETTY_H_
