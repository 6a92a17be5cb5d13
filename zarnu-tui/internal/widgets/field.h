// What the select and yes/no fields share: the state of a one-field form.
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_FIELD_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_FIELD_H_

namespace tui::widgets {

// A form runs until enter completes it or esc aborts it; afterwards it takes
// no more keys.
enum class FormState { kRunning, kCompleted, kAborted };

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_FIELD_H_
