// The exchange with a local engine server: one POST of a JSON object per
// generation, answered by a plain binary reply or, when the run carries a
// progress function, by newline-delimited JSON lines that report progress and
// end with the result. Every failure maps onto an Error record whose
// no_provider_work is set. Replies and stream lines are capped at
// kMaxLocalReply bytes; more is refused as "provider_unavailable" without
// reading on. A cancelled context ends the exchange within 200 ms. No proxy
// is used for loopback hosts. Stateless; safe from several threads.
//
//   synth::Body body;
//   body["text"] = synth::JSONText("hello");
//   base::Result<synth::Output> out = synth::PostLocal(ctx, url, body);
#ifndef SYNTH_LOCAL_H_
#define SYNTH_LOCAL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/adapter.h"
#include "tolqprotocol/jsonx/raw.h"

namespace synth {

// The largest plain reply and the longest stream line read: 256 MiB.
inline constexpr size_t kMaxLocalReply = size_t{256} << 20;

// A request body: members written in key order, each value raw JSON.
using Body = std::map<std::string, jsonx::RawValue>;

// A value as standard-encoded JSON text, for a Body member; a NaN or
// infinite double gives an empty (failing) value.
jsonx::RawValue JSONText(std::string_view text);
jsonx::RawValue JSONInt(int64_t v);
jsonx::RawValue JSONNumber(double v);

// The body's JSON text; fails for an empty (failed) member value.
base::Result<std::string> EncodeBody(const Body& body);

// One exchange with the server at url (no retry).
base::Result<Output> PostLocal(const base::Context& ctx, const std::string& url, const Body& body);

// A plain GET reply.
struct LocalReply {
  int status = 0;
  std::string body;  // at most the bytes asked for; the rest is dropped
};

// GETs url under ctx, keeping at most max_bytes of the body; the transport
// error (or the context's) on failure.
base::Result<LocalReply> GetLocal(const base::Context& ctx, const std::string& url, size_t max_bytes);

// Reads a streamed reply fed in pieces of any size.
class StreamReader {
 public:
  explicit StreamReader(const ProgressFunc* progress) : progress_(progress) {}
  // Feeds bytes; returns true once the stream has ended (result or error).
  bool Feed(std::string_view bytes);
  // The outcome once the body has ended (a last line without "\n" is
  // handled here).
  base::Result<Output> Finish();
  bool done() const { return done_; }

 private:
  void line(std::string_view text);
  const ProgressFunc* progress_;
  std::string pending_;
  bool done_ = false;
  base::Result<Output> outcome_ = base::Error::New("unset");
};

// The outcome of a whole streamed body.
base::Result<Output> ReadStream(std::string_view body, const ProgressFunc* progress);

// The error of a failed reply or an error line.
base::Error LocalError(std::string_view body);

// text when it matches the anchored pattern, else "".
std::string Only(std::string_view pattern, std::string_view text);

// Whether an address (IPv4 or IPv6 text) is refused by the secure dialer:
// absent, loopback, private, link-local, multicast or unspecified; IPv4 in
// IPv6 form is judged as IPv4.
bool IsPrivateIP(std::string_view address);

// Resolves host to its addresses; the system resolver by default.
using ResolveFunc =
    std::function<base::Result<std::vector<std::string>>(const base::Context&, const std::string& host)>;
base::Result<std::vector<std::string>> SystemResolve(const base::Context& ctx, const std::string& host);

// Resolves host once, refuses it with "host resolves to a private address"
// when any address is refused, and returns the libcurl pin
// "host:port:addr,addr" (CURLOPT_RESOLVE) so the checked addresses are the
// only ones dialled.
base::Result<std::string> SecurePin(const base::Context& ctx, const std::string& host, int port,
                                    const ResolveFunc& resolve);

}  // namespace synth

#endif  // SYNTH_LOCAL_H_
