/*
 * Gives tests two ways to talk to a server: whole requests through libcurl, and bare sockets whose
 * bytes the test writes and reads itself. In Fetch, libcurl hands incoming bytes to onBody and
 * onHeader, which fill the Reply that Fetch returns. On the raw path a test dials, passes the
 * descriptor to SendAll and ReadUntil, and closes it itself. No state is shared between calls.
 */
#include "zarnud/internal/server/server_testing.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/timescale_testing.h"

namespace zarnud::server {

namespace {

// libcurl may deliver one body in many pieces, so each is appended. Returning anything other than
// size * n would make it abort the transfer.
size_t onBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* out) {
  auto* reply = static_cast<Reply*>(out);
  // libcurl passes one header line per call, without a terminating NUL, so the length must come
  // from size * n.
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after a 100 or a redirect)
    reply->headers.clear();
    reply->header_lines.clear();
    return size * n;
  }
  // "Content-Type: text/plain" is stored as headers["content-type"] = "text/plain". The blank line
  // that ends the headers has no colon and is skipped. A repeated name overwrites its map entry,
  // while header_lines keeps each line in order.
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    reply->headers[name] = v == std::string::npos ? "" : line.substr(v);
    reply->header_lines.push_back(line);
  }
  return size * n;
}

}  // namespace

Reply Fetch(const FetchArgs& args) {
  Reply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  curl_easy_setopt(curl, CURLOPT_URL, args.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, args.method.c_str());
  // CUSTOMREQUEST changes only the method's text; without NOBODY libcurl would wait for the body
  // that a HEAD answer announces but never sends.
  if (args.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!args.body.empty()) {
    // libcurl keeps this pointer without copying, so args.body must outlive the perform call. The
    // explicit size lets the body contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, args.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(args.body.size()));
  }
  struct curl_slist* list = nullptr;
  for (const std::string& h : args.headers) list = curl_slist_append(list, h.c_str());
  // A name with nothing after the colon removes libcurl's own Expect header, so a larger body is
  // sent without first waiting for a 100 answer.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (!args.unix_socket.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, args.unix_socket.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, args.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  CURLcode rc = curl_easy_perform(curl);
  // An HTTP error such as 404 still counts as CURLE_OK and sets status; error is filled only when
  // the transfer itself fails.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  // The list is not copied by libcurl either, so it is freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

Reply Fetch(const std::string& url, const std::string& method, std::vector<std::string> headers,
            const std::string& unix_socket, long timeout_ms) {
  FetchArgs args;
  args.url = url;
  args.method = method;
  args.headers = std::move(headers);
  args.unix_socket = unix_socket;
  args.timeout_ms = timeout_ms;
  return Fetch(args);
}

int DialTCP(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int DialUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path holds, so the zeroed last byte still ends the
  // string.
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part: of 10 bytes it may accept 4, and the next pass sends the other 6.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReadUntil(int fd, std::string_view marker, std::chrono::milliseconds timeout) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(timeout);
  // Searches the whole text each time, so a marker split between two reads is still found. The
  // result can also hold bytes that arrived after the marker.
  while (out.find(marker) == std::string::npos) {
    // The wait is recomputed from one fixed deadline, so a peer that trickles bytes cannot extend
    // it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zarnud::server
