/*
 * Parses a multipart form with a state machine that accepts chunks cut at any byte.
 * ReadMultipartForm checks the declared length, takes the boundary from the Content-Type, passes
 * each chunk to Feed and ends with Finish. Feed appends to buffer_ and repeats step while it makes
 * progress; step finds delimiters, moves between preamble, headers and body, and hands content to
 * emit. startPart sets name_, is_file_ and keep_ for the current part, which decide where emit
 * puts the bytes, and form_ collects the results until Finish moves them out.
 */
#include "zarnud/internal/synthd/multipart.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace zarnud::synthd {

namespace {

constexpr size_t kMaxHeaders = 16 << 10;
constexpr size_t kMaxValue = 64 << 10;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
  // char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value ("type; a=1; b=\"x y\""), names in
// lower case; quoted values lose their quotes and backslash escapes.
std::map<std::string, std::string> parameters(std::string_view value, std::string* head) {
  // For example, form-data; name="a;b"; filename="x\"y" gives the head form-data, name a;b and
  // filename x"y. An item without '=' is dropped, and the last of a repeated name wins.
  std::map<std::string, std::string> out;
  size_t at = 0;
  bool first = true;
  while (at <= value.size()) {
    // Split at the next ';' outside quotes.
    size_t end = at;
    bool quoted = false;
    for (; end < value.size(); ++end) {
      char c = value[end];
      if (quoted && c == '\\') {
        // A backslash as the last character carries end past the size; substr clamps the length,
        // and the exit test below uses >= for this reason.
        ++end;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        break;
      }
    }
    std::string_view item = trim(value.substr(at, end - at));
    if (first) {
      if (head != nullptr) *head = lower(item);
      first = false;
    } else if (size_t eq = item.find('='); eq != std::string_view::npos) {
      std::string_view v = trim(item.substr(eq + 1));
      std::string text;
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        for (size_t i = 0; i < v.size(); ++i) {
          if (v[i] == '\\' && i + 1 < v.size()) ++i;
          text += v[i];
        }
      } else {
        text = std::string(v);
      }
      out[lower(trim(item.substr(0, eq)))] = text;
    }
    if (end >= value.size()) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

base::Result<std::string> FormBoundary(std::string_view content_type) {
  std::string type;
  std::map<std::string, std::string> params = parameters(content_type, &type);
  auto it = params.find("boundary");
  // The type was lowered by parameters, so its case does not matter; the boundary keeps its case,
  // as it is matched byte for byte. 70 characters is the limit MIME sets for a boundary.
  if (type != "multipart/form-data" || it == params.end() || it->second.empty() || it->second.size() > 70) {
    return base::Error::New("not a multipart form");
  }
  return it->second;
}

// The delimiter starts with CRLF, but a body may open directly with its first boundary. Starting
// buffer_ with CRLF lets one search cover both.
MultipartReader::MultipartReader(std::string boundary, std::string file_field)
    : delimiter_("\r\n--" + boundary), file_field_(std::move(file_field)), buffer_("\r\n") {}

base::Error MultipartReader::Feed(std::string_view bytes) {
  if (state_ == State::kDone) return {};
  buffer_.append(bytes);
  bool progressed = true;
  // One chunk can hold several parts, and each step handles at most one transition, so it repeats
  // until a step has to wait for more bytes.
  while (progressed && state_ != State::kDone) {
    progressed = false;
    if (base::Error err = step(&progressed)) return err;
  }
  return {};
}

void MultipartReader::emit(std::string_view data) {
  if (data.empty()) return;
  // Bytes of a file that is not kept are dropped here, so unwanted files take no memory.
  if (is_file_) {
    if (keep_) form_.file->content.append(data);
    return;
  }
  value_.append(data);
}

base::Error MultipartReader::startPart(std::string_view headers) {
  name_.clear();
  value_.clear();
  is_file_ = false;
  keep_ = false;
  bool named = false;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return base::Error::New("multipart: malformed part header");
    // Other headers are skipped, but they too must have had a colon.
    if (lower(trim(line.substr(0, colon))) != "content-disposition") continue;
    std::string kind;
    std::map<std::string, std::string> params = parameters(line.substr(colon + 1), &kind);
    if (kind != "form-data") return base::Error::New("multipart: part is not form-data");
    auto name = params.find("name");
    if (name == params.end()) return base::Error::New("multipart: part without a name");
    name_ = name->second;
    named = true;
    auto filename = params.find("filename");
    // The parameter's presence makes the part a file, even with an empty filename, so its content
    // does not end up in values.
    if (filename != params.end()) {
      is_file_ = true;
      if (name_ == file_field_ && !form_.file) {
        keep_ = true;
        // Created with the headers, so an empty file is still reported as a file with no content.
        form_.file = MultipartFile{filename->second, ""};
      }
    }
  }
  if (!named) return base::Error::New("multipart: part without a name");
  return {};
}

base::Error MultipartReader::step(bool* progressed) {
  const size_t len = delimiter_.size();
  switch (state_) {
    case State::kPreamble:
    case State::kBody: {
      size_t at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        if (buffer_.size() >= len) {
          // The last len - 1 bytes may be the start of a delimiter cut by the chunk edge, so they
          // stay. With boundary XyZ the delimiter has 7 bytes and 6 are held back.
          size_t keep = len - 1;
          if (state_ == State::kBody) emit(std::string_view(buffer_).substr(0, buffer_.size() - keep));
          buffer_.erase(0, buffer_.size() - keep);
        }
        if (!is_file_ && value_.size() > kMaxValue) return base::Error::New("multipart: field value too large");
        return {};
      }
      // A delimiter ends its line: blanks, then CRLF or the closing "--".
      size_t after = at + len;
      size_t skip = after;
      while (skip < buffer_.size() && (buffer_[skip] == ' ' || buffer_[skip] == '\t')) ++skip;
      // Bounds the blanks, which would otherwise pile up in buffer_ while the line's end is
      // awaited.
      if (skip - after > 1024) return base::Error::New("multipart: malformed delimiter");
      if (buffer_.size() < skip + 2) {
        // Undecided until more arrives; what comes before it is content.
        if (state_ == State::kBody) emit(std::string_view(buffer_).substr(0, at));
        // The delimiter now stands at the front, so the next call finds it at 0 and does not emit
        // the same content twice.
        buffer_.erase(0, at);
        return {};
      }
      bool closing = buffer_.compare(skip, 2, "--") == 0;
      if (!closing && buffer_.compare(skip, 2, "\r\n") != 0) {
        // The boundary's text inside content, not a delimiter.
        if (state_ == State::kBody) emit(std::string_view(buffer_).substr(0, at + 1));
        // Dropping one byte is enough to get past this match, and a real delimiter that begins
        // further on is still found. With boundary XyZ, content holding CRLF--XyZabc ends up here.
        buffer_.erase(0, at + 1);
        *progressed = true;
        return {};
      }
      if (state_ == State::kBody) {
        emit(std::string_view(buffer_).substr(0, at));
        if (!is_file_) {
          if (value_.size() > kMaxValue) return base::Error::New("multipart: field value too large");
          form_.values.try_emplace(name_, value_);
        }
      }
      if (closing) {
        state_ = State::kDone;
        // Whatever follows the closing delimiter is ignored: Feed returns at once in this state.
        buffer_.clear();
      } else {
        buffer_.erase(0, skip + 2);
        state_ = State::kHeaders;
      }
      *progressed = true;
      return {};
    }
    case State::kHeaders: {
      std::string_view headers;
      size_t consumed = 0;
      // A blank line right after the delimiter means no headers at all. The search for a double
      // CRLF would miss it and run into the content; startPart then refuses the part for having no
      // name.
      if (buffer_.compare(0, 2, "\r\n") == 0) {
        consumed = 2;
      } else {
        size_t end = buffer_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (buffer_.size() > kMaxHeaders) return base::Error::New("multipart: part headers too large");
          return {};
        }
        headers = std::string_view(buffer_).substr(0, end);
        consumed = end + 4;
      }
      if (base::Error err = startPart(headers)) return err;
      // headers is a view into buffer_, so the erase must come after startPart has read it.
      buffer_.erase(0, consumed);
      state_ = State::kBody;
      *progressed = true;
      return {};
    }
    case State::kDone:
      return {};
  }
  return {};
}

