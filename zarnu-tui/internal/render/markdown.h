// MarkdownRenderer turns Markdown (the analysis documents of the detail
// panes) into styled terminal text wrapped to a width. It keeps one writer
// instance, built for one wrap width and the output (background and colour
// depth) current when it is built, and builds a new one only when a call
// asks for another width. Render may be called from the loop and from
// commands at once: a lock serialises the calls on one renderer.
//
//   render::MarkdownRenderer renderer;
//   std::string pane = renderer.Render(sceneAnalysisMarkdown(row, analysis), 60);
#ifndef ZARNU_TUI_INTERNAL_RENDER_MARKDOWN_H_
#define ZARNU_TUI_INTERNAL_RENDER_MARKDOWN_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zarnu-tui/internal/render/writer.h"

namespace tui::render {

class MarkdownRenderer {
 public:
  MarkdownRenderer() = default;
  MarkdownRenderer(const MarkdownRenderer&) = delete;
  MarkdownRenderer& operator=(const MarkdownRenderer&) = delete;

  // The text rendered at width (at least 24), ending in exactly one line
  // end; "" for a text that is blank. When the text cannot be rendered, the
  // text trimmed of white space and one line end.
  std::string Render(std::string_view markdown, int width);

  // How many writer instances were built so far.
  int InstancesBuilt();

 private:
  std::mutex mu_;
  std::unique_ptr<TerminalWriter> renderer_;  // the instance last built
  int renderer_wrap_ = 0;                     // the width it was built for
  int built_ = 0;
};

// The least wrap width of a render.
inline constexpr int kMinimumWrap = 24;

}  // namespace tui::render

#endif  // ZARNU_TUI_INTERNAL_RENDER_MARKDOWN_H_
