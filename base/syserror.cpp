/*
 * Builds errors of failed system calls from an errno value. Both SysError overloads format their
 * text with ErrnoText and pass it to Make, which attaches the payload and the sentinel that
 * Classify picks; SysErrorCode later reads the errno back from that payload. The sentinels are
 * made on first use and never freed.
 */
#include "base/syserror.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/path_fits.h"

namespace base {

namespace {

const Error& Sentinel(const char* text) {
  // One leaked value per sentinel keeps its identity for the whole run.
  return *new Error(Error::New(text));
}

// An errno outside these cases gets an empty list: its error wraps no sentinel and is recognised
// by its code alone, as with ENOSPC.
std::vector<Error> Classify(int code) {
  switch (code) {
    case ENOENT:
      return {ErrNotExist()};
    case EEXIST:
    case ENOTEMPTY:
      return {ErrExist()};
    case EACCES:
    case EPERM:
      return {ErrPermission()};
    case ENAMETOOLONG:
      return {ErrNameTooLong()};
    default:
      return {};
  }
}

Error Make(std::string message, SysErrorInfo info) {
  // Read before info is moved, because the order in which a call's arguments are evaluated is
  // unspecified.
  int code = info.code;
  return Error::WithPayload(std::move(message), std::move(info), Classify(code));
}

}  // namespace

const Error& ErrNotExist() {
  // A local static is initialised once even when threads race here, so each caller gets the same
  // object.
  static const Error& e = Sentinel("file does not exist");
  return e;
}

const Error& ErrExist() {
  static const Error& e = Sentinel("file already exists");
  return e;
}

const Error& ErrPermission() {
  static const Error& e = Sentinel("permission denied");
  return e;
}

std::string ErrnoText(int code) {
  // strerrordesc_np is untouched by the locale and safe from several threads.
  const char* desc = strerrordesc_np(code);
  if (desc == nullptr) return Sprintf("errno %d", code);
  std::string text(desc);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error SysError(std::string_view op, std::string_view path, int code) {
  return Make(Sprintf("%s %s: %s", op, path, ErrnoText(code)),
              SysErrorInfo{std::string(op), std::string(path), "", code});
}

Error SysError(std::string_view op, std::string_view old_path, std::string_view new_path, int code) {
  return Make(Sprintf("%s %s %s: %s", op, old_path, new_path, ErrnoText(code)),
              SysErrorInfo{std::string(op), std::string(old_path), std::string(new_path), code});
}

int SysErrorCode(const Error& err) {
  const SysErrorInfo* info = As<SysErrorInfo>(err);
  return info ? info->code : 0;
}

}  // namespace base
