// The declarative description of a record's JSON form: one list of fields,
// each with its JSON name, its marks and the member it reads and fills. The
// encoder and the strict decoder both work from this list, so a document type
// is a struct plus a short description:
//
//   struct Run {
//     std::string id;
//     int64_t seq = 0;
//     std::vector<std::string> notes;
//     static const jsonx::RecordDesc& JsonFields();
//   };
//   const jsonx::RecordDesc& Run::JsonFields() {
//     static const auto* d = new jsonx::RecordDesc({
//         jsonx::Field("id", &Run::id),
//         jsonx::Field("seq", &Run::seq, jsonx::kOmitZero),
//         jsonx::Field("notes", &Run::notes, jsonx::kOmitEmpty),
//     });
//     return *d;
//   }
//
// Members are written in the order of the list; the fields of an embedded
// record (jsonx::Embed) are written in its place as the outer record's own.
// A RecordDesc is immutable after construction and safe from several threads.
#ifndef TOLQPROTOCOL_JSONX_FIELDS_H_
#define TOLQPROTOCOL_JSONX_FIELDS_H_

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jsonx {

class Writer;
class Reader;

// How one C++ type is written, read and tested for emptiness; one static
// instance per type (see codec.h).
struct TypeOps {
  void (*encode)(Writer& w, const void* value);
  void (*decode)(Reader& r, void* value);
  // Whether the value would be written as null, "", {} or [] (in the
  // standard encoding: also 0 and false).
  bool (*is_empty)(const void* value, bool standard);
  // Whether the value is its type's zero value.
  bool (*is_zero)(const void* value);
  // For records, gives their description; null for other types.
  const class RecordDesc& (*record)();
};

template <class T>
const TypeOps& OpsFor();

// Field marks; combine with |.
enum Mark : unsigned {
  kNoMark = 0,
  // Left out when it would be written as null, "", {} or [].
  kOmitEmpty = 1u << 0,
  // Left out when it holds its type's zero value.
  kOmitZero = 1u << 1,
  // Never written and never read.
  kSkip = 1u << 2,
  // An embedded record whose fields stand in the outer record (internal).
  kEmbedded = 1u << 3,
};

// One field: a JSON name, marks, and the member it stands for.
struct FieldDesc {
  std::string_view name;
  unsigned marks = 0;
  const TypeOps* ops = nullptr;
  // Gives the member's address within a record.
  void* (*access)(const FieldDesc& self, void* record) = nullptr;
  alignas(8) unsigned char member[16] = {};
};

namespace internal {
template <class T, class M>
void* AccessMember(const FieldDesc& self, void* record) {
  M T::*ptr;
  std::memcpy(&ptr, self.member, sizeof ptr);
  return &(static_cast<T*>(record)->*ptr);
}
}  // namespace internal

// Describes the member `member` of T written under `name`.
template <class T, class M>
FieldDesc Field(std::string_view name, M T::*member, unsigned marks = kNoMark) {
  static_assert(sizeof(M T::*) <= sizeof(FieldDesc::member));
  FieldDesc f;
  f.name = name;
  f.marks = marks;
  f.ops = &OpsFor<M>();
  f.access = &internal::AccessMember<T, M>;
  std::memcpy(f.member, &member, sizeof member);
  return f;
}

// Describes an embedded record whose fields are written as T's own.
template <class T, class M>
FieldDesc Embed(M T::*member) {
  FieldDesc f = Field(std::string_view(), member, kEmbedded);
  return f;
}

// A record's fields, flattened through embedded records, with name lookup.
class RecordDesc {
 public:
  // One field as the record sees it: the chain of members from the record
  // down to the field (more than one step through embedded records).
  struct Leaf {
    std::string_view name;
    unsigned marks;
    const TypeOps* ops;
    std::vector<const FieldDesc*> path;
    // The name as a JSON string, quotes included, when it needs no escape in
    // either encoding; empty otherwise.
    std::string quoted;
    // The field's address within a record of the described type.
    void* Address(void* record) const;
    const void* Address(const void* record) const { return Address(const_cast<void*>(record)); }
  };

  explicit RecordDesc(std::vector<FieldDesc> fields);
  RecordDesc(const RecordDesc&) = delete;
  RecordDesc& operator=(const RecordDesc&) = delete;

  // The fields in writing order.
  const std::vector<Leaf>& leaves() const { return leaves_; }
  // The field named exactly name, or -1.
  int Find(std::string_view name) const;
  // The field whose name equals name without regard to letter case, or -1.
  int FindFolded(std::string_view name) const;

 private:
  void Flatten(const std::vector<FieldDesc>& fields, std::vector<const FieldDesc*>& prefix, int depth,
               std::vector<int>& depths);

  std::vector<FieldDesc> fields_;
  std::vector<Leaf> leaves_;
  std::unordered_map<std::string_view, int> exact_;
  std::unordered_map<std::string, int> folded_;
};

// Folds a member name for case-insensitive matching.
std::string FoldName(std::string_view name);

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_FIELDS_H_
