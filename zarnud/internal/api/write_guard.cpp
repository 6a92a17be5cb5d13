/*
 * Wraps handlers so that a request can be refused when the claims say a project it names is not
 * writable. Paths are gathered from the query and the JSON body, then asked about in turn until
 * one gives an error. Reading the body uses it up, so a replay source takes its place while the
 * wrapped handler runs, and the request gets its original source back afterwards.
 */
#include "zarnud/internal/api/write_guard.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "tolqprotocol/jsonx/reader.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// This order is also the order of the collected paths, and so decides which error is answered when
// several paths have one.
constexpr const char* kKeys[] = {"project_path", "projectPath", "path"};

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Yields the bytes the guard read, then the rest of the original body.
class ReplayBody : public server::BodySource {
 public:
  ReplayBody(std::string head, server::BodySource* rest) : head_(std::move(head)), rest_(rest) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (pos_ < head_.size()) {
      // A read stops where the head ends: with 10 bytes left and a size of 64 it returns 10, and
      // the next call goes to the rest.
      size_t n = std::min(size, head_.size() - pos_);
      std::memcpy(buf, head_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return rest_->Read(buf, size);
  }

 private:
  std::string head_;
  size_t pos_ = 0;
  server::BodySource* rest_;
};

// Whether the declared length is above the limit; an absent or unreadable
// one is not.
bool declaredTooLong(const server::Request& r) {
  std::string length = r.header.Get("Content-Length");
  if (length.empty()) return false;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  // The whole text has to be a number: "12x" stops early and a value beyond 64 bits sets ec, and
  // neither counts as too long.
  return ec == std::errc() && end == length.data() + length.size() && n > kGuardBodyLimit;
}

// The text values of the members named like the keys, in the keys' order;
// nothing unless bytes are one JSON object.
std::vector<std::string> bodyPaths(std::string_view bytes) {
  std::vector<std::pair<std::string, std::string>> members;
  jsonx::DecodeOptions options;
  // A repeated member then adds each of its values instead of failing the read.
  options.allow_duplicates = true;
  jsonx::Reader reader(bytes, options);
  if (reader.Peek() != jsonx::Token::kObject || !reader.BeginObject()) return {};
  std::string name;
  while (reader.NextMember(&name)) {
    if (reader.Peek() == jsonx::Token::kString) {
      std::string value;
      if (!reader.ReadString(&value)) return {};
      members.emplace_back(name, std::move(value));
    } else if (!reader.Skip()) {
      return {};
    }
  }
  // A failure here discards the members already gathered.
  if (reader.failed() || !reader.ExpectEnd()) return {};
  std::vector<std::string> out;
  for (const char* key : kKeys) {
    for (const auto& [member, value] : members) {
      if (equalFold(member, key) && !value.empty()) out.push_back(value);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> namedProjects(server::Request& r, std::unique_ptr<server::BodySource>* replay) {
  std::vector<std::string> out;
  for (const char* key : kKeys) {
    std::string v = r.Query(key);
    if (!v.empty()) out.push_back(v);
  }
  // On this return the body is unread, *replay is unset and r.body still points at the original.
  if (r.body == nullptr || declaredTooLong(r)) return out;
  std::string head;
  bool read_ok = true;
  char buf[16384];
  while (head.size() <= kGuardBodyLimit) {
    // Room for one byte past the limit tells a body of exactly that size from a longer one. want
    // is at least 1, so a read of 0 means the end.
    size_t want = std::min(sizeof buf, kGuardBodyLimit + 1 - head.size());
    base::Result<size_t> n = r.body->Read(buf, want);
    if (!n.ok()) {
      read_ok = false;
      break;
    }
    if (*n == 0) break;
    head.append(buf, *n);
  }
  bool decode = read_ok && head.size() <= kGuardBodyLimit;
  // Has to run before head is moved into the replay.
  std::vector<std::string> from_body = decode ? bodyPaths(head) : std::vector<std::string>{};
  *replay = std::make_unique<ReplayBody>(std::move(head), r.body);
  // r.body only borrows the replay, so the caller must keep it alive while the request is served.
  r.body = replay->get();
  out.insert(out.end(), from_body.begin(), from_body.end());
  return out;
}

std::function<server::Handler(server::Handler)> WriteGuard(projects::Service* service) {
  return [service](server::Handler next) -> server::Handler {
    return [service, next = std::move(next)](server::ResponseWriter& w, server::Request& r) {
      projects::Claims* claims = service != nullptr ? service->claims() : nullptr;
      // When no claim is lost, the body goes to the handler without being read here.
      if (claims == nullptr || r.method == "GET" || r.method == "HEAD" || !claims->AnyLost()) {
        next(w, r);
        return;
      }
      server::BodySource* original = r.body;
      std::unique_ptr<server::BodySource> replay;
      std::vector<std::string> paths = namedProjects(r, &replay);
      for (const std::string& path : paths) {
        base::Error err = claims->Writable(path);
        if (!err) continue;
        if (!writePackageError(w, err)) server::WriteError(w, 409, "EDITED_ON_ANOTHER_MAC", err.message());
        // The replay is destroyed on return, so r.body must not be left pointing at it.
        r.body = original;
        return;
      }
      next(w, r);
      r.body = original;
    };
  };
}

}  // namespace zarnud::api
