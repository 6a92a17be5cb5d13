// Test support of the story-data layer: the library's document types bound
// once, the sample screenplay imported by the built zarnu-tools, small
// packages committed from the read model's test story, and the change
// template of the layer's writes. For tests and benchmarks only; not
// thread-safe.
//
//   tolqdatatest::BindTypes();
//   base::Result<std::string> root = tolqdatatest::ImportSample(dir.path());
#ifndef ZARNUD_INTERNAL_TOLQDATA_TOLQDATA_TESTING_H_
#define ZARNUD_INTERNAL_TOLQDATA_TOLQDATA_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"

namespace tolqdatatest {

// Binds every document type of the library and installs the media checks
// (once per process); the library's own test packages bind the same way.
void BindTypes();

// "sample.tolq" under dir, imported from the repository's sample
// screenplay by the built zarnu-tools (`parser parse --output`); the tool's
// error output when it fails.
base::Result<std::string> ImportSample(const std::string& dir);

// Casts every character of the package at root to casting and its narrator
// to narrator_profile_id, each write a story change of its own made by
// change; the package's read model after it, or the first failure.
base::Result<tolq::Model> CastEveryVoice(const std::string& root, const tolq::CharacterCasting& casting,
                                         const std::string& narrator_profile_id,
                                         const std::function<tolq::LedgerChange()>& change);

// The template of an authored edit numbered n: "change_" and n, a time and
// the actor "ana".
tolq::LedgerChange Change(uint64_t n);

// Decodes the document of type T at path in s, lets edit change it and
// stores it back.
template <class T>
void EditDocument(readmodeltest::Story& s, const std::string& path, const std::function<void(T&)>& edit) {
  T doc;
  if (base::Error err = jsonx::Unmarshal(s.files.at(path), &doc)) {
    ADD_FAILURE() << path << ": " << err.message();
    return;
  }
  edit(doc);
  s.files[path] = readmodeltest::Encode(doc);
}

// Collects the lines a package's log receives while it lives: set is the
// package's SetLog, given a collector now and an empty function at the end.
class CapturedLog {
 public:
  using LogFunc = std::function<void(const std::string&)>;
  explicit CapturedLog(std::function<void(LogFunc)> set);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::vector<std::string> lines;

 private:
  std::function<void(LogFunc)> set_;
};

// How a StoryPackage holds its files: committed as a first import, or
// written plainly without a ledger.
enum class Form { kCommitted, kWritten };

// The read model's small test story with a screenplay view (which every
// commit needs), changed by edit when given (its index and composition are
// stored back), in a fresh package in the given form.
class StoryPackage {
 public:
  explicit StoryPackage(const std::function<void(readmodeltest::Story&)>& edit = {}, Form form = Form::kCommitted);
  const std::string& root() const { return dir_.path(); }
  const readmodeltest::Story& story() const { return story_; }
  // The error of the import; none when it committed or was written.
  const base::Error& imported() const { return imported_; }

 private:
  base::ScopedTempDir dir_;
  readmodeltest::Story story_;
  base::Error imported_;
};

}  // namespace tolqdatatest

#endif  // ZARNUD_INTERNAL_TOLQDATA_TOLQDATA_TESTING_H_
