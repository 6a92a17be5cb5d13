/*
 * Runs the OAuth authorization-code login with PKCE, and later token refreshes. NewLoginAttempt
 * checks the config, draws verifier and state and, unless the redirect is pasted or a scheme,
 * binds a loopback socket. AuthorizeURL gives the page to open; Wait serves the socket until a
 * callback settles the attempt or the context ends. The code then goes to Exchange for a token set
 * or to ExchangeKey for an API key. Verifier, state and port stay fixed throughout, because later
 * steps must match what the authorize URL announced. Custody::Refresh trades a stored refresh
 * token for a new set and saves it.
 */
#include "custody/oauth.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "custody/custody.h"
#include "custody/errors.h"
#include "custody/url.h"

namespace custody {

namespace {

// 1 MiB, set as max_body on both the token and the key request.
constexpr size_t kMaxTokenBody = 1 << 20;
// Bounds how long Wait may take to return after the attempt is settled or cancelled.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

std::string bytesView(const base::Sha256Digest& d) {
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Fails instead of returning the buffer when the generator reports an error, since the buffer
// would still hold its zeros and a verifier or state made from it could be predicted.
base::Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return base::Error::New("random source failed");
  }
  return out;
}

// Matches whole names after trimming and lower-casing: " Access_Token " is caught, "my_key" is
// not. It keeps secrets out of the configured parameters, some of which end up in a URL that the
// browser shows and records.
bool looksLikeCredential(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "key",        "code",         "apikey",        "api_key",       "id_token",      "password",        "assertion",
      "credential", "access_token", "client_secret", "code_verifier", "refresh_token", "client_assertion"};
  std::string n(base::TrimWhiteSpace(name));
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base::OneOf(n, kNames);
}

// Binds a loopback listener on port (0: any), without SO_REUSEPORT, so that
// no other socket can share a registered port with it.
base::Result<int> bindLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::SysError("socket", "127.0.0.1", errno);
  // SO_REUSEADDR lets a new login bind a registered port while connections from an earlier one are
  // still in TIME_WAIT.
  int yes = 1, no = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &no, sizeof no);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string where = base::Sprintf("127.0.0.1:%d", port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // Saved before close, which may overwrite errno.
    int code = errno;
    ::close(fd);
    return base::Errorf("listen tcp %s: %s", where, base::ErrnoText(code));
  }
  return fd;
}

// Reads back the port that the kernel chose when the bind asked for port 0. Gives 0 if the socket
// has no readable address.
int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// The token endpoint's answer.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  std::string error;
  std::string error_description;
  static const jsonx::RecordDesc& JsonFields() {
    // Allocated once and never freed, so no destructor runs at exit while another thread might
    // still use it.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("access_token", &TokenResponse::access_token),
        jsonx::Field("refresh_token", &TokenResponse::refresh_token),
        jsonx::Field("expires_in", &TokenResponse::expires_in),
        jsonx::Field("error", &TokenResponse::error),
        jsonx::Field("error_description", &TokenResponse::error_description),
    });
    return *d;
  }
};

struct KeyResponse {
  std::string key;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("key", &KeyResponse::key)});
    return *d;
  }
};

