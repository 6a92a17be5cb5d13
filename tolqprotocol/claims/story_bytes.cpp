/*
 * Makes the shared buffers and moves whole file maps between plain strings and those buffers.
 * Default-made and released values point at one common empty buffer, so they can be read without a
 * null test. The map functions go in key order and hint at the end, which spares a search for each
 * insertion.
 */
#include "tolqprotocol/claims/story_bytes.h"

namespace tolq {

namespace {

// Allocated once and never deleted, so it outlasts static destruction. The static keeps a
// reference of its own, so any value holding this buffer sees a count of at least 2 and release()
// copies from it instead of moving out of it.
const std::shared_ptr<std::string>& emptyBuffer() {
  static const auto* e = new std::shared_ptr<std::string>(std::make_shared<std::string>());
  return *e;
}

}  // namespace

StoryBytes::StoryBytes() : buf_(emptyBuffer()) {}
StoryBytes::StoryBytes(std::string bytes) : buf_(std::make_shared<std::string>(std::move(bytes))) {}
StoryBytes::StoryBytes(const char* bytes) : StoryBytes(std::string(bytes)) {}

std::string StoryBytes::release() {
  std::string out = buf_.use_count() == 1 ? std::move(*buf_) : *buf_;
  buf_ = emptyBuffer();
  return out;
}

StoryFileMap shareStoryFiles(std::map<std::string, std::string> files) {
  StoryFileMap out;
  // Each node taken out hands over its path as well as its bytes.
  while (!files.empty()) {
    // A key is const while its node sits in the map; only an extracted node lets the path be
    // moved.
    auto node = files.extract(files.begin());
    out.emplace_hint(out.end(), std::move(node.key()), StoryBytes(std::move(node.mapped())));
  }
  return out;
}

std::map<std::string, std::string> plainStoryFiles(const StoryFileMap& files) {
  std::map<std::string, std::string> out;
  for (const auto& [path, bytes] : files) out.emplace_hint(out.end(), path, bytes.str());
  return out;
}

std::map<std::string, std::string> releaseStoryFiles(StoryFileMap& files) {
  std::map<std::string, std::string> out;
  while (!files.empty()) {
    auto node = files.extract(files.begin());
    out.emplace_hint(out.end(), std::move(node.key()), node.mapped().release());
  }
  return out;
}

}  // namespace tolq
