/*
 * Turns a prompt id or alias into its texts by decoding the manifest into a View and copying the
 * declared files out of the in-memory tree; no disk is read. Get and GetFrom differ only in the
 * decoding: Get keeps one view of the embedded manifest, GetFrom decodes its tree's manifest at
 * each call. Both finish in getFromView, where an undeclared file leaves its text empty but a
 * declared file that the tree lacks is an error.
 */
#include "zarnu-tools/code/src/bot/prompts/bundle.h"

#include <map>
#include <mutex>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "zarnu-tools/code/src/bot/prompts/json.h"

namespace tools::bot::prompts {
namespace {

struct ViewPrompt {
  std::string template_file, schema_file, system_prompt_key, version;
  std::vector<std::string> aliases;
};

// The prompts stay in a vector, so when two entries share an alias the first one walked wins.
struct View {
  std::map<std::string, std::pair<std::string, std::string>> system_prompts;  // key -> (file, version)
  std::vector<std::pair<std::string, ViewPrompt>> prompts;
};

// A missing member and one of another type both become "", which getFromView treats as not
// declared.
std::string str(const Value* v) { return v && IsString(*v) ? v->string : ""; }

// Fails only when the text does not parse or its root is not an object. An entry that is not an
// object is skipped, so asking for it later gives "not in registry".
base::Result<View> decodeView(std::string_view registry) {
  base::Result<Value> root = ParseJSON(registry);
  if (!root.ok()) return root.error();
  if (!IsObject(*root)) return base::Error::New("registry is not a JSON object");
  View view;
  if (const Value* sp = Find(*root, "systemPrompts"); sp && IsObject(*sp)) {
    for (const auto& [key, e] : sp->object) {
      if (!IsObject(e)) continue;
      view.system_prompts[key] = {str(Find(e, "file")), str(Find(e, "version"))};
    }
  }
  if (const Value* ps = Find(*root, "prompts"); ps && IsObject(*ps)) {
    for (const auto& [id, e] : ps->object) {
      if (!IsObject(e)) continue;
      ViewPrompt p;
      p.template_file = str(Find(e, "templateFile"));
      p.schema_file = str(Find(e, "schemaFile"));
      p.system_prompt_key = str(Find(e, "systemPromptKey"));
      p.version = str(Find(e, "version"));
      if (const Value* a = Find(e, "aliases"); a && IsArray(*a)) {
        for (const Value& item : a->array) {
          if (IsString(item)) p.aliases.push_back(item.string);
        }
      }
      view.prompts.emplace_back(id, std::move(p));
    }
  }
  return view;
}

// Two passes let an id win over an equal alias of an earlier entry. The result points into view
// and must not outlive it.
const ViewPrompt* lookupPromptEntry(const View& view, const std::string& kind) {
  for (const auto& [id, p] : view.prompts) {
    if (id == kind) return &p;
  }
  for (const auto& [id, p] : view.prompts) {
    for (const std::string& a : p.aliases) {
      if (a == kind) return &p;
    }
  }
  return nullptr;
}

base::Error notFound(std::string_view path) { return base::Errorf("open %s: %w", path, base::ErrNotExist()); }

base::Result<std::string> readEmbedded(const Tree& tree, const std::string& path) {
  if (const std::string_view* b = FindFile(tree, path)) return std::string(*b);
  // The second try accepts a path such as "templates/./a.md", which cleans to "templates/a.md".
  // System prompt files are looked up only as written.
  if (const std::string_view* b = FindFile(tree, base::filepath::Clean(path))) return std::string(*b);
  return base::Errorf("readEmbedded %s: %w", path, notFound(path));
}

base::Result<Bundle> getFromView(const Tree& tree, const View& view, const std::string& kind) {
  const ViewPrompt* p = lookupPromptEntry(view, kind);
  if (!p) return base::Errorf("prompt kind %q not in registry", kind);
  Bundle b;
  b.kind = kind;
  b.version = p->version;
  if (!p->system_prompt_key.empty()) {
    auto it = view.system_prompts.find(p->system_prompt_key);
    if (it == view.system_prompts.end()) {
      return base::Errorf("system prompt %q not in registry (referenced by %q)", p->system_prompt_key, kind);
    }
    const std::string& file = it->second.first;
    const std::string_view* bytes = FindFile(tree, file);
    if (!bytes) return base::Errorf("read system prompt %q for %q: %w", file, kind, notFound(file));
    b.system = std::string(*bytes);
    // Removes one newline at most: "text\n\n" becomes "text\n".
    if (!b.system.empty() && b.system.back() == '\n') b.system.pop_back();
  }
  if (!p->template_file.empty()) {
    base::Result<std::string> t = readEmbedded(tree, p->template_file);
    if (!t.ok()) return base::Errorf("read template %s: %w", p->template_file, t.error());
    b.templ = std::move(*t);
  }
  if (!p->schema_file.empty()) {
    base::Result<std::string> s = readEmbedded(tree, p->schema_file);
    if (!s.ok()) return base::Errorf("read schema %s: %w", p->schema_file, s.error());
    b.schema = std::move(*s);
  }
  return b;
}

}  // namespace

base::Result<Bundle> GetFrom(const Tree& tree, const std::string& kind) {
  base::Result<View> view = decodeView(tree.registry);
  if (!view.ok()) return base::Errorf("decode prompt registry: %w", view.error());
  return getFromView(tree, *view, kind);
}

base::Result<Bundle> Get(const std::string& kind) {
  static std::once_flag once;
  static base::Result<View>* view = nullptr;
  // The view is never freed, so it stays valid until the process ends. A failed decode is
  // remembered too, and every later call reports the same error.
  std::call_once(once, [] { view = new base::Result<View>(decodeView(EmbeddedTree().registry)); });
  if (!view->ok()) return base::Errorf("decode prompt registry: %w", view->error());
  return getFromView(EmbeddedTree(), **view, kind);
}

}  // namespace tools::bot::prompts
