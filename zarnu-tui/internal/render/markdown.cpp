/*
 * Renders trimmed Markdown through one cached TerminalWriter, which is replaced when the wrap
 * width changes, and falls back to the trimmed text if writing fails.
 */
#include "zarnu-tui/internal/render/markdown.h"

#include <algorithm>

#include "base/utf8.h"

namespace tui::render {

std::string MarkdownRenderer::Render(std::string_view markdown, int width) {
  const std::string_view text = base::TrimWhiteSpace(markdown);
  if (text.empty()) return "";
  std::lock_guard<std::mutex> lock(mu_);
  // Clamped before the comparison, so widths 10 and 20 share the writer for 24.
  const int wrap = std::max(width, kMinimumWrap);
  if (!renderer_ || renderer_wrap_ != wrap) {
    renderer_ = std::make_unique<TerminalWriter>(wrap, look::CurrentOutput());
    renderer_wrap_ = wrap;
    ++built_;
  }
  std::string out;
  if (!renderer_->Write(text, &out)) return std::string(text) + "\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out.push_back('\n');
  return out;
}

int MarkdownRenderer::InstancesBuilt() {
  std::lock_guard<std::mutex> lock(mu_);
  return built_;
}

}  // namespace tui::render
