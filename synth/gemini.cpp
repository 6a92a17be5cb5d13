/*
 * Carries out speech, voice design, voice cloning and voice management as HTTP calls to the Gemini
 * API, and turns the replies into audio or voice references. Tasks are checked locally first, by
 * Validate and Preflight, and management calls by ManagementReady or ValidateVoiceManagement.
 * Every request then goes through Call, which borrows the API key for one round trip on the
 * transport and maps the result to an error category. What comes back is parsed leniently but
 * checked strictly, and an unexpected shape is reported as contract drift. The lower-case twins of
 * the public voice methods skip the readiness checks, so whoever calls them must have made those
 * first.
 */
#include "synth/gemini.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/encoding.h"
#include "base/sha256.h"
#include "re2/re2.h"
#include "synth/error.h"
#include "synth/wav.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace synth {

namespace {

// For refusals raised before a request is sent: the true sets no_provider_work, so this must not
// be used once a round trip has started.
base::Error refuse(const char* detail) { return Fail(kInvalidInput, detail, true); }

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(a, b - a + 1));
}

// An empty list means that just the profile's own name counts. Once the list has entries, the own
// name has to be among them too.
bool profileListed(const GeminiProfile& p, const std::string& profile) {
  if (p.voice_profiles.empty()) return profile == p.provider.profile;
  return std::find(p.voice_profiles.begin(), p.voice_profiles.end(), profile) != p.voice_profiles.end();
}

}  // namespace

bool GeminiProfile::Ready(const Instant& now) const {
  // Exactly one capability may be set, so a profile with both speech and design sums to 2 and is
  // not ready.
  int flags = int{speech} + int{design} + int{clone} + int{manage};
  if (flags != 1) return false;
  if (provider.provider.empty() || provider.model.empty() || provider.profile.empty() || scope.account.empty() ||
      scope.project.empty()) {
    return false;
  }
  if (reviewed_at.IsZero()) return false;
  // Requires reviewed_at <= certified_at <= now; a certification dated in the future does not
  // count yet.
  if (Compare(certified_at, reviewed_at) < 0 || Compare(certified_at, now) > 0) return false;
  // Both limits are inclusive: up to 64 MiB for a response and up to 32 MiB for decoded audio.
  // Call adds 1 to the response limit, and this cap keeps that far from overflow.
  if (max_response_bytes < 1 || max_response_bytes > (int64_t{64} << 20)) return false;
  if (max_audio_bytes < 1 || max_audio_bytes > (int64_t{32} << 20)) return false;
  return true;
}

// Answers for one exact provider reference. A manage profile can be ready and still supports none
// of the three tasks, as its own flag is not consulted here.
bool GeminiProfile::SupportsOperation(const ProviderRef& ref, const Task& task, const Instant& now) const {
  if (!(ref == provider) || !Ready(now)) return false;
  if (std::holds_alternative<VoiceDesign>(task)) return design;
  if (std::holds_alternative<VoiceClone>(task)) return clone;
  if (std::holds_alternative<SpeechSynthesis>(task)) return speech;
  return false;
}

// Holds a consent to the order captured_at <= attested_at <= now < expires_at, with the expiry
// optional. Blank texts are refused by their trimmed form, while the length limits count the text
// as given, spaces included.
bool ConsentValid(const VoiceConsent& c, const Instant& now) {
  if (!c.adult_human || !c.attested) return false;
  if (trim(c.subject_or_authority).empty() || c.subject_or_authority.size() > 300) return false;
  if (trim(c.source).empty() || c.source.size() > 300) return false;
  if (c.captured_at.IsZero() || Compare(c.captured_at, now) > 0) return false;
  if (c.attested_at.IsZero() || Compare(c.attested_at, c.captured_at) < 0 || Compare(c.attested_at, now) > 0)
    return false;
  // The expiry instant itself already counts as expired.
  if (c.expires_at && Compare(now, *c.expires_at) >= 0) return false;
  if (c.allowed_uses.empty() || c.allowed_uses.size() > 20) return false;
  for (size_t i = 0; i < c.allowed_uses.size(); ++i) {
    const std::string& u = c.allowed_uses[i];
    if (trim(u).empty() || u.size() > 100) return false;
    // Compares each use with those before it, which is cheap with at most 20 entries. The match is
    // exact, so "narration" and "Narration" count as two uses.
    for (size_t j = 0; j < i; ++j) {
      if (c.allowed_uses[j] == u) return false;
    }
  }
  return true;
}

// Uses the injected time source when one is set, which lets tests fix the time that expiry and
// readiness checks see.
Instant GeminiTTS::clock() const { return now ? now() : Instant(base::Now()); }