// Shared by the code exchange and the refresh. fallback_refresh is kept when the answer brings no
// refresh token, as OAuth allows on a refresh; the code exchange passes an empty one.
base::Result<TokenSet> postTokenForm(const base::Context& ctx, HttpDoer& http, const OAuthConfig& config,
                                     const std::map<std::string, std::string>& form, const Secret& fallback_refresh) {
  // Checked again here because a refresh takes its config from the account and does not pass
  // through NewLoginAttempt.
  if (base::Error err = RequireSecureURL("token URL", config.token_url)) {
    return base::Errorf("custody: building token request: %w", err);
  }
  HttpRequest req;
  req.method = "POST";
  req.url = config.token_url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = EncodeForm(form);
  req.max_body = kMaxTokenBody;
  base::Result<HttpResponse> res = http.Do(ctx, req);
  // Wiped before the result is looked at, so the code, verifier or refresh token in the body is
  // cleared on failure as well.
  OPENSSL_cleanse(req.body.data(), req.body.size());
  if (!res.ok()) return base::Errorf("custody: token endpoint unreachable: %w", res.error());
  TokenResponse answer;
  // A body that does not parse leaves an empty answer, not a half-filled one. With status 200 this
  // ends as "carried no access token"; with a 502 and an HTML page it ends as "refused (502)".
  if (jsonx::Unmarshal(res->body, &answer, jsonx::Lenient())) answer = TokenResponse{};
  OPENSSL_cleanse(res->body.data(), res->body.size());
  if (res->status == 200) {
    if (answer.access_token.empty()) return base::Error::New("custody: token response carried no access token");
    TokenSet set;
    set.access_token = Secret(answer.access_token);
    set.refresh_token = answer.refresh_token.empty() ? fallback_refresh : Secret(answer.refresh_token);
    // The lifetime counts from the arrival of the answer: 3600 received at 12:00 gives 13:00. A
    // missing, zero or negative value leaves expires_at as TokenSet sets it by default.
    if (answer.expires_in > 0) set.expires_at = base::Add(base::Now(), std::chrono::seconds(answer.expires_in));
    return set;
  }
  // Only the error code is quoted from the answer; the body itself stays out of the message.
  if (!answer.error.empty()) return base::Errorf("custody: token endpoint refused (%d %s)", res->status, answer.error);
  return base::Errorf("custody: token endpoint refused (%d)", res->status);
}

// The loopback callback server: a cpp-httplib server on a socket that the
// attempt bound itself.
class CallbackServer : public httplib::Server {
 public:
  // svr_sock_ is a protected member of httplib::Server, which is why a subclass is needed. Once it
  // is set, listen_after_bind accepts on this socket, and stop() closes it.
  void Adopt(int fd) { svr_sock_ = fd; }
};

// The one-slot result of the callback.
struct Settlement {
  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;
  base::Result<std::string> result = base::Error::New("custody: callback not settled");
  // The first outcome stands and later ones are dropped, so two callbacks that arrive together
  // cannot overwrite each other.
  void Settle(base::Result<std::string> r) {
    std::lock_guard<std::mutex> lock(mu);
    if (settled) return;
    settled = true;
    result = std::move(r);
    cv.notify_all();
  }
};

}  // namespace

// Deterministic, so fixed octets give a pair that can be checked. The challenge hashes the encoded
// verifier text and not the raw octets, because the provider receives that text and repeats the
// same hash over it.
PKCE PKCEFromOctets(std::string_view octets) {
  PKCE p;
  p.verifier = base::Base64URLEncode(octets);
  p.challenge = base::Base64URLEncode(bytesView(base::Sha256Bytes(p.verifier)));
  return p;
}

base::Result<PKCE> GeneratePKCE() {
  // 32 octets give the verifier 256 random bits.
  base::Result<std::string> bytes = randomBytes(32);
  if (!bytes.ok()) return base::Errorf("custody: cannot generate PKCE verifier: %w", bytes.error());
  return PKCEFromOctets(*bytes);
}

