/*
 * Keeps the document kinds, the path patterns that recognise their files and the types bound to
 * them. Register settles and checks a registration, derives its patterns by running the kind's own
 * path function on placeholder keys, and appends a row; Bind then ties a type to that row, so a
 * kind must be registered before its types. Rows are never removed or reordered, which keeps the
 * indexes in both maps valid as the vector grows. Writers hold the mutex exclusively, while
 * lookups share it and hand out registrations as copies.
 */
#include "tolqprotocol/store/registry.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {

namespace {

// Stands for one key part while a kind's path pattern is built; it cannot
// occur in a path function's fixed parts.
constexpr char kPlaceholder = '\x01';

// Callers rely on this not returning: Bind, for one, uses its iterator right after the check for
// end.
[[noreturn]] void Refuse(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Whether name matches the one-segment pattern, where '*' stands for any run
// of bytes.
bool MatchSegment(std::string_view pattern, std::string_view name) {
  // Only the latest '*' is remembered: star is its place in the pattern, resume the name position
  // its run currently ends at. On a mismatch the run takes one more byte and matching restarts
  // behind the star. For "a*c" on "abcc" the run grows from "" to "b" to "bc", and then the last
  // 'c' fits.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Remaining stars stand for empty runs, so "scene_*" accepts "scene_"; any other remaining byte
  // means the name ended too soon.
  return p == pattern.size();
}

// Whether path matches pattern segment by segment ('*' never crosses '/').
bool MatchPath(std::string_view pattern, std::string_view path) {
  while (true) {
    const size_t ps = pattern.find('/');
    const size_t ns = path.find('/');
    if ((ps == std::string_view::npos) != (ns == std::string_view::npos)) return false;
    if (!MatchSegment(pattern.substr(0, ps), path.substr(0, ns))) return false;
    if (ps == std::string_view::npos) return true;
    pattern.remove_prefix(ps + 1);
    path.remove_prefix(ns + 1);
  }
}

// The key parts a pattern is built from: each prefix (or nothing) followed
// by the placeholder.
std::vector<std::string> PatternParts(const std::vector<std::string>& prefixes) {
  std::vector<std::string> parts;
  if (prefixes.empty()) parts.push_back(std::string(1, kPlaceholder));
  for (const std::string& p : prefixes) parts.push_back(p + kPlaceholder);
  return parts;
}

// The path patterns of a registration, relative to an empty root: one per
// combination of accepted prefixes.
std::vector<std::string> PathPatterns(const Registration& reg) {
  std::vector<std::string> keys;
  if (!reg.composite_prefixes.empty()) {
    // One empty head gives the first round something to extend. Each round then crosses the heads
    // with the segment's parts: {"scene_"} and {"take_", "alt_"} give two keys, a scene part
    // joined by "/" to a take part or an alt part.
    keys.push_back("");
    for (size_t i = 0; i < reg.composite_prefixes.size(); ++i) {
      std::vector<std::string> next;
      for (const std::string& head : keys) {
        for (const std::string& part : PatternParts(reg.composite_prefixes[i])) {
          next.push_back(i == 0 ? part : head + "/" + part);
        }
      }
      keys = std::move(next);
    }
  } else if (reg.key_rule != nullptr) {
    // A rule is a function and cannot be turned into a pattern, so one placeholder stands for the
    // whole key; a matching path does not prove that the rule accepts its key.
    keys.push_back(std::string(1, kPlaceholder));
  } else if (!reg.key_prefixes.empty()) {
    keys = PatternParts(reg.key_prefixes);
  } else {
    keys.push_back("");
  }
  std::vector<std::string> patterns;
  for (const std::string& key : keys) {
    std::string path = reg.path("", key);
    // An empty path adds no pattern, so KindOfPath cannot find the kind through that key.
    if (path.empty()) continue;
    for (char& c : path) {
      if (c == kPlaceholder) c = '*';
    }
    patterns.push_back(std::move(path));
  }
  return patterns;
}

}  // namespace

std::string String(Class c) {
  switch (c) {
    case Class::kDurable:
      return "durable";
    case Class::kDerived:
      return "derived";
    case Class::kWriteOnce:
      return "write-once";
    case Class::kAppendOnly:
      return "append-only";
  }
  return "unknown";
}

RegistrationOption WithKeyRule(KeyRule rule) {
  return [rule](Registration& reg) { reg.key_rule = rule; };
}

RegistrationOption WithCompositeKey(std::vector<std::vector<std::string>> segments) {
  // The assignment replaces earlier prefixes instead of adding to them, so the last such option
  // wins. The captured list is copied, not moved, and the option can be applied again.
  return [segments = std::move(segments)](Registration& reg) { reg.composite_prefixes = segments; };
}

std::string RegistrationRefusal(const Registration& reg) {
  if (reg.key_rule != nullptr && !reg.key_prefixes.empty()) {
    return base::Sprintf("tolqprotocol: registration for Kind %q declares both a key rule and key prefixes", reg.kind);
  }
  if (!reg.composite_prefixes.empty() && (reg.key_rule != nullptr || !reg.key_prefixes.empty())) {
    return base::Sprintf(
        "tolqprotocol: registration for Kind %q declares a composite key alongside a key rule or key prefixes",
        reg.kind);
  }
  if (reg.schema.empty() || reg.path == nullptr) {
    return base::Sprintf("tolqprotocol: registration for Kind %q is incomplete", reg.kind);
  }
  return "";
}

void KindRegistry::Register(Registration reg, const std::vector<RegistrationOption>& options) {
  // Options run before the check because they can create the conflict it looks for, such as a key
  // rule added to a registration with prefixes. They change only this by-value copy.
  for (const RegistrationOption& option : options) option(reg);
  if (std::string refusal = RegistrationRefusal(reg); !refusal.empty()) Refuse(refusal);
  // Built before the lock is taken, so the kind's path function does not run under it, and before
  // reg is moved into its row.
  std::vector<std::string> patterns = PathPatterns(reg);
  std::unique_lock lock(mu_);
  if (by_kind_.count(reg.kind) != 0) {
    Refuse(base::Sprintf("tolqprotocol: Kind %q is registered twice", reg.kind));
  }
  // The size before the push is the index the new row will get. The name is copied into the map
  // first, since the next line moves reg away.
  by_kind_.emplace(reg.kind, rows_.size());
  rows_.push_back(Row{std::move(reg), std::move(patterns), nullptr});
}

void KindRegistry::Bind(std::type_index type, const DocType& doc, std::string_view kind) {
  std::unique_lock lock(mu_);
  // Tested before the kind, so a type bound a second time to an unknown kind is reported as
  // registered twice.
  if (by_type_.count(type) != 0) {
    Refuse(base::Sprintf("tolqprotocol: %s is registered twice", TypeName(type)));
  }
  auto it = by_kind_.find(kind);
  if (it == by_kind_.end()) {
    Refuse(base::Sprintf("tolqprotocol: %s is bound to Kind %q, which has no registration", TypeName(type), kind));
  }
  Row& row = rows_[it->second];
  // Later types leave this alone. Only the address of doc is stored, so the object must live as
  // long as the registry.
  if (row.first_type == nullptr) row.first_type = &doc;
  by_type_.emplace(type, Bound{it->second, &doc});
}

base::Result<Registration> KindRegistry::Lookup(std::type_index type) const {
  {
    std::shared_lock lock(mu_);
    auto it = by_type_.find(type);
    // The copy is made while the shared lock is held; the error below is formatted after its
    // release.
    if (it != by_type_.end()) return rows_[it->second.row].reg;
  }
  return base::Errorf("tolqprotocol: %w: %s", ErrNotRegistered(), TypeName(type));
}

std::optional<Registration> KindRegistry::LookupKind(std::string_view kind) const {
  std::shared_lock lock(mu_);
  auto it = by_kind_.find(kind);
  if (it == by_kind_.end()) return std::nullopt;
  return rows_[it->second].reg;
}

const DocType* KindRegistry::TypeOfKind(std::string_view kind) const {
  std::shared_lock lock(mu_);
  auto it = by_kind_.find(kind);
  // Null means either an unknown kind or, from the return below, a registered kind with no type
  // yet.
  if (it == by_kind_.end()) return nullptr;
  return rows_[it->second].first_type;
}

std::vector<Registration> KindRegistry::Kinds() const {
  std::shared_lock lock(mu_);
  std::vector<Registration> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_) out.push_back(row.reg);
  return out;
}

std::optional<Kind> KindRegistry::KindOfPath(std::string_view rel) const {
  std::shared_lock lock(mu_);
  // Rows are tried in registration order, so when patterns of two kinds overlap the earlier kind
  // gets the path.
  for (const Row& row : rows_) {
    for (const std::string& pattern : row.patterns) {
      if (MatchPath(pattern, rel)) return row.reg.kind;
    }
  }
  return std::nullopt;
}

KindRegistry& Registry() {
  // Never deleted, so code that runs during static destruction can still use it; the language
  // makes the first initialisation thread-safe.
  static KindRegistry* const registry = new KindRegistry;
  return *registry;
}

std::string TypeName(std::type_index type) {
  int status = 0;
  // With a null buffer the function allocates the result with malloc, hence free below and not
  // delete. On failure the raw name from type_info is returned.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return type.name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

}  // namespace tolq
