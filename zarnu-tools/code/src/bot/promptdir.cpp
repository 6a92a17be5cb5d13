/*
 * Gives the prompt registry a real directory to open. A directory named in ZARNU_PROMPTS_DIR wins;
 * otherwise the embedded tree is written once to a cache directory named after its fingerprint and
 * reused by later runs. New copies are built in a staging directory and renamed into place, so a
 * manifest at the final path marks a complete copy. When the cache location fails the ownership
 * and permission checks, a fresh temporary directory is used instead. The outcome for the embedded
 * tree is kept for the life of the process.
 */
#include "zarnu-tools/code/src/bot/promptdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot {
namespace {

using errors::kCodeGeneral;
using errors::NewBotErrorWithCause;

std::string trimSpace(const char* value) {
  if (!value) return "";
  std::string s = value;
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Each thread has its own generator, so no lock is needed. Suffixes may repeat; makeUniqueDir
// relies on Mkdir to detect that, not on the number being unique.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<uint64_t>(getpid()));
  return base::Sprintf("%d", rng() % 1000000000000ULL);
}

// Makes a new folder named prefix + a random suffix inside dir (0700).
base::Result<std::string> makeUniqueDir(const std::string& dir, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base::filepath::Join({dir, prefix + randomSuffix()});
    base::Error err = base::Fs().Mkdir(path, 0700);
    if (!err) return path;
    // Only a name clash is worth another attempt; other errors, such as a missing dir, would recur
    // and are returned at once. As Mkdir refuses existing names, a returned path was created by
    // this call.
    if (!base::Is(err, base::ErrExist())) return err;
  }
  return base::Errorf("mkdir %s: too many name clashes", dir);
}

// Removes path and everything under it; failures are ignored.
void removeAll(const std::string& path) {
  // Lstat does not follow links, so a symbolic link is removed itself and its target is left
  // alone. Children go before their directory because Rmdir only removes empty ones.
  base::Result<struct stat> st = base::Fs().Lstat(path);
  if (!st.ok()) return;
  if (S_ISDIR(st->st_mode)) {
    if (base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(path); entries.ok()) {
      for (const base::DirEntry& e : *entries) removeAll(base::filepath::Join({path, e.name}));
    }
    (void)base::Fs().Rmdir(path);
  } else {
    (void)base::Fs().Remove(path);
  }
}

// The user whose copies are trusted.
uid_t ownerOf(const MaterializeOptions& o) { return o.owner == static_cast<uid_t>(-1) ? geteuid() : o.owner; }

// Whether path is a real directory of owner's that nobody else may write.
bool privateDir(const std::string& path, uid_t owner) {
  // Lstat makes a symbolic link fail the directory test, even one that points to a suitable
  // directory. Mode 0755 passes, while 0775 fails on the group write bit.
  base::Result<struct stat> st = base::Fs().Lstat(path);
  return st.ok() && S_ISDIR(st->st_mode) && st->st_uid == owner && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The parent is checked as well, since whoever can write to it could swap target for another
// directory.
bool trustedTarget(const std::string& parent, const std::string& target, uid_t owner) {
  if (!privateDir(parent, owner) || !privateDir(target, owner)) return false;
  base::Result<struct stat> st = base::Fs().Lstat(base::filepath::Join({target, "registry.json"}));
  return st.ok() && S_ISREG(st->st_mode) && st->st_uid == owner;
}

bool exists(const std::string& path) { return base::Fs().Lstat(path).ok(); }

// Makes a new directory on each call and never reuses one. temp_root must already exist, as only
// the last path level is created.
base::Result<std::string> throwaway(const MaterializeOptions& o, const prompts::Tree& tree) {
  base::Result<std::string> dir = makeUniqueDir(o.temp_root, "zarnu-prompts-");
  if (!dir.ok()) return NewBotErrorWithCause(kCodeGeneral, "create temp prompts dir", dir.error());
  if (base::Error err = prompts::WriteTreeTo(tree, *dir)) {
    return NewBotErrorWithCause(kCodeGeneral, "write embedded prompts to temp dir", err);
  }
  return dir;
}

}  // namespace

