/*
 * Compares errors with expected texts for table-driven tests. The sentence form adds the common
 * prefix and passes on to the whole-message form, while Sentence cuts the prefix off again.
 * Failures are recorded without stopping the test, so the remaining cases of a table still run.
 */
#include "tolqprotocol/core/errors_testing.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"

namespace tolq::coretest {

namespace {

// Must stay equal to the text of ErrNotConform() plus ": ".
constexpr std::string_view kNonconformPrefix = "tolq: document does not conform: ";

}  // namespace

void ExpectConformance(const base::Error& err, std::string_view want, std::string_view name) {
  if (want.empty()) {
    EXPECT_FALSE(err) << name << ": " << err.message();
    return;
  }
  // Ends the check here, so the message below is read only from an actual error.
  if (!err) {
    ADD_FAILURE() << name << ": no error, want " << want;
    return;
  }
  EXPECT_EQ(err.message(), want) << name;
  EXPECT_TRUE(base::Is(err, ErrNotConform())) << name;
}

void ExpectNonconformSentence(const base::Error& err, std::string_view sentence, std::string_view name) {
  // An empty sentence stays empty and does not become the bare prefix, so it still asks for no
  // error.
  ExpectConformance(err, sentence.empty() ? std::string() : std::string(kNonconformPrefix) + std::string(sentence),
                    name);
}

std::string Sentence(const base::Error& err) {
  // An error that wraps the sentinel behind other leading text is bracketed too, as there is no
  // prefix to cut.
  if (!base::Is(err, ErrNotConform()) || !err.message().starts_with(kNonconformPrefix)) {
    return "<" + err.message() + ">";
  }
  return err.message().substr(kNonconformPrefix.size());
}

}  // namespace tolq::coretest
