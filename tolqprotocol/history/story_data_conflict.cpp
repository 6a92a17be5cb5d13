/*
 * Builds the error reported when story files differ from the committed snapshot, and picks out the
 * paths that look like copies left by a file-sync tool. newStoryDataConflict passes each path to
 * syncConflictOriginal, which strips a recognised ending from the name and then looks on disk for
 * the file that remains. ToError joins the results: Text gives the message and Unwrap the causes,
 * and both branch on whether copies is empty, so the two agree.
 */
#include "tolqprotocol/history/story_data_conflict.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/servedcache.h"

namespace tolq {

const base::Error& ErrStoryDataDiffers() {
  static const base::Error* err = new base::Error(base::Error::New("tolq: story data differs from committed snapshot"));
  return *err;
}

const base::Error& ErrSyncConflictCopy() {
  static const base::Error* err =
      new base::Error(base::Error::New("tolq: a sync conflict copy sits beside a story file"));
  return *err;
}

const jsonx::RecordDesc& SyncConflictCopy::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("copy", &SyncConflictCopy::copy),
      jsonx::Field("original", &SyncConflictCopy::original),
  });
  return *d;
}

const jsonx::RecordDesc& StoryDataConflict::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("paths", &StoryDataConflict::paths),
      jsonx::Field("copies", &StoryDataConflict::copies, jsonx::kOmitEmpty),
  });
  return *d;
}

// When there are copies, the message names only them. Differing paths that are not copies are left
// out of the text but stay in paths, which travels in the payload.
std::string StoryDataConflict::Text() const {
  std::string joined;
  if (!copies.empty()) {
    for (const SyncConflictCopy& c : copies) {
      if (!joined.empty()) joined += "; ";
      joined += base::Sprintf("%s is another device's copy of %s", c.copy, c.original);
    }
    return base::Sprintf("%v: %s", ErrSyncConflictCopy(), joined);
  }
  for (const std::string& p : paths) {
    if (!joined.empty()) joined += ", ";
    joined += p;
  }
  return base::Sprintf("%v at %s", ErrStoryDataDiffers(), joined);
}

// The general cause is present in both cases, so a caller testing for ErrStoryDataDiffers() also
// catches conflicts that involve copies.
std::vector<base::Error> StoryDataConflict::Unwrap() const {
  if (!copies.empty()) return {ErrSyncConflictCopy(), ErrStoryDataDiffers()};
  return {ErrStoryDataDiffers()};
}

base::Error StoryDataConflict::ToError() const { return base::Error::WithPayload(Text(), *this, Unwrap()); }

namespace {

// Where the first conflict-copy ending of stem begins, or npos: a space and
// a parenthesised note with "conflicted copy" (no parentheses inside), or
// exactly "Case Conflict" or "Selective Sync Conflict".
size_t NoteEnding(std::string_view stem) {
  if (!stem.ends_with(")")) return std::string_view::npos;
  const size_t open = stem.rfind('(');
  // The check for open == 0 must come before stem[open - 1], which would otherwise read before the
  // start.
  if (open == std::string_view::npos || open == 0 || stem[open - 1] != ' ') return std::string_view::npos;
  // For "e1 (Case Conflict)", 18 characters with the parenthesis at 3, the note is the 13
  // characters from 4, and the function returns 2, the length of "e1".
  const std::string_view note = stem.substr(open + 1, stem.size() - open - 2);
  // rfind already rules out an inner "(", so only a stray ")" is left to reject, as in "a (b)
  // conflicted copy)".
  if (note.find(')') != std::string_view::npos) return std::string_view::npos;
  if (note.find("conflicted copy") == std::string_view::npos && note != "Case Conflict" &&
      note != "Selective Sync Conflict") {
    return std::string_view::npos;
  }
  return open - 1;
}

// Where a space and a final run of decimal digits begin, or npos.
size_t NumberEnding(std::string_view stem) {
  size_t i = stem.size();
  while (i > 0 && stem[i - 1] >= '0' && stem[i - 1] <= '9') --i;
  // "take 12" stops at i = 5 and returns 4, leaving "take". "take12" has no space before its
  // digits, and "12" is all digits, so neither matches.
  if (i == stem.size() || i == 0 || stem[i - 1] != ' ') return std::string_view::npos;
  return i - 1;
}

}  // namespace

std::optional<std::string> syncConflictOriginal(const std::string& root, std::string_view rel) {
  // These prefixes also guarantee a slash, so the rfind below always finds one.
  if (!rel.starts_with("story/") && !rel.starts_with("graph/") && !rel.starts_with("assets/")) return std::nullopt;
  // A path the catalogue recognises is a document in its own right, whatever its name ends in.
  if (documentKindOf(rel).has_value()) return std::nullopt;
  const size_t slash = rel.rfind('/');
  const std::string_view dir = rel.substr(0, slash + 1);
  const std::string_view name = rel.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  // A stem ends in either ")" or a digit, so at most one of the two finders gives a position.
  for (size_t start : {NoteEnding(stem), NumberEnding(stem)}) {
    // The ending must begin after the stem's first character.
    if (start == std::string_view::npos || start < 1) continue;
    std::string original(dir);
    original.append(stem.substr(0, start));
    original.append(ext);
    base::Result<FileInfo> st = statNoFollow(base::filepath::Join({root, original}));
    // The name alone proves nothing: "take 2.wav" may be an authored name, and counts as a copy
    // only if "take.wav" exists beside it. A failed stat means no match, not an error.
    if (st.ok() && (st->mode & S_IFMT) == S_IFREG) return original;
  }
  return std::nullopt;
}

StoryDataConflict newStoryDataConflict(const std::string& root, const std::vector<std::string>& paths) {
  StoryDataConflict c;
  c.paths = paths;
  for (const std::string& p : paths) {
    // A recognised copy is listed in copies and also remains in paths.
    if (std::optional<std::string> original = syncConflictOriginal(root, p)) {
      c.copies.push_back(SyncConflictCopy{p, std::move(*original)});
    }
  }
  return c;
}

}  // namespace tolq