// The checks on the endpoints, the exchange and the parameters come before any socket is bound, so
// a config refused by them holds no port.
base::Result<std::shared_ptr<LoginAttempt>> NewLoginAttempt(const OAuthConfig& config) {
  if (config.authorize_url.empty() || config.token_url.empty()) {
    return base::Error::New("custody: OAuth config is incomplete; authorize URL and token URL are required");
  }
  // The exchange names what the code is traded for: empty means a token set, "api_key" a key. Only
  // the token set requires a client ID.
  if (!config.exchange.empty()) {
    if (config.exchange != "api_key") return base::Errorf("custody: unknown OAuth exchange %q", config.exchange);
  } else if (config.client_id.empty()) {
    return base::Error::New("custody: OAuth config is incomplete; a token exchange requires a client ID");
  }
  // Because "code" and "code_verifier" are among the refused names, configured parameters cannot
  // collide with the ones ExchangeKey adds.
  for (const auto* params : {&config.authorize_params, &config.exchange_params}) {
    for (const auto& [name, value] : *params) {
      if (looksLikeCredential(name))
        return base::Errorf("custody: OAuth parameter %q may carry credential material", name);
    }
  }
  // Codes and tokens must not cross the network in the clear.
  if (base::Error err = RequireSecureURL("authorize URL", config.authorize_url)) return err;
  if (base::Error err = RequireSecureURL("token URL", config.token_url)) return err;

  // From here on the shared pointer owns the attempt, so each early return destroys it, and the
  // destructor closes a listener that is already bound.
  std::shared_ptr<LoginAttempt> a(new LoginAttempt());
  a->config_ = config;
  base::Result<PKCE> pkce = GeneratePKCE();
  if (!pkce.ok()) return pkce.error();
  a->verifier_ = pkce->verifier;
  base::Result<std::string> state = randomBytes(16);
  if (!state.ok()) return base::Errorf("custody: cannot generate state: %w", state.error());
  a->state_ = base::Base64URLEncode(*state);

  const RedirectConfig& r = config.redirect;
  // In paste and scheme mode the code reaches the caller by another way, so the attempt is
  // returned without a listener and Wait refuses it.
  if (r.mode == "paste") {
    if (r.url.empty()) return base::Error::New("custody: paste-mode redirect requires the provider-hosted url");
    return a;
  }
  if (r.mode == "scheme") {
    if (r.url.empty()) return base::Error::New("custody: scheme-mode redirect requires the registered url");
    return a;
  }
  if (!r.ports.empty()) {
    base::Error last;
    // Tried in the configured order, and the first that binds wins: with 8001 and 8002 listed and
    // 8001 taken, port_ becomes 8002. If none binds, the error quotes the last failure.
    for (int port : r.ports) {
      base::Result<int> fd = bindLoopback(port);
      if (fd.ok()) {
        a->listener_ = *fd;
        a->port_ = port;
        return a;
      }
      last = fd.error();
    }
    return base::Errorf(
        "custody: registered callback ports %v are all in use; custody will not silently move to another port, "
        "because the provider registered those exact addresses — free one and retry (%v)",
        r.ports, last);
  }
  // With no registered ports the kernel picks a free one, and port_ must be read back before
  // RedirectURI can name it.
  base::Result<int> fd = bindLoopback(0);
  if (!fd.ok()) return base::Errorf("custody: cannot bind loopback callback listener: %w", fd.error());
  a->listener_ = *fd;
  a->port_ = boundPort(*fd);
  return a;
}

LoginAttempt::~LoginAttempt() { (void)Close(); }

// May be called more than once. listener_ is cleared before the close, so a second call, or the
// destructor, cannot close a descriptor number that has since been given to something else. After
// Wait has handed the socket to the server there is nothing left to close here.
base::Error LoginAttempt::Close() {
  if (listener_ < 0) return {};
  int fd = listener_;
  listener_ = -1;
  if (::close(fd) != 0) return base::SysError("close", "loopback callback listener", errno);
  return {};
}

// True for a provider that takes the callback address under a parameter name of its own. Such a
// request carries no state parameter, so the state has to travel inside the callback address.
bool LoginAttempt::stateInCallback() const {
  return !config_.redirect_param.empty() && config_.redirect_param != "redirect_uri";
}

