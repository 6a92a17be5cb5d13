// The HTTP transport the Git plane's libgit2 calls run over: Git's smart
// HTTP protocol (the ref advertisement by GET, then one POST per exchange)
// sent through the system's libcurl client (custody/http.h) with the
// custom headers of the call, the bearer header among them, and no
// redirect followed. libgit2's own HTTP transport follows a redirect to
// another port of the same host, or from http to https, with every custom
// header; this one refuses any redirect with an error that names it, so
// the storage key reaches only the origin (scheme, host and port) it was
// given for. Each request waits for its whole answer (a pack is held in
// memory while libgit2 reads it).
//
// Every transfer of the Git plane names it as the transport of its libgit2
// call (the callbacks' "transport" member), for http and https alike.
#ifndef TOOLS_GITPLANE_TRANSPORT_H_
#define TOOLS_GITPLANE_TRANSPORT_H_

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

struct git_transport;
struct git_remote;

namespace tools::gitplane {

using Header = std::pair<std::string, std::string>;

// One exchange of the smart protocol: a GET, or a POST of body.
struct PlaneExchange {
  bool post = false;
  std::string url;
  std::vector<Header> headers;  // the bearer header among them
  std::string content_type;     // of a POST's body
  std::string accept;
  std::string body;
};

// Sends the exchange and waits for its whole answer: its body. Errors:
// "<method> <url>: <cause>" for a failed transfer or an answer that is not
// 2xx, and the refusal of a redirect, which names the origin.
base::Result<std::string> Exchange(PlaneExchange exchange);

// A libgit2 transport callback: makes the smart transport over this HTTP
// client for owner. payload is not used.
int MakePlaneTransport(git_transport** out, git_remote* owner, void* payload);

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_TRANSPORT_H_
