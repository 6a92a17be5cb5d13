// Values derived from one package file each (a decoded analysis, its
// title, its encoding), kept with a mark of the file (filewatch.h) and
// handed out again while the mark holds: a reader reuses what it derived
// without reading the file again, and derives it again after any change to
// the file, whoever made it. A file that cannot be marked is derived on
// every call, as is a derivation that failed; the mark made for a value
// not kept is let go, so a file named by a client and never kept (an
// analysis the package lacks) leaves no name the watch must keep. Bounded
// by its limit of entries; one more empties it first. Kept values are
// shared and never changed. Safe from several threads.
//
//   static auto* titles = new tolq::FileMemo<std::string>(4096);
//   base::Result<std::string> t = titles->Through(root, rel, [&] { return readTitle(root, rel); });
#ifndef TOLQPROTOCOL_STORE_FILEMEMO_H_
#define TOLQPROTOCOL_STORE_FILEMEMO_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/store/filewatch.h"

namespace tolq {

template <class V>
class FileMemo {
 public:
  // A memo of at most limit files, proven unchanged by watch.
  explicit FileMemo(size_t limit, FileWatch& watch = ProcessFileWatch()) : limit_(limit), watch_(watch) {}
  FileMemo(const FileMemo&) = delete;
  FileMemo& operator=(const FileMemo&) = delete;

  // derive's value for the file rel below root: the one kept for it while
  // the file stands unchanged since, else derive's, kept with a mark made
  // before derive ran. derive's error is returned as it is. When mark is
  // given it receives the mark the value stands on, or none when the value
  // is not kept.
  base::Result<V> Through(const std::string& root, const std::string& rel,
                          const std::function<base::Result<V>()>& derive, std::optional<FileMark>* mark = nullptr) {
    base::Result<std::shared_ptr<const V>> shared = Shared(root, rel, derive, mark);
    if (!shared.ok()) return shared.error();
    return **shared;
  }

  // Through, handing out the kept value itself rather than a copy.
  base::Result<std::shared_ptr<const V>> Shared(const std::string& root, const std::string& rel,
                                                const std::function<base::Result<V>()>& derive,
                                                std::optional<FileMark>* mark = nullptr) {
    std::string key = keyOf(root, rel);
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto it = kept_.find(key);
      if (it != kept_.end() && watch_.Unchanged(it->second.first)) {
        if (mark != nullptr) *mark = it->second.first;
        return it->second.second;
      }
    }
    std::optional<FileMark> made = watch_.Mark(root, rel);
    base::Result<V> value = derive();
    if (mark != nullptr) *mark = value.ok() ? made : std::nullopt;
    if (!value.ok()) return value.error();
    auto shared = std::make_shared<const V>(std::move(*value));
    if (!made) return shared;
    std::lock_guard<std::mutex> hold(mu_);
    if (kept_.size() >= limit_ && kept_.count(key) == 0) kept_.clear();
    kept_.insert_or_assign(std::move(key), std::make_pair(std::move(*made), shared));
    return shared;
  }

  // Shared for each of rels below root, with one look at the notification
  // queue for all the kept values: [i] is what Shared gives for rels[i],
  // derive(i) deriving it when it is not kept or its file changed.
  std::vector<base::Result<std::shared_ptr<const V>>> SharedEach(const std::string& root,
                                                                 const std::vector<std::string>& rels,
                                                                 const std::function<base::Result<V>(size_t)>& derive) {
    std::vector<std::shared_ptr<const V>> found(rels.size());
    {
      std::lock_guard<std::mutex> hold(mu_);
      std::vector<const FileMark*> marks;
      std::vector<size_t> at;
      std::vector<std::shared_ptr<const V>> values;
      for (size_t i = 0; i < rels.size(); ++i) {
        auto it = kept_.find(keyOf(root, rels[i]));
        if (it == kept_.end()) continue;
        marks.push_back(&it->second.first);
        at.push_back(i);
        values.push_back(it->second.second);
      }
      const std::vector<bool> holding = watch_.Holding(marks);
      for (size_t j = 0; j < at.size(); ++j) {
        if (holding[j]) found[at[j]] = std::move(values[j]);
      }
    }
    std::vector<base::Result<std::shared_ptr<const V>>> out;
    out.reserve(rels.size());
    for (size_t i = 0; i < rels.size(); ++i) {
      if (found[i]) {
        out.push_back(std::move(found[i]));
      } else {
        out.push_back(Shared(root, rels[i], [&]() { return derive(i); }));
      }
    }
    return out;
  }

  // Drops every kept value.
  void Clear() {
    std::lock_guard<std::mutex> hold(mu_);
    kept_.clear();
  }

 private:
  static std::string keyOf(const std::string& root, const std::string& rel) {
    std::string key = root;
    key.push_back('\0');
    key += rel;
    return key;
  }

  const size_t limit_;
  FileWatch& watch_;
  std::mutex mu_;
  std::map<std::string, std::pair<FileMark, std::shared_ptr<const V>>> kept_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_FILEMEMO_H_
