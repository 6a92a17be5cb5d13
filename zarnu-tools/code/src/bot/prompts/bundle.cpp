#include "zarnu-tools/code/src/bot/prompts/bundle.h"

#include <map>
#include <mutex>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "zarnu-tools/code/src/bot/prompts/jsonvalue.h"

namespace tools::bot::prompts {
namespace {

struct ViewPrompt {
  std::string template_file, schema_file, system_prompt_key, version;
  std::vector<std::string> aliases;
};

struct View {
  std::map<std::string, std::pair<std::string, std::string>> system_prompts;  // key -> (file, version)
  std::vector<std::pair<std::string, ViewPrompt>> prompts;
};

std::string str(const Value* v) { return v && v->is_string() ? v->text : ""; }

base::Result<View> decodeView(std::string_view registry) {
  base::Result<Value> root = ParseJSON(registry);
  if (!root.ok()) return root.error();
  if (!root->is_object()) return base::Error::New("registry is not a JSON object");
  View view;
  if (const Value* sp = root->Find("systemPrompts"); sp && sp->is_object()) {
    for (const auto& [key, e] : sp->members) {
      if (!e.is_object()) continue;
      view.system_prompts[key] = {str(e.Find("file")), str(e.Find("version"))};
    }
  }
  if (const Value* ps = root->Find("prompts"); ps && ps->is_object()) {
    for (const auto& [id, e] : ps->members) {
      if (!e.is_object()) continue;
      ViewPrompt p;
      p.template_file = str(e.Find("templateFile"));
      p.schema_file = str(e.Find("schemaFile"));
      p.system_prompt_key = str(e.Find("systemPromptKey"));
      p.version = str(e.Find("version"));
      if (const Value* a = e.Find("aliases"); a && a->is_array()) {
        for (const Value& item : a->items) {
          if (item.is_string()) p.aliases.push_back(item.text);
        }
      }
      view.prompts.emplace_back(id, std::move(p));
    }
  }
  return view;
}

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
  std::call_once(once, [] { view = new base::Result<View>(decodeView(EmbeddedTree().registry)); });
  if (!view->ok()) return base::Errorf("decode prompt registry: %w", view->error());
  return getFromView(EmbeddedTree(), **view, kind);
}

}  // namespace tools::bot::prompts
