// A multipart/form-data body (RFC 7578) read as it streams: the boundary
// of its Content-Type, each part's Content-Disposition name and filename,
// CRLF framing. The values of plain fields are kept (each at most 64 KiB,
// the first of a name counting); of file parts only the first of the named
// field is kept, in one copy that grows as the body arrives. Nothing is
// held but that copy, the values and a tail shorter than the delimiter.
// One reader is used by one thread.
//
//   MultipartReader form(boundary, "file");
//   while (...) if (base::Error err = form.Feed(chunk)) return err;
//   base::Result<MultipartForm> done = form.Finish();
#ifndef ZARNUD_INTERNAL_SYNTHD_MULTIPART_H_
#define ZARNUD_INTERNAL_SYNTHD_MULTIPART_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::synthd {

struct MultipartFile {
  std::string filename;
  std::string content;
};

struct MultipartForm {
  std::map<std::string, std::string> values;
  std::optional<MultipartFile> file;  // the first file of the wanted field
};

// The boundary of a "multipart/form-data; boundary=..." content type.
base::Result<std::string> FormBoundary(std::string_view content_type);

class MultipartReader {
 public:
  MultipartReader(std::string boundary, std::string file_field);
  // Takes the next bytes of the body; an error for a malformed body.
  base::Error Feed(std::string_view bytes);
  // The form once the closing delimiter was seen; an error otherwise.
  base::Result<MultipartForm> Finish();

 private:
  enum class State { kPreamble, kHeaders, kBody, kDone };
  base::Error step(bool* progressed);
  base::Error startPart(std::string_view headers);
  void emit(std::string_view data);

  std::string delimiter_;  // "\r\n--" + boundary
  std::string file_field_;
  State state_ = State::kPreamble;
  std::string buffer_;
  size_t scan_ = 0;  // where the next search in buffer_ starts
  // The part being read.
  std::string name_;
  bool is_file_ = false;
  bool keep_ = false;
  std::string value_;
  MultipartForm form_;
};

// Reads a whole multipart body of at most limit bytes from the request:
// refused at once when its Content-Length passes the limit, and reading
// stops as soon as it does.
base::Result<MultipartForm> ReadMultipartForm(const server::Request& r, uint64_t limit, const std::string& file_field);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_MULTIPART_H_