// Checks a task against the profile without network access; an empty error means it passed. The
// detail word of a refusal names the part at fault. The time is read once, so the checks of one
// call agree on it.
base::Error GeminiTTS::Validate(const Task& task) const {
  Instant t = clock();
  if (const auto* s = std::get_if<SpeechSynthesis>(&task)) {
    if (s->text.empty() || s->text.size() > 32768) return refuse("text");
    if (!s->voice || !s->voice->provider) return refuse("provider_voice");
    const VoiceRef& v = *s->voice;
    // Speech here works with a provider voice alone. Fields that belong to other ways of choosing
    // a voice are refused, because Speech would not send them and the caller would not notice.
    if (!v.instruct.empty() || !v.speaker.empty() || !v.ref_audio.empty() || !v.ref_text.empty() ||
        !v.clone_model.empty() || !s->instruct.empty()) {
      return refuse("voice_mode");
    }
    const ProviderVoiceRef& r = *v.provider;
    // The voice must belong to the same provider and the same account scope as this profile, since
    // the request goes out with that scope's key.
    if (!ValidProviderVoice(r) || r.provider != profile.provider.provider || !(r.scope == profile.scope)) {
      return refuse("voice_binding");
    }
    if (!profileListed(profile, r.profile)) return refuse("voice_binding");
    if (profile.stock_voices_only && r.ownership != kOwnershipStock) return refuse("voice_ownership");
    if (!r.expires_at.IsZero() && Compare(t, r.expires_at) >= 0) return refuse("voice_expired");
    // The request that Speech builds has no place for these controls, so any value other than the
    // default is refused rather than dropped.
    if (s->temperature != 0 || s->top_k != 0 || s->top_p != 0 || s->repetition_penalty != 0 || s->speed != 0 ||
        s->seed) {
      return refuse("speech_controls");
    }
    // The language code is not sent either. Angle brackets are refused anywhere in the text, so
    // even "a < b" does not pass.
    if (!s->lang_code.empty() || s->text.find_first_of("<>") != std::string::npos)
      return refuse("speech_language_events");
    return {};
  }
  if (const auto* d = std::get_if<VoiceDesign>(&task)) {
    if (trim(d->description).empty() || d->description.size() > 32768) return refuse("description");
    if (!(d->scope == profile.scope)) return refuse("voice_scope");
    return {};
  }
  if (const auto* c = std::get_if<VoiceClone>(&task)) {
    if (!(c->scope == profile.scope)) return refuse("voice_scope");
    if (!ConsentValid(c->consent, t)) return refuse("voice_consent");
    // The two recordings must be separate artifacts. Of the hashes just the length is checked, 64
    // being the hex form of SHA-256; CreateVoice compares them with the actual bytes.
    if (c->source_artifact_id.empty() || c->consent_artifact_id.empty() ||
        c->source_artifact_id == c->consent_artifact_id || c->source_sha256.size() != 64 ||
        c->consent_sha256.size() != 64) {
      return refuse("voice_input");
    }
    return {};
  }
  return Fail(kUnsupportedTask, "", true);
}

// The order decides which error a caller sees: a malformed speech task sent to a design profile
// reports invalid_input, not unsupported_profile. All failures here carry no_provider_work.
base::Error GeminiTTS::Preflight(const Generation& g) const {
  if (!g.task) return Fail(kUnsupportedTask, "", true);
  if (base::Error err = Validate(*g.task)) return err;
  if (!profile.SupportsOperation(g.provider, *g.task, clock())) return Fail(kUnsupportedProfile, "", true);
  // No price is worked out here, so the generation must carry consent to an unpriced call.
  if (!g.cost.unpriced_consent) return Fail(kCostPolicyRejected, "", true);
  if (!credentials) return Fail(kInternal, "credentials", true);
  return {};
}

std::vector<std::string> GeminiTTS::DirectionOutcomes(const Task& task) {
  const auto* s = std::get_if<SpeechSynthesis>(&task);
  if (s == nullptr) return {};
  // Speech yields one entry, empty when there was no direction; other tasks yield an empty list.
  // The non-empty value matches how Speech passes the direction on, as an annotation beside the
  // text.
  return {s->direction.empty() ? "" : kDirectionMetadata};
}

// Status detail, masking and cleaning.

namespace {

// The code stays raw because it may be a number or a string; ProviderStatusDetail looks at its
// first character to tell which.
struct ErrorInfo {
  std::string status;
  jsonx::RawValue code;
  std::string message;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on first use and deliberately not freed, so it stays valid during static destruction.
    // The other JsonFields functions follow the same pattern.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("status", &ErrorInfo::status),
        jsonx::Field("code", &ErrorInfo::code),
        jsonx::Field("message", &ErrorInfo::message),
    });
    return *d;
  }
};
struct ErrorEnvelope {
  std::optional<ErrorInfo> error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("error", &ErrorEnvelope::error)});
    return *d;
  }
};

bool readEnvelope(std::string_view body, ErrorInfo* out) {
  ErrorEnvelope e;
  // Unmarshal returns an error, so a true value means failure; the same reading applies to each
  // Unmarshal condition in the code below. On failure out is left untouched.
  if (jsonx::Unmarshal(body, &e, jsonx::Lenient()) || !e.error) return false;
  *out = *e.error;
  return true;
}

bool contains(std::string_view hay, std::string_view needle) {
  // An empty needle must not match: find("") succeeds on any text, and every reply would then seem
  // to contain the key.
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

// Copies one JSON value from r to w, nulling texts that carry the key.
void cleanValue(jsonx::Reader& r, jsonx::Writer& w, std::string_view key, int64_t audio_limit, bool in_list,
                std::string_view member, bool* found) {
  // Recurses with reader and writer in step, so the copy keeps its structure. Errors are not
  // returned; the reader's failed state ends the recursion and SanitizeProviderResponse checks it
  // afterwards.
  switch (r.Peek()) {
    case jsonx::Token::kObject: {
      if (!r.BeginObject()) return;
      w.BeginObject();
      std::string name;
      while (r.NextMember(&name)) {
        w.Key(name);
        cleanValue(r, w, key, audio_limit, false, name, found);
        if (r.failed()) return;
      }
      w.EndObject();
      return;
    }
    case jsonx::Token::kArray: {
      if (!r.BeginArray()) return;
      w.BeginArray();
      while (r.NextElement()) {
        cleanValue(r, w, key, audio_limit, true, "", found);
        if (r.failed()) return;
      }
      w.EndArray();
      return;
    }
    case jsonx::Token::kString: {
      std::string s;
      if (!r.ReadString(&s)) return;
      bool hit = contains(s, key);
      // Base64 can hide the key from a plain text search, so a "data" member is also searched in
      // decoded form. The size is estimated first, 4 characters giving 3 bytes, and anything above
      // the audio limit is not decoded.
      if (!hit && !in_list && member == "data" && static_cast<int64_t>(s.size() / 4 * 3) <= audio_limit) {
        base::Result<std::string> decoded = base::Base64Decode(s);
        hit = decoded.ok() && contains(*decoded, key);
        // The decoded bytes may contain the key, so they are wiped before the buffer is freed.
        if (decoded.ok()) OPENSSL_cleanse(decoded->data(), decoded->size());
      }
      if (hit) {
        *found = true;
        w.Null();
      } else {
        w.String(s);
      }
      return;
    }
    // Numbers, booleans and null are copied in their original spelling, so a large number loses no
    // digits.
    default: {
      std::string_view raw;
      if (!r.ReadRaw(&raw)) return;
      w.Raw(raw);
    }
  }
}

}  // namespace

