/*
 * Turns template text into a tree of nodes and walks that tree to build the output. Parsing is a
 * single left-to-right scan that appends nodes to the innermost open section, which a stack of
 * frames tracks. Rendering recurses through the tree, looks up the variables it reaches and
 * appends to one string. Values go in only then, after parsing is over, so braces inside a value
 * stay plain text.
 */
#include "zarnu-tools/code/src/bot/prompts/template.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/format.h"

namespace tools::bot::prompts {

// An if node holds both branches; else_nodes stays empty for a section without an else, so a false
// condition then renders nothing.
struct Template::Node {
  enum class Kind { kText, kInsert, kIf };
  Kind kind = Kind::kText;
  std::string text;  // the text, or the variable name
  int line = 1;
  int col = 1;
  std::vector<Node> then_nodes;
  std::vector<Node> else_nodes;
};

namespace {

using Node = Template::Node;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isIdent(std::string_view s) {
  if (s.empty()) return false;
  // The casts matter because std::isalpha and std::isalnum are undefined for negative char values,
  // which non-ASCII bytes can be.
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A field reference ".NAME"; empty when body is no such reference.
std::string fieldName(std::string_view body) {
  // A lone dot is too short, and .X.Y fails because isIdent takes no second dot. An empty result
  // cannot be mistaken for a name, since isIdent refuses empty text.
  if (body.size() < 2 || body[0] != '.') return "";
  std::string_view name = body.substr(1);
  return isIdent(name) ? std::string(name) : "";
}

struct Frame {
  Node* node = nullptr;  // the open section; null for the top level
  bool in_else = false;
  int line = 0;
};

int countLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

std::string PrintValue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      return "<no value>";
    case Value::Kind::kBool:
      return v.boolean ? "true" : "false";
    case Value::Kind::kNumber:
      return base::Sprintf("%v", v.number);
    case Value::Kind::kString:
      return v.string;
    case Value::Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += " ";
        out += PrintValue(v.array[i]);
      }
      return out + "]";
    }
    case Value::Kind::kObject: {
      std::vector<std::pair<std::string, const Value*>> sorted;
      for (const auto& [k, m] : v.object) sorted.emplace_back(k, &m);
      // Members print in name order, whatever order the object holds them in: b = 1 and a = [2, 3]
      // give map[a:[2 3] b:1].
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "map[";
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += " ";
        out += sorted[i].first + ":" + PrintValue(*sorted[i].second);
      }
      return out + "]";
    }
  }
  return "";
}

// Only the outermost value counts: a list holding one zero is kept, and so is the text "false".
bool IsTruthy(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      return false;
    case Value::Kind::kBool:
      return v.boolean;
    case Value::Kind::kNumber:
      return v.number != 0;
    case Value::Kind::kString:
      return !v.string.empty();
    case Value::Kind::kArray:
      return !v.array.empty();
    case Value::Kind::kObject:
      return !v.object.empty();
  }
  return false;
}

