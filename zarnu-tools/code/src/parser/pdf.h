// The PDF branch of the parse entry: a source whose name ends in ".pdf" (in
// any case) is turned into text by the options' PDF converter, whatever
// form the options force. Stateless and safe from several threads when the
// converter is.
//
//   if (IsPDFFile(path)) text = ExtractPDFText(ctx, path, options.convert_pdf);
#ifndef TOOLS_PARSER_PDF_H_
#define TOOLS_PARSER_PDF_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/parser/options.h"

namespace tools::parser {

// "PDF import isn't available here": the error of a PDF source when no
// converter is given.
const base::Error& ErrPDFUnavailable();

// Whether the extension of path (from the last "." after the last "/" or
// "\") is ".pdf", compared without regard to case.
bool IsPDFFile(std::string_view path);

// The text of the PDF at path through convert: ErrPDFUnavailable() without a
// converter, "failed to read file: %w", the converter's error unchanged, a
// pdftext CONVERSION_FAILED error when the text is not valid UTF-8, and a
// pdftext NO_TEXT error when it holds no letter or decimal digit.
base::Result<std::string> ExtractPDFText(const base::Context& ctx, const std::string& path,
                                         const PDFConverter& convert);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_PDF_H_
