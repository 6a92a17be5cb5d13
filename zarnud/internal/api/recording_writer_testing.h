// A response writer that keeps what a handler wrote, for handlers called
// without a server; it cannot flush piece by piece.
#ifndef ZARNUD_INTERNAL_API_RECORDING_WRITER_TESTING_H_
#define ZARNUD_INTERNAL_API_RECORDING_WRITER_TESTING_H_

#include <string>
#include <string_view>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

struct RecordingWriter : server::ResponseWriter {
  server::Headers headers;
  int status = 0;
  std::string body;
  server::Headers& Header() override { return headers; }
  void WriteHeader(int s) override { status = status ? status : s; }
  base::Error Write(std::string_view b) override {
    if (status == 0) status = 200;
    body += b;
    return {};
  }
  void Flush() override {}
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_RECORDING_WRITER_TESTING_H_