std::string LoginAttempt::RedirectURI() const {
  if (PasteMode() || SchemeMode()) return config_.redirect.url;
  std::string host = config_.redirect.host.empty() ? "127.0.0.1" : config_.redirect.host;
  std::string path = config_.redirect.path.empty() ? "/callback" : config_.redirect.path;
  std::string uri = base::Sprintf("http://%s:%d%s", host, port_, path);
  if (stateInCallback()) uri += "?state=" + QueryEscape(state_);
  return uri;
}

std::string LoginAttempt::AuthorizeURL() const {
  // Starts from the configured parameters and writes the protocol's own over them, so a config
  // cannot replace the state, the challenge or the response type.
  std::map<std::string, std::string> params = config_.authorize_params;
  params["response_type"] = "code";
  if (!config_.client_id.empty()) params["client_id"] = config_.client_id;
  if (!stateInCallback()) {
    params["redirect_uri"] = RedirectURI();
    params["state"] = state_;
  } else {
    params[config_.redirect_param] = RedirectURI();
  }
  // Derived anew from the verifier, so it cannot drift from what the exchange sends later.
  params["code_challenge"] = base::Base64URLEncode(bytesView(base::Sha256Bytes(verifier_)));
  params["code_challenge_method"] = "S256";
  if (!config_.scopes.empty()) {
    std::string scope;
    // Joined with single spaces and none in front: "a" and "b" give "a b".
    for (const std::string& s : config_.scopes) scope += (scope.empty() ? "" : " ") + s;
    params["scope"] = scope;
  }
  // Extends a query that the configured URL already has, instead of starting a second one.
  const char* sep = config_.authorize_url.find('?') == std::string::npos ? "?" : "&";
  return config_.authorize_url + sep + EncodeForm(params);
}

