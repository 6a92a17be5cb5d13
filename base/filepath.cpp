/*
 * Path text is reworked here without asking the file system. Join, Dir and Rel rest on Clean, Rel
 * passing both of its inputs through it first, while DirAsWritten, Base and Ext only cut pieces
 * off the text they get. IsClean restates Clean's rules as a check over segments, so a change to
 * one has to be matched in the other.
 */
#include "base/filepath.h"

#include "base/format.h"

namespace base::filepath {

namespace {

template <class Parts>
std::string JoinParts(const Parts& parts) {
  std::string joined;
  bool started = false;
  for (std::string_view part : parts) {
    // Parts before the first non-empty one are skipped; later empty parts
    // only add a separator that Clean removes.
    if (!started && part.empty()) continue;
    if (started) joined += '/';
    joined += part;
    started = true;
  }
  // Clean would turn an empty text into ".", so a list with no non-empty part is answered here.
  return started ? Clean(joined) : std::string();
}

}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // out[0, dotdot) cannot be undone by "..": the root or leading ".."s.
  size_t dotdot = 0;
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // Reading path[r + 1] in the test above stays in range because the branch before it has
      // already taken a "." that ends the path.
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous separator.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // For "a/b/..", out is "a/b" and w stops at 1, leaving "a". For "/a/..", w stops at
        // dotdot, which is 1, so the root stays.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Moving the mark past this ".." keeps a later ".." from removing it, so "../.." stays
        // whole.
        dotdot = out.size();
      }
    } else {
      // A rooted out of size 1 is just "/", which already ends in a separator.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

bool IsClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "." || path == "/") return true;
  const bool rooted = path[0] == '/';
  if (path.back() == '/') return false;
  // Walk the segments after the leading "/" (if any): none may be empty or
  // ".", and ".." may stand only in a run of leading ".." segments of a
  // relative path, where cleaning keeps it.
  bool leading_dotdots = !rooted;
  size_t start = rooted ? 1 : 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == ".") return false;
    if (seg == "..") {
      // "/.." fails at once, and "../a/.." fails at its third segment because "a" ended the
      // leading run.
      if (!leading_dotdots) return false;
    } else {
      leading_dotdots = false;
    }
    // After the last segment end is path.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  return true;
}

std::string Join(std::initializer_list<std::string_view> parts) { return JoinParts(parts); }

std::string Join(const std::vector<std::string>& parts) { return JoinParts(parts); }

std::string Dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The slash is kept in the cut so that "/a" gives "/"; without it the text would be empty and
  // clean to ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string DirAsWritten(std::string_view path) {
  // Noted before the loops, which may eat the whole view, as they do for "//a".
  const bool rooted = IsAbs(path);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty() && path.back() != '/') path.remove_suffix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return rooted ? "/" : ".";
  return std::string(path);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Only separators were there; a path empty from the start was answered above.
  if (path.empty()) return "/";
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  const std::string base_clean = Clean(base_path);
  const std::string targ_clean = Clean(target_path);
  // This also lets the loop below end: two different cleaned paths must differ at some element.
  if (base_clean == targ_clean) return std::string(".");
  std::string_view base = base_clean;
  std::string_view targ = targ_clean;
  // With length 0 the base counts as used up at once, and the whole target is the answer.
  if (base == ".") base = "";
  const bool base_rooted = !base.empty() && base[0] == '/';
  const bool targ_rooted = !targ.empty() && targ[0] == '/';
  auto cannot = [&] { return Errorf("Rel: can't make %s relative to %s", target_path, base_path); };
  if (base_rooted != targ_rooted) return cannot();

  // Move base[b0, bi) and targ[t0, ti) to the first elements that differ.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // Whole elements are compared, so "ab/cd" and "ab/cde" part at "cd" and not inside it.
    if (targ.substr(t0, ti - t0) != base.substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.substr(b0, bi - b0) == "..") return cannot();
  if (b0 == bl) return std::string(targ.substr(t0));

  // Elements of base remain: go up past each before going down.
  std::string out = "..";
  // From "a/b/c" to "a/c/d" the rest of base is "b/c"; its one slash makes "../..", and "/c/d"
  // follows.
  for (size_t i = b0; i < bl; ++i) {
    if (base[i] == '/') out += "/..";
  }
  if (t0 != tl) {
    out += '/';
    out += targ.substr(t0);
  }
  return out;
}

}  // namespace base::filepath
