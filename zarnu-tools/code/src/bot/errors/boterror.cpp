/*
 * Builds coded errors as payloads of base::Error and finds them again in a chain of causes. The
 * two shorter constructors pass through NewBotErrorWithStatus, so text and payload are put
 * together in one place.
 */
#include "zarnu-tools/code/src/bot/errors/boterror.h"

#include <utility>

namespace tools::bot::errors {
namespace {

// Adds an error before its causes, which puts the outermost first. The pointers aim into the
// payloads, so use them only while the error lives.
void collect(const base::Error& err, std::vector<const BotError*>* out) {
  if (!err) return;
  if (const void* p = err.payload(typeid(BotError))) out->push_back(static_cast<const BotError*>(p));
  for (const base::Error& cause : err.causes()) collect(cause, out);
}

}  // namespace

base::Error NewBotError(int code, std::string message) {
  return NewBotErrorWithStatus(code, std::move(message), 0, base::Error());
}

base::Error NewBotErrorWithCause(int code, std::string message, const base::Error& cause) {
  return NewBotErrorWithStatus(code, std::move(message), 0, cause);
}

base::Error NewBotErrorWithStatus(int code, std::string message, int status, const base::Error& cause) {
  // The cause is added to this copy only; the payload's message stays bare.
  std::string text = message;
  std::vector<base::Error> causes;
  if (cause) {
    text += ": " + cause.message();
    causes.push_back(cause);
  }
  return base::Error::WithPayload(std::move(text), BotError{code, std::move(message), status}, std::move(causes));
}

const BotError* AsBotError(const base::Error& err) { return base::As<BotError>(err); }

std::vector<const BotError*> BotErrorChain(const base::Error& err) {
  std::vector<const BotError*> out;
  collect(err, &out);
  return out;
}

int CodeOf(const base::Error& err) {
  const BotError* b = AsBotError(err);
  return b ? b->code : 0;
}

}  // namespace tools::bot::errors
