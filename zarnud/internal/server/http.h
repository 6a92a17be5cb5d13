// The request and response types that every handler of the daemon sees:
// Headers (names compared without regard to case), Request (method, path,
// query, headers, a body read on demand against the request's deadline, a
// context that ends when the client can no longer be written to), and
// ResponseWriter, whose wrappers the middleware layers stack. A Request and
// its writer belong to the connection's thread; a handler that writes from
// several threads serialises its writes itself.
#ifndef ZARNUD_INTERNAL_SERVER_HTTP_H_
#define ZARNUD_INTERNAL_SERVER_HTTP_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zarnud::server {

// Header fields in the order they were set; names match ignoring case.
class Headers {
 public:
  // The first value of name, or "".
  std::string Get(std::string_view name) const;
  // Every value of name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every value of name with value.
  void Set(std::string_view name, std::string value);
  // Adds a value of name after the others.
  void Add(std::string_view name, std::string value);
  // Removes every value of name.
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Where a request's body comes from; read on demand by the handler.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to size bytes of the body; 0 at its end. Fails when the body does
  // not arrive before the request's deadline ("i/o timeout") or the client
  // went away.
  virtual base::Result<size_t> Read(char* buf, size_t size) = 0;
};

struct Request {
  std::string method;
  std::string path;       // percent-decoded path, without the query
  std::string raw_query;  // the text after "?", undecoded
  Headers header;
  std::string remote;  // the peer's address
  // Ends when the connection's writes fail, when the client hangs up while
  // the request is served, and when the server's shutdown deadline passes.
  // Its waits for what others hold (base/waits.h: a story lock held
  // elsewhere) also end when the server begins to shut down, so that no
  // such wait holds the shutdown up.
  base::Context ctx;
  // Ends as ctx does, and also when the server begins to shut down: what a
  // long stream waits on, so that it never holds the shutdown up.
  base::Context stream;
  BodySource* body = nullptr;

  // The first value of the query parameter, decoded; "" when absent.
  std::string Query(std::string_view name) const;
  // Whether the query has the parameter at all.
  bool HasQuery(std::string_view name) const;
  // Every value of every parameter, decoded, in the order they came.
  std::map<std::string, std::vector<std::string>> QueryValues() const;
  // Reads the whole body, failing with "http: request body too large" past
  // limit bytes.
  base::Result<std::string> ReadBody(size_t limit) const;
  // Reads at most limit bytes of the body and leaves the rest unread.
  base::Result<std::string> ReadBodyPrefix(size_t limit) const;
};

// What a handler writes its answer to. The default implementations answer
// "not that kind of writer": wrappers override only what they are.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sends the status line and headers; only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes (after a 200 header when none was written).
  virtual base::Error Write(std::string_view bytes) = 0;
  // Sends what was written so far to the client.
  virtual void Flush() = 0;
  // Whether Flush sends the answer piece by piece (a stream needs it).
  virtual bool CanFlush() const { return false; }
  // The writer this one wraps, or null.
  virtual ResponseWriter* Unwrap() { return nullptr; }
  // True when the answer must use the versioned envelope.
  virtual bool EnvelopeV1() const { return false; }
  // Records the request's error for the request log; false when this
  // writer records nothing.
  virtual bool SetError(const std::string& code, const std::string& message) {
    (void)code;
    (void)message;
    return false;
  }
};

using Handler = std::function<void(ResponseWriter& w, Request& r)>;

// A writer that passes everything to the writer it wraps.
class WrappingWriter : public ResponseWriter {
 public:
  explicit WrappingWriter(ResponseWriter& inner) : inner_(inner) {}
  Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  base::Error Write(std::string_view bytes) override { return inner_.Write(bytes); }
  void Flush() override { inner_.Flush(); }
  bool CanFlush() const override { return inner_.CanFlush(); }
  ResponseWriter* Unwrap() override { return &inner_; }

 protected:
  ResponseWriter& inner_;
};

// The standard reason phrase of a status ("Not Found").
std::string StatusText(int status);

// Percent-decoding of a query component ("+" is a blank); false when an
// escape is malformed.
bool QueryUnescape(std::string_view in, std::string* out);

}  // namespace zarnud::server

#endif  // ZARNUD_INTERNAL_SERVER_HTTP_H_
