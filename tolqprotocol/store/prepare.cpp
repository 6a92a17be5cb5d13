/*
 * Does the work behind the templates in prepare.h through the function pointers of a DocType, so
 * the steps are compiled once and not per document type. PrepareErased runs the cheap checks
 * first, then stamps, validates and encodes, and returns at the first failure.
 */
#include "tolqprotocol/store/prepare.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/keys.h"

namespace tolq::internal {

std::shared_ptr<void> StampedCopyErased(const DocType& type, const void* doc) {
  std::shared_ptr<void> copy = type.copy(doc);
  if (type.stamp != nullptr) type.stamp(copy.get());
  return copy;
}

KeySet PreservedSetErased(const DocType& type, const void* doc) {
  KeySet keys;
  if (type.preserved_keys == nullptr) return keys;
  for (std::string& key : type.preserved_keys(doc)) keys.insert(std::move(key));
  return keys;
}

// The check runs one way: with preserved {"a"}, a document reporting a and b is refused for b,
// while one that has dropped a passes.
base::Error CheckPreservationErased(const DocType& type, const void* doc, const KeySet& preserved,
                                    const Registration& reg) {
  if (type.preserved_keys == nullptr) return base::Error();
  for (const std::string& key : type.preserved_keys(doc)) {
    if (preserved.count(key) == 0) {
      return base::Errorf("tolq: %w: %s carries %q, which no read supplied; adopting it takes an RFC (RFC 0030 §4.5)",
                          ErrMintedKey(), reg.kind, key);
    }
  }
  return base::Error();
}

base::Result<std::string> PrepareErased(const base::Context& ctx, Class op, std::string_view key, const DocType& type,
                                        const void* doc, const KeySet& preserved, const Registration& reg) {
  if (doc == nullptr) return base::Errorf("tolq: %w: %s", ErrNilDocument(), reg.kind);
  if (reg.write_class != op) {
    return base::Errorf("tolq: %w: %s is %s, this operation is %s-only", ErrWriteClass(), reg.kind,
                        String(reg.write_class), String(op));
  }
  if (base::Error err = validateKey(key, reg)) return err;
  // The context is looked at once, before the costly steps; a later cancellation does not stop
  // this call.
  if (base::Error err = ctx.Err()) return err;
  // Without a stamp the copy would equal the document: validate and encode
  // the document itself, which neither step changes.
  std::shared_ptr<void> stamped;
  // stamped is declared outside the branch because it owns the copy that target points to until
  // the encoding is done.
  const void* target = doc;
  if (type.stamp != nullptr) {
    stamped = StampedCopyErased(type, doc);
    target = stamped.get();
  }
  if (base::Error err = type.validate(target)) {
    // An error that already wraps ErrNotConform passes unchanged, so the prefix is not added
    // twice; of another error only the text is kept.
    if (base::Is(err, ErrNotConform())) return err;
    return base::Errorf("tolq: %w: %s", ErrNotConform(), err.message());
  }
  if (base::Error err = CheckPreservationErased(type, target, preserved, reg)) return err;
  jsonx::EncodeOptions options;
  options.indent = "  ";
  base::Result<std::string> bytes = jsonx::MarshalOps(*type.json, target, options);
  if (!bytes.ok()) return base::Errorf("tolq: encoding %s: %w", reg.kind, bytes.error());
  std::string out = std::move(*bytes);
  out += '\n';
  return out;
}

}  // namespace tolq::internal