// Builds a detail word from the HTTP status and, if the body names one, an error word: 400 with
// status INVALID_ARGUMENT gives "provider_status_400_INVALID_ARGUMENT". A body that cannot be read
// gives just "provider_status_400".
std::string ProviderStatusDetail(int status, std::string_view body) {
  // Admits 1 to 40 capital letters and underscores, starting with a letter. This keeps a
  // provider's free text out of error details.
  static const re2::RE2 kStatusWord("^[A-Z][A-Z_]{0,39}$");
  std::string base = "provider_status_" + std::to_string(status);
  ErrorInfo e;
  if (!readEnvelope(body, &e)) return base;
  std::string name = e.status;
  // Falls back to the code when status is empty. The leading quote shows that the raw value is a
  // string, so a numeric code is passed over.
  if (name.empty() && !e.code.text.empty() && e.code.text[0] == '"') {
    std::string code;
    if (!jsonx::Unmarshal(e.code.text, &code)) {
      // Keeps the part after the last separator: "errors/rate-limit.exceeded" becomes
      // "rate-limit.exceeded" and then RATE_LIMIT_EXCEEDED.
      size_t cut = code.find_last_of("/#:");
      name = cut == std::string::npos ? code : code.substr(cut + 1);
      for (char& c : name) {
        if (c == '-' || c == '.') c = '_';
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
  }
  if (re2::RE2::FullMatch(name, kStatusWord)) return base + "_" + name;
  return base;
}

// Returns the provider's message for the rejection observer, on one line, with the key and voice
// identifiers masked. It is kept apart from the error detail, which must not hold free text. An
// unreadable body or a missing message gives an empty string.
std::string ProviderRejectionMessage(std::string_view body, std::string_view key) {
  static const re2::RE2 kVoice("voice(key)?_[A-Za-z0-9_-]+");
  ErrorInfo e;
  if (!readEnvelope(body, &e) || e.message.empty()) return "";
  std::string out;
  bool space = false;
  for (char c : e.message) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A run of white space becomes one blank, written when the next character arrives; leading
      // and trailing blanks therefore vanish.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (!key.empty()) {
    // Continues 5 characters on, the length of "[key]", so the replacement itself is not searched
    // again and the loop ends even for a key such as "key".
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 5))
      out.replace(at, key.size(), "[key]");
  }
  re2::RE2::GlobalReplace(&out, kVoice, "[voice]");
  // Cutting comes after masking. The other way round, a key that straddles the limit would be left
  // as an unmasked fragment.
  if (out.size() > 400) out.resize(400);
  return out;
}

// Returns the text and whether the key was found in it. Without a find the body comes back byte
// for byte; with one it is a rewritten copy that has null in place of each affected string.
std::pair<std::string, bool> SanitizeProviderResponse(std::string_view body, std::string_view key,
                                                      int64_t audio_limit) {
  jsonx::RawValue probe;
  if (jsonx::Unmarshal(body, &probe, jsonx::Lenient())) {
    // A body that is not JSON cannot be cleaned value by value, so a find here discards all of it.
    if (contains(body, key)) return {"", true};
    return {std::string(body), false};
  }
  jsonx::Reader r(body, jsonx::Lenient());
  std::string out;
  jsonx::EncodeOptions o;
  o.standard = true;
  jsonx::Writer w(&out, o);
  bool found = false;
  cleanValue(r, w, key, audio_limit, false, "", &found);
  if (!found) return {std::string(body), false};
  // A rewrite that broke off halfway is dropped, but the find is still reported.
  if (r.failed() || w.failed()) return {"", true};
  return {out, true};
}

// Makes a provider's media type fit for an error detail: "audio/L16; rate=24000" becomes
// "audio-l16_rate-24000". A blank type gives "none", and one that is too long or has other
// characters gives "unreadable" instead of being quoted.
std::string SafeMediaType(std::string_view media_type) {
  static const re2::RE2 kMedia("^[a-z0-9][a-z0-9/+.=; -]{0,59}$");
  std::string s = trim(media_type);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.empty()) return "none";
  if (!re2::RE2::FullMatch(s, kMedia)) return "unreadable";
  std::string out;
  for (char c : s) {
    if (c == ' ') continue;
    if (c == '/' || c == '=' || c == '+') {
      out += '-';
    } else if (c == ';') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

// Transport.

namespace {

// What onReply needs for each chunk. The handle is included because the limit depends on the
// status, which is known only once the headers have arrived.
struct Sink {
  std::string* body;
  size_t ok_limit, error_limit;
  CURL* easy;
};

size_t onReply(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  long status = 0;
  curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
  size_t limit = status >= 200 && status <= 299 ? s->ok_limit : s->error_limit;
  size_t len = size * n;
  // The inner min keeps the unsigned subtraction from wrapping if the body already exceeds the
  // limit.
  size_t room = limit - std::min(limit, s->body->size());
  s->body->append(data, std::min(len, room));
  // Past the limit the transfer ends: nothing more is read.
  return len <= room ? len : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort, which is how a cancelled context stops a transfer in
  // progress.
  return static_cast<const base::Context*>(user)->Done() ? 1 : 0;
}

}  // namespace

// Sends one request and returns its status and a body cut at the limit for that status. An error
// means that no HTTP status arrived; a non-2xx answer is an ordinary reply that the caller judges.
base::Result<HTTPReply> CurlTransport::RoundTrip(const base::Context& ctx, const HTTPRequest& req, size_t ok_limit,
                                                 size_t error_limit) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLU* u = curl_url();
  char* host = nullptr;
  char* port_text = nullptr;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL has none, so an https URL yields
  // 443 and the number conversion below has something to read.
  bool parsed = curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_PORT, &port_text, CURLU_DEFAULT_PORT) == CURLUE_OK;
  // Copied before curl_free releases the originals; a failed lookup leaves a null pointer, which
  // becomes an empty string.
  std::string h = host ? host : "", p = port_text ? port_text : "";
  curl_free(host);
  curl_free(port_text);
  curl_url_cleanup(u);
  if (!parsed) return base::Error::New("bad request URL");
  // An IPv6 host comes in brackets, and they are removed: "[::1]" becomes "::1".
  if (!h.empty() && h.front() == '[') h = h.substr(1, h.size() - 2);
  curl_slist* pins = nullptr;
  if (secure_dial_) {
    // The pin goes into CURLOPT_RESOLVE further down, so curl connects to the address chosen here
    // and does not look the name up again. Without a pin the request is not made.
    base::Result<std::string> pin = SecurePin(ctx, h, std::stoi(p), resolve_);
    if (!pin.ok()) return pin.error();
    pins = curl_slist_append(nullptr, pin->c_str());
  }
  CURL* easy = curl_easy_init();
  HTTPReply reply;
  Sink sink{&reply.body, ok_limit, error_limit, easy};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = k + ": " + v;
    headers = curl_slist_append(headers, line.c_str());
    // curl_slist_append has made its own copy, so this one, which may hold the key, can be wiped
    // at once.
    OPENSSL_cleanse(line.data(), line.size());
  }
  // A header name without a value removes the header: curl would otherwise send "Expect:
  // 100-continue" with larger bodies and wait for an answer.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (!req.body.empty() || req.method == "POST") {
    // curl keeps the pointer without copying, so req.body must stay unchanged until the transfer
    // ends. The explicit size in the next call means the body is not measured as a C string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // An empty string switches proxies off, including those named in environment variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // A redirect is returned as a plain 3xx reply, so the key header is not sent on to a second
  // host.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 90L);
  // Keeps curl from using signals for timeouts, which would not work well in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onReply);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  // Progress callbacks are off by default; without this line onProgress would not run and
  // cancellation would go unnoticed.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ctx);
  if (pins) curl_easy_setopt(easy, CURLOPT_RESOLVE, pins);
  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  // Has to be read before the handle is cleaned up.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // The header list held the key: wipe it before freeing.
  for (curl_slist* s = headers; s != nullptr; s = s->next) OPENSSL_cleanse(s->data, std::strlen(s->data));
  curl_slist_free_all(headers);
  curl_slist_free_all(pins);
  // A transfer that onReply cut short ends with a curl error too, but its status is known, so it
  // still counts as a reply and Call can recognise the oversized body by its length.
  if (status == 0) return base::Error::New(curl_easy_strerror(code));
  reply.status = static_cast<int>(status);
  return reply;
}

