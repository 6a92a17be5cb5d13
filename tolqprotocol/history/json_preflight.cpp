#include "tolqprotocol/history/json_preflight.h"

#include <charconv>
#include <string>

#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

constexpr std::string_view kManifestMembers[] = {"schemaVersion", "files"};
constexpr std::string_view kDeltaMembers[] = {"schemaVersion", "target", "base", "upserts", "removes"};
constexpr std::string_view kEntryMembers[] = {"path", "digest", "size"};

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position of name in names, or -1.
template <size_t N>
int MemberIndex(const std::string_view (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool IsArrayMember(std::string_view name) { return name == "files" || name == "upserts" || name == "removes"; }

// One check of one document: the input and the position of the next unread
// byte. Every step returns false at the first departure, which ends the
// check; nothing is backtracked.
class JsonPreflight {
 public:
  JsonPreflight(std::string_view data, bool delta) : data_(data), delta_(delta) {}

  // Whether the whole input is a document of the mode's shape.
  bool document() {
    if (!take('{')) return false;
    unsigned seen = 0;
    const size_t members = delta_ ? std::size(kDeltaMembers) : std::size(kManifestMembers);
    while (true) {
      std::string name;
      if (!string(&name)) return false;
      int index = delta_ ? MemberIndex(kDeltaMembers, name) : MemberIndex(kManifestMembers, name);
      if (index < 0 || (seen & (1u << index)) != 0) return false;
      seen |= 1u << index;
      if (!take(':') || !snapshotValue(name)) return false;
      if (take('}')) break;
      if (!take(',')) return false;
    }
    if (seen != (1u << members) - 1) return false;
    space();
    return pos_ == data_.size();
  }

 private:
  void space() {
    while (pos_ < data_.size() && IsSpace(data_[pos_])) ++pos_;
  }

  // Skips white space, then consumes c when it comes next.
  bool take(char c) {
    space();
    if (pos_ < data_.size() && data_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Reads one JSON string (after white space) and gives its decoded text.
  // The string ends at the first double quote not escaped by a backslash;
  // the text from quote to quote must decode as a JSON string.
  bool string(std::string* out) {
    space();
    if (pos_ >= data_.size() || data_[pos_] != '"') return false;
    size_t end = pos_ + 1;
    bool plain = true;  // no escape and no control character
    while (end < data_.size() && data_[end] != '"') {
      unsigned char c = static_cast<unsigned char>(data_[end]);
      if (c == '\\') {
        plain = false;
        end += 2;
        continue;
      }
      if (c < 0x20) plain = false;
      ++end;
    }
    if (end >= data_.size()) return false;
    std::string_view quoted = data_.substr(pos_, end + 1 - pos_);
    pos_ = end + 1;
    if (plain) {
      // The whole input is valid UTF-8, so such a string decodes to its
      // content unchanged.
      out->assign(quoted.substr(1, quoted.size() - 2));
      return true;
    }
    return !jsonx::Unmarshal(quoted, out);
  }

  // After an array element: true with *more set when a comma follows, true
  // with *more clear at the closing byte, false otherwise.
  bool separator(char close, bool* more) {
    if (take(close)) {
      *more = false;
      return true;
    }
    *more = true;
    return take(',');
  }

  // The value of a top-level member: an array of entries for the list
  // members, a string for the others.
  bool snapshotValue(std::string_view name) {
    if (!IsArrayMember(name)) {
      std::string ignored;
      return string(&ignored);
    }
    if (!take('[')) return false;
    if (take(']')) return true;
    int64_t manifest_count = 0;
    for (bool more = true; more;) {
      // Each element is counted before it is read.
      if (delta_) {
        if (++delta_count_ > kPreflightDeltaEntries) return false;
      } else if (++manifest_count > kPreflightManifestEntries) {
        return false;
      }
      if (!snapshotEntry(name) || !separator(']', &more)) return false;
    }
    return true;
  }

  // One element of an array member: a delta path for "removes", an entry
  // object otherwise.
  bool snapshotEntry(std::string_view name) {
    if (name != "removes") return skipObject();
    std::string path;
    return string(&path) && deltaPath(path);
  }

  // One entry object: its three members once each, in any order; then its
  // values checked. Given the checks already made (names known and not
  // repeated, strings valid, the size all digits), the object decodes
  // strictly as a StorySnapshotFile exactly when the size is a JSON integer
  // lexeme (no leading zero) within the signed 64-bit range, so that test
  // stands in for running the decoder over the object's text once more.
  bool skipObject() {
    if (!take('{')) return false;
    unsigned seen = 0;
    StorySnapshotFile file;
    while (true) {
      std::string name;
      if (!string(&name)) return false;
      int index = MemberIndex(kEntryMembers, name);
      if (index < 0 || (seen & (1u << index)) != 0) return false;
      seen |= 1u << index;
      if (!take(':') || !fileValue(name, &file)) return false;
      if (take('}')) break;
      if (!take(',')) return false;
    }
    return seen == 7u && deltaPath(file.path) && WellFormedDigest(file.digest) && file.size >= 0;
  }

  // The value of one member of an entry object: a string for "path" and
  // "digest"; for "size", one or more ASCII digits up to the next comma,
  // closing brace or white space, read as a JSON integer.
  bool fileValue(std::string_view name, StorySnapshotFile* file) {
    if (name == "path") return string(&file->path);
    if (name == "digest") return string(&file->digest);
    space();
    const size_t start = pos_;
    while (pos_ < data_.size()) {
      char c = data_[pos_];
      if (c == ',' || c == '}' || IsSpace(c)) break;
      if (c < '0' || c > '9') return false;
      ++pos_;
    }
    if (pos_ == start || pos_ >= data_.size()) return false;
    const std::string_view digits = data_.substr(start, pos_ - start);
    if (digits.size() > 1 && digits[0] == '0') return false;  // JSON has no leading zeros
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), file->size);
    return ec == std::errc() && end == digits.data() + digits.size();
  }

  std::string_view data_;
  size_t pos_ = 0;
  const bool delta_;
  int64_t delta_count_ = 0;  // elements of "upserts" and "removes" so far
};

}  // namespace

base::Error preflightSnapshotJSON(std::string_view data, bool delta) {
  if (!base::ValidUTF8(data)) return Nonconform("invalid UTF-8 delta JSON");
  JsonPreflight scan(data, delta);
  if (!scan.document()) return Nonconform("invalid or over-budget delta JSON");
  return base::Error();
}

}  // namespace tolq
