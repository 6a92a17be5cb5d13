/*
 * Turns a record's declared field list into a flat table that can be searched by name. Flatten
 * walks the list depth first, going into embedded records and noting how deep each field stands;
 * the constructor then drops shadowed names and indexes the rest. Find and FindFolded return
 * positions in that table, and Address leads from a record to the member behind an entry.
 */
#include "tolqprotocol/jsonx/fields.h"

#include "base/utf8.h"

namespace jsonx {

void* RecordDesc::Leaf::Address(void* record) const {
  void* p = record;
  // The path runs from the outer record inwards, and each step takes the address found by the one
  // before.
  for (const FieldDesc* f : path) p = f->access(*f, p);
  return p;
}

RecordDesc::RecordDesc(std::vector<FieldDesc> fields) : fields_(std::move(fields)) {
  std::vector<const FieldDesc*> prefix;
  std::vector<int> depths;
  Flatten(fields_, prefix, 0, depths);
  // A name that stands at several depths belongs to the shallowest field; the
  // deeper ones are neither written nor read.
  std::vector<Leaf> kept;
  // In a tie of depth the field listed first wins. A name at depth 0 beats the same name at depth
  // 1 even when the embedded record comes earlier.
  for (size_t i = 0; i < leaves_.size(); ++i) {
    bool shadowed = false;
    for (size_t j = 0; j < leaves_.size(); ++j) {
      if (i != j && leaves_[j].name == leaves_[i].name &&
          (depths[j] < depths[i] || (depths[j] == depths[i] && j < i))) {
        shadowed = true;
        break;
      }
    }
    if (!shadowed) kept.push_back(leaves_[i]);
  }
  leaves_ = std::move(kept);
  // Positions are taken only now, because dropping entries has shifted them. emplace keeps the
  // first entry, so of two names that fold alike the earlier one is found.
  for (size_t i = 0; i < leaves_.size(); ++i) {
    exact_.emplace(leaves_[i].name, static_cast<int>(i));
    folded_.emplace(FoldName(leaves_[i].name), static_cast<int>(i));
  }
}

void RecordDesc::Flatten(const std::vector<FieldDesc>& fields, std::vector<const FieldDesc*>& prefix, int depth,
                         std::vector<int>& depths) {
  for (const FieldDesc& f : fields) {
    if (f.marks & kSkip) continue;
    prefix.push_back(&f);
    if ((f.marks & kEmbedded) && f.ops->record != nullptr) {
      // The paths keep pointers into the embedded record's own list, so that description must
      // outlive this one.
      Flatten(f.ops->record().fields_, prefix, depth + 1, depths);
    } else {
      Leaf leaf{f.name, f.marks, f.ops, prefix, std::string()};
      bool simple = true;
      for (unsigned char c : f.name) {
        simple = simple && c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
      }
      if (simple) {
        leaf.quoted.reserve(f.name.size() + 2);
        leaf.quoted.append(1, '"').append(f.name.data(), f.name.size()).append(1, '"');
      }
      leaves_.push_back(std::move(leaf));
      depths.push_back(depth);
    }
    prefix.pop_back();
  }
}

int RecordDesc::Find(std::string_view name) const {
  auto it = exact_.find(name);
  return it == exact_.end() ? -1 : it->second;
}

int RecordDesc::FindFolded(std::string_view name) const {
  auto it = folded_.find(FoldName(name));
  return it == folded_.end() ? -1 : it->second;
}

std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    char32_t r;
    size_t len = base::DecodeRune(name.substr(i), &r);
    // The two non-ASCII letters whose simple case folding is ASCII.
    if (r == 0x212A) {
      out += 'k';
    } else if (r == 0x017F) {
      out += 's';
    } else {
      // Other non-ASCII characters stay as they are, so É and é do not match.
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace jsonx
