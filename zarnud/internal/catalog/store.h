// Store keeps the prompts a user authors through the daemon, beside the
// prompt catalogue that zarnu-tools carries (the base): "registry.json"
// describes every authored prompt and its versions, and each version's
// text lies in "templates/<id>-<version>.md". The overlay may add and
// never shadow: a new id must not be in the base, a new version must be
// neither in the base for its id nor already in the overlay, and content
// is written once per version, which then only moves from draft to
// published and may be marked deprecated.
//
// Every operation holds the store's mutex for its whole run and reads the
// registry afresh; a change writes the template first, then the registry
// through the file seam (a synced ".tmp", a rename, a synced folder), so
// a reader or a crash sees the old registry or the new one. The registry
// is not locked against other processes. Lock order: the store's mutex,
// then the base's own. Safe from several threads.
//
//   catalog::Store store(home + "/catalog", &base);
//   base::Result<catalog::Artifact> a = store.Create({.id = "scene-tone", .content = "..."});
//   if (base::Is(a.error(), catalog::ErrShadowsBase())) { ... }
#ifndef ZARNUD_INTERNAL_CATALOG_STORE_H_
#define ZARNUD_INTERNAL_CATALOG_STORE_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace zarnud::catalog {

// "identity exists in the embedded base; the overlay may add, never shadow"
const base::Error& ErrShadowsBase();
// "version already exists; author a new version instead of editing one"
const base::Error& ErrVersionExists();
// "not found in the authoring overlay"
const base::Error& ErrNotInOverlay();
// "version is already published"
const base::Error& ErrAlreadyPublished();

// The status words of a version.
inline constexpr char kStatusDraft[] = "draft";
inline constexpr char kStatusPublished[] = "published";

// One version of an authored prompt.
struct Version {
  std::string version;      // "version": as the author gave it
  std::string file;         // "file": "templates/<id>-<version>.md"
  bool deprecated = false;  // "deprecated", always written
  std::string status;       // "status": kStatusDraft or kStatusPublished

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const Version&) const = default;
};

// One authored prompt (or the overlay versions of a base prompt).
struct Artifact {
  std::string description;                      // "description"
  std::string type;                             // "type"
  std::string domain;                           // "domain"
  std::string template_file;                    // "templateFile": the first version's
  std::string schema_file;                      // "schemaFile": kept as read
  std::string version;                          // "version": latest published; always written
  std::vector<Version> versions;                // "versions", ascending by version order
  std::vector<std::string> required_variables;  // "requiredVariables"
  std::vector<std::string> optional_variables;  // "optionalVariables"
  std::string output_format;                    // "outputFormat"

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const Artifact&) const = default;
};

// What the base catalogue is asked.
class Base {
 public:
  virtual ~Base() = default;
  // Whether the base has a prompt with this id.
  virtual base::Result<bool> HasArtifact(const std::string& id) = 0;
  // Whether the base has this version of this id.
  virtual base::Result<bool> HasVersion(const std::string& id, const std::string& version) = 0;
};

// The arguments of Create.
struct NewArtifact {
  std::string id;
  std::string description;
  std::string type;
  std::string domain;
  std::string content;
  std::vector<std::string> required_variables;
  std::vector<std::string> optional_variables;
  std::string output_format;
};

class Store {
 public:
  // The overlay in dir; base may be null (nothing is checked against it,
  // and Update of an id the overlay lacks fails).
  Store(std::string dir, Base* base);

  // Every authored prompt by id; empty before the first Create or Update.
  base::Result<std::map<std::string, Artifact>> List();
  // The text of a version: "%q: %w" or "%s@%s: %w" of ErrNotInOverlay.
  base::Result<std::string> Content(const std::string& id, const std::string& version);
  // A new prompt with its version "1.0.0" as a draft. "id is required",
  // "content is required", "check base: %w", "%q: %w" of ErrShadowsBase or
  // ErrVersionExists.
  base::Result<Artifact> Create(const NewArtifact& a);
  // Adds a draft version to an overlay prompt, or to a base prompt the
  // overlay lacks. "version is required", "content is required", "check
  // base: %w", "%s@%s: %w" of ErrShadowsBase or ErrVersionExists (also for
  // a version whose file another version already names), "%q: %w" of
  // ErrNotInOverlay.
  base::Result<Version> Update(const std::string& id, const std::string& version, const std::string& content);
  // Marks a draft published: ErrNotInOverlay, ErrAlreadyPublished.
  base::Result<Version> Publish(const std::string& id, const std::string& version);
  // Marks a version deprecated (again is no error): ErrNotInOverlay.
  base::Result<Version> Deprecate(const std::string& id, const std::string& version);

  const std::string& dir() const { return dir_; }

 private:
  struct Registry;
  base::Result<Registry> load() const;
  base::Error save(const Registry& reg) const;
  base::Result<std::string> writeTemplate(const std::string& id, const std::string& version,
                                          const std::string& content) const;
  base::Result<Version> mutateVersion(const std::string& id, const std::string& version, bool publish);

  std::string dir_;
  Base* base_;
  std::mutex mu_;
};

// Orders version texts by their numeric major, minor and patch (a leading
// "v" dropped, a piece that is not a number and those after it read as 0),
// then as byte strings: negative, 0 or positive.
int compareSemver(const std::string& a, const std::string& b);

// The greatest published, not deprecated version; "" when there is none.
std::string latestPublished(const std::vector<Version>& versions);

}  // namespace zarnud::catalog

#endif  // ZARNUD_INTERNAL_CATALOG_STORE_H_
