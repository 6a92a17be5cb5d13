// Layout is a named page-layout profile of a story package (kind "layout",
// derived, layouts/<name>.json, keyed by name under validateLayoutName of
// kindpaths.h): how the screenplay is set on pages (paper, margins, line
// height, fonts), how each screenplay element is styled, and which page
// features are on. A layout may inherit from another by a reference of the
// form layouts/<name>.json. Validate runs whenever the document handle
// prepares a layout for writing.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   tolq::Layout l;
//   l.name = "final cut";
//   l.elements.emplace();                      // required, may be empty
//   base::Error err = tolq::Replace(ctx, root, "final cut", &l);
#ifndef TOLQPROTOCOL_STORY_LAYOUT_H_
#define TOLQPROTOCOL_STORY_LAYOUT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/story/json_value.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// A font; every member is omitted when unset, and a font with none set is
// left out where it stands.
struct LayoutFont {
  std::string name;        // "name": font family
  double size_pt = 0;      // "sizePt": 0 means not set, otherwise at least 1
  std::string weight;      // "weight": "regular" or "bold" when set
  bool italic = false;     // "italic"
  bool underline = false;  // "underline"

  static const jsonx::RecordDesc& JsonFields();

  // The font rules, in order: size, weight. place is where the font sits:
  // "page" or the element's name.
  base::Error validate(std::string_view layout_name, std::string_view place) const;
};

// Page margins in inches; none negative.
struct LayoutMargins {
  double left = 0;    // "left"
  double right = 0;   // "right"
  double top = 0;     // "top"
  double bottom = 0;  // "bottom"

  static const jsonx::RecordDesc& JsonFields();
};

struct LayoutPage {
  std::string paper;               // "paper": "letter" or "a4" exactly
  LayoutMargins margins_in;        // "marginsIn"
  double line_height_pt = 0;       // "lineHeightPt", omitted when 0 (not set); not negative
  std::optional<LayoutFont> font;  // "font", omitted when absent or unset

  static const jsonx::RecordDesc& JsonFields();

  // The page rules, in order: paper, margins, line height, font.
  base::Error validate(std::string_view layout_name) const;
};

// Page features; each flag omitted when false; never validated.
struct LayoutFeatures {
  bool scene_numbers = false;     // "sceneNumbers"
  bool locked_pages = false;      // "lockedPages"
  bool revision_marks = false;    // "revisionMarks"
  bool include_sections = false;  // "includeSections"
  bool include_synopses = false;  // "includeSynopses"

  static const jsonx::RecordDesc& JsonFields();
};

// The style of one screenplay element; an element with nothing set is
// written as {}. Indents and spacings are not validated.
struct ElementStyle {
  double indent_left_in = 0;       // "indentLeftIn", omitted when 0
  double indent_right_in = 0;      // "indentRightIn", omitted when 0
  double spacing_before_pt = 0;    // "spacingBeforePt", omitted when 0
  double spacing_after_pt = 0;     // "spacingAfterPt", omitted when 0
  std::string align;               // "align": "left", "right", "center" or "justify" when set
  bool uppercase = false;          // "uppercase", omitted when false
  std::optional<LayoutFont> font;  // "font", omitted when absent or unset

  static const jsonx::RecordDesc& JsonFields();
};

struct Layout {
  std::string name;                                             // "name": required; not compared with the key
  std::string inherits;                                         // "inherits", omitted when empty: a layout reference
  std::optional<LayoutPage> page;                               // "page", omitted when absent
  std::optional<LayoutFeatures> features;                       // "features", omitted when absent or all false
  std::optional<std::map<std::string, ElementStyle>> elements;  // "elements": required, may be empty
  JsonObject defaults;                                          // "defaults", omitted when empty; never validated
  JsonObject extensions;                                        // "extensions", omitted when empty; never validated
  std::string version;                                          // "version", omitted when empty; never validated

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule, wrapping ErrNotConform(): a name; an elements
  // object; inherits, when set, a layout reference; the page; each element's
  // align and font (elements in name order).
  base::Error Validate() const;
};

// Whether text begins with "layouts/", ends with ".json", is longer than 13
// bytes and holds no white-space character. It may hold further slashes and
// need not name an existing layout.
bool isLayoutReference(std::string_view text);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_LAYOUT_H_
