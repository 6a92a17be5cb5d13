/*
 * Turns a file's bytes and modification time into a single HTTP reply. ServeStaticFile settles the
 * preconditions first, then the Range header, then If-Range, and the first outcome that ends the
 * request decides the status. Dates are compared as whole Unix seconds, so parseHTTPDate has to
 * undo exactly what formatHTTPDate writes. Ranges are reduced to a start and a length within the
 * file before any bytes are cut. Headers are set before WriteHeader and the body is written after
 * it.
 */
#include "zarnud/internal/routes/story/static_file.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnud/internal/tolqdata/sniff.h"

namespace zarnud::api {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The digits of text as a non-negative integer; none for anything else.
std::optional<int64_t> digits(std::string_view text) {
  // Eighteen digits always fit in int64_t, so a longer number is refused instead of overflowing.
  // Signs and spaces are refused too, which makes the second dash in "bytes=--1" an error.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  base::Result<uint64_t> v = jsonx::ParseUint(text, INT64_MAX);
  if (!v.ok()) return std::nullopt;
  return static_cast<int64_t>(*v);
}

}  // namespace

std::string staticContentType(const std::string& name, std::string_view bytes) {
  const size_t dot = name.rfind('.');
  // The extension keeps its dot and starts at the last one, so "a.png.dat" counts as ".dat" and is
  // sniffed. A name with no dot is sniffed as well.
  const std::string ext = dot == std::string::npos ? "" : base::ToLowerASCII(name.substr(dot));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return tolqdata::SniffContentType(bytes);
}

std::string formatHTTPDate(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  // The names come from fixed English tables because strftime would follow the process locale.
  // tm_wday counts from Sunday and tm_mon from zero, matching the table order.
  return base::Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The length test comes first and short-circuits, so the fixed offsets after it cannot run past
// the end of the text. An absent header read as empty text fails here and gives none.
std::optional<int64_t> parseHTTPDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT", the one form a sender may make.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" || text[7] != ' ' ||
      text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  // Stays -1 when no name matches, which the check below rejects. The match is case-sensitive.
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (text.substr(8, 3) == kMonths[m]) month = m;
  }
  std::optional<int64_t> day = digits(text.substr(5, 2)), year = digits(text.substr(12, 4)),
                         hour = digits(text.substr(17, 2)), min = digits(text.substr(20, 2)),
                         sec = digits(text.substr(23, 2));
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (month < 0 || !day || !year || !hour || !min || !sec || *day < 1 || *day > 31 || *hour > 23 || *min > 59 ||
      *sec > 60) {
    return std::nullopt;
  }
  struct tm tm {};
  tm.tm_year = static_cast<int>(*year) - 1900;
  tm.tm_mon = month;
  tm.tm_mday = static_cast<int>(*day);
  tm.tm_hour = static_cast<int>(*hour);
  tm.tm_min = static_cast<int>(*min);
  tm.tm_sec = static_cast<int>(*sec);
  // timegm reads the fields as UTC, as gmtime_r wrote them; mktime would shift the result by the
  // local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

