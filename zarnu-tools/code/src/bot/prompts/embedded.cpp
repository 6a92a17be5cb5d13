/*
 * Builds the embedded prompt tree from the generated file list, finds files in it, digests it and
 * writes it to disk. EmbeddedTree sorts the entries once; FindFile's binary search needs that
 * order, and the digest changes with it. WriteTreeTo makes folders through MkdirAll and stops at
 * the first error.
 */
#include "zarnu-tools/code/src/bot/prompts/embedded.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/store/atomic.h"

namespace tools::bot::prompts {

const std::vector<std::string_view>& PromptFolders() {
  static const std::vector<std::string_view> folders = {
      "templates",          "schemas", "system-prompts",   "output-templates",
      "instruction-blocks", "rubrics", "report-templates", "eval-fixtures"};
  return folders;
}

const Tree& EmbeddedTree() {
  static const Tree tree = [] {
    Tree t;
    for (const RawFile& f : RawEmbeddedFiles()) {
      if (f.path == "registry.json") {
        t.registry = f.bytes;
        continue;
      }
      size_t slash = f.path.find('/');
      // Exactly one slash is required: "templates/x.md" passes, while "x.md" and
      // "templates/sub/x.md" are left out.
      if (slash == std::string_view::npos || f.path.find('/', slash + 1) != std::string_view::npos) continue;
      std::string_view folder = f.path.substr(0, slash);
      const auto& folders = PromptFolders();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) continue;
      t.entries.push_back(f);
    }
    std::sort(t.entries.begin(), t.entries.end(), [](const RawFile& a, const RawFile& b) { return a.path < b.path; });
    return t;
  }();
  return tree;
}

// The entries must be sorted by path, also in a tree built by hand. The result points into tree
// and is valid only while the tree is unchanged. For "registry.json" it is never null, even when
// the manifest is empty.
const std::string_view* FindFile(const Tree& tree, std::string_view path) {
  if (path == "registry.json") return &tree.registry;
  auto it = std::lower_bound(tree.entries.begin(), tree.entries.end(), path,
                             [](const RawFile& f, std::string_view p) { return f.path < p; });
  if (it == tree.entries.end() || it->path != path) return nullptr;
  return &it->bytes;
}

std::string FingerprintOf(const Tree& tree) {
  std::string data;
  // 14 is the 13 characters of "registry.json" plus its zero byte; the sum is the exact final
  // length, so the buffer is allocated once.
  size_t total = 14 + tree.registry.size();
  for (const RawFile& f : tree.entries) total += f.path.size() + 1 + f.bytes.size();
  data.reserve(total);
  data.append("registry.json");
  data.push_back('\0');
  data.append(tree.registry);
  for (const RawFile& f : tree.entries) {
    data.append(f.path);
    // Without the zero byte, path "templates/a" with bytes "bc" would digest like "templates/ab"
    // with "c".
    data.push_back('\0');
    data.append(f.bytes);
  }
  return base::Sha256Hex(data);
}

std::string Fingerprint() {
  static const std::string fp = FingerprintOf(EmbeddedTree());
  return fp;
}

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  if (dir.empty()) return base::Error();
  base::Result<struct stat> st = base::Fs().Stat(dir);
  if (st.ok()) {
    if (S_ISDIR(st->st_mode)) return base::Error();
    return base::Errorf("mkdir %s: not a directory", dir);
  }
  std::string parent = base::filepath::Dir(dir);
  // A path that is its own parent, such as the root, ends the recursion.
  if (parent != dir) {
    if (base::Error err = MkdirAll(parent, mode)) return err;
  }
  base::Error err = base::Fs().Mkdir(dir, static_cast<mode_t>(mode));
  // Another thread or process may create the folder between the Stat and the Mkdir; that counts as
  // success if a directory is there now.
  if (err && base::Is(err, base::ErrExist())) {
    base::Result<struct stat> again = base::Fs().Stat(dir);
    if (again.ok() && S_ISDIR(again->st_mode)) return base::Error();
  }
  return err;
}

base::Error WriteTreeTo(const Tree& tree, const std::string& dir) {
  if (base::Error err = MkdirAll(dir, 0755)) return base::Errorf("create prompts dir: %w", err);
  // The manifest goes first, so after a later failure the folder can hold it without all its
  // entries. Only a return without error means a complete tree.
  if (base::Error err = tolq::atomicWrite(base::filepath::Join({dir, "registry.json"}), tree.registry)) {
    return base::Errorf("write registry.json: %w", err);
  }
  for (const RawFile& f : tree.entries) {
    std::string target = base::filepath::Join({dir, f.path});
    std::string folder = base::filepath::Dir(target);
    if (base::Error err = MkdirAll(folder, 0755)) return base::Errorf("create %s: %w", folder, err);
    if (base::Error err = tolq::atomicWrite(target, f.bytes)) return base::Errorf("write %s: %w", f.path, err);
  }
  return base::Error();
}

base::Error WriteTo(const std::string& dir) { return WriteTreeTo(EmbeddedTree(), dir); }

}  // namespace tools::bot::prompts