// The call path.

base::Result<std::string> GeminiTTS::Call(const base::Context& ctx, const std::string& method, const std::string& path,
                                          const std::string* body, std::string* cleaned) {
  // The response limit also bounds the request body. This and the next checks come before the key
  // is borrowed, so they can promise that no provider work was done.
  if (body != nullptr && static_cast<int64_t>(body->size()) > profile.max_response_bytes) {
    return Fail(kInvalidInput, "request_bounds", true);
  }
  if (base_url.empty()) return Fail(kInvalidInput, "request", true);
  HTTPRequest req;
  req.method = method;
  req.url = base_url + path;
  req.headers = {{"Content-Type", "application/json"}};
  if (body != nullptr) req.body = *body;
  // Falls back to a new curl transport for this call when none was injected.
  std::shared_ptr<Transport> t = transport ? transport : std::make_shared<CurlTransport>();
  if (!credentials) return Fail(kInternal, "credentials", true);
  // Shared with the callback below. recorded keeps the callback's own verdict, so it holds even if
  // WithAPIKey returns a different error or none.
  bool ran = false, sent = false;
  base::Error recorded;
  std::string result, clean;
  base::Error err = credentials->WithAPIKey(ctx, profile.scope, [&](std::string_view key) -> base::Error {
    // A second run of the callback would send the request twice. It is refused, and the whole call
    // becomes indeterminate even if the first run succeeded.
    if (ran) {
      recorded = Fail(kIndeterminate, "credential_callback");
      return recorded;
    }
    ran = true;
    if (key.empty()) {
      recorded = Fail(kInternal, "credentials", true);
      return recorded;
    }
    req.headers.emplace_back("x-goog-api-key", std::string(key));
    // Set before the round trip, because from here on the provider may have acted and
    // no_provider_work can no longer be claimed.
    sent = true;
    // One byte more than allowed is let through, so that a body of exactly the maximum can be told
    // from one that is too long.
    size_t ok_limit = static_cast<size_t>(profile.max_response_bytes) + 1;
    base::Result<HTTPReply> reply = t->RoundTrip(ctx, req, ok_limit, 65536);
    // The key sits in the request just for the round trip: the header is wiped and removed before
    // the reply is looked at.
    OPENSSL_cleanse(req.headers.back().second.data(), req.headers.back().second.size());
    req.headers.pop_back();
    // Without a reply nobody knows whether the provider acted, hence indeterminate and not a
    // rejection.
    if (!reply.ok()) {
      recorded = Fail(kIndeterminate);
      return recorded;
    }
    if (reply->status >= 200 && reply->status <= 299) {
      if (static_cast<int64_t>(reply->body.size()) > profile.max_response_bytes) {
        recorded = Fail(kIndeterminate, "provider_response");
        return recorded;
      }
      // A reply that repeats the key is refused although its status was a success. The cleaned
      // copy is kept, because after a create it may be the only place where the new voice's id can
      // be found.
      auto [body_out, found] = SanitizeProviderResponse(reply->body, key, profile.max_audio_bytes);
      if (found) {
        clean = body_out;
        recorded = Fail(kContractDrift, "provider_response");
        return recorded;
      }
      if (observe_usage) observe_usage(reply->body);
      result = std::move(reply->body);
      return {};
    }
    int s = reply->status;
    // Server errors, timeouts (408) and rate limits (429) leave the outcome open, so 503 is
    // indeterminate. Other statuses, such as 404 or a 3xx, are rejections.
    const char* category = (s >= 500 || s == 408 || s == 429) ? kIndeterminate : kProviderRejected;
    recorded = Fail(category, ProviderStatusDetail(s, reply->body));
    if (observe_rejection) observe_rejection(ProviderRejectionMessage(reply->body, key));
    return recorded;
  });
  // The recorded verdict goes first because it is more exact than whatever error WithAPIKey passed
  // on.
  if (recorded) {
    if (cleaned != nullptr && !clean.empty()) *cleaned = clean;
    return recorded;
  }
  if (err) {
    // The callback succeeded but the credential source reported an error afterwards. The request
    // did go out, so the result is treated as uncertain and not returned.
    if (sent) return Fail(kIndeterminate, "credential_callback");
    const Error* e = Find(err);
    // Custody categories pass through so that the caller can tell a missing key from an invalid
    // one; their detail is dropped. Anything else becomes internal/credentials.
    if (e != nullptr &&
        (e->category == kCustodyInvalid || e->category == kCustodyMissing || e->category == kCustodyUnavailable)) {
      return Fail(e->category, "", true);
    }
    return Fail(kInternal, "credentials", true);
  }
  // WithAPIKey reported success without running the callback, so no request was made and there is
  // nothing to return.
  if (!ran) return Fail(kInternal, "credentials", true);
  return result;
}

