// Test support for the library's conformance errors: the checks that the
// case tables of every folder's validation tests share. For tests only.
//
//   for (const Case& c : cases) coretest::ExpectConformance(Validate(c), c.want, c.name);
#ifndef TOLQPROTOCOL_CORE_ERRORS_TESTING_H_
#define TOLQPROTOCOL_CORE_ERRORS_TESTING_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq::coretest {

// The outcome of the validation case named name: with want empty, no error;
// otherwise an error whose whole message is want and which wraps
// ErrNotConform().
void ExpectConformance(const base::Error& err, std::string_view want, std::string_view name);

// As ExpectConformance, with want given as the sentence after
// "tolq: document does not conform: ".
void ExpectNonconformSentence(const base::Error& err, std::string_view sentence, std::string_view name);

// The sentence of a conformance error (its message after "tolq: document
// does not conform: "), or "<message>" for any other error, so that a table
// can tell the two apart.
std::string Sentence(const base::Error& err);

}  // namespace tolq::coretest

#endif  // TOLQPROTOCOL_CORE_ERRORS_TESTING_H_
