// The result store: analysis results kept outside the story package, one
// JSON file per result under a root folder, addressed by a key derived from
// the result. PutResult writes a key once (the same result again is
// harmless, a different one is refused); ReplaceResult writes over it.
// Nothing is opened or held between calls and nothing takes a lock.
//
//   tools::artifacts::FSStore store = tools::artifacts::NewFSStore(root);
//   auto key = tools::artifacts::KeyForResult(tools::artifacts::PrefixForJob("character-journey"), r);
//   if (!key.ok()) return key.error();
//   if (base::Error err = store.PutResult(ctx, *key, r)) return err;
#ifndef TOOLS_ARTIFACTS_ARTIFACTS_H_
#define TOOLS_ARTIFACTS_ARTIFACTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace tools::artifacts {

// A "/"-separated path relative to the store's root, ending ".json".
using Key = std::string;
// The leading part shared by the keys of one job, ending "/".
using Prefix = std::string;
// The kind of entity a result is about ("character").
using EntityType = std::string;

// One analysis result. The envelope is the result document, a JSON object.
struct Result {
  std::string Kind;        // required
  std::string EntityType;  // required when EntityID is set
  std::string EntityID;    // empty for a result about the whole package
  std::string OutputPath;  // package-relative, "/"-separated; required
  std::string Envelope;    // JSON object bytes; required
  std::string Model;       // may be empty
  base::Time RunAt;        // producers store the current time in UTC
  // SHA-256 (hex) of the inputs the result was made from; empty when the
  // producer records none. A stored result whose digest differs from the
  // current inputs' is stale.
  std::string InputDigest;

  // The first failing check of: kind, output path, envelope present,
  // envelope a JSON object (or null), entity type with an entity id; then
  // the output path (CheckOutputPath) and the entity id (one path segment).
  base::Error Validate() const;
  // SHA-256 of the envelope bytes, 64 lowercase hexadecimal digits.
  std::string Digest() const;
};

// One entry of a listing, taken from the stored result.
struct Ref {
  std::string Key;
  std::string OutputPath;
  std::string EntityID;
  std::string EntityType;
};

// "artifact not found": no readable stored result under the key.
const base::Error& ErrArtifactNotFound();
// "artifact conflict": a different result is stored under the key.
const base::Error& ErrArtifactConflict();

// "analysis-artifacts/" + job + "/".
Prefix PrefixForJob(std::string_view job);

// prefix + kind + "/" + entity type + "/" + entity id + ".json", or
// prefix + kind + ".json" without an entity id. Fails with "artifact prefix
// required" or the result's Validate error.
base::Result<Key> KeyForResult(const Prefix& prefix, const Result& result);

// Refuses an output path that could leave the package it is written into:
// an absolute path or one with a ".." segment ("result output path %q leaves
// the package"). Writers of stored output paths apply it before writing.
base::Error CheckOutputPath(std::string_view output_path);

// Whether both hold the same texts, the same envelope bytes, the same input
// digest and RunAt values that denote the same instant.
bool SameResult(const Result& a, const Result& b);

// The interface of a result store.
class Store {
 public:
  virtual ~Store() = default;
  // The stored result under key; ErrArtifactNotFound when absent or unreadable.
  virtual base::Result<Result> GetResult(const base::Context& ctx, const Key& key) const = 0;
  // The Ref of every readable stored result under prefix, depth first,
  // entries of each folder in lexical order.
  virtual base::Result<std::vector<Ref>> ListResults(const base::Context& ctx, const Prefix& prefix) const = 0;
  // Stores result under key; nothing is written when the same result is
  // stored; ErrArtifactConflict when a different one is.
  virtual base::Error PutResult(const base::Context& ctx, const Key& key, const Result& result) const = 0;
  // Stores result under key whatever is stored there; nothing is written
  // when the same result is stored.
  virtual base::Error ReplaceResult(const base::Context& ctx, const Key& key, const Result& result) const = 0;
};

// A Store over a folder. Keys and prefixes that would leave the root are
// refused ("FSStore: key %q leaves the store root").
class FSStore final : public Store {
 public:
  explicit FSStore(std::string root) : root_(std::move(root)) {}
  const std::string& root() const { return root_; }

  base::Result<Result> GetResult(const base::Context& ctx, const Key& key) const override;
  base::Result<std::vector<Ref>> ListResults(const base::Context& ctx, const Prefix& prefix) const override;
  base::Error PutResult(const base::Context& ctx, const Key& key, const Result& result) const override;
  base::Error ReplaceResult(const base::Context& ctx, const Key& key, const Result& result) const override;

 private:
  base::Error put(const base::Context& ctx, const Key& key, const Result& result, bool replace) const;
  std::string root_;
};

// An FSStore rooted at root.
FSStore NewFSStore(std::string root);

// The stored-file form of a result: members in order, two-space indent, the
// envelope in base64, runAt in UTC without trailing zeros, no final newline.
base::Result<std::string> EncodeStored(const Result& result);
// Reads a stored file; unknown members are ignored.
base::Result<Result> DecodeStored(std::string_view bytes);

}  // namespace tools::artifacts

#endif  // TOOLS_ARTIFACTS_ARTIFACTS_H_
