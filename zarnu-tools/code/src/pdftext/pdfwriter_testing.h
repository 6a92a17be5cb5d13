// Small PDF files for tests, written from scratch: text set in Courier with
// WinAnsiEncoding (so an apostrophe stays an apostrophe when the text is
// extracted), one source line per PDF line, pages wide enough that no line
// wraps. Stateless and safe from several threads.
//
//   std::string pdf = pdftext::TextPDF(fountain);   // what a writer exports
//   std::string scan = pdftext::PicturePDF(3);       // pages with no text
//   base::Result<std::string> locked = pdftext::EncryptedPDF(pdf, "secret");
#ifndef TOOLS_PDFTEXT_PDFWRITER_TESTING_H_
#define TOOLS_PDFTEXT_PDFWRITER_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tools::pdftext {

// A PDF of text: every line of text (UTF-8; characters outside Windows-1252
// become "?", a tab four spaces) is one line of the PDF in 10-point Courier at a 12-point
// pitch. A page ends after a blank line once it holds at least
// lines_per_page lines, and at a line that would pass twice that.
std::string TextPDF(std::string_view text, int lines_per_page = 50);

// A PDF of pages, each holding exactly the given lines (no breaking).
std::string PagedTextPDF(const std::vector<std::vector<std::string>>& pages);

// A PDF of pages that carry only a drawn shape: no text to extract.
std::string PicturePDF(int pages);

// pdf protected with a user password (AES-256), made by running qpdf.
base::Result<std::string> EncryptedPDF(const std::string& pdf, const std::string& password);

}  // namespace tools::pdftext

#endif  // TOOLS_PDFTEXT_PDFWRITER_TESTING_H_
