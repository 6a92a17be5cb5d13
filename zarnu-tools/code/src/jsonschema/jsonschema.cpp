/*
 * Compiles a decoded JSON Schema document into a tree of nodes, then walks a value against that
 * tree and gathers the failures. Compiler::Compile hands a registered document to the internal
 * compiler, which reserves nodes for the definitions, fills the root and then the definitions, and
 * links the references last. The finished Tree owns its nodes and is shared read-only with the
 * Schema. Schema::Validate runs check from the root with two path stacks, wraps the findings under
 * one root finding and flattens its leaves into the message of the error it returns.
 */
#include "zarnu-tools/code/src/jsonschema/jsonschema.h"

#include <cmath>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/reader.h"

namespace tools::jsonschema {

// One compiled schema object (or boolean schema).
struct Node {
  std::optional<bool> constant;  // a boolean schema: true accepts, false refuses
  std::vector<std::string> types;
  // Optional, because an empty "enum" list differs from an absent one: the empty list compiles and
  // then refuses every value.
  std::optional<std::vector<tolq::JsonValue>> enumeration;
  // Optional, so that "const": null, which demands a null, is told apart from no "const" at all.
  std::optional<tolq::JsonValue> constant_value;
  std::map<std::string, const Node*> properties;
  std::vector<std::string> required;
  // Null when the keyword is absent, and then members outside properties are accepted unchecked.
  const Node* additional = nullptr;
  const Node* items = nullptr;
  std::optional<int64_t> min_items, max_items, min_length, max_length;
  std::vector<const Node*> any_of;
  std::string ref;            // the local pointer, as written
  // Stays null until compileRoot has seen every reference; check follows it in place of the other
  // fields.
  const Node* ref_target = nullptr;
};

// The arena owns the nodes and the links between them are plain pointers, since a definition may
// refer to itself and owning links would form a cycle. Each node is allocated separately, so its
// address holds while the vector grows.
struct Tree {
  std::vector<std::unique_ptr<Node>> arena;
  const Node* root = nullptr;
};

namespace {

using tolq::JsonValue;
using Kind = tolq::JsonValue::Kind;

const std::set<std::string>& knownSchemas() {
  // Allocated once and kept for the life of the process, so no destructor can run while another
  // static object still needs the set at exit.
  static const auto* s = new std::set<std::string>{
      "https://json-schema.org/draft/2020-12/schema", "http://json-schema.org/draft-07/schema#",
      "http://json-schema.org/draft-07/schema"};
  return *s;
}

const std::set<std::string>& typeNames() {
  static const auto* s =
      new std::set<std::string>{"null", "boolean", "object", "array", "number", "string", "integer"};
  return *s;
}

// Used for messages, so a value that cannot be written becomes "?" and does not turn one failure
// into another.
std::string jsonText(const JsonValue& v) {
  std::string out;
  if (v.MarshalJSON(&out)) return "?";
  return out;
}

// Escapes one path segment for a JSON Pointer. Working character by character keeps the two
// escapes apart: "a/b" becomes "a~1b", while a literal "~1" becomes "~01" and cannot be read back
// as a slash.
std::string escapeSegment(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds one tree from one document. It keeps pointers into both the document and the tree, so
// both must outlive it; the finished nodes hold copies of the schema's values and need neither the
// compiler nor the document.
class compiler {
 public:
  explicit compiler(Tree* tree) : tree_(tree) {}

  base::Result<const Node*> compileRoot(const JsonValue& doc) {
    if (doc.kind == Kind::kObject) {
      // Every definition gets an empty node and an entry in defs_ before any schema is read. The
      // key is the escaped pointer a "$ref" has to spell, so a definition named "a/b" is found as
      // "#/$defs/a~1b".
      for (const char* defs : {"$defs", "definitions"}) {
        auto it = doc.object.find(defs);
        if (it == doc.object.end()) continue;
        if (it->second.kind != Kind::kObject) return fail({defs}, "must be an object");
        for (const auto& [name, def] : it->second.object) {
          Node* node = newNode();
          pending_defs_.push_back({node, &def, {defs, name}});
          defs_[std::string("#/") + defs + "/" + escapeSegment(name)] = node;
        }
      }
    }
    base::Result<const Node*> root = compile(doc, {}, true);
    if (!root.ok()) return root;
    // Definitions are filled even when nothing refers to them, so a bad keyword in an unused one
    // still fails the compilation. They count as non-root, which refuses "$id" and further
    // definitions inside them.
    for (const auto& d : pending_defs_) {
      if (base::Error err = fill(d.node, *d.doc, d.path, false)) return err;
    }
    // Linking comes last because filling the root and the definitions both add to refs_. A
    // reference can therefore name a definition that appears later, or the one that contains it.
    for (Node* n : refs_) {
      auto it = defs_.find(n->ref);
      if (it == defs_.end()) return base::Errorf("jsonschema: $ref %q names no local definition", n->ref);
      n->ref_target = it->second;
    }
    return root;
  }

 private:
  struct pendingDef {
    Node* node;
    const JsonValue* doc;
    std::vector<std::string> path;
  };

  Node* newNode() {
    tree_->arena.push_back(std::make_unique<Node>());
    return tree_->arena.back().get();
  }

  static base::Error fail(const std::vector<std::string>& path, std::string_view what) {
    return base::Errorf("jsonschema: %s: %s", Pointer(path), what);
  }

  base::Result<const Node*> compile(const JsonValue& doc, const std::vector<std::string>& path, bool root) {
    Node* node = newNode();
    if (base::Error err = fill(node, doc, path, root)) return err;
    return static_cast<const Node*>(node);
  }

  // Takes the path by value and extends the copy, so the caller's path stays as it was for the
  // next keyword.
  static std::vector<std::string> sub(std::vector<std::string> path, std::initializer_list<std::string> more) {
    for (const std::string& m : more) path.push_back(m);
    return path;
  }

  // Accepts a whole number written in any form, such as 2 or 2.0, and refuses -1 and 2.5. The
  // upper bound keeps the value within the range where a double holds integers exactly and makes
  // the cast to int64_t well defined.
  static base::Result<int64_t> count(const JsonValue& v, const std::vector<std::string>& path) {
    if (v.kind != Kind::kNumber || v.number < 0 || std::floor(v.number) != v.number || v.number > 1e15) {
      return fail(path, "must be a non-negative integer");
    }
    return static_cast<int64_t>(v.number);
  }

  // Translates one schema into a node that already exists, which lets a definition be referenced
  // before it is read. Nested schemas go through compile and come back here with a longer path.
  // The first problem ends the work, and the path given to fail tells where it lies.
  base::Error fill(Node* node, const JsonValue& doc, const std::vector<std::string>& path, bool root) {
    if (doc.kind == Kind::kBool) {
      node->constant = doc.boolean;
      return base::Error();
    }
    if (doc.kind != Kind::kObject) return fail(path, "a schema must be an object or a boolean");
    // Handled ahead of the keyword loop, which would reject "$ref" as unknown. The node stores
    // just the target text, and compileRoot links it later.
    if (auto ref = doc.object.find("$ref"); ref != doc.object.end()) {
      if (doc.object.size() != 1) return fail(sub(path, {"$ref"}), "$ref must stand alone");
      if (ref->second.kind != Kind::kString) return fail(sub(path, {"$ref"}), "must be a string");
      const std::string& target = ref->second.string;
      // This tests the prefix alone. A deeper pointer such as "#/$defs/a/items" passes here but
      // matches no key in defs_, so it fails when the references are linked.
      if (target.rfind("#/$defs/", 0) != 0 && target.rfind("#/definitions/", 0) != 0) {
        return fail(sub(path, {"$ref"}), base::Sprintf("only local definitions can be referenced, not %q", target));
      }
      node->ref = target;
      refs_.push_back(node);
      return base::Error();
    }
    for (const auto& [key, value] : doc.object) {
      std::vector<std::string> at = sub(path, {key});
      if (key == "$schema") {
        if (value.kind != Kind::kString || knownSchemas().count(value.string) == 0) {
          return fail(at, base::Sprintf("unsupported $schema %s", jsonText(value)));
        }
      } else if (key == "$id") {
        if (!root) return fail(at, "$id is honoured at the root only");
        if (value.kind != Kind::kString) return fail(at, "must be a string");
      } else if (key == "$comment" || key == "title" || key == "description" || key == "version") {
        continue;
      } else if (key == "$defs" || key == "definitions") {
        // The contents are skipped here because compileRoot has already queued them in
        // pending_defs_.
        if (!root) return fail(at, "definitions are honoured at the root only");
      } else if (key == "type") {
        std::vector<const JsonValue*> names;
        if (value.kind == Kind::kString) {
          names.push_back(&value);
        } else if (value.kind == Kind::kArray && !value.array.empty()) {
          for (const JsonValue& v : value.array) names.push_back(&v);
        } else {
          return fail(at, "must be a type name or a list of them");
        }
        // One name and a list end up in the same vector, so check needs a single rule: the value
        // must match at least one entry.
        for (const JsonValue* n : names) {
          if (n->kind != Kind::kString || typeNames().count(n->string) == 0) {
            return fail(at, base::Sprintf("unknown type %s", jsonText(*n)));
          }
          node->types.push_back(n->string);
        }
      } else if (key == "enum") {
        if (value.kind != Kind::kArray) return fail(at, "must be a list");
        node->enumeration = value.array;
      } else if (key == "const") {
        node->constant_value = value;
      } else if (key == "properties") {
        if (value.kind != Kind::kObject) return fail(at, "must be an object");
        for (const auto& [name, prop] : value.object) {
          // The property's own name joins the path, so an error inside it points at, for example,
          // "/properties/a/type".
          base::Result<const Node*> p = compile(prop, sub(at, {name}), false);
          if (!p.ok()) return p.error();
          node->properties[name] = *p;
        }
      } else if (key == "required") {
        if (value.kind != Kind::kArray) return fail(at, "must be a list of names");
        for (const JsonValue& n : value.array) {
          if (n.kind != Kind::kString) return fail(at, "must be a list of names");
          node->required.push_back(n.string);
        }
      } else if (key == "additionalProperties" || key == "items") {
        // A boolean or an object goes on to compile; the array form would need one schema per
        // position, and the node has room for one.
        if (key == "items" && value.kind == Kind::kArray) return fail(at, "a list of item schemas is not honoured");
        base::Result<const Node*> p = compile(value, at, false);
        if (!p.ok()) return p.error();
        (key == "items" ? node->items : node->additional) = *p;
      } else if (key == "minItems" || key == "maxItems" || key == "minLength" || key == "maxLength") {
        base::Result<int64_t> n = count(value, at);
        if (!n.ok()) return n.error();
        if (key == "minItems") node->min_items = *n;
        if (key == "maxItems") node->max_items = *n;
        if (key == "minLength") node->min_length = *n;
        if (key == "maxLength") node->max_length = *n;
      } else if (key == "anyOf") {
        if (value.kind != Kind::kArray || value.array.empty()) return fail(at, "must be a non-empty list");
        // The branch index becomes a path segment, matching the segments that check pushes for the
        // same branch.
        for (size_t i = 0; i < value.array.size(); ++i) {
          base::Result<const Node*> p = compile(value.array[i], sub(at, {std::to_string(i)}), false);
          if (!p.ok()) return p.error();
          node->any_of.push_back(*p);
        }
      } else {
        return fail(at, base::Sprintf("unknown keyword %q", key));
      }
    }
    return base::Error();
  }

  Tree* tree_;
  // Keyed by the full local pointer, such as "#/$defs/name", in the same spelling that Node::ref
  // holds.
  std::map<std::string, Node*> defs_;
  std::vector<pendingDef> pending_defs_;
  std::vector<Node*> refs_;
};

// Numbers are judged by value and not by spelling: 1 and 1.0 both count as "integer" and "number",
// while 1.5 is a "number" only.
bool hasType(const JsonValue& v, const std::string& type) {
  switch (v.kind) {
    case Kind::kNull:
      return type == "null";
    case Kind::kBool:
      return type == "boolean";
    case Kind::kNumber:
      return type == "number" || (type == "integer" && std::floor(v.number) == v.number);
    case Kind::kString:
      return type == "string";
    case Kind::kArray:
      return type == "array";
    case Kind::kObject:
      return type == "object";
  }
  return false;
}

std::string quotedList(const std::vector<std::string>& names) {
  std::vector<std::string> q;
  for (const std::string& n : names) q.push_back(base::Sprintf("%q", n));
  return base::Join(q, ", ");
}

// Appends the findings of value against node to *out.
void check(const Node* node, const JsonValue& value, std::vector<std::string>& at, std::vector<std::string>& kw,
           std::vector<ValidationError>* out, int depth) {
  // Copies both path stacks as they stand now, since they change as the walk goes on, and adds the
  // failing keyword to the copy alone.
  auto finding = [&](const std::string& keyword, std::string what) {
    ValidationError e;
    e.instance_location = at;
    e.keyword_location = kw;
    e.keyword_location.push_back(keyword);
    e.message = base::Sprintf("at %q: %s", Pointer(at), what);
    out->push_back(std::move(e));
  };
  // Each nested call adds one to depth, whether for a member, an item, a branch or a reference.
  // The limit ends a definition that refers straight back to itself, which would recurse without
  // using up any of the value.
  if (depth > 200) {
    finding("$ref", "the schema's references nest too deep");
    return;
  }
  // A boolean schema has no other keywords, so its answer is final.
  if (node->constant) {
    if (!*node->constant) finding("false", "no value is allowed here");
    return;
  }
  // A reference stands alone in its schema, so the target's result is the whole result. The
  // keyword path runs on through "$ref" and shows how the target was reached.
  if (node->ref_target != nullptr) {
    kw.push_back("$ref");
    check(node->ref_target, value, at, kw, out, depth + 1);
    kw.pop_back();
    return;
  }
  // A wrong type is recorded but does not stop the walk, so one value can yield several findings.
  // The keywords below apply by the kind of the value: "minItems" says nothing about a string, and
  // "required" nothing about an array.
  if (!node->types.empty()) {
    bool ok = false;
    for (const std::string& t : node->types) ok = ok || hasType(value, t);
    if (!ok) finding("type", base::Sprintf("%s is not of type %s", jsonText(value), quotedList(node->types)));
  }
  if (node->enumeration) {
    bool ok = false;
    for (const JsonValue& e : *node->enumeration) ok = ok || e == value;
    if (!ok) {
      std::vector<std::string> names;
      for (const JsonValue& e : *node->enumeration) names.push_back(jsonText(e));
      finding("enum", base::Sprintf("%s is not one of %s", jsonText(value), base::Join(names, ", ")));
    }
  }
  if (node->constant_value && !(*node->constant_value == value)) {
    finding("const", base::Sprintf("%s is not %s", jsonText(value), jsonText(*node->constant_value)));
  }
  if (value.kind == Kind::kObject) {
    for (const std::string& name : node->required) {
      if (value.object.count(name) == 0) finding("required", base::Sprintf("missing required property %q", name));
    }
    std::vector<std::string> extra;
    for (const auto& [name, member] : value.object) {
      auto p = node->properties.find(name);
      // Each push onto at and kw is undone before the next member, because the whole recursion
      // shares the two stacks and a leftover segment would misplace later findings.
      at.push_back(name);
      if (p != node->properties.end()) {
        kw.push_back("properties");
        kw.push_back(name);
        check(p->second, member, at, kw, out, depth + 1);
        kw.pop_back();
        kw.pop_back();
      } else if (node->additional != nullptr) {
        // Members refused by a plain false are collected and reported as one finding on the object
        // itself. With any other schema each member is checked separately and reported at its own
        // location.
        if (node->additional->constant && !*node->additional->constant) {
          extra.push_back(name);
        } else {
          kw.push_back("additionalProperties");
          check(node->additional, member, at, kw, out, depth + 1);
          kw.pop_back();
        }
      }
      at.pop_back();
    }
    if (!extra.empty()) finding("additionalProperties", "properties not allowed: " + quotedList(extra));
  }
  if (value.kind == Kind::kArray) {
    int64_t n = static_cast<int64_t>(value.array.size());
    if (node->min_items && n < *node->min_items) {
      finding("minItems", base::Sprintf("%d items, fewer than %d", n, *node->min_items));
    }
    if (node->max_items && n > *node->max_items) {
      finding("maxItems", base::Sprintf("%d items, more than %d", n, *node->max_items));
    }
    if (node->items != nullptr) {
      kw.push_back("items");
      for (size_t i = 0; i < value.array.size(); ++i) {
        at.push_back(std::to_string(i));
        check(node->items, value.array[i], at, kw, out, depth + 1);
        at.pop_back();
      }
      kw.pop_back();
    }
  }
  if (value.kind == Kind::kString) {
    // Length is counted in code points, so three two-byte letters count as 3 and not 6.
    int64_t n = static_cast<int64_t>(base::CountRunes(value.string));
    if (node->min_length && n < *node->min_length) {
      finding("minLength", base::Sprintf("%q is shorter than %d characters", value.string, *node->min_length));
    }
    if (node->max_length && n > *node->max_length) {
      finding("maxLength", base::Sprintf("%q is longer than %d characters", value.string, *node->max_length));
    }
  }
  if (!node->any_of.empty()) {
    std::vector<ValidationError> branches;
    bool matched = false;
    // Stops at the first branch without findings. Each branch writes to its own list, so failures
    // from earlier branches do not reach out when a later one matches.
    for (size_t i = 0; i < node->any_of.size() && !matched; ++i) {
      std::vector<ValidationError> mine;
      kw.push_back("anyOf");
      kw.push_back(std::to_string(i));
      check(node->any_of[i], value, at, kw, &mine, depth + 1);
      kw.pop_back();
      kw.pop_back();
      if (mine.empty()) matched = true;
      for (ValidationError& e : mine) branches.push_back(std::move(e));
    }
    if (!matched) {
      finding("anyOf", base::Sprintf("%s matches none of the %d allowed schemas", jsonText(value),
                                     static_cast<int>(node->any_of.size())));
      // Fills the finding that was just appended, so nothing may be added to out between the two
      // statements. Every failed branch left at least one finding, so causes is not empty here.
      out->back().causes = std::move(branches);
    }
  }
}

// Walks depth first and keeps the leaf messages. An "anyOf" finding has causes, so its own text
// stays in the tree while the lines show why each branch failed.
void collectLines(const ValidationError& e, std::vector<std::string>* lines) {
  if (e.causes.empty()) {
    lines->push_back(e.message);
    return;
  }
  for (const ValidationError& c : e.causes) collectLines(c, lines);
}

}  // namespace

std::string Pointer(const std::vector<std::string>& segments) {
  if (segments.empty()) return "/";
  std::string out;
  for (const std::string& s : segments) out += "/" + escapeSegment(s);
  return out;
}

base::Result<tolq::JsonValue> Decode(std::string_view text) {
  tolq::JsonValue v;
  if (base::Error err = v.UnmarshalJSON(text, jsonx::Strict())) return err;
  return v;
}

base::Error Schema::Validate(const tolq::JsonValue& value) const {
  std::vector<ValidationError> findings;
  std::vector<std::string> at, kw;
  check(tree_->root, value, at, kw, &findings, 0);
  if (findings.empty()) return base::Error();
  ValidationError root;
  // This message does not reach the text of the error, because the root has causes; it is there
  // for readers of the payload.
  root.message = base::Sprintf("at %q: the value does not match the schema", Pointer({}));
  root.causes = std::move(findings);
  std::vector<std::string> lines;
  // The lines are taken from root before it is moved into the payload.
  collectLines(root, &lines);
  return base::Error::WithPayload("jsonschema: validation failed:\n" + base::Join(lines, "\n"), std::move(root));
}

base::Error Compiler::AddResource(const std::string& name, tolq::JsonValue document) {
  // emplace leaves an existing entry alone, so after a duplicate name the first document is still
  // the one that compiles.
  if (!resources_.emplace(name, std::move(document)).second) {
    return base::Errorf("jsonschema: resource %q is registered already", name);
  }
  return base::Error();
}

base::Result<std::shared_ptr<const Schema>> Compiler::Compile(const std::string& name) const {
  auto it = resources_.find(name);
  if (it == resources_.end()) return base::Errorf("jsonschema: no resource %q", name);
  auto tree = std::make_shared<Tree>();
  // The internal compiler lives for this call only, and each call builds a fresh tree, so schemas
  // compiled twice share no nodes. On failure the half-built tree is released with its last
  // pointer.
  compiler c(tree.get());
  base::Result<const Node*> root = c.compileRoot(it->second);
  if (!root.ok()) return root.error();
  // Set after success, so a Schema is not created around a tree without a root, which Validate
  // would dereference.
  tree->root = *root;
  return std::make_shared<const Schema>(std::shared_ptr<const Tree>(tree));
}

}  // namespace tools::jsonschema
