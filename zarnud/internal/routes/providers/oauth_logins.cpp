#include "zarnud/internal/routes/providers/oauth_logins.h"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/utf8.h"
#include "credentials/definitions.h"
#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

namespace {

constexpr size_t kMaxPastedBody = 16384;
constexpr std::chrono::seconds kPasteLimit{300};

// The custody sign-in of one provider.
class CredentialsAttempt : public OAuthAttempt {
 public:
  CredentialsAttempt(std::string provider, std::shared_ptr<custody::LoginAttempt> login)
      : provider_(std::move(provider)), login_(std::move(login)) {}
  std::string AuthorizeURL() const override { return login_->AuthorizeURL(); }
  bool Paste() const override { return login_->PasteMode(); }
  base::Error Complete(const base::Context& ctx) override {
    base::Result<std::string> code = login_->Wait(ctx);
    if (!code.ok()) return code.error();
    return credentials::CompleteLogin(ctx, provider_, login_.get(), *code);
  }
  base::Error CompleteWithCode(const base::Context& ctx, const std::string& code) override {
    return credentials::CompleteLogin(ctx, provider_, login_.get(), code);
  }
  void Close() override { (void)login_->Close(); }

 private:
  std::string provider_;
  std::shared_ptr<custody::LoginAttempt> login_;
};

template <class T>
std::string encode(const T& v) {
  base::Result<std::string> t = jsonx::Marshal(v);
  return t.ok() ? *t : "";
}

struct LoginReply {
  std::string authorize_url, provider, flow;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("authorize_url", &LoginReply::authorize_url),
        jsonx::Field("provider", &LoginReply::provider),
        jsonx::Field("flow", &LoginReply::flow),
    });
    return *d;
  }
};

struct CallbackReply {
  bool ok = true;
  std::string provider, auth_method;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &CallbackReply::ok),
        jsonx::Field("provider", &CallbackReply::provider),
        jsonx::Field("auth_method", &CallbackReply::auth_method),
    });
    return *d;
  }
};

struct PastedCode {
  std::string code;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("code", &PastedCode::code)});
    return *d;
  }
};

// One row of the status answer; "display" only for a stored credential.
struct ProviderAuth {
  std::string id;
  std::string auth_method = "none";
  bool defined = false;
  jsonx::RawValue credential{R"({"kind":"not-required"})"};
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ProviderAuth::id),
        jsonx::Field("auth_method", &ProviderAuth::auth_method),
        jsonx::Field("defined", &ProviderAuth::defined),
        jsonx::Field("credential", &ProviderAuth::credential),
    });
    return *d;
  }
};

struct StatusReply {
  std::vector<ProviderAuth> providers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("providers", &StatusReply::providers)});
    return *d;
  }
};

jsonx::RawValue classify(const custody::Status* status) {
  if (status == nullptr) return {R"({"kind":"not-defined"})"};
  if (!custody::Held(status->state)) return {R"({"kind":"missing"})"};
  return {R"({"kind":"set","display":)" + encode(KeyFingerprint(*status)) + "}"};
}