// Works through the comma-separated specs, where a malformed one ends the parse at once as
// unsatisfiable. Well-formed specs that miss the file are dropped, so with size 10
// "bytes=10-12,3-3" leaves one range: start 3, length 1.
RangeAsk parseRange(std::string_view header, int64_t size) {
  RangeAsk ask;
  if (header.empty() || !header.starts_with("bytes=")) return ask;
  std::vector<ByteRange> ranges;
  bool no_overlap = false;
  std::string_view rest = header.substr(6);
  for (size_t at = 0; at <= rest.size();) {
    size_t comma = rest.find(',', at);
    if (comma == std::string_view::npos) comma = rest.size();
    std::string_view spec = base::TrimWhiteSpace(rest.substr(at, comma - at));
    // Advanced before the empty-spec continue, or a stray comma would loop forever. After the last
    // spec it becomes rest.size() + 1, which ends the loop.
    at = comma + 1;
    if (spec.empty()) continue;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return {RangeAsk::kUnsatisfiable, {}};
    std::string_view first = base::TrimWhiteSpace(spec.substr(0, dash)),
                     last = base::TrimWhiteSpace(spec.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      // The last n bytes.
      std::optional<int64_t> n = digits(last);
      if (!n) return {RangeAsk::kUnsatisfiable, {}};
      // Asking for more than the file holds gives all of it: "-30" of 10 bytes becomes start 0,
      // length 10. "-0" gives length 0 and overlaps nothing.
      r.length = std::min(*n, size);
      r.start = size - r.length;
    } else {
      std::optional<int64_t> start = digits(first);
      if (!start) return {RangeAsk::kUnsatisfiable, {}};
      r.start = *start;
      // Clamping start to size makes the length 0, never negative, when the range begins at or
      // past the end.
      r.length = size - std::min(r.start, size);
      if (!last.empty()) {
        std::optional<int64_t> end = digits(last);
        if (!end || *end < r.start) return {RangeAsk::kUnsatisfiable, {}};
        // The end is inclusive and capped at the last byte: "8-100" of 10 bytes gives 9 - 8 + 1 =
        // 2.
        if (r.start < size) r.length = std::min(*end, size - 1) - r.start + 1;
      }
    }
    if (r.length == 0) {
      no_overlap = true;
    } else {
      ranges.push_back(r);
    }
  }
  // With nothing collected, no_overlap tells a range that missed the file from a header holding
  // only empty specs, which is treated as no range.
  if (ranges.empty()) return {no_overlap ? RangeAsk::kUnsatisfiable : RangeAsk::kWhole, {}};
  if (ranges.size() == 1) return {RangeAsk::kOne, ranges[0]};
  return ask;
}

void ServeStaticFile(server::ResponseWriter& w, const server::Request& r, const std::string& name,
                     std::string_view bytes, const base::Time& modified) {
  const int64_t mtime = modified.unix_seconds;
  const int64_t size = static_cast<int64_t>(bytes.size());
  // Set before the conditional checks so that the 412 and 304 replies carry it too.
  w.Header().Set("Last-Modified", formatHTTPDate(mtime));
  // A date that does not parse is none, so the condition is ignored. An equal time passes, since
  // only a later change fails it.
  if (std::optional<int64_t> since = parseHTTPDate(r.header.Get("If-Unmodified-Since")); since && mtime > *since) {
    w.WriteHeader(412);
    return;
  }
  if (std::optional<int64_t> since = parseHTTPDate(r.header.Get("If-Modified-Since")); since && mtime <= *since) {
    w.WriteHeader(304);
    return;
  }
  w.Header().Set("Content-Type", staticContentType(name, bytes));
  w.Header().Set("Accept-Ranges", "bytes");
  RangeAsk ask = parseRange(r.header.Get("Range"), size);
  // A range is honoured only for the version of the file If-Range names.
  if (const std::string if_range = r.header.Get("If-Range"); !if_range.empty()) {
    std::optional<int64_t> at = parseHTTPDate(if_range);
    // An If-Range value that is not a date, or is any other second, drops the range. Doing this
    // before the 416 check means a stale unsatisfiable range still gets the whole file.
    if (!at || *at != mtime) ask = RangeAsk{};
  }
  if (ask.kind == RangeAsk::kUnsatisfiable) {
    w.Header().Set("Content-Range", base::Sprintf("bytes */%d", size));
    // Replaces the file's own type, because the body is now a short message.
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(416);
    (void)w.Write("invalid range\n");
    return;
  }
  if (ask.kind == RangeAsk::kOne) {
    const ByteRange& b = ask.range;
    // Content-Range names the last byte inclusively: start 0 and length 4 give "bytes 0-3/10".
    w.Header().Set("Content-Range", base::Sprintf("bytes %d-%d/%d", b.start, b.start + b.length - 1, size));
    w.Header().Set("Content-Length", std::to_string(b.length));
    w.WriteHeader(206);
    (void)w.Write(bytes.substr(static_cast<size_t>(b.start), static_cast<size_t>(b.length)));
    return;
  }
  w.Header().Set("Content-Length", std::to_string(size));
  w.WriteHeader(200);
  (void)w.Write(bytes);
}

}  // namespace zarnud::api
