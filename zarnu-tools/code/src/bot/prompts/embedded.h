// The prompt tree built into the tool: registry.json and the files lying
// directly in the eight folders of a prompt directory, embedded at build time
// from tree/. Fingerprint digests it; WriteTo writes it into a folder so the
// prompt registry can read it like any other prompt directory. A Tree is
// plain data over static bytes; everything here is safe from several threads.
//
//   std::string fp = prompts::Fingerprint();          // 64 hex digits
//   base::Error err = prompts::WriteTo("/tmp/p");     // registry.json + 62 files
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_EMBEDDED_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_EMBEDDED_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tools::bot::prompts {

// One file of a tree: its path from the prompt directory ("templates/x.md")
// and its bytes.
struct RawFile {
  std::string_view path;
  std::string_view bytes;
};

// Every file of the source tree as embedded, sorted by path (generated).
const std::vector<RawFile>& RawEmbeddedFiles();

// The eight folders of a prompt directory, in the order they are listed.
const std::vector<std::string_view>& PromptFolders();

// A prompt tree in memory: the manifest and the folder files, sorted by path
// in ascending byte order.
struct Tree {
  std::string_view registry;
  std::vector<RawFile> entries;
};

// The tree built into the tool: the embedded registry.json and the files
// lying directly in the eight folders (files elsewhere are not part of it).
const Tree& EmbeddedTree();

// The bytes of the file at path in tree, or null when it has no such file.
const std::string_view* FindFile(const Tree& tree, std::string_view path);

// SHA-256 over "registry.json", a zero byte, the manifest bytes, then for
// each entry its path, a zero byte and its bytes; 64 lower-case hex digits.
std::string FingerprintOf(const Tree& tree);

// The fingerprint of the embedded tree.
std::string Fingerprint();

// Creates dir with missing parents (0755) and writes registry.json and every
// entry (0644, each through an atomic replace), creating folders as needed.
// Files of the same names are overwritten, others left alone; the first
// failure ends the walk ("create prompts dir: %w", "write registry.json: %w",
// "create %s: %w", "write %s: %w").
base::Error WriteTreeTo(const Tree& tree, const std::string& dir);

// Writes the embedded tree into dir.
base::Error WriteTo(const std::string& dir);

// Creates dir and its missing parents with the given mode (before the
// umask); an existing directory is no error.
base::Error MkdirAll(const std::string& dir, unsigned mode);

}  // namespace tools::bot::prompts

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_EMBEDDED_H_
