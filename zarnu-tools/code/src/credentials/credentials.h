// The tool's side of credential custody: installing the embedded provider
// definitions into the store, storing and reading the account tokens of its
// hosted-service logins, and asking whether a provider has a usable key.
// Every operation opens the store afresh. Safe from several threads.
//
//   base::Result<std::vector<std::string>> ids = tools::credentials::Install(ctx);
//   tools::credentials::Resolver r = *tools::credentials::NewResolver();
//   base::Result<bool> has = r.Has(ctx, "openai");
#ifndef ZARNU_TOOLS_CODE_SRC_CREDENTIALS_CREDENTIALS_H_
#define ZARNU_TOOLS_CODE_SRC_CREDENTIALS_CREDENTIALS_H_

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "credentials/resolver.h"

namespace tools::credentials {

// Installs every embedded definition (replacing earlier ones) and returns
// the installed ids; on a failure, the ids installed before it and the error.
std::pair<std::vector<std::string>, base::Error> Install(const base::Context& ctx);

// A bearer value and the identity it belongs to.
struct TokenAndSubject {
  std::string token;
  std::string subject;
};

class Resolver {
 public:
  Resolver() = default;  // uninitialised: every method refuses
  explicit Resolver(::credentials::Resolver inner) : inner_(std::move(inner)), ready_(true) {}

  // The account's bearer value and subject.
  base::Result<TokenAndSubject> AccountToken(const base::Context& ctx, const std::string& account) const;
  // Stores a hosted-service login's token with its subject.
  base::Error StoreAccountToken(const base::Context& ctx, const std::string& account, const std::string& subject,
                                const std::string& token) const;
  // Whether the provider has a non-empty key; an absent credential is false.
  base::Result<bool> Has(const base::Context& ctx, const std::string& provider) const;
  // The shared resolver underneath.
  const ::credentials::Resolver& inner() const { return inner_; }

 private:
  ::credentials::Resolver inner_;
  bool ready_ = false;
};

// A resolver over the freshly loaded catalogue.
base::Result<Resolver> NewResolver();

}  // namespace tools::credentials

#endif  // ZARNU_TOOLS_CODE_SRC_CREDENTIALS_CREDENTIALS_H_