namespace {

struct ContentItem {
  std::string type, data, mime_type, uri;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &ContentItem::type),
        jsonx::Field("data", &ContentItem::data),
        jsonx::Field("mime_type", &ContentItem::mime_type),
        jsonx::Field("uri", &ContentItem::uri),
    });
    return *d;
  }
};
struct Step {
  std::string type;
  std::vector<ContentItem> content;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("type", &Step::type),
        jsonx::Field("content", &Step::content),
    });
    return *d;
  }
};
// The errors stay raw because it matters only whether there are any, not what they say.
struct SpeechReply {
  std::string status;
  std::vector<jsonx::RawValue> errors;
  std::vector<Step> steps;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("status", &SpeechReply::status),
        jsonx::Field("errors", &SpeechReply::errors),
        jsonx::Field("steps", &SpeechReply::steps),
    });
    return *d;
  }
};

// Turns the reply's audio item into output or a drift error whose detail tells the cause, such as
// "audio_absent" or "audio_mime_audio-mpeg". Speech has to be WAV, the format that the request
// asked for.
base::Result<Output> audioOf(const std::optional<ContentItem>& item, int64_t max_audio) {
  auto drift = [](const std::string& reason) { return Fail(kContractDrift, "audio_" + reason); };
  if (!item) return drift("absent");
  if (item->mime_type != "audio/wav") return drift("mime_" + SafeMediaType(item->mime_type));
  // Estimated from the encoded length before decoding, so oversized audio is not unpacked in
  // memory.
  if (static_cast<int64_t>(item->data.size() / 4 * 3) > max_audio) return drift("too_large");
  base::Result<std::string> bytes = base::Base64Decode(item->data);
  if (!bytes.ok()) return drift("base64");
  if (!ValidWAV(*bytes)) return drift("wav_" + DescribeWAV(*bytes));
  return Output{std::move(*bytes), "audio/wav"};
}

}  // namespace

// Builds the request, sends it and takes the audio from the steps. The task and voice are checked
// again here because the code below dereferences both.
base::Result<Output> GeminiTTS::Speech(const base::Context& ctx, const Generation& g) {
  const auto* s = g.task ? std::get_if<SpeechSynthesis>(&*g.task) : nullptr;
  if (s == nullptr) return Fail(kUnsupportedTask, "", true);
  if (!s->voice || !s->voice->provider) return refuse("provider_voice");
  // The JSON is put together by hand, so every text that comes from the caller must go through
  // JSONText; inserted as it is, a quote in the text would break the request.
  std::string part = "{\"type\":\"text\",\"text\":" + JSONText(s->text).text;
  if (!s->direction.empty()) {
    // The direction travels as the style of an annotation on the text part, separate from the
    // words to be spoken.
    part += ",\"annotations\":[{\"type\":\"speech_metadata\",\"style\":" + JSONText(s->direction).text + "}]";
  }
  part += "}";
  std::string body =
      "{\"model\":" + JSONText(g.provider.model).text +
      ",\"store\":false,\"input\":[{\"type\":\"user_input\",\"content\":[" + part +
      "]}],\"generation_config\":{\"speech_config\":[{\"voice\":" + JSONText(s->voice->provider->id).text +
      "}]},\"response_format\":{\"type\":\"audio\",\"mime_type\":\"audio/wav\",\"sample_rate\":24000}}";
  base::Result<std::string> reply = Call(ctx, "POST", "interactions", &body);
  if (!reply.ok()) return reply.error();
  SpeechReply r;
  // A 2xx status is not enough: the reply must also say "completed" and list no errors.
  if (jsonx::Unmarshal(*reply, &r, jsonx::Lenient()) || r.status != "completed" || !r.errors.empty()) {
    return Fail(kContractDrift, "speech_completion");
  }
  std::optional<ContentItem> candidate;
  for (const Step& step : r.steps) {
    if (step.type != "model_output") continue;
    for (const ContentItem& item : step.content) {
      if (item.type != "audio") continue;
      if (!item.uri.empty()) return Fail(kContractDrift, "speech_content");
      // A later audio item replaces an earlier one, so the last one counts. Items that point to a
      // uri fail the call above, because the audio is expected inside the reply.
      candidate = item;
    }
  }
  return audioOf(candidate, profile.max_audio_bytes);
}

namespace {

// text escaped as one URL path segment.
std::string pathSegment(const std::string& text) {
  // Slashes and question marks are escaped too, "a/b" becoming "a%2Fb", so an id cannot alter the
  // path or add a query. A failed escape gives an empty string.
  char* esc = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = esc ? esc : "";
  curl_free(esc);
  return out;
}

}  // namespace

// Management needs a ready profile whose single capability is manage, so profiles for speech,
// design or cloning are turned away here.
base::Error GeminiTTS::ManagementReady() const {
  if (!profile.Ready(clock()) || !profile.manage) return Fail(kUnsupportedProfile, "", true);
  if (!credentials) return Fail(kInternal, "credentials", true);
  return {};
}

