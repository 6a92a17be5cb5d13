// StoryBytes is the bytes of one story file held in a shared, immutable
// buffer, so that the file maps of a draft (its files and its base) and of
// prepared evidence share bytes instead of copying them, and comparisons
// see first whether two entries are one buffer. A value is never changed in
// place: assigning new bytes replaces the buffer. Copies are cheap and safe
// to read from several threads.
//
//   tolq::StoryFileMap files;
//   files["info.json"] = bytes;                 // takes its own buffer
//   tolq::StoryFileMap base = files;            // shares every buffer
//   bool same = files.at("info.json") == base.at("info.json");  // identity first
#ifndef TOLQPROTOCOL_CLAIMS_STORY_BYTES_H_
#define TOLQPROTOCOL_CLAIMS_STORY_BYTES_H_

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tolq {

class StoryBytes {
 public:
  // No bytes.
  StoryBytes();
  // Takes bytes into a new buffer (moved, not copied, from an rvalue).
  StoryBytes(std::string bytes);  // NOLINT: implicit, as a file map value
  StoryBytes(const char* bytes);  // NOLINT

  const std::string& str() const { return *buf_; }
  operator const std::string&() const { return *buf_; }  // NOLINT
  operator std::string_view() const { return *buf_; }    // NOLINT
  size_t size() const { return buf_->size(); }
  bool empty() const { return buf_->empty(); }

  // Whether both hold the one buffer.
  bool sameBuffer(const StoryBytes& other) const { return buf_ == other.buf_; }

  // The bytes, moved out when this value holds the only reference to its
  // buffer and copied when others share it; this value is left empty. Not
  // while another thread copies this value.
  std::string release();

  friend bool operator==(const StoryBytes& a, const StoryBytes& b) { return a.buf_ == b.buf_ || *a.buf_ == *b.buf_; }
  friend bool operator==(const StoryBytes& a, std::string_view b) { return *a.buf_ == b; }
  friend bool operator==(const StoryBytes& a, const std::string& b) { return *a.buf_ == b; }
  friend bool operator==(const StoryBytes& a, const char* b) { return *a.buf_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const StoryBytes& b) { return out << *b.buf_; }

 private:
  // Never changed in place; release moves the bytes out only of a buffer
  // no other value shares.
  std::shared_ptr<std::string> buf_;
};

// The story files a draft or a claim check works on: package-relative
// path ("/" separators) → bytes.
using StoryFileMap = std::map<std::string, StoryBytes>;

// A file map of plain strings moved into shared buffers (no byte copied).
StoryFileMap shareStoryFiles(std::map<std::string, std::string> files);
// The plain-string copy of files that the transaction layer takes.
std::map<std::string, std::string> plainStoryFiles(const StoryFileMap& files);
// The same, emptying files: each buffer no other value shares is moved
// rather than copied.
std::map<std::string, std::string> releaseStoryFiles(StoryFileMap& files);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_STORY_BYTES_H_