MaterializeOptions DefaultMaterializeOptions() {
  MaterializeOptions o;
  std::string xdg = trimSpace(std::getenv("XDG_CACHE_HOME"));
  // A relative XDG_CACHE_HOME is ignored in favour of HOME/.cache. If neither variable is usable,
  // cache_root stays empty and MaterializePrompts puts its cache under temp_root.
  if (!xdg.empty() && base::filepath::IsAbs(xdg)) {
    o.cache_root = xdg;
  } else if (std::string home = trimSpace(std::getenv("HOME")); !home.empty()) {
    o.cache_root = base::filepath::Join({home, ".cache"});
  }
  o.temp_root = trimSpace(std::getenv("TMPDIR"));
  if (o.temp_root.empty()) o.temp_root = "/tmp";
  return o;
}

base::Result<std::string> MaterializePrompts(const MaterializeOptions& o) {
  const prompts::Tree& tree = o.tree ? *o.tree : prompts::EmbeddedTree();
  std::string fp = prompts::FingerprintOf(tree);
  std::string root = o.cache_root.empty() ? o.temp_root : o.cache_root;
  std::string parent = base::filepath::Join({root, "zarnu-tools"});
  // The fingerprint's first 16 characters are part of the name, so a tree with a different prefix
  // gets its own directory and an existing copy is never rewritten.
  std::string target = base::filepath::Join({parent, "prompts@" + fp.substr(0, 16)});
  std::string manifest = base::filepath::Join({target, "registry.json"});
  const uid_t owner = ownerOf(o);
  if (exists(manifest)) {
    if (trustedTarget(parent, target, owner)) return target;
    return throwaway(o, tree);
  }
  // MkdirAll's mode does not vouch for a parent that already existed, so owner and permissions are
  // checked before anything is written there.
  if (prompts::MkdirAll(parent, 0755) || !privateDir(parent, owner)) return throwaway(o, tree);
  // Staging beside the target keeps the rename within one directory, so it normally stays on one
  // file system, where it takes effect in a single step.
  base::Result<std::string> stage = makeUniqueDir(parent, ".prompts-stage-");
  if (!stage.ok()) return throwaway(o, tree);
  if (base::Error err = prompts::WriteTreeTo(tree, *stage)) {
    removeAll(*stage);
    return err;
  }
  // Rename fails if target is already a non-empty directory, typically because another process
  // finished first. This stage is then discarded and the other copy used, subject to the same
  // checks as on the early path. Without a manifest there, the rename error is returned.
  if (base::Error err = base::Fs().Rename(*stage, target)) {
    removeAll(*stage);
    if (exists(manifest)) {
      if (trustedTarget(parent, target, owner)) return target;
      return throwaway(o, tree);
    }
    return err;
  }
  return target;
}

base::Result<std::string> PromptsMaterializer::Dir() {
  // The first answer is kept, failures included, so a failed attempt is not repeated by later
  // calls. Concurrent callers wait until it is stored.
  std::call_once(once_,
                 [this] { answer_ = std::make_unique<base::Result<std::string>>(MaterializePrompts(options_)); });
  return *answer_;
}

base::Result<std::string> EmbeddedPromptsDir() {
  // The environment is read on the first call only; later changes to the cache or temp variables
  // have no effect on this instance.
  static PromptsMaterializer* process = new PromptsMaterializer(DefaultMaterializeOptions());
  return process->Dir();
}

std::string EnvTrimmed(const char* name) { return trimSpace(std::getenv(name)); }

std::string PromptsDirOverride() { return EnvTrimmed("ZARNU_PROMPTS_DIR"); }

base::Result<std::shared_ptr<FileSystemPromptRegistry>> OpenPromptRegistry() {
  std::string dir = PromptsDirOverride();
  if (!dir.empty()) {
    base::Result<struct stat> st = base::Fs().Stat(dir);
    // An override that is missing or not a directory falls through silently to the embedded
    // prompts. Once it is a directory, the result of Open is final, errors included.
    if (st.ok() && S_ISDIR(st->st_mode)) return FileSystemPromptRegistry::Open(dir);
  }
  base::Result<std::string> embedded = EmbeddedPromptsDir();
  if (!embedded.ok()) {
    return NewBotErrorWithCause(kCodeGeneral, "failed to materialize embedded prompts", embedded.error());
  }
  return FileSystemPromptRegistry::Open(*embedded);
}

}  // namespace tools::bot