// Narrows management to custom voices of this provider and scope. A stock voice is refused before
// any request is made.
base::Error GeminiTTS::ValidateVoiceManagement(const ProviderVoiceRef& v) const {
  if (base::Error err = ManagementReady()) return err;
  if (v.ownership != kOwnershipCustom || !ValidProviderVoice(v) || v.provider != profile.provider.provider ||
      !(v.scope == profile.scope) || !profileListed(profile, v.profile)) {
    return refuse("voice_binding");
  }
  return {};
}

base::Error GeminiTTS::DeleteVoice(const base::Context& ctx, const ProviderVoiceRef& voice) {
  if (base::Error err = ValidateVoiceManagement(voice)) return err;
  return deleteVoice(ctx, voice);
}

// An empty 2xx body counts as deleted, and a non-empty one must parse as a JSON object. If it does
// not, the result is drift even though the provider may have removed the voice.
base::Error GeminiTTS::deleteVoice(const base::Context& ctx, const ProviderVoiceRef& voice) {
  base::Result<std::string> reply = Call(ctx, "DELETE", "voices/" + pathSegment(voice.id), nullptr);
  if (!reply.ok()) return reply.error();
  if (reply->empty()) return {};
  std::optional<std::map<std::string, jsonx::RawValue>> obj;
  if (jsonx::Unmarshal(*reply, &obj, jsonx::Lenient())) return Fail(kContractDrift, "voice_delete");
  return {};
}

namespace {

struct AudioRecord {
  std::string data, mime_type;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("data", &AudioRecord::data),
        jsonx::Field("mime_type", &AudioRecord::mime_type),
    });
    return *d;
  }
};
struct Prompted {
  std::optional<AudioRecord> sample_audio;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("sample_audio", &Prompted::sample_audio)});
    return *d;
  }
};
// The sample may sit at the top level or inside prompted, so readers try both. The key is read
// just so that voiceRef can refuse a record that has one.
struct VoiceRecord {
  std::string id, key, type, model, expire_time;
  std::optional<AudioRecord> sample_audio;
  std::optional<Prompted> prompted;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &VoiceRecord::id),
        jsonx::Field("key", &VoiceRecord::key),
        jsonx::Field("type", &VoiceRecord::type),
        jsonx::Field("model", &VoiceRecord::model),
        jsonx::Field("expire_time", &VoiceRecord::expire_time),
        jsonx::Field("sample_audio", &VoiceRecord::sample_audio),
        jsonx::Field("prompted", &VoiceRecord::prompted),
    });
    return *d;
  }
};

// The prefix tells a created voice from a stock name: "voice_ab1" passes and "Kore" does not. The
// whole id may have up to 128 characters.
bool customVoiceID(const std::string& id) {
  static const re2::RE2 kID("^[A-Za-z][A-Za-z0-9_-]{0,127}$");
  return id.rfind("voice_", 0) == 0 && re2::RE2::FullMatch(id, kID);
}

// Sums the declared sizes of the "data" chunks. The walk starts at 12, behind "RIFF", the file
// size and "WAVE". With a 16-byte format chunk the next header is at 12 + 8 + 16 = 36.
uint64_t dataBytes(std::string_view b) {
  uint64_t total = 0;
  size_t at = 12;
  while (b.size() >= at + 8) {
    uint64_t size = static_cast<unsigned char>(b[at + 4]) |
                    static_cast<uint64_t>(static_cast<unsigned char>(b[at + 5])) << 8 |
                    static_cast<uint64_t>(static_cast<unsigned char>(b[at + 6])) << 16 |
                    static_cast<uint64_t>(static_cast<unsigned char>(b[at + 7])) << 24;
    if (b.substr(at, 4) == "data") total += size;
    // Chunks are padded to an even length, so one of 5 bytes moves the position by 8 + 5 + 1 = 14.
    at += static_cast<size_t>(8 + size + (size % 2));
  }
  return total;
}

// Checks a voice sample less strictly than audioOf checks speech: MP3 is allowed beside WAV, and
// the content is judged by its opening bytes alone.
base::Result<Output> sampleAudio(const std::optional<AudioRecord>& rec, int64_t max_audio) {
  auto drift = [](const std::string& reason) { return Fail(kContractDrift, "sample_" + reason); };
  if (!rec) return drift("absent");
  std::string type = trim(rec->mime_type);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Two names for one format; the output carries "audio/mpeg" for both.
  if (type == "audio/mp3") type = "audio/mpeg";
  if (type != "audio/wav" && type != "audio/mpeg") return drift("mime_" + SafeMediaType(rec->mime_type));
  if (static_cast<int64_t>(rec->data.size() / 4 * 3) > max_audio) return drift("too_large");
  base::Result<std::string> bytes = base::Base64Decode(rec->data);
  // The WAVE mark takes up bytes 8 to 11, so 12 bytes are the least that the checks below need.
  if (!bytes.ok() || bytes->size() < 12) return drift("base64");
  const std::string& b = *bytes;
  // MP3 data starts with an ID3 tag or directly with a frame, whose first 11 bits are all set: 255
  // and then at least 224. The bytes 255, 251 therefore pass.
  bool ok = type == "audio/wav" ? (b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WAVE") == 0)
                                : (b.compare(0, 3, "ID3") == 0 || (static_cast<unsigned char>(b[0]) == 255 &&
                                                                   static_cast<unsigned char>(b[1]) >= 224));
  if (!ok) return drift("not_" + SafeMediaType(type));
  return Output{std::move(*bytes), type};
}

}  // namespace

// Converts a provider record into a reference bound to this profile's provider and scope. Prebuilt
// voices are stock, prompted and replicated ones custom, and an unknown type is drift rather than
// a guess.
base::Result<ProviderVoiceRef> GeminiTTS::voiceRef(const VoiceRecordView& rec) const {
  auto drift = [](const char* detail) { return Fail(kContractDrift, detail); };
  std::string ownership;
  if (rec.type == "prebuilt") ownership = kOwnershipStock;
  if (rec.type == "prompted" || rec.type == "replicated") ownership = kOwnershipCustom;
  if (ownership.empty()) return drift("voice_type");
  ProviderVoiceRef ref{profile.provider.provider, rec.id, profile.scope, profile.provider.profile, "1", ownership, {}};
  if (!rec.expire_time.empty()) {
    base::Result<base::Time> t = base::ParseRFC3339(rec.expire_time);
    if (!t.ok()) return drift("voice_response_fields");
    ref.expires_at = Instant(*t);
  }
  if (!rec.key.empty()) return drift("voice_identity_key_returned");
  if (!ValidProviderVoice(ref)) return drift("voice_identity_id_shape");
  // A custom voice must come with an expiry, while a stock voice may lack one.
  if (ownership == kOwnershipCustom && ref.expires_at.IsZero()) return drift("voice_identity_no_expiry");
  return ref;
}