// Works once per attempt, since the server takes the socket over and closes it. Returns the code,
// the reason the callback was refused, or the context's error if that ends first.
base::Result<std::string> LoginAttempt::Wait(const base::Context& ctx) {
  if (listener_ < 0 || served_) {
    return base::Error::New(
        "custody: paste-mode attempt has no callback to wait on; read the code from the user and call Exchange");
  }
  served_ = true;
  // Held by shared pointers because the server thread may outlive this call. For the same reason
  // the handler captures a copy of the state and not this.
  auto server = std::make_shared<CallbackServer>();
  auto settlement = std::make_shared<Settlement>();
  const std::string state = state_;
  // One request per connection and short read time-outs, so that a browser
  // holding a connection open cannot delay the shutdown.
  server->set_keep_alive_max_count(1);
  server->set_keep_alive_timeout(1);
  server->set_read_timeout(std::chrono::milliseconds(500));
  server->set_write_timeout(std::chrono::seconds(1));
  auto handler = [settlement, state](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(settlement->mu);
      // Requests that come after the outcome is fixed get a 400 and no look at their parameters.
      // The lock is released before the parsing below, and Settle takes it again.
      if (settlement->settled) {
        res.status = 400;
        res.set_content("this authorization attempt is closed", "text/plain; charset=utf-8");
        return;
      }
    }
    // Takes the query from the raw target. A target without "?" gives no parameters, so the state
    // check below refuses it.
    size_t q = req.target.find('?');
    std::map<std::string, std::string> params =
        ParseQuery(q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1));
    const std::string& got = params["state"];
    // The sizes are compared first so that CRYPTO_memcmp does not read past the shorter string; it
    // then takes the same time wherever the two differ.
    bool same = got.size() == state.size() && CRYPTO_memcmp(got.data(), state.data(), state.size()) == 0;
    // Comes before the error and code checks, so neither is believed unless it belongs to this
    // attempt. A mismatch also ends the attempt, and a code that arrives later is not accepted.
    if (!same) {
      res.status = 400;
      res.set_content("state mismatch; this authorization attempt is closed", "text/plain; charset=utf-8");
      settlement->Settle(base::Error::New("custody: callback state mismatch; refusing the code — start a new login"));
      return;
    }
    // An error outranks a code if the callback carries both.
    if (!params["error"].empty()) {
      res.status = 400;
      res.set_content("authorization failed", "text/plain; charset=utf-8");
      settlement->Settle(base::Errorf("custody: provider returned %s", params["error"]));
      return;
    }
    if (!params["code"].empty()) {
      res.status = 200;
      res.set_content("<html><body><p>Authorization received. You can close this window.</p></body></html>",
                      "text/html; charset=utf-8");
      settlement->Settle(params["code"]);
      return;
    }
    res.status = 400;
    res.set_content("no code in callback", "text/plain; charset=utf-8");
    settlement->Settle(base::Error::New("custody: callback carried no authorization code"));
  };
  // Matches any path; the state, not the path, decides whether a request belongs to the attempt.
  const std::string any = ".*";
  server->Get(any, handler);
  server->Post(any, handler);
  server->Put(any, handler);
  server->Delete(any, handler);
  server->Patch(any, handler);
  server->Options(any, handler);

  int listener = listener_;
  server->Adopt(listener);
  listener_ = -1;  // the server closes it when it stops
  // Set after listen_after_bind returns, which tells the shutdown below that a join will not block
  // for long.
  auto done = std::make_shared<std::atomic<bool>>(false);
  base::Result<std::thread> started = base::StartThread([server, done] {
    server->listen_after_bind();
    done->store(true);
  });
  if (!started.ok()) {
    server->Adopt(-1);  // never served: the socket is closed here
    ::close(listener);
    return base::Errorf("custody: serve the login callback: %w", started.error());
  }
  std::thread serving = std::move(*started);

  base::Result<std::string> result = base::Error::New("custody: callback not settled");
  {
    std::unique_lock<std::mutex> lock(settlement->mu);
    // Nothing signals cv when the context ends, so the wait wakes at least every 20 ms or so to
    // look at ctx. A settled callback ends it at once.
    while (!settlement->settled && !ctx.Done()) {
      settlement->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    // A callback that was settled wins even if the context ended at the same moment, so a code
    // already received is not thrown away.
    if (settlement->settled) {
      result = settlement->result;
    } else {
      settlement->settled = true;  // later requests are turned away
      result = base::Errorf("custody: login attempt ended before the callback: %w", ctx.Err());
    }
  }

  // Shut down within the grace period; a server thread still finishing a
  // stuck connection after it is left to end on its own.
  auto give_up = std::chrono::steady_clock::now() + kShutdownGrace;
  while (!done->load() && std::chrono::steady_clock::now() < give_up) {
    // Repeated because stop() has no effect on a server that is not running yet; with a context
    // that is already cancelled, a single call could come before the thread has begun to listen.
    server->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done->load()) {
    serving.join();
  } else {
    server->stop();
    // A std::thread that is destroyed while joinable ends the program, so it must be detached. The
    // thread holds its own references to server and done, which keep them alive until it finishes.
    serving.detach();
  }
  return result;
}

