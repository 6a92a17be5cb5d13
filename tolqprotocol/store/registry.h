// The kind registry: for every document kind of a story package, its
// registration (name, write class, path function, schema file and key form),
// and for every document type of the library, the kind it is bound to.
//
// The registry is filled by the library's start-up code (InitLibrary in
// library.h registers the catalogue of catalogue.h and binds the document
// types); afterwards it is only read. A refused registration is a programming
// error: the program prints the refusal and aborts. Every method is safe from
// several threads.
//
//   base::Result<tolq::Registration> reg = tolq::Lookup<SceneDocument>();
//   if (!reg.ok()) return reg.error();     // wraps tolq::ErrNotRegistered()
//   std::string path = reg->path(root, key);
#ifndef TOLQPROTOCOL_STORE_REGISTRY_H_
#define TOLQPROTOCOL_STORE_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tolq {

struct DocType;  // doctype.h: what the store knows of one document type

// The write class of a kind: which generic operations admit it.
enum class Class : int {
  kDurable = 1,     // Load and Save; Create and UpdateOrCreate
  kDerived = 2,     // Get and Replace
  kWriteOnce = 3,   // none of the generic operations
  kAppendOnly = 4,  // none of the generic operations
};

// "durable", "derived", "write-once", "append-only"; "unknown" for any other
// value, zero included.
std::string String(Class c);

// The name of a document kind, such as "story/scene".
using Kind = std::string;

// The file path of the document with the given key in the package at root.
// Singleton kinds ignore the key.
using PathFunc = std::string (*)(std::string_view root, std::string_view key);

// A kind's own key check: no error for a usable key.
using KeyRule = base::Error (*)(std::string_view key);

// What the registry keeps for one kind. Exactly one key form applies: key
// prefixes, a key rule, composite prefixes, or none of them (a singleton,
// addressed by the empty key).
struct Registration {
  Kind kind;
  Class write_class{};  // zero ("unknown") until set
  PathFunc path = nullptr;
  // The file name of the kind's JSON Schema; never read by the store.
  std::string schema;
  // Single-identifier keys: one of these prefixes and a 26-character ULID.
  std::vector<std::string> key_prefixes;
  // Keys checked by a function of the kind (layout names).
  KeyRule key_rule = nullptr;
  // Keys of several identifiers joined by "/": the accepted prefixes of each
  // segment, in segment order.
  std::vector<std::vector<std::string>> composite_prefixes;
};

// A change applied to a registration while it is registered.
using RegistrationOption = std::function<void(Registration&)>;

// Sets the key rule.
RegistrationOption WithKeyRule(KeyRule rule);
// Sets the composite key prefixes, one list per segment.
RegistrationOption WithCompositeKey(std::vector<std::vector<std::string>> segments);

// The refusal message for a registration (after its options were applied),
// or "" when it may be registered. Duplicate types are refused by Bind.
std::string RegistrationRefusal(const Registration& reg);

// A set of kinds and the document types bound to them. The library uses the
// one process-wide instance, Registry(); tests may make their own.
class KindRegistry {
 public:
  KindRegistry() = default;
  KindRegistry(const KindRegistry&) = delete;
  KindRegistry& operator=(const KindRegistry&) = delete;

  // Applies the options in order to reg and records it. A refused
  // registration, or a second one of the same kind name, prints its message
  // and aborts the program.
  void Register(Registration reg, const std::vector<RegistrationOption>& options = {});

  // Binds a document type to the registered kind. A type bound twice, or a
  // kind that is not registered, prints the refusal and aborts. A kind may
  // carry several types (tests bind stand-ins); operations by kind use the
  // first one bound.
  void Bind(std::type_index type, const DocType& doc, std::string_view kind);

  // A copy of the registration bound to type; else an error
  // "tolqprotocol: tolq: document type is not registered: <type name>".
  base::Result<Registration> Lookup(std::type_index type) const;

  // The registration of a kind, whether or not a type is bound to it.
  std::optional<Registration> LookupKind(std::string_view kind) const;

  // The first document type bound to kind, or null.
  const DocType* TypeOfKind(std::string_view kind) const;

  // Every registered kind, in the order registered.
  std::vector<Registration> Kinds() const;

  // The first registered kind whose path pattern matches rel, a
  // package-relative path with "/" separators: the kind's path with each key
  // part written as its prefix and "*" ("*" alone without prefixes), "*"
  // never crossing a "/".
  std::optional<Kind> KindOfPath(std::string_view rel) const;

 private:
  struct Row {
    Registration reg;
    std::vector<std::string> patterns;
    const DocType* first_type = nullptr;
  };
  struct Bound {
    size_t row;
    const DocType* doc;
  };

  mutable std::shared_mutex mu_;
  std::vector<Row> rows_;
  std::map<std::string, size_t, std::less<>> by_kind_;
  std::map<std::type_index, Bound> by_type_;
};

// The process-wide registry.
KindRegistry& Registry();

// The registration bound to document type T in the process-wide registry.
template <class T>
base::Result<Registration> Lookup() {
  return Registry().Lookup(typeid(T));
}

// The readable name of a type, as in messages ("tolq::SceneDocument").
std::string TypeName(std::type_index type);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_REGISTRY_H_
