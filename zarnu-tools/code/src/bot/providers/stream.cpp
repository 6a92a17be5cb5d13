/*
 * Turns raw body pieces into one completion in two stages: LineReader rebuilds whole lines, then
 * StreamAssembler parses each data line and folds it into text_, tool_args_ and got_. Pieces go to
 * Feed in arrival order; Finish follows once the body has ended, handles a leftover line and
 * refuses a stream that never said [DONE].
 */
#include "zarnu-tools/code/src/bot/providers/stream.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/providers/diagnostic.h"
#include "zarnu-tools/code/src/bot/providers/extract.h"

namespace tools::bot::providers {
namespace {

using providers::Value;

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

base::Error parseFail(const base::Error& cause) {
  return errors::NewBotErrorWithCause(errors::kCodeCallFailed, "failed to parse stream chunk", cause);
}

}  // namespace

StreamAssembler::StreamAssembler(std::string provider, std::string secret)
    : provider_(std::move(provider)), secret_(std::move(secret)) {}

const base::Error& ErrLineTooLong() {
  static const base::Error* err =
      new base::Error(base::Errorf("event line too long: more than %d bytes", static_cast<int64_t>(kMaxStreamLine)));
  return *err;
}

// partial_ carries over between calls: the pieces "da" and "ta: x\n" give the one line "data: x".
// more() is asked before each line, so whatever follows [DONE] in the same piece is dropped
// unread.
base::Error LineReader::Feed(std::string_view piece, const LineFunc& on_line, const std::function<bool()>& more) {
  while (!piece.empty() && more()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(piece);
      break;
    }
    partial_.append(piece.substr(0, nl));
    piece.remove_prefix(nl + 1);
    // The line feed is not counted, so a line of exactly 4 << 20 = 4194304 bytes passes. A longer
    // one stays in partial_, where the check after the loop finds it, as it finds a line still
    // growing with no line feed in sight.
    if (partial_.size() > kMaxStreamLine) break;
    std::string whole = std::move(partial_);
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // appended.
    partial_.clear();
    if (base::Error err = on_line(whole)) return err;
  }
  if (partial_.size() > kMaxStreamLine) return ErrLineTooLong();
  return base::Error();
}

std::string LineReader::TakeRest() {
  std::string rest = std::move(partial_);
  partial_.clear();
  return rest;
}

base::Error StreamAssembler::Feed(std::string_view piece) {
  base::Error err = lines_.Feed(
      piece, [this](std::string_view l) { return line(l); }, [this] { return !done_; });
  if (base::Is(err, ErrLineTooLong())) {
    return errors::NewBotErrorWithCause(errors::kCodeCallFailed, "failed to read response stream", err);
  }
  return err;
}

base::Result<CompletionResponse> StreamAssembler::Finish() {
  // A body may end in "data: [DONE]" with no line feed; handling the rest here lets that stream
  // still count as complete.
  if (std::string last = lines_.TakeRest(); !done_ && !last.empty()) {
    if (base::Error err = line(last)) return err;
  }
  if (!done_) {
    return errors::NewBotError(errors::kCodeCallFailed,
                               base::Sprintf("%s stream ended before [DONE]; the response is incomplete", provider_));
  }
  return Result();
}

CompletionResponse StreamAssembler::Result() const {
  CompletionResponse out = got_;
  // Any tool-call arguments win over plain text, which is then left out of the content.
  out.content = ExtractJSONResponse(tool_args_.empty() ? text_ : tool_args_);
  return out;
}

base::Error StreamAssembler::line(std::string_view raw) {
  std::string_view l = trim(raw);
  // Blank lines, ":" comments and other event fields carry no chunk and are skipped without error.
  if (l.size() <= 4 || l.substr(0, 5) != "data:") return base::Error();
  std::string_view payload = trim(l.substr(5));
  if (payload == "[DONE]") {
    done_ = true;
    return base::Error();
  }
  base::Result<Value> v = providers::ParseJSON(payload);
  if (!v.ok()) return parseFail(v.error());
  if (!v->is_object()) return parseFail(base::Error::New("json: the chunk is not an object"));
  // Checked before the choices, so a failed chunk adds no text. A null "error" counts as none; an
  // error that is not an object reads as code null with an empty message.
  if (const Value* err = v->Find("error"); err != nullptr && !err->is_null()) {
    std::string code = "null", message;
    if (err->is_object()) {
      if (const Value* c = err->Find("code")) code = providers::ToJSON(*c);
      if (const Value* m = err->Find("message"); m != nullptr && m->is_string()) message = m->text;
    }
    return errors::NewBotError(errors::kCodeCallFailed,
                               base::Sprintf("%s reported an error mid-stream (code %s): %s", provider_,
                                             DiagnosticField(code, secret_), DiagnosticField(message, secret_)));
  }
  if (const Value* choices = v->Find("choices"); choices != nullptr && choices->is_array()) {
    for (const Value& choice : choices->items) {
      if (const Value* delta = choice.Find("delta"); delta != nullptr && delta->is_object()) {
        if (const Value* c = delta->Find("content"); c != nullptr && c->is_string()) text_ += c->text;
        if (const Value* calls = delta->Find("tool_calls"); calls != nullptr && calls->is_array()) {
          for (const Value& call : calls->items) {
            const Value* index = call.Find("index");
            // Fragments of a second parallel call (index 1) would corrupt the JSON being joined
            // from call 0.
            if (index == nullptr || index->text != "0") continue;
            if (const Value* fn = call.Find("function"); fn != nullptr) {
              if (const Value* a = fn->Find("arguments"); a != nullptr && a->is_string()) tool_args_ += a->text;
            }
          }
        }
      }
      // Null or empty reasons on interim chunks must not wipe one already seen.
      if (const Value* f = choice.Find("finish_reason"); f != nullptr && f->is_string() && !f->text.empty()) {
        got_.finish_reason = f->text;
      }
    }
  }
  // Read outside the choices loop, so a chunk with usage and an empty choices array still counts.
  if (const Value* u = v->Find("usage"); u != nullptr && u->is_object()) {
    base::Result<Usage> usage = UsageFromValue(*u);
    if (!usage.ok()) return parseFail(usage.error());
    got_.usage = *usage;
  }
  if (const Value* p = v->Find("provider"); p != nullptr && p->is_string() && !p->text.empty()) {
    got_.served_by = p->text;
  }
  return base::Error();
}

}  // namespace tools::bot::providers
