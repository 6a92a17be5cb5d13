/*
 * Picks the conversion to Fountain text by format name. DetectFormat derives that name from a
 * path's extension, and ToFountain takes it, in any letter case, and runs the matching converter
 * or copies Fountain input unchanged.
 */
#include "zarnu-tools/code/src/parser/formats.h"

#include "base/format.h"
#include "zarnu-tools/code/src/parser/fdx.h"
#include "zarnu-tools/code/src/parser/sbx.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

// The extension with its dot, or empty. A dot before the last slash belongs to a directory:
// "a.b/c" has none.
std::string_view Extension(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

std::string DetectFormat(std::string_view path) {
  std::string ext = ToLower(Extension(path));
  if (ext == ".fdx") return "fdx";
  if (ext == ".sbx") return "sbx";
  // Any other extension, or none, counts as Fountain, so detection itself never fails.
  return "fountain";
}

base::Result<std::string> ToFountain(std::string_view bytes, std::string_view format, const LogFunc& log,
                                     StatedLineTypes* stated) {
  std::string form = ToLower(format);
  // Cleared first, so types from an earlier call cannot be applied to this text; only the FDX
  // branch fills it again.
  if (stated) stated->clear();
  if (form == "fdx") {
    base::Result<std::string> text = ConvertFDXToFountain(bytes, stated);
    if (!text.ok()) return base::Errorf("FDX conversion failed: %w", text.error());
    Log(log, LogLevel::kDebug, "Converted FDX to Fountain", {{"bytes", static_cast<int64_t>(text->size())}});
    return text;
  }
  if (form == "sbx") {
    base::Result<std::string> text = ConvertSBXToFountain(bytes);
    if (!text.ok()) return base::Errorf("SBX conversion failed: %w", text.error());
    Log(log, LogLevel::kDebug, "Converted SBX to Fountain", {{"bytes", static_cast<int64_t>(text->size())}});
    return text;
  }
  if (form == "fountain") return std::string(bytes);
  return base::Errorf("unsupported format: %s", format);
}

}  // namespace tools::parser