// Only for a login whose exchange is empty. redirect_uri and code_verifier are rebuilt from the
// attempt, so it must be the same object that produced the authorize URL.
base::Result<TokenSet> LoginAttempt::Exchange(const base::Context& ctx, HttpDoer& http, const std::string& code) const {
  if (!config_.exchange.empty()) {
    return base::Error::New("custody: this login exchanges its code for an API key; call ExchangeKey");
  }
  std::map<std::string, std::string> form = {{"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"redirect_uri", RedirectURI()},
                                             {"client_id", config_.client_id},
                                             {"code_verifier", verifier_}};
  return postTokenForm(ctx, http, config_, form, Secret());
}

// The counterpart of Exchange for "api_key" logins: it sends JSON instead of a form and adds the
// configured exchange_params. An empty code is refused before any request is made.
base::Result<Secret> LoginAttempt::ExchangeKey(const base::Context& ctx, HttpDoer& http,
                                               const std::string& code) const {
  if (config_.exchange != "api_key") {
    return base::Error::New("custody: this login exchanges its code for a token set; call Exchange");
  }
  if (code.empty()) return base::Error::New("custody: refusing to exchange an empty authorization code");
  std::map<std::string, std::string> body = config_.exchange_params;
  body["code"] = code;
  body["code_verifier"] = verifier_;
  base::Result<std::string> json = jsonx::Marshal(body);
  if (!json.ok()) return base::Errorf("custody: encoding key exchange: %w", json.error());
  if (base::Error err = RequireSecureURL("token URL", config_.token_url)) {
    return base::Errorf("custody: building key exchange: %w", err);
  }
  HttpRequest req;
  req.method = "POST";
  req.url = config_.token_url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = std::move(*json);
  req.max_body = kMaxTokenBody;
  base::Result<HttpResponse> res = http.Do(ctx, req);
  // Cleared before the result is checked, as in postTokenForm, because the body holds the code and
  // the verifier.
  OPENSSL_cleanse(req.body.data(), req.body.size());
  if (!res.ok()) return base::Errorf("custody: key endpoint unreachable: %w", res.error());
  if (res->status != 200) return base::Errorf("custody: key endpoint refused (%d); sign in again", res->status);
  KeyResponse answer;
  // An answer that does not parse and one with an empty key end the same way, and the body is
  // wiped on both this path and the successful one.
  if (jsonx::Unmarshal(res->body, &answer, jsonx::Lenient()) || answer.key.empty()) {
    OPENSSL_cleanse(res->body.data(), res->body.size());
    return base::Error::New("custody: key response carried no key; sign in again");
  }
  OPENSSL_cleanse(res->body.data(), res->body.size());
  return Secret(answer.key);
}

// Passes the old refresh token as the fallback, so a provider that does not rotate it leaves the
// returned set with the same one.
base::Result<TokenSet> RefreshTokenSet(const base::Context& ctx, HttpDoer& http, const Secret& refresh_token,
                                       const OAuthConfig& config) {
  std::map<std::string, std::string> form = {
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token.Expose()}, {"client_id", config.client_id}};
  base::Result<TokenSet> set = postTokenForm(ctx, http, config, form, refresh_token);
  // The form holds the refresh token in the clear, so its values are wiped whether the request
  // succeeded or not.
  for (auto& [name, value] : form) OPENSSL_cleanse(value.data(), value.size());
  return set;
}

// Requires a known account, a stored OAuth token set, an OAuth config and a non-empty refresh
// token, in that order, before it contacts the endpoint.
base::Error Custody::Refresh(const base::Context& ctx, HttpDoer& http, const std::string& id) const {
  base::Result<AccountTable> table = Accounts(ctx);
  if (!table.ok()) return table.error();
  std::optional<Account> account = table->Get(id);
  if (!account) return base::Errorf("custody: unknown account %q", id);
  base::Result<Credential> cred = Resolve(ctx, id);
  if (!cred.ok()) return cred.error();
  if (cred->cls != kClassOAuthTokenSet)
    return base::Errorf("custody: %s holds %s: %w", id, cred->cls, ErrClassMismatch());
  if (!account->oauth) return base::Errorf("custody: account %s carries no OAuth configuration", id);
  auto refresh = cred->values.find("refresh_token");
  if (refresh == cred->values.end() || refresh->second.IsZero()) return Absent({id, "refresh_token"});
  base::Result<TokenSet> set = RefreshTokenSet(ctx, http, refresh->second, *account->oauth);
  // Returning here leaves the stored credential as it was, so a failed refresh can be tried again.
  if (!set.ok()) return set.error();
  // Writes both tokens and the new expiry in one call and passes the stored subject on, so the
  // refresh does not lose whom the credential belongs to.
  return SetOAuthWithSubject(ctx, id, cred->subject,
                             {{"access_token", set->access_token}, {"refresh_token", set->refresh_token}},
                             set->expires_at);
}

}  // namespace custody
