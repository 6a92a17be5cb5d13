/*
 * Implements header lookup, query decoding and body reading for the request types. Headers is a
 * plain list scanned from the front through sameName, so duplicates and their order survive. The
 * three query methods share eachQuery, which decodes pairs with QueryUnescape and parses raw_query
 * afresh on each call. ReadBody and ReadBodyPrefix share readBody, which consumes the body source,
 * so a second call goes on where the first one stopped.
 */
#include "zarnud/internal/server/http.h"

#include <strings.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>

#include "base/encoding.h"

namespace zarnud::server {

namespace {

// Sizes are compared first because a view need not end in a NUL; strncasecmp then stays within
// both.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Visits each name=value pair of a query in order, decoded.
template <class F>
void eachQuery(std::string_view q, F&& f) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    // Moves q past this pair before the checks below, so that their continue cannot visit the same
    // pair again.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // A pair holding ";" is dropped whole: "a=1;b=2&c=3" yields only c=3.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    size_t eq = part.find('=');
    std::string key, value;
    // Without "=", eq is npos and the whole part is the key, so "a" gives key "a" with an empty
    // value. A malformed escape drops only its own pair.
    if (!QueryUnescape(part.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !QueryUnescape(part.substr(eq + 1), &value)) continue;
    if (f(key, value)) return;
  }
}

}  // namespace

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (sameName(k, name)) return v;
  }
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (sameName(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (sameName(k, name)) return true;
  }
  return false;
}

void Headers::Set(std::string_view name, std::string value) {
  // A replaced field moves to the end of the list, since the new value is appended.
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

bool QueryUnescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the input: "%4" fails here, while "%41" passes and gives 4 *
      // 16 + 1 = 65, "A". On failure out keeps what was decoded so far.
      if (i + 2 >= in.size()) return false;
      int hi = base::HexValue(in[i + 1]), lo = base::HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

std::string Request::Query(std::string_view name) const {
  std::string found;
  eachQuery(raw_query, [&](const std::string& k, const std::string& v) {
    if (k != name) return false;
    found = v;
    return true;
  });
  return found;
}

std::map<std::string, std::vector<std::string>> Request::QueryValues() const {
  std::map<std::string, std::vector<std::string>> out;
  eachQuery(raw_query, [&](const std::string& k, const std::string& v) {
    out[k].push_back(v);
    return false;
  });
  return out;
}

bool Request::HasQuery(std::string_view name) const {
  bool found = false;
  // The assignment both stores the result and stops the visit at the first match.
  eachQuery(raw_query, [&](const std::string& k, const std::string&) { return found = (k == name); });
  return found;
}

namespace {

// Reads the body until its end or until limit bytes are in; with refuse
// set, more than limit bytes fail the read.
base::Result<std::string> readBody(BodySource* body, size_t limit, bool refuse) {
  std::string out;
  if (body == nullptr) return out;
  char buf[16384];
  for (;;) {
    // With refuse, a full buffer is asked for so that excess bytes show up: at limit 10, a read of
    // 12 fails below. Otherwise the request shrinks to the room left, and at 0 the loop ends
    // without touching the source again.
    size_t want = refuse ? sizeof buf : std::min(sizeof buf, limit - out.size());
    if (want == 0) return out;
    base::Result<size_t> n = body->Read(buf, want);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    if (out.size() + *n > limit) return base::Error::New("http: request body too large");
    out.append(buf, *n);
  }
}

}  // namespace

base::Result<std::string> Request::ReadBody(size_t limit) const { return readBody(body, limit, true); }

base::Result<std::string> Request::ReadBodyPrefix(size_t limit) const { return readBody(body, limit, false); }

std::string StatusText(int status) {
  return std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

}  // namespace zarnud::server
