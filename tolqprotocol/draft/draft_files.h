// DraftFileMap is a draft's story file map that keeps a log of the paths
// it may have changed since it was marked, so that a commit of a small edit
// looks at those paths instead of comparing every file with the base.
//
// It is a StoryFileMap and reads as one. Every way of writing through it
// logs the path written (operator[], insert, emplace, erase, ...); the
// iterators and references it hands out are const, so an entry changes only
// through those members. Whole-map writes (assignment, clear, swap) end the
// log's exactness: the commit then compares the whole maps. Writing through
// a StoryFileMap& taken from it is not logged; the library never does that.
//
//   tolq::DraftFileMap files = ...;
//   files.MarkBase();                  // the log starts empty and exact
//   files["info.json"] = bytes;        // logged
//   if (files.exact()) for (const std::string& p : files.touched()) ...
#ifndef TOLQPROTOCOL_DRAFT_DRAFT_FILES_H_
#define TOLQPROTOCOL_DRAFT_DRAFT_FILES_H_

#include <set>
#include <string>
#include <utility>

#include "tolqprotocol/claims/story_bytes.h"

namespace tolq {

class DraftFileMap : public StoryFileMap {
 public:
  DraftFileMap() = default;
  DraftFileMap(const StoryFileMap& files) : StoryFileMap(files) {}              // NOLINT: not exact
  DraftFileMap(StoryFileMap&& files) : StoryFileMap(std::move(files)) {}        // NOLINT: not exact
  DraftFileMap(const DraftFileMap& other) : StoryFileMap(other) {}              // not exact
  DraftFileMap& operator=(const DraftFileMap& other) { return assign(other); }  // not exact
  DraftFileMap& operator=(const StoryFileMap& files) { return assign(files); }
  DraftFileMap& operator=(StoryFileMap&& files) {
    StoryFileMap::operator=(std::move(files));
    exact_ = false;
    return *this;
  }

  // Empties the log and makes it exact: from here every write is logged.
  void MarkBase() {
    touched_.clear();
    exact_ = true;
  }
  // Whether every change since MarkBase is among touched().
  bool exact() const { return exact_; }
  // The paths written since MarkBase (a superset of those changed).
  const std::set<std::string>& touched() const { return touched_; }

  // Writes, each logging its path.
  StoryBytes& operator[](const std::string& path) { return StoryFileMap::operator[](log(path)); }
  StoryBytes& operator[](std::string&& path) {
    log(path);
    return StoryFileMap::operator[](std::move(path));
  }
  std::pair<const_iterator, bool> insert(const value_type& v) {
    log(v.first);
    return StoryFileMap::insert(v);
  }
  template <class... Args>
  std::pair<const_iterator, bool> emplace(const std::string& path, Args&&... args) {
    return StoryFileMap::emplace(log(path), std::forward<Args>(args)...);
  }
  template <class... Args>
  std::pair<const_iterator, bool> try_emplace(const std::string& path, Args&&... args) {
    return StoryFileMap::try_emplace(log(path), std::forward<Args>(args)...);
  }
  template <class V>
  std::pair<const_iterator, bool> insert_or_assign(const std::string& path, V&& v) {
    return StoryFileMap::insert_or_assign(log(path), std::forward<V>(v));
  }
  size_type erase(const std::string& path) { return StoryFileMap::erase(log(path)); }
  const_iterator erase(const_iterator it) {
    log(it->first);
    return StoryFileMap::erase(it);
  }
  void clear() {
    StoryFileMap::clear();
    exact_ = false;
  }
  void swap(StoryFileMap& other) {
    StoryFileMap::swap(other);
    exact_ = false;
  }

  // Reads: only const access, so nothing is written unlogged.
  const_iterator begin() const { return StoryFileMap::begin(); }
  const_iterator end() const { return StoryFileMap::end(); }
  const_reverse_iterator rbegin() const { return StoryFileMap::rbegin(); }
  const_reverse_iterator rend() const { return StoryFileMap::rend(); }
  const_iterator find(const std::string& path) const { return StoryFileMap::find(path); }
  const_iterator lower_bound(const std::string& path) const { return StoryFileMap::lower_bound(path); }
  const_iterator upper_bound(const std::string& path) const { return StoryFileMap::upper_bound(path); }
  std::pair<const_iterator, const_iterator> equal_range(const std::string& path) const {
    return StoryFileMap::equal_range(path);
  }
  const StoryBytes& at(const std::string& path) const { return StoryFileMap::at(path); }

 private:
  const std::string& log(const std::string& path) {
    if (exact_) touched_.insert(path);
    return path;
  }
  DraftFileMap& assign(const StoryFileMap& files) {
    if (&files != this) StoryFileMap::operator=(files);
    exact_ = false;
    return *this;
  }

  std::set<std::string> touched_;
  bool exact_ = false;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_DRAFT_DRAFT_FILES_H_
