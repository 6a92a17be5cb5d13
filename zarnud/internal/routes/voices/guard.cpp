/*
 * Checks a profile write before the real handler sees it, then replays the bytes to that handler.
 * The body is read once into a string; that text is tested for a binding, merged over the stored
 * profile when it is a patch, and the result is decoded and tried for a voice. ForwardWithBody
 * comes last, since the reading has used up the request's own body.
 */
#include "zarnud/internal/routes/voices/guard.h"

#include <cctype>
#include <cstring>
#include <map>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/jsonx/reader.h"
#include "voice/bindings.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::voicesd {

namespace {

// Serves a string through the body interface. Ten bytes read into a 4-byte buffer come as 4, 4, 2
// and then 0, because pos_ never passes the end.
class StringBody : public server::BodySource {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The members of one JSON object, in sorted order; repeated names refused.
base::Result<std::map<std::string, jsonx::RawValue>> objectOf(std::string_view text) {
  std::map<std::string, jsonx::RawValue> members;
  if (base::Error err = jsonx::Unmarshal(text, &members)) return err;
  return members;
}

}  // namespace

std::optional<std::string> ReadProfileBody(server::ResponseWriter& w, const server::Request& r) {
  std::string body;
  if (!api::ReadRequestBody(
          w, r, &body, {.limit = kMaxProfileBody, .refuse = api::InvalidBody("could not read the request body")})) {
    return std::nullopt;
  }
  return body;
}

bool RejectsProviderBindingWrite(server::ResponseWriter& w, std::string_view body) {
  std::map<std::string, jsonx::RawValue> members;
  // Text that does not decode is no binding write; its refusal is left to later steps.
  if (jsonx::Unmarshal(body, &members, jsonx::Lenient())) return false;
  for (const auto& [name, value] : members) {
    // The name alone decides, so {"ProviderBinding":null} is refused as well and a patch cannot
    // remove a binding.
    if (!equalFold(name, "providerBinding")) continue;
    server::WriteError(w, 400, "INVALID_REQUEST", "providerBinding is set only by accepting a candidate");
    return true;
  }
  return false;
}

base::Result<std::string> MergeProfilePatch(std::string_view current, std::string_view patch) {
  base::Result<std::map<std::string, jsonx::RawValue>> merged = objectOf(current);
  if (!merged.ok()) return merged.error();
  base::Result<std::map<std::string, jsonx::RawValue>> changes = objectOf(patch);
  if (!changes.ok()) return changes.error();
  // Laying {"a":null,"c":3} over {"a":1,"b":2} gives {"b":2,"c":3}; a null inside a nested object
  // is kept, as only the top level is walked.
  for (auto& [name, value] : *changes) {
    if (value.text == "null") {
      merged->erase(name);
    } else {
      (*merged)[name] = std::move(value);
    }
  }
  return jsonx::Marshal(*merged);
}

base::Error VoiceableError(const synth::Hosted* hosted, const std::string& id, std::string_view document) {
  voice::Profile p;
  if (base::Error err = jsonx::Unmarshal(document, &p, jsonx::Lenient())) return err;
  base::Result<synthd::VoiceSelection> s = synthd::VoiceFromProfileForHosted(id, hosted, p);
  return s.ok() ? base::Error() : s.error();
}

base::Error SavableProfileError(const synth::Hosted* hosted, const std::string& id, std::string_view document) {
  voice::Profile p;
  if (base::Error err = jsonx::Unmarshal(document, &p, jsonx::Lenient())) return err;
  // A draft or a bound profile need not resolve to a voice, so only the decoding above can fail
  // it.
  if (p.provider_binding || voice::IsProviderDraft(p.provider, p)) return {};
  return VoiceableError(hosted, id, document);
}

void RefuseUnvoiceable(server::ResponseWriter& w, const base::Error& err) {
  server::WriteError(w, 422, "VOICE_NOT_VOICEABLE", err.message());
}

void ForwardWithBody(const server::Handler& next, server::ResponseWriter& w, server::Request& r, std::string body) {
  // replay lives in this stack frame, so next must finish reading before it returns; the old
  // pointer is then put back so that r does not point at a dead object.
  StringBody replay(std::move(body));
  server::BodySource* original = r.body;
  r.body = &replay;
  next(w, r);
  r.body = original;
}

}  // namespace zarnud::voicesd
