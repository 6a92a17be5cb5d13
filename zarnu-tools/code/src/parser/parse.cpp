/*
 * Takes a source file to a parsed screenplay in two calls that share one ParseOptions. ReadSource
 * yields Fountain text and leaves the path and the stated line types in the options; ParseFountain
 * then parses that text with the same options and runs the character steps. Consolidation and
 * mapping both change the screenplay in place and share its consolidation report. An error at any
 * step ends the call, and no partly changed screenplay is returned.
 */
#include "zarnu-tools/code/src/parser/parse.h"

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/formats.h"
#include "zarnu-tools/code/src/parser/fountain.h"
#include "zarnu-tools/code/src/parser/pdf.h"
#include "zarnu-tools/code/src/parser/source_file.h"

namespace tools::parser {
namespace {

// Editors that write a UTF-8 byte-order mark put it before the first line;
// it is no part of the text, and left in place it would join the first
// heading or title-page key.
std::string_view DropByteOrderMark(std::string_view bytes) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (bytes.starts_with(kMark)) bytes.remove_prefix(kMark.size());
  return bytes;
}

// Older editors end lines with a carriage return alone. A text with
// carriage returns and no line feed at all is such a text, and each
// carriage return becomes a line feed; any text with a line feed is left
// as it is.
void EndLonelyCarriageReturns(std::string& text) {
  if (text.find('\n') != std::string::npos) return;
  // One byte replaces one byte, so the text keeps its length and its offsets.
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
}

}  // namespace

base::Result<std::string> ReadSource(const base::Context& ctx, const std::string& path, ParseOptions& options) {
  options.source_file = path;
  // Cleared before anything can fail, so reused options do not carry the line types of an earlier
  // source into this one.
  options.stated_types = nullptr;
  LogFunc log = WithParserFields(options.log, path);
  // Decided by the path before options.format is looked at, and before the UTF-8 check, which PDF
  // bytes need not pass.
  if (IsPDFFile(path)) {
    base::Result<std::string> text = ExtractPDFText(ctx, path, options.convert_pdf);
    if (!text.ok()) return text.error();
    Log(log, LogLevel::kDebug, "Extracted text from PDF", {{"bytes", static_cast<int64_t>(text->size())}});
    return text;
  }
  base::Result<std::string> bytes = ReadScreenplayFile(path);
  if (!bytes.ok()) return bytes.error();
  // A view into bytes, which must therefore live until the conversion is done.
  std::string_view source = DropByteOrderMark(*bytes);
  if (!base::ValidUTF8(source)) return base::Error::New("invalid UTF-8 encoding in file");
  std::string form = options.format.empty() ? DetectFormat(path) : options.format;
  Log(log, LogLevel::kDebug, "Detected input format", {{"format", form}});
  auto stated = std::make_shared<StatedLineTypes>();
  base::Result<std::string> text = ToFountain(source, form, log, stated.get());
  if (!text.ok()) return text;
  // Runs after the conversion, so it covers the text of each non-PDF form.
  EndLonelyCarriageReturns(*text);
  // Null, rather than an empty table, is how the options say that no types were stated.
  options.stated_types = stated->empty() ? nullptr : std::move(stated);
  return text;
}

namespace {

base::Error Consolidate(ParsedScreenplay& sp, const ParseOptions& options, const LogFunc& log) {
  base::Result<tolq::ConsolidationReport> report =
      options.consolidate_characters(sp, options.distinct_pairs, options.threshold);
  if (!report.ok()) return base::Errorf("character consolidation error: %w", report.error());
  // Replaces the whole report. This is why consolidation must run before the mapping step: in the
  // other order the mapping's skip sentences would be lost.
  sp.consolidations = std::move(*report);
  const tolq::ConsolidationReport& r = *sp.consolidations;
  // Conflicts are only reported, as one warning with the count and a debug line for each; the
  // import goes on.
  if (!r.conflicts.empty()) {
    Log(log, LogLevel::kWarn, "Character conflicts detected", {{"count", static_cast<int64_t>(r.conflicts.size())}});
    for (const tolq::ConsolidationConflict& c : r.conflicts) {
      Log(log, LogLevel::kDebug, "Character conflict",
          {{"name_1", c.name1}, {"name_2", c.name2}, {"confidence", c.confidence}, {"strategy", c.strategy}});
    }
  }
  if (!r.auto_merged.empty()) {
    Log(log, LogLevel::kInfo, "Characters auto-merged", {{"count", static_cast<int64_t>(r.auto_merged.size())}});
  }
  return {};
}

base::Error ApplyMapping(ParsedScreenplay& sp, const ParseOptions& options, const LogFunc& log) {
  base::Result<std::vector<std::string>> skips = options.apply_character_mapping(sp, options.character_mapping);
  if (!skips.ok()) return base::Errorf("failed to apply character mapping: %w", skips.error());
  if (skips->empty()) return {};
  Log(log, LogLevel::kWarn, "Character mapping entries skipped", {{"count", static_cast<int64_t>(skips->size())}});
  // Logged before the loop below moves the sentences out of the vector.
  for (const std::string& reason : *skips) Log(log, LogLevel::kDebug, "Character mapping skip", {{"reason", reason}});
  // No report exists when consolidation was off or its function empty, so one is made to hold the
  // sentences. A report being present therefore does not show that consolidation ran.
  if (!sp.consolidations) sp.consolidations.emplace();
  for (std::string& reason : *skips) sp.consolidations->mapping_skips.push_back(std::move(reason));
  return {};
}

}  // namespace

// Pass the options that ReadSource filled for this text: source_file labels the log lines, and
// stated_types belongs to the lines of that one source.
base::Result<ParsedScreenplay> ParseFountain(std::string_view text, const ParseOptions& options) {
  LogFunc log = WithParserFields(options.log, options.source_file);
  ParsedScreenplay sp = FountainParser().Parse(text, &options);
  Log(log, LogLevel::kDebug, "Parse completed",
      {{"scenes", static_cast<int64_t>(sp.scenes.size())},
       {"characters", static_cast<int64_t>(sp.characters.size())},
       {"locations", static_cast<int64_t>(sp.locations.size())}});
  if (options.consolidate && options.consolidate_characters) {
    // An error converts to true when it holds a failure, so the empty one returned on success
    // falls through.
    if (base::Error err = Consolidate(sp, options, log)) return err;
  }
  if (!options.character_mapping.empty() && options.apply_character_mapping) {
    if (base::Error err = ApplyMapping(sp, options, log)) return err;
  }
  return sp;
}

}  // namespace tools::parser