base::Result<ProviderVoicePage> GeminiTTS::ListVoices(const base::Context& ctx, const std::string& token,
                                                      int64_t size) {
  if (base::Error err = ManagementReady()) return err;
  return listVoices(ctx, token, size);
}

FetchedVoice GeminiTTS::GetVoice(const base::Context& ctx, const ProviderVoiceRef& voice) {
  if (base::Error err = ValidateVoiceManagement(voice)) return FetchedVoice{{}, "", "", err};
  return getVoice(ctx, voice);
}

FetchedVoice GeminiTTS::getVoice(const base::Context& ctx, const ProviderVoiceRef& voice) {
  FetchedVoice out;
  base::Result<std::string> reply = Call(ctx, "GET", "voices/" + pathSegment(voice.id), nullptr);
  if (!reply.ok()) {
    out.err = reply.error();
    return out;
  }
  VoiceRecord rec;
  // The record must be for the voice that was asked for; another id is treated as a broken reply.
  if (jsonx::Unmarshal(*reply, &rec, jsonx::Lenient()) || rec.id != voice.id) {
    out.err = Fail(kContractDrift, "voice_response");
    return out;
  }
  base::Result<ProviderVoiceRef> ref = voiceRef(VoiceRecordView{rec.id, rec.key, rec.type, rec.expire_time});
  if (!ref.ok()) {
    out.err = ref.error();
    return out;
  }
  out.voice = *ref;
  // voiceRef fills in this adapter's own profile, which may be a management profile. The caller's
  // profile and revision are restored so that the reference still matches the stored one.
  out.voice.profile = voice.profile;
  out.voice.revision = voice.revision;
  // The earlier expiry wins: with 10:00 known to the caller and 12:00 from the provider, 10:00
  // stays. A zero time means that no expiry is set.
  if (!voice.expires_at.IsZero() &&
      (out.voice.expires_at.IsZero() || Compare(voice.expires_at, out.voice.expires_at) < 0)) {
    out.voice.expires_at = voice.expires_at;
  }
  std::optional<AudioRecord> sample = rec.sample_audio;
  if (!sample && rec.prompted) sample = rec.prompted->sample_audio;
  // A missing sample is fine when fetching, unlike in CreateVoice for a design. A sample that is
  // present but unusable sets err, with the voice still filled in.
  if (!sample) return out;
  base::Result<Output> audio = sampleAudio(sample, profile.max_audio_bytes);
  if (!audio.ok()) {
    out.err = audio.error();
    return out;
  }
  out.bytes = std::move(audio->bytes);
  out.media_type = std::move(audio->media_type);
  return out;
}

base::Result<ProviderVoicePage> GeminiTTS::listVoices(const base::Context& ctx, const std::string& token,
                                                      int64_t size) {
  // Checked before the request is built, so a page size of 0 or 101 does not reach the provider.
  if (size < 1 || size > 100 || token.size() > 2048) return refuse("voice_page");
  std::string query = "page_size=" + std::to_string(size);
  if (!token.empty()) {
    query += "&page_token=" + pathSegment(token);
  }
  base::Result<std::string> reply = Call(ctx, "GET", "voices?" + query, nullptr);
  if (!reply.ok()) return reply.error();
  struct ListReply {
    std::vector<VoiceRecord> voices;
    std::string next_page_token;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({
          jsonx::Field("voices", &ListReply::voices),
          jsonx::Field("next_page_token", &ListReply::next_page_token),
      });
      return *d;
    }
  } list;
  // The provider must keep to the requested size. The token has the same limit as on input, so a
  // token returned here can be passed back for the next page.
  if (jsonx::Unmarshal(*reply, &list, jsonx::Lenient()) || static_cast<int64_t>(list.voices.size()) > size ||
      list.next_page_token.size() > 2048) {
    return Fail(kContractDrift, "voice_page");
  }
  ProviderVoicePage page;
  for (const VoiceRecord& rec : list.voices) {
    base::Result<ProviderVoiceRef> ref = voiceRef(VoiceRecordView{rec.id, rec.key, rec.type, rec.expire_time});
    // One unusable record fails the whole page; skipping it would hide a voice from the caller.
    if (!ref.ok()) return ref.error();
    page.voices.push_back(*ref);
  }
  page.next_page_token = list.next_page_token;
  return page;
}

// Accepts 480000 to 1440000 bytes of sample data, both ends included. For 16-bit mono at 24000 Hz,
// which is 48000 bytes a second, that is 10 to 30 seconds.
bool ValidCloneSourceDuration(std::string_view wav) {
  if (!ValidWAV(wav)) return false;
  uint64_t n = dataBytes(wav);
  return n >= 480000 && n <= 1440000;
}

// The null callback means that nobody is told of the new voice before the full reply has been
// checked; the returned output is the only report.
VoiceOutput GeminiTTS::ExecuteVoice(const base::Context& ctx, const Generation& g, const Inputs& inputs) {
  if (base::Error err = Preflight(g)) return VoiceOutput{{}, "", "", err};
  return CreateVoice(ctx, inputs, nullptr, g);
}

