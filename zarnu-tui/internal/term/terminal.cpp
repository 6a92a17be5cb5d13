/*
 * Switches a terminal into the state a full-screen program needs and back again. Open saves the
 * modes, sets raw ones and writes the set-up sequences; Restore writes their opposites and puts
 * the saved modes back, guarded by a flag because both callers and the destructor may run it.
 */
#include "zarnu-tui/internal/term/terminal.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/format.h"
#include "base/syserror.h"

namespace tui::term {
namespace {

constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

}  // namespace

Size SizeOf(int fd) {
  struct winsize ws = {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return Size{};
  return Size{ws.ws_col, ws.ws_row};
}

base::Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write moves the view forward and the loop sends the rest, so a sequence is not cut
    // off in the middle.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("write terminal: %s", base::ErrnoText(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::unique_ptr<Terminal>> Terminal::Open(int in_fd, int out_fd, Options options) {
  termios saved;
  if (::tcgetattr(in_fd, &saved) != 0) return base::Errorf("open terminal: %s", base::ErrnoText(errno));
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  // Without output processing a newline no longer brings a carriage return, so drawing code must
  // send its own.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  // The character size is a field of several bits, so it is cleared above before CS8 is set.
  raw.c_cflag |= CS8;
  // read returns as soon as one byte is there, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) return base::Errorf("open terminal: %s", base::ErrnoText(errno));
  // From here the object owns the changed modes, so a failed set-up write can be undone through
  // Restore.
  std::unique_ptr<Terminal> t(new Terminal(in_fd, out_fd, saved, options));
  std::string setup;
  if (options.alt_screen) setup += kEnterAltScreen;
  setup += kHideCursor;
  setup += kPasteOn;
  if (base::Error err = WriteAll(out_fd, setup)) {
    t->Restore();
    return base::Wrap(err, "open terminal");
  }
  return t;
}

Terminal::~Terminal() { Restore(); }

void Terminal::Restore() {
  if (restored_) return;
  restored_ = true;
  std::string undo;
  undo += kPasteOff;
  undo += kShowCursor;
  if (options_.alt_screen) undo += kLeaveAltScreen;
  (void)WriteAll(out_fd_, undo);  // the modes come back even when the screen is gone
  ::tcsetattr(in_fd_, TCSANOW, &saved_);
}

Size Terminal::GetSize() const {
  Size size = SizeOf(out_fd_);
  // The output may be redirected or report no size, in which case the input side is asked.
  if (size.width <= 0 || size.height <= 0) size = SizeOf(in_fd_);
  return size;
}

}  // namespace tui::term
