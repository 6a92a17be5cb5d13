/*
 * Checks how bot errors compose their text and keep their codes when wrapped. One test builds
 * errors with and without a cause; the other buries an error with a status under further wrappers
 * and reads the codes back.
 */
#include "zarnu-tools/code/src/bot/errors/boterror.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace tools::bot::errors {
namespace {

TEST(BotErrorTest, TextIsMessageOrMessageAndCause) {
  base::Error plain = NewBotError(kCodeNotFound, "schema not found: scene");
  EXPECT_EQ(plain.message(), "schema not found: scene");
  base::Error cause = base::Error::New("open x: no such file or directory");
  base::Error wrapped = NewBotErrorWithCause(kCodeGeneral, "failed to read schema: x", cause);
  EXPECT_EQ(wrapped.message(), "failed to read schema: x: open x: no such file or directory");
  EXPECT_TRUE(base::Is(wrapped, cause));
  // An empty base::Error counts as no cause, so no ": " is added after the message.
  EXPECT_EQ(NewBotErrorWithCause(kCodeGeneral, "m", base::Error()).message(), "m");
}

TEST(BotErrorTest, CodeAndStatusSurviveWrapping) {
  base::Error inner = NewBotErrorWithStatus(kCodeCallFailed, "failed to call x API", 503, base::Error());
  base::Error outer = NewBotErrorWithCause(kCodeGeneral, "Analyze", base::Errorf("Call: %w", inner));
  ASSERT_NE(AsBotError(outer), nullptr);
  EXPECT_EQ(CodeOf(outer), kCodeGeneral);
  // The chain skips plain wrappers and runs from the outermost bot error inwards, so the call
  // failure comes second and still carries its 503.
  std::vector<const BotError*> chain = BotErrorChain(base::Errorf("run: %w", outer));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->code, kCodeGeneral);
  EXPECT_EQ(chain[1]->code, kCodeCallFailed);
  EXPECT_EQ(chain[1]->status, 503);
  EXPECT_EQ(CodeOf(base::Error::New("plain")), 0);
}

}  // namespace
}  // namespace tools::bot::errors