base::Result<std::vector<ProviderAuth>> projectCredentials(const std::vector<settings::Provider>& providers,
                                                           const std::vector<custody::Status>& statuses) {
  base::Result<custody::AccountTable> table = credentials::DefinitionTable();
  if (!table.ok()) return table.error();
  std::map<std::string, const custody::Status*> by_account;
  for (const custody::Status& s : statuses) by_account[s.account] = &s;
  std::vector<ProviderAuth> out;
  for (const settings::Provider& p : providers) {
    ProviderAuth row;
    row.id = p.ID;
    if (ProviderUsesCredential(p)) {
      std::optional<std::string> account = credentials::AccountID(*table, p.ID, p.EnvVar);
      const custody::Status* status = nullptr;
      if (account) {
        auto it = by_account.find(*account);
        if (it != by_account.end()) status = it->second;
      }
      row.defined = status != nullptr;
      if (status != nullptr && custody::Held(status->state)) {
        row.auth_method = status->cls == "oauth_token_set" ? "oauth" : "api_key";
      }
      row.credential = classify(status);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The provider id after prefix; "" once the refusal of an empty id is
// written.
std::string postedProvider(server::ResponseWriter& w, const server::Request& r, const std::string& prefix) {
  std::string id = ExtractPathSegment(r.path, prefix);
  if (id.empty()) server::WriteError(w, 400, "MISSING_PROVIDER", "provider ID required");
  return id;
}

// Starts task on a thread of its own that outlives the request; runs it
// here when no thread can be had.
void detach(std::function<void()> task) {
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
    task();
  }
}

}  // namespace

struct OAuthLogins::State {
  OAuthOptions options;
  struct Session {
    base::Time created;
    std::shared_ptr<OAuthAttempt> attempt;
    base::CancelFunc cancel;            // callback flow only
    std::optional<base::Context> done;  // callback flow only: ends when the task has finished
  };
  std::mutex mu;
  std::map<std::string, Session> sessions;

  modelsync::Cache& cache() const { return options.models ? *options.models : modelsync::ProcessCache(); }

  void emit(const std::string& provider, const std::string& type, const std::string& data = "") const {
    EmitProviderEvent(options.emit, provider, type, data);
  }

  void failed(const std::string& provider, const std::string& kind) const {
    emit(provider, "provider.failed", R"({"errorKind":)" + encode(kind) + "}");
  }

  // Ends the provider's session and waits until its task has finished.
  void stopSession(const std::string& provider) {
    std::optional<Session> s;
    {
      std::lock_guard<std::mutex> hold(mu);
      auto it = sessions.find(provider);
      if (it == sessions.end()) return;
      s = std::move(it->second);
      sessions.erase(it);
    }
    if (s->cancel) s->cancel();
    // A callback-flow attempt belongs to its task, which closes it.
    if (s->attempt && !s->done) s->attempt->Close();
    if (s->done) s->done->Wait();
  }

  // The events and the connection test after a stored sign-in.
  void finishProviderSetup(const std::string& provider) const {
    emit(provider, "provider.authenticated");
    emit(provider, "provider.verifying");
    std::optional<settings::Provider> p = settings::GetProvider(provider);
    if (!p) {
      failed(provider, "config");
      return;
    }
    ConnectionTest t = TestConnection(base::Background(), *p, options.probe);
    if (t.err) {
      failed(provider, base::Is(t.err, credentials::ErrTokenRefreshFailed()) ? "refresh_failed" : "auth");
    } else if (t.result.OK) {
      modelsync::RecordLiveModels(cache(), *p, t.result.Models);
      emit(provider, "provider.ready", base::Sprintf(R"({"modelCount":%d})", t.result.Models.size()));
    } else {
      failed(provider, t.result.ErrorKind);
    }
  }

  void completeLoopback(const base::Context& ctx, const base::CancelFunc& cancel, const std::string& provider,
                        const std::shared_ptr<OAuthAttempt>& attempt, const base::CancelFunc& fire_done) {
    base::Error err = attempt->Complete(ctx);
    if (options.log) options.log(CompletionLogLine(provider, err));
    bool current = false;
    {
      std::lock_guard<std::mutex> hold(mu);
      auto it = sessions.find(provider);
      if (it != sessions.end() && it->second.attempt == attempt) {
        it->second.attempt = nullptr;
        current = true;
      }
    }
    if (current) {
      if (err) {
        failed(provider, "auth");
      } else {
        finishProviderSetup(provider);
      }
    }
    attempt->Close();
    fire_done();
    cancel();
  }
};

std::string CompletionLogLine(const std::string& provider, const base::Error& err) {
  std::string matched = "yes", received = "yes", outcome = "stored";
  if (err) {
    received = "no";
    const std::string& text = err.message();
    auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
    outcome = "failed";
    if (has("state mismatch")) {
      matched = "no";
      outcome = "state_mismatch";
    } else if (has("ended before the callback")) {
      matched = "unknown";
      outcome = "no_callback";
    } else if (has("carried no authorization code")) {
      outcome = "no_code";
    } else if (has("provider returned")) {
      outcome = "provider_error";
    } else if (has("carried no key") || has("carried no access token")) {
      outcome = "no_key";
    } else if (has("endpoint refused")) {
      outcome = "exchange_refused";
    } else if (has("endpoint unreachable")) {
      outcome = "exchange_unreachable";
    }
  }
  return "oauth " + provider + ": state_matched=" + matched + " credential_received=" + received +
         " outcome=" + outcome;
}

base::Result<std::shared_ptr<OAuthAttempt>> BeginLogin(const base::Context& ctx, const std::string& provider) {
  base::Result<std::shared_ptr<custody::LoginAttempt>> login = credentials::BeginLogin(ctx, provider);
  if (!login.ok()) return login.error();
  return std::shared_ptr<OAuthAttempt>(std::make_shared<CredentialsAttempt>(provider, *login));
}

OAuthLogins::OAuthLogins(OAuthOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

Endpoint OAuthLogins::LoginHandler() const {
  std::shared_ptr<State> s = state_;
  return Methods({"POST"}, "use POST", [s](server::ResponseWriter& w, server::Request& r) {
    std::string id = postedProvider(w, r, "/api/auth/login/");
    if (id.empty()) return;
    s->stopSession(id);
    base::Result<std::shared_ptr<OAuthAttempt>> attempt = s->options.begin(r.ctx, id);
    if (!attempt.ok()) {
      const base::Error& err = attempt.error();
      if (base::As<custody::UnavailableError>(err) != nullptr || base::Is(err, credentials::ErrAccountNotDefined()) ||
          base::Is(err, credentials::ErrClientNotRegistered())) {
        WriteCredentialError(w, err);
      } else {
        server::WriteError(w, 400, "OAUTH_NOT_SUPPORTED", "OAuth not supported for provider: " + id);
      }
      return;
    }
    std::shared_ptr<OAuthAttempt> a = *attempt;
    const base::Time now = base::Now(s->options.clock);
    if (a->Paste()) {
      {
        std::lock_guard<std::mutex> hold(s->mu);
        s->sessions[id] = State::Session{now, a, nullptr, std::nullopt};
      }
      server::WriteJSON(w, 200, encode(LoginReply{a->AuthorizeURL(), id, "code_paste"}));
      s->emit(id, "provider.connecting");
      return;
    }
    auto [ctx, cancel] = base::WithTimeout(base::Background(), s->options.callbackLimit);
    auto [done, fire_done] = base::WithCancel(base::Background());
    {
      std::lock_guard<std::mutex> hold(s->mu);
      s->sessions[id] = State::Session{now, a, cancel, done};
    }
    server::WriteJSON(w, 200, encode(LoginReply{a->AuthorizeURL(), id, "callback"}));
    s->emit(id, "provider.connecting");
    detach([s, ctx = ctx, cancel = cancel, id, a, fire_done = fire_done] {
      s->completeLoopback(ctx, cancel, id, a, fire_done);
    });
  });
}

Endpoint OAuthLogins::CallbackHandler() const {
  std::shared_ptr<State> s = state_;
  return Methods({"POST"}, "use POST", [s](server::ResponseWriter& w, server::Request& r) {
    std::string id = postedProvider(w, r, "/api/auth/callback/");
    if (id.empty()) return;
    PastedCode pasted;
    BodyOptions options{.limit = kMaxPastedBody, .first_value = true, .cut_at_limit = true};
    options.refuse = RefuseBody(400, "PARSE_ERROR", R"(request body must be JSON: {"code": "<authorization code>"})");
    options.unreadable = [](server::ResponseWriter& w, const base::Error& err) {
      server::WriteError(w, 400, "READ_ERROR", err.message());
    };
    if (!DecodeRequest(w, r, &pasted, options)) {
      return;
    }
    std::string code(base::TrimWhiteSpace(pasted.code));
    code = code.substr(0, code.find('#'));
    if (code.empty()) {
      server::WriteError(w, 400, "MISSING_CODE", "authorization code required");
      return;
    }
    std::optional<State::Session> session;
    {
      std::lock_guard<std::mutex> hold(s->mu);
      auto it = s->sessions.find(id);
      if (it != s->sessions.end() && it->second.attempt && it->second.attempt->Paste()) {
        session = std::move(it->second);
        s->sessions.erase(it);
      }
    }
    if (!session) {
      server::WriteError(w, 400, "NO_SESSION",
                         "no OAuth session found for " + id + "; call POST /api/auth/login/" + id + " first");
      return;
    }
    std::shared_ptr<OAuthAttempt> a = session->attempt;
    if (base::Sub(base::Now(s->options.clock), session->created) > kPasteLimit) {
      a->Close();
      server::WriteError(w, 400, "SESSION_EXPIRED", "OAuth session expired, please retry");
      return;
    }
    if (s->options.emit) {
      detach([s, a, id, code] {
        base::Error err = a->CompleteWithCode(base::Background(), code);
        a->Close();
        if (err) {
          s->failed(id, "auth");
        } else {
          s->finishProviderSetup(id);
        }
      });
      server::WriteJSON(w, 202, encode(CallbackReply{true, id, "pending"}));
      return;
    }
    base::Error err = a->CompleteWithCode(base::Background(), code);
    a->Close();
    if (err) {
      server::WriteError(w, 502, "TOKEN_EXCHANGE_ERROR", err.message());
      return;
    }
    server::WriteJSON(w, 200, encode(CallbackReply{true, id, "oauth"}));
  });
}

Endpoint OAuthLogins::LogoutHandler() const {
  std::shared_ptr<State> s = state_;
  return Methods({"POST"}, "use POST", [s](server::ResponseWriter& w, server::Request& r) {
    std::string id = postedProvider(w, r, "/api/auth/logout/");
    if (id.empty()) return;
    s->stopSession(id);
    if (base::Error err = credentials::Remove(r.ctx, id)) {
      WriteCredentialError(w, err);
      return;
    }
    server::WriteJSON(w, 200, R"({"ok":true})");
  });
}

Endpoint OAuthLogins::StatusHandler() const {
  std::shared_ptr<State> s = state_;
  return Methods({"GET"}, "use GET", [s](server::ResponseWriter& w, server::Request& r) {
    auto load = s->options.loadStatuses ? s->options.loadStatuses : credentials::Statuses;
    base::Result<std::vector<custody::Status>> statuses = load(r.ctx);
    if (!statuses.ok()) {
      WriteCredentialError(w, statuses.error());
      return;
    }
    if (statuses->empty()) {
      server::WriteError(w, 503, "CUSTODY_UNAVAILABLE",
                         "the custody store defines no accounts; install the provider definitions with `zarnu-tools "
                         "providers install`");
      return;
    }
    base::Result<std::vector<ProviderAuth>> rows = projectCredentials(settings::ListProviders(), *statuses);
    if (!rows.ok()) {
      WriteCredentialError(w, rows.error());
      return;
    }
    server::WriteJSON(w, 200, encode(StatusReply{std::move(*rows)}));
  });
}

}  // namespace zarnud::api
