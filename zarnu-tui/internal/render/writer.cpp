/*
 * Parses a Markdown string with cmark and turns the tree into a list of finished terminal lines,
 * joined at the end. A Walk lives for one Write call: Block dispatches on the node type and calls
 * itself through Children and List for nested blocks, while inlines builds styled text for
 * paragraphs and headings. A container renders its contents into a vector of its own at a reduced
 * width, then prefixes each line. The escape sequences come from a table filled in the
 * constructor, which later calls only read.
 */
#include "zarnu-tui/internal/render/writer.h"

#include <cmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/styles/styles.h"

namespace tui::render {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Freeing a node frees everything below it, so only the document root may be owned through this;
// children reached during the walk are borrowed.
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// The view points into the node's own memory and is valid only while the document lives. Nodes
// without a literal give null, which becomes an empty view here.
std::string_view literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

}  // namespace

// One document: its source lines (for the numbers of ordered items) and the
// lines written so far.
class TerminalWriter::Walk {
 public:
  // Splits at line feeds into views, so the source must outlive the walk. A source ending in a
  // line feed yields a last empty line, and even an empty source yields one line.
  Walk(const TerminalWriter& w, std::string_view source) : w_(w) {
    size_t start = 0;
    while (true) {
      size_t end = source.find('\n', start);
      lines_.push_back(source.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // Appends the lines of block n, wrapped at width, to out. depth counts the
  // lists around it.
  void Block(cmark_node* n, int width, int depth, std::vector<std::string>* out) {
    // Each nesting level subtracts its prefix without checking the result, so it is raised here:
    // at width 4, a quote within a quote passes 2 and then 0 to its content, which is drawn at 1.
    width = std::max(1, width);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_DOCUMENT:
        Children(n, width, depth, false, out);
        break;
      case CMARK_NODE_PARAGRAPH:
        append(look::WrapLines(Inlines(n, Pen{}), width), out);
        break;
      case CMARK_NODE_HEADING: {
        int level = cmark_node_get_heading_level(n);
        Pen pen{true, false, level <= 3 ? kPrimary : level == 4 ? kPlain : kMuted};
        append(look::WrapLines(Inlines(n, pen), width), out);
        // This blank line belongs to the heading even in a tight list. Children sees it and adds
        // no second one, and Write drops it at the end of the document.
        out->emplace_back();
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        // The prefix goes on after wrapping, so the content is laid out two columns narrower, the
        // width of the bar and its space.
        std::vector<std::string> inner;
        Children(n, width - 2, depth, false, &inner);
        const std::string& muted = w_.open(Pen{false, false, kMuted});
        for (const std::string& line : inner) out->push_back(throughout(muted, "│ " + line));
        break;
      }
      case CMARK_NODE_LIST:
        List(n, width, depth, out);
        break;
      case CMARK_NODE_CODE_BLOCK: {
        std::string_view code = literal(n);
        // cmark ends the literal with a line feed, which would show as an extra blank row. Only
        // one is removed, so blank lines at the end of the code itself stay.
        if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
        const std::string& muted = w_.open(Pen{false, false, kMuted});
        for (const std::string& line : look::WrapLines(code, width - 2)) out->push_back(throughout(muted, "  " + line));
        break;
      }
      case CMARK_NODE_HTML_BLOCK: {
        std::string_view html = literal(n);
        if (!html.empty() && html.back() == '\n') html.remove_suffix(1);
        append(look::WrapLines(html, width), out);
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        std::string rule;
        for (int i = 0; i < width; ++i) rule += "─";
        out->push_back(std::move(rule));
        break;
      }
      default:  // an item outside a list, or a custom block: its children
        Children(n, width, depth, false, out);
        break;
    }
  }

 private:
  // The blocks inside n one after the other, a blank line between two
  // (none in a tight list, none after a heading, which ends in one).
  void Children(cmark_node* n, int width, int depth, bool tight, std::vector<std::string>* out) {
    bool first = true;
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
      // Looks at the last line written rather than the previous node's type, so whatever ended in
      // a blank line is not followed by another.
      if (!first && !tight && !(out->size() && out->back().empty())) out->emplace_back();
      Block(c, width, depth, out);
      first = false;
    }
  }

  // Draws each item into its own vector, then puts the marker before the first line and spaces
  // before the rest. Blank lines between items are added here; those between the blocks of one
  // item come from Children, which gets the same tight flag.
  void List(cmark_node* list, int width, int depth, std::vector<std::string>* out) {
    const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
    const bool tight = cmark_node_get_list_tight(list) != 0;
    const char* delim = cmark_node_get_list_delim(list) == CMARK_PAREN_DELIM ? ") " : ". ";
    int counted = cmark_node_get_list_start(list);
    bool first = true;
    // The count advances with every item, even when sourceNumber reads the source instead, so the
    // fallback fits the item's position: a list starting at 3 has 5 for its third item.
    for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item), ++counted) {
      if (!first && !tight) out->emplace_back();
      first = false;
      std::string marker = ordered ? sourceNumber(item, counted) + delim : depth == 0 ? "• " : "◦ ";
      // Measured in columns, not bytes: the bullet and its space take 2 columns but 4 bytes. With
      // "10. " the indent is 4, so an item in a width of 80 wraps at 76.
      const int indent = look::DisplayWidth(marker);
      std::vector<std::string> inner;
      Children(item, width - indent, depth + 1, tight, &inner);
      // An item without content still needs one line to carry its marker.
      if (inner.empty()) inner.emplace_back();
      for (size_t i = 0; i < inner.size(); ++i) {
        if (i == 0) {
          // Blank lines are left without indent so that they stay empty strings, which the checks
          // in Children and Write rely on.
          inner[i].insert(0, marker);
        } else if (!inner[i].empty()) {
          inner[i].insert(0, static_cast<size_t>(indent), ' ');
        }
        out->push_back(std::move(inner[i]));
      }
    }
  }

  // The number an ordered item's source writes at its position; counted
  // when the source cannot be read there.
  std::string sourceNumber(cmark_node* item, int counted) const {
    // cmark counts lines and columns from 1, and columns in bytes, so both are reduced by one to
    // index the stored views.
    int line = cmark_node_get_start_line(item), column = cmark_node_get_start_column(item);
    if (line >= 1 && static_cast<size_t>(line) <= lines_.size() && column >= 1) {
      std::string_view text = lines_[static_cast<size_t>(line - 1)];
      size_t at = static_cast<size_t>(column - 1), end = at;
      while (end < text.size() && end - at < 9 && text[end] >= '0' && text[end] <= '9') ++end;
      // At most nine digits were taken, so the value fits an int and stoi cannot overflow. The
      // conversion also drops leading zeros: "007." is shown as 7.
      if (end > at) {
        std::string digits(text.substr(at, end - at));
        return std::to_string(std::stoi(digits));
      }
    }
    return std::to_string(counted);
  }

  // The inline text inside n as styled text, its breaks as line feeds.
  std::string Inlines(cmark_node* n, Pen pen) {
    std::string out;
    inlines(n, pen, &out);
    return out;
  }

  // The pen is passed by value and changed only in copies, so text after a nested span goes back
  // to the surrounding look. Nested looks add up: strong inside emphasis is drawn bold and italic.
  void inlines(cmark_node* n, Pen pen, std::string* out) {
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
      switch (cmark_node_get_type(c)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
          appendStyled(w_.open(pen), literal(c), out);
          break;
        case CMARK_NODE_CODE: {
          Pen code = pen;
          // Only the colour is replaced; a code span inside strong text stays bold.
          code.colour = kPrimary;
          appendStyled(w_.open(code), literal(c), out);
          break;
        }
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
          out->push_back('\n');
          break;
        case CMARK_NODE_EMPH: {
          Pen inner = pen;
          inner.italic = true;
          inlines(c, inner, out);
          break;
        }
        case CMARK_NODE_STRONG: {
          Pen inner = pen;
          inner.bold = true;
          inlines(c, inner, out);
          break;
        }
        case CMARK_NODE_LINK: {
          size_t before = out->size();
          inlines(c, pen, out);
          const char* url = cmark_node_get_url(c);
          // Compares just what this link appended with its target, so a link that already shows
          // its target does not repeat it. Text "docs" pointing to a.md becomes "docs (a.md)".
          if (url && *url && out->compare(before, std::string::npos, url) != 0) {
            Pen muted = pen;
            muted.colour = kMuted;
            appendStyled(w_.open(muted), std::string(" (") + url + ")", out);
          }
          break;
        }
        default:  // images show their text; custom inlines their children
          inlines(c, pen, out);
          break;
      }
    }
  }

  static void appendStyled(const std::string& open, std::string_view text, std::string* out) {
    // Without an opening sequence there is nothing to close, so plain text carries no escape codes
    // at all.
    if (open.empty() || text.empty()) {
      out->append(text);
      return;
    }
    out->append(open);
    out->append(text);
    out->append(kReset);
  }

  // line in the look open starts, kept after each reset inside it.
  static std::string throughout(const std::string& open, const std::string& line) {
    if (open.empty()) return line;
    std::string out = open;
    for (size_t pos = 0; pos < line.size();) {
      size_t reset = line.find(kReset, pos);
      if (reset == std::string::npos) {
        out.append(line, pos);
        break;
      }
      // A reset ends every attribute, including the outer look, so the outer look is opened again
      // after it. With M for open, P for an inner colour and R for the reset, "aPbRc" becomes
      // "MaPbRMcR".
      out.append(line, pos, reset + kReset.size() - pos);
      out.append(open);
      pos = reset + kReset.size();
    }
    out.append(kReset);
    return out;
  }

  static void append(std::vector<std::string> lines, std::vector<std::string>* out) {
    for (std::string& l : lines) out->push_back(std::move(l));
  }

  const TerminalWriter& w_;
  std::vector<std::string_view> lines_;
};

