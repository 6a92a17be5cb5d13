/*
 * Ties the layout structs to their JSON members and checks a layout against the rules of its
 * schema. Each JsonFields returns a table pairing member names with struct members and saying when
 * a member is left out. Layout::Validate works downwards, from its own members to the page and
 * then to the element styles, handing down the layout's name and the place of a font so that a
 * message can say where the fault is. Each check returns at the first broken rule, so the order of
 * the checks decides which message a layout with several faults gets.
 */
#include "tolqprotocol/story/layout.h"

#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// Goes by code point, not by byte, so that white space encoded in several bytes, such as the
// no-break space C2 A0, is found too. The loop ends because each round removes the bytes just
// decoded.
bool HasWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    char32_t r = 0;
    size_t n = base::DecodeRune(text, &r);
    if (base::IsWhiteSpace(r)) return true;
    text.remove_prefix(n);
  }
  return false;
}

}  // namespace

bool isLayoutReference(std::string_view text) {
  constexpr std::string_view prefix = "layouts/";
  constexpr std::string_view suffix = ".json";
  // The length test has to come first: on a text shorter than the suffix, text.size() -
  // suffix.size() would wrap around and substr would throw. Being strict, it also demands a name
  // between the two parts: "layouts/.json" has 8 + 5 = 13 bytes and is refused, "layouts/a.json"
  // has 14 and passes.
  return text.size() > prefix.size() + suffix.size() && text.substr(0, prefix.size()) == prefix &&
         text.substr(text.size() - suffix.size()) == suffix && !HasWhiteSpace(text);
}

// The table is built on the first call, which C++ makes thread-safe for a function static, and is
// never freed, so the returned reference stays valid even during program exit. The other
// JsonFields functions work the same way.
const jsonx::RecordDesc& LayoutFont::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &LayoutFont::name, jsonx::kOmitEmpty),
      jsonx::Field("sizePt", &LayoutFont::size_pt, jsonx::kOmitZero),
      jsonx::Field("weight", &LayoutFont::weight, jsonx::kOmitEmpty),
      jsonx::Field("italic", &LayoutFont::italic, jsonx::kOmitZero),
      jsonx::Field("underline", &LayoutFont::underline, jsonx::kOmitZero),
  });
  return *d;
}

// No omit option here: all four sides are written even when they are 0.
const jsonx::RecordDesc& LayoutMargins::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("left", &LayoutMargins::left),
      jsonx::Field("right", &LayoutMargins::right),
      jsonx::Field("top", &LayoutMargins::top),
      jsonx::Field("bottom", &LayoutMargins::bottom),
  });
  return *d;
}

const jsonx::RecordDesc& LayoutPage::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("paper", &LayoutPage::paper),
      jsonx::Field("marginsIn", &LayoutPage::margins_in),
      jsonx::Field("lineHeightPt", &LayoutPage::line_height_pt, jsonx::kOmitZero),
      jsonx::Field("font", &LayoutPage::font, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& LayoutFeatures::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneNumbers", &LayoutFeatures::scene_numbers, jsonx::kOmitZero),
      jsonx::Field("lockedPages", &LayoutFeatures::locked_pages, jsonx::kOmitZero),
      jsonx::Field("revisionMarks", &LayoutFeatures::revision_marks, jsonx::kOmitZero),
      jsonx::Field("includeSections", &LayoutFeatures::include_sections, jsonx::kOmitZero),
      jsonx::Field("includeSynopses", &LayoutFeatures::include_synopses, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& ElementStyle::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("indentLeftIn", &ElementStyle::indent_left_in, jsonx::kOmitZero),
      jsonx::Field("indentRightIn", &ElementStyle::indent_right_in, jsonx::kOmitZero),
      jsonx::Field("spacingBeforePt", &ElementStyle::spacing_before_pt, jsonx::kOmitZero),
      jsonx::Field("spacingAfterPt", &ElementStyle::spacing_after_pt, jsonx::kOmitZero),
      jsonx::Field("align", &ElementStyle::align, jsonx::kOmitEmpty),
      jsonx::Field("uppercase", &ElementStyle::uppercase, jsonx::kOmitZero),
      jsonx::Field("font", &ElementStyle::font, jsonx::kOmitEmpty),
  });
  return *d;
}

