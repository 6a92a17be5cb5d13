/*
 * Checks the error values through their public functions: identity under wrapping, payload lookup,
 * joining and the behaviour of "no error". An Error converts to true when it holds a failure, so
 * EXPECT_FALSE on one means success.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base {
namespace {

// The static pointer is set on the first call, so every call returns the same identity, which Is()
// depends on.
const Error& ErrSentinel() {
  static const Error* e = new Error(Error::New("tolq: document not found"));
  return *e;
}

struct CodePayload {
  int code;
};

TEST(ErrorTest, NoErrorIsFalseAndEmpty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  EXPECT_TRUE(Is(e, Error()));
  EXPECT_FALSE(Is(e, ErrSentinel()));
}

TEST(ErrorTest, SentinelIdentitySurvivesWrapping) {
  // The %w verb inserts the cause's text and also keeps the cause itself, which the Is() check
  // below needs.
  Error wrapped = Errorf("tolq: load %s: %w", "story/story.json", ErrSentinel());
  EXPECT_EQ(wrapped.message(), "tolq: load story/story.json: tolq: document not found");
  EXPECT_TRUE(Is(wrapped, ErrSentinel()));
  Error twice = Wrap(wrapped, "outer");
  EXPECT_EQ(twice.message(), "outer: tolq: load story/story.json: tolq: document not found");
  EXPECT_TRUE(Is(twice, ErrSentinel()));
  // Same text, other identity.
  EXPECT_FALSE(Is(Error::New("tolq: document not found"), ErrSentinel()));
}

TEST(ErrorTest, TwoWrappedCausesBothMatch) {
  Error other = Error::New("other");
  Error both = Errorf("%w: %w", ErrSentinel(), other);
  EXPECT_EQ(both.message(), "tolq: document not found: other");
  EXPECT_TRUE(Is(both, ErrSentinel()));
  EXPECT_TRUE(Is(both, other));
  // Both are direct causes, side by side, and not one nested in the other.
  EXPECT_EQ(both.causes().size(), 2u);
}

TEST(ErrorTest, PayloadIsFoundThroughWrapping) {
  Error coded = Error::WithPayload("coded", CodePayload{42});
  Error outer = Errorf("ctx: %w", coded);
  const CodePayload* p = As<CodePayload>(outer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->code, 42);
  // The payload contains an int but is not one; lookup goes by the stored type.
  EXPECT_EQ(As<int>(outer), nullptr);
  EXPECT_EQ(As<CodePayload>(Error()), nullptr);
}

TEST(ErrorTest, WrapOfNoErrorIsNoError) { EXPECT_FALSE(Wrap(Error(), "prefix")); }

TEST(ErrorTest, JoinKeepsBothCausesOnTwoLines) {
  Error a = Error::New("first");
  Error b = Error::New("second");
  Error joined = Join(a, b);
  EXPECT_EQ(joined.message(), "first\nsecond");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
  // SameAs shows that the very same error comes back, with no wrapper added around it.
  EXPECT_TRUE(Join(a, Error()).SameAs(a));
  EXPECT_TRUE(Join(Error(), b).SameAs(b));
  EXPECT_FALSE(Join(Error(), Error()));
}

}  // namespace
}  // namespace base
