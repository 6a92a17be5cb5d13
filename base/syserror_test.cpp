/*
 * Checks that a system error keeps its text, payload and sentinel, both directly and inside outer
 * errors. The classification test crosses every listed errno value with all four sentinels, so
 * wrapping an extra or a wrong one fails just as wrapping none does.
 */
#include "base/syserror.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"
#include "base/path_fits.h"

namespace base {
namespace {

TEST(SysErrorTest, MessageAndPayload) {
  Error err = SysError("open", "/x/y", ENOENT);
  EXPECT_EQ(err.message(), "open /x/y: no such file or directory");
  const SysErrorInfo* info = As<SysErrorInfo>(err);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->op, "open");
  EXPECT_EQ(info->path, "/x/y");
  EXPECT_EQ(info->new_path, "");
  EXPECT_EQ(info->code, ENOENT);

  // EXDEV has no sentinel, so this error carries only its text and payload; the second path must
  // appear in both.
  Error two = SysError("rename", "a", "b", EXDEV);
  EXPECT_EQ(two.message(), "rename a b: invalid cross-device link");
  ASSERT_NE(As<SysErrorInfo>(two), nullptr);
  EXPECT_EQ(As<SysErrorInfo>(two)->new_path, "b");

  // Payload and classification survive wrapping.
  Error wrapped = Errorf("tolq: cannot write %s: %w", "f", SysError("write", "f", ENOSPC));
  EXPECT_EQ(wrapped.message(), "tolq: cannot write f: write f: no space left on device");
  EXPECT_EQ(SysErrorCode(wrapped), ENOSPC);
  // An error without the payload answers 0, which callers can tell from any errno value.
  EXPECT_EQ(SysErrorCode(Error::New("plain")), 0);
}

TEST(SysErrorTest, ErrnoIsClassifiedBySentinels) {
  struct Case {
    int code;
    const Error* sentinel;  // null: none of the four
  };
  const Case cases[] = {
      {ENOENT, &ErrNotExist()},          {EEXIST, &ErrExist()}, {ENOTEMPTY, &ErrExist()}, {EACCES, &ErrPermission()},
      {EPERM, &ErrPermission()},         {ENOTDIR, nullptr},    {EISDIR, nullptr},        {EIO, nullptr},
      {ENAMETOOLONG, &ErrNameTooLong()},
  };
  const Error* all[] = {&ErrNotExist(), &ErrExist(), &ErrPermission(), &ErrNameTooLong()};
  for (const Case& c : cases) {
    Error err = Wrap(SysError("op", "p", c.code), "outer");
    for (const Error* s : all) {
      // Compares addresses, so at most one of the four may match; for ENOTDIR the sentinel is null
      // and all four Is calls must be false.
      EXPECT_EQ(Is(err, *s), s == c.sentinel) << ErrnoText(c.code) << " vs " << s->message();
    }
    Error two = SysError("link", "a", "b", c.code);
    // The null test comes first so that a missing sentinel is not dereferenced; both sides are
    // then false.
    EXPECT_EQ(c.sentinel != nullptr && Is(two, *c.sentinel), c.sentinel != nullptr);
  }
  EXPECT_EQ(ErrNotExist().message(), "file does not exist");
  EXPECT_EQ(ErrExist().message(), "file already exists");
  EXPECT_EQ(ErrPermission().message(), "permission denied");
}

TEST(SysErrorTest, ErrnoTextIsLowerCasedAndLocaleFree) {
  EXPECT_EQ(ErrnoText(EEXIST), "file exists");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ENOTEMPTY), "directory not empty");
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
  // No errno has this value, so the numeric fallback is used.
  EXPECT_EQ(ErrnoText(99999), "errno 99999");
}

}  // namespace
}  // namespace base