TerminalWriter::TerminalWriter(int wrap, look::Output out) : wrap_(std::max(1, wrap)) {
  // The order must match the values of Colour, because open uses them as the index.
  const std::string colours[3] = {"", styles::ColorPrimary.Sgr(look::kForeground, out),
                                  styles::ColorMuted.Sgr(look::kForeground, out)};
  for (int bold = 0; bold < 2; ++bold) {
    for (int italic = 0; italic < 2; ++italic) {
      for (int colour = 0; colour < 3; ++colour) {
        std::string params;
        auto add = [&](const std::string& p) {
          if (p.empty()) return;
          params += params.empty() ? "" : ";";
          params += p;
        };
        add(bold ? "1" : "");
        add(italic ? "3" : "");
        add(colours[colour]);
        // The index must agree with open: bold, italic and muted is 6 + 3 + 2 = 11, the last of
        // the twelve entries. An empty colour sequence is skipped by add, so no stray semicolon
        // appears.
        opens_[bold * 6 + italic * 3 + colour] = params.empty() ? "" : "\x1b[" + params + "m";
      }
    }
  }
}

bool TerminalWriter::Write(std::string_view markdown, std::string* text) const {
  std::unique_ptr<cmark_node, NodeFree> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8));
  // On failure *text keeps its former content, since it is cleared only after the walk.
  if (!doc) return false;
  Walk walk(*this, markdown);
  std::vector<std::string> lines;
  walk.Block(doc.get(), wrap_, 0, &lines);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  text->clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text->push_back('\n');
    text->append(lines[i]);
  }
  return true;
}

}  // namespace tui::render