// Creates a voice by design or clone. The provider may hold a new voice as soon as the request
// succeeds, so once an id is known, later failures return it together with the error and the voice
// can be cleaned up. Preflight is not run here and has to come first, as in ExecuteVoice.
VoiceOutput GeminiTTS::CreateVoice(const base::Context& ctx, const Inputs& inputs,
                                   const std::function<base::Error(const ProviderVoiceRef&)>& on_created,
                                   const Generation& g) {
  VoiceOutput out;
  std::string type, body;
  const VoiceClone* clone = g.task ? std::get_if<VoiceClone>(&*g.task) : nullptr;
  if (const auto* d = g.task ? std::get_if<VoiceDesign>(&*g.task) : nullptr) {
    type = "prompted";
    body = "{\"store\":true,\"voice\":{\"type\":\"prompted\",\"prompted\":{\"input\":" + JSONText(d->description).text +
           "}}}";
  } else if (clone != nullptr) {
    // A missing input becomes an empty string and goes through the same checks as a present one.
    auto input = [&](const char* name) {
      auto it = inputs.find(name);
      return it == inputs.end() ? std::string() : it->second;
    };
    std::string source = input("source"), consent = input("consent");
    // Ties the bytes to the task: the hashes must equal those that were accepted with it, so
    // swapped recordings are refused before anything is uploaded.
    if (base::Sha256Hex(source) != clone->source_sha256 || base::Sha256Hex(consent) != clone->consent_sha256 ||
        !ValidWAV(source) || !ValidWAV(consent) || static_cast<int64_t>(source.size()) > profile.max_audio_bytes ||
        static_cast<int64_t>(consent.size()) > profile.max_audio_bytes) {
      out.err = refuse("voice_input");
      return out;
    }
    if (!ValidCloneSourceDuration(source)) {
      out.err = refuse("voice_source_duration");
      return out;
    }
    type = "replicated";
    body = "{\"store\":true,\"voice\":{\"type\":\"replicated\",\"replicated\":{\"source_audio\":{\"data\":\"" +
           base::Base64Encode(source) + "\",\"mime_type\":\"audio/wav\"},\"consent_audio\":{\"data\":\"" +
           base::Base64Encode(consent) + "\",\"mime_type\":\"audio/wav\"}}}}";
  } else {
    out.err = Fail(kUnsupportedTask, "", true);
    return out;
  }
  // A reference made from the id alone, without an expiry. It starts as clean-up pending, so an
  // early return leaves the voice marked for removal.
  auto named = [&](const std::string& id) {
    VoiceCreationResult r;
    r.voice = ProviderVoiceRef{profile.provider.provider, id, profile.scope, profile.provider.profile, "1",
                               kOwnershipCustom,          {}};
    r.state = kVoiceCleanupPending;
    return r;
  };
  std::string cleaned;
  base::Result<std::string> reply = Call(ctx, "POST", "voices", &body, &cleaned);
  if (!reply.ok()) {
    out.err = reply.error();
    VoiceRecord rec;
    // cleaned is filled only when a successful reply contained the key, so a voice may exist
    // despite the error. Its id is recovered from the cleaned copy; if the callback fails, its
    // error replaces the one from Call.
    if (!cleaned.empty() && !jsonx::Unmarshal(cleaned, &rec, jsonx::Lenient()) && customVoiceID(rec.id)) {
      out.voice = named(rec.id);
      if (on_created) {
        if (base::Error cb = on_created(out.voice.voice)) out.err = cb;
      }
    }
    return out;
  }
  VoiceRecord rec;
  // The id is parsed on its own first, so a badly typed field elsewhere in the record cannot cost
  // the identity of a voice that exists.
  struct IDOnly {
    std::string id;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("id", &IDOnly::id)});
      return *d;
    }
  } id_only;
  if (jsonx::Unmarshal(*reply, &id_only, jsonx::Lenient()) || !customVoiceID(id_only.id)) {
    // The create succeeded but the voice cannot be named, so this is indeterminate and the output
    // holds no voice to clean up.
    out.err = Fail(kIndeterminate, "voice_identity");
    return out;
  }
  out.voice = named(id_only.id);
  if (on_created) {
    // Runs before the rest of the reply is checked, so the caller can record the voice as early as
    // possible. If that fails, processing stops with the voice still marked for clean-up.
    if (base::Error cb = on_created(out.voice.voice)) {
      out.err = cb;
      return out;
    }
  }
  if (jsonx::Unmarshal(*reply, &rec, jsonx::Lenient())) {
    out.err = Fail(kContractDrift, "voice_response_fields");
    return out;
  }
  base::Result<ProviderVoiceRef> ref = voiceRef(VoiceRecordView{rec.id, rec.key, rec.type, rec.expire_time});
  if (!ref.ok()) {
    out.err = ref.error();
    return out;
  }
  out.voice.voice = *ref;
  out.voice.state = kVoicePendingHandoff;
  // A voice of the other kind is not what was ordered, so it goes back from pending handoff to
  // clean-up pending.
  if (rec.type != type) {
    out.voice.state = kVoiceCleanupPending;
    out.err = Fail(kContractDrift, "voice_type_mismatch");
    return out;
  }
  if (clone != nullptr) {
    // A cloned voice must not outlast the consent behind it, so the earlier of the two expiries is
    // kept.
    if (clone->consent.expires_at &&
        (out.voice.voice.expires_at.IsZero() || Compare(*clone->consent.expires_at, out.voice.voice.expires_at) < 0)) {
      out.voice.voice.expires_at = *clone->consent.expires_at;
    }
    // A clone ends here without preview audio; the sample checks below are for designs.
    return out;
  }
  std::optional<AudioRecord> sample = rec.sample_audio;
  if (!sample && rec.prompted) sample = rec.prompted->sample_audio;
  // A designed voice needs a usable sample as its preview. Without one, sampleAudio reports
  // "sample_absent" and the voice is marked for clean-up.
  base::Result<Output> audio = sampleAudio(sample, profile.max_audio_bytes);
  if (!audio.ok()) {
    out.voice.state = kVoiceCleanupPending;
    out.err = audio.error();
    return out;
  }
  out.bytes = std::move(audio->bytes);
  out.media_type = std::move(audio->media_type);
  return out;
}

// The speech counterpart of ExecuteVoice; it takes no inputs. A design or clone task can pass
// Preflight on a matching profile, and Speech then refuses it as unsupported.
base::Result<Output> GeminiTTS::Execute(const base::Context& ctx, const Generation& g, const Inputs&) {
  if (base::Error err = Preflight(g)) return err;
  return Speech(ctx, g);
}

}  // namespace synth
