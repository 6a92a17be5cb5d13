// What the document store knows of one document type: how to make, copy,
// encode, decode and validate a value of it, and which optional members of
// the document contract it provides (Stamp, PreservedKeys,
// ValidatePackageEvidence), found with concepts when the type is bound.
// BindDocumentType ties a type to its catalogue row; the start-up code
// (library.h) calls it for every document type of the library, tests for
// their stand-ins. The descriptors are immutable; everything here is safe
// from several threads.
//
//   tolq::BindDocumentType<SceneDocument>("story/scene");
#ifndef TOLQPROTOCOL_STORE_DOCTYPE_H_
#define TOLQPROTOCOL_STORE_DOCTYPE_H_

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/jsonx/codec.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/registry.h"

namespace tolq {

// A document type: validated, copyable, default-constructible and written
// and read by jsonx (a field list or its own JSON form).
template <class T>
concept Document = std::default_initializable<T> && std::copy_constructible<T> &&
    (jsonx::Record<T> || jsonx::OwnForm<T>)&&requires(const T& doc) {
  { doc.Validate() } -> std::same_as<base::Error>;
};

// Sets, on a copy about to be written, the values the library writes itself.
template <class T>
concept Stamper = requires(T& doc) {
  doc.Stamp();
};

// Reports, sorted, the top-level keys it read but does not model.
template <class T>
concept Preserving = requires(const T& doc) {
  { doc.PreservedKeys() } -> std::convertible_to<std::vector<std::string>>;
};

// Checks the document against other files of its package before a write.
template <class T>
concept PackageEvidenceValidator = requires(const T& doc, const base::Context& ctx, const std::string& root) {
  { doc.ValidatePackageEvidence(ctx, root) } -> std::same_as<base::Error>;
};

// The type-erased operations of one document type. Values are held as
// std::shared_ptr<void> that own a T.
struct DocType {
  std::string name;
  const jsonx::TypeOps* json = nullptr;
  std::shared_ptr<void> (*make)() = nullptr;
  std::shared_ptr<void> (*copy)(const void* doc) = nullptr;
  base::Error (*validate)(const void* doc) = nullptr;
  // Null when the type provides no such member.
  void (*stamp)(void* doc) = nullptr;
  std::vector<std::string> (*preserved_keys)(const void* doc) = nullptr;
  base::Error (*package_evidence)(const void* doc, const base::Context& ctx, const std::string& root) = nullptr;
};

// The descriptor of T, made once.
template <Document T>
const DocType& DocTypeOf() {
  static const DocType* const d = [] {
    auto* t = new DocType;
    t->name = TypeName(typeid(T));
    t->json = &jsonx::OpsFor<T>();
    t->make = [] { return std::shared_ptr<void>(std::make_shared<T>()); };
    t->copy = [](const void* doc) { return std::shared_ptr<void>(std::make_shared<T>(*static_cast<const T*>(doc))); };
    t->validate = [](const void* doc) { return static_cast<const T*>(doc)->Validate(); };
    if constexpr (Stamper<T>) {
      t->stamp = [](void* doc) { static_cast<T*>(doc)->Stamp(); };
    }
    if constexpr (Preserving<T>) {
      t->preserved_keys = [](const void* doc) {
        return std::vector<std::string>(static_cast<const T*>(doc)->PreservedKeys());
      };
    }
    if constexpr (PackageEvidenceValidator<T>) {
      t->package_evidence = [](const void* doc, const base::Context& ctx, const std::string& root) {
        return static_cast<const T*>(doc)->ValidatePackageEvidence(ctx, root);
      };
    }
    return t;
  }();
  return *d;
}

// Binds T to the catalogue row of kind in the process-wide registry; a type
// bound twice, or an unknown kind, aborts the program with the refusal.
template <Document T>
void BindDocumentType(std::string_view kind) {
  EnsureCatalogueRegistered();
  Registry().Bind(typeid(T), DocTypeOf<T>(), kind);
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_DOCTYPE_H_
