/*
 * Runs the credential functions against a real store file in a temporary directory. The first test
 * installs the definitions, then stores and reads tokens in sequence, each step building on the
 * store left by the ones before it. The second checks that a refused token creates no file.
 */
#include "zarnu-tools/code/src/credentials/credentials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/tempdir_testing.h"
#include "custody/errors.h"

namespace tools::credentials {
namespace {

using base::Background;

// Points the store at a temporary file through the environment for as long as the object lives.
// Create it before any call that opens the store.
class StoreEnv {
 public:
  StoreEnv() : path_(dir_.path() + "/custody.json") { ::setenv("ZARNU_CUSTODY_PATH", path_.c_str(), 1); }
  ~StoreEnv() { ::unsetenv("ZARNU_CUSTODY_PATH"); }
  const std::string& path() const { return path_; }

 private:
  // Must be declared before path_, which is built from it; members are initialised in declaration
  // order.
  base::ScopedTempDir dir_;
  std::string path_;
};

TEST(ToolCredentials, InstallAndAccountTokens) {
  StoreEnv env;
  auto [ids, err] = Install(Background());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ids.size(), 26u);
  auto [again, err2] = Install(Background());  // replacing is allowed
  EXPECT_FALSE(err2);
  Resolver r = *NewResolver();
  EXPECT_EQ(r.StoreAccountToken(Background(), "github", "octocat", "").message(),
            "credentials: refusing to store an empty github credential");
  // This provider does not take an account token, so the store refuses with a class mismatch even
  // though the token is not empty.
  EXPECT_TRUE(base::Is(r.StoreAccountToken(Background(), "openai", "me", "t"), custody::ErrClassMismatch()));
  EXPECT_EQ(r.StoreAccountToken(Background(), "github", "", "t").message(),
            "store github credential: custody: github requires a subject; the account identity is part of this "
            "credential");
  ASSERT_FALSE(r.StoreAccountToken(Background(), "github", "octocat", "ghp_x"));
  base::Result<TokenAndSubject> t = r.AccountToken(Background(), "github");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->token, "ghp_x");
  EXPECT_EQ(t->subject, "octocat");

  EXPECT_FALSE(*r.Has(Background(), "openai"));
  EXPECT_FALSE(*r.Has(Background(), "mock"));
  EXPECT_FALSE(*r.Has(Background(), "ollama"));
  // The key goes in through the shared resolver, and the answer of Has for the same provider
  // changes from false to true.
  ASSERT_FALSE(r.inner().Store(Background(), "openai", "sk"));
  EXPECT_TRUE(*r.Has(Background(), "openai"));
  // Here Has must fail outright, not answer false as it does for a provider whose key is merely
  // absent.
  EXPECT_FALSE(r.Has(Background(), "claude-ai").ok());
  EXPECT_EQ(Resolver().Has(Background(), "openai").error().message(), "credentials: resolver not initialised");
}

TEST(ToolCredentials, EmptyTokenTouchesNoStore) {
  StoreEnv env;
  Resolver r = *NewResolver();
  EXPECT_TRUE(r.StoreAccountToken(Background(), "github", "me", ""));
  // A result of -1 means the file does not exist, so neither NewResolver nor the refused call
  // created it.
  EXPECT_EQ(::access(env.path().c_str(), F_OK), -1);
}

}  // namespace
}  // namespace tools::credentials