// Members are written in the order of this table. "name" and "elements" carry no omit option, so
// an empty elements object still appears as {}.
const jsonx::RecordDesc& Layout::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name", &Layout::name),
      jsonx::Field("inherits", &Layout::inherits, jsonx::kOmitEmpty),
      jsonx::Field("page", &Layout::page, jsonx::kOmitZero),
      jsonx::Field("features", &Layout::features, jsonx::kOmitEmpty),
      jsonx::Field("elements", &Layout::elements),
      jsonx::Field("defaults", &Layout::defaults, jsonx::kOmitEmpty),
      jsonx::Field("extensions", &Layout::extensions, jsonx::kOmitEmpty),
      jsonx::Field("version", &Layout::version, jsonx::kOmitEmpty),
  });
  return *d;
}

base::Error LayoutFont::validate(std::string_view layout_name, std::string_view place) const {
  // Exactly 0 stands for unset and passes; anything else below 1 fails, negative sizes included.
  // So 0.5 and -2 are refused and 1 is accepted.
  if (size_pt != 0 && size_pt < 1) {
    return Nonconform("layout %q sets the %s font size to %v; the schema's minimum is 1pt", layout_name, place,
                      size_pt);
  }
  if (!weight.empty() && weight != "regular" && weight != "bold") {
    return Nonconform("layout %q sets the %s font weight to %q; the schema enumerates regular and bold", layout_name,
                      place, weight);
  }
  return base::Error();
}

base::Error LayoutPage::validate(std::string_view layout_name) const {
  if (paper != "letter" && paper != "a4") {
    return Nonconform("layout %q sets paper %q; the schema enumerates letter and a4", layout_name, paper);
  }
  // Fixes the order in which the sides are checked and gives each the label used in the message.
  // With left and top both negative, left is reported.
  const std::pair<std::string_view, double> margins[] = {
      {"left", margins_in.left}, {"right", margins_in.right}, {"top", margins_in.top}, {"bottom", margins_in.bottom}};
  for (const auto& [side, value] : margins) {
    if (value < 0) {
      return Nonconform("layout %q sets the %s margin to %v; a margin is not negative", layout_name, side, value);
    }
  }
  if (line_height_pt < 0) return Nonconform("layout %q sets lineHeightPt to %v", layout_name, line_height_pt);
  if (font) return font->validate(layout_name, "page");
  return base::Error();
}

base::Error Layout::Validate() const {
  if (name.empty()) return Nonconform("layout declares no name");
  // Tells a missing object from an empty one, and must stay ahead of the loop below, which
  // dereferences elements.
  if (!elements) {
    return Nonconform("layout %q declares no elements object; the schema requires it, empty or not", name);
  }
  if (!inherits.empty() && !isLayoutReference(inherits)) {
    return Nonconform("layout %q inherits %q, which is not a layouts/<name>.json reference", name, inherits);
  }
  if (page) {
    // An Error tests true when it holds a failure; the page's message is passed on as it is.
    if (base::Error err = page->validate(name)) return err;
  }
  // The map iterates in name order, so the same layout yields the same message each time: a fault
  // in "action" is reported before one in "dialogue".
  for (const auto& [element, style] : *elements) {
    if (!style.align.empty() && style.align != "left" && style.align != "right" && style.align != "center" &&
        style.align != "justify") {
      return Nonconform("layout %q styles %s with align %q; the schema enumerates left, right, center and justify",
                        name, element, style.align);
    }
    if (style.font) {
      // The element's name serves as the place, giving messages such as "sets the dialogue font
      // size to 0.25".
      if (base::Error err = style.font->validate(name, element)) return err;
    }
  }
  return base::Error();
}

}  // namespace tolq