base::Result<Template> ParseTemplate(std::string_view name, std::string_view text) {
  auto fail = [&](int line, std::string_view problem) -> base::Error {
    return base::Errorf("template: %s:%d: %s", name, line, problem);
  };
  auto top = std::make_shared<std::vector<Node>>();
  std::vector<Frame> stack;
  // Picks the list for the next node from the top frame, so it must be called anew after each
  // push, pop or else.
  auto current = [&]() -> std::vector<Node>& {
    if (stack.empty()) return *top;
    Frame& f = stack.back();
    return f.in_else ? f.node->else_nodes : f.node->then_nodes;
  };
  int line = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) open = text.size();
    if (open > pos) {
      Node t;
      t.kind = Node::Kind::kText;
      t.text = std::string(text.substr(pos, open - pos));
      t.line = line;
      line += countLines(t.text);
      current().push_back(std::move(t));
    }
    if (open >= text.size()) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return fail(line, "unclosed action");
    std::string_view raw = text.substr(open + 2, close - open - 2);
    int action_line = line;
    line += countLines(raw);
    pos = close + 2;
    if ((!raw.empty() && raw.front() == '-') || (!raw.empty() && raw.back() == '-')) {
      return fail(action_line, "trim markers are not supported");
    }
    std::string_view body = trimBlanks(raw);
    if (body.empty()) return fail(action_line, "missing value for command");
    // Tested before the keywords, which have no dot, so {{.end}} inserts a variable named end.
    if (std::string field = fieldName(body); !field.empty()) {
      Node n;
      n.kind = Node::Kind::kInsert;
      n.text = field;
      n.line = action_line;
      current().push_back(std::move(n));
      continue;
    }
    if (body == "else") {
      if (stack.empty() || stack.back().in_else) return fail(action_line, "unexpected {{else}}");
      stack.back().in_else = true;
      continue;
    }
    if (body == "end") {
      if (stack.empty()) return fail(action_line, "unexpected {{end}}");
      stack.pop_back();
      continue;
    }
    // The blank is required, so {{iffy}} falls through to the undefined-function error.
    if (body.substr(0, 2) == "if" && body.size() > 2 && isBlank(body[2])) {
      std::string field = fieldName(trimBlanks(body.substr(2)));
      if (field.empty()) {
        return fail(action_line, base::Sprintf("unsupported condition %q: only {{if .NAME}} is allowed", body));
      }
      Node n;
      n.kind = Node::Kind::kIf;
      n.text = field;
      n.line = action_line;
      current().push_back(std::move(n));
      // The frame points into the list the node was just added to. That stays valid because every
      // later node goes into this node's own branches until {{end}} pops the frame, so the outer
      // list cannot grow and move its elements meanwhile.
      stack.push_back(Frame{&current().back(), false, action_line});
      continue;
    }
    size_t word_end = 0;
    while (word_end < body.size() && !isBlank(body[word_end]) && body[word_end] != '|') ++word_end;
    std::string_view word = body.substr(0, word_end);
    if (isIdent(word) && word_end == body.size()) {
      return fail(action_line, base::Sprintf("function %q not defined", word));
    }
    return fail(action_line, base::Sprintf("unsupported action %q", body));
  }
  if (!stack.empty())
    return fail(line, base::Sprintf("unexpected EOF: {{if}} opened on line %d has no {{end}}", stack.back().line));
  Template t;
  t.name_ = std::string(name);
  t.nodes_ = std::move(top);
  return t;
}

namespace {

// Only the branch taken is walked, so a missing variable in the other one goes unreported even in
// error mode: {{if .A}}{{.B}}{{end}} with A false and no B renders as empty text.
base::Error run(const std::string& name, const std::vector<Node>& nodes, const TemplateVars& vars, MissingKey mode,
                std::string* out) {
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::Kind::kText:
        *out += n.text;
        break;
      case Node::Kind::kInsert: {
        auto it = vars.find(n.text);
        if (it == vars.end()) {
          if (mode == MissingKey::kError) {
            return base::Errorf("template: %s:%d: executing %q at <.%s>: map has no entry for key %q", name, n.line,
                                name, n.text, n.text);
          }
          *out += "<no value>";
          // Leaves the switch, so the end iterator is not dereferenced below.
          break;
        }
        *out += PrintValue(it->second);
        break;
      }
      case Node::Kind::kIf: {
        auto it = vars.find(n.text);
        if (it == vars.end() && mode == MissingKey::kError) {
          return base::Errorf("template: %s:%d: executing %q at <.%s>: map has no entry for key %q", name, n.line, name,
                              n.text, n.text);
        }
        bool keep = it != vars.end() && IsTruthy(it->second);
        if (base::Error err = run(name, keep ? n.then_nodes : n.else_nodes, vars, mode, out)) return err;
        break;
      }
    }
  }
  return base::Error();
}

}  // namespace

base::Result<std::string> Template::Execute(const TemplateVars& vars, MissingKey mode) const {
  std::string out;
  // On failure the text built so far is dropped and only the error is returned.
  if (base::Error err = run(name_, *nodes_, vars, mode, &out)) return err;
  return out;
}

base::Result<std::string> RenderTemplate(std::string_view name, std::string_view text, const TemplateVars& vars,
                                         MissingKey mode) {
  base::Result<Template> t = ParseTemplate(name, text);
  if (!t.ok()) return base::Wrap(t.error(), "parse");
  base::Result<std::string> out = t->Execute(vars, mode);
  if (!out.ok()) return base::Wrap(out.error(), "execute");
  return out;
}

}  // namespace tools::bot::prompts
