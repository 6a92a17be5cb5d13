/*
 * Builds Error records, wraps them as payloads of base::Error and finds them again, so that
 * callers can decide by category.
 */
#include "synth/error.h"

namespace synth {

std::string Error::Text() const {
  std::string s = "synth: " + category;
  if (!detail.empty()) s += ": " + detail;
  return s;
}

base::Error AsError(const Error& e) { return base::Error::WithPayload(e.Text(), e); }

base::Error Fail(std::string_view category, std::string_view detail, bool no_provider_work) {
  return AsError(Error{std::string(category), std::string(detail), no_provider_work});
}

const Error* Find(const base::Error& err) { return base::As<Error>(err); }

bool IsCategory(const base::Error& err, std::string_view category) {
  const Error* e = Find(err);
  // An error that carries no record matches no category, whatever its text says.
  return e != nullptr && e->category == category;
}

}  // namespace synth
