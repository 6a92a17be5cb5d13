/*
 * Plugs into libgit2's smart transport as a subtransport whose streams each carry a single HTTP
 * exchange. libgit2 gets the definition from MakePlaneTransport, asks subtransportAction for a
 * stream per service, then writes to it and reads from it. A stream gathers writes in memory,
 * sends everything through Exchange on the first read, and serves that read and later ones from
 * the stored answer. Exchange state lives in the stream, while the subtransport holds just its
 * owner, so one exchange leaves nothing behind for the next.
 */
#include "zarnu-tools/code/src/gitplane/transport.h"

#include <git2.h>
#include <git2/sys/remote.h>
#include <git2/sys/transport.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "custody/http.h"

namespace tools::gitplane {

namespace {

// One exchange of the smart protocol: a GET sent on the first read, or a
// POST of everything written before the first read.
struct PlaneStream {
  git_smart_subtransport_stream parent;  // first, so that libgit2's pointer is this one's
  std::string url;
  bool post = false;
  std::string content_type;  // of a POST's body
  std::string accept;
  std::vector<Header> headers;
  std::string body;
  bool sent = false;
  std::string answer;
  // Offset of the first answer byte not yet handed out. It never passes answer.size(), so the
  // subtraction in streamRead cannot wrap.
  size_t read_at = 0;
};

struct PlaneSubtransport {
  git_smart_subtransport parent;  // first, as above
  git_transport* owner = nullptr;
};

// Stores the message as libgit2's last error and returns -1, so a callback can return this
// directly and the libgit2 call fails with that text.
int fail(const std::string& message) {
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  return -1;
}

// The custom headers of the call ("Name: value" each), from the options
// libgit2 holds for the transport.
std::vector<Header> callHeaders(git_transport* owner) {
  std::vector<Header> out;
  git_remote_connect_options opts;
  git_remote_connect_options_init(&opts, GIT_REMOTE_CONNECT_OPTIONS_VERSION);
  if (git_transport_remote_connect_options(&opts, owner) != 0) return out;
  for (size_t i = 0; i < opts.custom_headers.count; ++i) {
    std::string_view h = opts.custom_headers.strings[i];
    size_t colon = h.find(':');
    // An entry without a colon is dropped silently. Only the first colon splits, so a value may
    // hold more of them: "X-Time:  10:30" becomes "X-Time" and "10:30".
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  git_remote_connect_options_dispose(&opts);
  return out;
}

// The scheme, host and port of url, for messages.
std::string originOf(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find('/', start);
  return std::string(url.substr(0, end));
}

int send(PlaneStream* s) {
  // Set before the exchange, because headers and body are moved out below. A read after a failure
  // therefore sends nothing again and finds an empty answer.
  s->sent = true;
  PlaneExchange x;
  x.post = s->post;
  x.url = s->url;
  x.headers = std::move(s->headers);
  x.content_type = s->content_type;
  x.accept = s->accept;
  x.body = std::move(s->body);
  base::Result<std::string> answer = Exchange(std::move(x));
  if (!answer.ok()) return fail(answer.error().message());
  s->answer = std::move(*answer);
  return 0;
}

int streamRead(git_smart_subtransport_stream* stream, char* buffer, size_t size, size_t* bytes_read) {
  auto* s = reinterpret_cast<PlaneStream*>(stream);
  *bytes_read = 0;
  if (!s->sent) {
    if (int rc = send(s)) return rc;
  }
  // Zero once the answer is used up, which tells libgit2 the stream has ended. A 10-byte answer
  // read through a 4-byte buffer comes out as 4, 4, 2, then 0.
  const size_t n = std::min(size, s->answer.size() - s->read_at);
  std::memcpy(buffer, s->answer.data() + s->read_at, n);
  s->read_at += n;
  *bytes_read = n;
  return 0;
}

int streamWrite(git_smart_subtransport_stream* stream, const char* buffer, size_t len) {
  auto* s = reinterpret_cast<PlaneStream*>(stream);
  // A GET has no body to add to, and after sending the body has already gone, so late bytes would
  // be lost without this error.
  if (!s->post || s->sent) return fail("the Git plane transport was written to out of turn");
  s->body.append(buffer, len);
  return 0;
}

// The cast back to PlaneStream matters: delete must run the destructors of its strings and
// headers.
void streamFree(git_smart_subtransport_stream* stream) { delete reinterpret_cast<PlaneStream*>(stream); }

int subtransportAction(git_smart_subtransport_stream** out, git_smart_subtransport* subtransport, const char* url,
                       git_smart_service_t action) {
  auto* t = reinterpret_cast<PlaneSubtransport*>(subtransport);
  // Trailing slashes go first, so the suffixes below never produce a double slash.
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto* s = new PlaneStream();
  s->parent.subtransport = subtransport;
  s->parent.read = streamRead;
  s->parent.write = streamWrite;
  s->parent.free = streamFree;
  s->headers = callHeaders(t->owner);
  // The two _LS services ask for the ref advertisement and stay GETs; the other two set post,
  // which also lets streamWrite accept data.
  switch (action) {
    case GIT_SERVICE_UPLOADPACK_LS:
      s->url = base + "/info/refs?service=git-upload-pack";
      s->accept = "application/x-git-upload-pack-advertisement";
      break;
    case GIT_SERVICE_UPLOADPACK:
      s->url = base + "/git-upload-pack";
      s->post = true;
      s->content_type = "application/x-git-upload-pack-request";
      s->accept = "application/x-git-upload-pack-result";
      break;
    case GIT_SERVICE_RECEIVEPACK_LS:
      s->url = base + "/info/refs?service=git-receive-pack";
      s->accept = "application/x-git-receive-pack-advertisement";
      break;
    case GIT_SERVICE_RECEIVEPACK:
      s->url = base + "/git-receive-pack";
      s->post = true;
      s->content_type = "application/x-git-receive-pack-request";
      s->accept = "application/x-git-receive-pack-result";
      break;
    default:
      // Not yet handed to libgit2 through out, so nobody else would free it.
      delete s;
      return fail("the Git plane transport was asked for an unknown service");
  }
  *out = &s->parent;
  return 0;
}

// No connection is held by the subtransport, so there is nothing to close.
int subtransportClose(git_smart_subtransport*) { return 0; }

void subtransportFree(git_smart_subtransport* subtransport) {
  delete reinterpret_cast<PlaneSubtransport*>(subtransport);
}

int makeSubtransport(git_smart_subtransport** out, git_transport* owner, void*) {
  auto* t = new PlaneSubtransport();
  t->parent.action = subtransportAction;
  t->parent.close = subtransportClose;
  t->parent.free = subtransportFree;
  t->owner = owner;
  *out = &t->parent;
  return 0;
}

// rpc=1 declares the protocol stateless, so libgit2 opens a new stream for each exchange, as
// PlaneStream requires.
git_smart_subtransport_definition kDefinition = {makeSubtransport, /*rpc=*/1, nullptr};

}  // namespace

base::Result<std::string> Exchange(PlaneExchange x) {
  custody::HttpRequest req;
  req.method = x.post ? "POST" : "GET";
  req.url = x.url;
  req.headers = std::move(x.headers);
  req.headers.emplace_back("User-Agent", "git/2.0 (zarnu-tools)");
  req.headers.emplace_back("Accept", x.accept);
  if (x.post) req.headers.emplace_back("Content-Type", x.content_type);
  req.body = std::move(x.body);
  req.follow_redirects = false;
  base::Result<custody::HttpResponse> res = custody::DefaultHttpClient().Do(base::Background(), req);
  if (!res.ok()) return base::Errorf("%s %s: %s", req.method, x.url, res.error().message());
  // Tested before the general status check, so that a redirect gets its own message.
  if (res->status >= 300 && res->status < 400) {
    return base::Errorf(
        "%s answered HTTP %d, a redirect: not followed, since the storage key goes only to the origin it was given "
        "for",
        originOf(x.url), res->status);
  }
  if (res->status < 200 || res->status >= 300) return base::Errorf("%s %s: HTTP %d", req.method, x.url, res->status);
  return std::move(res->body);
}

int MakePlaneTransport(git_transport** out, git_remote* owner, void*) {
  return git_transport_smart(out, owner, &kDefinition);
}

}  // namespace tools::gitplane