base::Result<MultipartForm> MultipartReader::Finish() {
  // Catches a body that was cut short, which would otherwise pass as a complete form with a
  // truncated file.
  if (state_ != State::kDone) return base::Error::New("multipart: body ends before its closing delimiter");
  return std::move(form_);
}

base::Result<MultipartForm> ReadMultipartForm(const server::Request& r, uint64_t limit, const std::string& file_field) {
  std::string length = r.header.Get("Content-Length");
  if (!length.empty()) {
    uint64_t n = 0;
    // The whole header must be a number: "12a" stops before the end and a value beyond 64 bits
    // sets ec, and both are refused like a length over the limit.
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (ec != std::errc() || end != length.data() + length.size() || n > limit) {
      return base::Error::New("multipart: body too large");
    }
  }
  base::Result<std::string> boundary = FormBoundary(r.header.Get("Content-Type"));
  if (!boundary.ok()) return boundary.error();
  if (r.body == nullptr) return base::Error::New("multipart: no body");
  MultipartReader reader(*boundary, file_field);
  std::vector<char> buf(1 << 16);
  uint64_t total = 0;
  while (true) {
    base::Result<size_t> n = r.body->Read(buf.data(), buf.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    total += *n;
    // The length header may be absent or understate the body, so the bytes that arrive are counted
    // as well, and before they reach the reader.
    if (total > limit) return base::Error::New("multipart: body too large");
    if (base::Error err = reader.Feed(std::string_view(buf.data(), *n))) return err;
  }
  return reader.Finish();
}

}  // namespace zarnud::synthd
